#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/connection_records.h"
#include "device/listener.h"
#include "device/listener_list.h"
#include "device/receiver_command.h"
#include "device/receiver_data.h"
#include "device/receiver_operations.h"
#include "device/receiver_state.h"
#include "platform/export.h"
#include "runtime/event_sink.h"

class AntennaRecord;
class ButtonSettings;
class CComDevice;
class ConnectWorker;
class DataTransferParams;
class DeviceProxy;
class FileLoggingSettings;
class GnssSettingsBase;
class GnssSettingsSetPart;
class IPortJob;

namespace vrn::comm::vrn_ports {
class IPortObserver;
}  // namespace vrn::comm::vrn_ports

// A record that a total-station command carries (mode settings, a pointing,
// a scan, a file name ...). Its type belongs to the station operation that
// reads it; the model copies it through Clone.
class SONDREL_API StationCommandRecord {
 public:
  StationCommandRecord() = default;
  virtual ~StationCommandRecord();
  // A heap copy the caller owns; null when none could be made.
  virtual StationCommandRecord* Clone() const = 0;

 protected:
  StationCommandRecord(const StationCommandRecord&) = default;
  StationCommandRecord& operator=(const StationCommandRecord&) = default;
};

// What connecting the receiver's Bluetooth client reads of a device record
// of the Bluetooth device manager.
struct SONDREL_API BtDeviceName {
  CVrnStringW address;
  // A PIN is stored.
  std::uint8_t pinStored = 0;
  // A secret: never written to a trace.
  CVrnStringW pin;
  // The stored PIN is to be used.
  std::uint8_t usePin = 0;
};

// What the model knows of how its device is to be treated; the GNSS
// session reads only the slow-timer flag (its timers then run slower).
struct SONDREL_API DeviceDetectorRecord {
  std::uint8_t slowTimers = 0;
};

// The receiver model's listener lists, by the name of their operations.
enum class ListId : int {
#define SONDREL_LISTENER_LIST(field, Name) k##Name,
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) k##Name,
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
  kCount
};

// The application-facing interface of a receiver model. Every operation has
// a neutral default (the status is ECS_DISCONNECTED, the device type -1,
// everything else false or null), so that one plain instance can stand in
// wherever no real model applies.
class SONDREL_API IReceiverModel : public CRecordBase {
 public:
  IReceiverModel() = default;
  ~IReceiverModel() override;
  IReceiverModel(const IReceiverModel&) = delete;
  IReceiverModel& operator=(const IReceiverModel&) = delete;

  // ---- Accessors ----
  virtual ConnectWorker* GetConnectWorker();
  virtual DeviceProxy* GetDeviceProxy();
  // The current device, for the application; the model itself reaches it
  // through the proxy only.
  virtual CComDevice* GetDevice();
  virtual void SetConnectionParams(const ConnectionParams& params);
  // The parameters the model connects with; null by default.
  virtual ConnectionParams* GetConnectionParams();
  virtual void RequestDeviceShutdown();
  virtual int GetConnectionStatus();
  virtual int GetDeviceType();
  virtual void SetSatelliteUsageLimit(std::uint32_t ms);
  // A copy of the last complete epoch.
  virtual void GetLastEpoch(ReceiverData& out);
  virtual void GetStationState(ReceiverStateRecord& out);
  // False when no snapshot has the key.
  virtual bool GetStationStateByKey(std::uint32_t key, ReceiverStateRecord& out);
  virtual void EraseStationState(std::uint32_t key);

