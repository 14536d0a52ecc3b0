/*
 * Runs the serial auto-connect search on pseudo-terminals reached as COM ports, with a receiver
 * that understands only the rate it is set to. Some tests run the whole search and compare the
 * trace, the reported statuses and failures, the port handed to the device and the stored
 * settings. Others stop after PrepareSearch and read the port and baud lists through a subclass
 * that exposes them. Time comes from a manual clock that advances by itself, so a search of five
 * minutes can be checked to the millisecond. Controller profile and settings store are shared by
 * the whole process, which is why the fixture resets the values it depends on.
 */
#include "autoconnect/auto_connect_rs232.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "autoconnect/serial_search_kit.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "ports/comm_registry_info.h"
#include "ports/serial_port.h"
#include "support/device_settings_scope.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/test_owner.h"

namespace {

using serialsearch::RateBoundReceiver;
using serialsearch::StampedTrace;
using serialsearch::StrictDevice;
using testsupport::Pty;
using testsupport::ScopedComPort;
using testsupport::TestOwner;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using Ints = std::vector<std::int32_t>;

// The search's lists as a test reads them.
class Rs232Search : public AutoConnectRs232 {
 public:
  using AutoConnectRs232::AutoConnectRs232;
  using AutoConnectRs232::LoadLastDevice;
  using AutoConnectRs232::m_BaudIndex;
  using AutoConnectRs232::m_Bauds;
  using AutoConnectRs232::m_IsBluetooth;
  using AutoConnectRs232::m_Ports;
  using AutoConnectRs232::m_Repeats;
  using AutoConnectRs232::PrepareSearch;
};

// Builds on a default profile, so flags from an earlier call do not linger. Port 12 and baud index
// 7 are filled in even when both flags are false; the station test with a configured port expects
// to find them in its lists.
void SetController(int code, bool fixedStationPort = false, bool configuredStationPort = false) {
  platform::ControllerProfile profile;
  profile.modelCode = code;
  profile.hasFixedInternalStationPort = fixedStationPort;
  profile.hasConfigurableInternalStationPort = configuredStationPort;
  profile.internalStationPortNumber = 12;
  profile.internalStationBaudIndex = 7;
  platform::SetControllerProfile(profile);
}

class AutoConnectRs232Test : public ::testing::Test {
 protected:
  explicit AutoConnectRs232Test(int deviceType = device_types::kGnssReceiver) : device(deviceType) {
    owner.GetDeviceProxy()->SetDevice(&device);
    ConnectionParams& params = worker.Params();
    params.deviceType = deviceType;
    // Eight data bits and parity 0 appear as N/8/1 in the traced search line.
    params.port.dataBits = 8;
    params.port.parity = 0;
    // The last rates of earlier searches in this process are not this test's.
    qfutils::GetAppSettingsStore().Write(L"8", 4, 0);
    qfutils::GetAppSettingsStore().Write(L"9", 4, 0);
    vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
  }
  // The device is a member and dies with the fixture, so the owner's proxy must let go of it
  // first. The default profile is put back because SetController changes it for the process.
  ~AutoConnectRs232Test() override {
    owner.GetDeviceProxy()->SetDevice(nullptr);
    platform::SetControllerProfile(platform::ControllerProfile());
  }

  // The search on a pseudo-terminal reached as COMn.
  void UsePort(unsigned number) {
    // Maps COMn to the pseudo-terminal for as long as the fixture holds the object; a second call
    // replaces the mapping.
    com = std::make_unique<ScopedComPort>(number, pty.path());
    worker.Params().port.portNumber = static_cast<std::int32_t>(number);
  }
  std::int32_t Stored(const wchar_t* key) {
    std::int32_t value = -1;
    qfutils::GetAppSettingsStore().Read(key, value);
    return value;
  }

