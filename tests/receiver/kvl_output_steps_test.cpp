// Message output and NMEA output on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "support/test_owner.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using vrn::comm::vrn_ports::IPort;

using OutputStepsTest = cfgkit::ConfigTest;
using Call = std::function<bool(CKVLReceiver&)>;

// The driver with the state these scripts keep in reach.
class OutputReceiver : public cfgkit::ConfigReceiver {
 public:
  // These accessors read state the driver inherits, so a test can check what a call left behind
  // without sending a query that would itself add a line to the recording.
  std::int32_t rawInterval() const { return rawLogInterval; }
  const NmeaOutputSettings& restore() const { return nmeaRestore; }
  // The flag is kept as a number, and a value other than 0 counts as pending.
  bool restorePending() const { return nmeaRestorePending != 0; }
};

struct OutputRig {
  // The port is attached in the constructor body, when both members exist, so a test can script
  // refusals or set intervals before its first call.
  OutputRig() : port(std::make_shared<testsupport::RecordingPort>()) { receiver.SetPort(port); }
  Lines lines() const { return port->lines(); }

  // Declared before the receiver, so it is built first and the rig's hold on it ends only after
  // the receiver is destroyed.
  std::shared_ptr<testsupport::RecordingPort> port;
  OutputReceiver receiver;
};

// An owner that notes what its satellite-usage limit was set to, and how
// many lines had gone out by then.
class LimitOwner : public testsupport::TestOwner {
 public:
  explicit LimitOwner(int deviceType) : testsupport::TestOwner(deviceType) {}
  // The two vectors grow together: entry i of linesBefore is the line count at the moment
  // limits[i] was set. With four lines out when the limit arrives, linesBefore gets 4, which pins
  // the call's place in the script.
  void SetSatelliteUsageLimit(std::uint32_t ms) override {
    limits.push_back(ms);
    linesBefore.push_back(port != nullptr ? port->lines().size() : 0);
  }
  std::vector<std::uint32_t> limits;
  std::vector<std::size_t> linesBefore;
  // Null until a test hands over the rig's port. Without it the count is noted as 0, so a test
  // that checks linesBefore has to set this before it runs the script.
  std::shared_ptr<testsupport::RecordingPort> port;
};

// Builds a record from index and state pairs. An index that isn't listed keeps the record's
// default state, which sends nothing: Nmea(0, 1000, false, {}) produces no line at all. An index
// must lie within the state table, 0 to 14 here, because it is cast to an unsigned type and a
// negative one would turn into a huge position.
NmeaOutputSettings Nmea(std::int32_t portId, std::int32_t periodMs, bool resetFirst,
                        std::vector<std::pair<int, std::int32_t>> states, std::int32_t rate = 115200) {
  NmeaOutputSettings s;
  s.portId = portId;
  s.periodMs = periodMs;
  s.resetFirst = resetFirst ? 1 : 0;
  s.rate = rate;
  // If an index is listed twice, the later pair wins. The order of the pairs is lost here, since
  // the record is addressed by index.
  for (const auto& [index, state] : states) s.sentenceStates[static_cast<std::size_t>(index)] = state;
  return s;
}

// The stop script is kept in three parts because the line between head and tail depends on the
// port's own period: it goes out when that period is 0 and is left out otherwise. That makes five
// lines in one case and four in the other.
const Lines kStopRawHead = {"%EVENT_FILE_LOGGING_FINISHED%"};
const char* const kStopPortMessages = "dm,,kvl/{RT,EE,DP,SG,LC,UO}";
// The last of these enables messages again, while the lines before it disable. The satellite-usage
// limit is set between the two groups, so the order within this list matters to the tests that
// count lines.
const Lines kStopRawTail = {
    "dm,,kvl/{SI,SS,WS,QS,LS,BS,GS,NS,S1,S2,LB,PB}",
    "dm,,kvl/{EV,XA,XB,NN,RD,TO,FC,TC,CC,C1,C2,PV,IO,EL,AZ,SE,WE,QE,DE,LE,GE,NE,IE,CL,XX,rM,rD}",
    "em,,kvl/{SI,SS}:{1,10.00,0,0x23}",
};

