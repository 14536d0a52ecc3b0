#include "device/command_router.h"

#include "device/command_fields.h"
#include "device/command_ids.h"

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
    {cmd::kStop, &Stop},
    {cmd::kOpenConnection, &Call<&Ops::OpenConnection, Flag<IntArg>>},
    {cmd::kDisconnect, &Call<&Ops::Disconnect, Flag<IntArg>>},
    {cmd::kCheckConnectionStatus, &Call<&Ops::CheckConnectionStatus>},
    {cmd::kSendCommandLine, &Call<&Ops::SendRawCommand, Text>},
    {cmd::kSendData, &Call<&Ops::SendData, PayloadField<DataSourcePayload, &DataSourcePayload::source>,
                           PayloadFlag<DataSourcePayload, &DataSourcePayload::force>>},
    {cmd::kSendBufferedData,
     &Call<&Ops::SendBufferedData, PayloadField<BufferPayload, &BufferPayload::buffer>,
           PayloadFlag<BufferPayload, &BufferPayload::force>>},
    {cmd::kQueryAboutInfo, &Call<&Ops::QueryAboutInfo, Byte<IntArg>>},
    {cmd::kQueryBluetoothPin, &Call<&Ops::QueryBluetoothPin>},
    {cmd::kSetBluetoothPin, &Call<&Ops::SetBluetoothPin, Text>},
    {cmd::kQueryAllParameters, &Call<&Ops::QueryAllParameters>},
    {cmd::kQueryCurrentLogFile, &Call<&Ops::QueryCurrentLogFile>},
    {cmd::kCloseCurrentLogFile, &Call<&Ops::CloseCurrentLogFile>},
    {cmd::kQueryCurrentLogFileSize, &Call<&Ops::QueryCurrentLogFileSize>},
    {cmd::kQueryFileSystemInfo, &Call<&Ops::QueryFileSystemInfo>},
    {cmd::kQueryFileList, &Call<&Ops::QueryFileList>},
    {cmd::kCreateLogFile, &Call<&Ops::CreateLogFile, Text>},
    {cmd::kRemoveLogFile, &Call<&Ops::RemoveLogFile, Text>},
    {cmd::kSetCurrentLogFile, &Call<&Ops::SetCurrentLogFile, Text>},
    {cmd::kStartFileTransfer, &Call<&Ops::StartDataTransfer, Payload<const DataTransferParams>>},
    {cmd::kCancelDataTransfer, &Nothing},
    {cmd::kInitFileSystem, &Call<&Ops::InitFileSystem>},
    {cmd::kQueryFileSystemInitState, &Call<&Ops::QueryFileSystemInitState>},
    {cmd::kQueryStorageAutoExport, &Call<&Ops::QueryStorageAutoExport, IntArg>},
    {cmd::kSetStorageAutoExport, &Call<&Ops::SetStorageAutoExport, IntArg, Flag<Arg4>>},
    {cmd::kQueryStorageStatus, &Call<&Ops::QueryStorageStatus, IntArg>},
    {cmd::kSendEventText, &Call<&Ops::SendEventText, Text>},
    {cmd::kWriteLogEvent, &Call<&Ops::WriteLogEvent, Payload<const LogEventRecord>>},
    {cmd::kStartFileLogging, &Call<&Ops::StartFileLogging, IntArg, Payload<const FileLoggingSettings>>},
    {cmd::kStopFileLogging, &Call<&Ops::StopFileLogging>},
    {cmd::kStartRawLogging, &Call<&Ops::StartRawLogging, IntArg, Arg4>},
    {cmd::kStopRawLogging, &Call<&Ops::StopRawLogging>},
    {cmd::kEnablePeriodicMessages, &Call<&Ops::EnablePeriodicMessages, IntArg>},
    {cmd::kDisablePeriodicMessages, &Call<&Ops::DisablePeriodicMessages>},
    {cmd::kRequestPeriodicMessagesOnce, &Call<&Ops::RequestPeriodicMessagesOnce>},
    {cmd::kQueryExternalPower, &Call<&Ops::QueryExternalPower>},
    {cmd::kSetAntennaInput, &Call<&Ops::SetAntennaInput, Payload<const AntennaRecord>>},
    {cmd::kSetEventSettings, &Call<&Ops::SetEventSettings, Payload<const EventInputSettings>>},
    {cmd::kSetPpsSettings, &Call<&Ops::SetPpsSettings, Payload<const PpsOutputSettings>>},
    {cmd::kSetGpsSatelliteUse, &Call<&Ops::SetGpsSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kSetGlonassSatelliteUse, &Call<&Ops::SetGlonassSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kSetGalileoSatelliteUse, &Call<&Ops::SetGalileoSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kEnableGalileoE5Signals, &Call<&Ops::EnableGalileoE5Signals, IntArg>},
    {cmd::kSetBeidouSatelliteUse, &Call<&Ops::SetBeidouSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kSetSbasSatelliteUse, &Call<&Ops::SetSbasSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kSetQzssSatelliteUse, &Call<&Ops::SetQzssSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kSetIrnssSatelliteUse, &Call<&Ops::SetIrnssSatelliteUse, IntArg, Flag<Arg4>>},
    {cmd::kResetReceiver, &Call<&Ops::ResetReceiver, Flag<IntArg>>},
    {cmd::kPowerOff, &Call<&Ops::PowerOff>},
    {cmd::kEnterSleepMode, &Call<&Ops::EnterSleepMode>},
    {cmd::kQueryPowerStatus, &Call<&Ops::QueryPowerStatus>},
    {cmd::kQueryAntennaDc, &Call<&Ops::QueryAntennaDc>},
    {cmd::kEnableDaisyChain,
     &Call<&Ops::EnableDaisyChain, Payload<const DaisyPortSettings>, Flag<Constant<0>>>},
    {cmd::kDisableDaisyChain, &Call<&Ops::DisableDaisyChain, Constant<0>, Flag<IntArg>>},
    {cmd::kSetupProxyCorrectionInput, &Call<&Ops::SetupProxyCorrectionInput, IntArg, Arg4>},
    {cmd::kSetPortCommandInputMode, &Call<&Ops::SetPortCommandInputMode>},
    {cmd::kSetPortKvlInputMode, &Call<&Ops::SetPortKvlInputMode>},
    {cmd::kQueryTerminalKvlInput, &Call<&Ops::QueryTerminalKvlInput>},
    {cmd::kQueryLogFileCount, &Call<&Ops::QueryLogFileCount>},
    {cmd::kConfigureReceiver, &Call<&Ops::ConfigureReceiver, Payload<const GnssSettings>, Flag<IntArg>>},
    {cmd::kSetupVrsGgaOutput, &Call<&Ops::SetupVrsGgaOutput, IntArg>},
    {cmd::kSetBasePosition, &Call<&Ops::SetBasePosition, Payload<const GnssSettings>>},
    {cmd::kDisableFixedPositionMode, &Call<&Ops::DisableFixedPositionMode>},
    {cmd::kQueryReceiverRole, &Call<&Ops::QueryReceiverRole>},
    {cmd::kQueryRadioPorts, &Call<&Ops::QueryRadioPorts>},
    {cmd::kQueryModemIds, &Call<&Ops::QueryModemIds>},
    {cmd::kQuerySerialRates, &Call<&Ops::QuerySerialRates>},
    {cmd::kQueryBaseSettings, &Call<&Ops::QueryBaseSettings>},
    {cmd::kQueryRoverSettings, &Call<&Ops::QueryRoverSettings>},
    {cmd::kQueryMaskAndAntenna, &Call<&Ops::QueryMaskAndAntenna>},
    {cmd::kQueryMultipathReduction, &Call<&Ops::QueryMultipathReduction>},
    {cmd::kQueryButtonSettings, &Call<&Ops::QueryButtonSettings>},
    {cmd::kSetButtonSettings, &Call<&Ops::SetButtonSettings, Payload<const ButtonSettings>>},
    {cmd::kSetStaticMode, &Call<&Ops::SetStaticMode>},
    {cmd::kSetDynamicMode, &Call<&Ops::SetDynamicMode>},
    {cmd::kResetTracking, &Call<&Ops::ResetTracking>},
    {cmd::kResetPpp, &Call<&Ops::ResetPpp, Flag<IntArg>>},
    {cmd::kResetBaseManually, &Call<&Ops::ResetBaseManually>},
    {cmd::kQueryBasePosition, &Call<&Ops::QueryBasePosition>},
    {cmd::kRequestLbandInfo, &Call<&Ops::RequestLbandInfo>},
    {cmd::kQueryLbandSatellite, &Call<&Ops::QueryLbandSatellite>},
    {cmd::kRequestSatelliteInfo, &Call<&Ops::RequestSatelliteInfo>},
    {cmd::kRequestMessagePS, &Call<&Ops::RequestMessagePS>},
    {cmd::kSetSatelliteState, &Call<&Ops::SetSatelliteState, Low16<IntArg>, High16Flag<IntArg>>},
    {cmd::kQueryCurrentPort, &Call<&Ops::QueryCurrentPort>},
    {cmd::kQuerySerialPortSettings, &Call<&Ops::QuerySerialPortSettings, Letter<IntArg>>},
    {cmd::kSetSerialPortMode, &Call<&Ops::SetSerialPortMode, Letter<IntArg>, Text>},
    {cmd::kQueryModemPowerMode, &Call<&Ops::QueryModemPowerMode>},
    {cmd::kSetModemPowerMode, &Call<&Ops::SetModemPowerMode, Flag<IntArg>>},
    {cmd::kSetBaudRate, &Call<&Ops::SetBaudRate, IntArg>},
    {cmd::kModemDialUp, &Call<&Ops::ModemDialUp, Text, Letter<IntArg>>},
    {cmd::kModemHangUp, &Call<&Ops::ModemHangUp, Letter<IntArg>>},
    {cmd::kFullRouterMode, &SwitchMode<CCommCmdRouter::kFullMode>},
    {cmd::kDaisyChainRouterMode, &SwitchMode<CCommCmdRouter::kDaisyChainMode>},
    {cmd::kSetPowerOff, &Call<&Ops::SetPowerOff>},
    {cmd::kSetNmeaOutput, &Call<&Ops::SetNmeaOutput, Payload<const NmeaOutputSettings>>},
    {cmd::kStoreNmeaOutput, &Call<&Ops::StoreNmeaOutput, Payload<const NmeaOutputSettings>>},
    {cmd::kQueryNmeaOutput, &Call<&Ops::QueryNmeaOutput, Letter<IntArg>>},
    {cmd::kSendRawCommand, &Call<&Ops::SendRawCommand, Text>},
    {cmd::kInitParameters, &Call<&Ops::InitParameters>},
    {cmd::kQueryMultiBaseSettings, &Call<&Ops::QueryMultiBaseSettings, Payload<const GnssSettings>>},
    {cmd::kQuerySatelliteSystems, &Call<&Ops::QuerySatelliteSystems>},
    {cmd::kSetNavigationSystems, &Call<&Ops::SetNavigationSystems, IntArg>},
    {cmd::kQueryModemStatus, &Call<&Ops::QueryModemStatus, IntArg, Flag<Arg4>>},
    {cmd::kQueryModemState, &Call<&Ops::QueryModemState, IntArg>},
    {cmd::kQueryModemError, &Call<&Ops::QueryModemError, IntArg>},
    {cmd::kSetModemPin, &Call<&Ops::SetModemPin, IntArg, Text>},
    {cmd::kSetModemDialNumber, &Call<&Ops::SetModemDialNumber, IntArg, Text>},
    {cmd::kSetModemMode, &Call<&Ops::SetModemMode, IntArg, Text>},
    {cmd::kEnableBluetoothStatusMessages, &Call<&Ops::EnableBluetoothStatusMessages>},
    {cmd::kSetBiMessageOutput, &Call<&Ops::SetBiMessageOutput>},
    {cmd::kSetTxMessageOutput, &Call<&Ops::SetTxMessageOutput>},
    {cmd::kRestartRpMessageOutput, &Call<&Ops::RestartRpMessageOutput>},
    {cmd::kUpdateFirmware, &Call<&Ops::UpdateFirmware, Payload<const FirmwareUpdateRequest>>},
    {cmd::kQuerySbasInfo, &Call<&Ops::QuerySbasInfo>},
    {cmd::kQuerySessions, &Call<&Ops::QuerySessions>},
    {cmd::kClearSessions, &Call<&Ops::ClearSessions>},
    {cmd::kSetSessionMode, &Call<&Ops::SetSessionMode, Flag<IntArg>>},
    {cmd::kSetSessions, &Call<&Ops::SetSessions, Payload<const SessionSchedule>>},
    {cmd::kSetNoteString, &Call<&Ops::SetNoteString, IntArg, Text>},
    {cmd::kQueryNoteString, &Call<&Ops::QueryNoteString, IntArg>},
    {cmd::kQueryPortSettings, &Call<&Ops::QueryPortSettings, IntArg>},
    {cmd::kSetPortSettings, &Call<&Ops::SetPortSettings, Payload<const ReceiverPortSetup>>},
    {cmd::kDisablePortMessages, &Call<&Ops::DisablePortMessages, Payload<const ReceiverPortSetup>>},
    {cmd::kQueryEventSettings, &Call<&Ops::QueryEventSettings, IntArg>},
    {cmd::kSendManualCommand, &Call<&Ops::SendManualCommand, Text>},
    {cmd::kQueryPpsSettings, &Call<&Ops::QueryPpsSettings, IntArg>},
    {cmd::kQueryElevationMask, &Call<&Ops::QueryElevationMask>},
    {cmd::kSetElevationMasks, &Call<&Ops::SetElevationMasks, IntArg>},
    {cmd::kResetParametersAndReboot, &Call<&Ops::ResetParametersAndReboot>},
    {cmd::kInitNvmAndReset, &Call<&Ops::InitNvmAndReset>},
    {cmd::kSetLogHeaderOutput, &Call<&Ops::SetLogHeaderOutput, SignedLow16<IntArg>, SignedHigh16<IntArg>>},
    {cmd::kRequestMessageDL, &Call<&Ops::RequestMessageDL>},
    {cmd::kSetSyncMode, &Call<&Ops::SetSyncMode, IntArg>},
    {cmd::kQueryMultiBaseInUse, &Call<&Ops::QueryMultiBaseInUse>},
    {cmd::kSetMultiBaseInUse, &Call<&Ops::SetMultiBaseInUse, IntArg>},
    {cmd::kQueryNoteStr, &Call<&Ops::QueryNoteStr, IntArg>},
    {cmd::kSetNoteStr, &Call<&Ops::SetNoteStr, IntArg, Text>},
    {cmd::kQueryLogPeriod, &Call<&Ops::QueryLogPeriod>},
    {cmd::kQueryLogRecordPeriod, &Call<&Ops::QueryLogRecordPeriod>},
    {cmd::kDisableCurrentPortOutput, &Call<&Ops::DisableCurrentPortOutput>},
    {cmd::kSetLogElevationMask, &Call<&Ops::SetLogElevationMask, IntArg>},
    {cmd::kSetAudioVolume, &Call<&Ops::SetAudioVolume, IntArg>},
    {cmd::kSetMultipathReduction, &Call<&Ops::SetMultipathReduction, IntArg, Arg4>},
    {cmd::kSetFlarixMode, &Call<&Ops::SetFlarixMode, Flag<IntArg>>},
    {cmd::kStartFlarixSelfResection, &Call<&Ops::StartFlarixSelfResection, IntArg>},
    {cmd::kStopFlarixSelfResection, &Call<&Ops::StopFlarixSelfResection>},
    {cmd::kSetFlarixTransmitterList,
     &Call<&Ops::SetFlarixTransmitterList, Payload<const FlarixTransmitterSetup>>},
    {cmd::kSetFlarixTransmitterPosition,
     &Call<&Ops::SetFlarixTransmitterPosition, Payload<const FlarixSitePosition>>},
    {cmd::kSetFlarixSitePosition, &Call<&Ops::SetFlarixSitePosition, Payload<const FlarixSitePosition>>},
    {cmd::kQueryFlarixPosition, &Call<&Ops::QueryFlarixPosition, Flag<IntArg>>},
    {cmd::kQueryFlarixMode, &Call<&Ops::QueryFlarixMode>},
    {cmd::kSetFlarixTransmitterList2,
     &Call<&Ops::SetFlarixTransmitterList, Payload<const FlarixTransmitterSetup>>},
    {cmd::kQueryFlarixRms, &Call<&Ops::QueryFlarixRms>},
    {cmd::kSetFlarixWeighting, &Call<&Ops::SetFlarixWeighting, Flag<IntArg>>},
    {cmd::kQueryFlarixMeasurementCount, &Call<&Ops::QueryFlarixMeasurementCount, IntArg>},
    {cmd::kSetFlarixThreshold, &Call<&Ops::SetFlarixThreshold, TenThousandths<IntArg>>},
    {cmd::kSetFlarixPenalty, &Call<&Ops::SetFlarixPenalty, Flag<IntArg>>},
    {cmd::kSetFlarixAutoFix, &Call<&Ops::SetFlarixAutoFix, Flag<IntArg>>},
    {cmd::kDetectAttachedDevice, &Call<&Ops::DetectAttachedDevice>},
    {cmd::kSetChargerMode, &Call<&Ops::SetChargerMode, IntArg>},
    {cmd::kStoreMeasurementInterval, &Call<&Ops::StoreMeasurementInterval, Low16<IntArg>>},
    {cmd::kQueryRawMeasurementRate, &Call<&Ops::QueryRawMeasurementRate>},
    {cmd::kQueryModemProfileValue, &Call<&Ops::QueryModemProfileValue, IntArg, Flag<Arg4>, Text>},
    {cmd::kSetCapabilities, &Call<&Ops::SetCapabilities, Payload<const ReceiverCaps>>},
    {cmd::kResetModemConnection, &Call<&Ops::ResetModemConnection>},
    {cmd::kPowerCycleSlot, &Call<&Ops::PowerCycleSlot, IntArg>},
    {cmd::kSetTrackingSignals, &Call<&Ops::SetTrackingSignals, Payload<const GnssSettingsSetPart>>},
    {cmd::kQueryMobileBaseAddress, &Call<&Ops::QueryMobileBaseAddress>},
    {cmd::kQueryNetworkStatus, &Call<&Ops::QueryNetworkStatus, IntArg, Text>},
    {cmd::kDisableNetworkProfile, &Call<&Ops::DisableNetworkProfile, Flag<IntArg>>},
    {cmd::kSetupNtripServer, &Call<&Ops::SetupNtripServer, Payload<const NtripServerSettings>>},
    {cmd::kQueryRoverBaseClass, &Call<&Ops::QueryRoverBaseClass>},
    {cmd::kSetRoverBaseReceiver, &Call<&Ops::SetRoverBaseReceiver, IntArg>},
    {cmd::kSetPositionEnvironment, &Call<&Ops::SetPositionEnvironment, Flag<IntArg>>},
    {cmd::kNoop210, &Call<&Ops::IgnoreCommand210, RawPayload, Flag<IntArg>>},
    {cmd::kNoop211, &Call<&Ops::IgnoreCommand211>},
    {cmd::kQueryLbandSatelliteList, &Call<&Ops::QueryLbandSatelliteList>},
    {cmd::kQueryAntennaHeightOffset, &Call<&Ops::QueryAntennaHeightOffset, Text>},
    {cmd::kRunWithBusyFlag, &Call<&Ops::RunWithBusyFlag, Payload<IPortJob>>},
    {cmd::kSetupWlan, &Call<&Ops::SetupWlan, Payload<const WlanSettings>>},
    {cmd::kStartBluetoothInquiry, &Call<&Ops::StartBluetoothInquiry, Flag<IntArg>, Text>},
    {cmd::kStopBluetoothInquiry, &Call<&Ops::StopBluetoothInquiry>},
    {cmd::kConnectBluetoothClient, &Call<&Ops::ConnectBluetoothClient, Text, Text2, Flag<IntArg>>},
    {cmd::kDisconnectBluetoothClient, &Call<&Ops::DisconnectBluetoothClient>},
    {cmd::kQueryBluetoothClientAddress, &Call<&Ops::QueryBluetoothClientAddress>},
    {cmd::kSetPositionMode, &Call<&Ops::SetPositionMode, IntArg, Text>},
    {cmd::kSetRtkDynamics, &Call<&Ops::SetRtkDynamics, IntArg>},
    {cmd::kSetPortEcho, &Call<&Ops::SetPortEcho, IntArg>},
    {cmd::kSetEchoWrap, &Call<&Ops::SetEchoWrap, IntArg>},
    {cmd::kSetupProxyEcho, &Call<&Ops::SetupProxyEcho, IntArg>},
    {cmd::kSetSerialCEcho, &Call<&Ops::SetSerialCEcho, Flag<IntArg>>},
    {cmd::kSetActiveSim, &Call<&Ops::SetActiveSim, IntArg>},
    {cmd::kQuerySimStatus, &Call<&Ops::QuerySimStatus>},
    {cmd::kSetTiltSensorPower, &Call<&Ops::SetTiltSensorPower, Flag<IntArg>>},
    {cmd::kSetCalibrationMode, &Call<&Ops::SetCalibrationMode, IntArg>},
    {cmd::kQueryCalibrationMode, &Call<&Ops::QueryCalibrationMode>},
    {cmd::kQueryCalibrationRemainingTime, &Call<&Ops::QueryCalibrationRemainingTime>},
    {cmd::kQueryCalibrationDate, &Call<&Ops::QueryCalibrationDate, IntArg>},
    {cmd::kQueryCalibrationNeeded, &Call<&Ops::QueryCalibrationNeeded, IntArg>},
    {cmd::kSetRoverBaseAntennaSource, &Call<&Ops::SetRoverBaseAntennaSource, Flag<IntArg>>},
    {cmd::kSetLbandService, &Call<&Ops::SetLbandService, Flag<IntArg>, Payload<const LbandServiceSettings>>},
    {cmd::kSetPppUserSeed, &Call<&Ops::SetPppUserSeed, Payload<const PppSeedPosition>>},
    {cmd::kSetPbMessageOutput, &Call<&Ops::SetPbMessageOutput, Flag<IntArg>>},
    {cmd::kSetRpMessageOutput, &Call<&Ops::SetRpMessageOutput>},
    {cmd::kSetupMachineControl, &Call<&Ops::SetupMachineControl>},
    {cmd::kNoop392, &Call<&Ops::IgnoreCommand392>},
    {cmd::kSetBladeControlSetpoints, &Call<&Ops::SetBladeControlSetpoints, Payload<const PositionRecord>>},
    {cmd::kSetAutoManualSwitch, &Call<&Ops::SetAutoManualSwitch, Flag<IntArg>>},
};

