#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/record_services.h"
#include "device/win_loc_data.h"
#include "platform/export.h"
#include "platform/threads.h"

namespace platform {
struct GpsdView;
}

// A location provider over the system's location daemon (gpsd): a thread
// of its own connects to the daemon, turns every position report into a
// record (with the satellites of the last sky report) and hands it to each
// callback posted. When the daemon cannot be reached, hangs up, sends what
// is no report or stays silent past the silence limit, the callbacks get one
// empty record, and the thread connects again after the retry pause, for as
// long as a callback is held. The thread runs from the first post to the
// cancel of the last callback.
class SONDREL_API GpsdLocationProvider : public DefaultTaskDispatcher {
 public:
  static constexpr const char* kDefaultHost = "localhost";
  static constexpr const char* kDefaultPort = "2947";

  struct Timing {
    int retryPauseMs = 1000;
    int silenceLimitMs = 5000;  // without a position report
    int readSliceMs = 100;      // how often the thread looks at its stop flag
    unsigned stopLimitMs = 3000;
  };

  GpsdLocationProvider();
  GpsdLocationProvider(std::string host, std::string port);
  GpsdLocationProvider(std::string host, std::string port, const Timing& timing);
  ~GpsdLocationProvider() override;

  // "host", "host:port" or "[address]:port"; false for an empty host, a
  // port that is not a number from 1 to 65535, or a control character.
  static bool ParseAddress(const std::string& text, std::string& host, std::string& port);

  // 1 while the thread runs.
  int isRunning() override;
  // The callbacks held.
  int pendingTasks() override;
  // Never refuses an actual callback: the daemon may come later.
  std::int32_t post(Task task) override;
  void cancel(std::int32_t posted) override;

 private:
  struct Shared;
  struct Handed;
  static unsigned long ThreadMain(void* parameter);
  // With the control lock held.
  void StopThread();

  std::shared_ptr<Shared> shared_;
  vrnutils::ThreadHandle thread_ = 0;
};

// The record of the daemon's view: unknown values (NaN) become 0, a view
// without a two- or three-dimensional fix or without a known position has
// fix quality 0, and the satellites numbered 1 to 96 come first.
SONDREL_API vrn::location::WinLocData RecordFromGpsdView(const platform::GpsdView& view);
