#include "ports/comm_convert.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "platform/trace.h"
#include "support/trace_capture.h"

namespace {

using namespace comm_convert;

std::string Narrow(const CVrnStringW& text) { return platform::WideToUtf8(text.str()); }

// ---- Baud rates ----

TEST(CommConvertBaud, IndexGivesRateAndItsTextFastestForIndexesPastTable) {
  struct Row {
    unsigned int index;
    std::int32_t rate;
  };
  const Row rows[] = {
      {0, 921600}, {1, 460800}, {2, 230400},  {3, 153600},  {4, 115200},
      {5, 57600},  {6, 38400},  {7, 19200},   {8, 9600},    {9, 4800},
      {10, 2400},  {11, 1200},  {12, 921600}, {13, 921600}, {4294967295u, 921600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("index " + std::to_string(row.index));
    EXPECT_EQ(BaudIndexToRate(row.index), row.rate);
    EXPECT_EQ(BaudIndexToText(row.index).str(), std::to_string(row.rate));
    EXPECT_EQ(Narrow(BaudIndexToTextW(row.index)), std::to_string(row.rate));
  }
}

TEST(CommConvertBaud, EveryTableRateMapsBackToItsIndexWithoutGuard) {
  const std::uint64_t guardsBefore = platform::GuardFailureCount();
  for (unsigned int i = 0; i < 12; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(BaudRateToIndex(BaudIndexToRate(i)), i);
  }
  EXPECT_EQ(platform::GuardFailureCount(), guardsBefore);
}

TEST(CommConvertBaud, UnknownRateWritesGuardLineAndGivesIndexOf38400) {
  for (std::int32_t rate : {1234, 0, -9600, 921601, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    testsupport::TraceCapture trace;
    const std::uint64_t guardsBefore = platform::GuardFailureCount();
    EXPECT_EQ(BaudRateToIndex(rate), 6u);
    EXPECT_EQ(platform::GuardFailureCount(), guardsBefore + 1);
    ASSERT_EQ(trace.lines().size(), 1u);
    const std::string line = trace.lines()[0];
    EXPECT_EQ(line.rfind("[comm_convert.cpp @ ", 0), 0u) << line;
    EXPECT_NE(line.find("] GUARD ERROR: (\"Unknown baud rate\")"), std::string::npos) << line;
  }
}

TEST(CommConvertBaud, TextIsReadLikeWtolWithoutLocale) {
  struct Row {
    const wchar_t* text;
    unsigned int index;
    bool guard;
  };
  const Row rows[] = {
      {L"9600", 8, false},
      {L"  115200", 4, false},
      {L"\t\n57600", 5, false},
      {L"+4800", 9, false},
      {L"1200 baud", 11, false},
      {L"0019200", 7, false},
      {L"2400.5", 10, false},
      {L"", 6, true},
      {L"baud", 6, true},
      {L"-9600", 6, true},
      {L"+ 9600", 6, true},
      // Past 32 bits the value saturates instead of wrapping onto a table rate.
      {L"4295888896", 6, true},
      {L"18446744073709561216", 6, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    const std::uint64_t guardsBefore = platform::GuardFailureCount();
    EXPECT_EQ(BaudTextToIndex(row.text), row.index);
    EXPECT_EQ(platform::GuardFailureCount(), guardsBefore + (row.guard ? 1 : 0));
  }
}

// ---- Controller ports ----

TEST(CommConvertPortName, NumberGivesControllerPortNameOrInvalid) {
  struct Row {
    std::int32_t number;
    const char* name;
  };
  const Row rows[] = {
      {0, "Invalid"},
      {1, "COM1:"},
      {9, "COM9:"},
      {256, "COM256:"},
      {257, "Invalid"},
      {-5, "Invalid"},
      {399, "Invalid"},
      {400, "GPD0:"},
      {405, "GPD5:"},
      {409, "GPD9:"},
      {410, "Invalid"},
      {1000, "Invalid"},
      {1001, "TCP/IP"},
      {1002, "Invalid"},
      {2000, "Invalid"},
      {2001, "Bluetooth"},
      {2002, "Bluetooth2"},
      {2003, "Invalid"},
      {std::numeric_limits<std::int32_t>::min(), "Invalid"},
      {std::numeric_limits<std::int32_t>::max(), "Invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("number " + std::to_string(row.number));
    EXPECT_EQ(Narrow(PortNumberToName(row.number)), row.name);
  }
}

TEST(CommConvertPortName, ComPortNameFormatsAnyNumber) {
  EXPECT_EQ(Narrow(ComPortName(3)), "COM3:");
  EXPECT_EQ(Narrow(ComPortName(0)), "COM0:");
  EXPECT_EQ(Narrow(ComPortName(300)), "COM300:");
  EXPECT_EQ(Narrow(ComPortName(-2)), "COM-2:");
}

TEST(CommConvertPortName, NameScansToNumberLikeSwscanfAndFailsWithZero) {
  struct Row {
    const wchar_t* name;
    bool ok;
    std::int32_t number;
  };
  const Row rows[] = {
      {L"COM1:", true, 1},
      {L"COM256:", true, 256},
      {L"COM12", true, 12},
      {L"COM 7:", true, 7},
      {L"COM+7", true, 7},
      {L"COM007:", true, 7},
      {L"GPD3:", true, 403},
      {L"GPD0", true, 400},
      {L"GPD9:", true, 409},
      {L"COM0:", false, 0},
      {L"COM257:", false, 0},
      {L"COM-1:", false, 0},
      {L"GPD10:", false, 0},
      {L"GPD-1:", false, 0},
      {L"TCP/IP", false, 0},
      {L"Bluetooth", false, 0},
      {L"com1:", false, 0},
      {L" COM1:", false, 0},
      {L"COM:", false, 0},
      {L"COM", false, 0},
      {L"COMx1", false, 0},
      {L"", false, 0},
      // Would wrap to 1 in 32 bits.
      {L"COM4294967297:", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.name));
    std::int32_t number = 77;
    EXPECT_EQ(PortNameToNumber(row.name, number), row.ok);
    EXPECT_EQ(number, row.number);
  }
}

TEST(CommConvertPortName, EveryNumberedPortNameReadsBackToItsNumber) {
  std::vector<std::int32_t> numbers;
  for (std::int32_t n = 1; n <= 256; ++n) numbers.push_back(n);
  for (std::int32_t n = 400; n <= 409; ++n) numbers.push_back(n);
  for (std::int32_t n : numbers) {
    SCOPED_TRACE("number " + std::to_string(n));
    std::int32_t back = 0;
    EXPECT_TRUE(PortNameToNumber(PortNumberToName(n), back));
    EXPECT_EQ(back, n);
  }
}

// ---- WGS-84 position ----

TEST(CommConvertW84, FormatsUnsignedDegreesWithHemisphereLetters) {
  struct Row {
    double latitude;
    double longitude;
    double height;
    const char* text;
  };
  const Row rows[] = {
      {-33.5, 151.25, 12.3, "W84,S33.50000000000d0m0s,E151.25000000000d0m0s,+12.30000"},
      {5.5, -8.25, -1.0, "W84,N 5.50000000000d0m0s,W008.25000000000d0m0s,-1.00000"},
      {0.0, 0.0, 0.0, "W84,N 0.00000000000d0m0s,E000.00000000000d0m0s,+0.00000"},
      {-0.0, -0.0, 0.0, "W84,N 0.00000000000d0m0s,E000.00000000000d0m0s,+0.00000"},
      {-90.0, -180.0, 1234.567891, "W84,S90.00000000000d0m0s,W180.00000000000d0m0s,+1234.56789"},
      {47.123456789012, 8.5, 400.0, "W84,N47.12345678901d0m0s,E008.50000000000d0m0s,+400.00000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FormatW84Position(row.latitude, row.longitude, row.height).str(), row.text);
  }
}

TEST(CommConvertW84, KeepsDecimalPointUnderDecimalCommaLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
  const std::string text = FormatW84Position(-33.5, 151.25, 12.3).str();
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(text, "W84,S33.50000000000d0m0s,E151.25000000000d0m0s,+12.30000") << chosen;
}

// ---- Port-status reply ----

struct StatusRow {
  std::string name;
  std::string reply;
  bool ok;
  std::string s;
  std::string c;
  std::string l;
};

TEST(CommConvertPortStatus, ReadsTaggedFieldsBetweenFirstMarkers) {
  const std::string wrappedName = "0123456789ABCDEF";
  const std::string wrapped44 = "@A" + wrappedName + std::string(25, 'z') + "@";
  const std::string wrapped43 = "@A" + wrappedName + std::string(24, 'z') + "@";
  const std::string plain42 = "@A" + wrappedName + std::string(23, 'z') + "@";
  const std::vector<StatusRow> rows = {
      {"all fields", "RE002,\"S:ON,C:115200,L:dev/ser/a\",1", true, "ON", "115200", "dev/ser/a"},
      {"fields trimmed", ",\"S:  a \t,C: b ,L:\r\n c  \",", true, "a", "b", "c"},
      {"empty fields are taken", ",\"S:,C:,L:\",", true, "", "", ""},
      {"no end marker for L", ",\"S:x,C:y,L:z", false, "x", "y", ""},
      {"no start marker for S", "S:x,C:y,L:z\",", true, "", "y", "z"},
      {"no C marker drops S and C", ",\"S:x,L:z\",", true, "", "", "z"},
      {"earlier end marker drops L", "\"abc\",\"S:1,C:2,L:3\",", false, "1", "2", ""},
      // S's end marker comes first, so S is dropped; C runs on over the S marker.
      {"end marker before S start", ",C:y,\"S:x,L:z\",", true, "", "y,\"S:x", "z"},
      {"only L", ",L:abc\",", true, "", "", "abc"},
      {"no markers", "nothing here", false, "", "", ""},
      {"empty reply", "", false, "", "", ""},
      {"UTF-8 text widened", ",\"S:\xC3\x84,C:\xE2\x82\xAC,L:x\",", true, "\xC3\x84", "\xE2\x82\xAC", "x"},
      {"field cut at 255", ",\"S:" + std::string(300, 'x') + ",C:,L:\",", true, std::string(255, 'x'), "",
       ""},
      // The cut comes first: ten blanks and 245 letters remain, then the blanks go.
      {"cut before trim", ",\"S:" + std::string(10, ' ') + std::string(300, 'x') + ",C:,L:\",", true,
       std::string(245, 'x'), "", ""},
      {"wrapped link of 44", ",\"S:,C:,L:" + wrapped44 + "\",", true, "", "", wrappedName},
      {"wrapped link of 43", ",\"S:,C:,L:" + wrapped43 + "\",", true, "", "", wrappedName},
      {"link of 42 kept", ",\"S:,C:,L:" + plain42 + "\",", true, "", "", plain42},
      {"wrapped link measured after trim", ",\"S:,C:,L:   " + wrapped43 + "   \",", true, "", "",
       wrappedName},
      {"wrapped name trimmed", ",\"S:,C:,L:@A  name" + std::string(40, 'z') + "@\",", true, "", "",
       "name" + std::string(10, 'z')},
      {"no closing @", ",\"S:,C:,L:" + wrapped44.substr(0, 43) + "z\",", true, "", "",
       wrapped44.substr(0, 43) + "z"},
      {"not @A", ",\"S:,C:,L:@B" + wrapped44.substr(2) + "\",", true, "", "", "@B" + wrapped44.substr(2)},
  };
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(row.name);
    CVrnStringW s(L"old"), c(L"old"), l(L"old");
    EXPECT_EQ(ParsePortStatusReply(row.reply, s, c, l), row.ok);
    EXPECT_EQ(Narrow(s), row.s);
    EXPECT_EQ(Narrow(c), row.c);
    EXPECT_EQ(Narrow(l), row.l);
  }
}

// ---- Receiver ports ----

struct ReceiverPortRow {
  std::int32_t id;
  const char* longName;
  const char* shortName;
  bool takesRate;
};

// 100004 as named in the start mode.
// clang-format off
const ReceiverPortRow kReceiverPorts[] = {
    {-1, "cur/term", "cur/term", false},
    {0, "dev/ser/a", "ser/a", true},
    {1, "dev/ser/b", "ser/b", true},
    {2, "dev/ser/c", "ser/c", true},
    {3, "dev/ser/d", "ser/d", true},
    {100000, "dev/modem/a", "modem/a", false},
    {100004, "dev/ntrip/a", "ntrip/a", false},
    {200000, "dev/mvp/a", "mvp/a", false},
    {200001, "dev/mvp/b", "mvp/b", false},
    {300000, "dev/btsp/a", "btsp/a", true},
    {300101, "dev/btsvc/a", "btsvc/a", false},
    {300201, "dev/btc/a", "btc/a", false},
    {300501, "dev/bth/a", "bth/a", false},
    {400000, "dev/tcp/a", "tcp/a", true},
    {400001, "dev/tcp/b", "tcp/b", true},
    {400002, "dev/tcp/c", "tcp/c", true},
    {400003, "dev/tcp/d", "tcp/d", true},
    {400004, "dev/tcp/e", "tcp/e", true},
    {400005, "dev/tcp/f", "tcp/f", true},
    {400006, "dev/tcp/g", "tcp/g", true},
    {400007, "dev/tcp/h", "tcp/h", true},
    {400008, "dev/tcp/i", "tcp/i", true},
    {400009, "dev/tcp/j", "tcp/j", true},
    {400100, "dev/tcpc/a", "tcpc/a", true},
    {450000, "dev/udp/a", "udp/a", true},
    {460000, "dev/ble/a", "ble/a", false},
    {500000, "dev/usb/a", "usb/a", true},
};
// clang-format on

// The port modes are process-wide: every test starts and ends with the start modes.
class CommConvertReceiverPort : public ::testing::Test {
 protected:
  void SetUp() override { ResetReceiverPortModes(); }
  void TearDown() override { ResetReceiverPortModes(); }
};

TEST_F(CommConvertReceiverPort, IdGivesLongAndShortNameEmptyWhenUnknown) {
  for (const ReceiverPortRow& row : kReceiverPorts) {
    SCOPED_TRACE("id " + std::to_string(row.id));
    EXPECT_EQ(ReceiverPortIdToName(row.id, true, 0).str(), row.longName);
    EXPECT_EQ(ReceiverPortIdToName(row.id, false, 0).str(), row.shortName);
  }
  for (std::int32_t id : {-2, 4, 100001, 100003, 200002, 400010, 400099, 999999}) {
    SCOPED_TRACE("unknown id " + std::to_string(id));
    EXPECT_TRUE(ReceiverPortIdToName(id, true, 0).IsEmpty());
    EXPECT_TRUE(ReceiverPortIdToName(id, false, 0).IsEmpty());
  }
}

TEST_F(CommConvertReceiverPort, ModeSwitchedPortIsNamedByItsReceiversMode) {
  struct Row {
    std::int32_t mode;
    const char* shortName;
  };
  const Row rows[] = {{0, "tcp/a"}, {1, "mvp/c"}, {2, "ntrip/a"}, {3, "ntrip/a"}, {-1, "ntrip/a"}};
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    SetReceiverPortMode(1, row.mode);
    EXPECT_EQ(ReceiverPortIdToName(100004, false, 1).str(), row.shortName);
    EXPECT_EQ(ReceiverPortIdToName(100004, true, 1).str(), std::string("dev/") + row.shortName);
    // The other receiver keeps its own mode.
    EXPECT_EQ(ReceiverPortIdToName(100004, false, 0).str(), "ntrip/a");
  }
}

TEST_F(CommConvertReceiverPort, ReceiverIndexOutsideTableReadsAsStartMode) {
  SetReceiverPortMode(0, 1);
  SetReceiverPortMode(1, 1);
  for (int index : {-1, 2, 100}) {
    SCOPED_TRACE("index " + std::to_string(index));
    EXPECT_EQ(ReceiverPortIdToName(100004, false, index).str(), "ntrip/a");
  }
  // Only id 100004 looks at the receiver index.
  EXPECT_EQ(ReceiverPortIdToName(0, false, 5).str(), "ser/a");
}

TEST_F(CommConvertReceiverPort, ModeSetterStoresPerReceiverAndIgnoresOtherIndexes) {
  EXPECT_TRUE(IsReceiverPortModeSet(0));
  EXPECT_TRUE(IsReceiverPortModeSet(1));
  SetReceiverPortMode(0, 0);
  EXPECT_FALSE(IsReceiverPortModeSet(0));
  EXPECT_TRUE(IsReceiverPortModeSet(1));
  SetReceiverPortMode(0, -7);
  EXPECT_TRUE(IsReceiverPortModeSet(0));

  SetReceiverPortMode(2, 0);
  SetReceiverPortMode(-1, 0);
  EXPECT_TRUE(IsReceiverPortModeSet(1));
  EXPECT_FALSE(IsReceiverPortModeSet(2));
  EXPECT_FALSE(IsReceiverPortModeSet(-1));

  SetReceiverPortMode(1, 0);
  ResetReceiverPortModes();
  EXPECT_TRUE(IsReceiverPortModeSet(0));
  EXPECT_TRUE(IsReceiverPortModeSet(1));
  EXPECT_EQ(ReceiverPortIdToName(100004, false, 1).str(), "ntrip/a");
}

TEST_F(CommConvertReceiverPort, EveryNameReadsBackToItsIdExceptModeSwitchedTcpAndNtrip) {
  struct Mode {
    std::int32_t mode;
    std::int32_t switchedReadsAs;
  };
  for (const Mode& m : {Mode{0, 400000}, Mode{1, 100004}, Mode{2, -1}}) {
    SetReceiverPortMode(0, m.mode);
    for (const ReceiverPortRow& row : kReceiverPorts) {
      const std::int32_t expected = row.id == 100004 ? m.switchedReadsAs : row.id;
      for (bool longForm : {true, false}) {
        const CVrnStringA name = ReceiverPortIdToName(row.id, longForm, 0);
        SCOPED_TRACE("mode " + std::to_string(m.mode) + ", " + name.str());
        EXPECT_EQ(ReceiverPortNameToId(name, longForm), expected);
      }
    }
  }
}

TEST_F(CommConvertReceiverPort, NameSearchTakesFirstPatternInFixedOrder) {
  struct Row {
    const char* text;
    bool longForm;
    std::int32_t id;
  };
  const Row rows[] = {
      {"dev/udp/a", true, 450000},
      {"dev/tcp/a", false, 400000},  // long names are found among the short forms
      {"tcp/a", true, -1},           // but not the other way round
      {"ser/c", true, -1},
      {"mvp/c", false, 100004},
      {"dev/mvp/c", true, 100004},
      {"ntrip/a", false, -1},
      {"dev/ntrip/a", true, -1},
      {"dev/tcpc/a", true, 400100},
      {"tcpc/a", false, 400100},
      {"SER/A", false, -1},
      {"", false, -1},
      {"", true, -1},
      {"xx ser/c yy", false, 2},
      {"set dev/btsvc/a,1", true, 300101},
      // Several names: the earlier pattern wins, not the earlier position.
      {"ser/a tcp/b", false, 400001},
      {"udp/a tcp/a", false, 400000},
      {"tcp/j udp/a", false, 450000},
      {"ser/a mvp/c", false, 100004},
      {"dev/ser/a cur/term", true, -1},
      {"btc/a btsp/a", false, 300000},
      {"tcpc/a ble/a", false, 460000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + (row.longForm ? " (long)" : " (short)"));
    EXPECT_EQ(ReceiverPortNameToId(row.text, row.longForm), row.id);
  }
}

TEST_F(CommConvertReceiverPort, IndexGivesPortLetterCForUnknown) {
  struct Row {
    int index;
    char letter;
  };
  const Row rows[] = {{-1, ' '}, {0, 'a'},  {1, 'b'},
                      {2, 'c'},  {3, 'd'},  {4, 'c'},
                      {7, 'c'},  {-2, 'c'}, {std::numeric_limits<int>::min(), 'c'}};
  for (const Row& row : rows) {
    SCOPED_TRACE("index " + std::to_string(row.index));
    EXPECT_EQ(ReceiverPortIndexToLetter(row.index), row.letter);
  }
}

TEST_F(CommConvertReceiverPort, IdGivesTheProxyLetterAtTheEdgesOfEachRun) {
  struct Row {
    std::int32_t id;
    int letter;
  };
  const Row rows[] = {
      {0, 'A'},      {3, 'D'},      {4, -1},       {-1, -1},      {100000, 'M'}, {100001, -1},
      {100004, 'n'}, {200000, 'a'}, {200001, 'b'}, {300000, 'N'}, {300101, -1},  {300201, 'O'},
      {300501, 'L'}, {400000, 'E'}, {400004, 'I'}, {400005, 'V'}, {400009, 'Z'}, {400010, -1},
      {400100, 'J'}, {450000, 'K'}, {460000, '#'}, {500000, 'U'}, {500001, -1},
  };
  for (const Row& row : rows) EXPECT_EQ(ReceiverPortIdToLetter(row.id), row.letter) << "id " << row.id;
}

TEST_F(CommConvertReceiverPort, RateIsTakenByAllButModemRadioBluetoothServiceAndTerminalPorts) {
  for (const ReceiverPortRow& row : kReceiverPorts) {
    SCOPED_TRACE("id " + std::to_string(row.id));
    EXPECT_EQ(ReceiverPortTakesRate(row.id), row.takesRate);
  }
  for (std::int32_t id : {-2, 4, 100001, 999999}) {
    SCOPED_TRACE("unknown id " + std::to_string(id));
    EXPECT_TRUE(ReceiverPortTakesRate(id));
  }
}

// ---- Multi-base timing ----

TEST(CommConvertMultiBase, FrameLengthFollowsBaseCountZeroOutsideOneToFour) {
  struct Row {
    std::int32_t count;
    double length;
  };
  const Row rows[] = {{1, 1.0}, {2, 0.45}, {3, 0.283}, {4, 0.2}, {0, 0.0}, {5, 0.0}, {-1, 0.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    MultiBaseSettings settings;
    settings.count = row.count;
    EXPECT_DOUBLE_EQ(MultiBaseFrameLength(settings), row.length);
  }
}

TEST(CommConvertMultiBase, FrameDelayFollowsBaseSlotZeroOutsideFrame) {
  struct Row {
    int k;
    int n;
    double delay;
  };
  const Row rows[] = {
      {1, 1, 0.03}, {0, 1, 0.03}, {9, 1, 0.03}, {-1, 1, 0.03},                 // one base: always
      {1, 2, 0.03}, {2, 2, 0.53}, {1, 3, 0.03}, {2, 3, 0.363}, {3, 3, 0.696},  //
      {1, 4, 0.03}, {2, 4, 0.28}, {3, 4, 0.53}, {4, 4, 0.78},                  //
      {0, 2, 0.0},  {3, 2, 0.0},  {4, 3, 0.0},  {5, 4, 0.0},   {-1, 4, 0.0},   // k outside 1..n
      {1, 0, 0.0},  {1, 5, 0.0},  {1, -1, 0.0},                                // n outside 1..4
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("base " + std::to_string(row.k) + " of " + std::to_string(row.n));
    EXPECT_DOUBLE_EQ(MultiBaseFrameDelay(row.k, row.n), row.delay);
  }
}

TEST(CommConvertMultiBase, DelayForRecordUsesItsBaseCount) {
  MultiBaseSettings settings;
  settings.enabled = 1;
  settings.count = 3;
  settings.delay = 0.5;
  EXPECT_DOUBLE_EQ(MultiBaseFrameDelayFor(settings, 2), 0.363);
  EXPECT_DOUBLE_EQ(MultiBaseFrameDelayFor(settings, 4), 0.0);
  EXPECT_DOUBLE_EQ(MultiBaseFrameDelayFor(MultiBaseSettings{}, 4), 0.03);
}

}  // namespace