// The first list is taken by value and extended, so the shared constants passed in stay as they
// are.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Model 0, no statistics periods, no owner: the periodic set in its plainest form.
const char* const kPlainPeriodicSet =
    "kvl/{DP,SP,DL,CT,UO:{1,10},PI:{1,5},SI:{1,10.00,0,0x23},SS:{1,10.00,0,0x23},GT,PG,SG}";

// ---- Names ----------------------------------------------------------------------

TEST(OutputNames, NmeaSentenceByIndex) {
  // Position 13 has an empty name because that slot of the state table is the talker switch and
  // not a sentence; SetNmeaOutput turns it into a line of its own. An empty name in a loop over
  // the indexes is therefore expected.
  const char* const names[] = {"GSA", "GLL", "VTG",   "GRS", "ZDA", "GST", "GNS", "GGA",
                               "GSV", "HDT", "P_ATT", "RMC", "ROT", "",    "GMP"};
  for (int i = 0; i < 15; ++i) EXPECT_STREQ(NmeaSentenceName(i), names[i]) << "index " << i;
  // An index outside the table gives an empty string and not a null pointer: EXPECT_STREQ tells
  // the two apart, and callers may build a line from the result without a null check.
  for (int i : {-1, 15, 100}) EXPECT_STREQ(NmeaSentenceName(i), "") << "index " << i;
}

TEST(OutputNames, LbandSatelliteByIndex) {
  // Indexes 0 to 8 have names of their own. Beyond them, on either side, the answer is "auto", the
  // same as for index 0. The value 1 << 30 is there to show that a large index is caught before it
  // could be used as a position in a table.
  const struct {
    std::int32_t index;
    const char* name;
  } rows[] = {{0, "auto"},   {1, "AORE"}, {2, "AORW"}, {3, "IOR"},  {4, "POR"},   {5, "25E"},
              {6, "143.5E"}, {7, "98W"},  {8, "user"}, {9, "auto"}, {-1, "auto"}, {1 << 30, "auto"}};
  for (const auto& row : rows) {
    LbandServiceSettings service;
    service.satellite = row.index;
    EXPECT_STREQ(LbandSatelliteName(service), row.name) << "index " << row.index;
  }
}

// ---- Fixed scripts -------------------------------------------------------------

