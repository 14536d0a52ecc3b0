#pragma once

#include <cstdint>
#include <memory>

#include "platform/export.h"
#include "runtime/event_sink.h"

// The process-wide set of event sinks the application broadcasts to: each
// sink is in it once (by the object its pointer owns), from registration to
// removal or program exit. One thread, the application's, uses it.

SONDREL_API void RegisterGlobalEventSink(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API void UnregisterGlobalEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink);
// Posts the event to every sink of the set, in the set's order.
SONDREL_API void PostToGlobalEventSinks(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
