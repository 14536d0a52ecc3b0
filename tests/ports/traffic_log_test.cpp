#include "ports/traffic_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/fake_receiver.h"
#include "support/file_size_limit.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using testsupport::ReadText;
using testsupport::ReplyFrame;
using testsupport::ReplyKind;
using testsupport::RunUnderFileSizeLimit;
using testsupport::ScopedDataFolder;
using testsupport::ScriptedPort;
using testsupport::TraceCapture;
using testsupport::WriteText;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CommTrafficLog;
using vrn::comm::vrn_ports::EscapeTraffic;
using vrn::comm::vrn_ports::PortTrafficLogOptions;

const std::string kSeparator = std::string(80, '=') + "\r\n";

std::string Escaped(const std::string& bytes) {
  return EscapeTraffic(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned>(bytes.size()));
}

// Options that write blocks as they are, one after the other.
PortTrafficLogOptions PlainOptions(const wchar_t* path = L"traffic.log") {
  PortTrafficLogOptions options;
  options.path = path;
  options.numbered = 0;
  options.append = 0;
  options.escape = 0;
  return options;
}

struct Block {
  bool sent;
  std::string bytes;
};

void Feed(CommTrafficLog& log, const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    const auto* data = reinterpret_cast<const unsigned char*>(b.bytes.data());
    if (b.sent)
      log.onDataSent(data, static_cast<unsigned>(b.bytes.size()));
    else
      log.onDataReceived(data, static_cast<unsigned>(b.bytes.size()));
  }
}

// What a recorder with the options leaves in its file after the blocks.
std::string Recorded(const ScopedDataFolder& folder, const PortTrafficLogOptions& options,
                     const std::vector<Block>& blocks) {
  {
    CommTrafficLog log(options);
    Feed(log, blocks);
  }
  return ReadText(folder.file("traffic.log"));
}

TEST(TrafficEscaping, ControlBytesAreNamedAndLineEndsFolded) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"two line ends in a row", "AB\r\n\r\nC", "AB\r\nC"},
      {"named control bytes",
       std::string("\x02"
                   "A"
                   "\x03"),
       "(STX)A(ETX)"},
      {"NUL and ESC", std::string("\0\x1b", 2), "(NUL)(ESC)"},
      {"a byte over 127", "\xc8", "."},
      {"an unnamed control byte", "\x07", "."},
      {"a name does not end the line break", "\r\x02\r", "\r\n(STX)"},
      {"a printable byte does", "\rA\n", "\r\nA\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(Escaped(row.bytes), row.text) << row.name;
}

TEST(TrafficLog, OptionsShapeTheEntries) {
  struct Row {
    const char* name;
    PortTrafficLogOptions options;
    std::vector<Block> blocks;
    std::string recorded;  // after the separator
  };
  PortTrafficLogOptions fresh = PlainOptions();
  fresh.numbered = 1;
  fresh.escape = 1;
  PortTrafficLogOptions receiver = PlainOptions();
  receiver.unique = 1;
  receiver.skipReceived = 1;
  PortTrafficLogOptions noSent = PlainOptions();
  noSent.skipSent = 1;
  const Row rows[] = {
      {"numbered and escaped", fresh, {{true, "A\r\n"}, {false, "\x02"}}, "S000000:A\r\nR000001:(STX)"},
      {"the driver's: every distinct line sent",
       receiver,
       {{true, "%A%dm\r\n"}, {false, "RE003%A%"}, {true, "%A%dm\r\n"}, {true, "%B%dm\r\n"}},
       "%A%dm\r\n%B%dm\r\n"},
      {"received only", noSent, {{true, "x"}, {false, "y"}}, "y"},
  };
  for (const Row& row : rows) {
    ScopedDataFolder folder;
    EXPECT_EQ(Recorded(folder, row.options, row.blocks), kSeparator + row.recorded) << row.name;
  }
}

TEST(TrafficLog, AppendAddsToAFileAndNeedsOne) {
  ScopedDataFolder folder;
  PortTrafficLogOptions options = PlainOptions();
  options.append = 1;
  {
    CommTrafficLog log(options);
    EXPECT_FALSE(log.isOpen());
    Feed(log, {{true, "lost"}});
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("traffic.log")));
  WriteText(folder.file("traffic.log"), "before\r\n");
  EXPECT_EQ(Recorded(folder, options, {{true, "after"}}), "before\r\n" + kSeparator + "after");
}

// A file that cannot be opened is said once; the recorder then takes nothing.
TEST(TrafficLog, FileThatCannotBeOpenedIsTracedOnce) {
  struct Row {
    const char* name;
    bool append;
    bool directoryInTheWay;
  };
  const Row rows[] = {
      {"append to a file that is not there", true, false},
      {"create where a folder has the name", false, true},
  };
  for (const Row& row : rows) {
    ScopedDataFolder folder;
    if (row.directoryInTheWay) std::filesystem::create_directory(folder.file("traffic.log"));
    PortTrafficLogOptions options = PlainOptions();
    options.append = row.append ? 1 : 0;
    TraceCapture trace;
    {
      CommTrafficLog log(options);
      EXPECT_FALSE(log.isOpen()) << row.name;
      EXPECT_FALSE(log.writeFailed()) << row.name;
      Feed(log, {{true, std::string(2 * CommTrafficLog::kWriteBlock, 'x')}, {false, "y"}});
    }
    EXPECT_EQ(trace.lines().size(), 1u) << row.name;
    EXPECT_EQ(trace.count("cannot open " + folder.file("traffic.log")), 1) << row.name;
    EXPECT_EQ(std::filesystem::is_directory(folder.file("traffic.log")), row.directoryInTheWay) << row.name;
  }
}

