// Modem, SIM and Bluetooth PIN lines; cellular profile, network state, slot
// power, the NTRIP server set-up, the connection probe and the power-off, on
// the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "platform/format.h"
#include "ports/traffic_log.h"
#include "support/recording_receiver_sink.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/timed_port.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using vrn::comm::vrn_ports::IPort;

using ModemStepsTest = cfgkit::ConfigTest;

struct WireRow {
  const char* name;
  std::function<void(Rig&)> run;
  Lines lines;
};

void ExpectWire(const std::vector<WireRow>& rows) {
  for (const WireRow& row : rows) {
    Rig rig;
    row.run(rig);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    for (const auto& write : rig.port->writes())
      EXPECT_TRUE(write.framed && write.checkOk) << row.name << ": " << write.text;
  }
}

NtripServerSettings Server() {
  NtripServerSettings s;
  s.casterAddress = "caster.example.net";
  s.casterPort = 2101;
  s.user = "alice";
  s.password = "pw1";
  s.mountPoint = "MP01";
  return s;
}

void LinkUp(Rig& r) { r.receiver.SetConnectionStatus(ECS_DEV_FOUND); }

// The bytes as a port trace dumps them.
std::string Hex(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) out += platform::Format(out.empty() ? "%02X" : " %02X", c);
  return out;
}

// ---- Modem, SIM cards and Bluetooth -----------------------------------------------------

TEST_F(ModemStepsTest, ModemSimAndBluetoothLines) {
  ExpectWire({
      {"dial-up on b",
       [](Rig& r) { r.receiver.ModemDialUp("5551234", 'b'); },
       {"%GSMDIALUP%set,dev/phone/b/dialup,5551234"}},
      {"hang-up on b carries the dial-up tag",
       [](Rig& r) { r.receiver.ModemHangUp('b'); },
       {"%GSMDIALUP%set,dev/phone/b/hangup"}},
      {"status of port 3 in detail",
       [](Rig& r) { r.receiver.QueryModemStatus(3, true); },
       {"%GSMSTATUSMODEd%print,modem/d/mode", "%GSMSTATUSERRORd%print,modem/d/err",
        "%GSMSTATUSSTATEd%print,modem/d/state"}},
      {"status of port 3, profile only",
       [](Rig& r) { r.receiver.QueryModemStatus(3, false); },
       {"%GSMPROFILE%print,com/d/cur/report"}},
      {"status of port -1 names a space",
       [](Rig& r) { r.receiver.QueryModemStatus(-1, false); },
       {"%GSMPROFILE%print,com/ /cur/report"}},
      {"state of port 100000 is c",
       [](Rig& r) { r.receiver.QueryModemState(100000); },
       {"%GSMSTATE%print,modem/c/state"}},
      {"error of port 0", [](Rig& r) { r.receiver.QueryModemError(0); }, {"%GSMERROR%print,modem/a/err"}},
      {"PIN of port 1",
       [](Rig& r) { r.receiver.SetModemPin(1, "1234"); },
       {"%GSMSETPIN%set,modem/b/pin,1234"}},
      {"dial number of port 2",
       [](Rig& r) { r.receiver.SetModemDialNumber(2, "+49301234"); },
       {"%GSMSETNUMBER%set,modem/c/dial,+49301234"}},
      {"mode of port 3",
       [](Rig& r) { r.receiver.SetModemMode(3, "gprs"); },
       {"%GSMSETMODE%set,modem/d/mode,gprs"}},
      {"both SIM cards, then the active one",
       [](Rig& r) { r.receiver.QuerySimStatus(); },
       {"%SIM1STATUS%print,ppp/sim1", "%SIM2STATUS%print,ppp/sim2", "%ACTIVESIM%print,ppp/sim"}},
      {"active SIM 2", [](Rig& r) { r.receiver.SetActiveSim(2); }, {"%SETACTIVESIM%set,ppp/sim,2"}},
      {"Bluetooth PIN query, 1029 under /app",
       [](Rig& r) {
         r.receiver.setModel(1029);
         r.receiver.QueryBluetoothPin();
       },
       {"%BT_PIN%print,/app/bt/device/pincode"}},
      {"Bluetooth PIN query, 1030 under /par",
       [](Rig& r) {
         r.receiver.setModel(1030);
         r.receiver.QueryBluetoothPin();
       },
       {"%BT_PIN%print,/par/bt/device/pincode"}},
      {"Bluetooth PIN, 1029 under /app",
       [](Rig& r) {
         r.receiver.setModel(1029);
         r.receiver.SetBluetoothPin("0000");
       },
       {"%SET_BT_PIN%set,/app/bt/device/pincode,\"0000\""}},
      {"Bluetooth PIN, 1030 under /par; a comma stays inside the quotes",
       [](Rig& r) {
         r.receiver.setModel(1030);
         r.receiver.SetBluetoothPin("12,{34}");
       },
       {"%SET_BT_PIN%set,/par/bt/device/pincode,\"12,{34}\""}},
      {"inquiry stop: the result messages first",
       [](Rig& r) { r.receiver.StopBluetoothInquiry(); },
       {"dm,,kvl/{BD,SD}", "%BTAK_INQ_STOP%set,bt/inquiry/run,n"}},
      {"client address",
       [](Rig& r) { r.receiver.QueryBluetoothClientAddress(); },
       {"%BT_CLIENT_ADDR%print,bt/client/addr"}},
      {"client off",
       [](Rig& r) { r.receiver.DisconnectBluetoothClient(); },
       {"%DISCONNECT_BT%set,bt/client/enable,off"}},
  });
}

