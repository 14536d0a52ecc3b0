#include "receiver/receiver_conditions.h"

#include <algorithm>
#include <iterator>

#include "device/receiver_models.h"
#include "receiver/kvl_receiver.h"

namespace {

// The options of one group other than the one asked for are all clear.
bool OthersClear(const ReceiverOptionFlags& group, int option) {
  const std::uint8_t options[] = {group.option1, group.option2, group.option3};
  for (int i = 1; i <= 3; ++i)
    if (i != option && options[i - 1] != 0) return false;
  return true;
}

bool Selected(const ReceiverOptionFlags& group, int option, bool capable) {
  const std::uint8_t options[] = {group.option1, group.option2, group.option3};
  if (options[option - 1] != 0) return true;
  return group.automatic != 0 && capable && OthersClear(group, option);
}

bool TenthCapability(const ReceiverCaps& caps) { return caps.capabilityFlags[9] != 0; }

constexpr std::int32_t kPppWords[] = {10, 9, 14, 15, 24, 31};

bool PositiveOdd(std::int32_t n) { return n > 0 && n % 2 == 1; }

}  // namespace

bool VersionEquals(const FirmwareVersion& a, const FirmwareVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.build == b.build;
}

bool IsVersionAtMost(const FirmwareVersion& a, const FirmwareVersion& b) {
  return IsVersionLess(a, b) || VersionEquals(a, b);
}

bool IsFirmwareAtLeast540(const ReceiverCaps& caps) { return !IsVersionLess(caps.firmware, {5, 4, 0}); }

bool IsOptionSelectedA1(const ReceiverCaps& caps) { return Selected(caps.optionsA, 1, true); }

bool IsOptionSelectedA2(const ReceiverCaps& caps) {
  return Selected(caps.optionsA, 2, TenthCapability(caps) || caps.furtherCapability != 0);
}

bool IsOptionSelectedA3(const ReceiverCaps& caps) { return Selected(caps.optionsA, 3, true); }

bool IsOptionSelectedB2(const ReceiverCaps& caps) {
  return Selected(caps.optionsB, 2, TenthCapability(caps));
}

bool IsAnyOptionSelectedA(const ReceiverCaps& caps) {
  return IsOptionSelectedA1(caps) || IsOptionSelectedA2(caps) || IsOptionSelectedA3(caps);
}

bool HasRtk(const ReceiverCaps& caps) {
  return (caps.rtkFlag != 0 || caps.rtkCounter > 0) && caps.modelCode != 1017;
}

bool IsPppCapable(const ReceiverCaps& caps) {
  return std::find(std::begin(kPppWords), std::end(kPppWords), caps.pppWord) != std::end(kPppWords);
}

bool IsPppServiceReady(const ReceiverCaps& caps) {
  return IsPppCapable(caps) && PositiveOdd(caps.pppCounter1) && PositiveOdd(caps.pppCounter2);
}

bool IsModernReceiverModel(std::int32_t modelCode) {
  const ReceiverModelRow* row = receiver_models::ByCode(modelCode);
  return row == nullptr || !row->older;
}

bool IsModernModelNot1016Or1017(std::int32_t modelCode) {
  return IsModernReceiverModel(modelCode) && modelCode != 1016 && modelCode != 1017;
}

bool HasLogOutputMask(std::int32_t modelCode) {
  return modelCode != 1017 && modelCode != 1019 && modelCode != 1031;
}
