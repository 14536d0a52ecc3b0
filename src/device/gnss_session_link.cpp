/*
 * Connects receiver drivers and the exported device functions to a GNSS session that may or may
 * not be running. The session installs two sinks and a set of hooks; each query works on a copy of
 * the hooks and, when its hook is empty, does nothing or gives a fixed answer.
 */
#include "device/gnss_session_link.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

std::atomic<GnssHelperDriverSink*> sinks[2] = {nullptr, nullptr};

struct HookState {
  std::mutex lock;
  GnssSessionHooks hooks;
};

// Never destroyed: a driver thread left running may ask during exit.
HookState& State() {
  static HookState& state = *new HookState;
  return state;
}

// A copy, so that a hook runs without the lock and may reinstall the hooks.
GnssSessionHooks Hooks() {
  HookState& s = State();
  std::scoped_lock guard(s.lock);
  return s.hooks;
}

}  // namespace

GnssHelperDriverSink::~GnssHelperDriverSink() = default;

namespace GnssHelper {

// Any index but 1 reads the first sink, so -1 or 7 gives the same as 0.
GnssHelperDriverSink* GetDriverSink(int receiverIndex) { return sinks[receiverIndex == 1 ? 1 : 0].load(); }

void SetDriverSinks(GnssHelperDriverSink* first, GnssHelperDriverSink* second) {
  sinks[0].store(first);
  sinks[1].store(second);
}

void SetSessionHooks(GnssSessionHooks hooks) {
  HookState& s = State();
  std::scoped_lock guard(s.lock);
  s.hooks = std::move(hooks);
}

// The copied hook may still be running after SetSessionHooks has replaced it, so what it refers to
// must outlive such a call.
void Initialize(int receiverIndex) {
  const auto hooks = Hooks();
  if (hooks.initialize) hooks.initialize(receiverIndex);
}

bool IsLoggingToController(int receiverIndex) {
  const auto hooks = Hooks();
  return hooks.isLoggingToController ? hooks.isLoggingToController(receiverIndex) : false;
}

bool IsLoggingActive(int receiverIndex) {
  const auto hooks = Hooks();
  return hooks.isLoggingActive ? hooks.isLoggingActive(receiverIndex) : false;
}

int GetReceiverPortId(int receiverIndex) {
  const auto hooks = Hooks();
  return hooks.receiverPortId ? hooks.receiverPortId(receiverIndex) : -1;
}

}  // namespace GnssHelper
