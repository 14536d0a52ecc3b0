// The receiver's Bluetooth and WLAN scripts, the daisy chain and the echo of
// port c on the wire; secrets masked everywhere but on the wire.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "ports/traffic_log.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/timed_port.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using vrn::comm::vrn_ports::IPort;

using LinkStepsTest = cfgkit::ConfigTest;

// A complete record with a different text in each field, so that a value put into the wrong line
// is noticed. Callers change single fields of the returned copy.
WlanSettings Wlan() {
  WlanSettings s;
  s.mode = "ap";
  s.macAddress = "00:11:22:33:44:55";
  s.accessPointAddress = "192.168.10.1";
  s.accessPointName = "RCV-AP";
  s.accessPointPassword = "s3cretAP!";
  s.accessPointMask = "255.255.255.0";
  s.hideNetworkName = true;
  s.tcpPassword = "tcpPass7";
  // Has no line in the expected script; a script that began to send it would break the list
  // comparison.
  s.extraText = "not sent";
  s.clientNetwork = "SiteNet";
  s.clientPassword = "cl1entPw";
  return s;
}

// Other tests rely on positions in this list: index 2 is the access-point password, which is the
// third write, and index 4 is the line for the hidden name. Moving a line means changing them too.
const Lines kWlanLines = {
    "%EXT_WLAN_ADDR%set,wlan/ap/ip,192.168.10.1",        "%EXT_WLAN_MASK%set,wlan/ap/mask,255.255.255.0",
    "%EXT_WLAN_PWD%set,wlan/ap/passwd,s3cretAP!",        "%EXT_WLAN_NAME%set,wlan/ap/name,RCV-AP",
    "%EXT_WLAN_HIDE_SSID%set,wlan/ap/hidessid,on",       "%EXT_WLAN_TCPPWD%set,net/passwd,tcpPass7",
    "%EXT_WLAN_NETWORK%set,wlan/client/network,SiteNet", "%EXT_WLAN_NET_PWD%set,wlan/client/passwd,cl1entPw",
    "%EXT_NET_MAC%set,net/mac/addr,00:11:22:33:44:55",   "%EXT_WLAN_MODE%set,wlan/mode,ap",
};

