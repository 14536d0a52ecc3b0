// The raw-data log against real files in a temporary folder, with the test
// clock driving the writer's passes and flushes.
#include "listeners/raw_data_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "support/bytes.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using K = CKVLMessage;
using testsupport::Eventually;
using testsupport::ReadText;
using testsupport::TempDir;

constexpr std::int64_t kMs = platform::kNsPerMs;

// A decoded message of the data list and the frame it came from.
struct Msg {
  std::unique_ptr<CKVLMessage> message;
  std::string frame;
};

Msg Make(std::int32_t id, std::string_view text, const std::string& payload,
         K::ECheckSumType kind = K::CS_NONE) {
  const std::vector<unsigned char> frame = BuildKVLFrame(text, kind, payload);
  Msg m{CreateKVLMessage(id), std::string(frame.begin(), frame.end())};
  EXPECT_NE(m.message, nullptr) << text;
  m.message->decodeFrame(frame.data(), frame.size());
  EXPECT_TRUE(m.message->isValid()) << text;
  return m;
}

Msg Generic(std::int32_t id, std::string_view text, const std::string& payload) {
  return Make(id, text, payload);
}
Msg EpochEnd() { return Make(message_ids::kEpochEnd, "||", "7", K::CS_BINARY); }
// Every status code 0 is a used satellite; the last payload byte is no status.
Msg UsedSS(unsigned used, unsigned unused = 0) {
  return Make(message_ids::kSS, "SS", std::string(used, '\0') + std::string(unused, '\x3f') + "\x01",
              K::CS_BINARY);
}
// Two used satellites (codes 21 and 33), as the hand-made body of the decoder's tests.
Msg TwoUsedRM() {
  std::string p(10, '\4');
  p += std::string("\x00\x02", 2) + std::string(5, '\4') + "\xF0" + std::string("\x55\x00", 2) +
       std::string(13, '\4') + "\x01" + std::string("\x21\x00", 2) + std::string(18, '\4');
  return Make(message_ids::krM, "rM", p, K::CS_CRC16);
}
std::string Line(const Msg& m) { return m.frame + "\r\n"; }

// The user messages the host is shown, in order.
class ShownMessages {
 public:
  ShownMessages() {
    platform::UiHooks hooks;
    hooks.showUserMessage = [this](platform::UserMessageKind, const std::wstring& text) {
      std::scoped_lock guard(lock_);
      shown_.push_back(text);
    };
    platform::SetUiHooks(hooks);
  }
  ~ShownMessages() { platform::ClearUiHooks(); }
  std::vector<std::wstring> all() {
    std::scoped_lock guard(lock_);
    return shown_;
  }

 private:
  std::mutex lock_;
  std::vector<std::wstring> shown_;
};

const std::wstring kClosed = L"The log file was closed unexpectedly.";
const std::wstring kOpenError = L"Error creating File";

class RawDataLog : public ::testing::Test {
 protected:
  // Past 30 s, so that the first write of a recording flushes at once.
  RawDataLog() : clock(100000 * kMs, false), scoped(clock) {}

