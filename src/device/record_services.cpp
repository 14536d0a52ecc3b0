#include "device/record_services.h"

#include <atomic>

namespace {

// The host installs its provider before any receiver opens; atomic all the same.
std::atomic<DefaultTaskDispatcher*> g_installedDispatcher{nullptr};

}  // namespace

DefaultTaskDispatcher& DefaultTaskDispatcher::instance() {
  if (DefaultTaskDispatcher* installed = g_installedDispatcher.load()) return *installed;
  static DefaultTaskDispatcher dispatcher;
  return dispatcher;
}

void DefaultTaskDispatcher::setInstance(DefaultTaskDispatcher* dispatcher) {
  g_installedDispatcher.store(dispatcher);
}

DefaultTaskDispatcher* DefaultTaskDispatcher::installed() { return g_installedDispatcher.load(); }

DefaultTaskDispatcher::~DefaultTaskDispatcher() = default;
int DefaultTaskDispatcher::isRunning() { return 0; }
int DefaultTaskDispatcher::pendingTasks() { return 0; }
std::int32_t DefaultTaskDispatcher::post(Task task) {
  // Dropped here, never called.
  task = nullptr;
  return 0;
}
void DefaultTaskDispatcher::cancel(std::int32_t) {}

namespace {

// The host installs its provider before any thread asks; atomic all the same.
std::atomic<RecordProvider*> g_installedProvider{nullptr};

}  // namespace

RecordProvider::~RecordProvider() = default;

void RecordProvider::setInstance(RecordProvider* provider) { g_installedProvider.store(provider); }

RecordProvider& RecordProvider::instance() {
  if (RecordProvider* installed = g_installedProvider.load()) return *installed;
  static DefaultRecordProvider fallback;
  return fallback;
}

DefaultRecordProvider::~DefaultRecordProvider() = default;

ProvidedRecord* DefaultRecordProvider::fill(ProvidedRecord* record) {
  if (record != nullptr) *record = ProvidedRecord{};
  return record;
}
