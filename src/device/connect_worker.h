#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/connect_strategy.h"
#include "device/connection_records.h"
#include "platform/export.h"
#include "platform/threads.h"
#include "platform/wake_event.h"
#include "ports/port.h"

class CReceiverModel;
class DeviceProxy;

// Finds and opens the link to an instrument on a thread of its own: each
// Start runs one attempt of the strategy that fits the parameters, and the
// thread ends with it. The strategies call back to wait for an answer and to
// write to a port. It also keeps the connection parameters of its model's
// current connection; the model writes them only while no attempt runs.
//
// Start and Stop come from the application's threads and the receiver
// thread, one at a time: a Stop returns once the thread of every Start
// before it has been joined. Both are refused on the worker's own thread
// (they would wait for itself).
class SONDREL_API ConnectWorker {
 public:
  using AsyncTimer = vrn::comm::vrn_ports::AsyncTimer;
  using IByteSource = vrn::comm::vrn_ports::IByteSource;
  using IPort = vrn::comm::vrn_ports::IPort;

  // A stop waits this long for the thread, then on without a limit.
  static constexpr std::uint32_t kJoinLimitMs = 10000;
  // Every wait of the worker polls its stop flag this often.
  static constexpr std::uint32_t kPollMs = 10;
  // A reply that reaches this length without a decision is rejected.
  static constexpr std::size_t kReplyLimit = 512;
  static constexpr std::uint32_t kReaderSize = 1024;

  explicit ConnectWorker(CReceiverModel* owner);
  virtual ~ConnectWorker();
  ConnectWorker(const ConnectWorker&) = delete;
  ConnectWorker& operator=(const ConnectWorker&) = delete;

  ConnectionParams& Params() { return params; }
  CReceiverModel* Model() const { return model; }

  // Ends a previous thread, then starts one attempt on a new thread; false
  // when no thread could be made.
  bool Start();
  // Makes a running attempt give up, a connect under way included, and
  // waits for its thread to end.
  void Stop();
  // The attempt itself: selects and runs the strategy; false when it did
  // not connect or it threw.
  bool RunAttempt(int argument);
  bool SelectAndRunStrategy(int argument);

  // Reads the answer to a connection test from source until the deadline:
  // with expected, 1 when everything read so far equals it; without, 1 when
  // the device's check accepts what was read. 0 for everything else: a stop,
  // the deadline, kReplyLimit characters, or the device's check saying 2
  // (then reported as a connection failure of the parameters' port).
  int WaitForReply(IByteSource& source, const AsyncTimer& deadline, const char* expected);
  // True when the port took the bytes.
  bool SendToPort(IPort& port, const unsigned char* data, unsigned int size, const AsyncTimer& deadline);
  bool IsStopRequested() const { return stopRequested.load() != 0; }
  // Set while a stop is under way: the strategies' waits that cannot poll
  // (a TCP connect) wait on it beside their socket.
  const platform::WakeEvent& StopEvent() const { return stopEvent; }
  bool IsAttemptRunning() const { return attemptRunning.load() != 0; }

  // The identifier text of a thread: hexadecimal, "{Not-any-thread}" for 0.
  static std::string ThreadIdText(std::uint32_t threadId);

 protected:
  // The strategy of a kind; tests put their own in here.
  virtual std::unique_ptr<ConnectAttempt> CreateStrategy(ConnectStrategyKind kind, int argument);

 private:
  static unsigned long ConnectThread(void* worker);
  DeviceProxy* Proxy() const;
  bool OnWorkerThread() const;
  // Waits up to limitMs on the layer's clock for the thread to end; true when it did.
  bool WaitForThreadEnd(vrnutils::ThreadHandle handle, std::uint32_t limitMs) const;
  // Joins the thread of the last Start, if any.
  void JoinThread();
  // The body of Stop; controlLock held.
  void StopAndJoin();

  // Start and Stop run one at a time; never taken on the worker thread.
  std::mutex controlLock;
  std::atomic<std::int32_t> stopRequested{0};
  // A stop is under way; a second one waits for it on controlLock.
  std::atomic<std::int32_t> stopping{0};
  platform::WakeEvent stopEvent;
  ConnectionParams params;
  CReceiverModel* model;
  // The thread of the last Start; 0 when none. Taken out under the lock,
  // joined outside it.
  std::mutex threadLock;
  vrnutils::ThreadHandle thread = 0;
  std::atomic<std::int32_t> attemptRunning{0};
  // The worker thread only, and the destructor after the join.
  std::unique_ptr<ConnectAttempt> strategy;
  // The worker thread's number while it runs, else 0.
  std::atomic<std::uint32_t> workerThreadId{0};
};
