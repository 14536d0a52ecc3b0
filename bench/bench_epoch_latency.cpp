// A 10 Hz rover's epochs through the whole chain: a pseudo-terminal opened as
// "COMn:" by the serial port, the GNSS receiver driver with its message stream
// and decoders, the model and its listener lists, up to an application
// listener that notes each epoch end. The epochs are the rover regression
// log's. Each figure comes beside its anchor from the same run: a bare thread
// that blocks in poll() and reads the same bytes from a second pty.
//
//   sondrel_bench --benchmark_filter=Epoch              both, about 15 s
//   sondrel_bench --benchmark_filter=Epoch_Latency      epoch written to its end at the application,
//                                                       p50/p99 and anchor
//   sondrel_bench --benchmark_filter=Epoch_Throughput   messages per CPU-second of a burst and anchor
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_pty.h"
#include "bench_samples.h"
#include "listeners/command_reply_listener.h"
#include "listeners/position_listener.h"
#include "model/receiver_model_impl.h"
#include "platform/serial_device.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "receiver/messages.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kComNumber = 94;
constexpr int kWaitMs = 1000;  // an epoch not through by then is an error
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr std::uint32_t kContext = 7;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// ---- The rover's epochs ----

// The rover log cut into epochs, each ending with its "||" frame, and the
// number of frames it holds in all.
struct RoverLog {
  std::vector<std::string> epochs;
  std::string all;
  std::size_t messages = 0;
};

// Every frame of the log is its two-character id, three hex digits of
// the length and that many bytes; a reply's line end may follow it. An
// epoch ends after a "||" frame.
bool CutIntoEpochs(const std::string& bytes, RoverLog& log) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes[at] == '\r' || bytes[at] == '\n') {
      ++at;
      continue;
    }
    if (bytes.size() - at < 5) return false;
    std::size_t length = 0;
    for (std::size_t i = at + 2; i < at + 5; ++i) {
      const char c = bytes[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      length = length * 16 + static_cast<std::size_t>(digit);
    }
    const bool epochEnd = bytes.compare(at, 2, "||") == 0;
    at += 5 + length;
    if (at > bytes.size()) return false;
    ++log.messages;
    if (epochEnd) {
      log.epochs.push_back(bytes.substr(start, at - start));
      start = at;
    }
  }
  log.all = bytes.substr(0, start);
  return !log.epochs.empty();
}

// Read once; empty when the log is not there or does not cut.
const RoverLog& Rover() {
  static const RoverLog log = [] {
    RoverLog out;
    std::ifstream file(SONDREL_BENCH_ROVER_LOG, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!CutIntoEpochs(bytes, out)) out = RoverLog();
    return out;
  }();
  return log;
}

// ---- Measuring ----

// How far a count has come, and when it last moved. The waiter is woken only
// once the count reaches what it waits for, so that waking it costs the
// counting side the same whatever the count moves by.
class Progress {
 public:
  void add(std::uint64_t n, Clock::time_point at) {
    bool reached = false;
    {
      std::scoped_lock guard(lock_);
      count_ += n;
      lastAt_ = at;
      reached = count_ >= target_;
    }
    if (reached) signal_.notify_all();
  }
  // Waits (at most kWaitMs) until the count reaches `count`; when it did.
  bool waitFor(std::uint64_t count, Clock::time_point& at) {
    std::unique_lock guard(lock_);
    target_ = count;
    if (!signal_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return count_ >= count; }))
      return false;
    at = lastAt_;
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  std::uint64_t count_ = 0;
  std::uint64_t target_ = 0;
  Clock::time_point lastAt_;
};

// Epochs come at no fixed phase to the chain's own timing.
class Pauses {
 public:
  explicit Pauses(int maxUs) : spread_(0, maxUs) {}
  void take() { std::this_thread::sleep_for(std::chrono::microseconds(spread_(random_))); }

 private:
  std::mt19937 random_{12345};
  std::uniform_int_distribution<int> spread_;
};

