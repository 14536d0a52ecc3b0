#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/export.h"

// Service objects of the exported interface that the host may replace.

namespace vrn::location {
struct WinLocData;
}

// The location provider's place: the location-provider receiver hands it a
// callback when it opens and takes the callback back when it closes. This
// one refuses every callback; the host installs a real provider (or a
// setting names one the library makes) to have positions delivered.
class SONDREL_API DefaultTaskDispatcher {
 public:
  using Record = std::shared_ptr<const vrn::location::WinLocData>;
  // Called on the provider's own thread with every record; an empty record
  // says the provider has lost its source of positions for now.
  using Task = std::function<void(Record)>;

  // The installed provider, else the library's one dispatcher (made on
  // first use).
  static DefaultTaskDispatcher& instance();
  // Installs the host's provider (not owned: the host keeps it alive while
  // it is installed or holds callbacks); null brings the library's back.
  static void setInstance(DefaultTaskDispatcher* dispatcher);
  // The host's provider, or null when none is installed.
  static DefaultTaskDispatcher* installed();

  virtual ~DefaultTaskDispatcher();
  virtual int isRunning();
  virtual int pendingTasks();
  // 0: refused. Otherwise the number under which the callback is held until
  // cancel(number). This one drops the callback: nothing will ever call it.
  virtual std::int32_t post(Task task);
  // Takes back the callback posted under the number; once it returns, the
  // callback is not running and will not be called again. Nothing here.
  virtual void cancel(std::int32_t posted);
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