  // ---- Listener lists: add is true; remove tells whether it was there ----
#define SONDREL_LISTENER_LIST(field, Name)       \
  virtual bool Add##Name(CRTListener* listener); \
  virtual bool Remove##Name(CRTListener* listener);
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
  virtual CRTListener* FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink);
  virtual bool AddPortObserver(vrn::comm::vrn_ports::IPortObserver* observer);
  virtual bool RemovePortObserver(vrn::comm::vrn_ports::IPortObserver* observer);

  // ---- Commands of the model itself ----
  virtual std::uint32_t GenerateNewSyncToken();
  virtual bool StartFileTransfer(const DataTransferParams& params);
  virtual bool SetTrackingSignals(const GnssSettingsSetPart& tracking);
  virtual bool SetPowerOnSlotOff();
  virtual bool SetPowerOnSlotOn();
  // From here to ResumeAfterInterrupt: to the current device, through the proxy.
  virtual void GetErrorText(CVrnStringW& text, unsigned word, int code);
  virtual void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code);
  // Non-zero while a total station moves or streams data; 0 for any other device.
  virtual int ReservedHook25();
  // Non-zero while a total station tracks a target; 0 for any other device.
  virtual int ReservedHook26();
  virtual void StopProcessingCommandsAndClearBuffer();
  virtual void Interrupt();
  virtual void ResumeAfterInterrupt();
  virtual void SetDeviceAltMode(bool on);
  virtual bool IsDeviceAltMode();
  virtual bool IsDeviceBusyFlagSupported();
  virtual bool AbortDeviceOperation();
  virtual std::uint8_t GetFlagByte();
  // The device detector's record; null in the neutral default.
  virtual const DeviceDetectorRecord* GetDeviceDetector();

  // ---- Command operations: each builds one command for the device. True
  // when the command went to the device at once, false when it waits in the
  // pending list or nothing was built: a text that holds CR, LF or NUL, or a
  // record that cannot be copied, builds nothing. A record is copied; the
  // caller keeps its own. ----

  // Receiver commands
  virtual bool OpenConnection(int keepPort);  // sets the connect request first
  // Aborts the device operation first, clears the connect request after.
  virtual bool Disconnect(int keepPort);
  virtual bool QueryAboutInfo(int groups);
  virtual bool QueryBluetoothPin();
  virtual bool SetBluetoothPin(const CVrnStringA& pin);
  virtual bool QueryAllParameters();
  virtual bool QueryCurrentLogFileSize();
  virtual bool QueryFileSystemInfo();
  virtual bool QueryFileList();
  virtual bool CreateLogFile(const CVrnStringA& fileName);
  virtual bool RemoveLogFile(const CVrnStringA& fileName);
  virtual bool QueryCurrentLogFile();
  virtual bool SetCurrentLogFile(const CVrnStringA& fileName);
  virtual bool CloseCurrentLogFile();
  virtual bool InitFileSystem();
  virtual bool QueryStorageAutoExport(int storage);
  virtual bool SetStorageAutoExport(int storage, int on);
  virtual bool QueryStorageStatus(int storage);
  virtual bool InitParameters();
  virtual bool ResetParametersAndReboot();
  virtual bool InitNvmAndReset();
  virtual bool QueryFileSystemInitState();
  virtual bool RequestMessageDL();
  // 0 continue from the existing size, 1 overwrite, 2 cancel.
  virtual bool ContinueDataTransfer(const int& answer);
  virtual bool CancelDataTransfer();
  virtual bool QueryMultiBaseSettings(const GnssSettingsBase& settings);  // carries the settings' own clone
  virtual bool QueryMultiBaseInUse();
  virtual bool SetMultiBaseInUse(int baseNumber);
  virtual bool SetChargerMode(int mode);
  virtual bool SendEventText(const CVrnStringA& text);
  virtual bool WriteLogEvent(const LogEventRecord& record);
  virtual bool SetRtkDynamics(int dynamics);
  virtual bool StartFileLogging(int periodMs, const FileLoggingSettings& settings);
  virtual bool StopFileLogging();
  virtual bool StartRawLogging(int periodMs, int optionBits);
  virtual bool StopRawLogging();
  virtual bool EnablePeriodicMessages(int periodMs);
  virtual bool DisablePeriodicMessages();
  virtual bool DisableCurrentPortOutput();
  virtual bool QueryExternalPower();
  virtual bool QueryPowerStatus();
  virtual bool QueryAntennaDc();
  virtual bool EnableDaisyChain(const DaisyPortSettings& settings);
  virtual bool DisableDaisyChain(int secondChain);
  virtual bool SetupProxyCorrectionInput(int portId, int correctionFormat);
  virtual bool SetPortCommandInputMode();
  virtual bool SetPortKvlInputMode();
  virtual bool QueryTerminalKvlInput();
  virtual bool SetAntennaInput(const AntennaRecord& antenna);
  virtual bool SetSyncMode(int mode);
  virtual bool PowerOff();
  virtual bool EnterSleepMode();
  virtual bool ResetReceiver(int wait);
  virtual bool SetPowerOff();
  virtual bool QuerySatelliteSystems();
  virtual bool SetNavigationSystems(int systemBits);
  virtual bool SetMultipathReduction(int codeMode, int carrierMode);
  virtual bool SetNmeaOutput(const NmeaOutputSettings& settings);
  virtual bool StoreNmeaOutput(const NmeaOutputSettings& settings);
  virtual bool QueryNmeaOutput(int portLetter);
  virtual bool SendRawCommand(const CVrnStringA& commandText);
  virtual bool SetEventSettings(const EventInputSettings& settings);
  virtual bool QueryEventSettings(int port);
  virtual bool SetPpsSettings(const PpsOutputSettings& settings);
  virtual bool QueryPpsSettings(int port);
  virtual bool SetGpsSatelliteUse(int satellite, int use);
  virtual bool SetGlonassSatelliteUse(int satellite, int use);
  virtual bool SetGalileoSatelliteUse(int satellite, int use);
  virtual bool EnableGalileoE5Signals(int signalBits);
  virtual bool SetBeidouSatelliteUse(int satellite, int use);
  virtual bool SetSbasSatelliteUse(int satellite, int use);
  virtual bool SetQzssSatelliteUse(int satellite, int use);
  virtual bool SetIrnssSatelliteUse(int satellite, int use);
  virtual bool QuerySessions();
  virtual bool ClearSessions();
  virtual bool SetSessionMode(int on);
  virtual bool SetSessions(const SessionSchedule& schedule);
  virtual bool SetNoteString(int index, const CVrnStringA& text);
  virtual bool QueryNoteString(int index);
  virtual bool QueryElevationMask();
  virtual bool SetElevationMasks(int maskDegrees);
  // One word: the target in the low half, the period in the high one.
  virtual bool SetLogHeaderOutput(std::int16_t target, std::int16_t period);
  virtual bool QueryLogPeriod();
  virtual bool QueryLogFileCount();
  virtual bool RequestPeriodicMessagesOnce();
  // Carries the settings' own clone.
  virtual bool ConfigureReceiver(const GnssSettingsBase& settings, int extrasOnly);
  virtual bool SetLbandService(int on, const LbandServiceSettings& settings);
  virtual bool SetPppUserSeed(const PppSeedPosition& seed);
  virtual bool SetPbMessageOutput(int on);
  virtual bool SetupVrsGgaOutput(int portId);
  virtual bool DisableFixedPositionMode();
  virtual bool QueryReceiverRole();
  virtual bool QueryRadioPorts();
  virtual bool QueryModemIds();
  virtual bool QuerySerialRates();
  virtual bool QueryBaseSettings();
  virtual bool QueryRoverSettings();
  virtual bool QueryMaskAndAntenna();
  virtual bool QueryMultipathReduction();
  virtual bool QueryPortSettings(int portId);
  virtual bool SetPortSettings(const ReceiverPortSetup& setup);
  virtual bool DisablePortMessages(const ReceiverPortSetup& setup);
  virtual bool SetStaticMode();
  virtual bool SetDynamicMode();
  virtual bool ResetTracking();
  virtual bool ResetPpp(bool soft);
  virtual bool ResetBaseManually();
  virtual bool QueryBasePosition();
  virtual bool RequestLbandInfo();
  virtual bool QueryLbandSatellite();
  virtual bool RequestSatelliteInfo();
  virtual bool RequestMessagePS();
  // One word: the satellite in the low half, enable in the high one.
  virtual bool SetSatelliteState(int satellite, int enable);
  virtual bool QueryCurrentPort();
  virtual bool QuerySerialPortSettings(int portLetter);
  virtual bool SetSerialPortMode(int portLetter, const CVrnStringA& text);
  virtual bool QueryModemPowerMode();
  virtual bool SetModemPowerMode(bool on);
  virtual bool SetBaudRate(int rateIndex);
  virtual bool SendCommandLine(const CVrnStringA& commandText);
  virtual bool SendData(DataSourceKey source, bool force);  // the source must outlive the command
  // The buffer must outlive the command.
  virtual bool SendBufferedData(CSyncReceiveBuffer* buffer, bool force);
  virtual bool SendManualCommand(const CVrnStringA& commandText);
  // 0 the full table, 1 the daisy chain; any other mode builds nothing.
  virtual bool SetRouterMode(int mode);
  virtual bool ModemDialUp(const CVrnStringA& number, int portLetter);
  virtual bool ModemHangUp(int portLetter);
  virtual bool QueryButtonSettings();
  virtual bool SetButtonSettings(const ButtonSettings& settings);
  virtual bool CheckConnectionStatus();
  virtual bool QueryModemStatus(int portId, int detail);
  virtual bool QueryModemState(int portId);
  virtual bool QueryModemError(int portId);
  virtual bool SetModemPin(int portId, const CVrnStringA& pin);
  virtual bool SetModemDialNumber(int portId, const CVrnStringA& number);
  virtual bool SetModemMode(int portId, const CVrnStringA& mode);
  virtual bool EnableBluetoothStatusMessages();
  virtual bool SetBiMessageOutput();
  virtual bool SetTxMessageOutput();
  virtual bool SetRpMessageOutput();
  virtual bool RestartRpMessageOutput();
  virtual bool QuerySbasInfo();
  virtual bool QueryNoteStr(int index);
  virtual bool SetNoteStr(int index, const CVrnStringA& text);
  virtual bool QueryLogRecordPeriod();
  virtual bool SetLogElevationMask(int maskDegrees);
  virtual bool SetAudioVolume(int volume);
  virtual bool UpdateFirmware(const FirmwareUpdateRequest& request);
  virtual bool QuerySimStatus();
  virtual bool SetActiveSim(int simNumber);
  virtual bool SetRoverBaseAntennaSource(int received);
  virtual bool SetTiltSensorPower(int on);
  virtual bool SetCalibrationMode(int mode);
  virtual bool QueryCalibrationMode();
  virtual bool QueryCalibrationRemainingTime();
  virtual bool QueryCalibrationDate(int mode);
  virtual bool QueryCalibrationNeeded(int mode);
  virtual bool SetFlarixMode(int on);
  virtual bool StartFlarixSelfResection(int site);
  virtual bool StopFlarixSelfResection(int value);
  virtual bool SetFlarixTransmitterList(const FlarixTransmitterSetup& setup);
  virtual bool SetFlarixTransmitterList2(const FlarixTransmitterSetup& setup);
  virtual bool SetFlarixTransmitterPosition(const FlarixSitePosition& position);
  virtual bool SetFlarixSitePosition(const FlarixSitePosition& position);
  virtual bool QueryFlarixPosition(int selfResected);
  virtual bool QueryFlarixMode();
  virtual bool QueryFlarixRms();
  virtual bool SetFlarixWeighting(int on);
  virtual bool SetFlarixAutoFix(int on);
  virtual bool QueryFlarixMeasurementCount(int site);
  virtual bool SetFlarixThreshold(double threshold);  // sent in units of 0.0001; no number builds nothing
  virtual bool SetFlarixPenalty(int verticalResection);
  virtual bool DetectAttachedDevice();
  virtual bool QueryModemProfileValue(int portIndex, int internet);  // tagged with the current sync token
  virtual bool QueryNetworkStatus(int portIndex);                    // tagged with the current sync token
  virtual bool StoreMeasurementInterval(int intervalMs);
  virtual bool QueryRawMeasurementRate();
  virtual bool DisableNetworkProfile(int keepProfile);
  virtual bool ResetModemConnection();
  virtual bool QueryMobileBaseAddress();
  virtual bool SetupNtripServer(const NtripServerSettings& settings);
  virtual bool SetSerialCEcho(int on);
  virtual bool SetCapabilities(const ReceiverCaps& caps);
  virtual bool QueryRoverBaseClass();
  virtual bool SetRoverBaseReceiver(int maker);
  virtual bool SetPositionEnvironment(int forest);
  virtual bool SendNoop210();
  virtual bool SendNoop211();
  virtual bool QueryLbandSatelliteList();
  virtual bool QueryAntennaHeightOffset(const CVrnStringA& antennaType);
  virtual bool RunWithBusyFlag(IPortJob& job);  // the job is the caller's and must outlive the command
  virtual bool SetupWlan(const WlanSettings& settings);
  // The filter is sent as UTF-8.
  virtual bool StartBluetoothInquiry(int serviceRecords, const CVrnStringW& nameFilter);
  virtual bool StopBluetoothInquiry();
  // The PIN goes along only when one is stored and to be used.
  virtual bool ConnectBluetoothClient(const BtDeviceName& device, int serviceMode);
  virtual bool DisconnectBluetoothClient();
  virtual bool QueryBluetoothClientAddress();
  virtual bool SetPositionMode(int mode, const CVrnStringA& mountPoint);
  virtual bool SetPortEcho(int portId);
  virtual bool SetupProxyEcho(int portId);
  virtual bool SetEchoWrap(int portId);

  // Machine control through a receiver
  virtual bool SetupMachineControl();
  virtual bool SendNoop392();
  virtual bool SetBladeControlSetpoints(const PositionRecord& setpoints);
  virtual bool SetAutoManualSwitch(int automatic);

  // Total-station commands; SendStationCommand384 to 389 reach no device
  virtual bool SetModeSettings(const StationCommandRecord& settings);
  virtual bool SendStationCommand241(const StationCommandRecord& settings);
  virtual bool SetEDMMode(int mode);
  virtual bool SendStationCommand243(int mode, int target);
  virtual bool Setup3DMC(const StationCommandRecord& pointing);
  virtual bool SetPresetHA(const StationCommandRecord& pointing);
  virtual bool SetPresetNEZ(const StationCommandRecord& pointing);
  virtual bool SetPresetHI(const StationCommandRecord& pointing);
  virtual bool SendStationCommand250(const CVrnStringA& commandText);
  virtual bool StopContinuousData();  // clears the station-busy flag, aborts the running exchange
  virtual bool SetPointGuide(int mode);
  virtual bool SetPointGuide2(int mode, int value2);
  virtual bool SetPrismMode(int targetMode);
  virtual bool SetPrismConstant10(int constant);
  virtual bool SendStationCommand318(int value);
  virtual bool GetVAHA();                // clears the station-busy flag first
  virtual bool GetSD_VAHA(int value);    // sets the station-busy flag first
  virtual bool GetSD_VAHA_ifNotBusy();   // sets the station-busy flag first
  virtual bool SendStationCommand260();  // sets the station-busy flag first
  virtual bool SendStationCommand261();  // sets the station-busy flag first
  virtual bool SendStationCommand290();
  virtual bool SendStationCommand291();
  virtual bool SendStationCommand316();
  virtual bool SendStationCommand317(int flag);
  virtual bool SendStationCommand293();
  virtual bool StartContinuousVAHA();             // clears the station-busy flag first
  virtual bool StartContinuousSD_VAHA(int flag);  // sets the station-busy flag first
  virtual bool SendStationCommand264();
  virtual bool SendStationCommand265();
  virtual bool Turn(const StationCommandRecord& pointing);           // sets the station-busy flag first
  virtual bool TurnAndSearch(const StationCommandRecord& pointing);  // sets the station-busy flag first
  virtual bool TurnAndTrack(const StationCommandRecord& pointing);   // sets the station-busy flag first
  virtual bool TurnFace(int face);                                   // sets the station-busy flag first
  virtual bool StartSpinning_ArrowKeys(int value);                   // sets the station-busy flag first
  virtual bool StartSpinning_TouchSlide(int value, int value2);      // sets the station-busy flag first
  virtual bool StartSpinning_Joystick(int value, int value2);        // sets the station-busy flag first
  virtual bool StartSpinning_TouchSlide2(int value, int value2);     // sets the station-busy flag first
  virtual bool StopSpinning();                                       // clears the station-busy flag first
  virtual bool SendStationCommand268();
  virtual bool SendStationCommand294();
  virtual bool SendStationCommand295();  // aborts the running exchange first
  // Clears the station-busy flag, aborts the exchange and the device operation.
  virtual bool StopSearchTrack();
  virtual bool SendStationCommand281();                               // clears the station-busy flag first
  virtual bool StartSearching(const StationCommandRecord& pointing);  // sets the station-busy flag first
  virtual bool StartTracking(const StationCommandRecord& pointing);   // sets the station-busy flag first
  virtual bool StartAiming(const StationCommandRecord& pointing);     // sets the station-busy flag first
  virtual bool GetTrackingStatus();
  virtual bool SendStationCommand303();
  virtual bool SendStationCommand292();
  virtual bool SendStationCommand301(int flag);
  virtual bool SendStationCommand302();
  virtual bool SendStationCommand305();
  virtual bool Quicklock();                   // sets the station-busy flag first
  virtual bool QuicklockContinuousTurning();  // sets the station-busy flag first
  // Sets the station-busy flag first.
  virtual bool SendStationCommand276(const StationCommandRecord& pointing);
  // Sets the station-busy flag first.
  virtual bool SendStationCommand277(const StationCommandRecord& pointing);
  // Sets the station-busy flag first.
  virtual bool SendStationCommand278(const StationCommandRecord& pointing);
  virtual bool SendStationCommand300(int value);
  virtual bool SetTempPress(const StationCommandRecord& settings);
  virtual bool SendStationCommand298(int value);
  virtual bool SendStationCommand299();
  virtual bool GetTempPress();
  virtual bool SendStationCommand321();
  virtual bool SendStationCommand320(int value);
  virtual bool SetTiltCorr(int value);
  virtual bool SendStationCommand306(int on);
  virtual bool GetBatteryLevel();
  virtual bool GetTiltValues();
  virtual bool GetTsVersion();
  virtual bool SendBCommand();
  virtual bool SetResolution(int flag);
  virtual bool StartAutoLevel();
  virtual bool StopAutoLevel();
  virtual bool StartTiltValues();
  virtual bool StopTiltValues();
  virtual bool CheckFirmwareUpdate();
  virtual bool SendStationCommand343();
  virtual bool SendStationCommand323();
  virtual bool SendStationCommand324();
  virtual bool SendStationCommand325();
  virtual bool SendStationCommand326();
  virtual bool SendStationCommand327();
  virtual bool SendStationCommand328(const CVrnStringA& text);
  virtual bool SendStationCommand329();
  virtual bool SendStationCommand330();
  virtual bool SendStationCommand331();
  virtual bool SendStationCommand332();
  virtual bool SendStationCommand333();
  virtual bool SendStationCommand334();
  virtual bool SendStationCommand338();
  virtual bool SendStationCommand335(const StationCommandRecord& settings, int flag);
  virtual bool SendStationCommand337();
  virtual bool StartContinuousSD_VAHA_Search();
  virtual bool StartContinuousVAHA_Search();
  virtual bool RequestWiFiConfig();
  virtual bool SendWiFiConfig(int value, const StationCommandRecord& config);
  virtual bool TurnToDesignPoint(const StationCommandRecord& pointing);
  virtual bool ScanPowerOn();
  virtual bool ScanPowerOn2();
  virtual bool ScanPowerOff();
  virtual bool ScanPowerOff2();
  virtual bool WlanPowerOn();
  virtual bool WlanPowerOff();
  virtual bool ScanStart(const StationCommandRecord& scan);
  virtual bool ScanPause();
  virtual bool ScanResume();
  virtual bool ScanStop();
  virtual bool ScanStatus();
  virtual bool ScanHofs();
  virtual bool ScanMeasureValues();
  virtual bool ScanVersion();
  virtual bool ScanDir(const StationCommandRecord& file);
  virtual bool CamBrightnessWrite(const StationCommandRecord& record);
  virtual bool CamBrightnessRead();
  virtual bool CamAreaWrite(const StationCommandRecord& record);
  virtual bool CamAreaRead();
  virtual bool CamSizeWrite(const StationCommandRecord& record);
  virtual bool CamSizeRead();
  virtual bool CamQualityWrite(int quality);
  virtual bool CamQualityRead();
  virtual bool CamShoot(const StationCommandRecord& record);
  virtual bool FileInfo();
  virtual bool FileList(const StationCommandRecord& file);
  virtual bool FileRead(const StationCommandRecord& files);
  virtual bool SendStationCommand376(const StationCommandRecord& files);
  virtual bool SendStationCommand377(const StationCommandRecord& files);
  virtual bool FileDelete(const StationCommandRecord& file, int value);
  virtual bool FileDir(const StationCommandRecord& file);
  virtual bool FileExist(const StationCommandRecord& file);
  virtual bool FileRename(const StationCommandRecord& files);
  virtual bool SendStationCommand382(const StationCommandRecord& record);
  virtual bool SendStationCommand383(const StationCommandRecord& record);
  virtual bool SendStationCommand384();
  virtual bool SendStationCommand385(const CVrnStringA& text);
  virtual bool SendStationCommand386();
  virtual bool SendStationCommand387();
  virtual bool SendStationCommand388();
  virtual bool SendStationCommand389(const CVrnStringA& text);

  // Machine-control receiver commands
  virtual bool EnablePassiveDataLogging(int value);
  virtual bool EnableActiveDataLogging(int value);
  virtual bool WritePassiveDataLogging(int value);
  virtual bool GetPassiveDataLoggingState();
  virtual bool GetActiveDataLoggingState();
  virtual bool GetLastDataLogs();
  virtual bool EraseOldDataLogs(int value);
  virtual bool EraseAllDataLogs(int value);
  virtual bool QueryVersions();
};