double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time of the process but the calling thread: what the side under
// measurement spent while the bench wrote to it and waited.
class CpuBeside {
 public:
  CpuBeside() : process_(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID)), own_(CpuSeconds(CLOCK_THREAD_CPUTIME_ID)) {}
  double seconds() const {
    return (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own_);
  }

 private:
  double process_;
  double own_;
};

// Writes all the bytes to a non-blocking master, waiting for room (at most
// kWaitMs at a time).
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
  }
  return true;
}

// ---- The chain ----

// The application's listener on the epoch list: it notes each epoch end.
class EpochEnds : public CRTListener {
 public:
  bool handle(CMessageBase* message) override {
    if (message == nullptr || message->id() != CKVLMessage_EpochEnd::kId) return false;
    const auto at = Clock::now();
    if (!clockKnown_.load(std::memory_order_relaxed)) NoteThreadClock();
    ends.add(1, at);
    return true;
  }
  bool isOwnedByList() override { return false; }
  // The CPU clock of the thread the epochs reach the listener on, once one has.
  bool threadClock(clockid_t& clock) const {
    if (!clockKnown_.load()) return false;
    clock = clock_;
    return true;
  }

  Progress ends;

 private:
  void NoteThreadClock() {
    if (::pthread_getcpuclockid(::pthread_self(), &clock_) == 0) clockKnown_.store(true);
  }

  clockid_t clock_{};
  std::atomic<bool> clockKnown_{false};
};

// Takes the events the listeners post, as an application's queue would.
class CountingSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
    posted.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<std::uint64_t> posted{0};
};

// The model with the GNSS receiver's driver over a port the bench opened.
class ChainModel : public CReceiverModelImpl {
 public:
  std::shared_ptr<vrn::comm::vrn_ports::IPort> link;
  CKVLReceiver* receiver = nullptr;

 protected:
  std::unique_ptr<CComDevice> MakeDevice(int) override {
    auto device = std::make_unique<CKVLReceiver>();
    device->SetPort(link);
    device->SetStatusSink(static_cast<IReceiverDeviceSink*>(this));
    device->SetModel(this);
    receiver = device.get();
    return device;
  }
};

// The model running on the slave of a pty, with the listeners an
// application hangs on it: a position listener, a command reply listener and
// the epoch-end listener.
class ChainRig {
 public:
  ChainRig() {
    const auto port = pty_.openAsComPort(kComNumber);
    if (!port) return;
    model_.link = port;
    // Owned by the lists from here: the model deletes them when it goes.
    model_.AddPositionListener(CreatePositionListener(sink_, kContext));
    model_.AddReplyListener(CreateCommandReplyListener(sink_, L"CON_TEST", 1, 2, 1));
    model_.AddEpochListener(&epochEnds_);
    if (!model_.Start() || model_.receiver == nullptr) return;
    model_.receiver->SetConnectionStatus(ECS_DEV_FOUND);
    started_ = true;
  }
  ~ChainRig() {
    model_.Stop();
    model_.RemoveEpochListener(&epochEnds_);
    platform::SetComPortPath(kComNumber, "");
  }
  ChainRig(const ChainRig&) = delete;
  ChainRig& operator=(const ChainRig&) = delete;

  bool ready() const { return started_; }
  int farEnd() const { return pty_.master(); }
  Progress& epochs() { return epochEnds_.ends; }
  bool loopClock(clockid_t& clock) const { return epochEnds_.threadClock(clock); }

 private:
  BenchPty pty_{true};
  std::shared_ptr<CountingSink> sink_ = std::make_shared<CountingSink>();
  EpochEnds epochEnds_;
  ChainModel model_;
  bool started_ = false;
};

// ---- The anchor ----