TEST_F(ModemStepsTest, ModemScriptsEndAtTheFirstRefusedLine) {
  cfgkit::ExpectEndsAtEachRefusal("modem status in detail",
                                  [](Rig& r) { r.receiver.QueryModemStatus(2, true); });
  cfgkit::ExpectEndsAtEachRefusal("SIM status", [](Rig& r) { r.receiver.QuerySimStatus(); });
  // A refused message-off line leaves the search running.
  cfgkit::ExpectEndsAtEachRefusal("inquiry stop", [](Rig& r) { r.receiver.StopBluetoothInquiry(); });
}

// The letter of dial-up and hang-up comes as the command's integer.
TEST_F(ModemStepsTest, DialUpAndHangUpTakeOnlySerialPortLetters) {
  for (const char letter : {'a', 'd'}) {
    Rig rig;
    EXPECT_TRUE(rig.receiver.ModemDialUp("555", letter)) << letter;
    EXPECT_TRUE(rig.receiver.ModemHangUp(letter)) << letter;
    EXPECT_EQ(rig.tried(), 2u) << letter;
  }
  testsupport::TraceCapture trace;
  for (const char letter : {'e', '`', 'A', ' ', '\0', '\n', '%', static_cast<char>(-123)}) {
    Rig rig;
    EXPECT_FALSE(rig.receiver.ModemDialUp("555", letter)) << static_cast<int>(letter);
    EXPECT_FALSE(rig.receiver.ModemHangUp(letter)) << static_cast<int>(letter);
    EXPECT_EQ(rig.tried(), 0u) << static_cast<int>(letter);
  }
  EXPECT_EQ(trace.count("ModemDialUp(): port letter refused"), 8);
  EXPECT_EQ(trace.count("ModemHangUp(): port letter refused"), 8);
}

// ---- Cellular profile, network state, power and the NTRIP server --------------------