TEST_F(OutputStepsTest, EachScriptSendsItsLines) {
  // The result column is the value returned when the port accepts every line. False doesn't have
  // to mean a refusal: for the Bluetooth status, model 1028 gets the first line but not the events
  // line and returns false, and model 1017 returns false with nothing sent.
  const struct {
    const char* name;
    std::int32_t model;
    Call call;
    Lines lines;
    bool result;
  } rows[] = {
      {"PB off",
       0,
       [](CKVLReceiver& r) { return r.SetPbMessageOutput(false); },
       {"%DM_KVLPB%dm,,kvl/PB"},
       true},
      {"PB on",
       0,
       [](CKVLReceiver& r) { return r.SetPbMessageOutput(true); },
       {"%EM_KVLPB%em,,kvl/PB:10"},
       true},
      {"BI",
       0,
       [](CKVLReceiver& r) { return r.SetBiMessageOutput(); },
       {"dm,,kvl/{BI}", "em,,kvl/{BI:{1,,0,0x02}}"},
       true},
      {"TX",
       0,
       [](CKVLReceiver& r) { return r.SetTxMessageOutput(); },
       {"dm,,kvl/{TX}", "em,,kvl/{TX:{1,,0,0x0002}}"},
       true},
      {"RP",
       0,
       [](CKVLReceiver& r) { return r.SetRpMessageOutput(); },
       {"dm,,kvl/{RP}", "em,,kvl/{RP:{10.0,0,0,0}}"},
       true},
      {"RP restarted",
       0,
       [](CKVLReceiver& r) { return r.RestartRpMessageOutput(); },
       {"dm,,kvl/{RP}", "em,,kvl/RP"},
       true},
      {"Bluetooth status, 1026",
       1026,
       [](CKVLReceiver& r) { return r.EnableBluetoothStatusMessages(); },
       {"em,,kvl/{Bs:10}", "em,,kvl/{BE}"},
       true},
      {"Bluetooth status, 1034",
       1034,
       [](CKVLReceiver& r) { return r.EnableBluetoothStatusMessages(); },
       {"em,,kvl/{Bs:10}", "em,,kvl/{BE}"},
       true},
      {"Bluetooth status, 1028: no events",
       1028,
       [](CKVLReceiver& r) { return r.EnableBluetoothStatusMessages(); },
       {"em,,kvl/{Bs:10}"},
       false},
      {"Bluetooth status, 1017: none",
       1017,
       [](CKVLReceiver& r) { return r.EnableBluetoothStatusMessages(); },
       {},
       false},
      {"satellite info",
       0,
       [](CKVLReceiver& r) { return r.RequestSatelliteInfo(); },
       {"%RC_GET_SAT_INFO%out,,kvl/{WS,QS,LS,BS,GS,NS,Is}"},
       true},
      {"L-band info keeps its blanks",
       0,
       [](CKVLReceiver& r) { return r.RequestLbandInfo(); },
       {"%RC_GET_LBAND_INFO%out,,kvl/{S1, S2, LB, PB}"},
       true},
      {"PS once", 0, [](CKVLReceiver& r) { return r.RequestMessagePS(); }, {"out,,kvl/PS"}, true},
      {"DL once", 0, [](CKVLReceiver& r) { return r.RequestMessageDL(); }, {"out,,kvl/DL"}, true},
      {"L-band satellite",
       0,
       [](CKVLReceiver& r) { return r.QueryLbandSatellite(); },
       {"%GET_LBAND_SAT%print,lband/sat"},
       true},
      {"L-band satellite list, the empty tags kept",
       0,
       [](CKVLReceiver& r) { return r.QueryLbandSatelliteList(); },
       {"%%dm,,kvl/{WA,QA,LA,BA,GA,NA,IA}", "%%out,,kvl/{WA,QA,LA,BA,GA,NA,IA}",
        "%LB_SAT_LIST%print,/par/lband/satlist"},
       true},
      {"NMEA query of port b",
       0,
       [](CKVLReceiver& r) { return r.QueryNmeaOutput('b'); },
       {"%START_OUTPUT_NMEA%", "%GET_OUTPUT_NMEA%print,out/dev/ser/b/nmea:on"},
       true},
  };
  for (const auto& row : rows) {
    // A fresh rig for each row keeps the recording to that row's lines, and the model is set
    // before the call because the Bluetooth script chooses its lines by it.
    Rig rig;
    rig.receiver.setModel(row.model);
    EXPECT_EQ(row.call(rig.receiver), row.result) << row.name;
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;
  }
}

// Every script with more than one line ends at the line refused, and says so.
TEST_F(OutputStepsTest, ARefusedLineEndsTheScriptWithFalse) {
  const struct {
    const char* name;
    std::int32_t model;
    Call call;
  } rows[] = {
      {"BI", 0, [](CKVLReceiver& r) { return r.SetBiMessageOutput(); }},
      {"TX", 0, [](CKVLReceiver& r) { return r.SetTxMessageOutput(); }},
      {"RP", 0, [](CKVLReceiver& r) { return r.SetRpMessageOutput(); }},
      {"RP restarted", 0, [](CKVLReceiver& r) { return r.RestartRpMessageOutput(); }},
      {"Bluetooth status", 1026, [](CKVLReceiver& r) { return r.EnableBluetoothStatusMessages(); }},
      {"L-band satellite list", 0, [](CKVLReceiver& r) { return r.QueryLbandSatelliteList(); }},
      {"periodic messages once", 0, [](CKVLReceiver& r) { return r.RequestPeriodicMessagesOnce(); }},
      {"raw logging stopped", 0, [](CKVLReceiver& r) { return r.StopRawLogging(); }},
      {"NMEA query", 0, [](CKVLReceiver& r) { return r.QueryNmeaOutput('a'); }},
  };
  for (const auto& row : rows) {
    // The helper runs this on rigs that refuse one write or none. The result can't be compared
    // with a fixed value, so it is judged by the rig's own record.
    const auto run = [&](Rig& rig) {
      rig.receiver.setModel(row.model);
      // With no periods allowed, the periodic request writes its plain set, as in the test for
      // that script below. The other rows share the setting so that one lambda serves them all.
      rig.receiver.capabilities().periodsAllowed = 0;
      const bool result = row.call(rig.receiver);
      // Only the full run may succeed.
      EXPECT_EQ(result, rig.port->writes().size() == rig.lines().size()) << row.name;
    };
    const Lines all = cfgkit::ExpectEndsAtEachRefusal(row.name, run);
    // With a single line there would be no later line to hold back, and the test would say nothing
    // about stopping midway.
    EXPECT_GE(all.size(), 2u) << row.name;
  }
}

