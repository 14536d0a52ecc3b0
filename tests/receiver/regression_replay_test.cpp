// The regression logs: long byte logs as a receiver sends them, each beside
// the text that decoding it gives. A log replayed through a pseudo-terminal
// in random read sizes, or taken whole from memory, must decode to its text
// line for line. After a deliberate decoder change the texts are rewritten
// by scripts/regen-regression-logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/message_text.h"
#include "support/pty.h"
#include "support/regression_logs.h"

namespace {

using Lines = testsupport::TextLines;
using Bytes = testsupport::LogBytes;
using testsupport::FirstDifference;
using testsupport::ReadLogBytes;
using testsupport::ReadTextLines;

std::string DataPath(const std::string& name) {
  return std::string(SONDREL_REGRESSION_DATA_DIR) + "/" + name;
}

// Chunk sizes mostly of a few bytes, now and then a large one, so that frames
// are cut at every place.
std::size_t ChunkSize(std::mt19937& rng) {
  constexpr std::uint32_t kLimits[] = {3, 32, 300, 4096};
  const std::uint32_t limit = kLimits[rng() % std::size(kLimits)];
  return 1 + rng() % limit;
}

// Plays the receiver on the master side while the slave side is read in
// random sizes into the stream, until every byte of the log has arrived.
Lines ReplayThroughPty(const Bytes& log, std::uint32_t seed) {
  std::mt19937 rng(seed);
  testsupport::Pty pty;
  termios raw{};
  EXPECT_EQ(::tcgetattr(pty.slave(), &raw), 0);
  ::cfmakeraw(&raw);
  EXPECT_EQ(::tcsetattr(pty.slave(), TCSANOW, &raw), 0);
  ::fcntl(pty.slave(), F_SETFL, ::fcntl(pty.slave(), F_GETFL) | O_NONBLOCK);

  testsupport::MessageTextRecorder recorder;
  Bytes chunk(4096);
  std::size_t sent = 0;
  std::size_t received = 0;
  while (received < log.size()) {
    pollfd fds[2] = {{pty.slave(), POLLIN, 0},
                     {pty.master(), static_cast<short>(sent < log.size() ? POLLOUT : 0), 0}};
    if (::poll(fds, 2, 2000) <= 0) {
      ADD_FAILURE() << "the line stalled after " << received << " of " << log.size() << " bytes";
      break;
    }
    if ((fds[1].revents & POLLOUT) != 0) {
      const std::size_t n = std::min(ChunkSize(rng), log.size() - sent);
      const ssize_t put = ::write(pty.master(), log.data() + sent, n);
      if (put > 0) sent += static_cast<std::size_t>(put);
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t got = ::read(pty.slave(), chunk.data(), ChunkSize(rng));
      if (got <= 0) continue;
      received += static_cast<std::size_t>(got);
      if (!recorder.feed(std::span(chunk).first(static_cast<std::size_t>(got)))) {
        ADD_FAILURE() << "the stream took no more bytes after " << received;
        break;
      }
    }
  }
  // Nothing beyond the log arrives: the slave was in raw mode throughout.
  EXPECT_EQ(received, log.size());
  return recorder.lines();
}

class RegressionLog : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    log = ReadLogBytes(DataPath(std::string(GetParam()) + ".log"));
    text = ReadTextLines(DataPath(std::string(GetParam()) + ".txt"));
    ASSERT_FALSE(log.empty()) << "no log at " << DataPath(std::string(GetParam()) + ".log");
    ASSERT_FALSE(text.empty()) << "no text at " << DataPath(std::string(GetParam()) + ".txt");
  }

  Bytes log;
  Lines text;
};

TEST_P(RegressionLog, DecodesToItsTextTakenWholeFromMemory) {
  const std::string difference = FirstDifference(text, testsupport::DescribeLog(log));
  EXPECT_TRUE(difference.empty()) << difference;
}

// What is decoded does not depend on how the line cuts the bytes.
TEST_P(RegressionLog, DecodesToItsTextThroughAPseudoTerminalInRandomReadSizes) {
  for (const std::uint32_t seed : {1u, 20240611u, 0xC0FFEEu}) {
    SCOPED_TRACE("read-size seed " + std::to_string(seed));
    const std::string difference = FirstDifference(text, ReplayThroughPty(log, seed));
    EXPECT_TRUE(difference.empty()) << difference;
  }
}

INSTANTIATE_TEST_SUITE_P(ReceiverLogs, RegressionLog,
                         ::testing::Values("rover_10hz", "machine_5hz", "damaged"),
                         [](const auto& info) { return std::string(info.param); });

// A text regenerated from a broken decoder would pass the replay; the ids
// each clean log was built with must all still decode.
TEST(RegressionLogTexts, CleanLogsDecodeEveryIdTheyWereBuiltWith) {
  struct Row {
    const char* log;
    std::set<std::string> ids;
  };
  const Row rows[] = {
      {"rover_10hz",
       {"~~", "GT", "PG", "VG", "DP", "SG", "SP", "SI", "SS", "PS", "XS", "DL", "DO", "DC", "WS", "QS", "RE",
        "ER", "||"}},
      {"machine_5hz", {"~~", "GT", "PG", "ME", "M1", "M2", "DN", "Dn", "LC", "ND", "RR", "MW",
                       "NB", "LB", "PB", "sA", "BI", "UO", "LH", "Lh", "rD", "rM", "PI", ">>",
                       "TX", "RP", "LS", "BS", "GS", "NS", "Is", "RD", "CT", "BE", "RE", "||"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    std::set<std::string> decoded;
    for (const std::string& line : ReadTextLines(DataPath(std::string(row.log) + ".txt")))
      decoded.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(decoded, row.ids);
  }
}

}  // namespace