TEST_F(ModemStepsTest, CellularNtripAndPowerLines) {
  ExpectWire({
      {"profile values of port 2",
       [](Rig& r) { r.receiver.QueryModemProfileValue(2, false, "P1"); },
       {"%INTERNETPROFILE_P1%print,com/c/cur/report", "%OPNAMEPROFILESETVAR_P1%set,com/c/vname,cell.op.name",
        "%OPNAMEPROFILEREAD_P1%print,com/c/vvalue", "%%set,com/c/vname,cell.sq",
        "%SQPROFILE_P1%print,com/c/vvalue"}},
      {"Internet values of port 2",
       [](Rig& r) { r.receiver.QueryModemProfileValue(2, true, "P1"); },
       {"%INTERNETSTATUS_P1_c%print,ppp/state", "%INTERNETSPEED_P1_c%print,ppp/speed"}},
      {"port 7 reads as c",
       [](Rig& r) { r.receiver.QueryModemProfileValue(7, true, "X"); },
       {"%INTERNETSTATUS_X_c%print,ppp/state", "%INTERNETSPEED_X_c%print,ppp/speed"}},
      {"port -1 puts a space into the path",
       [](Rig& r) { r.receiver.QueryModemProfileValue(-1, false, "P1"); },
       {"%INTERNETPROFILE_P1%print,com/ /cur/report", "%OPNAMEPROFILESETVAR_P1%set,com/ /vname,cell.op.name",
        "%OPNAMEPROFILEREAD_P1%print,com/ /vvalue", "%%set,com/ /vname,cell.sq",
        "%SQPROFILE_P1%print,com/ /vvalue"}},
      {"network state of port 0",
       [](Rig& r) { r.receiver.QueryNetworkStatus(0, "Q"); },
       {"%NTRIPSTATUS_Q_a%print,ntrip/state", "%MOBILESTATUS_Q_a%print,mobile/state",
        "%TCP_ERROR_Q_a%print,net/tcpc/error", "%NTRIPERROR_Q_a%print,ntrip/error"}},
      {"network off, profile kept",
       [](Rig& r) { r.receiver.DisableNetworkProfile(true); },
       {"%NTRIPMOBILEOFF%set,ntrip/mode,off\n"}},
      {"network and profile off",
       [](Rig& r) { r.receiver.DisableNetworkProfile(false); },
       {"%NTRIPMOBILEOFF%set,ntrip/mode,off\n", "%PROFILEOFF%set,com/c/mode,off\n"}},
      {"modem connection reset: tags 1, 2, 4, 5",
       [](Rig& r) { r.receiver.ResetModemConnection(); },
       {"%RESETCONN1%set,modem/c/mode,off", "%RESETCONN2%set,pwr/slots,off", "%RESETCONN4%set,pwr/slots,on",
        "%RESETCONN5%set,modem/c/mode,gprs"}},
      {"slot 3 off under the _ON tag, then on",
       [](Rig& r) { r.receiver.PowerCycleSlot(3); },
       {"%SETPOWERONSLOT_ON%set,pwr/3,n", "%SETPOWERONSLOT_OFF%set,pwr/3,y"}},
      {"mobile base address",
       [](Rig& r) { r.receiver.QueryMobileBaseAddress(); },
       {"%TCPIPADDRESS%print,mobile/base"}},
      {"radio board on",
       [](Rig& r) { r.receiver.SetModemPowerMode(true); },
       {"%R2_SET_POWER%set,pwr/pb/r2/mode,on"}},
      {"radio board off",
       [](Rig& r) { r.receiver.SetModemPowerMode(false); },
       {"%R2_SET_POWER%set,pwr/pb/r2/mode,off"}},
      {"NTRIP server",
       [](Rig& r) { r.receiver.SetupNtripServer(Server()); },
       {"%%set,ntrip/server/addr,caster.example.net", "%%set,ntrip/server/port,2101",
        "%%set,ntrip/server/user,alice", "%%set,ntrip/server/passwd,pw1",
        "%%set,ntrip/server/mountpt/name,MP01", "%%set,ntrip/data/port,/dev/ntrip/a",
        "%%set,ntrip/mode,server"}},
      {"NTRIP server port beyond the int range",
       [](Rig& r) {
         NtripServerSettings s = Server();
         s.casterPort = 4294967295u;
         r.port->refuseWrite(3, IPort::PortError);
         r.receiver.SetupNtripServer(s);
       },
       {"%%set,ntrip/server/addr,caster.example.net", "%%set,ntrip/server/port,4294967295"}},
      {"connection probe", [](Rig& r) { r.receiver.CheckConnectionStatus(); }, {"%CHECK_CONNECTION_STATUS%"}},
      {"power-off with the link up",
       [](Rig& r) {
         LinkUp(r);
         r.receiver.SetPowerOff();
       },
       {"%SETPWOFF%set,power,off"}},
  });
}