  // The clock starts at 1000 ms and is declared before the scope that installs it, so it is still
  // there when that scope ends.
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  StampedTrace trace;
  TestOwner owner;
  StrictDevice device;
  ConnectWorker worker{&owner};
  Pty pty;
  std::unique_ptr<ScopedComPort> com;
};

// The rates behind the index list 4, 0, 4, 1, 4, 2 and so on: 115200 is index 4 and comes before
// each other rate. Counting from one, 9600 is the sixteenth entry.
const std::vector<std::string> kReceiverBaudList = {
    "115200", "921600", "115200", "460800", "115200", "230400", "115200", "153600",
    "115200", "57600",  "115200", "38400",  "115200", "19200",  "115200", "9600",
    "115200", "4800",   "115200", "2400",   "115200", "1200"};

TEST_F(AutoConnectRs232Test, ReceiverOnCableIsFoundAtTheFirstProbeAndRemembered) {
  UsePort(71);
  RateBoundReceiver receiver(pty, 115200);
  // A different port is stored beforehand, so the later check on 71 proves that the search
  // overwrote it.
  qfutils::GetAppSettingsStore().Write(L"1", 3, 0);
  AutoConnectRs232 search(worker);

  EXPECT_TRUE(search.Run());

  ASSERT_EQ(trace.after("Trying connection on: ").size(), 1u);
  EXPECT_EQ(trace.after("Trying connection on: ")[0],
            "ports {COM71:} bauds {115200 921600 115200 460800 115200 230400 115200 153600 115200 57600 "
            "115200 38400 115200 19200 115200 9600 115200 4800 115200 2400 115200 1200} settings N/8/1 "
            "instrument GNSS");
  EXPECT_EQ(trace.after("Attempting connection at baud: "), std::vector<std::string>{"115200"});
  EXPECT_EQ(receiver.fake().lines(),
            (std::vector<std::string>{"STOP-OUTPUT", "%CON_TEST%print,cur/term/imode"}));
  // The port has to reach the device still open and at the rate that answered, since the
  // connection goes on using it.
  auto handed = std::dynamic_pointer_cast<CWCE_RS232Port>(device.GetPort());
  ASSERT_NE(handed, nullptr);
  EXPECT_TRUE(handed->isOpen());
  EXPECT_EQ(handed->getBaudRate(), 115200);
  EXPECT_EQ(device.statuses(),
            (std::vector<int>{ECS_DISCONNECTED, ECS_CONNECTING, ECS_CONNECTING, ECS_DEV_FOUND}));
  EXPECT_EQ(worker.Params().port.activePort, 71);
  EXPECT_EQ(worker.Params().port.activeBaudIndex, 4);
  EXPECT_EQ(Stored(L"1"), 71) << "the port that answered, not the one stored before";
  EXPECT_EQ(Stored(L"8"), 4);
}

TEST_F(AutoConnectRs232Test, ReceiverAt9600IsFoundAtTheSixteenthRateAndMovedToTheConfiguredOne) {
  UsePort(72);
  RateBoundReceiver receiver(pty, 9600);
  AutoConnectRs232 search(worker);

  EXPECT_TRUE(search.Run());

  std::vector<std::string> expected(kReceiverBaudList.begin(), kReceiverBaudList.begin() + 16);
  // Sixteen probes lead up to 9600; the seventeenth attempt checks the receiver again at the rate
  // it was told to take.
  expected.push_back("115200");  // after the rate change
  EXPECT_EQ(trace.after("Attempting connection at baud: "), expected);
  EXPECT_EQ(receiver.rate(), 115200u);
  const std::vector<std::string> lines = receiver.fake().lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "%SETRATE%set,/par/cur/term/rate,115200"), 1);
  // The first fifteen entries of the list fail, and the sixteenth answers.
  EXPECT_EQ(device.failures().size(), 15u) << "each refused probe is reported";
  // The entry starts with the port number. The second value is 2 here, for a probe without an
  // accepted answer, and 1 in the test whose port does not open.
  EXPECT_EQ(device.failures()[0], (std::vector<std::int32_t>{72, 2, 0}));
  EXPECT_EQ(device.GetPort()->getBaudRate(), 115200);
  EXPECT_EQ(Stored(L"8"), 4) << "the rate it now runs at";
}

