#include "api/dev_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/device_base.h"
#include "device/gnss_session_link.h"
#include "device/receiver_model.h"
#include "platform/registry.h"
#include "platform/ui_hooks.h"
#include "ports/comm_convert.h"
#include "support/trace_capture.h"

namespace {

const std::wstring kBluetoothPortsKey = L"Software\\Microsoft\\BlueTooth\\Serial\\Ports";

// Every test leaves the library as it found it: no models, no hooks, no ports.
class DevApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DevApi::ReleaseReceivers(true);
    for (IReceiverObserver* observer : DevApi::GetReceiverObserverList()->Snapshot())
      DevApi::GetReceiverObserverList()->Remove(observer);
    platform::ClearUiHooks();
    GnssHelper::SetSessionHooks({});
    for (bool selector : {false, true}) {
      DevApi::SetPreferredBluetoothPort(0, selector);
      DevApi::SetStoredPort(0, selector);
    }
    ResetReceiverPortModes();
    platform::Registry::Instance().DeleteKey(platform::RegRoot::LocalMachine, kBluetoothPortsKey);
    DevApi::RefreshActiveModelFlag();
  }
};

// A journal of what the observers and the GNSS session were told.
class Journal : public IReceiverObserver {
 public:
  void OnReceiverStarted(IReceiverModel* model) override { Note("started", model); }
  void OnReceiverStopping(IReceiverModel* model) override { Note("stopping", model); }

  void Note(const std::string& what, IReceiverModel* model) {
    const ConnectionParams* params = model->GetConnectionParams();
    entries.push_back(what + " type " + (params != nullptr ? std::to_string(params->deviceType) : "none"));
  }

  std::vector<std::string> entries;
};

CReceiverModel* AsModel(IReceiverModel* model) { return dynamic_cast<CReceiverModel*>(model); }

// ---- Solution types ----

TEST(SolutionTypes, NamesEachKnownCodeAndCallsTheRestUserInput) {
  const struct {
    int code;
    const wchar_t* name;
  } rows[] = {
      {0, L"No solution"},
      {1, L"Standalone"},
      {2, L"Code Diff"},
      {3, L"Phase Diff Float"},
      {4, L"Phase Diff Fixed"},
      {9, L"RUVO"},
      {13, L"Phase Diff Spectrum Fixed"},
      {14, L"Phase Diff Spectrum Float"},
      {15, L"PPP Convergence"},
      {16, L"PPP Normal"},
      {17, L"PPP Fixed"},
      {18, L"PPP Variable"},
      {65, L"Standalone HP"},
      {66, L"Code Diff HP"},
      {67, L"Phase Diff Float HP"},
      {131, L"Phase Diff Float TRELMO"},
      {132, L"Phase Diff Fixed TRELMO"},
      {141, L"Phase Diff Spectrum Fixed TRELMO"},
      {142, L"Phase Diff Spectrum Float TRELMO"},
      {143, L"PPP Convergence TRELMO"},
      {144, L"PPP Normal TRELMO"},
      {145, L"PPP Fixed TRELMO"},
      {146, L"PPP Variable TRELMO"},
      {5, L"User Input"},
      {10, L"User Input"},
      {130, L"User Input"},
      {147, L"User Input"},
      {-1, L"User Input"},
  };
  for (const auto& row : rows) EXPECT_EQ(DevApi::GetSolutionTypeName(row.code), row.name) << row.code;
}

TEST(SolutionTypes, FixedByCodeAndDifferentialByTheLowFiveBits) {
  const struct {
    int code;
    bool fixed;
    bool differential;
  } rows[] = {
      {0, false, false},  {1, false, false}, {2, false, true},   {3, false, true},  {4, true, true},
      {13, true, true},   {14, false, true}, {16, false, false}, {34, false, true}, {36, false, true},
      {65, false, false}, {66, false, true}, {132, true, true},  {141, true, true}, {142, false, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DevApi::IsFixedSolution(row.code), row.fixed) << row.code;
    EXPECT_EQ(DevApi::IsDifferentialSolution(row.code), row.differential) << row.code;
  }
}

// ---- Receiver models ----

struct SingletonRow {
  const char* name;
  IReceiverModel* (*get)();
  bool (*created)();
};