constexpr Row kDaisyChainTable[] = {
    {cmd::kStop, &StopFromDaisyChain},
    {cmd::kOpenConnection, &FromDaisyChain<&Ops::OpenConnection>},
    {cmd::kDisconnect, &FromDaisyChain<&Ops::Disconnect>},
    {cmd::kEnableDaisyChain,
     &Call<&Ops::EnableDaisyChain, Payload<const DaisyPortSettings>, Flag<Constant<0>>>},
    {cmd::kDisableDaisyChain, &Call<&Ops::DisableDaisyChain, Constant<0>, Flag<IntArg>>},
    {cmd::kFullRouterMode, &SwitchMode<CCommCmdRouter::kFullMode>},
    {cmd::kDaisyChainRouterMode, &SwitchMode<CCommCmdRouter::kDaisyChainMode>},
};

constexpr Row kTransferTable[] = {
    {cmd::kStop, &Stop},
    {cmd::kOpenConnection, &Call<&Ops::OpenConnection, Flag<IntArg>>},
    {cmd::kDisconnect, &Call<&Ops::Disconnect, Flag<IntArg>>},
    {cmd::kContinueDataTransfer, &Call<&Ops::ContinueDataTransfer, IntArg>},
    {cmd::kCancelDataTransfer, &Call<&Ops::CancelDataTransfer>},
    {cmd::kFullRouterMode, &SwitchMode<CCommCmdRouter::kFullMode>},
    {cmd::kDaisyChainRouterMode, &SwitchMode<CCommCmdRouter::kDaisyChainMode>},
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