TEST_F(ModemStepsTest, CellularScriptsEndAtTheFirstRefusedLine) {
  cfgkit::ExpectEndsAtEachRefusal("profile values",
                                  [](Rig& r) { r.receiver.QueryModemProfileValue(2, false, "P1"); });
  cfgkit::ExpectEndsAtEachRefusal("Internet values",
                                  [](Rig& r) { r.receiver.QueryModemProfileValue(0, true, "P"); });
  cfgkit::ExpectEndsAtEachRefusal("network state", [](Rig& r) { r.receiver.QueryNetworkStatus(1, "Q"); });
  cfgkit::ExpectEndsAtEachRefusal("network and profile off",
                                  [](Rig& r) { r.receiver.DisableNetworkProfile(false); });
  // A refused fourth line leaves the slots unpowered.
  cfgkit::ExpectEndsAtEachRefusal("modem connection reset",
                                  [](Rig& r) { r.receiver.ResetModemConnection(); });
  cfgkit::ExpectEndsAtEachRefusal("slot power cycle", [](Rig& r) { r.receiver.PowerCycleSlot(2); });
  // Refused at the user line, neither the password nor the mode line goes out.
  cfgkit::ExpectEndsAtEachRefusal("NTRIP server", [](Rig& r) { r.receiver.SetupNtripServer(Server()); });
}

// A script that answers gives the result of its last send.
TEST_F(ModemStepsTest, ScriptsReportTheirLastSend) {
  const struct {
    const char* name;
    std::function<bool(Rig&)> run;
  } rows[] = {
      {"dial-up", [](Rig& r) { return r.receiver.ModemDialUp("5", 'a'); }},
      {"hang-up", [](Rig& r) { return r.receiver.ModemHangUp('c'); }},
      {"modem state", [](Rig& r) { return r.receiver.QueryModemState(1); }},
      {"SIM status", [](Rig& r) { return r.receiver.QuerySimStatus(); }},
      {"active SIM", [](Rig& r) { return r.receiver.SetActiveSim(1); }},
      {"Bluetooth PIN query", [](Rig& r) { return r.receiver.QueryBluetoothPin(); }},
      {"inquiry stop", [](Rig& r) { return r.receiver.StopBluetoothInquiry(); }},
      {"client address", [](Rig& r) { return r.receiver.QueryBluetoothClientAddress(); }},
      {"client off", [](Rig& r) { return r.receiver.DisconnectBluetoothClient(); }},
      {"profile values", [](Rig& r) { return r.receiver.QueryModemProfileValue(2, false, "P1"); }},
      {"Internet values", [](Rig& r) { return r.receiver.QueryModemProfileValue(2, true, "P1"); }},
      {"network off, profile kept", [](Rig& r) { return r.receiver.DisableNetworkProfile(true); }},
      {"network and profile off", [](Rig& r) { return r.receiver.DisableNetworkProfile(false); }},
      {"modem connection reset", [](Rig& r) { return r.receiver.ResetModemConnection(); }},
      {"NTRIP server", [](Rig& r) { return r.receiver.SetupNtripServer(Server()); }},
      {"connection probe", [](Rig& r) { return r.receiver.CheckConnectionStatus(); }},
  };
  for (const auto& row : rows) {
    Rig full;
    EXPECT_TRUE(row.run(full)) << row.name;
    Rig refused;
    refused.port->refuseWrite(static_cast<int>(full.tried()), IPort::PortError);
    EXPECT_FALSE(row.run(refused)) << row.name;
    EXPECT_EQ(refused.tried(), full.tried()) << row.name;
  }
}

// ---- Outside values ----------------------------------------------------------------