const SingletonRow kSingletons[] = {
    {"current receiver", [] { return DevApi::GetCurrentReceiver(0); },
     [] { return DevApi::IsReceiverCreated(0); }},
    {"second receiver", &DevApi::GetSecondReceiver, &DevApi::IsSecondReceiverCreated},
    {"total-station model", &DevApi::GetTotalStationModel, &DevApi::IsTotalStationModelCreated},
    {"device-type-8 model", &DevApi::GetDeviceType8Model, &DevApi::IsDeviceType8ModelCreated},
};

TEST_F(DevApiTest, EachGetterMakesItsOwnModelOnceAndReleaseDeletesThem) {
  std::vector<IReceiverModel*> made;
  for (const SingletonRow& row : kSingletons) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.created());
    IReceiverModel* model = row.get();
    ASSERT_NE(AsModel(model), nullptr);
    EXPECT_TRUE(row.created());
    EXPECT_EQ(row.get(), model);
    for (IReceiverModel* other : made) EXPECT_NE(model, other);
    made.push_back(model);
  }
  EXPECT_EQ(DevApi::GetCurrentReceiver(1), DevApi::GetSecondReceiver());
  EXPECT_TRUE(DevApi::IsReceiverCreated(1));
  EXPECT_EQ(DevApi::GetCurrentReceiver(7), DevApi::GetCurrentReceiver(0));

  DevApi::ReleaseReceivers(true);
  for (const SingletonRow& row : kSingletons) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.created());
    EXPECT_NE(AsModel(row.get()), nullptr);
    EXPECT_TRUE(row.created());
  }
}

// After a release without recreate the API is inert for the rest of the
// process, so this runs in a child process of its own.
void ReleaseForGoodAndCheck() {
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  DevApi::GetCurrentReceiver(0)->SetSatelliteUsageLimit(1);
  DevApi::ReleaseReceivers(false);
  IReceiverModel* placeholder = DevApi::GetCurrentReceiver(0);
  for (const SingletonRow& row : kSingletons) {
    check(!row.created(), row.name);
    check(row.get() == placeholder, row.name);
  }
  check(AsModel(placeholder) == nullptr, "the placeholder is no receiver model");
  check(placeholder->GetDeviceType() == -1, "device type -1");
  check(placeholder->GetConnectionStatus() == ECS_DISCONNECTED, "disconnected");
  check(placeholder->GetConnectionParams() == nullptr, "no parameters");
  DevApi::ConnectByDeviceType(2, PortSettings{}, nullptr, nullptr, nullptr);
  check(DevApi::GetCurrentReceiver(0) == placeholder, "connecting makes no model");
  DevApi::ReleaseReceivers(true);
  check(DevApi::GetCurrentReceiver(0) == placeholder, "the placeholder stays");
  std::exit(failures == 0 ? 0 : 1);
}

TEST(DevApiDeathTest, ReleaseWithoutRecreateLeavesThePlaceholderInEverySlot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReleaseForGoodAndCheck(), ::testing::ExitedWithCode(0), "");
}

// ---- Connecting ----

TEST_F(DevApiTest, ConnectingTwiceWithTheSameArgumentsRestartsOnceAndTellsTheObserversOnce) {
  Journal journal;
  DevApi::GetReceiverObserverList()->Add(&journal);
  std::vector<int> initialised;
  GnssSessionHooks hooks;
  hooks.initialize = [&](int index) { initialised.push_back(index); };
  GnssHelper::SetSessionHooks(hooks);

  PortSettings port;
  port.portNumber = 3;
  DevApi::ConnectByDeviceType(2, port, nullptr, nullptr, nullptr);
  CReceiverModel* model = AsModel(DevApi::GetCurrentReceiver(0));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->IsThreadRunning());
  EXPECT_EQ(model->GetDeviceType(), 2);
  // Stopping is told before the new parameters are given, started after.
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"stopping type 1", "started type 2"}));

  DevApi::ConnectByDeviceType(2, port, nullptr, nullptr, nullptr);
  EXPECT_EQ(journal.entries.size(), 2u);
  EXPECT_TRUE(model->IsThreadRunning());
  // The session is initialised on both calls.
  EXPECT_EQ(initialised, (std::vector<int>{0, 0}));

  port.portNumber = 4;
  DevApi::ConnectByDeviceType(2, port, nullptr, nullptr, nullptr);
  EXPECT_EQ(journal.entries.size(), 4u);
  EXPECT_EQ(model->GetConnectionParams()->port.portNumber, 4);
}