// The bytes of a text as the port's trace writes them.
std::string TraceHex(const std::string& text) {
  // Two upper-case digits a byte with one space between bytes and none at the ends: "AP" is 0x41
  // 0x50 and gives "41 50". A search in the trace finds a text only if this form agrees with the
  // port's.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps the shift in range: a byte of 0x80 or more in a signed char would give a
  // negative index into kDigits.
  for (const unsigned char c : text) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// Gathers what the port tells its observers about sent data. That is not the same as the wire: the
// secrets test expects stars here where writes() holds the real text.
class SentBytes : public vrn::comm::vrn_ports::IPortObserver {
 public:
  void onDataSent(const unsigned char* data, unsigned int size) override {
    // Appends by size and not as a C string, so a NUL in the data would not cut it short.
    sent.append(reinterpret_cast<const char*>(data), size);
  }
  void onDataReceived(const unsigned char*, unsigned int) override {}
  std::string sent;
};

// ---- Lines of the scripts -------------------------------------------------------

TEST_F(LinkStepsTest, ScriptsSendTheirLinesInOrderAndEndAtEachRefusal) {
  // The inquiry's first argument picks the service-record search, which sends filter type sr and
  // leaves the name out; otherwise an empty name gives any and a given one substr. The client's
  // last argument picks svc over ser and adds two lines, the service type after the mode and the
  // rtcm3 input after the client is switched on.
  const struct {
    const char* name;
    std::function<bool(CKVLReceiver&)> run;
    Lines lines;
  } rows[] = {
      {"inquiry, any name, time-out not set",
       [](CKVLReceiver& r) { return r.StartBluetoothInquiry(false, ""); },
       {"set,bt/inquiry/filter/type,any", "set,bt/inquiry/timeout,15", "set,bt/inquiry/nres,16",
        "%BT_AK_INQ%em,,kvl/{BD}", "set,bt/inquiry/run,y"}},
      {"inquiry by name part",
       [](CKVLReceiver& r) { return r.StartBluetoothInquiry(false, "RCV 12"); },
       {"set,bt/inquiry/filter/type,substr", "set,bt/inquiry/filter/substr,RCV 12",
        "set,bt/inquiry/timeout,15", "set,bt/inquiry/nres,16", "%BT_AK_INQ%em,,kvl/{BD}",
        "set,bt/inquiry/run,y"}},
      {"inquiry with the application's time-out",
       [](CKVLReceiver& r) {
         // Holds for this one call and ends with the lambda, so the other inquiry rows still see
         // the time-out as not set and expect 15.
         const testsupport::ScopedDeviceSettings timeout(
             [](qfutils::DeviceSettings& d) { d.bluetoothInquiryTimeout = 40; });
         return r.StartBluetoothInquiry(false, "");
       },
       {"set,bt/inquiry/filter/type,any", "set,bt/inquiry/timeout,40", "set,bt/inquiry/nres,16",
        "%BT_AK_INQ%em,,kvl/{BD}", "set,bt/inquiry/run,y"}},
      {"inquiry for service records leaves the name out",
       [](CKVLReceiver& r) { return r.StartBluetoothInquiry(true, "RCV"); },
       {"set,bt/inquiry/filter/type,sr", "set,bt/inquiry/timeout,15", "set,bt/inquiry/nres,16",
        "%BT_AK_INQ%em,,kvl/{BD,SD}", "set,bt/inquiry/run,y"}},
      {"client, serial mode",
       [](CKVLReceiver& r) { return r.ConnectBluetoothClient("00:0A:3B:4C:5D:6E", "1234", false); },
       {"set,bt/client/enable,off", "em,,kvl/{BE}", "set,bt/client/mode,ser",
        "set,bt/client/addr,\"00:0A:3B:4C:5D:6E\"", "set,bt/client/pincode,\"1234\"",
        "%CONNECT_BT%set,bt/client/enable,on"}},
      {"client, service mode",
       [](CKVLReceiver& r) { return r.ConnectBluetoothClient("00:0A:3B:4C:5D:6E", "", true); },
       {"set,bt/client/enable,off", "em,,kvl/{BE}", "set,bt/client/mode,svc", "set,bt/client/svc/type,sb",
        "set,bt/client/addr,\"00:0A:3B:4C:5D:6E\"", "set,bt/client/pincode,\"\"",
        "%CONNECT_BT%set,bt/client/enable,on", "set,dev/btc/a/imode,rtcm3"}},
      {"echo of port c stopped",
       [](CKVLReceiver& r) { return r.SetSerialCEcho(false); },
       {"set,dev/ser/c/echo,/dev/null", "set,dev/ser/c/imode,cmd", "%WRAPPING%set,dev/ser/c/ewrap,off"}},
      {"WLAN", [](CKVLReceiver& r) { return r.SetupWlan(Wlan()); }, kWlanLines},
      {"WLAN, name shown",
       [](CKVLReceiver& r) {
         WlanSettings s = Wlan();
         s.hideNetworkName = false;
         return r.SetupWlan(s);
       },
       [] {
         Lines l = kWlanLines;
         // Index 4 is the line for the hidden name, the one line that changes with
         // hideNetworkName.
         l[4] = "%EXT_WLAN_HIDE_SSID%set,wlan/ap/hidessid,off";
         return l;
       }()},
  };
  for (const auto& row : rows) {
    // The result is dropped here because this run is about the lines; the two runs below check the
    // return value.
    const Lines all = cfgkit::ExpectEndsAtEachRefusal(row.name, [&row](Rig& r) { row.run(r.receiver); });
    EXPECT_EQ(all, row.lines) << row.name;
    Rig full;
    EXPECT_TRUE(row.run(full.receiver)) << row.name;
    EXPECT_EQ(full.port->badChecksums(), 0) << row.name;
    Rig refused;
    // Writes count from 1, so the list's size is the number of the last write, 10 for WLAN. A
    // script that ignored the result of its final line would pass the full run and be caught here.
    refused.port->refuseWrite(static_cast<int>(row.lines.size()), IPort::PortError);
    EXPECT_FALSE(row.run(refused.receiver)) << row.name << ": the last line refused";
  }
}

TEST_F(LinkStepsTest, WlanRefusedAtTheAccessPointPasswordSendsNoLaterLine) {
  Rig rig;
  rig.port->refuseWrite(3, IPort::PortError);
  EXPECT_FALSE(rig.receiver.SetupWlan(Wlan()));
  // The refused password counts as a try but is missing from lines(): three tries, two accepted
  // lines.
  EXPECT_EQ(rig.tried(), 3u);
  EXPECT_EQ(rig.lines(), Lines(kWlanLines.begin(), kWlanLines.begin() + 2));
}

// ---- Outside values ------------------------------------------------------------

TEST_F(LinkStepsTest, ValueThatCouldChangeTheLineSendsNothingAndIsNotTraced) {
  using Step = std::function<bool(CKVLReceiver&, const std::string&)>;
  // Makes a step that puts the value into one chosen field of an otherwise valid record. So a
  // refusal can come from that field alone, and nine rows share one piece of code.
  const auto wlanField = [](CVrnStringA WlanSettings::*field) -> Step {
    // Captures the member pointer by value, since the step is used long after this call has
    // returned.
    return [field](CKVLReceiver& r, const std::string& v) {
      WlanSettings s = Wlan();
      s.*field = CVrnStringA(v);
      return r.SetupWlan(s);
    };
  };
  // The length of 7 counts x, the NUL and the five characters behind it. Without it the string
  // would end at the NUL and be a plain "x".
  const std::string lineEnds[] = {"x\r\nset,y", "x\nset,y", "x\rset,y", std::string("x\0set,y", 7)};
  // The quote has to stay last: quoted fields take separators[3] alone, because it is the one
  // character here that would end their quotes.
  const std::string separators[] = {"x,set,y", "x{set,y", "x}set,y", "x\"set,y"};
  const struct {
    const char* field;  // as the refusal's trace line names it
    Step step;
    // Tells whether the script writes the value between quotes. Quoted fields are tried with 5
    // values, the four line ends and the quote; the others with all 8.
    bool quoted;
  } rows[] = {
      {"Bluetooth name filter",
       [](CKVLReceiver& r, const std::string& v) { return r.StartBluetoothInquiry(false, v); }, false},
      {"Bluetooth client address",
       [](CKVLReceiver& r, const std::string& v) { return r.ConnectBluetoothClient(v, "1234", true); }, true},
      {"Bluetooth PIN code",
       [](CKVLReceiver& r, const std::string& v) { return r.ConnectBluetoothClient("00:0A", v, false); },
       true},
      {"WLAN access-point address", wlanField(&WlanSettings::accessPointAddress), false},
      {"WLAN access-point mask", wlanField(&WlanSettings::accessPointMask), false},
      {"WLAN access-point password", wlanField(&WlanSettings::accessPointPassword), false},
      {"WLAN access-point name", wlanField(&WlanSettings::accessPointName), false},
      {"WLAN TCP password", wlanField(&WlanSettings::tcpPassword), false},
      {"WLAN client network", wlanField(&WlanSettings::clientNetwork), false},
      {"WLAN client password", wlanField(&WlanSettings::clientPassword), false},
      {"WLAN MAC address", wlanField(&WlanSettings::macAddress), false},
      {"WLAN mode", wlanField(&WlanSettings::mode), false},
  };
  for (const auto& row : rows) {
    std::vector<std::string> refused(std::begin(lineEnds), std::end(lineEnds));
    if (row.quoted)
      refused.push_back(separators[3]);
    else
      refused.insert(refused.end(), std::begin(separators), std::end(separators));
    for (const std::string& value : refused) {
      // A new capture for each value, so that the count below belongs to this call.
      testsupport::TraceCapture trace;
      Rig rig;
      EXPECT_FALSE(row.step(rig.receiver, value)) << row.field;
      // The value is printed as hex, because a line end or a NUL would be lost or would break up
      // the message.
      EXPECT_EQ(rig.tried(), 0u) << row.field << ", value " << TraceHex(value);
      // Exactly one trace line names the field: a refusal without a message fails, and so does one
      // reported twice.
      EXPECT_EQ(trace.count(row.field), 1) << row.field << ", value " << TraceHex(value);
      // All the values contain this text, so a message that quoted the value would be noticed.
      EXPECT_FALSE(trace.contains("set,y")) << row.field;
    }
  }
  // Between quotes the separators are plain text.
  Rig quoted;
  EXPECT_TRUE(quoted.receiver.ConnectBluetoothClient("a,b{c}", "1,{2}", false));
  // The serial-mode script has six lines. ASSERT guards the two index accesses below, address at 3
  // and PIN code at 4.
  ASSERT_EQ(quoted.lines().size(), 6u);
  EXPECT_EQ(quoted.lines()[3], "set,bt/client/addr,\"a,b{c}\"");
  EXPECT_EQ(quoted.lines()[4], "set,bt/client/pincode,\"1,{2}\"");
  // A name filter that is not used is not looked at.
  Rig unused;
  // The same text is refused as a name filter when the first argument is false. Here the
  // service-record search drops the name, so the call succeeds with its usual five lines.
  EXPECT_TRUE(unused.receiver.StartBluetoothInquiry(true, "x\nset,y"));
  EXPECT_EQ(unused.lines().size(), 5u);
}

// ---- Secrets ---------------------------------------------------------------------

TEST_F(LinkStepsTest, PasswordsAndPinReachOnlyTheWire) {
  testsupport::ScopedDataFolder folder;
  vrn::comm::vrn_ports::PortTrafficLogOptions options;
  options.path = L"traffic.log";
  options.append = 0;
  // The first three come from Wlan(), the last is the PIN code given to the client call below. A
  // secret changed there must be changed here too, or the searches look for the wrong text.
  const std::string secrets[] = {"s3cretAP!", "tcpPass7", "cl1entPw", "P1n9"};
  testsupport::TraceCapture trace;
  SentBytes observer;
  // Declared outside the block because the rig, and with it the list of writes, is gone when the
  // checks run.
  std::string wire;
  {
    Rig rig;
    // Makes the port trace its bytes, so that the searches of the trace cover the hex form as well
    // as plain messages.
    rig.port->setTraceEnabled(true);
    vrn::comm::vrn_ports::CommTrafficLog recording(options);
    ASSERT_TRUE(recording.isOpen());
    rig.port->addObserver(&recording);
    rig.port->addObserver(&observer);
    EXPECT_TRUE(rig.receiver.SetupWlan(Wlan()));
    EXPECT_TRUE(rig.receiver.ConnectBluetoothClient("00:0A", "P1n9", false));
    // Both observers are taken off while they are still alive. The recording is declared after the
    // rig and so is destroyed before it; the port would otherwise be left with a pointer to a dead
    // object.
    rig.port->removeObserver(&observer);
    rig.port->removeObserver(&recording);
    for (const auto& w : rig.port->writes()) wire += w.bytes;
    EXPECT_EQ(rig.port->badChecksums(), 0);
  }
  // Read after the block, when the recording object has been destroyed.
  const std::string recorded = testsupport::ReadText(folder.file("traffic.log"));
  for (const std::string& secret : secrets) {
    // The secret must be on the wire in clear, or the receiver would be set to the stars. It also
    // shows that the absences checked below are not due to a line that was never sent.
    EXPECT_NE(wire.find(secret), std::string::npos) << secret;
    EXPECT_EQ(observer.sent.find(secret), std::string::npos) << secret;
    EXPECT_EQ(recorded.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(trace.contains(secret)) << secret;
    EXPECT_FALSE(trace.contains(TraceHex(secret))) << secret;
  }
  // One star for each character: the password has 9 and the PIN code 4. The rest of the line
  // stays, and so do the quotes around the PIN code.
  EXPECT_NE(observer.sent.find("%EXT_WLAN_PWD%set,wlan/ap/passwd,*********@"), std::string::npos);
  EXPECT_NE(observer.sent.find("set,bt/client/pincode,\"****\"@"), std::string::npos);
  // What is not secret stays readable.
  EXPECT_TRUE(trace.contains(TraceHex("RCV-AP")));
  EXPECT_NE(observer.sent.find("%EXT_WLAN_NAME%set,wlan/ap/name,RCV-AP@"), std::string::npos);
  // Shows that the recording did receive the scripts; an empty file would pass the searches for
  // secrets as well.
  EXPECT_NE(recorded.find("set,bt/client/addr,\"00:0A\""), std::string::npos) << recorded;
}

// ---- Daisy chain -----------------------------------------------------------------

using testsupport::TimedPort;

// Opens the receiver's chain table to the tests for reading: entry 0 is the first chain, entry 1
// the second.
class DaisyReceiver : public cfgkit::ConfigReceiver {
 public:
  const DaisyPortSettings& chain(bool second) const { return daisyLink[second ? 1 : 0]; }
};

struct DaisyRig {
  // The body runs after the member initializers, so the port already exists although it is
  // declared further down.
  DaisyRig() { receiver.SetPort(port); }
  std::shared_ptr<TimedPort> port = std::make_shared<TimedPort>();
  DaisyReceiver receiver;
};

DaisyPortSettings Daisy(std::int32_t port, std::uint32_t baud, std::uint8_t handshake) {
  DaisyPortSettings s;
  s.portIndex = port;
  s.baudIndex = baud;
  // This value and the word 42 appear in no expected line. They are there to show that the whole
  // record is copied into the chain table, while the handshake decides between rtscts on and off.
  s.flag0 = 7;
  s.flag1 = handshake;
  s.word = 42;
  return s;
}

// Builds the 15 lines of the opening script. The escape occurs three times: alone between two line
// feeds, and as the eoff text of both the current terminal and the chained port. The path comes
// without a leading slash, which the last line adds. Its echo and that of DAISY12 link the two
// ports in both directions.
Lines DaisyOnLines(const std::string& escape, const std::string& path, const std::string& rate,
                   const std::string& handshake) {
  return {"\n",
          escape,
          "\n",
          "%DAISY2%set,cur/term/echo,/dev/null",
          "%DAISY3%set,cur/term/imode,cmd",
          "%DAISY4%set,cur/term/eoff,\"" + escape + "\"",
          "%DAISY8%set," + path + "/rate," + rate,
          "%DAISY8A%set," + path + "/rtscts," + handshake,
          "%DAISY9%set," + path + "/echo,/dev/null",
          "%DAISY10%set," + path + "/eoff,\"" + escape + "\"",
          "%DAISY11%set," + path + "/imode,echo",
          "%DAISY12%set," + path + "/echo,/cur/term",
          "%DAISY14%set,cur/term/echo,/dev/null",
          "%DAISY15%set,cur/term/imode,echo",
          "%DAISY16%set,cur/term/echo,/" + path};
}

// Unlike the scripts above, this one does not stop at a refusal. The rows also pin the tables:
// ports 0 to 2 are a to c, rate index 0 is 921600, 4 is 115200 and 6 is 38400, and the second
// chain has an escape of its own.
TEST_F(LinkStepsTest, DaisyChainSendsEveryLineWhateverTheAnswersAndServesTheChainTable) {
  const struct {
    const char* name;
    DaisyPortSettings settings;
    bool second;
    Lines lines;
  } rows[] = {
      {"first chain, port c at 115200", Daisy(2, 4, 0), false,
       DaisyOnLines("#MOFF#", "dev/ser/c", "115200", "off")},
      {"second chain, port b, handshake", Daisy(1, 6, 1), true,
       DaisyOnLines("!QUIT!", "dev/ser/b", "38400", "on")},
      {"first chain, port a", Daisy(0, 0, 1), false, DaisyOnLines("#MOFF#", "dev/ser/a", "921600", "on")},
  };
  for (const auto& row : rows) {
    const std::size_t n = row.lines.size();
    // Value 0 means that nothing is refused, and 1 to n refuse one write each, which gives 16 runs
    // for a script of 15 lines.
    for (std::size_t refused = 0; refused <= n; ++refused) {
      const std::string name = std::string(row.name) + ", write " + std::to_string(refused) + " refused";
      DaisyRig rig;
      if (refused > 0) rig.port->refuseWrite(static_cast<int>(refused), IPort::PortError);
      // Read before the call, so that the last check compares the other chain with its own earlier
      // state.
      const std::int32_t otherPort = rig.receiver.chain(!row.second).portIndex;
      rig.receiver.EnableDaisyChain(row.settings, row.second);
      const auto writes = rig.port->writes();
      ASSERT_EQ(writes.size(), n) << name;
      // The first three writes, a line feed, the escape and a line feed, go out raw; framing
      // begins with the fourth.
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(writes[i].framed, i >= 3) << name << ", write " << i + 1;
      Lines expected = row.lines;
      // writes() still holds the refused write, but lines() does not. Refusals count from 1 and
      // the list from 0, hence the minus one.
      if (refused > 0) expected.erase(expected.begin() + static_cast<long>(refused - 1));
      EXPECT_EQ(rig.port->lines(), expected) << name;
      EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kDaisyChainMode) << name;
      const DaisyPortSettings& kept = rig.receiver.chain(row.second);
      EXPECT_EQ(kept.portIndex, row.settings.portIndex) << name;
      EXPECT_EQ(kept.baudIndex, row.settings.baudIndex) << name;
      EXPECT_EQ(kept.flag0, row.settings.flag0) << name;
      EXPECT_EQ(kept.flag1, row.settings.flag1) << name;
      EXPECT_EQ(kept.word, row.settings.word) << name;
      EXPECT_EQ(rig.receiver.chain(!row.second).portIndex, otherPort)
          << name << ": the other chain is untouched";
    }
  }
}

TEST_F(LinkStepsTest, DaisyChainPausesAfterTheEscapeEachLineAndTheLast) {
  DaisyRig rig;
  // At this rate a line takes no time on the wire: each is followed by the
  // driver's 20 ms, and the rest is the script's own pauses.
  rig.port->reportBaudRate(INT_MAX);
  rig.receiver.EnableDaisyChain(Daisy(2, 4, 0), false);
  // Taken right after the call returns, to catch the pause behind the last line, and divided down
  // to milliseconds to match the port's times.
  const std::int64_t end = platform::Clock().nowNs() / platform::kNsPerMs;
  const std::vector<std::int64_t> times = rig.port->times();
  ASSERT_EQ(times.size(), 15u);
  std::vector<std::int64_t> since;
  for (const std::int64_t t : times) since.push_back(t - times.front());
  // The three raw writes follow each other after the driver's 20 ms alone. From the line feed
  // behind the escape on, the script adds 20 ms of its own, so the steps are 40 ms: 80 to 520
  // makes 12 more writes, 15 in all.
  std::vector<std::int64_t> expected = {0, 20, 40};
  for (std::int64_t t = 80; t <= 520; t += 40) expected.push_back(t);
  EXPECT_EQ(since, expected);
  EXPECT_EQ(end - times.back(), 220) << "200 ms after the last line's own 20 ms";
}

TEST_F(LinkStepsTest, ChainEndUsesTheEscapeTheChainWasOpenedWith) {
  for (const bool second : {false, true}) {
    DaisyRig rig;
    rig.receiver.EnableDaisyChain(Daisy(3, 4, 0), second);
    const Lines on = rig.port->lines();
    // The second line of the opening script is the bare escape. Taking it from there lets the same
    // checks serve both chains.
    const std::string escape = on[1];
    EXPECT_EQ(on[5], "%DAISY4%set,cur/term/eoff,\"" + escape + "\"");
    EXPECT_EQ(on[9], "%DAISY10%set,dev/ser/d/eoff,\"" + escape + "\"");
    rig.receiver.DisableDaisyChain(1, second);
    const Lines all = rig.port->lines();
    // Guards the index below: the closing script must have added at least four lines.
    ASSERT_GT(all.size(), on.size() + 3) << "second " << second;
    EXPECT_EQ(all[on.size() + 1], escape) << "second " << second;
    // The closing script still names port d, index 3, as given when the chain was opened.
    EXPECT_EQ(all.back(), "%DAISY_OFF4%set,dev/ser/d/imode,echo") << "second " << second;
    EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kFullMode);
    // An index of -1 marks the chain as closed in the table.
    EXPECT_EQ(rig.receiver.chain(second).portIndex, -1);
  }
}