// ---- Periodic messages once and the raw logging stop ---------------------------

TEST_F(OutputStepsTest, PeriodicMessagesOnceClearThePortPeriodOnlyWhenAllLinesWent) {
  // The second entry starts from a std::string because two character pointers can't be added.
  const Lines all = {"%O1%out,,kvl/RT", std::string("%O2%out,,") + kPlainPeriodicSet, "%O3%out,,kvl/EE"};
  // Round 0 refuses nothing; rounds 1 to 3 refuse the write of that number.
  for (int refused = 0; refused <= 3; ++refused) {
    OutputRig rig;
    rig.receiver.capabilities().periodsAllowed = 0;
    // The first argument is the port's period and the second the raw logging period. Starting from
    // 1000 makes a wrongly cleared port period show up in the refused rounds.
    rig.receiver.setIntervals(1000, 0);
    if (refused != 0) rig.port->refuseWrite(refused, IPort::PortError);
    EXPECT_EQ(rig.receiver.RequestPeriodicMessagesOnce(), refused == 0) << "refused " << refused;
    EXPECT_EQ(rig.receiver.portInterval(), refused == 0 ? 0 : 1000) << "refused " << refused;
    // The lines before the refused one did go out. With refused = 3 that is two lines, RT and the
    // periodic set, and the port period still reads 1000, so the clearing has to come after the
    // last write has succeeded.
    const std::size_t sent = refused == 0 ? 3 : static_cast<std::size_t>(refused - 1);
    EXPECT_EQ(rig.lines(), Lines(all.begin(), all.begin() + static_cast<long>(sent)))
        << "refused " << refused;
  }
}

// The port's periodic messages keep running while it has them; the
// satellite-usage limit goes to the driver's own model, a second receiver's
// too, before the final enable.
TEST_F(OutputStepsTest, StoppingRawLoggingSparesPeriodicMessagesAndLimitsOwnModel) {
  // The first two rows differ only in the port's period, which decides whether the line disabling
  // the port's messages is sent. The third differs from the first only in the device type and must
  // give the same lines.
  const struct {
    const char* name;
    std::int32_t portInterval;
    int deviceType;
    Lines lines;
  } rows[] = {
      {"no periodic messages", 0, 1, Join(Join(kStopRawHead, {kStopPortMessages}), kStopRawTail)},
      {"periodic messages on the port", 1000, 1, Join(kStopRawHead, kStopRawTail)},
      {"second receiver", 0, 10, Join(Join(kStopRawHead, {kStopPortMessages}), kStopRawTail)},
  };
  for (const auto& row : rows) {
    OutputRig rig;
    LimitOwner owner(row.deviceType);
    // Sharing the recording port lets the owner count the lines already sent when its limit is
    // set.
    owner.port = rig.port;
    rig.receiver.SetModel(&owner);
    // Raw logging starts at 500, so the 0 expected below proves that the stop cleared it, while
    // the port's period must come through unchanged.
    rig.receiver.setIntervals(row.portInterval, 500);
    EXPECT_TRUE(rig.receiver.StopRawLogging()) << row.name;
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    EXPECT_EQ(rig.receiver.rawInterval(), 0) << row.name;
    EXPECT_EQ(rig.receiver.portInterval(), row.portInterval) << row.name;
    EXPECT_EQ(owner.limits, std::vector<std::uint32_t>{10000}) << row.name;
    // One line is still to come when the limit is set: 4 of 5 lines are out without periodic
    // messages, 3 of 4 with them. The limit is set exactly once.
    EXPECT_EQ(owner.linesBefore, std::vector<std::size_t>{row.lines.size() - 1}) << row.name;
    // The owner was declared after the rig and is destroyed first, so it is detached here;
    // otherwise the receiver would go into its destructor with a pointer to an object that is
    // gone.
    rig.receiver.SetModel(nullptr);
  }
}

