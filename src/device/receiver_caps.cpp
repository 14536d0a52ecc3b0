#include "device/receiver_caps.h"

#include <algorithm>
#include <tuple>

bool IsVersionLess(const FirmwareVersion& a, const FirmwareVersion& b) {
  return std::tie(a.major, a.minor, a.build) < std::tie(b.major, b.minor, b.build);
}

ReceiverCaps::~ReceiverCaps() = default;

std::int32_t GetLogIntervalSeconds(const ReceiverCaps& caps) {
  const std::int32_t rate = std::min(caps.updateRate1, caps.updateRate2);
  return rate > 0 ? 1000 / rate : 100;
}

bool IsReceiverModelSetA(std::int32_t modelCode) {
  return modelCode == 1029 || modelCode == 1030 || modelCode == 1034;
}

bool IsReceiverModelSetB(std::int32_t modelCode) {
  return modelCode == 1026 || modelCode == 1028 || modelCode == 1030 || modelCode == 1032 ||
         modelCode == 1034;
}
