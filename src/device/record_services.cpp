#include "device/record_services.h"

#include <atomic>

DefaultTaskDispatcher& DefaultTaskDispatcher::instance() {
  static DefaultTaskDispatcher dispatcher;
  return dispatcher;
}

DefaultTaskDispatcher::~DefaultTaskDispatcher() = default;
int DefaultTaskDispatcher::isRunning() { return 0; }
int DefaultTaskDispatcher::pendingTasks() { return 0; }
bool DefaultTaskDispatcher::post(Task task) {
  // Dropped here, never called.
  task = nullptr;
  return false;
}
void DefaultTaskDispatcher::cancelAll() {}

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