TEST_F(OutputStepsTest, StoppingRawLoggingClearsItsPeriodEvenWhenTheFirstLineIsRefused) {
  OutputRig rig;
  LimitOwner owner(1);
  rig.receiver.SetModel(&owner);
  rig.receiver.setIntervals(0, 500);
  // Refusing the very first write shows that the raw period is cleared before anything is sent, or
  // at least whatever the outcome of sending. The call still reports the failure.
  rig.port->refuseWrite(1, IPort::PortError);
  EXPECT_FALSE(rig.receiver.StopRawLogging());
  EXPECT_EQ(rig.receiver.rawInterval(), 0);
  EXPECT_TRUE(rig.lines().empty());
  EXPECT_TRUE(owner.limits.empty()) << "the limit comes after the disable lines";
  rig.receiver.SetModel(nullptr);
}

// Without an owner there is nobody to take the limit, and the script has to pass over that step
// and go on to the final enable. The line for the port's messages is expected too, as a fresh
// receiver has no period on its port.
TEST_F(OutputStepsTest, StoppingRawLoggingWithoutAModelStillSendsEveryLine) {
  Rig rig;
  EXPECT_TRUE(rig.receiver.StopRawLogging());
  EXPECT_EQ(rig.lines(), Join(Join(kStopRawHead, {kStopPortMessages}), kStopRawTail));
}

// ---- NMEA output ----------------------------------------------------------------