// A bare thread on its own pty, blocked in poll() on the line and on an
// eventfd that stops it: it reads what comes, counts the bytes and looks
// for each epoch end's head ("||001") as it goes.
class BareReader {
 public:
  BareReader() {
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!pty_.ok() || stop_ < 0 || !pty_.makeSlaveRaw(true)) return;
    thread_ = std::thread([this] { run(); });
  }
  ~BareReader() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
  }
  BareReader(const BareReader&) = delete;
  BareReader& operator=(const BareReader&) = delete;

  bool ready() const { return thread_.joinable(); }
  int farEnd() const { return pty_.master(); }
  Progress bytes;
  std::atomic<std::uint64_t> epochEnds{0};

 private:
  void run() {
    static constexpr std::string_view kHead = "||001";
    char buffer[4096 + kHead.size()];
    std::size_t carried = 0;  // the last bytes of the read before, that a head may start in
    for (;;) {
      pollfd fds[2] = {{pty_.slave(), POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(pty_.slave(), buffer + carried, 4096);
      if (n <= 0) continue;
      const auto at = Clock::now();
      const std::string_view text(buffer, carried + static_cast<std::size_t>(n));
      std::uint64_t found = 0;
      for (std::size_t p = text.find(kHead); p != std::string_view::npos;
           p = text.find(kHead, p + kHead.size()))
        ++found;
      carried = std::min(text.size(), kHead.size() - 1);
      std::memmove(buffer, text.data() + text.size() - carried, carried);
      if (found > 0) epochEnds.fetch_add(found, std::memory_order_relaxed);
      bytes.add(static_cast<std::uint64_t>(n), at);
    }
  }

  BenchPty pty_{true};
  int stop_ = -1;
  std::thread thread_;
};

// Times from the write of `bytes` until `arrival` gives the moment the other
// side had all of them.
template <typename Arrival>
bool TimeUntilArrival(int farEnd, std::string_view bytes, Arrival arrival, double& us) {
  const auto start = Clock::now();
  if (!WriteAll(farEnd, bytes)) return false;
  Clock::time_point at;
  if (!arrival(at)) return false;
  us = Us(at - start);
  return true;
}

// Both sides set up, or an error said why not.
bool Ready(benchmark::State& state, const ChainRig& chain, const BareReader& anchor) {
  if (Rover().epochs.empty()) {
    state.SkipWithError("the rover log is missing or does not cut into epochs");
    return false;
  }
  if (!chain.ready() || !anchor.ready()) {
    state.SkipWithError("no pseudo-terminal, port or thread");
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  return true;
}

// ---- 1. Latency ----

// Epoch after epoch of the log, each written at once: from the write of its
// bytes until its end marker reaches the application's listener, and the
// anchor until it has read the same bytes. The two take turns, so that both
// see the same noise.
void BM_Epoch_Latency(benchmark::State& state) {
  ChainRig chain;
  BareReader anchor;
  if (!Ready(state, chain, anchor)) return;
  const RoverLog& log = Rover();
  Pauses pauses(10000);
  BenchSamples chainUs, bareUs;
  std::uint64_t sent = 0;
  std::uint64_t bytes = 0;
  clockid_t loopClock{};
  double loopStart = 0;
  for (auto _ : state) {
    const std::string& epoch = log.epochs[sent % log.epochs.size()];
    ++sent;
    bytes += epoch.size();
    double us = 0;
    pauses.take();
    if (!TimeUntilArrival(
            chain.farEnd(), epoch, [&](Clock::time_point& at) { return chain.epochs().waitFor(sent, at); },
            us)) {
      state.SkipWithError("an epoch did not reach the application within a second");
      break;
    }
    chainUs.add(us);
    state.SetIterationTime(us / 1e6);
    // From the first epoch on, what the receiver thread spends on each.
    if (sent == 1) {
      if (!chain.loopClock(loopClock)) {
        state.SkipWithError("no CPU clock for the receiver thread");
        break;
      }
      loopStart = CpuSeconds(loopClock);
    }
    pauses.take();
    if (!TimeUntilArrival(
            anchor.farEnd(), epoch, [&](Clock::time_point& at) { return anchor.bytes.waitFor(bytes, at); },
            us)) {
      state.SkipWithError("an epoch did not reach the anchor within a second");
      break;
    }
    bareUs.add(us);
  }
  ReportQuantiles(state, chainUs, bareUs);
  if (sent > 1 && !state.error_occurred())
    state.counters["loop_cpu_us_per_epoch"] =
        1e6 * (CpuSeconds(loopClock) - loopStart) / static_cast<double>(sent - 1);
}

// ---- 2. Throughput ----

// Long enough for the side that was measured to go back to its wait, so
// that its CPU time is all counted.
constexpr auto kDrain = std::chrono::milliseconds(2);

// The whole log written at once, as fast as the pty takes it, to the chain
// and then to the anchor: the messages it holds per CPU-second each spent.
// The CPU time is the process's but the bench thread's; the receiver
// thread's own comes beside it.
void BM_Epoch_Throughput(benchmark::State& state) {
  ChainRig chain;
  BareReader anchor;
  if (!Ready(state, chain, anchor)) return;
  const RoverLog& log = Rover();
  // The first epoch tells which thread the chain runs on.
  if (Clock::time_point at; !WriteAll(chain.farEnd(), log.epochs[0]) || !chain.epochs().waitFor(1, at)) {
    state.SkipWithError("an epoch did not reach the application within a second");
    return;
  }
  clockid_t loopClock{};
  if (!chain.loopClock(loopClock)) {
    state.SkipWithError("no CPU clock for the receiver thread");
    return;
  }
  const auto perBurst = static_cast<std::uint64_t>(log.epochs.size());
  std::uint64_t epochs = 1;
  std::uint64_t bytes = 0;
  double chainCpu = 0;
  double loopCpu = 0;
  double bareCpu = 0;
  std::this_thread::sleep_for(kDrain);
  for (auto _ : state) {
    epochs += perBurst;
    bytes += log.all.size();
    Clock::time_point at;
    {
      const CpuBeside cpu;
      const double loopBefore = CpuSeconds(loopClock);
      const auto start = Clock::now();
      if (!WriteAll(chain.farEnd(), log.all) || !chain.epochs().waitFor(epochs, at)) {
        state.SkipWithError("a burst of epochs did not reach the application within a second");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(at - start).count());
      std::this_thread::sleep_for(kDrain);
      chainCpu += cpu.seconds();
      loopCpu += CpuSeconds(loopClock) - loopBefore;
    }
    {
      const CpuBeside cpu;
      if (!WriteAll(anchor.farEnd(), log.all) || !anchor.bytes.waitFor(bytes, at)) {
        state.SkipWithError("a burst of epochs did not reach the anchor within a second");
        break;
      }
      std::this_thread::sleep_for(kDrain);
      bareCpu += cpu.seconds();
    }
  }
  if (state.error_occurred()) return;
  if (chainCpu <= 0 || bareCpu <= 0 || anchor.epochEnds.load() != epochs - 1) {
    state.SkipWithError("a burst was not all counted");
    return;
  }
  const double bursts = static_cast<double>(state.iterations());
  const double messages = static_cast<double>(log.messages) * bursts;
  const double epochCount = static_cast<double>(perBurst) * bursts;
  state.counters["msgs_per_cpu_s"] = messages / chainCpu;
  state.counters["anchor_msgs_per_cpu_s"] = messages / bareCpu;
  state.counters["x_anchor"] = bareCpu / chainCpu;
  state.counters["cpu_us_per_epoch"] = 1e6 * chainCpu / epochCount;
  state.counters["loop_cpu_us_per_epoch"] = 1e6 * loopCpu / epochCount;
  state.counters["anchor_cpu_us_per_epoch"] = 1e6 * bareCpu / epochCount;
}

BENCHMARK(BM_Epoch_Latency)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Epoch_Throughput)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