TEST_F(AutoConnectRs232Test,
       ReceiverThatDoesNotFollowTheRateChangeIsNotTakenAndTheListPrefersTheConfiguredRate) {
  UsePort(73);
  RateBoundReceiver receiver(pty, 9600);
  // The receiver accepts the rate command but keeps running at 9600, so the probe after the change
  // gets no valid answer.
  receiver.stayAtRate(true);
  // Index 8 is 9600, which puts that rate at the front of the first list.
  qfutils::GetAppSettingsStore().Write(L"8", 8, 0);  // found at 9600 last time
  Rs232Search search(worker);

  EXPECT_FALSE(search.Run()) << "it never ran at the configured rate";

  const std::vector<std::string> attempts = trace.after("Attempting connection at baud: ");
  ASSERT_GE(attempts.size(), 6u);
  // 9600 answers and accepts the change but stays: the list is then the
  // configured rate's, from the entry after the one that answered.
  EXPECT_EQ(std::vector<std::string>(attempts.begin(), attempts.begin() + 6),
            (std::vector<std::string>{"9600", "115200", "921600", "115200", "460800", "115200"}));
  // Index 4 is 115200, so the stored index 8 no longer decides where the search stands.
  EXPECT_EQ(search.m_BaudIndex, 4);
  EXPECT_EQ(std::dynamic_pointer_cast<CWCE_RS232Port>(device.GetPort()), nullptr)
      << "no port was handed over";
  EXPECT_EQ(device.statuses().back(), ECS_DISCONNECTED);
}

TEST_F(AutoConnectRs232Test, KindWithoutSetUpFailsAtOnceAfterTheGuardLine) {
  worker.Params().deviceType = device_types::kSecondGnssReceiver;
  // The port itself is usable, so the failure can only come from the device type, for which the
  // port list stays empty.
  UsePort(74);
  AutoConnectRs232 search(worker);
  const std::int64_t start = clock.nowNs();

  EXPECT_FALSE(search.Run());

  // An unmoved clock means that the search neither paused nor waited for a reply; for the same
  // reason ECS_CONNECTING is missing from the statuses below.
  EXPECT_EQ(clock.nowNs(), start) << "no search for nothing";
  EXPECT_EQ(trace.with("GUARD ERROR: (m_Ports.empty()) should be false.").size(), 1u);
  EXPECT_TRUE(trace.with("Trying connection on").empty());
  EXPECT_EQ(device.statuses(), std::vector<int>{ECS_DISCONNECTED});
}

TEST_F(AutoConnectRs232Test, PortThatDoesNotOpenIsReportedAndTheSearchEndsAtItsDeadline) {
  worker.Params().port.portNumber = 250;  // no device behind it
  AutoConnectRs232 search(worker);
  const std::int64_t start = clock.nowNs();

  EXPECT_FALSE(search.Run());

  EXPECT_EQ((clock.nowNs() - start) / platform::kNsPerMs, 300000);
  const auto failures = device.failures();
  // One failure for each pass: the first at once, then one after each of the 300000 / 500 = 600
  // pauses.
  ASSERT_EQ(failures.size(), 601u);
  EXPECT_EQ(failures[0], (std::vector<std::int32_t>{250, 1, 2}));
  EXPECT_EQ(device.statuses().back(), ECS_DISCONNECTED);
}

// ---- The set-ups --------------------------------------------------------------------

struct SetUpRow {
  const char* name;
  std::int32_t deviceType;
  int controllerCode;
  bool bluetoothPort;
  std::int32_t portNumber;
  std::int32_t linkKind;
  Ints ports;
  // Baud indices, not rates: 4 is 115200, 6 is 38400, 8 is 9600 and 9 is 4800.
  Ints bauds;
  // How many times a rate is tried in one step; the Bluetooth station test below shows eight
  // probes in a row.
  std::uint32_t repeats;
  const char* logged;  // a trace line the set-up writes, or null
};