TEST_F(OutputStepsTest, NmeaOutputSendsOneLinePerChangedSentence) {
  // The period is given in milliseconds and written in seconds with six decimals: 200 becomes
  // 0.200000. The rate goes out only with a reset. Sentences follow their index and not the order
  // of the pairs, so {14, 13, 11, 0} comes out as GSA, RMC, talker, GMP. State 0 disables, 1
  // enables and other values are skipped. The refused rows ask for a reset or a disable as well,
  // yet expect no line, so the whole record is checked before the first write.
  const struct {
    const char* name;
    NmeaOutputSettings settings;
    Lines lines;
  } rows[] = {
      {"nothing to change", Nmea(0, 1000, false, {}), {}},
      {"reset only",
       Nmea(0, 1000, true, {}, 115200),
       {"%SET_NMEA_OFF%dm,/dev/ser/a", "%SET_NMEA_BAUD%set,dev/ser/a/rate,115200"}},
      {"the rate goes out as given",
       Nmea(1, 1000, true, {}, 4),
       {"%SET_NMEA_OFF%dm,/dev/ser/b", "%SET_NMEA_BAUD%set,dev/ser/b/rate,4"}},
      {"GGA every 200 ms on port a",
       Nmea(0, 200, false, {{7, 1}}),
       {"%SET_NMEA_OUT%em,/dev/ser/a,/msg/nmea/GGA:0.200000"}},
      {"talker off, no sentence", Nmea(0, 1000, false, {{13, 0}}), {"%SET_GP_TALKER_ID%set,nmea/gp,off"}},
      {"talker on", Nmea(0, 1000, false, {{13, 1}}), {"%SET_GP_TALKER_ID%set,nmea/gp,on"}},
      {"by index, off and on mixed",
       Nmea(2, 1500, true, {{14, 1}, {13, 1}, {11, 1}, {0, 0}}, 9600),
       {"%SET_NMEA_OFF%dm,/dev/ser/c", "%SET_NMEA_BAUD%set,dev/ser/c/rate,9600",
        "%SET_NMEA_OUT%dm,/dev/ser/c,/msg/nmea/GSA", "%SET_NMEA_OUT%em,/dev/ser/c,/msg/nmea/RMC:1.500000",
        "%SET_GP_TALKER_ID%set,nmea/gp,on", "%SET_NMEA_OUT%em,/dev/ser/c,/msg/nmea/GMP:1.500000"}},
      {"other states leave the sentence",
       Nmea(0, 1000, false, {{1, 2}, {2, -5}, {8, 1}, {13, 7}}),
       {"%SET_NMEA_OUT%em,/dev/ser/a,/msg/nmea/GSV:1.000000"}},
      {"the current terminal",
       Nmea(-1, 1000, false, {{7, 1}, {9, 0}}),
       {"%SET_NMEA_OUT%em,/cur/term,/msg/nmea/GGA:1.000000", "%SET_NMEA_OUT%dm,/cur/term,/msg/nmea/HDT"}},
      {"a long period",
       Nmea(3, 3600000, false, {{10, 1}}),
       {"%SET_NMEA_OUT%em,/dev/ser/d,/msg/nmea/P_ATT:3600.000000"}},
      {"no period needed to switch off",
       Nmea(0, 0, false, {{7, 0}, {13, 1}}),
       {"%SET_NMEA_OUT%dm,/dev/ser/a,/msg/nmea/GGA", "%SET_GP_TALKER_ID%set,nmea/gp,on"}},
      {"refused: a sentence on with period 0", Nmea(0, 0, true, {{0, 0}, {7, 1}}), {}},
      {"refused: a sentence on with a negative period", Nmea(0, -200, false, {{7, 1}}), {}},
      {"refused: an unknown port", Nmea(12345, 1000, true, {{7, 1}}), {}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.SetNmeaOutput(row.settings);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;
  }
}

TEST_F(OutputStepsTest, NmeaOutputNamesEverySentence) {
  std::vector<std::pair<int, std::int32_t>> all;
  for (int i = 0; i < 15; ++i) all.emplace_back(i, 1);
  Rig rig;
  rig.receiver.SetNmeaOutput(Nmea(0, 100, false, all));
  Lines expected;
  for (const char* name :
       {"GSA", "GLL", "VTG", "GRS", "ZDA", "GST", "GNS", "GGA", "GSV", "HDT", "P_ATT", "RMC", "ROT"})
    expected.push_back(std::string("%SET_NMEA_OUT%em,/dev/ser/a,/msg/nmea/") + name + ":0.100000");
  expected.push_back("%SET_GP_TALKER_ID%set,nmea/gp,on");
  expected.push_back("%SET_NMEA_OUT%em,/dev/ser/a,/msg/nmea/GMP:0.100000");
  EXPECT_EQ(rig.lines(), expected);
}

// A refused reset line stops before the rate and every sentence; so does
// any later line.
TEST_F(OutputStepsTest, NmeaOutputEndsAtARefusedLine) {
  // Six lines in all: two for the reset, then GSA off, GGA on, the talker switch off and GMP on.
  const NmeaOutputSettings settings = Nmea(0, 1000, true, {{0, 0}, {7, 1}, {13, 0}, {14, 1}});
  const Lines all =
      cfgkit::ExpectEndsAtEachRefusal("NMEA output", [&](Rig& rig) { rig.receiver.SetNmeaOutput(settings); });
  // The count is asserted because the next check reads the first element, and because fewer lines
  // would mean that fewer refusals had been tried.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0], "%SET_NMEA_OFF%dm,/dev/ser/a");
}

TEST_F(OutputStepsTest, NmeaPeriodIsWrittenWithAPointUnderADecimalCommaLocale) {
  ScopedDecimalComma comma;
  if (!comma.available()) GTEST_SKIP() << "no decimal-comma locale";
  Rig rig;
  // Commas separate the fields of a command, so a period written as 1,500000 would change its
  // meaning. The raw logging stop follows on the same rig to check the 10.00 in its last line
  // under the same locale.
  rig.receiver.SetNmeaOutput(Nmea(0, 1500, false, {{7, 1}}));
  rig.receiver.StopRawLogging();
  const Lines lines = rig.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "%SET_NMEA_OUT%em,/dev/ser/a,/msg/nmea/GGA:1.500000");
  EXPECT_EQ(lines.back(), "em,,kvl/{SI,SS}:{1,10.00,0,0x23}");
}

