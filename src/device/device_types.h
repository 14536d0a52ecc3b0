#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/export.h"

class CComDevice;
class CReceiverModel;

// The device-type codes: the first field of ConnectionParams and what a
// driver's GetDeviceType answers.
namespace device_types {
inline constexpr std::int32_t kNoDevice = -1;  // the device proxy's null device
inline constexpr std::int32_t kTotalStation = 0;
inline constexpr std::int32_t kGnssReceiver = 1;
inline constexpr std::int32_t kDemoReceiver = 2;
inline constexpr std::int32_t kNmeaReceiver = 4;
inline constexpr std::int32_t kDepthSounder = 5;
inline constexpr std::int32_t kLocationReceiver = 6;
inline constexpr std::int32_t kDeviceType8 = 8;
inline constexpr std::int32_t kSecondGnssReceiver = 10;
inline constexpr std::int32_t kMachineReceiver = 11;
}  // namespace device_types

// The receiver model's sink that a driver of the type reports to.
enum class SinkFamily : std::int32_t { kNone, kReceiver, kStation, kNmea };

// The exported model singleton that connects a device type. The two
// receiver slots are also the GNSS session's receiver index (0 and 1).
enum class ModelSlot : std::int32_t { kCurrentReceiver, kSecondReceiver, kTotalStation, kDeviceType8 };
inline constexpr std::size_t kModelSlotCount = 4;

// The driver of a device type for an owner (null without one); null when
// none could be made.
using DeviceMaker = std::unique_ptr<CComDevice> (*)(CReceiverModel* owner);

// What the library knows of one device type. The maker is not here: the
// driver's own layer registers it with the device factory.
struct DeviceTypeRow {
  std::int32_t code;
  const char* name;
  SinkFamily sink;
  ModelSlot slot;
  // Told ECS_DISCONNECTING before a disconnect command reaches it.
  bool announcesDisconnect;
  // The connection strategies search it as a GNSS receiver.
  bool autoConnectReceiver;
  // Instrument link kinds 6, 10, 11 and 13 reach it through the
  // remote-control library.
  bool remoteControlLinks;
};

namespace device_types {

inline constexpr std::size_t kKnownTypeCount = 9;

// Every known type, in code order.
SONDREL_API std::span<const DeviceTypeRow, kKnownTypeCount> Rows();
// The row of a code; null for a code the library does not know.
SONDREL_API const DeviceTypeRow* Find(std::int32_t code);

// The answers for a code without a row: the current receiver's slot and
// receiver index, and false for every rule.
SONDREL_API ModelSlot SlotOf(std::int32_t code);
// 1 for the type of the second receiver, else 0.
SONDREL_API int ReceiverIndexOf(std::int32_t code);
SONDREL_API bool AnnouncesDisconnect(std::int32_t code);
SONDREL_API bool IsAutoConnectReceiver(std::int32_t code);
SONDREL_API bool UsesRemoteControlLinks(std::int32_t code);

}  // namespace device_types