// The model that owns one device, the receiver thread that runs its loop,
// the commands waiting for that thread and the listener lists. Submitting
// commands is safe from any thread; Start and Stop belong to one thread.
class SONDREL_API CReceiverModel : public IReceiverModel {
 public:
  static constexpr unsigned kFirstJoinMs = 5000;
  static constexpr unsigned kSecondJoinMs = 120000;
  static constexpr unsigned kTerminateWaitMs = 5000;
  static constexpr unsigned kSlowStopReportMs = 10000;

  CReceiverModel();
  ~CReceiverModel() override;

  // ---- Accessors ----
  ConnectWorker* GetConnectWorker() override;
  DeviceProxy* GetDeviceProxy() override;
  CComDevice* GetDevice() override;
  void SetConnectionParams(const ConnectionParams& params) override;
  ConnectionParams* GetConnectionParams() override;
  void RequestDeviceShutdown() override;
  int GetConnectionStatus() override;
  int GetDeviceType() override;
  void SetSatelliteUsageLimit(std::uint32_t ms) override;
  void GetLastEpoch(ReceiverData& out) override;
  void GetStationState(ReceiverStateRecord& out) override;
  bool GetStationStateByKey(std::uint32_t key, ReceiverStateRecord& out) override;
  void EraseStationState(std::uint32_t key) override;