// A line end or NUL as the port letter would end the command early: nothing goes out.
TEST_F(OutputStepsTest, NmeaQueryRefusesALineEndAsPortLetter) {
  for (const char letter : {'\r', '\n', '\0'}) {
    Rig rig;
    // The letter is printed as a number, since a bare line end or NUL would garble the failure
    // message.
    EXPECT_FALSE(rig.receiver.QueryNmeaOutput(letter)) << static_cast<int>(letter);
    EXPECT_TRUE(rig.lines().empty()) << static_cast<int>(letter);
  }
}

// ---- The NMEA set-up kept for the next disconnect ---------------------------------

TEST_F(OutputStepsTest, StoredNmeaOutputIsForTheCurrentTerminalWithoutReset) {
  OutputRig rig;
  // Port, reset and rate are chosen so that each change shows: port 1 must become -1 and the reset
  // 1 must become 0, while 38400 and 250 stay. The rate is kept in the record although it isn't
  // sent without a reset.
  const NmeaOutputSettings given = Nmea(1, 250, true, {{7, 1}, {13, 0}, {8, 0}}, 38400);
  rig.receiver.StoreNmeaOutput(given);
  EXPECT_TRUE(rig.lines().empty()) << "storing sends nothing";
  EXPECT_TRUE(rig.receiver.restorePending());
  const NmeaOutputSettings& kept = rig.receiver.restore();
  EXPECT_EQ(kept.sentenceStates, given.sentenceStates);
  EXPECT_EQ(kept.portId, -1);
  EXPECT_EQ(kept.rate, 38400);
  EXPECT_EQ(kept.periodMs, 250);
  EXPECT_EQ(kept.resetFirst, 0);
  EXPECT_EQ(given.portId, 1) << "the caller's record is left as it was";
  EXPECT_EQ(given.resetFirst, 1);
}

// The kept set-up is applied at the first disconnect after the disconnect
// lines, and not at the next one.
TEST_F(OutputStepsTest, StoredNmeaOutputIsRestoredAtTheNextDisconnectOnly) {
  OutputRig rig;
  rig.receiver.StoreNmeaOutput(Nmea(0, 500, true, {{7, 1}, {13, 0}}));
  // No connection is opened in this test, so the status is set by hand to let the disconnect run
  // its full script.
  rig.receiver.SetConnectionStatus(ECS_DEV_FOUND);
  rig.receiver.Disconnect(true);
  // The port records the escape as one write, with its two line ends still attached.
  const Lines disconnect = {"%DISCONNECT1%dm", "#MOFF#\n\n", "%DISCONNECT2%dm"};
  // The record was stored for port 0 with a reset, but the restored lines name the current
  // terminal and have no reset before them. The period of 500 ms comes out as 0.500000.
  EXPECT_EQ(rig.lines(), Join(disconnect, {"%SET_NMEA_OUT%em,/cur/term,/msg/nmea/GGA:0.500000",
                                           "%SET_GP_TALKER_ID%set,nmea/gp,off"}));
  EXPECT_FALSE(rig.receiver.restorePending());
  // Five lines are out by now. The second disconnect is judged by what follows them, which must be
  // the three disconnect lines and nothing more.
  const std::size_t first = rig.lines().size();
  rig.receiver.SetConnectionStatus(ECS_DEV_FOUND);
  rig.receiver.Disconnect(true);
  const Lines after = rig.lines();
  EXPECT_EQ(Lines(after.begin() + static_cast<long>(first), after.end()), disconnect);
}

}  // namespace
