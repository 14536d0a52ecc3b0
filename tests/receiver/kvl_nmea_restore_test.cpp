// An NMEA set-up kept through the model is restored on the receiver's own
// link at the next disconnect, once: over a pseudo-terminal, with the model,
// its connection worker and the scripted receiver at the far end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/receiver_road.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using Lines = std::vector<std::string>;

constexpr unsigned kComNumber = 74;
const char* const kConnectionTest = "%CON_TEST%print,cur/term/imode";
const Lines kConnectLines = {kConnectionTest, "%AllOff%dm"};
const Lines kDisconnectLines = {"%DISCONNECT1%dm", "#MOFF#", "%DISCONNECT2%dm"};

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class KvlNmeaRestoreRoad : public testsupport::ReceiverRoad {
 protected:
  KvlNmeaRestoreRoad() : ReceiverRoad(kComNumber) {}
  void SetUp() override { ASSERT_TRUE(StartModel()); }

  bool WaitForStatus(int status) {
    return Eventually([&] { return model.receiver->GetConnectionStatus() == status; });
  }
  // The escape block "#MOFF#\n\n" leaves an empty line behind at the far end.
  Lines Spoken() {
    Lines out;
    for (const std::string& line : far.lines())
      if (!line.empty()) out.push_back(line);
    return out;
  }
  // The check value after the escape block comes apart from it at the far
  // end (see the connection tests); every line with a text must check out.
  bool SpokenLinesCheckOut() {
    for (const testsupport::ReceivedLine& line : far.received())
      if (!line.text.empty() && !line.checkOk) return false;
    return true;
  }
  // True once the far end has heard exactly the lines expected so far.
  bool Heard(const Lines& expected) {
    Eventually([&] { return Spoken().size() >= expected.size(); });
    return Spoken() == expected;
  }
  void Connect(const Lines& before) {
    ASSERT_TRUE(model.OpenConnection(0));
    ASSERT_TRUE(WaitForStatus(ECS_DEV_FOUND));
    ASSERT_TRUE(Heard(Join(before, kConnectLines))) << ::testing::PrintToString(Spoken());
  }
  void Disconnect() {
    model.Disconnect(0);
    ASSERT_TRUE(WaitForStatus(ECS_DISCONNECTED));
  }

};

TEST_F(KvlNmeaRestoreRoad, KeptNmeaOutputIsRestoredOnTheTerminalAtTheNextDisconnectOnly) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));

  // Set up for port b with a reset first: what is kept is the current
  // terminal's, without the reset and rate lines.
  NmeaOutputSettings nmea;
  nmea.portId = 1;
  nmea.rate = 115200;
  nmea.periodMs = 500;
  nmea.resetFirst = 1;
  nmea.sentenceStates[7] = 1;   // GGA
  nmea.sentenceStates[8] = 0;   // GSV
  nmea.sentenceStates[13] = 0;  // the talker switch
  model.StoreNmeaOutput(nmea);
  ASSERT_NO_FATAL_FAILURE(Disconnect());
  const Lines restore = {"%SET_NMEA_OUT%em,/cur/term,/msg/nmea/GGA:0.500000",
                         "%SET_NMEA_OUT%dm,/cur/term,/msg/nmea/GSV", "%SET_GP_TALKER_ID%set,nmea/gp,off"};
  Lines expected = Join(Join(kConnectLines, kDisconnectLines), restore);
  // The next connection's test line comes after anything the disconnect sent.
  ASSERT_NO_FATAL_FAILURE(Connect(expected));
  expected = Join(expected, kConnectLines);
  EXPECT_TRUE(SpokenLinesCheckOut());

  ASSERT_NO_FATAL_FAILURE(Disconnect());
  expected = Join(expected, kDisconnectLines);
  ASSERT_NO_FATAL_FAILURE(Connect(expected));
  EXPECT_EQ(Spoken(), Join(expected, kConnectLines)) << "the second disconnect restores nothing";
  EXPECT_TRUE(SpokenLinesCheckOut());
}

}  // namespace
