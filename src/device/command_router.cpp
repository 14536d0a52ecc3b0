#include "device/command_router.h"

#include "device/command_fields.h"

namespace {

using namespace command_fields;
using Ops = IReceiverOperations;
using Row = CCommCmdRouter::Row;

// Reads the fields, calls the operation, and lets the device go on whatever
// the operation returned.
template <auto Operation, class... Fields>
bool Call(CCommCmdRouter* router, const CReceiverCommand& command) {
  if ((Fields::Present(command) && ...)) (router->Device().*Operation)(Fields::Read(command)...);
  return true;
}

bool Stop(CCommCmdRouter*, const CReceiverCommand&) { return false; }

bool Nothing(CCommCmdRouter*, const CReceiverCommand&) { return true; }

template <std::int32_t Mode>
bool SwitchMode(CCommCmdRouter* router, const CReceiverCommand&) {
  router->Device().SetRouterMode(Mode);
  return true;
}

// The daisy-chain table leaves the pass-through before it stops, connects
// or disconnects, so that the device is never left in it.
bool StopFromDaisyChain(CCommCmdRouter* router, const CReceiverCommand& command) {
  SwitchMode<CCommCmdRouter::kFullMode>(router, command);
  return false;
}

template <auto Operation>
bool FromDaisyChain(CCommCmdRouter* router, const CReceiverCommand& command) {
  SwitchMode<CCommCmdRouter::kFullMode>(router, command);
  return Call<Operation, Flag<IntArg>>(router, command);
}

// The full table: every receiver command. 22 is bound in the transfer table
// only; 23 does nothing here.
constexpr Row kFullTable[] = {
    {0, &Stop},
    {1, &Call<&Ops::OpenConnection, Flag<IntArg>>},
    {2, &Call<&Ops::Disconnect, Flag<IntArg>>},
    {3, &Call<&Ops::CheckConnectionStatus>},
    {4, &Call<&Ops::SendRawCommand, Text>},
    {5, &Call<&Ops::SendData, PayloadField<DataSourcePayload, &DataSourcePayload::source>,
              PayloadFlag<DataSourcePayload, &DataSourcePayload::force>>},
    {6, &Call<&Ops::SendBufferedData, PayloadField<BufferPayload, &BufferPayload::buffer>,
              PayloadFlag<BufferPayload, &BufferPayload::force>>},
    {9, &Call<&Ops::QueryAboutInfo, Byte<IntArg>>},
    {10, &Call<&Ops::QueryBluetoothPin>},
    {11, &Call<&Ops::SetBluetoothPin, Text>},
    {12, &Call<&Ops::QueryAllParameters>},
    {13, &Call<&Ops::QueryCurrentLogFile>},
    {14, &Call<&Ops::CloseCurrentLogFile>},
    {15, &Call<&Ops::QueryCurrentLogFileSize>},
    {16, &Call<&Ops::QueryFileSystemInfo>},
    {17, &Call<&Ops::QueryFileList>},
    {18, &Call<&Ops::CreateLogFile, Text>},
    {19, &Call<&Ops::RemoveLogFile, Text>},
    {20, &Call<&Ops::SetCurrentLogFile, Text>},
    {21, &Call<&Ops::StartDataTransfer, Payload<const DataTransferParams>>},
    {23, &Nothing},
    {24, &Call<&Ops::InitFileSystem>},
    {25, &Call<&Ops::QueryFileSystemInitState>},
    {26, &Call<&Ops::QueryStorageAutoExport, IntArg>},
    {27, &Call<&Ops::SetStorageAutoExport, IntArg, Flag<Arg4>>},
    {28, &Call<&Ops::QueryStorageStatus, IntArg>},
    {29, &Call<&Ops::SendEventText, Text>},
    {30, &Call<&Ops::WriteLogEvent, Payload<const LogEventRecord>>},
    {31, &Call<&Ops::StartFileLogging, IntArg, Payload<const FileLoggingSettings>>},
    {32, &Call<&Ops::StopFileLogging>},
    {33, &Call<&Ops::StartRawLogging, IntArg, Arg4>},
    {34, &Call<&Ops::StopRawLogging>},
    {35, &Call<&Ops::EnablePeriodicMessages, IntArg>},
    {36, &Call<&Ops::DisablePeriodicMessages>},
    {37, &Call<&Ops::RequestPeriodicMessagesOnce>},
    {38, &Call<&Ops::QueryExternalPower>},
    {41, &Call<&Ops::SetAntennaInput, Payload<const AntennaRecord>>},
    {42, &Call<&Ops::SetEventSettings, Payload<const EventInputSettings>>},
    {43, &Call<&Ops::SetPpsSettings, Payload<const PpsOutputSettings>>},
    {44, &Call<&Ops::SetGpsSatelliteUse, IntArg, Flag<Arg4>>},
    {45, &Call<&Ops::SetGlonassSatelliteUse, IntArg, Flag<Arg4>>},
    {46, &Call<&Ops::SetGalileoSatelliteUse, IntArg, Flag<Arg4>>},
    {47, &Call<&Ops::EnableGalileoE5Signals, IntArg>},
    {48, &Call<&Ops::SetBeidouSatelliteUse, IntArg, Flag<Arg4>>},
    {49, &Call<&Ops::SetSbasSatelliteUse, IntArg, Flag<Arg4>>},
    {50, &Call<&Ops::SetQzssSatelliteUse, IntArg, Flag<Arg4>>},
    {51, &Call<&Ops::SetIrnssSatelliteUse, IntArg, Flag<Arg4>>},
    {52, &Call<&Ops::ResetReceiver, Flag<IntArg>>},
    {53, &Call<&Ops::PowerOff>},
    {54, &Call<&Ops::EnterSleepMode>},
    {55, &Call<&Ops::QueryPowerStatus>},
    {56, &Call<&Ops::QueryAntennaDc>},
    {57, &Call<&Ops::EnableDaisyChain, Payload<const DaisyPortSettings>, Flag<Constant<0>>>},
    {58, &Call<&Ops::DisableDaisyChain, Constant<0>, Flag<IntArg>>},
    {59, &Call<&Ops::SetupProxyCorrectionInput, IntArg, Arg4>},
    {60, &Call<&Ops::SetPortCommandInputMode>},
    {61, &Call<&Ops::SetPortKvlInputMode>},
    {62, &Call<&Ops::QueryTerminalKvlInput>},
    {63, &Call<&Ops::QueryLogFileCount>},
    {65, &Call<&Ops::ConfigureReceiver, Payload<const GnssSettings>, Flag<IntArg>>},
    {66, &Call<&Ops::SetupVrsGgaOutput, IntArg>},
    {69, &Call<&Ops::SetBasePosition, Payload<const GnssSettings>>},
    {81, &Call<&Ops::DisableFixedPositionMode>},
    {82, &Call<&Ops::QueryReceiverRole>},
    {83, &Call<&Ops::QueryRadioPorts>},
    {84, &Call<&Ops::QueryModemIds>},
    {85, &Call<&Ops::QuerySerialRates>},
    {86, &Call<&Ops::QueryBaseSettings>},
    {87, &Call<&Ops::QueryRoverSettings>},
    {88, &Call<&Ops::QueryMaskAndAntenna>},
    {89, &Call<&Ops::QueryMultipathReduction>},
    {90, &Call<&Ops::QueryButtonSettings>},
    {91, &Call<&Ops::SetButtonSettings, Payload<const ButtonSettings>>},
    {92, &Call<&Ops::SetStaticMode>},
    {93, &Call<&Ops::SetDynamicMode>},
    {94, &Call<&Ops::ResetTracking>},
    {95, &Call<&Ops::ResetPpp, Flag<IntArg>>},
    {96, &Call<&Ops::ResetBaseManually>},
    {97, &Call<&Ops::QueryBasePosition>},
    {98, &Call<&Ops::RequestLbandInfo>},
    {99, &Call<&Ops::QueryLbandSatellite>},
    {100, &Call<&Ops::RequestSatelliteInfo>},
    {101, &Call<&Ops::RequestMessagePS>},
    {102, &Call<&Ops::SetSatelliteState, Low16<IntArg>, High16Flag<IntArg>>},
    {103, &Call<&Ops::QueryCurrentPort>},
    {104, &Call<&Ops::QuerySerialPortSettings, Letter<IntArg>>},
    {105, &Call<&Ops::SetSerialPortMode, Letter<IntArg>, Text>},
    {106, &Call<&Ops::QueryModemPowerMode>},
    {107, &Call<&Ops::SetModemPowerMode, Flag<IntArg>>},
    {108, &Call<&Ops::SetBaudRate, IntArg>},
    {110, &Call<&Ops::ModemDialUp, Text, Letter<IntArg>>},
    {111, &Call<&Ops::ModemHangUp, Letter<IntArg>>},
    {112, &SwitchMode<CCommCmdRouter::kFullMode>},
    {113, &SwitchMode<CCommCmdRouter::kDaisyChainMode>},
    {114, &Call<&Ops::SetPowerOff>},
    {115, &Call<&Ops::SetNmeaOutput, Payload<const NmeaOutputSettings>>},
    {116, &Call<&Ops::StoreNmeaOutput, Payload<const NmeaOutputSettings>>},
    {117, &Call<&Ops::QueryNmeaOutput, Letter<IntArg>>},
    {118, &Call<&Ops::SendRawCommand, Text>},
    {119, &Call<&Ops::InitParameters>},
    {120, &Call<&Ops::QueryMultiBaseSettings, Payload<const GnssSettings>>},
    {123, &Call<&Ops::QuerySatelliteSystems>},
    {124, &Call<&Ops::SetNavigationSystems, IntArg>},
    {125, &Call<&Ops::QueryModemStatus, IntArg, Flag<Arg4>>},
    {126, &Call<&Ops::QueryModemState, IntArg>},
    {127, &Call<&Ops::QueryModemError, IntArg>},
    {128, &Call<&Ops::SetModemPin, IntArg, Text>},
    {129, &Call<&Ops::SetModemDialNumber, IntArg, Text>},
    {130, &Call<&Ops::SetModemMode, IntArg, Text>},
    {131, &Call<&Ops::EnableBluetoothStatusMessages>},
    {132, &Call<&Ops::SetBiMessageOutput>},
    {133, &Call<&Ops::SetTxMessageOutput>},
    {134, &Call<&Ops::RestartRpMessageOutput>},
    {136, &Call<&Ops::UpdateFirmware, Payload<const FirmwareUpdateRequest>>},
    {137, &Call<&Ops::QuerySbasInfo>},
    {138, &Call<&Ops::QuerySessions>},
    {139, &Call<&Ops::ClearSessions>},
    {140, &Call<&Ops::SetSessionMode, Flag<IntArg>>},
    {141, &Call<&Ops::SetSessions, Payload<const SessionSchedule>>},
    {142, &Call<&Ops::SetNoteString, IntArg, Text>},
    {143, &Call<&Ops::QueryNoteString, IntArg>},
    {146, &Call<&Ops::QueryPortSettings, IntArg>},
    {147, &Call<&Ops::SetPortSettings, Payload<const ReceiverPortSetup>>},
    {148, &Call<&Ops::DisablePortMessages, Payload<const ReceiverPortSetup>>},
    {149, &Call<&Ops::QueryEventSettings, IntArg>},
    {150, &Call<&Ops::SendManualCommand, Text>},
    {151, &Call<&Ops::QueryPpsSettings, IntArg>},
    {152, &Call<&Ops::QueryElevationMask>},
    {153, &Call<&Ops::SetElevationMasks, IntArg>},
    {154, &Call<&Ops::ResetParametersAndReboot>},
    {155, &Call<&Ops::InitNvmAndReset>},
    {157, &Call<&Ops::SetLogHeaderOutput, SignedLow16<IntArg>, SignedHigh16<IntArg>>},
    {158, &Call<&Ops::RequestMessageDL>},
    {160, &Call<&Ops::SetSyncMode, IntArg>},
    {161, &Call<&Ops::QueryMultiBaseInUse>},
    {162, &Call<&Ops::SetMultiBaseInUse, IntArg>},
    {163, &Call<&Ops::QueryNoteStr, IntArg>},
    {164, &Call<&Ops::SetNoteStr, IntArg, Text>},
    {165, &Call<&Ops::QueryLogPeriod>},
    {166, &Call<&Ops::QueryLogRecordPeriod>},
    {167, &Call<&Ops::DisableCurrentPortOutput>},
    {168, &Call<&Ops::SetLogElevationMask, IntArg>},
    {169, &Call<&Ops::SetAudioVolume, IntArg>},
    {170, &Call<&Ops::SetMultipathReduction, IntArg, Arg4>},
    {171, &Call<&Ops::SetFlarixMode, Flag<IntArg>>},
    {172, &Call<&Ops::StartFlarixSelfResection, IntArg>},
    {173, &Call<&Ops::StopFlarixSelfResection>},
    {174, &Call<&Ops::SetFlarixTransmitterList, Payload<const FlarixTransmitterSetup>>},
    {175, &Call<&Ops::SetFlarixTransmitterPosition, Payload<const FlarixSitePosition>>},
    {176, &Call<&Ops::SetFlarixSitePosition, Payload<const FlarixSitePosition>>},
    {177, &Call<&Ops::QueryFlarixPosition, Flag<IntArg>>},
    {178, &Call<&Ops::QueryFlarixMode>},
    {180, &Call<&Ops::SetFlarixTransmitterList, Payload<const FlarixTransmitterSetup>>},
    {182, &Call<&Ops::QueryFlarixRms>},
    {183, &Call<&Ops::SetFlarixWeighting, Flag<IntArg>>},
    {184, &Call<&Ops::QueryFlarixMeasurementCount, IntArg>},
    {185, &Call<&Ops::SetFlarixThreshold, TenThousandths<IntArg>>},
    {186, &Call<&Ops::SetFlarixPenalty, Flag<IntArg>>},
    {192, &Call<&Ops::SetFlarixAutoFix, Flag<IntArg>>},
    {194, &Call<&Ops::DetectAttachedDevice>},
    {195, &Call<&Ops::SetChargerMode, IntArg>},
    {196, &Call<&Ops::StoreMeasurementInterval, Low16<IntArg>>},
    {197, &Call<&Ops::QueryRawMeasurementRate>},
    {198, &Call<&Ops::QueryModemProfileValue, IntArg, Flag<Arg4>, Text>},
    {199, &Call<&Ops::SetCapabilities, Payload<const ReceiverCaps>>},
    {200, &Call<&Ops::ResetModemConnection>},
    {201, &Call<&Ops::PowerCycleSlot, IntArg>},
    {202, &Call<&Ops::SetTrackingSignals, Payload<const GnssSettingsSetPart>>},
    {203, &Call<&Ops::QueryMobileBaseAddress>},
    {204, &Call<&Ops::QueryNetworkStatus, IntArg, Text>},
    {205, &Call<&Ops::DisableNetworkProfile, Flag<IntArg>>},
    {206, &Call<&Ops::SetupNtripServer, Payload<const NtripServerSettings>>},
    {207, &Call<&Ops::QueryRoverBaseClass>},
    {208, &Call<&Ops::SetRoverBaseReceiver, IntArg>},
    {209, &Call<&Ops::SetPositionEnvironment, Flag<IntArg>>},
    {210, &Call<&Ops::IgnoreCommand210, RawPayload, Flag<IntArg>>},
    {211, &Call<&Ops::IgnoreCommand211>},
    {212, &Call<&Ops::QueryLbandSatelliteList>},
    {213, &Call<&Ops::QueryAntennaHeightOffset, Text>},
    {214, &Call<&Ops::RunWithBusyFlag, Payload<IPortJob>>},
    {215, &Call<&Ops::SetupWlan, Payload<const WlanSettings>>},
    {216, &Call<&Ops::StartBluetoothInquiry, Flag<IntArg>, Text>},
    {217, &Call<&Ops::StopBluetoothInquiry>},
    {218, &Call<&Ops::ConnectBluetoothClient, Text, Text2, Flag<IntArg>>},
    {219, &Call<&Ops::DisconnectBluetoothClient>},
    {220, &Call<&Ops::QueryBluetoothClientAddress>},
    {221, &Call<&Ops::SetPositionMode, IntArg, Text>},
    {222, &Call<&Ops::SetRtkDynamics, IntArg>},
    {223, &Call<&Ops::SetPortEcho, IntArg>},
    {224, &Call<&Ops::SetEchoWrap, IntArg>},
    {225, &Call<&Ops::SetupProxyEcho, IntArg>},
    {226, &Call<&Ops::SetSerialCEcho, Flag<IntArg>>},
    {227, &Call<&Ops::SetActiveSim, IntArg>},
    {228, &Call<&Ops::QuerySimStatus>},
    {229, &Call<&Ops::SetTiltSensorPower, Flag<IntArg>>},
    {230, &Call<&Ops::SetCalibrationMode, IntArg>},
    {231, &Call<&Ops::QueryCalibrationMode>},
    {232, &Call<&Ops::QueryCalibrationRemainingTime>},
    {233, &Call<&Ops::QueryCalibrationDate, IntArg>},
    {234, &Call<&Ops::QueryCalibrationNeeded, IntArg>},
    {235, &Call<&Ops::SetRoverBaseAntennaSource, Flag<IntArg>>},
    {236, &Call<&Ops::SetLbandService, Flag<IntArg>, Payload<const LbandServiceSettings>>},
    {237, &Call<&Ops::SetPppUserSeed, Payload<const PppSeedPosition>>},
    {238, &Call<&Ops::SetPbMessageOutput, Flag<IntArg>>},
    {239, &Call<&Ops::SetRpMessageOutput>},
    {391, &Call<&Ops::SetupMachineControl>},
    {392, &Call<&Ops::IgnoreCommand392>},
    {393, &Call<&Ops::SetBladeControlSetpoints, Payload<const PositionRecord>>},
    {394, &Call<&Ops::SetAutoManualSwitch, Flag<IntArg>>},
};

constexpr Row kDaisyChainTable[] = {
    {0, &StopFromDaisyChain},
    {1, &FromDaisyChain<&Ops::OpenConnection>},
    {2, &FromDaisyChain<&Ops::Disconnect>},
    {57, &Call<&Ops::EnableDaisyChain, Payload<const DaisyPortSettings>, Flag<Constant<0>>>},
    {58, &Call<&Ops::DisableDaisyChain, Constant<0>, Flag<IntArg>>},
    {112, &SwitchMode<CCommCmdRouter::kFullMode>},
    {113, &SwitchMode<CCommCmdRouter::kDaisyChainMode>},
};

constexpr Row kTransferTable[] = {
    {0, &Stop},
    {1, &Call<&Ops::OpenConnection, Flag<IntArg>>},
    {2, &Call<&Ops::Disconnect, Flag<IntArg>>},
    {22, &Call<&Ops::ContinueDataTransfer, IntArg>},
    {23, &Call<&Ops::CancelDataTransfer>},
    {112, &SwitchMode<CCommCmdRouter::kFullMode>},
    {113, &SwitchMode<CCommCmdRouter::kDaisyChainMode>},
};

}  // namespace