// Index 3 is port d and the last one with a name, so 4 is the first to be turned down. The check
// has to come before the mode and the table are changed, as both must be as they were.
TEST_F(LinkStepsTest, DaisyChainToAPortWithoutANameSendsNothing) {
  testsupport::TraceCapture trace;
  DaisyRig rig;
  const std::int32_t closed = rig.receiver.chain(false).portIndex;
  rig.receiver.EnableDaisyChain(Daisy(4, 4, 0), false);
  EXPECT_TRUE(rig.port->writes().empty());
  EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kFullMode);
  EXPECT_EQ(rig.receiver.chain(false).portIndex, closed) << "the chain stays closed";
  EXPECT_TRUE(trace.contains("port 4 has no name"));
}

// ---- Echo of port c --------------------------------------------------------------

TEST_F(LinkStepsTest, SerialCEchoSetsUpItsInputAndWrappingThenEndsAtARefusedEchoLine) {
  Rig before;
  // Runs the input set-up alone on its own rig to learn its lines, so this test follows that
  // script without repeating it.
  before.receiver.SetupProxyCorrectionInput(3, 1);
  Lines expected = before.lines();
  // With an empty list the comparisons below would no longer show that the input is set up at all.
  ASSERT_FALSE(expected.empty());
  expected.push_back("%WRAPPING%set,dev/ser/c/ewrap,on");
  // The input set-up leaves the terminal taking tagged lines: the untagged
  // ones get the empty tag.
  const Lines echo = {"%%set,dev/ser/c/imode,none", "%%set,dev/ser/c/echo,/cur/term",
                      "%%set,dev/ser/c/imode,echo"};
  expected.insert(expected.end(), echo.begin(), echo.end());

  Rig full;
  EXPECT_TRUE(full.receiver.SetSerialCEcho(true));
  EXPECT_EQ(full.lines(), expected);

  // Strips the empty tag, so that a line compares equal whether or not the terminal had reached
  // tagged input. Lines with a real tag stay as they are.
  const auto untagged = [](Lines lines) {
    for (std::string& line : lines)
      if (line.rfind("%%", 0) == 0) line.erase(0, 2);
    return lines;
  };
  // Number of the wrapping line, counted from 1: the input set-up, then wrapping, then the three
  // echo lines.
  const std::size_t setUp = expected.size() - echo.size();
  for (std::size_t k = 1; k <= expected.size(); ++k) {
    Rig rig;
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    const bool result = rig.receiver.SetSerialCEcho(true);
    const Lines lines = rig.lines();
    // Up to and including the wrapping line a refusal does not change the result. After it, a
    // refused echo line ends the script and gives false.
    if (k <= setUp) {
      // A refused set-up line may leave the terminal untagged; the echo lines go out either way.
      EXPECT_TRUE(result) << "write " << k << " refused";
      const long tail = k == setUp ? 3 : 4;  // the wrapping line too, unless it was the refused one
      // Keeps lines.end() - tail inside the list; a shorter list would make the iterators invalid.
      ASSERT_GE(lines.size(), static_cast<std::size_t>(tail)) << "write " << k << " refused";
      EXPECT_EQ(untagged(Lines(lines.end() - tail, lines.end())),
                untagged(Lines(expected.end() - tail, expected.end())))
          << "write " << k << " refused";
    } else {
      EXPECT_FALSE(result) << "write " << k << " refused";
      EXPECT_EQ(rig.tried(), k) << "write " << k << " refused";
      // The accepted lines are exactly those before the refused one: k tries, k - 1 lines.
      EXPECT_EQ(lines, Lines(expected.begin(), expected.begin() + static_cast<long>(k - 1)));
    }
  }
}

}  // namespace
