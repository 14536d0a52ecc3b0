#pragma once

#include <cstdint>

#include "platform/export.h"

// The application's receiver of events. Listeners and workers hold it through
// shared pointers and hand it (message identifier, wParam, lParam); the three
// words are 32-bit and never carry a pointer.
namespace vrn::msgs {

class SONDREL_API IEventSink {
 public:
  // Hands one event to the application; callers ignore the result. Listeners
  // post on the receiver thread, so this queues the event and returns: it
  // never waits for the application.
  virtual bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) = 0;
  virtual ~IEventSink();
};

}  // namespace vrn::msgs