TEST_F(AutoConnectRs232Test, SetUpsTakeTheirPortsAndRatesByDeviceAndController) {
  using namespace device_types;
  const Ints receiverList = {4, 0, 4, 1, 4, 2, 4, 3, 4, 5, 4, 6, 4, 7, 4, 8, 4, 9, 4, 10, 4, 11};
  // Port 31 is not the internal port of any controller listed here, so the expected port tells
  // where it came from: 31 is the configured one, another number was chosen for the controller. A
  // Bluetooth port keeps 31 even on code 10, where a cable search for the receiver moves to COM2.
  const SetUpRow rows[] = {
      {"receiver, other controller", kGnssReceiver, 0, false, 31, 0, {31}, receiverList, 1, nullptr},
      {"receiver, code 7", kGnssReceiver, 7, false, 31, 0, {6}, receiverList, 1, nullptr},
      {"receiver, code 8", kGnssReceiver, 8, false, 31, 0, {31}, receiverList, 1, nullptr},
      {"receiver, code 10", kGnssReceiver, 10, false, 31, 0, {2}, receiverList, 1, nullptr},
      {"receiver, code 5", kGnssReceiver, 5, false, 31, 0, {31}, receiverList, 1, nullptr},
      {"receiver, Bluetooth port", kGnssReceiver, 10, true, 31, 0, {31}, {4}, 1, nullptr},
      {"machine receiver", kMachineReceiver, 0, false, 31, 0, {31}, {4, 1, 2, 5, 6, 7, 8}, 1, nullptr},
      {"NMEA, code 10", kNmeaReceiver, 10, false, 31, 0, {3}, {8}, 1, "Internal NMEA GPS port is COM3"},
      {"NMEA, code 2", kNmeaReceiver, 2, false, 31, 0, {1}, {9}, 1, "Internal NMEA GPS port is COM1"},
      {"NMEA, code 9", kNmeaReceiver, 9, false, 31, 0, {31}, {9}, 1, "Internal NMEA GPS port is COM31:"},
      {"NMEA, code 9, no port",
       kNmeaReceiver,
       9,
       false,
       0,
       0,
       {0},
       {9},
       1,
       "Internal NMEA GPS port is Not Available"},
      {"NMEA, code 7", kNmeaReceiver, 7, false, 31, 0, {6}, {9}, 1, nullptr},
      {"NMEA, other controller", kNmeaReceiver, 0, false, 31, 0, {31}, {9}, 1, nullptr},
      {"station, other controller", kTotalStation, 0, false, 31, 0, {1}, {6}, 8, nullptr},
      {"station, code 10", kTotalStation, 10, false, 31, 0, {2}, {6}, 8, nullptr},
      {"station, SS radio", kTotalStation, 10, false, 31, 5, {3}, {6}, 8, "failed to set up SS Radio TS"},
      {"station, code 7", kTotalStation, 7, false, 31, 0, {6}, {6}, 8, "failed to set up daisy chain for TS"},
      {"station, Bluetooth port", kTotalStation, 0, true, 31, 0, {31}, {6}, 8, nullptr},
  };
  for (const SetUpRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Both internal station port flags stay false here, so the stations in this table do not take
    // the ports of the internal-port test further down.
    SetController(row.controllerCode);
    ConnectionParams& params = worker.Params();
    params.deviceType = row.deviceType;
    params.port.flag0 = row.bluetoothPort ? 1 : 0;
    params.port.portNumber = row.portNumber;
    // Index 6 comes back only in the station rows; the receiver rows build their lists from other
    // values.
    params.port.baudIndex = 6;
    params.instrument.linkKind = row.linkKind;
    // A fresh search for each row keeps the lists of one set-up out of the next.
    Rs232Search search(worker);
    search.LoadLastDevice();
    ASSERT_TRUE(search.PrepareSearch());
    EXPECT_EQ(search.m_Ports, row.ports);
    EXPECT_EQ(search.m_Bauds, row.bauds);
    EXPECT_EQ(search.m_Repeats, row.repeats);
    EXPECT_EQ(search.m_IsBluetooth, row.bluetoothPort);
    if (row.logged != nullptr) {
      // The trace is not cleared between rows, so a text must have been written exactly once up to
      // this row, not merely once within it.
      EXPECT_EQ(trace.with(row.logged).size(), 1u);
    }
  }
}