// Each value is tried with one byte after another put into its middle: the
// bytes its place in the line cannot take send nothing of the step and are
// traced by field, the others go out as they are.
TEST_F(ModemStepsTest, ValuesThatWouldChangeTheLineSendNothing) {
  const std::string unquoted = std::string("\r\n\0,{}\"", 7);
  const std::string quoted = std::string("\r\n\0\"", 4);
  const std::string tag = std::string("\r\n\0%", 4);
  const std::string bytes = std::string("\r\n\0,{}\"%", 8);
  using Step = std::function<void(Rig&, const CVrnStringA&)>;
  const struct {
    const char* name;
    const char* traced;
    std::string refused;
    Step run;
  } rows[] = {
      {"dial-up number", "ModemDialUp(): dial number refused", unquoted,
       [](Rig& r, const CVrnStringA& v) { r.receiver.ModemDialUp(v, 'a'); }},
      {"modem PIN", "SetModemPin(): PIN refused", unquoted,
       [](Rig& r, const CVrnStringA& v) { r.receiver.SetModemPin(0, v); }},
      {"dial number", "SetModemDialNumber(): dial number refused", unquoted,
       [](Rig& r, const CVrnStringA& v) { r.receiver.SetModemDialNumber(0, v); }},
      {"mode word", "SetModemMode(): mode word refused", unquoted,
       [](Rig& r, const CVrnStringA& v) { r.receiver.SetModemMode(0, v); }},
      {"Bluetooth PIN between quotes", "SetBluetoothPin(): PIN refused", quoted,
       [](Rig& r, const CVrnStringA& v) { r.receiver.SetBluetoothPin(v); }},
      {"profile query name in the tags", "QueryModemProfileValue(): query name refused", tag,
       [](Rig& r, const CVrnStringA& v) { r.receiver.QueryModemProfileValue(0, false, v); }},
      {"network query name in the tags", "QueryNetworkStatus(): query name refused", tag,
       [](Rig& r, const CVrnStringA& v) { r.receiver.QueryNetworkStatus(0, v); }},
      {"caster address", "SetupNtripServer(): caster address refused", unquoted,
       [](Rig& r, const CVrnStringA& v) {
         NtripServerSettings s = Server();
         s.casterAddress = v;
         r.receiver.SetupNtripServer(s);
       }},
      {"NTRIP user", "SetupNtripServer(): user refused", unquoted,
       [](Rig& r, const CVrnStringA& v) {
         NtripServerSettings s = Server();
         s.user = v;
         r.receiver.SetupNtripServer(s);
       }},
      {"NTRIP password", "SetupNtripServer(): password refused", unquoted,
       [](Rig& r, const CVrnStringA& v) {
         NtripServerSettings s = Server();
         s.password = v;
         r.receiver.SetupNtripServer(s);
       }},
      {"mount point", "SetupNtripServer(): mount point refused", unquoted,
       [](Rig& r, const CVrnStringA& v) {
         NtripServerSettings s = Server();
         s.mountPoint = v;
         r.receiver.SetupNtripServer(s);
       }},
  };
  for (const auto& row : rows) {
    for (const char byte : bytes) {
      const std::string value = std::string("Zq7") + byte + "Wv9";
      const bool refused = row.refused.find(byte) != std::string::npos;
      testsupport::TraceCapture trace;
      Rig rig;
      row.run(rig, CVrnStringA(value));
      const std::string what = std::string(row.name) + ", byte " + std::to_string(static_cast<int>(byte));
      if (refused) {
        EXPECT_EQ(rig.tried(), 0u) << what;
        EXPECT_EQ(trace.count(row.traced), 1) << what;
        EXPECT_FALSE(trace.contains("Zq7")) << what;
        EXPECT_FALSE(trace.contains("Wv9")) << what;
      } else {
        EXPECT_GT(rig.tried(), 0u) << what;
        bool onTheWire = false;
        for (const std::string& line : rig.lines())
          onTheWire = onTheWire || line.find(value) != std::string::npos;
        EXPECT_TRUE(onTheWire) << what;
        EXPECT_EQ(trace.count(row.traced), 0) << what;
      }
    }
  }
}

// ---- Secrets -----------------------------------------------------------------------