// The file may grow to kLimit bytes: the second block write crosses it.
TEST(TrafficLog, WriteFailureIsTracedOnceAndStopsTheRecorder) {
  constexpr std::size_t kLimit = CommTrafficLog::kWriteBlock + 1000;
  ScopedDataFolder folder;
  const std::string file = folder.file("traffic.log");
  const std::string block = std::string(99, 'a') + "\n";
  const std::string report = RunUnderFileSizeLimit(kLimit, [&] {
    TraceCapture trace;
    std::uintmax_t sizeAtStop = 0;
    bool failedBefore = false;
    int fed = 0;
    {
      CommTrafficLog log(PlainOptions());
      while (log.isOpen() && fed < 1000) {
        failedBefore = failedBefore || log.writeFailed();
        Feed(log, {{true, block}});
        ++fed;
      }
      if (log.isOpen()) return std::string("the recorder never stopped");
      if (!log.writeFailed()) return std::string("the recorder stopped but says no write failed");
      sizeAtStop = std::filesystem::file_size(file);
      // Room again: a recorder that still wrote would now grow the file.
      rlimit wide{};
      ::getrlimit(RLIMIT_FSIZE, &wide);
      wide.rlim_cur = wide.rlim_max;
      ::setrlimit(RLIMIT_FSIZE, &wide);
      for (int i = 0; i < 200; ++i) Feed(log, {{i % 2 == 0, block}});
    }
    std::string text = "fed " + std::to_string(fed) + (failedBefore ? " failed early" : "") +
                       ", grew after the stop by " +
                       std::to_string(std::filesystem::file_size(file) - sizeAtStop);
    for (const std::string& line : trace.lines()) text += "\ntrace: " + line;
    return text;
  });
  // A block write goes out once the buffer holds more than kWriteBlock bytes.
  const std::size_t firstWrite = (CommTrafficLog::kWriteBlock - kSeparator.size()) / block.size() + 1;
  const std::size_t secondWrite = firstWrite + CommTrafficLog::kWriteBlock / block.size() + 1;
  const std::string lost = std::to_string(kSeparator.size() + secondWrite * block.size() - kLimit);
  EXPECT_EQ(report, "fed " + std::to_string(secondWrite) +
                        ", grew after the stop by 0\ntrace: CommTrafficLog: writing " + file +
                        " failed (error 112) with " + lost + " bytes not written; recording stopped");
  std::string expected = kSeparator;
  while (expected.size() < kLimit) expected += block;
  expected.resize(kLimit);
  EXPECT_EQ(ReadText(file), expected) << "what fitted is kept as it was";
}

TEST(TrafficLog, FileIsAlwaysInTheDataFolder) {
  ScopedDataFolder folder;
  struct Row {
    const wchar_t* path;
    std::string file;  // "" when no file is written
  };
  const Row rows[] = {
      {L"traffic.log", "traffic.log"},
      {L"/etc/cron.d/traffic.log", "traffic.log"},
      {L"../../outside.log", "outside.log"},
      {L"\\Storage Card\\Logs\\port.txt", "port.txt"},
      {L"C:\\port.txt", "port.txt"},
      {L"logs/", ""},
      {L"..", ""},
      {L"", ""},
  };
  for (const Row& row : rows) {
    const std::string expected = row.file.empty() ? std::string() : folder.file(row.file);
    EXPECT_EQ(CommTrafficLog::FileFor(row.path), expected) << row.file;
    CommTrafficLog log(PlainOptions(row.path));
    EXPECT_EQ(log.isOpen(), !row.file.empty()) << row.file;
  }
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"outside.log", "port.txt", "traffic.log"}));
}

