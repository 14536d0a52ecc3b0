#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "device/device_base.h"
#include "device/message_base.h"
#include "platform/clock.h"
#include "platform/serial_custom_rate.h"
#include "platform/trace.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/test_driver.h"

// What the serial search's tests share: a device with a strict connection
// test, a receiver on a pseudo-terminal that answers only at its own rate,
// and the trace stamped with the layer's clock.
namespace serialsearch {

constexpr char kStopText[] = "STOP-OUTPUT\n";
constexpr char kTestText[] = "\n%CON_TEST%print,cur/term/imode\n";
constexpr char kAnswer[] = "RE00D%CON_TEST%cmd";

// A device whose test answer must be exactly kAnswer: anything else read is
// refused at once. It keeps every status and failure report.
class StrictDevice : public testsupport::TestDriver, public IDeviceSink {
 public:
  explicit StrictDevice(int type) : type_(type) { SetStatusSink(this); }

  int GetDeviceType() override { return type_; }
  std::vector<unsigned char> BuildStopOutputText(bool) override {
    return {std::begin(kStopText), std::end(kStopText) - 1};
  }
  int BuildConnectionTest(char* buffer, int& expected) override {
    std::strcpy(buffer, kTestText);
    expected = 1;
    return static_cast<int>(std::strlen(kTestText));
  }
  int CheckConnectionTestReply(const char* answer) override {
    const std::string text = answer;
    if (text == kAnswer) return 0;
    return std::string(kAnswer).starts_with(text) ? 1 : 2;
  }
  bool OnConnectionStatus(int status) override {
    std::scoped_lock guard(lock_);
    statuses_.push_back(status);
    return true;
  }
  bool OnMessage(CMessageBase* message) override {
    const auto* status = dynamic_cast<ConnectionStatusMessage*>(message);
    if (status == nullptr || status->GetStatus() != ECS_CONNECTION_FAILURE) return true;
    std::scoped_lock guard(lock_);
    failures_.push_back({status->GetDetail(0), status->GetDetail(1), status->GetDetail(2)});
    return true;
  }
  std::vector<int> statuses() {
    std::scoped_lock guard(lock_);
    return statuses_;
  }
  std::vector<std::vector<std::int32_t>> failures() {
    std::scoped_lock guard(lock_);
    return failures_;
  }

 private:
  int type_;
  std::mutex lock_;
  std::vector<int> statuses_;
  std::vector<std::vector<std::int32_t>> failures_;
};

// A receiver that hears every line but answers only while the line runs at
// its own rate, read from the pseudo-terminal's termios; at any other rate a
// line it would answer gets a noise byte, as on a real line. It answers the
// connection test, and the tags it is given; a rate-change line moves it to
// the new rate, unless it is told to stay, and is acknowledged at its rate.
class RateBoundReceiver {
 public:
  RateBoundReceiver(testsupport::Pty& pty, std::uint32_t rate) : pty_(pty), rate_(rate), fake_(pty) {
    replies_.push_back({"CON_TEST", "cmd"});
    fake_.silent(true);
    fake_.setLineHook([this](const std::string& text) { onLine(text); });
  }

  // The reply to a tag, in place of an earlier one.
  void answer(const std::string& tag, const std::string& text) {
    std::scoped_lock guard(lock_);
    std::erase_if(replies_, [&](const auto& reply) { return reply.first == tag; });
    replies_.push_back({tag, text});
  }
  // How many noise bytes a line at the wrong rate brings; 1 unless told.
  void noiseBytes(std::size_t count) {
    std::scoped_lock guard(lock_);
    noise_ = count;
  }
  void stayAtRate(bool on) {
    std::scoped_lock guard(lock_);
    stay_ = on;
  }
  std::uint32_t rate() {
    std::scoped_lock guard(lock_);
    return rate_;
  }
  // The line rate of every connection test heard.
  std::vector<std::uint32_t> testRates() {
    std::scoped_lock guard(lock_);
    return testRates_;
  }
  testsupport::FakeReceiver& fake() { return fake_; }