  bool Start(const std::string& path, std::int32_t minimum = 0, bool append = false) {
    return log.start(testsupport::Wide(path), 1000, minimum, append);
  }
  bool Feed(const Msg& m) { return log.handle(m.message.get()); }
  // Feeds the messages, then the epoch end; the file text each adds.
  void Feed(const std::vector<const Msg*>& messages) {
    for (const Msg* m : messages) Feed(*m);
    Feed(end);
  }
  std::string Header() const { return Line(jp) + Line(mf); }
  void FeedHeader() {
    Feed(jp);
    Feed(mf);
  }
  // Starts with the header queued and lets the writer's first pass take it,
  // so that the passes that follow come exactly when the clock says.
  bool StartIdle(const std::string& file) {
    if (!Start(file)) return false;
    FeedHeader();
    Feed(end);
    // The first pass may have come before the header; then the next takes it.
    if (!Eventually([&] { return log.waitingEpochs() == 0; }, std::chrono::milliseconds(200))) {
      clock.advanceMs(CrlRawData::kWriterWaitMs);
      if (!Eventually([&] { return log.waitingEpochs() == 0; })) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into its wait
    return true;
  }
  // One writer pass: the clock moves past its wait and the pass takes what waits.
  void Pass(std::int64_t ms = CrlRawData::kWriterWaitMs) {
    clock.advanceMs(ms);
    ASSERT_TRUE(Eventually([&] { return log.waitingEpochs() == 0; }));
  }

  platform::ManualClock clock;
  platform::ScopedClock scoped;
  TempDir dir;
  std::string path = dir.file("raw.log");
  ShownMessages shown;
  CrlRawData log{nullptr};
  Msg jp = Generic(message_ids::kJP, "JP", "0a,RAWLOG");
  Msg mf = Generic(message_ids::kMF, "MF", "NORVO 4.6");
  Msg end = EpochEnd();
};

// A file that holds size bytes soon, and keeps holding that many for a while.
bool SettlesAt(const std::string& file, std::size_t size) {
  if (!Eventually([&] { return ReadText(file).size() == size; })) return false;
  return !Eventually([&] { return ReadText(file).size() != size; }, std::chrono::milliseconds(150));
}

TEST_F(RawDataLog, HeaderAndDatedEpochsReachTheFileByteForByteInSlotOrder) {
  ASSERT_TRUE(Start(path));
  EXPECT_TRUE(log.isLogOpen());
  const Msg oldMf = Generic(message_ids::kMF, "MF", "before JP");
  const Msg pg = Make(message_ids::kPG, "PG", std::string(30, 'p'), K::CS_BINARY);
  const Msg reply = Make(message_ids::kRE, "RE", "%T%ok");
  EXPECT_FALSE(Feed(pg));  // a kind the log does not keep
  EXPECT_FALSE(Feed(reply));
  // A "JP" empties the "MF" before it, so this epoch end has no header.
  Feed(oldMf);
  Feed(jp);
  const Msg rd1 = Generic(message_ids::kRD, "RD", "epoch-1");
  const Msg pmA = Generic(message_ids::kPM, "PM", "a");
  const Msg pmB = Generic(message_ids::kPM, "PM", "b");
  const Msg ga1 = Generic(message_ids::kGA, "GA", "ga-1");
  const Msg ga2 = Generic(message_ids::kGA, "GA", "ga-2");
  const Msg wa = Generic(message_ids::kWA, "WA", "wa");
  const Msg na = Generic(message_ids::kNA, "NA", "na");
  const Msg ss = UsedSS(4);
  const Msg tilde = Make(message_ids::kTilde, "~~", "12345", K::CS_BINARY);
  // Not in slot order, on purpose; before the header, so kept for its epoch end.
  Feed({&ga1, &ss, &rd1, &pmA, &wa});
  Feed(mf);
  Feed({&na, &pmB, &ga2, &tilde});
  // Undated: nothing written, "PM" keeps collecting.
  const Msg pmC = Generic(message_ids::kPM, "PM", "c");
  Feed({&pmC});
  const Msg rd2 = Generic(message_ids::kRD, "RD", "epoch-2");
  const Msg nn = Generic(message_ids::kNN, "NN", "nn");
  const Msg rs = Generic(message_ids::krS, "rS", "rs");
  Feed({&rs, &nn, &rd2});
  // Collected and never ended: the stop discards it.
  const Msg rd3 = Generic(message_ids::kRD, "RD", "epoch-3");
  Feed(rd3);
  Feed(pmA);

  EXPECT_TRUE(log.terminate());
  EXPECT_FALSE(log.isLogOpen());
  EXPECT_FALSE(Feed(end));
  const std::string expected = Header() + Line(pmA) + Line(pmB) + Line(tilde) + Line(rd1) + Line(ss) +
                               Line(ga2) + Line(na) + Line(pmC) + Line(rd2) + Line(nn) + Line(rs);
  EXPECT_EQ(ReadText(path), expected);
  EXPECT_TRUE(shown.all().empty());
}

TEST_F(RawDataLog, MessagesBeforeStartOrAfterStopAreNotStored) {
  const Msg rd = Generic(message_ids::kRD, "RD", "x");
  EXPECT_FALSE(Feed(rd));
  EXPECT_FALSE(log.handle(nullptr));
  ASSERT_TRUE(Start(path));
  EXPECT_FALSE(log.handle(nullptr));
  FeedHeader();
  Feed({&rd});
  ASSERT_TRUE(log.terminate());
  EXPECT_FALSE(Feed(rd));
  EXPECT_FALSE(Feed(end));
  EXPECT_EQ(ReadText(path), Header() + Line(rd));
}

TEST_F(RawDataLog, AppendKeepsTheFileAndTruncateEmptiesIt) {
  const Msg rd = Generic(message_ids::kRD, "RD", "r");
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "truncate");
    testsupport::WriteText(path, "held before\r\n");
    // Two recordings: each begins with the header again.
    for (int recording = 0; recording < 2; ++recording) {
      ASSERT_TRUE(Start(path, 0, append || recording > 0));
      FeedHeader();
      Feed({&rd});
      ASSERT_TRUE(log.terminate());
    }
    const std::string one = Header() + Line(rd);
    EXPECT_EQ(ReadText(path), (append ? "held before\r\n" : "") + one + one);
  }
}

