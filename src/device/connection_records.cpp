#include "device/connection_records.h"

#include "device/device_types.h"
#include "platform/memory.h"

CRecordBase::~CRecordBase() = default;

bool PortAddressPart::operator==(const PortAddressPart& other) const {
  if (addressText != other.addressText) return false;
  if (hasText2 == 0) {
    if (other.hasText2 != 0) return false;
  } else if (text2 != other.text2) {
    return false;
  }
  return flag == other.flag;
}

bool PortSettings::operator==(const PortSettings& other) const {
  return portNumber == other.portNumber && baudIndex == other.baudIndex && flowControl == other.flowControl &&
         dataBits == other.dataBits && stopBits == other.stopBits && parity == other.parity &&
         flag0 == other.flag0 && flag1 == other.flag1 && flag3 == other.flag3 && address == other.address &&
         flag4 == other.flag4;
}

bool InstrumentParams::operator==(const InstrumentParams& other) const {
  return family == other.family && modelCode == other.modelCode && linkKind == other.linkKind &&
         word3 == other.word3 && word4 == other.word4 && flag == other.flag &&
         networkAddress == other.networkAddress && networkPort == other.networkPort && text == other.text &&
         networkName == other.networkName && lastFlag == other.lastFlag;
}

bool RemoteLinkParams::operator==(const RemoteLinkParams& other) const {
  return flag0 == other.flag0 && useWifi == other.useWifi && requireLogin == other.requireLogin &&
         loginFlag == other.loginFlag && address == other.address && text2 == other.text2 &&
         portText == other.portText && password == other.password;
}

ConnectionFlags::ConnectionFlags() = default;

bool ConnectionFlags::operator==(const ConnectionFlags& other) const {
  return machineControl == other.machineControl && lbandHeading == other.lbandHeading && flag2 == other.flag2 &&
         word == other.word;
}

namespace {

// Every fill starts the search from the port and rate asked for.
void StartFromRequestedPort(ConnectionParams& params) {
  params.port.activePort = params.port.portNumber;
  params.port.activeBaudIndex = params.port.baudIndex;
  params.extra = 0;
}

}  // namespace

ConnectionParams::ConnectionParams() { StartFromRequestedPort(*this); }

void ConnectionParams::assign(std::int32_t type, const PortSettings& settings, const InstrumentParams* instrumentPart,
                              const RemoteLinkParams* linkPart, const ConnectionFlags* flagsPart) {
  deviceType = type;
  port = settings;
  StartFromRequestedPort(*this);
  if (instrumentPart) instrument = *instrumentPart;
  if (linkPart) link = *linkPart;
  if (flagsPart) flags = *flagsPart;
}

bool ConnectionParams::isKind1or10or11() const { return device_types::IsAutoConnectReceiver(deviceType); }

bool ConnectionParams::operator==(const ConnectionParams& other) const {
  return deviceType == other.deviceType && port == other.port && instrument == other.instrument &&
         link == other.link && flags == other.flags;
}

PositionRecord::PositionRecord() = default;
PositionRecord::~PositionRecord() = default;

namespace {

struct PlausibleRange {
  double low;
  double high;
};

constexpr double kTolerance = 1e-6;
constexpr PlausibleRange kPlausibleRanges[6] = {
    {-7000000.0, 7000000.0}, {-7000000.0, 7000000.0}, {-7000000.0, 7000000.0},
    {-1.0, 1.0},             {-1.0, 1.0},             {0.0, 6.283185307179586},
};

}  // namespace

bool PositionRecord::isPlausible() const {
  for (int i = 0; i < 6; ++i) {
    const PlausibleRange& range = kPlausibleRanges[i];
    // Written so that a NaN is never plausible.
    if (!(values[i] >= range.low - kTolerance && values[i] <= range.high + kTolerance)) return false;
  }
  return true;
}

namespace DevApi {

void* AllocateRecord(std::size_t size) { return vrnutils::BlockAlloc(size); }

// The block goes back to the heap it came from.
void FreeRecord(void* block) { vrnutils::BlockFree(block); }

}  // namespace DevApi
