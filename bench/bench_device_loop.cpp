// The device loop over a serial port on a pseudo-terminal: how soon a reply
// is dispatched, how soon a posted command reaches the line, what an idle
// link costs, and the system calls of an input cycle. Each figure comes beside
// its anchor from the same run: the same work done by a bare thread that
// blocks in poll(). The machines are shared and noisy, so compare the ratios
// more than the times.
//
//   sondrel_bench --benchmark_filter=DeviceLoop                  all of it, about a minute
//   sondrel_bench --benchmark_filter=DeviceLoop_ReplyLatency     reply p50/p99 and anchor
//   sondrel_bench --benchmark_filter=DeviceLoop_CommandLatency   command p99 and anchor
//   sondrel_bench --benchmark_filter=DeviceLoop_IdleCost         idle CPU and wake-ups, 2 x 10 s
//   sondrel_bench --benchmark_filter=DeviceLoop_ReceiverReply    the GNSS receiver driver: reply p50/p99
//                                                                and anchor
//   bench/syscalls-per-cycle                                     the receiver driver's system calls per
//                                                                input cycle and the anchor's, under strace
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_pty.h"
#include "bench_samples.h"
#include "device/device_base.h"
#include "device/receiver_driver.h"
#include "platform/serial_device.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kComNumber = 91;
constexpr int kCommandId = 10;
constexpr char kReply[] = "$PREPLY,OK*3A\r\n";
constexpr char kCommandLine[] = "$PCMD,1*\r\n";
constexpr int kWaitMs = 1000;  // a reply or command not through by then is an error
constexpr auto kIdleSpan = std::chrono::seconds(10);
constexpr auto kSettle = std::chrono::milliseconds(200);

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Lines that arrived, and when the last of them did.
class Arrivals {
 public:
  void note(const void* bytes, std::size_t n, Clock::time_point at) {
    const auto* text = static_cast<const char*>(bytes);
    const auto lines = static_cast<std::uint64_t>(std::count(text, text + n, '\n'));
    if (lines == 0) return;
    {
      std::scoped_lock guard(lock_);
      count_ += lines;
      lastAt_ = at;
    }
    // Outside the lock: the woken waiter does not block on it again.
    signal_.notify_all();
  }
  // Waits (at most kWaitMs) until `count` lines came; the time of the last.
  bool waitFor(std::uint64_t count, Clock::time_point& at) {
    std::unique_lock guard(lock_);
    if (!signal_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return count_ >= count; }))
      return false;
    at = lastAt_;
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  std::uint64_t count_ = 0;
  Clock::time_point lastAt_;
};

// The bench polls its master side.
class Pty : public BenchPty {
 public:
  Pty() : BenchPty(true) {}
  // Raw and non-blocking, as the serial port sets its own side.
  bool makeSlaveRaw() { return BenchPty::makeSlaveRaw(true); }
};

bool WriteLine(int fd, const char* line) {
  const auto n = static_cast<ssize_t>(std::strlen(line));
  return ::write(fd, line, static_cast<std::size_t>(n)) == n;
}

// Reads from a non-blocking descriptor until a line end comes (at most
// kWaitMs); the time of the read that brought it.
bool ReadLine(int fd, Clock::time_point& at) {
  const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
  char buffer[256];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) {
      at = Clock::now();
      return true;
    }
  }
  return false;
}

// Replies and commands come at no fixed phase to the loop's own timing.
class Pauses {
 public:
  explicit Pauses(int maxUs) : spread_(0, maxUs) {}
  void take() { std::this_thread::sleep_for(std::chrono::microseconds(spread_(random_))); }

 private:
  std::mt19937 random_{12345};
  std::uniform_int_distribution<int> spread_;
};

long VoluntarySwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  constexpr char kKey[] = "voluntary_ctxt_switches:";
  while (std::getline(status, line))
    if (line.rfind(kKey, 0) == 0) return std::stol(line.substr(sizeof kKey - 1));
  return -1;
}

// ---- The device side ----