TEST_F(DevApiTest, ConnectingStartsAModelThatDoesNotRunEvenWhenItsParametersAreEqual) {
  Journal journal;
  DevApi::GetReceiverObserverList()->Add(&journal);
  CReceiverModel* model = AsModel(DevApi::GetCurrentReceiver(0));
  ASSERT_NE(model, nullptr);
  // What a connection of type 1 on the default port fills in equals a fresh
  // model's own parameters.
  ConnectionParams fresh;
  fresh.assign(1, PortSettings{}, nullptr, nullptr, nullptr);
  ASSERT_TRUE(*model->GetConnectionParams() == fresh);

  DevApi::ConnectByDeviceType(1, PortSettings{}, nullptr, nullptr, nullptr);
  EXPECT_TRUE(model->IsThreadRunning());
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"stopping type 1", "started type 1"}));
}

TEST_F(DevApiTest, EachDeviceTypeConnectsItsOwnModelWithTheRecordPartsOfItsType) {
  const struct {
    int deviceType;
    IReceiverModel* (*model)();
    bool instrument;
    bool link;
    bool flags;
    std::vector<int> initialised;
  } rows[] = {
      {0, &DevApi::GetTotalStationModel, true, false, false, {}},
      {8, &DevApi::GetDeviceType8Model, false, true, false, {}},
      {10, &DevApi::GetSecondReceiver, false, true, true, {1}},
      {2, [] { return DevApi::GetCurrentReceiver(0); }, false, true, true, {0}},
      {11, [] { return DevApi::GetCurrentReceiver(0); }, false, true, true, {0}},
      // A type the library does not know goes to the current receiver.
      {3, [] { return DevApi::GetCurrentReceiver(0); }, false, true, true, {0}},
  };
  InstrumentParams instrument;
  instrument.family = 77;
  RemoteLinkParams link;
  link.address = L"10.0.0.2";
  ConnectionFlags flags;
  flags.machineControl = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE("device type " + std::to_string(row.deviceType));
    std::vector<int> initialised;
    GnssSessionHooks hooks;
    hooks.initialize = [&](int index) { initialised.push_back(index); };
    GnssHelper::SetSessionHooks(hooks);

    DevApi::ConnectByDeviceType(row.deviceType, PortSettings{}, &instrument, &link, &flags);
    const ConnectionParams* params = row.model()->GetConnectionParams();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->deviceType, row.deviceType);
    EXPECT_EQ(params->instrument.family == 77, row.instrument);
    EXPECT_EQ(params->link.address == L"10.0.0.2", row.link);
    EXPECT_EQ(params->flags.machineControl == 1, row.flags);
    EXPECT_EQ(initialised, row.initialised);
    DevApi::ReleaseReceivers(true);
  }
}

TEST_F(DevApiTest, TheHostModeChoosesTheActiveModel) {
  EXPECT_FALSE(DevApi::IsTotalStationActive());
  EXPECT_EQ(DevApi::GetActiveReceiver(), DevApi::GetCurrentReceiver(0));

  platform::UiHooks hooks;
  hooks.hostMode = [] { return 0; };
  platform::SetUiHooks(hooks);
  // Connecting reads the mode afresh.
  DevApi::ConnectByDeviceType(8, PortSettings{}, nullptr, nullptr, nullptr);
  EXPECT_TRUE(DevApi::IsTotalStationActive());
  EXPECT_FALSE(DevApi::IsReceiverActive());
  EXPECT_EQ(DevApi::GetActiveReceiver(), DevApi::GetTotalStationModel());

  hooks.hostMode = [] { return 3; };
  platform::SetUiHooks(hooks);
  DevApi::RefreshActiveModelFlag();
  EXPECT_TRUE(DevApi::IsReceiverActive());
  EXPECT_EQ(DevApi::GetActiveReceiver(), DevApi::GetCurrentReceiver(0));
}

TEST_F(DevApiTest, ObserverListRemovesTheFirstEntryOfAnObserverOnly) {
  Journal a;
  Journal b;
  ReceiverObserverList& list = *DevApi::GetReceiverObserverList();
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  list.Remove(&a);
  EXPECT_EQ(list.Snapshot(), (std::list<IReceiverObserver*>{&b, &a}));
  Journal absent;
  list.Remove(&absent);
  EXPECT_EQ(list.Snapshot().size(), 2u);
}

// ---- Raw-data logging ----

