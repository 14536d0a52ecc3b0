#include "gnss/global_event_sinks.h"

#include <set>

#include "runtime/worker_thread.h"

namespace {

using SinkSet = std::set<std::shared_ptr<vrn::msgs::IEventSink>, std::owner_less<>>;

// Emptied, releasing every sink, when the program exits.
SinkSet& GlobalEventSinks() {
  static SinkSet sinks;
  return sinks;
}

}  // namespace

void RegisterGlobalEventSink(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  GlobalEventSinks().insert(std::move(sink));
}

void UnregisterGlobalEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  GlobalEventSinks().erase(sink);
}

void PostToGlobalEventSinks(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  for (const std::shared_ptr<vrn::msgs::IEventSink>& sink : GlobalEventSinks())
    aux_std::PostToEventSink(sink, message, wParam, lParam);
}
