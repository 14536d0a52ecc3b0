#include "device/device_types.h"

#include <algorithm>
#include <iterator>

#include "ports/daisy_mode_detector.h"

namespace {

using enum ModelSlot;
using enum SinkFamily;
namespace types = device_types;

// One row per type the library knows; a new type is a new row here and, when
// the library makes its driver, a registration in the driver's own layer.
// clang-format off
constexpr DeviceTypeRow kRows[] = {
//   code                        name                          sink       slot              announces  auto   remote
    {types::kTotalStation,       "total station",              kStation,  kTotalStation,    false,     false, true},
    {types::kGnssReceiver,       "GNSS receiver",              kReceiver, kCurrentReceiver, true,      true,  false},
    {types::kDemoReceiver,       "demo receiver",              kReceiver, kCurrentReceiver, false,     false, false},
    {types::kNmeaReceiver,       "NMEA receiver",              kNmea,     kCurrentReceiver, true,      false, false},
    // The application makes the depth sounder itself.
    {types::kDepthSounder,       "depth sounder",              kNone,     kCurrentReceiver, false,     false, false},
    {types::kLocationReceiver,   "location-provider receiver", kNmea,     kCurrentReceiver, false,     false, false},
    // A model of its own and no driver.
    {types::kDeviceType8,        "device type 8",              kNone,     kDeviceType8,     false,     false, false},
    {types::kSecondGnssReceiver, "second GNSS receiver",       kReceiver, kSecondReceiver,  true,      true,  false},
    {types::kMachineReceiver,    "machine-control receiver",   kReceiver, kCurrentReceiver, true,      true,  false},
};
// clang-format on
static_assert(std::size(kRows) == types::kKnownTypeCount);

constexpr bool InCodeOrder() {
  for (std::size_t i = 1; i < std::size(kRows); ++i)
    if (kRows[i - 1].code >= kRows[i].code) return false;
  return true;
}
static_assert(InCodeOrder(), "one row per code, in code order");

// The detector below the device layer probes the GNSS receiver's type only.
static_assert(vrn::comm::vrn_ports::CDaisyModeDeviceDetector::kProbedDeviceKind == types::kGnssReceiver);

}  // namespace

namespace device_types {

std::span<const DeviceTypeRow, kKnownTypeCount> Rows() { return kRows; }

const DeviceTypeRow* Find(std::int32_t code) {
  const auto* row = std::lower_bound(std::begin(kRows), std::end(kRows), code,
                                     [](const DeviceTypeRow& r, std::int32_t c) { return r.code < c; });
  return row != std::end(kRows) && row->code == code ? row : nullptr;
}

ModelSlot SlotOf(std::int32_t code) {
  const DeviceTypeRow* row = Find(code);
  return row != nullptr ? row->slot : ModelSlot::kCurrentReceiver;
}

int ReceiverIndexOf(std::int32_t code) { return SlotOf(code) == ModelSlot::kSecondReceiver ? 1 : 0; }

bool AnnouncesDisconnect(std::int32_t code) {
  const DeviceTypeRow* row = Find(code);
  return row != nullptr && row->announcesDisconnect;
}

bool IsAutoConnectReceiver(std::int32_t code) {
  const DeviceTypeRow* row = Find(code);
  return row != nullptr && row->autoConnectReceiver;
}

bool UsesRemoteControlLinks(std::int32_t code) {
  const DeviceTypeRow* row = Find(code);
  return row != nullptr && row->remoteControlLinks;
}

}  // namespace device_types