TEST_F(AutoConnectRs232Test, NmeaReceiverTakesTheRegistryPortOrTheSettingsRate) {
  // The values are forgotten before the scope, so that this search sees the settings below, and
  // again after it, so that COM4 does not reach later tests.
  vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
  {
    // With these settings code 10 yields port 4 and index 7 (19200). The table above shows the
    // same controller without them: port 3 and index 8 (9600).
    testsupport::ScopedDeviceSettings settings([](qfutils::DeviceSettings& s) {
      s.internalGpsPortName = L"COM4:";
      s.baudRate = 19200;
    });
    SetController(10);
    worker.Params().deviceType = device_types::kNmeaReceiver;
    Rs232Search search(worker);
    search.LoadLastDevice();
    ASSERT_TRUE(search.PrepareSearch());
    EXPECT_EQ(search.m_Ports, Ints{4});
    EXPECT_EQ(search.m_Bauds, Ints{7});
    EXPECT_EQ(trace.with("Internal NMEA GPS port is COM4:").size(), 1u);
  }
  vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
}

TEST_F(AutoConnectRs232Test, StationsOnAnInternalPortTakeItsPortAndRate) {
  worker.Params().deviceType = device_types::kTotalStation;
  const struct {
    const char* name;
    bool fixed;
    bool configured;
    Ints ports;
    Ints bauds;
  } rows[] = {
      {"fixed", true, true, {7}, {5}},
      {"configured", false, true, {12}, {7}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetController(0, row.fixed, row.configured);
    Rs232Search search(worker);
    ASSERT_TRUE(search.PrepareSearch());
    EXPECT_EQ(search.m_Ports, row.ports);
    EXPECT_EQ(search.m_Bauds, row.bauds);
  }
}

class BluetoothStationSearch : public AutoConnectRs232Test {
 protected:
  // The type goes through the fixture's constructor because the strict device is built with it;
  // changing only the worker's parameters would leave a GNSS device behind a station search.
  BluetoothStationSearch() : AutoConnectRs232Test(device_types::kTotalStation) {}
};

TEST_F(BluetoothStationSearch, EachStepReopensThePortAfterTheBluetoothThrottle) {
  UsePort(75);
  RateBoundReceiver receiver(pty, 9600);  // the station runs at 9600; it is asked at 57600
  ConnectionParams& params = worker.Params();
  // Families 0 and 8 would be reported as found without a search, and no port would be probed.
  params.instrument.family = 3;  // a station that is searched
  params.port.flag0 = 1;
  params.port.baudIndex = 5;
  AutoConnectRs232 search(worker);

  EXPECT_FALSE(search.Run());

  EXPECT_EQ(trace.after("Trying connection on: ").at(0),
            "ports {COM75:} bauds {57600} settings N/8/1 instrument TS(Bluetooth)");
  const auto attempts = trace.with("Attempting connection at baud: 57600");
  ASSERT_GE(attempts.size(), 24u);
  // Eight probes of 500 ms, the close (100 ms), the pulses between steps
  // (1500 ms), then the throttle's rest of five seconds since the close
  // (3500 ms) and its 500 ms: a step every 9600 ms.
  const std::int64_t start = attempts[0].atMs;
  // For example attempt 9 is the second probe of the second step: 1 * 9600 + 1 * 500 = 10100 ms
  // after the first. The 24 attempts checked cover three whole steps.
  for (std::size_t i = 0; i < 24; ++i)
    EXPECT_EQ(attempts[i].atMs - start,
              static_cast<std::int64_t>(i / 8) * 9600 + static_cast<std::int64_t>(i % 8) * 500)
        << "attempt " << i;
  // The deadline ends the search between steps, not in the middle of the eight probes.
  EXPECT_EQ(attempts.size() % 8, 0u) << "a step tries all eight times";
  EXPECT_EQ(device.statuses().back(), ECS_DISCONNECTED);
}

}  // namespace