// The secret reaches the wire, but neither the trace nor the traffic
// recording the driver attaches.
TEST_F(ModemStepsTest, SecretsReachOnlyTheWire) {
  const struct {
    const char* name;
    std::string secret;
    std::function<void(Rig&, const std::string&)> run;
    std::string line;    // with the secret
    std::string masked;  // the recording's start of the line's masked part
  } rows[] = {
      {"modem PIN", "97531", [](Rig& r, const std::string& s) { r.receiver.SetModemPin(2, s); },
       "%GSMSETPIN%set,modem/c/pin,97531", "set,modem/c/pin,*****"},
      {"Bluetooth PIN", "86420",
       [](Rig& r, const std::string& s) {
         r.receiver.setModel(1030);
         r.receiver.SetBluetoothPin(s);
       },
       "%SET_BT_PIN%set,/par/bt/device/pincode,\"86420\"", "set,/par/bt/device/pincode,*"},
      {"NTRIP password", "Kx9-pw",
       [](Rig& r, const std::string& s) {
         NtripServerSettings settings = Server();
         settings.password = s;
         r.receiver.SetupNtripServer(settings);
       },
       "%%set,ntrip/server/passwd,Kx9-pw", "set,ntrip/server/passwd,******"},
  };
  for (const auto& row : rows) {
    testsupport::ScopedDataFolder folder;
    vrn::comm::vrn_ports::PortTrafficLogOptions options;
    options.path = L"traffic.log";
    options.append = 0;
    testsupport::TraceCapture trace;
    {
      Rig rig;
      rig.port->setTraceEnabled(true);
      rig.receiver.AttachPortReader(std::make_unique<vrn::comm::vrn_ports::CommTrafficLog>(options));
      row.run(rig, row.secret);
      rig.receiver.ReleasePortReader();
      const Lines lines = rig.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << row.name;
    }
    const std::string recorded = testsupport::ReadText(folder.file("traffic.log"));
    EXPECT_NE(recorded.find(row.masked), std::string::npos) << row.name << ": " << recorded;
    EXPECT_EQ(recorded.find(row.secret), std::string::npos) << row.name;
    EXPECT_TRUE(trace.contains(Hex(std::string(row.secret.size(), '*')))) << row.name;
    EXPECT_FALSE(trace.contains(row.secret)) << row.name;
    EXPECT_FALSE(trace.contains(Hex(row.secret))) << row.name;
  }
}

// ---- Pauses ------------------------------------------------------------------------

using testsupport::TimedPort;

TEST_F(ModemStepsTest, SlotPausesComeBetweenOffAndOnOnly) {
  const struct {
    const char* name;
    std::function<void(CKVLReceiver&)> run;
    int refused;                      // 0: none
    std::vector<std::int64_t> since;  // of each write, from the first
    std::int64_t end;                 // from the first write to the return
  } rows[] = {
      {"reset: 5 s with the slots off",
       [](CKVLReceiver& r) { r.ResetModemConnection(); },
       0,
       {0, 20, 5040, 5060},
       5080},
      {"reset refused at the slots-off line",
       [](CKVLReceiver& r) { r.ResetModemConnection(); },
       2,
       {0, 20},
       20},
      {"slot: 1 s off", [](CKVLReceiver& r) { r.PowerCycleSlot(1); }, 0, {0, 1020}, 1040},
      {"slot refused at the off line", [](CKVLReceiver& r) { r.PowerCycleSlot(1); }, 1, {0}, 0},
  };
  for (const auto& row : rows) {
    const auto port = std::make_shared<TimedPort>();
    // At this rate a line takes no time on the wire: each is followed by
    // the driver's 20 ms, and the rest is the script's own pauses.
    port->reportBaudRate(INT_MAX);
    if (row.refused != 0) port->refuseWrite(row.refused, IPort::PortError);
    cfgkit::ConfigReceiver receiver;
    receiver.SetPort(port);
    row.run(receiver);
    const std::int64_t end = platform::Clock().nowNs() / platform::kNsPerMs;
    const std::vector<std::int64_t> times = port->times();
    ASSERT_FALSE(times.empty()) << row.name;
    std::vector<std::int64_t> since;
    for (const std::int64_t t : times) since.push_back(t - times.front());
    EXPECT_EQ(since, row.since) << row.name;
    EXPECT_EQ(end - times.front(), row.end) << row.name;
  }
}

// ---- Connection probe and power-off --------------------------------------------------

// Notes whether the port was open at every status report.
class StatusSink : public testsupport::RecordingReceiverSink {
 public:
  explicit StatusSink(std::shared_ptr<IPort> port) : port_(std::move(port)) {}
  bool OnMessage(CMessageBase* message) override {
    openAtReport.push_back(port_->isOpen());
    return RecordingReceiverSink::OnMessage(message);
  }
  std::vector<bool> openAtReport;