TEST_F(RawDataLog, MinimumUsedSatellitesDecidesWhetherAnEpochIsWritten) {
  const struct {
    const char* name;
    std::int32_t minimum;
    Msg count;
    bool written;
  } rows[] = {
      {"no minimum", 0, UsedSS(0, 3), true}, {"SS below", 5, UsedSS(4, 2), false},
      {"SS at", 5, UsedSS(5), true},         {"rM at", 2, TwoUsedRM(), true},
      {"rM below", 3, TwoUsedRM(), false},
  };
  const Msg rd = Generic(message_ids::kRD, "RD", "r");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(Start(path, row.minimum));
    FeedHeader();
    Feed({&rd, &row.count});
    ASSERT_TRUE(log.terminate());
    EXPECT_EQ(ReadText(path), Header() + (row.written ? Line(rd) + Line(row.count) : ""));
  }
}

TEST_F(RawDataLog, ASkippedEpochKeepsItsFramesForTheNextWrittenOne) {
  ASSERT_TRUE(Start(path, 5));
  FeedHeader();
  const Msg rd1 = Generic(message_ids::kRD, "RD", "1");
  const Msg rd2 = Generic(message_ids::kRD, "RD", "2");
  const Msg pm1 = Generic(message_ids::kPM, "PM", "1");
  const Msg pm2 = Generic(message_ids::kPM, "PM", "2");
  const Msg ga = Generic(message_ids::kGA, "GA", "only in the skipped epoch");
  const Msg four = UsedSS(4);
  const Msg five = UsedSS(5);
  Feed({&rd1, &pm1, &ga, &four});
  Feed({&rd2, &pm2, &five});
  ASSERT_TRUE(log.terminate());
  EXPECT_EQ(ReadText(path), Header() + Line(pm1) + Line(pm2) + Line(rd2) + Line(five) + Line(ga));
}

TEST_F(RawDataLog, WriterWritesOnlyPastTheBlockThresholdOnItsNextPass) {
  ASSERT_TRUE(StartIdle(path));
  // The header and one epoch of exactly 4096 bytes, CR LF included.
  const std::size_t payload = CrlRawData::kWriteThreshold - Header().size() - 2 - 5;
  const Msg rd = Generic(message_ids::kRD, "RD", std::string(payload, 'd'));
  Feed({&rd});
  ASSERT_EQ(Header().size() + Line(rd).size(), CrlRawData::kWriteThreshold);
  EXPECT_EQ(log.waitingEpochs(), 1u);
  Pass();
  EXPECT_TRUE(SettlesAt(path, 0));

  // One byte more, and the next pass writes and flushes it all.
  const Msg rdNext = Generic(message_ids::kRD, "RD", "x");
  Feed({&rdNext});
  clock.advanceMs(CrlRawData::kWriterWaitMs - 1);
  EXPECT_TRUE(SettlesAt(path, 0));
  clock.advanceMs(1);
  EXPECT_TRUE(SettlesAt(path, CrlRawData::kWriteThreshold + Line(rdNext).size()));
  ASSERT_TRUE(log.terminate());
  EXPECT_EQ(ReadText(path), Header() + Line(rd) + Line(rdNext));
}

TEST_F(RawDataLog, PathsThatCannotBeOpenedAreRefused) {
  const struct {
    const char* name;
    std::wstring path;
  } rows[] = {
      {"missing folder", testsupport::Wide(dir.file("no/such/raw.log"))},
      {"a directory", testsupport::Wide(dir.path())},
      {"empty", L""},
      {"NUL inside", testsupport::Wide(dir.file("raw")) + std::wstring(1, L'\0') + L".log"},
  };
  const Msg rd = Generic(message_ids::kRD, "RD", "r");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = shown.all().size();
    EXPECT_FALSE(log.start(row.path, 1000, 0, false));
    EXPECT_FALSE(log.isLogOpen());
    EXPECT_FALSE(Feed(rd));
    ASSERT_EQ(shown.all().size(), before + 1);
    EXPECT_EQ(shown.all().back(), kOpenError);
    EXPECT_TRUE(log.terminate());
  }
  // The name is not cut at the NUL.
  EXPECT_NE(::access(dir.file("raw").c_str(), F_OK), 0);
}