// Secrets that lines set or replies read back never reach the file; the
// lines and replies around them do.
TEST(TrafficLog, SecretsAreMaskedInBothDirections) {
  struct Row {
    const char* name;
    std::vector<Block> blocks;
    std::string recorded;
  };
  const Row rows[] = {
      {"modem PIN",
       {{true, "%GSMSETPIN%set,modem/a/pin,4321@5A\r\n"}},
       "%GSMSETPIN%set,modem/a/pin,*******\r\n"},
      {"Bluetooth PIN under /par",
       {{true, "%SET_BT_PIN%set,/par/bt/device/pincode,\"8642\"@1C\r\n"}},
       "%SET_BT_PIN%set,/par/bt/device/pincode,*********\r\n"},
      {"Bluetooth client PIN, untagged",
       {{true, "set,bt/client/pincode,\"7777\"@0D\r\n"}},
       "set,bt/client/pincode,*********\r\n"},
      {"phone PIN",
       {{true, "%CTrSERBASE3%set,dev/phone/b/pin,1111@33\r\n"}},
       "%CTrSERBASE3%set,dev/phone/b/pin,*******\r\n"},
      {"Wi-Fi passwords and the TCP password",
       {{true, "%EXT_WLAN_PWD%set,wlan/ap/passwd,hunter22@01\r\n%%set,net/passwd,tcp@02\r\n"}},
       "%EXT_WLAN_PWD%set,wlan/ap/passwd,***********\r\n%%set,net/passwd,******\r\n"},
      {"NTRIP server password, its user kept",
       {{true, "%%set,ntrip/server/user,bob@03\r\n%%set,ntrip/server/passwd,s3cret@04\r\n"}},
       "%%set,ntrip/server/user,bob@03\r\n%%set,ntrip/server/passwd,*********\r\n"},
      {"a line split between two writes",
       {{true, "%P%set,modem/b/"}, {true, "pin,9876@77\r\n%N%dm@10\r\n"}},
       "%P%set,modem/b/pin,*******\r\n%N%dm@10\r\n"},
      {"questions and other parameters are kept",
       {{true, "%BT_PIN%print,/par/bt/device/pincode@2B\r\n%X%set,pos/pin/mode,on@2C\r\n"}},
       "%BT_PIN%print,/par/bt/device/pincode@2B\r\n%X%set,pos/pin/mode,on@2C\r\n"},
      {"an about reply with a PIN",
       {{false, ReplyFrame(ReplyKind::RE, "ABOUT_BT_PIN", "8642") +
                    ReplyFrame(ReplyKind::RE, "ABOUT_BT_NAME", "Rover")}},
       "RE012%ABOUT_BT_PIN%****RE014%ABOUT_BT_NAME%Rover"},
      {"a password reply split between reads",
       {{false, "RE01D%ABOUT_EXT_WL"}, {false, "AN_NET_PWD%pa"}, {false, "ss1RE003%X%"}},
       "RE01D%ABOUT_EXT_WLAN_NET_PWD%*****RE003%X%"},
      {"an error reply to a PIN line",
       {{false, ReplyFrame(ReplyKind::ER, "GSMSETPIN", "{2,,bad 4321}")}},
       "ER018%GSMSETPIN%*************"},
      {"a PIN line that the receiver echoes",
       {{false, "set,modem/a/pin,4321\r\n"}},
       "set,modem/a/pin,****\r\n"},
  };
  for (const Row& row : rows) {
    ScopedDataFolder folder;
    EXPECT_EQ(Recorded(folder, PlainOptions(), row.blocks), kSeparator + row.recorded) << row.name;
  }
}

// The distinct-block mode keeps at most kUniqueBlockLimit digests: each block
// within them is written once; one more starts the set again, so an old block
// can be written a second time, and nothing is ever left out.
TEST(TrafficLog, DistinctBlocksAreRememberedWithinABoundedSet) {
  constexpr std::size_t kLimit = CommTrafficLog::kUniqueBlockLimit;
  ScopedDataFolder folder;
  PortTrafficLogOptions options = PlainOptions();
  options.unique = 1;
  std::string expected = kSeparator;
  std::size_t mostHeld = 0;
  {
    CommTrafficLog log(options);
    auto feed = [&](const std::string& bytes) {
      Feed(log, {{true, bytes}});
      mostHeld = std::max(mostHeld, log.uniqueBlocksHeld());
    };
    for (std::size_t i = 0; i < kLimit; ++i) {
      feed("b" + std::to_string(i) + "\n");
      expected += "b" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(log.uniqueBlocksHeld(), kLimit);
    for (std::size_t i = 0; i < kLimit; ++i) feed("b" + std::to_string(i) + "\n");
    feed("new\n");
    expected += "new\n";
    EXPECT_EQ(log.uniqueBlocksHeld(), 1u) << "the full set was forgotten for the new block";
    feed("new\n");
    feed("b0\n");
    feed("b0\n");
    expected += "b0\n";
    EXPECT_EQ(log.uniqueBlocksHeld(), 2u);
  }
  EXPECT_EQ(mostHeld, kLimit);
  EXPECT_EQ(ReadText(folder.file("traffic.log")), expected);
}

// A port's sensitive send is masked before the recorder sees it, and stays
// masked in the file.
TEST(TrafficLog, SensitiveSendStaysMasked) {
  ScopedDataFolder folder;
  {
    ScriptedPort port;
    CommTrafficLog log(PlainOptions());
    port.addObserver(&log);
    const std::string login = "login admin wordpass\r\n";
    port.sendSensitive(reinterpret_cast<const unsigned char*>(login.data()),
                       static_cast<unsigned>(login.size()), AsyncTimer(100), 12, 8);
    port.removeObserver(&log);
    EXPECT_EQ(port.writes().at(0).bytes, login) << "the wire gets the real bytes";
  }
  EXPECT_EQ(ReadText(folder.file("traffic.log")), kSeparator + "login admin ********\r\n");
}

}  // namespace