// Reads what is waiting and dispatches it at once.
class BenchDriver : public CComDevice {
 public:
  bool ProcessReceivedData(int) override {
    unsigned char buffer[512];
    const int n = GetPort()->receiveImmediately(buffer, sizeof buffer);
    if (n > 0) replies.note(buffer, static_cast<std::size_t>(n), Clock::now());
    return n < 1;
  }
  bool ExecuteCommand(const CReceiverCommand& command) override {
    if (command.GetId() == 0) return false;
    return SendMessageToReceiver(kCommandLine, -1, false, false);
  }
  int GetDeviceType() override { return 1; }
  int BuildConnectionTest(char*, int&) override { return 0; }
  int CheckConnectionTestReply(const char*) override { return 0; }
  const char* FrameCommandLine(const char* line) override { return line; }

  Arrivals replies;
};

// A driver with the link up on the slave side of a pseudo-terminal.
class DeviceRig {
 public:
  DeviceRig() {
    const auto port = pty_.openAsComPort(kComNumber);
    if (!port) return;
    device_.SetPort(port);
    device_.SetConnectionStatus(ECS_DEV_FOUND);
    std::promise<pid_t> tid;
    loop_ = std::thread([this, &tid] {
      tid.set_value(::gettid());
      device_.Run();
    });
    loopTid_ = tid.get_future().get();
  }
  ~DeviceRig() {
    if (loop_.joinable()) {
      device_.PostCommand(CReceiverCommand(0));
      loop_.join();
    }
    platform::SetComPortPath(kComNumber, "");
  }
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;

  bool ready() const { return loop_.joinable(); }
  int farEnd() const { return pty_.master(); }
  pid_t loopTid() const { return loopTid_; }
  BenchDriver& device() { return device_; }

 private:
  Pty pty_;
  BenchDriver device_;
  std::thread loop_;
  pid_t loopTid_ = 0;
};

// ---- The anchor ----

// A bare thread on its own pseudo-terminal, blocked in poll() on the line
// and on an eventfd: it notes input as it comes, and writes one command line
// per wake of the eventfd.
class PollThread {
 public:
  PollThread() {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!pty_.ok() || wake_ < 0 || !pty_.makeSlaveRaw()) return;
    std::promise<pid_t> tid;
    thread_ = std::thread([this, &tid] {
      tid.set_value(::gettid());
      run();
    });
    tid_ = tid.get_future().get();
  }
  ~PollThread() {
    if (thread_.joinable()) {
      stop_ = true;
      wake();
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
  }
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

  bool ready() const { return thread_.joinable(); }
  int farEnd() const { return pty_.master(); }
  pid_t tid() const { return tid_; }
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  Arrivals replies;

 private:
  void run() {
    char buffer[512];
    for (;;) {
      pollfd fds[2] = {{pty_.slave(), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        if (stop_) return;
        for (std::uint64_t i = 0; i < count; ++i) WriteLine(pty_.slave(), kCommandLine);
      }
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(pty_.slave(), buffer, sizeof buffer);
        if (n > 0) replies.note(buffer, static_cast<std::size_t>(n), Clock::now());
      }
    }
  }

  Pty pty_;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  pid_t tid_ = 0;
};

// Times from `send` until `arrival` gives the moment the other side saw it.
template <typename Send, typename Arrival>
bool TimeUntilArrival(Send send, Arrival arrival, double& us) {
  const auto start = Clock::now();
  if (!send()) return false;
  Clock::time_point at;
  if (!arrival(at)) return false;
  us = Us(at - start);
  return true;
}

// ---- 1. Reply latency ----

// Writes reply number `sent` at the far end and times it until noted.
bool TimeReply(int farEnd, Arrivals& arrivals, std::uint64_t sent, double& us, const char* reply = kReply) {
  return TimeUntilArrival([&] { return WriteLine(farEnd, reply); },
                          [&](Clock::time_point& at) { return arrivals.waitFor(sent, at); }, us);
}