 private:
  void onLine(const std::string& text) {
    std::uint32_t lineRate = 0;
    platform::GetLineRate(pty_.slave(), lineRate);
    std::scoped_lock guard(lock_);
    if (text.starts_with("%CON_TEST%")) testRates_.push_back(lineRate);
    if (text.starts_with("%SETRATE%")) {
      // Taken whatever the line runs at now: the sender may have moved on
      // to another rate before this line was read here.
      if (lineRate == rate_) fake_.post(testsupport::ReplyFrame(testsupport::ReplyKind::RE, "SETRATE", ""));
      if (!stay_) rate_ = static_cast<std::uint32_t>(std::stoul(text.substr(text.rfind(',') + 1)));
      return;
    }
    for (const auto& [tag, reply] : replies_) {
      if (!text.starts_with("%" + tag + "%")) continue;
      fake_.post(lineRate == rate_ ? testsupport::ReplyFrame(testsupport::ReplyKind::RE, tag, reply)
                                   : std::string(noise_, '\xFF'));
      return;
    }
  }

  testsupport::Pty& pty_;
  std::mutex lock_;
  std::uint32_t rate_;
  bool stay_ = false;
  std::size_t noise_ = 1;
  std::vector<std::pair<std::string, std::string>> replies_;
  std::vector<std::uint32_t> testRates_;
  // Last, so that its reader thread, which calls onLine, stops first.
  testsupport::FakeReceiver fake_;
};

// Moves the layer's clock by a step whenever it has stood still for a
// millisecond of real time: a serial read that waits for a quiet line then
// ends, while the far end still has that millisecond to answer first. What
// the code under test sleeps stays exact in ManualClock::sleptMs.
class ReadWaitDriver {
 public:
  explicit ReadWaitDriver(platform::ManualClock& clock, std::int64_t stepMs = 10)
      : thread_([this, &clock, stepMs] {
          while (!stop_) {
            const std::int64_t before = clock.nowNs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (clock.nowNs() == before) clock.advanceMs(stepMs);
          }
        }) {}
  ~ReadWaitDriver() {
    stop_ = true;
    thread_.join();
  }
  ReadWaitDriver(const ReadWaitDriver&) = delete;
  ReadWaitDriver& operator=(const ReadWaitDriver&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every trace line with the layer's clock, in ms, when it was written; with
// a manual clock given, the time slept on it instead.
class StampedTrace {
 public:
  struct Line {
    std::int64_t atMs;
    std::string text;
  };

  explicit StampedTrace(platform::ManualClock* slept = nullptr) {
    platform::SetTraceCallback([this, slept](std::string_view line) {
      const std::int64_t at =
          slept != nullptr ? slept->sleptMs() : platform::Clock().nowNs() / platform::kNsPerMs;
      std::scoped_lock guard(lock_);
      lines_.push_back({at, std::string(line)});
    });
  }
  ~StampedTrace() { platform::SetTraceSink(platform::TraceSinkKind::Off); }
  StampedTrace(const StampedTrace&) = delete;
  StampedTrace& operator=(const StampedTrace&) = delete;

  // The lines that contain the text, in order.
  std::vector<Line> with(const std::string& text) {
    std::scoped_lock guard(lock_);
    std::vector<Line> out;
    for (const Line& line : lines_)
      if (line.text.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  // The bytes every port wrote, as the port trace shows them, with the time.
  std::vector<Line> sent() {
    std::vector<Line> out;
    for (const Line& line : with("W_")) {
      const std::size_t at = line.text.find("] ");
      std::string bytes;
      for (std::size_t i = at == std::string::npos ? line.text.size() : at + 2; i + 1 < line.text.size();
           i += 3)
        bytes += static_cast<char>(std::stoi(line.text.substr(i, 2), nullptr, 16));
      out.push_back({line.atMs, bytes});
    }
    return out;
  }
  // What follows the text in each line that contains it.
  std::vector<std::string> after(const std::string& text) {
    std::vector<std::string> out;
    for (const Line& line : with(text)) out.push_back(line.text.substr(line.text.find(text) + text.size()));
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<Line> lines_;
};

}  // namespace serialsearch
