/*
 * Checks the text side of the depth sounders and the set-up dialogue with the devices. Received
 * bytes are cleaned, then parsed into a depth in metres together with the number of bytes the
 * caller may drop. When the format is wrong, the set-up object talks to the device over the port
 * and reports its progress through a flags object that it shares with the test. The last two tests
 * put a thread at the far end of a pseudo-terminal to play the device.
 */
#include "gnss/depth_sentences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "ports/serial_port.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/trace_capture.h"

namespace {

using namespace depth_kinds;

// Frames a body as an NMEA sentence: the checksum is the XOR of the characters between "$" and
// "*", as two uppercase hex digits. For "SDDPT,12.5,0.3" it is 62.
std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  // The cast stops a negative char from being sign-extended, which would set high bits and need
  // more than two digits.
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum);
  return "$" + body + "*" + digits;
}

TEST(ParseDepthSentence, ReadsEachKindsSentence) {
  const std::string dpt = Sentence("SDDPT,12.5,0.3");
  const struct {
    const char* name;
    std::int32_t kind;
    // It matters for the DFX rows: channel 2 accepts the talker SH, channel 1 the talker SD, and
    // the other talker's sentence is consumed without a depth.
    std::uint32_t channel;
    std::string text;
    bool parsed;
    // In metres: 10.0 feet give 3.048, 250 centimetres give 2.5 and -12 inches give -0.3048. It is
    // not compared in rows that parse nothing.
    double depth;
    // How many leading bytes are finished with. "#!" plus the 18 byte DPT sentence gives 20;
    // "$SDDPT,7.5$GP" gives 10, so the next "$" stays; "abc$SD" gives 3, keeping the start of a
    // possible sentence; 0 means wait for more bytes.
    std::int32_t consumed;
  } rows[] = {
      {"DPT after garbage", kGenericNmea, 0, "#!" + dpt, true, 12.5,
       static_cast<std::int32_t>(dpt.size() + 2)},
      {"DPT without checksum, complete", kGenericNmea, 0, "$SDDPT,12.5,0.3", true, 12.5, 15},
      {"DPT without checksum, only its depth yet", kGenericNmea, 0, "$SDDPT,12.5", false, 0, 0},
      {"DPT without checksum before the next sentence", kGenericNmea, 0, "$SDDPT,7.5$GP", true, 7.5, 10},
      {"DBT takes the metres", kGenericNmea, 0, Sentence("SDDBT,40.4,f,12.3,M,6.7,F"), true, 12.3, 29},
      {"DBT with an empty metres field", kGenericNmea, 0, Sentence("SDDBT,40.4,f,,M,6.7,F"), false, 0, 25},
      {"DBT with feet only", kGenericNmea, 0, Sentence("SDDBT,10.0,f,3.0,x,,F"), true, 3.048, 25},
      {"bad checksum is consumed", kGenericNmea, 0, "$SDDPT,12.5,0.3*00$SD", false, 0, 18},
      {"no $ before the talker", kGenericNmea, 0, "xSDDPT,1.0*00$SDD", false, 0, 13},
      {"no name: keeps the last $", kGenericNmea, 0, "abc$SD", false, 0, 3},
      {"HydroLite-TM needs the checksum", kHydroLiteTm, 0, "$SDDPT,12.5,0.3", false, 0, 0},
      {"HydroLite-TM reads DBT", kHydroLiteTm, 0, Sentence("SDDBT,40.4,f,12.3,M,6.7,F"), true, 12.3, 29},
      {"DFX channel 2 takes SH", kHydroLiteDfx, 2, Sentence("SHDPT,3.5,0.0"), true, 3.5, 17},
      {"DFX channel 2 drops SD", kHydroLiteDfx, 2, Sentence("SDDPT,3.5,0.0"), false, 0, 17},
      {"DFX channel 1 takes SD", kHydroLiteDfx, 1, Sentence("SDDPT,3.5,0.0"), true, 3.5, 17},
      {"DFX channel 1 drops SH", kHydroLiteDfx, 1, Sentence("SHDPT,3.5,0.0"), false, 0, 17},
      {"DFX refuses DBT", kHydroLiteDfx, 1, Sentence("SDDBT,40.4,f,12.3,M,6.7,F"), false, 0, 29},
      {"UtiliGuard centimetres", kUtiliGuard, 0, Sentence("UGLDP,250,1,2"), true, 2.5, 17},
      {"UtiliGuard needs a digit first", kUtiliGuard, 0, Sentence("UGLDP,-250,1"), false, 0, 16},
      {"RIDGID DEPIN -12", kRidgidSr24, 0, Sentence("SEEKT,SIG,1,DEPIN,-12,0"), true, -0.3048, 27},
      {"RIDGID DEPCM", kRidgidSr24, 0, Sentence("SEEKT,SIG,1,DEPCM,150,0"), true, 1.5, 27},
      {"RIDGID DEPIN beginning with a letter", kRidgidSr24, 0, Sentence("SEEKT,SIG,1,DEPIN,A12,0"), false, 0,
       27},
      {"the simulation parses nothing", kSimulation, 0, dpt, false, 0, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The parser rewrites the text it is given, so it gets a copy and the row stays intact.
    std::string text = row.text;
    double depth = 0;
    // The simulation row expects this -1 back, which shows that its kind does not touch the count.
    std::int32_t consumed = -1;
    EXPECT_EQ(ParseDepthSentence(row.kind, row.channel, text, depth, consumed), row.parsed);
    EXPECT_EQ(consumed, row.consumed);
    if (row.parsed) {
      EXPECT_NEAR(depth, row.depth, 1e-9);
    }
  }
}

TEST(ParseDepthSentence, ParsedTextBecomesTheSentenceAndABadChecksumIsTraced) {
  std::string text = "ab" + Sentence("SDDPT,12.5,0.3") + "$SD";
  double depth = 0;
  std::int32_t consumed = -1;
  ASSERT_TRUE(ParseDepthSentence(kGenericNmea, 0, text, depth, consumed));
  // Both the leading "ab" and the unfinished "$SD" are gone, so the caller sees just the sentence
  // that gave the depth.
  EXPECT_EQ(text, Sentence("SDDPT,12.5,0.3"));
  testsupport::TraceCapture trace;
  std::string bad = "$SDDPT,12.5,0.3*00";
  EXPECT_FALSE(ParseDepthSentence(kGenericNmea, 0, bad, depth, consumed));
  // 62 is the checksum worked out from the body, 00 the one the sentence carries; both are printed
  // in hex.
  EXPECT_TRUE(trace.contains("DepthSounderThread: Checksum do not match (62 != 00)"));
}

TEST(CleanReceivedBytes, KeepsPrintablesAndLineEndsButNotAtTheStart) {
  std::string buffer = "\r\nA B\x06\x01\r\n";
  // Nine bytes go in and six remain: the leading line end and \x01 are dropped, while the blank,
  // \x06 and the final line end stay.
  EXPECT_EQ(CleanReceivedBytes(buffer, 0, true, true), 6u);
  EXPECT_EQ(buffer, "A B\x06\r\n");
  std::string more = "ab \x06\x7f";
  // The result is 1 although the buffer holds two characters: the first one, before the given
  // start, is not counted.
  EXPECT_EQ(CleanReceivedBytes(more, 1, false, false), 1u);
  EXPECT_EQ(more, "ab");
}

TEST(DetectWrongDepthFormat, NewFormatsAreReportedAndTheSameOneOnTheThirdPass) {
  DepthSounderFlags flags;
  DepthSounderSetup setup(kHydroLiteTm, flags);
  testsupport::TraceCapture trace;
  EXPECT_TRUE(setup.DetectWrongDepthFormat("New 1.2"));
  EXPECT_FALSE(setup.DetectWrongDepthFormat("12.3 4")) << "digits and blanks keep a SonarMite code";
  EXPECT_FALSE(setup.DetectWrongDepthFormat("12.3 4"));
  EXPECT_TRUE(setup.DetectWrongDepthFormat("12.3 4")) << "third pass";
  EXPECT_TRUE(setup.DetectWrongDepthFormat("12.34\r\n")) << "simple ASCII is new";
  // One trace although the SonarMite format was reported twice: the report on the third pass is
  // not traced again.
  EXPECT_EQ(trace.count("CDepthSounder wrong format: New SonarMite"), 1);
  EXPECT_EQ(trace.count("CDepthSounder wrong format: Simple ASCII"), 1);
  // The reset clears the run of repeats, so the three calls below count from the start.
  setup.ResetWrongFormat();
  EXPECT_FALSE(setup.DetectWrongDepthFormat("zz!"));
  EXPECT_FALSE(setup.DetectWrongDepthFormat("zz!"));
  EXPECT_TRUE(setup.DetectWrongDepthFormat("zz!")) << "no format three times in a row";
}

// A HydroLite on a pseudo-terminal: it streams a wrong format until it gets
// the search byte, then DPT sentences; the device ends with the found byte.
TEST(DepthSounderSetup, HydroLiteIsCycledToDptWithTheExactBytes) {
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(7, pty.path());
  vrn::comm::vrn_ports::CWCE_RS232Port port;
  ASSERT_TRUE(port.open(com.name().c_str(), false, nullptr));
  DepthSounderFlags flags;
  DepthSounderSetup setup(kHydroLiteDfx, flags);
  std::atomic<bool> done{false};
  std::string seen;
  std::thread peer([&] {
    bool switched = false;
    while (!done) {
      pty.send(switched ? Sentence("SDDPT,1.0,0.0") + "\r\n" : "12.34\r\n\r\n");
      const std::string got = pty.receive(1, 60);
      // Only the peer thread touches this string until it has been joined; the test thread appends
      // to it afterwards.
      seen += got;
      if (got.find('\x06') != std::string::npos) switched = true;
    }
  });
  const bool found = setup.NegotiateHydroLiteFormat(port);
  done = true;
  peer.join();
  // Picks up what the set-up wrote after the peer's last read, so that the closing byte is not
  // missed.
  seen += pty.receive(1, 200);
  EXPECT_TRUE(found);
  EXPECT_EQ(flags.formatConfigured.load(), 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), '\x06');
  EXPECT_EQ(seen.back(), '\x13');
  EXPECT_EQ(seen.find('\x13'), seen.size() - 1) << "the found byte goes once, at the end";
}

TEST(DepthSounderSetup, UtiliGuardGetsItsStartCommandUntilItAnswers) {
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(8, pty.path());
  vrn::comm::vrn_ports::CWCE_RS232Port port;
  ASSERT_TRUE(port.open(com.name().c_str(), false, nullptr));
  DepthSounderFlags flags;
  DepthSounderSetup setup(kUtiliGuard, flags);
  std::thread peer([&] {
    // The command is exactly 10 bytes long with its line end, so this read can return as soon as
    // the whole of it has arrived.
    const std::string command = pty.receive(10, 2000);
    EXPECT_EQ(command, "$UGAGP,1\r\n");
    // The XOR of this body would be 4D, not 00, so the set-up is expected to take the answer
    // without a matching checksum.
    pty.send("$UGLCM,1*00\r\n");
  });
  EXPECT_TRUE(setup.SetUpUtiliGuard(port));
  peer.join();
  EXPECT_EQ(flags.formatConfigured.load(), 1);
  EXPECT_EQ(flags.receiving.load(), 1u);
}

}  // namespace