CCommCmdRouter::CCommCmdRouter(IReceiverOperations* device) : device(device) {}

CCommCmdRouter::~CCommCmdRouter() = default;

bool CCommCmdRouter::Execute(const CReceiverCommand& command) {
  const std::int32_t id = command.GetId();
  if (id < 0 || id >= static_cast<std::int32_t>(table.size())) return true;
  // A copy: the handler may load another table while it runs.
  const Slot slot = table[static_cast<std::size_t>(id)];
  if (!slot) return true;
  return slot(command);
}

void CCommCmdRouter::InitCommandTable() { Load(kFullTable); }

void CCommCmdRouter::InitTransferCommandTable() { Load(kTransferTable); }

void CCommCmdRouter::InitDaisyChainCommandTable() { Load(kDaisyChainTable); }

bool CCommCmdRouter::LoadModeTable(std::int32_t mode) {
  switch (mode) {
    case kFullMode:
      InitCommandTable();
      return true;
    case kDaisyChainMode:
      InitDaisyChainCommandTable();
      return true;
    case kTransferMode:
      InitTransferCommandTable();
      return true;
    default:
      return false;
  }
}

bool CCommCmdRouter::IsBound(std::int32_t id) const {
  if (id < 0 || id >= static_cast<std::int32_t>(table.size())) return false;
  return static_cast<bool>(table[static_cast<std::size_t>(id)]);
}

void CCommCmdRouter::Load(std::span<const Row> rows) {
  table.assign(static_cast<std::size_t>(kCommandCount), Slot());
  for (const Row& row : rows) Bind(row.id, row.handler);
}

void CCommCmdRouter::Bind(std::int32_t id, Handler handler) {
  if (id < 0 || id >= static_cast<std::int32_t>(table.size())) return;
  table[static_cast<std::size_t>(id)] = [this, handler](const CReceiverCommand& command) {
    return handler(this, command);
  };
}