 private:
  std::shared_ptr<IPort> port_;
};

TEST_F(ModemStepsTest, PowerOffEndsTheConnectionFromTheDriversSide) {
  for (const int before : {ECS_DEV_FOUND, ECS_GOT_CAPS, ECS_DEVICE_READY}) {
    Rig rig;
    rig.receiver.SetConnectionStatus(ECS_DEV_FOUND);
    rig.receiver.SetConnectionStatus(before);
    StatusSink sink(rig.port);
    rig.receiver.SetStatusSink(&sink);
    EXPECT_TRUE(rig.receiver.SetPowerOff()) << before;
    EXPECT_EQ(rig.lines(), Lines{"%SETPWOFF%set,power,off"}) << before;
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"OnMessage 1", "OnMessage 2"})) << before;
    EXPECT_EQ(sink.openAtReport, (std::vector<bool>{true, false})) << before << ": closed in between";
    EXPECT_EQ(rig.receiver.GetConnectionStatus(), ECS_DISCONNECTED) << before;
    EXPECT_FALSE(rig.receiver.IsLinkUp()) << before;
    EXPECT_FALSE(rig.port->isOpen()) << before;
    rig.receiver.SetStatusSink(nullptr);
  }
}

TEST_F(ModemStepsTest, PowerOffWithoutTheLinkOrRefusedLeavesTheConnection) {
  const struct {
    const char* name;
    int status;
    bool refuse;
    std::size_t tried;
  } rows[] = {
      {"disconnected", ECS_DISCONNECTED, false, 0},
      {"connecting", ECS_CONNECTING, false, 0},
      {"after a failure", ECS_CONNECTION_FAILURE, false, 0},
      {"line refused", ECS_DEVICE_READY, true, 1},
  };
  for (const auto& row : rows) {
    Rig rig;
    if (row.status == ECS_DEVICE_READY) rig.receiver.SetConnectionStatus(ECS_DEV_FOUND);
    rig.receiver.SetConnectionStatus(row.status);
    const bool linkUp = rig.receiver.IsLinkUp();
    if (row.refuse) rig.port->refuseWrite(1, IPort::PortError);
    StatusSink sink(rig.port);
    rig.receiver.SetStatusSink(&sink);
    EXPECT_FALSE(rig.receiver.SetPowerOff()) << row.name;
    EXPECT_EQ(rig.tried(), row.tried) << row.name;
    EXPECT_TRUE(sink.calls().empty()) << row.name;
    EXPECT_EQ(rig.receiver.GetConnectionStatus(), row.status) << row.name;
    EXPECT_EQ(rig.receiver.IsLinkUp(), linkUp) << row.name;
    EXPECT_TRUE(rig.port->isOpen()) << row.name;
    rig.receiver.SetStatusSink(nullptr);
  }
}

// The probe only sends: its answer goes to the listener, and neither a sent
// nor a refused probe changes the connection.
TEST_F(ModemStepsTest, ConnectionProbeLeavesTheConnectionAlone) {
  for (const bool refuse : {false, true}) {
    Rig rig;
    rig.receiver.SetConnectionStatus(ECS_DEV_FOUND);
    rig.receiver.SetConnectionStatus(ECS_DEVICE_READY);
    rig.receiver.setProxyState(true, false);
    if (refuse) rig.port->refuseWrite(1, IPort::PortError);
    StatusSink sink(rig.port);
    rig.receiver.SetStatusSink(&sink);
    EXPECT_EQ(rig.receiver.CheckConnectionStatus(), !refuse);
    EXPECT_EQ(rig.port->writes().at(0).text, "%CHECK_CONNECTION_STATUS%") << "tagged already: no empty tag";
    EXPECT_TRUE(sink.calls().empty()) << refuse;
    EXPECT_EQ(rig.receiver.GetConnectionStatus(), ECS_DEVICE_READY) << refuse;
    EXPECT_TRUE(rig.receiver.IsLinkUp()) << refuse;
    EXPECT_TRUE(rig.port->isOpen()) << refuse;
    rig.receiver.SetStatusSink(nullptr);
  }
}

}  // namespace