TEST_F(DevApiTest, AsksBeforeInterruptingRawLoggingOnlyWhenTheControllerLogsAndNoOneWaivedIt) {
  constexpr int kHeadless = -1;
  const struct {
    const char* name;
    bool skip;
    bool toController;
    bool active;
    int answer;  // kHeadless: no question hook
    bool asked;
    bool confirmed;
  } rows[] = {
      {"waived", true, true, true, vrnutils::kAnswerNo, false, true},
      {"not logged to the controller", false, false, true, vrnutils::kAnswerNo, false, true},
      {"logging not active", false, true, false, vrnutils::kAnswerNo, false, true},
      {"answered yes", false, true, true, vrnutils::kAnswerYes, true, true},
      {"answered no", false, true, true, vrnutils::kAnswerNo, true, false},
      {"headless", false, true, true, kHeadless, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::wstring> questions;
    platform::UiHooks ui;
    ui.skipRawLoggingQuestion = [&] { return row.skip; };
    if (row.answer != kHeadless)
      ui.askQuestion = [&](const std::wstring& text) {
        questions.push_back(text);
        return row.answer;
      };
    platform::SetUiHooks(ui);
    std::vector<int> asked;
    GnssSessionHooks session;
    session.isLoggingToController = [&](int index) {
      asked.push_back(index);
      return row.toController;
    };
    session.isLoggingActive = [&](int index) {
      asked.push_back(index);
      return row.active;
    };
    GnssHelper::SetSessionHooks(session);
    testsupport::TraceCapture trace;

    EXPECT_EQ(DevApi::ConfirmRawLoggingInterruption(), row.confirmed);
    const std::vector<std::wstring> expected = {
        L"This may stop the logging of GNSS raw data to the controller.\nContinue?"};
    EXPECT_EQ(questions, row.asked ? expected : std::vector<std::wstring>{});
    EXPECT_EQ(asked, (row.skip ? std::vector<int>{} : std::vector<int>{0, 0}));
    EXPECT_EQ(trace.contains("-> No"), row.answer == kHeadless);
  }
}

TEST_F(DevApiTest, WithoutASessionNothingIsLoggedAndNoQuestionIsAsked) {
  bool asked = false;
  platform::UiHooks ui;
  ui.askQuestion = [&](const std::wstring&) {
    asked = true;
    return vrnutils::kAnswerNo;
  };
  platform::SetUiHooks(ui);
  EXPECT_TRUE(DevApi::ConfirmRawLoggingInterruption());
  EXPECT_FALSE(asked);
}

// ---- Ports ----

void AddBluetoothSerialPort(const std::wstring& key, const std::wstring& name) {
  platform::RegValue value;
  value.text = name;
  platform::Registry::Instance().SetValue(platform::RegRoot::LocalMachine, kBluetoothPortsKey + L"\\" + key,
                                          L"Port", value);
}

TEST_F(DevApiTest, KeepsTwoPortsOfEachSelector) {
  DevApi::SetPreferredBluetoothPort(5, true);
  DevApi::SetPreferredBluetoothPort(6, false);
  DevApi::SetStoredPort(7, true);
  DevApi::SetStoredPort(8, false);
  EXPECT_EQ(DevApi::GetPreferredBluetoothPort(true), 5);
  EXPECT_EQ(DevApi::GetPreferredBluetoothPort(false), 6);
  EXPECT_EQ(DevApi::GetStoredPort(true), 7);
  EXPECT_EQ(DevApi::GetStoredPort(false), 8);
}

TEST_F(DevApiTest, BluetoothPortFallsBackFromThePreferredPortToTheSystemsBluetoothSerialPorts) {
  EXPECT_EQ(DevApi::GetBluetoothPort(true), 0);
  EXPECT_EQ(DevApi::GetFreeBluetoothPort(), 0);

  // The lowest port of the list, whatever the registry's order.
  AddBluetoothSerialPort(L"0", L"not a port");
  AddBluetoothSerialPort(L"1", L"COM9:");
  AddBluetoothSerialPort(L"2", L"COM7:");
  EXPECT_EQ(DevApi::GetFirstBluetoothSerialPort(), 7);
  EXPECT_EQ(DevApi::GetBluetoothPortA(), 7);
  EXPECT_EQ(DevApi::GetBluetoothPortB(), 7);
  EXPECT_EQ(DevApi::GetBluetoothPort(true), 7);
  EXPECT_EQ(DevApi::GetFreeBluetoothPort(), 7);

  DevApi::SetPreferredBluetoothPort(4, true);
  EXPECT_EQ(DevApi::GetBluetoothPort(true), 4);
  EXPECT_EQ(DevApi::GetBluetoothPort(false), 7);
}

void AddActiveDriver(const std::wstring& entry, const std::wstring& key, const std::wstring& name) {
  platform::RegValue text;
  text.text = key;
  platform::Registry::Instance().SetValue(platform::RegRoot::LocalMachine, L"Drivers\\Active\\" + entry,
                                          L"Key", text);
  text.text = name;
  platform::Registry::Instance().SetValue(platform::RegRoot::LocalMachine, L"Drivers\\Active\\" + entry,
                                          L"Name", text);
}

TEST_F(DevApiTest, BluetoothPortsAAndBAreTheVendorDriversPortsWhenTheirKeysAreRegistered) {
  auto& registry = platform::Registry::Instance();
  AddBluetoothSerialPort(L"1", L"COM8:");
  AddActiveDriver(L"01", L"Software\\VRN\\Bluetooth\\Driver", L"COM5:");
  AddActiveDriver(L"02", L"Software\\VRN\\Bluetooth\\Driver1", L"COM6:");
  // Active, but their keys are not registered.
  EXPECT_EQ(DevApi::GetBluetoothPortA(), 8);
  EXPECT_EQ(DevApi::GetBluetoothPortB(), 8);

  registry.CreateKey(platform::RegRoot::LocalMachine, L"Software\\VRN\\Bluetooth\\Driver");
  EXPECT_EQ(DevApi::GetBluetoothPortA(), 5);
  EXPECT_EQ(DevApi::GetBluetoothPortB(), 8) << "the second driver's key is still missing";
  registry.CreateKey(platform::RegRoot::LocalMachine, L"Software\\VRN\\Bluetooth\\Driver1");
  EXPECT_EQ(DevApi::GetBluetoothPortB(), 6);
  EXPECT_EQ(DevApi::GetBluetoothPort(true), 5);
  registry.DeleteKey(platform::RegRoot::LocalMachine, L"Software\\VRN");
  registry.DeleteKey(platform::RegRoot::LocalMachine, L"Drivers\\Active");
}

// Port A unless the current receiver uses it, then port B. Without the
// vendor's driver both are the first Bluetooth serial port, so a port in use
// is still the answer, never 0.
TEST_F(DevApiTest, FreeBluetoothPortIsPortAUnlessTheCurrentReceiverUsesIt) {
  AddBluetoothSerialPort(L"1", L"COM9:");
  const struct {
    const char* name;
    bool withParams;
    std::int32_t activePort;
    int expected;
  } rows[] = {
      {"a new model", false, 0, 9},
      {"no port in use", true, 0, 9},
      {"another port in use", true, 5, 9},
      {"port A in use", true, 9, 9},  // port B is the same port
  };
  for (const auto& row : rows) {
    DevApi::ReleaseReceivers(true);
    if (row.withParams) {
      ConnectionParams params;
      params.port.activePort = row.activePort;
      DevApi::GetCurrentReceiver(0)->SetConnectionParams(params);
    }
    EXPECT_EQ(DevApi::GetFreeBluetoothPort(), row.expected) << row.name;
  }
}

TEST_F(DevApiTest, InternetPortKindNamesTheReceiversInternetPort) {
  EXPECT_TRUE(DevApi::IsInternetPortKindSet(0));
  EXPECT_TRUE(DevApi::IsInternetPortKindSet(1));
  DevApi::SetInternetPortKind(0, 1);
  DevApi::SetInternetPortKind(1, 0);
  EXPECT_FALSE(DevApi::IsInternetPortKindSet(1));
  EXPECT_TRUE(DevApi::IsInternetPortKindSet(0));
  EXPECT_EQ(ReceiverPortIdToName(100004, false, 1), CVrnStringA("tcp/a"));
  EXPECT_EQ(ReceiverPortIdToName(100004, false, 0), CVrnStringA("mvp/c"));
}

// ---- Start-up and clean-up ----

TEST(DevApiStartup, StartsWithNothingToFailAndLogsTheCleanUp) {
  testsupport::TraceCapture trace;
  EXPECT_TRUE(DevApi::Startup());
  DevApi::Cleanup();
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"CSondrelApp after WSACleanup."});
}

}  // namespace
