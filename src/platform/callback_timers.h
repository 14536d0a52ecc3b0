#pragma once

#include <any>
#include <cstdint>

#include "platform/export.h"

// The product library's callback timers. Every timer runs on one timer
// thread of the layer, on the layer's clock, so a test clock drives them. The
// thread exists while some timer runs. The number after a name is the
// library's ordinal.
namespace qfutils {

// Called with the timer id and the library's copy of the context. An
// exception it throws is caught and traced; the timer goes on.
using TimerCallback = void (*)(std::uint32_t id, const std::any& context);

// 685. Calls callback(id, context) every periodMs until the timer is
// stopped; the first call comes one period after the start, and a thread
// that falls behind skips the periods it missed. A timer is known by
// (callback, id, owner): starting one that runs restarts it with the new
// period and context. Owners keep timers with the same callback and id
// apart (two instances of one class); null is an owner like any other.
// A period of 0 starts nothing, stops the timer of that key and gives false.
SONDREL_API bool SetCallbackTimer(TimerCallback callback, std::uint32_t id, std::uint32_t periodMs,
                                  const std::any& context, const void* owner = nullptr);

// 627. Stops the timer; harmless when it does not run. A call of it under
// way on the timer thread is waited for, unless this is called on the timer
// thread (from a callback, which may stop its own timer). No call begins
// after this returns. The caller must hold nothing that the callback waits for.
SONDREL_API void KillCallbackTimer(TimerCallback callback, std::uint32_t id, const void* owner = nullptr);

}  // namespace qfutils