// A full device: the failure shows at the periodic flush, or at the stop's.
TEST_F(RawDataLog, AFullDeviceClosesTheLogWithOneNotice) {
  const Msg big = Generic(message_ids::kRD, "RD", std::string(4095, 'b'));
  for (const bool atStop : {false, true}) {
    SCOPED_TRACE(atStop ? "found by the final flush" : "found by a pass");
    const std::size_t before = shown.all().size();
    ASSERT_TRUE(StartIdle("/dev/full"));
    Feed({&big});
    if (!atStop) {
      clock.advanceMs(CrlRawData::kWriterWaitMs);
      ASSERT_TRUE(Eventually([&] { return !log.isLogOpen(); }));
      EXPECT_FALSE(Feed(big));  // as if stopped
      EXPECT_FALSE(Feed(end));
    }
    EXPECT_FALSE(log.terminate());
    EXPECT_FALSE(log.isLogOpen());
    EXPECT_EQ(shown.all(), std::vector<std::wstring>(before + 1, kClosed));
  }
}

TEST(RawDataLogLimit, AFileSizeLimitClosesTheLogWithOneNotice) {
  TempDir dir;
  const std::string path = dir.file("limited.log");
  const std::string report = testsupport::RunUnderFileSizeLimit(64 << 10, [&] {
    platform::ManualClock clock(100000 * kMs, false);
    platform::ScopedClock scoped(clock);
    ShownMessages shown;
    CrlRawData log(nullptr);
    if (!log.start(testsupport::Wide(path), 1000, 0, false)) return std::string("not started");
    const Msg jp = Generic(message_ids::kJP, "JP", "j");
    const Msg mf = Generic(message_ids::kMF, "MF", "m");
    const Msg rd = Generic(message_ids::kRD, "RD", std::string(4000, 'r'));
    const Msg end = EpochEnd();
    log.handle(jp.message.get());
    log.handle(mf.message.get());
    for (int epoch = 0; epoch < 100; ++epoch) {
      log.handle(rd.message.get());
      log.handle(end.message.get());
    }
    clock.advanceMs(CrlRawData::kWriterWaitMs);
    const bool closed = Eventually([&] { return !log.isLogOpen(); });
    const bool stored = log.handle(rd.message.get());
    const bool stopped = log.terminate();
    return "closed=" + std::to_string(closed) + " stored=" + std::to_string(stored) +
           " terminate=" + std::to_string(stopped) + " notices=" + std::to_string(shown.all().size()) +
           (shown.all().empty() || shown.all()[0] == kClosed ? "" : " wrong notice");
  });
  EXPECT_EQ(report, "closed=1 stored=0 terminate=0 notices=1");
  EXPECT_LE(ReadText(path).size(), std::size_t{64 << 10});
}

TEST_F(RawDataLog, AnOverfullSlotDropsItsEpochWhole) {
  testsupport::TraceCapture trace;
  ASSERT_TRUE(Start(path));
  FeedHeader();
  const Msg pm = Generic(message_ids::kPM, "PM", std::string(4000, 'p'));
  const Msg rd1 = Generic(message_ids::kRD, "RD", "dropped");
  Feed(rd1);
  for (std::size_t bytes = 0; bytes <= CrlRawData::kSlotByteLimit; bytes += Line(pm).size()) Feed(pm);
  Feed(end);
  const Msg rd2 = Generic(message_ids::kRD, "RD", "kept");
  Feed({&rd2, &pm});
  ASSERT_TRUE(log.terminate());
  EXPECT_EQ(ReadText(path), Header() + Line(pm) + Line(rd2));
  EXPECT_TRUE(trace.contains("this epoch is dropped"));
}

TEST_F(RawDataLog, EpochsPastTheWaitingLimitAreDroppedWhole) {
  testsupport::TraceCapture trace;
  ASSERT_TRUE(StartIdle(path));
  // The clock stands still: the writer takes nothing more until the stop.
  const Msg rd = Generic(message_ids::kRD, "RD", "r");
  for (std::size_t epoch = 0; epoch < CrlRawData::kWaitingEpochLimit + 5; ++epoch) Feed({&rd});
  EXPECT_EQ(log.waitingEpochs(), CrlRawData::kWaitingEpochLimit);
  ASSERT_TRUE(log.terminate());
  std::string expected = Header();
  for (std::size_t epoch = 0; epoch < CrlRawData::kWaitingEpochLimit; ++epoch) expected += Line(rd);
  const std::string text = ReadText(path);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
  EXPECT_TRUE(trace.contains("further epochs are dropped"));
}

