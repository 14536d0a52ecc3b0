#include "receiver/nmea_messages.h"

#include "device/message_base.h"

NmeaMessage::NmeaMessage() { valid = true; }

NmeaEpochState::NmeaEpochState() {
  for (std::size_t i = 0; i < kSlots; ++i) slots[i].number = static_cast<std::uint32_t>(i + 1);
}

NmeaEpochState& GetNmeaEpochState() {
  static NmeaEpochState state;
  return state;
}

std::mutex& NmeaEpochStateLock() {
  static std::mutex lock;
  return lock;
}

void ResetNmeaSatelliteFlags() {
  std::scoped_lock lock(NmeaEpochStateLock());
  NmeaEpochState& state = GetNmeaEpochState();
  const bool keepInView = state.timeOfWeek / 1000.0 < state.gsvValidUntil && state.gsvGroupComplete == 0;
  for (NmeaSatelliteSlot& slot : state.slots) {
    slot.used = 0;
    if (!keepInView) slot.inView = 0;
  }
  state.gsvGroupComplete = 0;
}
