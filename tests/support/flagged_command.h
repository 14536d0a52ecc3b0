#pragma once

#include <cstdint>

#include "device/receiver_command.h"

namespace testsupport {

// A command type that sets the queue flags, which no system command does
// (a command type of its own may).
class FlaggedCommand : public CReceiverCommand {
 public:
  FlaggedCommand(std::int32_t id, std::int32_t a, bool unique, bool alwaysQueue) : CReceiverCommand(id, a) {
    SetUnique(unique);
    SetAlwaysQueued(alwaysQueue);
  }
};

}  // namespace testsupport