// A writer stuck in a write past the stop limit is left running; the object
// goes, and the writer still finishes the file on its own.
TEST(RawDataLogStuck, AWriterPastTheStopLimitFinishesTheFileAfterTheObjectIsGone) {
  // The writer left running reads the clock after the test is over: this
  // one is never freed.
  static auto* const clock = new platform::ManualClock(100000 * kMs, false);
  const platform::ScopedClock scoped(*clock);
  testsupport::TraceCapture trace;
  TempDir dir;
  const Msg jp = Generic(message_ids::kJP, "JP", "0a,RAWLOG");
  const Msg mf = Generic(message_ids::kMF, "MF", "NORVO 4.6");
  const Msg end = EpochEnd();
  const std::string fifo = dir.file("raw.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto stuck = std::make_unique<CrlRawData>(nullptr);
  ASSERT_TRUE(stuck->start(testsupport::Wide(fifo), 1000, 0, false));
  stuck->handle(jp.message.get());
  stuck->handle(mf.message.get());
  const Msg rd = Generic(message_ids::kRD, "RD", std::string(4000, 'r'));
  std::string expected = Line(jp) + Line(mf);
  // Far more than the pipe holds, so the writer blocks in its write.
  for (int epoch = 0; epoch < 200; ++epoch) {
    stuck->handle(rd.message.get());
    stuck->handle(end.message.get());
    expected += Line(rd);
  }
  clock->advanceMs(CrlRawData::kWriterWaitMs);
  // The writer is writing; it blocks once the pipe is full.
  ASSERT_TRUE(Eventually([&] {
    pollfd ready{reader, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }));
  auto stopping = std::async(std::launch::async, [&] { return stuck->terminate(); });
  testsupport::AdvanceUntilReady(*clock, stopping);
  EXPECT_FALSE(stopping.get());
  EXPECT_FALSE(stuck->isLogOpen());
  EXPECT_TRUE(trace.contains("Terminating CrlRawData"));
  stuck.reset();

  std::string received;
  char chunk[65536];
  const bool ended = Eventually(
      [&] {
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
        return n == 0;
      },
      std::chrono::milliseconds(5000));
  ::close(reader);
  EXPECT_TRUE(ended);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

// The receiver thread feeds epochs while the writer writes and the
// application stops: every epoch finished before the stop is in the file,
// whole and in order, and nothing after it.
TEST_F(RawDataLog, StopLosesNoEpochFinishedBeforeIt) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Start(path));
    FeedHeader();
    std::atomic<int> finished{-1};
    std::atomic<bool> refused{false};
    std::atomic<bool> moving{true};
    std::thread receiver([&] {
      for (int epoch = 0; !refused.load(); ++epoch) {
        const Msg rd =
            Generic(message_ids::kRD, "RD", "epoch " + std::to_string(epoch) + std::string(300, '.'));
        const Msg pm = Generic(message_ids::kPM, "PM", std::to_string(epoch));
        if (!log.handle(rd.message.get()) || !log.handle(pm.message.get()) ||
            !log.handle(end.message.get())) {
          refused.store(true);
          break;
        }
        finished.store(epoch);
      }
    });
    std::thread mover([&] {
      while (moving.load()) {
        clock.advanceMs(CrlRawData::kWriterWaitMs);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    ASSERT_TRUE(Eventually([&] { return finished.load() >= 20 + round; }));
    moving.store(false);
    mover.join();
    const int before = finished.load();
    EXPECT_TRUE(log.terminate());
    receiver.join();
    const int last = finished.load();

    const std::string text = ReadText(path);
    ASSERT_EQ(text.compare(0, Header().size(), Header()), 0);
    std::size_t at = Header().size();
    int epoch = 0;
    for (; at < text.size(); ++epoch) {
      const Msg pm = Generic(message_ids::kPM, "PM", std::to_string(epoch));
      const Msg rd =
          Generic(message_ids::kRD, "RD", "epoch " + std::to_string(epoch) + std::string(300, '.'));
      const std::string block = Line(pm) + Line(rd);
      ASSERT_EQ(text.compare(at, block.size(), block), 0) << "epoch " << epoch;
      at += block.size();
    }
    EXPECT_GE(epoch - 1, before);
    EXPECT_LE(epoch - 1, last);
  }
}

}  // namespace