  // ---- Listener lists ----
#define SONDREL_LISTENER_LIST(field, Name)        \
  bool Add##Name(CRTListener* listener) override; \
  bool Remove##Name(CRTListener* listener) override;
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
  CRTListener* FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) override;
  bool AddPortObserver(vrn::comm::vrn_ports::IPortObserver* observer) override;
  bool RemovePortObserver(vrn::comm::vrn_ports::IPortObserver* observer) override;
  ListenerList& List(ListId id);

  // ---- Commands of the model itself ----
  std::uint32_t GenerateNewSyncToken() override;
  bool StartFileTransfer(const DataTransferParams& params) override;
  bool SetTrackingSignals(const GnssSettingsSetPart& tracking) override;
  bool SetPowerOnSlotOff() override;
  bool SetPowerOnSlotOn() override;
  // Switches a slot's power off and, a second later, on again.
  bool PowerCycleSlot(int slot);
  void GetErrorText(CVrnStringW& text, unsigned word, int code) override;
  void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) override;
  int ReservedHook25() override;
  int ReservedHook26() override;
  void StopProcessingCommandsAndClearBuffer() override;
  void Interrupt() override;
  void ResumeAfterInterrupt() override;
  void SetDeviceAltMode(bool on) override;
  bool IsDeviceAltMode() override;
  bool IsDeviceBusyFlagSupported() override;
  bool AbortDeviceOperation() override;
  std::uint8_t GetFlagByte() override;
  const DeviceDetectorRecord* GetDeviceDetector() override;
  // The slow-timer flag of the record above.
  void SetSlowTimers(bool on);

  // ---- Command operations ----

  // Receiver commands
  bool OpenConnection(int keepPort) override;
  bool Disconnect(int keepPort) override;
  bool QueryAboutInfo(int groups) override;
  bool QueryBluetoothPin() override;
  bool SetBluetoothPin(const CVrnStringA& pin) override;
  bool QueryAllParameters() override;
  bool QueryCurrentLogFileSize() override;
  bool QueryFileSystemInfo() override;
  bool QueryFileList() override;
  bool CreateLogFile(const CVrnStringA& fileName) override;
  bool RemoveLogFile(const CVrnStringA& fileName) override;
  bool QueryCurrentLogFile() override;
  bool SetCurrentLogFile(const CVrnStringA& fileName) override;
  bool CloseCurrentLogFile() override;
  bool InitFileSystem() override;
  bool QueryStorageAutoExport(int storage) override;
  bool SetStorageAutoExport(int storage, int on) override;
  bool QueryStorageStatus(int storage) override;
  bool InitParameters() override;
  bool ResetParametersAndReboot() override;
  bool InitNvmAndReset() override;
  bool QueryFileSystemInitState() override;
  bool RequestMessageDL() override;
  bool ContinueDataTransfer(const int& answer) override;
  bool CancelDataTransfer() override;
  bool QueryMultiBaseSettings(const GnssSettingsBase& settings) override;
  bool QueryMultiBaseInUse() override;
  bool SetMultiBaseInUse(int baseNumber) override;
  bool SetChargerMode(int mode) override;
  bool SendEventText(const CVrnStringA& text) override;
  bool WriteLogEvent(const LogEventRecord& record) override;
  bool SetRtkDynamics(int dynamics) override;
  bool StartFileLogging(int periodMs, const FileLoggingSettings& settings) override;
  bool StopFileLogging() override;
  bool StartRawLogging(int periodMs, int optionBits) override;
  bool StopRawLogging() override;
  bool EnablePeriodicMessages(int periodMs) override;
  bool DisablePeriodicMessages() override;
  bool DisableCurrentPortOutput() override;
  bool QueryExternalPower() override;
  bool QueryPowerStatus() override;
  bool QueryAntennaDc() override;
  bool EnableDaisyChain(const DaisyPortSettings& settings) override;
  bool DisableDaisyChain(int secondChain) override;
  bool SetupProxyCorrectionInput(int portId, int correctionFormat) override;
  bool SetPortCommandInputMode() override;
  bool SetPortKvlInputMode() override;
  bool QueryTerminalKvlInput() override;
  bool SetAntennaInput(const AntennaRecord& antenna) override;
  bool SetSyncMode(int mode) override;
  bool PowerOff() override;
  bool EnterSleepMode() override;
  bool ResetReceiver(int wait) override;
  bool SetPowerOff() override;
  bool QuerySatelliteSystems() override;
  bool SetNavigationSystems(int systemBits) override;
  bool SetMultipathReduction(int codeMode, int carrierMode) override;
  bool SetNmeaOutput(const NmeaOutputSettings& settings) override;
  bool StoreNmeaOutput(const NmeaOutputSettings& settings) override;
  bool QueryNmeaOutput(int portLetter) override;
  bool SendRawCommand(const CVrnStringA& commandText) override;
  bool SetEventSettings(const EventInputSettings& settings) override;
  bool QueryEventSettings(int port) override;
  bool SetPpsSettings(const PpsOutputSettings& settings) override;
  bool QueryPpsSettings(int port) override;
  bool SetGpsSatelliteUse(int satellite, int use) override;
  bool SetGlonassSatelliteUse(int satellite, int use) override;
  bool SetGalileoSatelliteUse(int satellite, int use) override;
  bool EnableGalileoE5Signals(int signalBits) override;
  bool SetBeidouSatelliteUse(int satellite, int use) override;
  bool SetSbasSatelliteUse(int satellite, int use) override;
  bool SetQzssSatelliteUse(int satellite, int use) override;
  bool SetIrnssSatelliteUse(int satellite, int use) override;
  bool QuerySessions() override;
  bool ClearSessions() override;
  bool SetSessionMode(int on) override;
  bool SetSessions(const SessionSchedule& schedule) override;
  bool SetNoteString(int index, const CVrnStringA& text) override;
  bool QueryNoteString(int index) override;
  bool QueryElevationMask() override;
  bool SetElevationMasks(int maskDegrees) override;
  bool SetLogHeaderOutput(std::int16_t target, std::int16_t period) override;
  bool QueryLogPeriod() override;
  bool QueryLogFileCount() override;
  bool RequestPeriodicMessagesOnce() override;
  bool ConfigureReceiver(const GnssSettingsBase& settings, int extrasOnly) override;
  bool SetLbandService(int on, const LbandServiceSettings& settings) override;
  bool SetPppUserSeed(const PppSeedPosition& seed) override;
  bool SetPbMessageOutput(int on) override;
  bool SetupVrsGgaOutput(int portId) override;
  bool DisableFixedPositionMode() override;
  bool QueryReceiverRole() override;
  bool QueryRadioPorts() override;
  bool QueryModemIds() override;
  bool QuerySerialRates() override;
  bool QueryBaseSettings() override;
  bool QueryRoverSettings() override;
  bool QueryMaskAndAntenna() override;
  bool QueryMultipathReduction() override;
  bool QueryPortSettings(int portId) override;
  bool SetPortSettings(const ReceiverPortSetup& setup) override;
  bool DisablePortMessages(const ReceiverPortSetup& setup) override;
  bool SetStaticMode() override;
  bool SetDynamicMode() override;
  bool ResetTracking() override;
  bool ResetPpp(bool soft) override;
  bool ResetBaseManually() override;
  bool QueryBasePosition() override;
  bool RequestLbandInfo() override;
  bool QueryLbandSatellite() override;
  bool RequestSatelliteInfo() override;
  bool RequestMessagePS() override;
  bool SetSatelliteState(int satellite, int enable) override;
  bool QueryCurrentPort() override;
  bool QuerySerialPortSettings(int portLetter) override;
  bool SetSerialPortMode(int portLetter, const CVrnStringA& text) override;
  bool QueryModemPowerMode() override;
  bool SetModemPowerMode(bool on) override;
  bool SetBaudRate(int rateIndex) override;
  bool SendCommandLine(const CVrnStringA& commandText) override;
  bool SendData(DataSourceKey source, bool force) override;
  bool SendBufferedData(CSyncReceiveBuffer* buffer, bool force) override;
  bool SendManualCommand(const CVrnStringA& commandText) override;
  bool SetRouterMode(int mode) override;
  bool ModemDialUp(const CVrnStringA& number, int portLetter) override;
  bool ModemHangUp(int portLetter) override;
  bool QueryButtonSettings() override;
  bool SetButtonSettings(const ButtonSettings& settings) override;
  bool CheckConnectionStatus() override;
  bool QueryModemStatus(int portId, int detail) override;
  bool QueryModemState(int portId) override;
  bool QueryModemError(int portId) override;
  bool SetModemPin(int portId, const CVrnStringA& pin) override;
  bool SetModemDialNumber(int portId, const CVrnStringA& number) override;
  bool SetModemMode(int portId, const CVrnStringA& mode) override;
  bool EnableBluetoothStatusMessages() override;
  bool SetBiMessageOutput() override;
  bool SetTxMessageOutput() override;
  bool SetRpMessageOutput() override;
  bool RestartRpMessageOutput() override;
  bool QuerySbasInfo() override;
  bool QueryNoteStr(int index) override;
  bool SetNoteStr(int index, const CVrnStringA& text) override;
  bool QueryLogRecordPeriod() override;
  bool SetLogElevationMask(int maskDegrees) override;
  bool SetAudioVolume(int volume) override;
  bool UpdateFirmware(const FirmwareUpdateRequest& request) override;
  bool QuerySimStatus() override;
  bool SetActiveSim(int simNumber) override;
  bool SetRoverBaseAntennaSource(int received) override;
  bool SetTiltSensorPower(int on) override;
  bool SetCalibrationMode(int mode) override;
  bool QueryCalibrationMode() override;
  bool QueryCalibrationRemainingTime() override;
  bool QueryCalibrationDate(int mode) override;
  bool QueryCalibrationNeeded(int mode) override;
  bool SetFlarixMode(int on) override;
  bool StartFlarixSelfResection(int site) override;
  bool StopFlarixSelfResection(int value) override;
  bool SetFlarixTransmitterList(const FlarixTransmitterSetup& setup) override;
  bool SetFlarixTransmitterList2(const FlarixTransmitterSetup& setup) override;
  bool SetFlarixTransmitterPosition(const FlarixSitePosition& position) override;
  bool SetFlarixSitePosition(const FlarixSitePosition& position) override;
  bool QueryFlarixPosition(int selfResected) override;
  bool QueryFlarixMode() override;
  bool QueryFlarixRms() override;
  bool SetFlarixWeighting(int on) override;
  bool SetFlarixAutoFix(int on) override;
  bool QueryFlarixMeasurementCount(int site) override;
  bool SetFlarixThreshold(double threshold) override;
  bool SetFlarixPenalty(int verticalResection) override;
  bool DetectAttachedDevice() override;
  bool QueryModemProfileValue(int portIndex, int internet) override;
  bool QueryNetworkStatus(int portIndex) override;
  bool StoreMeasurementInterval(int intervalMs) override;
  bool QueryRawMeasurementRate() override;
  bool DisableNetworkProfile(int keepProfile) override;
  bool ResetModemConnection() override;
  bool QueryMobileBaseAddress() override;
  bool SetupNtripServer(const NtripServerSettings& settings) override;
  bool SetSerialCEcho(int on) override;
  bool SetCapabilities(const ReceiverCaps& caps) override;
  bool QueryRoverBaseClass() override;
  bool SetRoverBaseReceiver(int maker) override;
  bool SetPositionEnvironment(int forest) override;
  bool SendNoop210() override;
  bool SendNoop211() override;
  bool QueryLbandSatelliteList() override;
  bool QueryAntennaHeightOffset(const CVrnStringA& antennaType) override;
  bool RunWithBusyFlag(IPortJob& job) override;
  bool SetupWlan(const WlanSettings& settings) override;
  bool StartBluetoothInquiry(int serviceRecords, const CVrnStringW& nameFilter) override;
  bool StopBluetoothInquiry() override;
  bool ConnectBluetoothClient(const BtDeviceName& device, int serviceMode) override;
  bool DisconnectBluetoothClient() override;
  bool QueryBluetoothClientAddress() override;
  bool SetPositionMode(int mode, const CVrnStringA& mountPoint) override;
  bool SetPortEcho(int portId) override;
  bool SetupProxyEcho(int portId) override;
  bool SetEchoWrap(int portId) override;

  // Machine control through a receiver
  bool SetupMachineControl() override;
  bool SendNoop392() override;
  bool SetBladeControlSetpoints(const PositionRecord& setpoints) override;
  bool SetAutoManualSwitch(int automatic) override;

  // Total-station commands; SendStationCommand384 to 389 reach no device
  bool SetModeSettings(const StationCommandRecord& settings) override;
  bool SendStationCommand241(const StationCommandRecord& settings) override;
  bool SetEDMMode(int mode) override;
  bool SendStationCommand243(int mode, int target) override;
  bool Setup3DMC(const StationCommandRecord& pointing) override;
  bool SetPresetHA(const StationCommandRecord& pointing) override;
  bool SetPresetNEZ(const StationCommandRecord& pointing) override;
  bool SetPresetHI(const StationCommandRecord& pointing) override;
  bool SendStationCommand250(const CVrnStringA& commandText) override;
  bool StopContinuousData() override;
  bool SetPointGuide(int mode) override;
  bool SetPointGuide2(int mode, int value2) override;
  bool SetPrismMode(int targetMode) override;
  bool SetPrismConstant10(int constant) override;
  bool SendStationCommand318(int value) override;
  bool GetVAHA() override;
  bool GetSD_VAHA(int value) override;
  bool GetSD_VAHA_ifNotBusy() override;
  bool SendStationCommand260() override;
  bool SendStationCommand261() override;
  bool SendStationCommand290() override;
  bool SendStationCommand291() override;
  bool SendStationCommand316() override;
  bool SendStationCommand317(int flag) override;
  bool SendStationCommand293() override;
  bool StartContinuousVAHA() override;
  bool StartContinuousSD_VAHA(int flag) override;
  bool SendStationCommand264() override;
  bool SendStationCommand265() override;
  bool Turn(const StationCommandRecord& pointing) override;
  bool TurnAndSearch(const StationCommandRecord& pointing) override;
  bool TurnAndTrack(const StationCommandRecord& pointing) override;
  bool TurnFace(int face) override;
  bool StartSpinning_ArrowKeys(int value) override;
  bool StartSpinning_TouchSlide(int value, int value2) override;
  bool StartSpinning_Joystick(int value, int value2) override;
  bool StartSpinning_TouchSlide2(int value, int value2) override;
  bool StopSpinning() override;
  bool SendStationCommand268() override;
  bool SendStationCommand294() override;
  bool SendStationCommand295() override;
  bool StopSearchTrack() override;
  bool SendStationCommand281() override;
  bool StartSearching(const StationCommandRecord& pointing) override;
  bool StartTracking(const StationCommandRecord& pointing) override;
  bool StartAiming(const StationCommandRecord& pointing) override;
  bool GetTrackingStatus() override;
  bool SendStationCommand303() override;
  bool SendStationCommand292() override;
  bool SendStationCommand301(int flag) override;
  bool SendStationCommand302() override;
  bool SendStationCommand305() override;
  bool Quicklock() override;
  bool QuicklockContinuousTurning() override;
  bool SendStationCommand276(const StationCommandRecord& pointing) override;
  bool SendStationCommand277(const StationCommandRecord& pointing) override;
  bool SendStationCommand278(const StationCommandRecord& pointing) override;
  bool SendStationCommand300(int value) override;
  bool SetTempPress(const StationCommandRecord& settings) override;
  bool SendStationCommand298(int value) override;
  bool SendStationCommand299() override;
  bool GetTempPress() override;
  bool SendStationCommand321() override;
  bool SendStationCommand320(int value) override;
  bool SetTiltCorr(int value) override;
  bool SendStationCommand306(int on) override;
  bool GetBatteryLevel() override;
  bool GetTiltValues() override;
  bool GetTsVersion() override;
  bool SendBCommand() override;
  bool SetResolution(int flag) override;
  bool StartAutoLevel() override;
  bool StopAutoLevel() override;
  bool StartTiltValues() override;
  bool StopTiltValues() override;
  bool CheckFirmwareUpdate() override;
  bool SendStationCommand343() override;
  bool SendStationCommand323() override;
  bool SendStationCommand324() override;
  bool SendStationCommand325() override;
  bool SendStationCommand326() override;
  bool SendStationCommand327() override;
  bool SendStationCommand328(const CVrnStringA& text) override;
  bool SendStationCommand329() override;
  bool SendStationCommand330() override;
  bool SendStationCommand331() override;
  bool SendStationCommand332() override;
  bool SendStationCommand333() override;
  bool SendStationCommand334() override;
  bool SendStationCommand338() override;
  bool SendStationCommand335(const StationCommandRecord& settings, int flag) override;
  bool SendStationCommand337() override;
  bool StartContinuousSD_VAHA_Search() override;
  bool StartContinuousVAHA_Search() override;
  bool RequestWiFiConfig() override;
  bool SendWiFiConfig(int value, const StationCommandRecord& config) override;
  bool TurnToDesignPoint(const StationCommandRecord& pointing) override;
  bool ScanPowerOn() override;
  bool ScanPowerOn2() override;
  bool ScanPowerOff() override;
  bool ScanPowerOff2() override;
  bool WlanPowerOn() override;
  bool WlanPowerOff() override;
  bool ScanStart(const StationCommandRecord& scan) override;
  bool ScanPause() override;
  bool ScanResume() override;
  bool ScanStop() override;
  bool ScanStatus() override;
  bool ScanHofs() override;
  bool ScanMeasureValues() override;
  bool ScanVersion() override;
  bool ScanDir(const StationCommandRecord& file) override;
  bool CamBrightnessWrite(const StationCommandRecord& record) override;
  bool CamBrightnessRead() override;
  bool CamAreaWrite(const StationCommandRecord& record) override;
  bool CamAreaRead() override;
  bool CamSizeWrite(const StationCommandRecord& record) override;
  bool CamSizeRead() override;
  bool CamQualityWrite(int quality) override;
  bool CamQualityRead() override;
  bool CamShoot(const StationCommandRecord& record) override;
  bool FileInfo() override;
  bool FileList(const StationCommandRecord& file) override;
  bool FileRead(const StationCommandRecord& files) override;
  bool SendStationCommand376(const StationCommandRecord& files) override;
  bool SendStationCommand377(const StationCommandRecord& files) override;
  bool FileDelete(const StationCommandRecord& file, int value) override;
  bool FileDir(const StationCommandRecord& file) override;
  bool FileExist(const StationCommandRecord& file) override;
  bool FileRename(const StationCommandRecord& files) override;
  bool SendStationCommand382(const StationCommandRecord& record) override;
  bool SendStationCommand383(const StationCommandRecord& record) override;
  bool SendStationCommand384() override;
  bool SendStationCommand385(const CVrnStringA& text) override;
  bool SendStationCommand386() override;
  bool SendStationCommand387() override;
  bool SendStationCommand388() override;
  bool SendStationCommand389(const CVrnStringA& text) override;

  // Machine-control receiver commands
  bool EnablePassiveDataLogging(int value) override;
  bool EnableActiveDataLogging(int value) override;
  bool WritePassiveDataLogging(int value) override;
  bool GetPassiveDataLoggingState() override;
  bool GetActiveDataLoggingState() override;
  bool GetLastDataLogs() override;
  bool EraseOldDataLogs(int value) override;
  bool EraseAllDataLogs(int value) override;
  bool QueryVersions() override;

  // ---- Life ----
  // Creates the device and the receiver thread; true when the thread runs.
  virtual bool Start() = 0;
  virtual void ReleaseEchoListener();
  // Stops the receiver thread and releases the device.
  void Stop();
  // Commands submitted from now on wait until the next Start.
  void HoldCommands();
  // True when the command went to the device, false when it waits.
  bool SubmitCommand(const CReceiverCommand& command);
  // False once the application asked to disconnect, until it connects again.
  bool IsConnectRequested();
  bool IsThreadRunning() const;

 protected:
  void DispatchCommand(const CReceiverCommand& command);
  void DrainPendingCommands();
  // Starts the receiver thread over the proxy's device; false when none
  // could be made. Then drains what waits.
  bool StartThread();
  // Every sink's OnMessage: the device events.
  void NotifyLists(CMessageBase& message, std::initializer_list<ListId> lists);
  void SetConnectRequested(bool on);

  std::unique_ptr<DeviceProxy> deviceProxy;
  // The last complete epoch and the one being put together.
  std::recursive_mutex epochCopyLock;
  std::recursive_mutex dataLock;
  std::recursive_mutex satelliteLock;
  ReceiverData lastEpoch;
  ReceiverData currentEpoch;
  SatelliteUsage satelliteUsage;
  // Puts the snapshot under its key, replacing one with the same key; the
  // caller holds stateLock.
  void StoreStationState(const ReceiverStateRecord& state);
  // The last station snapshot, and the snapshots by key, sorted by key.
  std::recursive_mutex stateLock;
  ReceiverStateRecord stationState;
  std::vector<std::pair<std::uint32_t, ReceiverStateRecord>> stationStates;

 private:
  static unsigned long ThreadBody(void* model);
  // Waits up to ms on the layer's clock for the thread to end.
  bool WaitForThread(unsigned ms);
  // Until no other thread is inside a dispatch of this model.
  void WaitForDispatches();
  void CleanupListeners();
  // The station-busy flag, set or cleared by total-station builders first.
  void SetFlagByte(bool on);
  // Lets a station break off the exchange it runs, so that a stop does not
  // wait behind it.
  void AbortStationTransaction();
  // The current synchronisation token in decimal, for the tags of a query.
  CVrnStringA SyncTokenText();

  // Dispatches under way, from any thread: Stop waits for them before it
  // lets the device go.
  std::atomic<int> dispatching{0};
  // The pending list and its two flags, from any thread.
  std::mutex pendingLock;
  bool connectRequested = false;
  bool holdCommands = false;
  bool running = false;
  std::deque<CReceiverCommand> pendingCommands;
  // Start and Stop only.
  // A vrnutils::ThreadHandle; the thread header stays out of this one.
  std::uintptr_t thread = 0;
  std::mutex tokenLock;
  std::uint32_t syncToken = 1;
  std::unique_ptr<ConnectWorker> connectWorker;
  std::recursive_mutex modeLock;
  // Written by builders on any thread, read by the application.
  std::atomic<std::uint8_t> flagByte{0};
  DeviceDetectorRecord detector;  // set before the session initialises the receiver

#define SONDREL_LISTENER_LIST(field, Name) ListenerList field;
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) ListenerList field;
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
};
