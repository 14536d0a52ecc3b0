#pragma once

#include <cstdint>
#include <functional>

#include "platform/export.h"

// Service objects of the exported interface that the host may replace.

// Runs tasks for a subsystem that has no thread of its own. This one runs
// nothing: the host installs a real dispatcher where one is needed, and a
// subsystem that hands it a task sees the refusal.
class SONDREL_API DefaultTaskDispatcher {
 public:
  using Task = std::function<void()>;

  // The library's one dispatcher, made on first use.
  static DefaultTaskDispatcher& instance();

  virtual ~DefaultTaskDispatcher();
  virtual int isRunning();
  virtual int pendingTasks();
  // Discards the task: false, nothing will ever run it.
  virtual bool post(Task task);
  // Drops whatever was posted; nothing here.
  virtual void cancelAll();
};

// Three words that a record provider fills.
struct SONDREL_API ProvidedRecord {
  std::int32_t words[3] = {0, 0, 0};
};

// Delivers records of the host; nothing in the library asks it for one.
class SONDREL_API RecordProvider {
 public:
  virtual ~RecordProvider();
  // Fills the caller's record and returns it.
  virtual ProvidedRecord* fill(ProvidedRecord* record) = 0;

  // Installs the host's provider (not owned; the host keeps it alive); null
  // brings the library's default back.
  static void setInstance(RecordProvider* provider);
  static RecordProvider& instance();
};

// Fills every record with zeros.
class SONDREL_API DefaultRecordProvider : public RecordProvider {
 public:
  ~DefaultRecordProvider() override;
  ProvidedRecord* fill(ProvidedRecord* record) override;
};