// The loop and the anchor take turns, so that both see the same noise.
void CompareReplies(benchmark::State& state, int loopEnd, Arrivals& loopReplies, int anchorEnd,
                    Arrivals& anchorReplies, const char* reply) {
  Pauses pauses(10000);
  BenchSamples loop, bare;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    ++sent;
    double us = 0;
    pauses.take();
    if (!TimeReply(loopEnd, loopReplies, sent, us, reply)) {
      state.SkipWithError("a reply did not reach the driver within a second");
      break;
    }
    loop.add(us);
    state.SetIterationTime(us / 1e6);
    pauses.take();
    if (!TimeReply(anchorEnd, anchorReplies, sent, us, reply)) {
      state.SkipWithError("a reply did not reach the anchor within a second");
      break;
    }
    bare.add(us);
  }
  ReportQuantiles(state, loop, bare);
}

void BM_DeviceLoop_ReplyLatency(benchmark::State& state) {
  DeviceRig rig;
  PollThread anchor;
  if (!rig.ready() || !anchor.ready()) {
    state.SkipWithError("no pseudo-terminal, port or thread");
    return;
  }
  CompareReplies(state, rig.farEnd(), rig.device().replies, anchor.farEnd(), anchor.replies, kReply);
}

// ---- 2. Command latency ----

template <typename Post>
bool TimeCommand(int farEnd, Post post, double& us) {
  return TimeUntilArrival(
      post, [&](Clock::time_point& at) { return ReadLine(farEnd, at); }, us);
}

void BM_DeviceLoop_CommandLatency(benchmark::State& state) {
  DeviceRig rig;
  PollThread anchor;
  if (!rig.ready() || !anchor.ready()) {
    state.SkipWithError("no pseudo-terminal, port or thread");
    return;
  }
  Pauses pauses(10000);
  BenchSamples loop, bare;
  std::int32_t n = 0;
  for (auto _ : state) {
    double us = 0;
    pauses.take();
    if (!TimeCommand(
            rig.farEnd(), [&] { return rig.device().PostCommand(CReceiverCommand(kCommandId, n++)); }, us)) {
      state.SkipWithError("a command did not reach the line within a second");
      break;
    }
    loop.add(us);
    state.SetIterationTime(us / 1e6);
    pauses.take();
    if (!TimeCommand(
            anchor.farEnd(),
            [&] {
              anchor.wake();
              return true;
            },
            us)) {
      state.SkipWithError("the anchor's command did not reach the line within a second");
      break;
    }
    bare.add(us);
  }
  ReportQuantiles(state, loop, bare);
}

// ---- 3. Idle cost ----

struct IdleCost {
  double cpuPercent;          // of one core, the whole process
  double wakeupsPerS;         // voluntary switches of the waiting thread
  double processWakeupsPerS;  // of all threads, in case the wait moved to another
};

double CpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Sleeps through the idle span and says what the process spent meanwhile.
bool MeasureIdle(pid_t tid, IdleCost& cost) {
  std::this_thread::sleep_for(kSettle);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const long switchesBefore = VoluntarySwitches(tid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(kIdleSpan);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long switchesAfter = VoluntarySwitches(tid);
  ::getrusage(RUSAGE_SELF, &after);
  if (switchesBefore < 0 || switchesAfter < 0) return false;
  cost.cpuPercent = 100.0 * (CpuSeconds(after) - CpuSeconds(before)) / seconds;
  cost.wakeupsPerS = static_cast<double>(switchesAfter - switchesBefore) / seconds;
  cost.processWakeupsPerS = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / seconds;
  return true;
}

// The loop first, then the anchor alone: the process's CPU time must be one's only.
void BM_DeviceLoop_IdleCost(benchmark::State& state) {
  for (auto _ : state) {
    IdleCost loop{}, bare{};
    {
      DeviceRig rig;
      if (!rig.ready() || !MeasureIdle(rig.loopTid(), loop)) {
        state.SkipWithError("no device loop to watch");
        break;
      }
    }
    {
      PollThread anchor;
      if (!anchor.ready() || !MeasureIdle(anchor.tid(), bare)) {
        state.SkipWithError("no anchor thread to watch");
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(kIdleSpan).count());
    state.counters["cpu_pct"] = loop.cpuPercent;
    state.counters["loop_wakeups_per_s"] = loop.wakeupsPerS;
    state.counters["process_wakeups_per_s"] = loop.processWakeupsPerS;
    state.counters["anchor_cpu_pct"] = bare.cpuPercent;
    state.counters["anchor_wakeups_per_s"] = bare.wakeupsPerS;
    state.counters["anchor_process_wakeups_per_s"] = bare.processWakeupsPerS;
  }
}

// ---- The GNSS receiver driver ----

constexpr char kTaggedReply[] = "RE005%B%ok\r\n";

// Notes each reply as the model would see it.
class ReplySink : public IReceiverDeviceSink {
 public:
  bool OnMessage(CMessageBase*) override { return true; }
  void OnReply(CMessageBase&) override { replies.note("\n", 1, Clock::now()); }
  Arrivals replies;
};

// The receiver driver's own loop on a serial port over a pseudo-terminal.
class ReceiverRig {
 public:
  ReceiverRig() {
    const auto port = pty_.openAsComPort(kComNumber);
    if (!port) return;
    receiver_.SetPort(port);
    receiver_.SetStatusSink(&sink_);
    receiver_.SetConnectionStatus(ECS_DEV_FOUND);
    std::promise<pid_t> tid;
    loop_ = std::thread([this, &tid] {
      tid.set_value(::gettid());
      receiver_.Run();
    });
    loopTid_ = tid.get_future().get();
  }
  ~ReceiverRig() {
    if (loop_.joinable()) {
      receiver_.PostCommand(CReceiverCommand(0));
      loop_.join();
    }
    receiver_.SetStatusSink(nullptr);
    platform::SetComPortPath(kComNumber, "");
  }
  ReceiverRig(const ReceiverRig&) = delete;
  ReceiverRig& operator=(const ReceiverRig&) = delete;

  bool ready() const { return loop_.joinable(); }
  int farEnd() const { return pty_.master(); }
  Arrivals& replies() { return sink_.replies; }
  pid_t loopTid() const { return loopTid_; }

 private:
  Pty pty_;
  ReplySink sink_;
  CKVLReceiver receiver_;
  std::thread loop_;
  pid_t loopTid_ = 0;
};

// The far end writes a tagged reply; the time until the receiver's sink has
// it, beside the bare poll() loop reading the same bytes.
void BM_DeviceLoop_ReceiverReply(benchmark::State& state) {
  ReceiverRig rig;
  PollThread anchor;
  if (!rig.ready() || !anchor.ready()) {
    state.SkipWithError("no pseudo-terminal, port or thread");
    return;
  }
  CompareReplies(state, rig.farEnd(), rig.replies(), anchor.farEnd(), anchor.replies, kTaggedReply);
}

// A steady stream of short replies to the receiver driver and to the bare
// loop, taking turns; after each the bench waits for its arrival and then a
// little more, so that both are back in their wait when the next comes. The
// counters name the threads: bench/syscalls-per-cycle counts their system
// calls under strace and divides them by the cycles.
void BM_DeviceLoop_ReceiverSyscalls(benchmark::State& state) {
  constexpr auto kBetweenCycles = std::chrono::milliseconds(2);
  ReceiverRig rig;
  PollThread anchor;
  if (!rig.ready() || !anchor.ready()) {
    state.SkipWithError("no pseudo-terminal, port or thread");
    return;
  }
  std::uint64_t sent = 0;
  for (auto _ : state) {
    ++sent;
    double us = 0;
    if (!TimeReply(rig.farEnd(), rig.replies(), sent, us, kTaggedReply)) {
      state.SkipWithError("a reply did not reach the driver within a second");
      break;
    }
    std::this_thread::sleep_for(kBetweenCycles);
    if (!TimeReply(anchor.farEnd(), anchor.replies, sent, us, kTaggedReply)) {
      state.SkipWithError("a reply did not reach the anchor within a second");
      break;
    }
    std::this_thread::sleep_for(kBetweenCycles);
  }
  state.counters["cycles"] = static_cast<double>(sent);
  state.counters["bench_tid"] = ::getpid();
  state.counters["loop_tid"] = rig.loopTid();
  state.counters["anchor_tid"] = anchor.tid();
}

BENCHMARK(BM_DeviceLoop_ReceiverReply)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceLoop_ReplyLatency)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceLoop_CommandLatency)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceLoop_IdleCost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DeviceLoop_ReceiverSyscalls)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
