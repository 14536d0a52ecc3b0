// Time from a reply written by the instrument's end of a pseudo-terminal to
// its dispatch by a driver on the device loop, over the serial port: on an
// idle link, and while the application posts commands.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/device_base.h"
#include "platform/serial_device.h"
#include "ports/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;

constexpr unsigned kComNumber = 91;

// Reads as the receiver driver does: each read waits up to 10 ms, and what it
// brought is dispatched on the next pass.
class BenchDriver : public CComDevice {
 public:
  bool ProcessReceivedData(int) override {
    if (!held_.empty()) {
      dispatch(held_);
      held_.clear();
    }
    unsigned char buffer[512];
    const int n = GetPort()->receiveFast(buffer, sizeof buffer, AsyncTimer(10));
    if (n > 0) held_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    return n < 1;
  }
  bool HoldsUndispatchedInput() override { return !held_.empty(); }
  bool ExecuteCommand(const CReceiverCommand& command) override {
    if (command.GetId() == 0) return false;
    ++executed;
    return SendMessageToReceiver("$PCMD,1*\r\n", -1, false, false);
  }
  int GetDeviceType() override { return 1; }
  int BuildConnectionTest(char*, int&) override { return 0; }
  int CheckConnectionTestReply(const char*) override { return 0; }
  const char* FrameCommandLine(const char* line) override { return line; }

  // Waits (at most a second) until `count` replies were dispatched; the time of the last.
  bool waitDispatched(std::uint64_t count, Clock::time_point& at) {
    std::unique_lock guard(lock_);
    if (!signal_.wait_for(guard, std::chrono::seconds(1), [&] { return dispatched_ >= count; })) return false;
    at = lastAt_;
    return true;
  }

  std::atomic<std::uint64_t> executed{0};

 private:
  void dispatch(const std::string& bytes) {
    const auto now = Clock::now();
    const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    std::scoped_lock guard(lock_);
    dispatched_ += lines;
    lastAt_ = now;
    signal_.notify_all();
  }

  std::string held_;
  std::mutex lock_;
  std::condition_variable signal_;
  std::uint64_t dispatched_ = 0;
  Clock::time_point lastAt_;
};

// The instrument's end of a pseudo-terminal and the driver on its other end.
class Bench {
 public:
  Bench() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    platform::SetComPortPath(kComNumber, name);
    auto port = std::make_shared<CWCE_RS232Port>();
    if (!port->open(L"COM91:", false, nullptr)) return;
    ::close(slave_);
    slave_ = -1;
    device_.SetPort(port);
    device_.SetConnectionStatus(ECS_DEV_FOUND);
    loop_ = std::thread([this] { device_.Run(); });
    ready_ = true;
  }
  ~Bench() {
    if (loop_.joinable()) {
      device_.PostCommand(CReceiverCommand(0));
      loop_.join();
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    platform::SetComPortPath(kComNumber, "");
  }
  bool ready() const { return ready_; }
  int master() const { return master_; }
  BenchDriver& device() { return device_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  bool ready_ = false;
  BenchDriver device_;
  std::thread loop_;
};

void Measure(benchmark::State& state, bool postCommands) {
  Bench bench;
  if (!bench.ready()) {
    state.SkipWithError("no pseudo-terminal or port");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread poster;
  if (postCommands) {
    poster = std::thread([&] {
      std::int32_t n = 0;
      char sink[512];
      while (!stop.load()) {
        bench.device().PostCommand(CReceiverCommand(10, n++));
        while (::read(bench.master(), sink, sizeof sink) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pauseUs(0, 20000);
  std::vector<double> latenciesMs;
  std::uint64_t sent = 0;
  static const char kReply[] = "$PREPLY,OK*3A\r\n";
  for (auto _ : state) {
    // Replies come at no fixed phase to the loop's passes.
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
    const auto start = Clock::now();
    if (::write(bench.master(), kReply, sizeof kReply - 1) != static_cast<ssize_t>(sizeof kReply - 1)) {
      state.SkipWithError("write to the pseudo-terminal failed");
      break;
    }
    ++sent;
    Clock::time_point at;
    if (!bench.device().waitDispatched(sent, at)) {
      state.SkipWithError("a reply was not dispatched within a second");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(at - start).count();
    latenciesMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  stop = true;
  if (poster.joinable()) poster.join();

  if (latenciesMs.empty()) return;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  const auto at = [&](double q) {
    return latenciesMs[std::min(latenciesMs.size() - 1,
                                static_cast<std::size_t>(q * (latenciesMs.size() - 1) + 0.5))];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latenciesMs.back();
  state.counters["commands"] = static_cast<double>(bench.device().executed.load());
}

void BM_DeviceLoop_ReplyToDispatch_Idle(benchmark::State& state) { Measure(state, false); }
void BM_DeviceLoop_ReplyToDispatch_WhilePosting(benchmark::State& state) { Measure(state, true); }

BENCHMARK(BM_DeviceLoop_ReplyToDispatch_Idle)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceLoop_ReplyToDispatch_WhilePosting)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
