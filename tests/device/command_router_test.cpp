#include "device/command_router.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "device/data_transfer_params.h"
#include "device/device_base.h"
#include "support/recording_operations.h"

namespace {

using testsupport::RecordingOperations;
using Calls = std::vector<std::string>;

// How a row's command is built. kFields carries intArg, arg4 and a text;
// kTwoTexts both texts and intArg; the others intArg and a payload: any
// record, or one whose fields the handler reads or whose type it knows.
enum Shape { kFields, kTwoTexts, kGeneric, kDataSource, kBuffer, kTransfer, kJob, kPosition };

struct GenericRecord {
  virtual ~GenericRecord() = default;
};

struct NoJob : IPortJob {
  void Run(vrn::comm::vrn_ports::IPort*) override {}
};

unsigned char bufferStandIn;

// One intArg for every conversion: 0x0002FF85 is 196485 whole, 133 as a
// byte, -123 as a signed character or signed low half, 65413 as the
// unsigned low half, 2 as the high half, 19.6485 in units of 0.0001.
constexpr std::int32_t kIntArg = 0x0002FF85;
constexpr std::int32_t kArg4 = 7;

CReceiverCommand Command(std::int32_t id, Shape shape) {
  switch (shape) {
    case kFields:
      return CReceiverCommand(id, kIntArg, kArg4, "t1");
    case kTwoTexts:
      return CReceiverCommand(id, "t1", "t2", kIntArg);
    case kDataSource:
      return CReceiverCommand(id, kIntArg, new DataSourcePayload(77, true));
    case kBuffer:
      return CReceiverCommand(
          id, kIntArg, new BufferPayload(reinterpret_cast<CSyncReceiveBuffer*>(&bufferStandIn), false));
    case kTransfer:
      return CReceiverCommand(id, kIntArg, new DataTransferParams());
    case kJob:
      return CReceiverCommand(id, kIntArg, new NoJob());
    case kPosition:
      return CReceiverCommand(id, kIntArg, new PositionRecord());
    case kGeneric:
      break;
  }
  return CReceiverCommand(id, kIntArg, new GenericRecord());
}

bool HasPayload(Shape shape) { return shape != kFields && shape != kTwoTexts; }

struct Row {
  std::int32_t id;
  const char* call;  // empty: bound, calls nothing
  Shape shape = kFields;
};

// The full table, from the command catalogue; the stop command (0) is
// checked on its own.
const Row kFullCatalogue[] = {
    {1, "OpenConnection(true)"},
    {2, "Disconnect(true)"},
    {3, "CheckConnectionStatus()"},
    {4, "SendRawCommand(\"t1\")"},
    {5, "SendData(77,true)", kDataSource},
    {6, "SendBufferedData(ptr,false)", kBuffer},
    {9, "QueryAboutInfo(133)"},
    {10, "QueryBluetoothPin()"},
    {11, "SetBluetoothPin(\"t1\")"},
    {12, "QueryAllParameters()"},
    {13, "QueryCurrentLogFile()"},
    {14, "CloseCurrentLogFile()"},
    {15, "QueryCurrentLogFileSize()"},
    {16, "QueryFileSystemInfo()"},
    {17, "QueryFileList()"},
    {18, "CreateLogFile(\"t1\")"},
    {19, "RemoveLogFile(\"t1\")"},
    {20, "SetCurrentLogFile(\"t1\")"},
    {21, "StartDataTransfer(payload)", kTransfer},
    {23, ""},
    {24, "InitFileSystem()"},
    {25, "QueryFileSystemInitState()"},
    {26, "QueryStorageAutoExport(196485)"},
    {27, "SetStorageAutoExport(196485,true)"},
    {28, "QueryStorageStatus(196485)"},
    {29, "SendEventText(\"t1\")"},
    {30, "WriteLogEvent(payload)", kGeneric},
    {31, "StartFileLogging(196485,payload)", kGeneric},
    {32, "StopFileLogging()"},
    {33, "StartRawLogging(196485,7)"},
    {34, "StopRawLogging()"},
    {35, "EnablePeriodicMessages(196485)"},
    {36, "DisablePeriodicMessages()"},
    {37, "RequestPeriodicMessagesOnce()"},
    {38, "QueryExternalPower()"},
    {41, "SetAntennaInput(payload)", kGeneric},
    {42, "SetEventSettings(payload)", kGeneric},
    {43, "SetPpsSettings(payload)", kGeneric},
    {44, "SetGpsSatelliteUse(196485,true)"},
    {45, "SetGlonassSatelliteUse(196485,true)"},
    {46, "SetGalileoSatelliteUse(196485,true)"},
    {47, "EnableGalileoE5Signals(196485)"},
    {48, "SetBeidouSatelliteUse(196485,true)"},
    {49, "SetSbasSatelliteUse(196485,true)"},
    {50, "SetQzssSatelliteUse(196485,true)"},
    {51, "SetIrnssSatelliteUse(196485,true)"},
    {52, "ResetReceiver(true)"},
    {53, "PowerOff()"},
    {54, "EnterSleepMode()"},
    {55, "QueryPowerStatus()"},
    {56, "QueryAntennaDc()"},
    {57, "EnableDaisyChain(payload,false)", kGeneric},
    {58, "DisableDaisyChain(0,true)"},
    {59, "SetupProxyCorrectionInput(196485,7)"},
    {60, "SetPortCommandInputMode()"},
    {61, "SetPortKvlInputMode()"},
    {62, "QueryTerminalKvlInput()"},
    {63, "QueryLogFileCount()"},
    {65, "ConfigureReceiver(payload,true)", kGeneric},
    {66, "SetupVrsGgaOutput(196485)"},
    {69, "SetBasePosition(payload)", kGeneric},
    {81, "DisableFixedPositionMode()"},
    {82, "QueryReceiverRole()"},
    {83, "QueryRadioPorts()"},
    {84, "QueryModemIds()"},
    {85, "QuerySerialRates()"},
    {86, "QueryBaseSettings()"},
    {87, "QueryRoverSettings()"},
    {88, "QueryMaskAndAntenna()"},
    {89, "QueryMultipathReduction()"},
    {90, "QueryButtonSettings()"},
    {91, "SetButtonSettings(payload)", kGeneric},
    {92, "SetStaticMode()"},
    {93, "SetDynamicMode()"},
    {94, "ResetTracking()"},
    {95, "ResetPpp(true)"},
    {96, "ResetBaseManually()"},
    {97, "QueryBasePosition()"},
    {98, "RequestLbandInfo()"},
    {99, "QueryLbandSatellite()"},
    {100, "RequestSatelliteInfo()"},
    {101, "RequestMessagePS()"},
    {102, "SetSatelliteState(65413,true)"},
    {103, "QueryCurrentPort()"},
    {104, "QuerySerialPortSettings(-123)"},
    {105, "SetSerialPortMode(-123,\"t1\")"},
    {106, "QueryModemPowerMode()"},
    {107, "SetModemPowerMode(true)"},
    {108, "SetBaudRate(196485)"},
    {110, "ModemDialUp(\"t1\",-123)"},
    {111, "ModemHangUp(-123)"},
    {112, "SetRouterMode(0)"},
    {113, "SetRouterMode(1)"},
    {114, "SetPowerOff()"},
    {115, "SetNmeaOutput(payload)", kGeneric},
    {116, "StoreNmeaOutput(payload)", kGeneric},
    {117, "QueryNmeaOutput(-123)"},
    {118, "SendRawCommand(\"t1\")"},
    {119, "InitParameters()"},
    {120, "QueryMultiBaseSettings(payload)", kGeneric},
    {123, "QuerySatelliteSystems()"},
    {124, "SetNavigationSystems(196485)"},
    {125, "QueryModemStatus(196485,true)"},
    {126, "QueryModemState(196485)"},
    {127, "QueryModemError(196485)"},
    {128, "SetModemPin(196485,\"t1\")"},
    {129, "SetModemDialNumber(196485,\"t1\")"},
    {130, "SetModemMode(196485,\"t1\")"},
    {131, "EnableBluetoothStatusMessages()"},
    {132, "SetBiMessageOutput()"},
    {133, "SetTxMessageOutput()"},
    {134, "RestartRpMessageOutput()"},
    {136, "UpdateFirmware(payload)", kGeneric},
    {137, "QuerySbasInfo()"},
    {138, "QuerySessions()"},
    {139, "ClearSessions()"},
    {140, "SetSessionMode(true)"},
    {141, "SetSessions(payload)", kGeneric},
    {142, "SetNoteString(196485,\"t1\")"},
    {143, "QueryNoteString(196485)"},
    {146, "QueryPortSettings(196485)"},
    {147, "SetPortSettings(payload)", kGeneric},
    {148, "DisablePortMessages(payload)", kGeneric},
    {149, "QueryEventSettings(196485)"},
    {150, "SendManualCommand(\"t1\")"},
    {151, "QueryPpsSettings(196485)"},
    {152, "QueryElevationMask()"},
    {153, "SetElevationMasks(196485)"},
    {154, "ResetParametersAndReboot()"},
    {155, "InitNvmAndReset()"},
    {157, "SetLogHeaderOutput(-123,2)"},
    {158, "RequestMessageDL()"},
    {160, "SetSyncMode(196485)"},
    {161, "QueryMultiBaseInUse()"},
    {162, "SetMultiBaseInUse(196485)"},
    {163, "QueryNoteStr(196485)"},
    {164, "SetNoteStr(196485,\"t1\")"},
    {165, "QueryLogPeriod()"},
    {166, "QueryLogRecordPeriod()"},
    {167, "DisableCurrentPortOutput()"},
    {168, "SetLogElevationMask(196485)"},
    {169, "SetAudioVolume(196485)"},
    {170, "SetMultipathReduction(196485,7)"},
    {171, "SetFlarixMode(true)"},
    {172, "StartFlarixSelfResection(196485)"},
    {173, "StopFlarixSelfResection()"},
    {174, "SetFlarixTransmitterList(payload)", kGeneric},
    {175, "SetFlarixTransmitterPosition(payload)", kGeneric},
    {176, "SetFlarixSitePosition(payload)", kGeneric},
    {177, "QueryFlarixPosition(true)"},
    {178, "QueryFlarixMode()"},
    {180, "SetFlarixTransmitterList(payload)", kGeneric},
    {182, "QueryFlarixRms()"},
    {183, "SetFlarixWeighting(true)"},
    {184, "QueryFlarixMeasurementCount(196485)"},
    {185, "SetFlarixThreshold(19.6485)"},
    {186, "SetFlarixPenalty(true)"},
    {192, "SetFlarixAutoFix(true)"},
    {194, "DetectAttachedDevice()"},
    {195, "SetChargerMode(196485)"},
    {196, "StoreMeasurementInterval(65413)"},
    {197, "QueryRawMeasurementRate()"},
    {198, "QueryModemProfileValue(196485,true,\"t1\")"},
    {199, "SetCapabilities(payload)", kGeneric},
    {200, "ResetModemConnection()"},
    {201, "PowerCycleSlot(196485)"},
    {202, "SetTrackingSignals(payload)", kGeneric},
    {203, "QueryMobileBaseAddress()"},
    {204, "QueryNetworkStatus(196485,\"t1\")"},
    {205, "DisableNetworkProfile(true)"},
    {206, "SetupNtripServer(payload)", kGeneric},
    {207, "QueryRoverBaseClass()"},
    {208, "SetRoverBaseReceiver(196485)"},
    {209, "SetPositionEnvironment(true)"},
    {210, "IgnoreCommand210(null,true)"},
    {211, "IgnoreCommand211()"},
    {212, "QueryLbandSatelliteList()"},
    {213, "QueryAntennaHeightOffset(\"t1\")"},
    {214, "RunWithBusyFlag(payload)", kJob},
    {215, "SetupWlan(payload)", kGeneric},
    {216, "StartBluetoothInquiry(true,\"t1\")"},
    {217, "StopBluetoothInquiry()"},
    {218, "ConnectBluetoothClient(\"t1\",\"t2\",true)", kTwoTexts},
    {219, "DisconnectBluetoothClient()"},
    {220, "QueryBluetoothClientAddress()"},
    {221, "SetPositionMode(196485,\"t1\")"},
    {222, "SetRtkDynamics(196485)"},
    {223, "SetPortEcho(196485)"},
    {224, "SetEchoWrap(196485)"},
    {225, "SetupProxyEcho(196485)"},
    {226, "SetSerialCEcho(true)"},
    {227, "SetActiveSim(196485)"},
    {228, "QuerySimStatus()"},
    {229, "SetTiltSensorPower(true)"},
    {230, "SetCalibrationMode(196485)"},
    {231, "QueryCalibrationMode()"},
    {232, "QueryCalibrationRemainingTime()"},
    {233, "QueryCalibrationDate(196485)"},
    {234, "QueryCalibrationNeeded(196485)"},
    {235, "SetRoverBaseAntennaSource(true)"},
    {236, "SetLbandService(true,payload)", kGeneric},
    {237, "SetPppUserSeed(payload)", kGeneric},
    {238, "SetPbMessageOutput(true)"},
    {239, "SetRpMessageOutput()"},
    {391, "SetupMachineControl()"},
    {392, "IgnoreCommand392()"},
    {393, "SetBladeControlSetpoints(payload)", kPosition},
    {394, "SetAutoManualSwitch(true)"},
};

const Row* Find(std::int32_t id) {
  for (const Row& row : kFullCatalogue)
    if (row.id == id) return &row;
  return nullptr;
}

Calls Expected(const Row& row) { return *row.call == '\0' ? Calls{} : Calls{row.call}; }

TEST(CommandRouter, EmptyUntilLoadedThenFourHundredFourSlots) {
  RecordingOperations driver;
  CCommCmdRouter fresh(&driver);
  EXPECT_EQ(fresh.SlotCount(), 0u);
  EXPECT_TRUE(fresh.Execute(CReceiverCommand(4, "x")));
  fresh.InitCommandTable();
  EXPECT_EQ(fresh.SlotCount(), 404u);
  fresh.InitTransferCommandTable();
  EXPECT_EQ(fresh.SlotCount(), 404u);
  fresh.InitDaisyChainCommandTable();
  EXPECT_EQ(fresh.SlotCount(), 404u);
  EXPECT_TRUE(driver.calls.empty());
}

// Every identifier of the full table: a catalogued one calls exactly its
// operation with the converted fields and lets the device go on; any other
// has an empty slot and calls nothing.
TEST(CommandRouter, FullTableRoutesEveryCataloguedIdentifier) {
  for (std::int32_t id = 1; id < CCommCmdRouter::kCommandCount; ++id) {
    SCOPED_TRACE("command " + std::to_string(id));
    RecordingOperations driver;
    const Row* row = Find(id);
    EXPECT_TRUE(driver.Execute(Command(id, row != nullptr ? row->shape : kFields)));
    EXPECT_EQ(driver.calls, row != nullptr ? Expected(*row) : Calls{});
    EXPECT_EQ(driver.router.IsBound(id), row != nullptr);
  }
}

// A command that lacks its record has nothing to act on: accepted, no call.
TEST(CommandRouter, CommandWithoutItsPayloadCallsNothing) {
  for (const Row& row : kFullCatalogue) {
    if (!HasPayload(row.shape)) continue;
    SCOPED_TRACE("command " + std::to_string(row.id));
    RecordingOperations driver;
    EXPECT_TRUE(driver.Execute(CReceiverCommand(row.id, kIntArg)));
    EXPECT_EQ(driver.calls, Calls{});
  }
}

struct ConversionRow {
  std::int32_t id;
  std::int32_t intArg;
  std::int32_t arg4;
  const char* call;
};

// Field conversions at the values that tell them apart.
const ConversionRow kConversions[] = {
    {185, 12345, 0, "SetFlarixThreshold(1.2345)"},
    {185, -5, 0, "SetFlarixThreshold(-0.0005)"},
    {102, 65536 + 5, 0, "SetSatelliteState(5,true)"},
    {102, 5, 0, "SetSatelliteState(5,false)"},
    {102, 0x7FFF0000 | 2400, 0, "SetSatelliteState(2400,true)"},
    {157, 196607, 0, "SetLogHeaderOutput(-1,2)"},
    {157, static_cast<std::int32_t>(0xFFFE0003u), 0, "SetLogHeaderOutput(3,-2)"},
    {104, 'a', 0, "QuerySerialPortSettings(97)"},
    {104, 0x1E1, 0, "QuerySerialPortSettings(-31)"},
    {110, 'c', 0, "ModemDialUp(\"\",99)"},
    {111, 'd', 0, "ModemHangUp(100)"},
    {117, 'b', 0, "QueryNmeaOutput(98)"},
    {9, 0x1FF, 0, "QueryAboutInfo(255)"},
    {9, 0x100, 0, "QueryAboutInfo(0)"},
    {196, 70000, 0, "StoreMeasurementInterval(4464)"},
    {1, 0, 0, "OpenConnection(false)"},
    {1, -1, 0, "OpenConnection(true)"},
    {2, 0, 0, "Disconnect(false)"},
    {27, 3, 0, "SetStorageAutoExport(3,false)"},
    {44, 12, 0, "SetGpsSatelliteUse(12,false)"},
    {226, 0, 0, "SetSerialCEcho(false)"},
    {226, 1, 0, "SetSerialCEcho(true)"},
    {226, -1, 0, "SetSerialCEcho(true)"},
    {125, 4, 1, "QueryModemStatus(4,true)"},
    {33, 1000, 5, "StartRawLogging(1000,5)"},
    {59, 2, 3, "SetupProxyCorrectionInput(2,3)"},
    {170, 1, 2, "SetMultipathReduction(1,2)"},
    {198, 1, 0, "QueryModemProfileValue(1,false,\"\")"},
    {4, 9, 9, "SendRawCommand(\"\")"},
};

TEST(CommandRouter, HandlersConvertFieldsBeforeTheCall) {
  for (const ConversionRow& row : kConversions) {
    SCOPED_TRACE(row.call);
    RecordingOperations driver;
    EXPECT_TRUE(driver.Execute(CReceiverCommand(row.id, row.intArg, row.arg4)));
    EXPECT_EQ(driver.calls, Calls{row.call});
  }
}

TEST(CommandRouter, SendDataReadsTheSourceAndForceOfItsPayload) {
  RecordingOperations driver;
  driver.Execute(CReceiverCommand(5, 0, new DataSourcePayload(9, false)));
  driver.Execute(CReceiverCommand(6, 0, new BufferPayload(nullptr, true)));
  EXPECT_EQ(driver.calls, (Calls{"SendData(9,false)", "SendBufferedData(null,true)"}));
}

TEST(CommandRouter, TwoIdentifiersShareOneOperation) {
  RecordingOperations driver;
  driver.Execute(CReceiverCommand(4, "%X%print,a"));
  driver.Execute(CReceiverCommand(118, "%X%print,a"));
  driver.Execute(Command(174, kGeneric));
  driver.Execute(Command(180, kGeneric));
  EXPECT_EQ(driver.calls, (Calls{"SendRawCommand(\"%X%print,a\")", "SendRawCommand(\"%X%print,a\")",
                                 "SetFlarixTransmitterList(payload)", "SetFlarixTransmitterList(payload)"}));
}

TEST(CommandRouter, StopEndsTheLoopInEveryTable) {
  RecordingOperations driver;
  EXPECT_FALSE(driver.Execute(CReceiverCommand(0)));
  EXPECT_TRUE(driver.calls.empty());
  driver.router.InitTransferCommandTable();
  EXPECT_FALSE(driver.Execute(CReceiverCommand(0)));
  EXPECT_TRUE(driver.calls.empty());
  driver.router.InitDaisyChainCommandTable();
  EXPECT_FALSE(driver.Execute(CReceiverCommand(0)));
  // The daisy chain is left first: the full table is back.
  EXPECT_EQ(driver.calls, Calls{"SetRouterMode(0)"});
  driver.calls.clear();
  driver.Execute(CReceiverCommand(4, "x"));
  EXPECT_EQ(driver.calls, Calls{"SendRawCommand(\"x\")"});
}

TEST(CommandRouter, IdentifiersOutsideTheTableAreAccepted) {
  RecordingOperations driver;
  for (std::int32_t id : {-1, 404, 1000, INT32_MIN}) {
    EXPECT_TRUE(driver.Execute(CReceiverCommand(id, 1)));
    EXPECT_FALSE(driver.router.IsBound(id));
  }
  EXPECT_TRUE(driver.Execute(CReceiverCommand()));
  EXPECT_TRUE(driver.calls.empty());
}

struct ModeRow {
  const char* name;
  void (CCommCmdRouter::*load)();
  std::set<std::int32_t> bound;
};

// In the daisy-chain and transfer tables everything outside a short list is
// accepted without a call.
TEST(CommandRouter, ShortTablesIgnoreAllButTheirList) {
  const ModeRow modes[] = {
      {"daisy chain", &CCommCmdRouter::InitDaisyChainCommandTable, {0, 1, 2, 57, 58, 112, 113}},
      {"transfer", &CCommCmdRouter::InitTransferCommandTable, {0, 1, 2, 22, 23, 112, 113}},
  };
  for (const ModeRow& mode : modes) {
    for (std::int32_t id = 0; id < CCommCmdRouter::kCommandCount; ++id) {
      SCOPED_TRACE(std::string(mode.name) + " command " + std::to_string(id));
      RecordingOperations driver;
      (driver.router.*mode.load)();
      EXPECT_EQ(driver.router.IsBound(id), mode.bound.count(id) == 1);
      if (mode.bound.count(id) == 1) continue;
      EXPECT_TRUE(driver.Execute(Command(id, kGeneric)));
      EXPECT_TRUE(driver.calls.empty());
    }
  }
}

TEST(CommandRouter, DaisyChainTableLeavesThePassThroughBeforeConnecting) {
  RecordingOperations driver;
  driver.router.InitDaisyChainCommandTable();
  EXPECT_TRUE(driver.Execute(CReceiverCommand(1, 1)));
  EXPECT_EQ(driver.calls, (Calls{"SetRouterMode(0)", "OpenConnection(true)"}));
  driver.router.InitDaisyChainCommandTable();
  driver.calls.clear();
  EXPECT_TRUE(driver.Execute(CReceiverCommand(2, 0)));
  EXPECT_EQ(driver.calls, (Calls{"SetRouterMode(0)", "Disconnect(false)"}));
  // Left in the full table: a raw command goes through again.
  driver.calls.clear();
  driver.Execute(CReceiverCommand(4, "x"));
  EXPECT_EQ(driver.calls, Calls{"SendRawCommand(\"x\")"});
}

TEST(CommandRouter, TransferTableBindsTheTransferAnswers) {
  RecordingOperations driver;
  driver.router.InitTransferCommandTable();
  EXPECT_TRUE(driver.Execute(CReceiverCommand(22, 1)));
  EXPECT_TRUE(driver.Execute(CReceiverCommand(23)));
  EXPECT_TRUE(driver.Execute(CReceiverCommand(1, 0)));
  EXPECT_EQ(driver.calls,
            (Calls{"ContinueDataTransfer(1)", "CancelDataTransfer()", "OpenConnection(false)"}));
  // Connecting from the transfer table keeps that table.
  driver.calls.clear();
  driver.Execute(CReceiverCommand(4, "x"));
  EXPECT_TRUE(driver.calls.empty());
}

// Joining a daisy chain switches the table while its own handler runs (the
// running handler must survive the reload); then everything but the short
// list is ignored until the chain is left.
TEST(CommandRouter, HandlerThatReloadsTheTableCompletes) {
  RecordingOperations driver;
  driver.afterCall = [&](const std::string& name) {
    if (name == "EnableDaisyChain") driver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
    if (name == "DisableDaisyChain") driver.SetRouterMode(CCommCmdRouter::kFullMode);
  };
  EXPECT_TRUE(driver.Execute(Command(57, kGeneric)));
  EXPECT_TRUE(driver.Execute(CReceiverCommand(4, "ignored")));
  EXPECT_TRUE(driver.Execute(CReceiverCommand(58, 1)));
  EXPECT_TRUE(driver.Execute(CReceiverCommand(4, "sent")));
  EXPECT_EQ(driver.calls, (Calls{"EnableDaisyChain(payload,false)", "SetRouterMode(1)", "DisableDaisyChain(0,true)",
                                 "SetRouterMode(0)", "SendRawCommand(\"sent\")"}));
}

TEST(CommandRouter, ModeCommandsSwitchFromEveryTable) {
  RecordingOperations driver;
  for (void (CCommCmdRouter::*load)() :
       {&CCommCmdRouter::InitCommandTable, &CCommCmdRouter::InitDaisyChainCommandTable,
        &CCommCmdRouter::InitTransferCommandTable}) {
    (driver.router.*load)();
    EXPECT_TRUE(driver.Execute(CReceiverCommand(113)));
    EXPECT_FALSE(driver.router.IsBound(4));
    EXPECT_TRUE(driver.Execute(CReceiverCommand(112)));
    EXPECT_TRUE(driver.router.IsBound(4));
  }
}

TEST(CommandRouter, OnlyTheThreeModesLoadATable) {
  RecordingOperations driver;
  driver.router.InitTransferCommandTable();
  EXPECT_FALSE(driver.router.LoadModeTable(3));
  EXPECT_FALSE(driver.router.LoadModeTable(-1));
  EXPECT_TRUE(driver.router.IsBound(22));
  EXPECT_TRUE(driver.router.LoadModeTable(CCommCmdRouter::kFullMode));
  EXPECT_FALSE(driver.router.IsBound(22));
}

}  // namespace
