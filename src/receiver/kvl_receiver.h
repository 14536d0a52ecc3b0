#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/command_payloads.h"
#include "device/command_router.h"
#include "device/device_types.h"
#include "device/gnss_session_link.h"
#include "device/gnss_settings.h"
#include "device/receiver_caps.h"
#include "device/receiver_driver.h"
#include "device/receiver_operations.h"
#include "platform/export.h"
#include "receiver/data_transfer.h"
#include "receiver/kvl_satellite_use.h"
#include "receiver/message_stream.h"

class IAntennaCatalog;

// The driver of the GNSS receivers that speak the tagged text command
// language and the binary message stream (device types 1 and 10). Every
// command it takes goes to its command router, which calls one of the
// receiver operations; the operations are written feature by feature, and
// one not yet written does nothing. Everything runs on the receiver thread
// except construction and destruction.
class SONDREL_API CKVLReceiver : public CReceiverDriver, public IReceiverOperations {
 public:
  static constexpr std::uint32_t kStreamCapacity = 36863;
  static constexpr std::uint16_t kIntervalNotSet = 65535;
  static constexpr std::int32_t kAltMode = 11;

  CKVLReceiver();
  // With a router of a variant's own; the router is bound to this driver.
  explicit CKVLReceiver(std::shared_ptr<CCommCmdRouter> router);
  ~CKVLReceiver() override;

  // ---- Device ----
  // Dispatches what the stream holds (or drives a transfer), then reads the
  // port once; what that read brought waits for the next pass. True when
  // the read brought nothing.
  bool ProcessReceivedData(int budgetMs) override;
  bool HoldsUndispatchedInput() override;
  // What the router answers: false ends the device loop.
  bool ExecuteCommand(const CReceiverCommand& command) override;
  // The device type of the owner's connection parameters (1 or 10); 1
  // without an owner.
  int GetDeviceType() override;
  std::vector<unsigned char> BuildStopOutputText(bool shortForm) override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  // 0 when the answer passes, else 1 (keep reading).
  int CheckConnectionTestReply(const char* answer) override;
  // Device found: quietens the receiver (and tests a daisy link where the
  // controller has one) before reporting; any other status is reported as
  // it is. True exactly for ECS_DEV_FOUND.
  bool OnConnectionStatus(int status) override;
  void OnLinkReset() override;
  void SetAltMode(bool on) override;
  bool IsAltMode() override;
  // In tagged-input mode a line without a tag gets the empty one. After a
  // line went out the driver waits its transmission time plus 20 ms.
  bool SendMessageToReceiver(const char* line, int timeoutMs, bool frame, bool readFirst) override;
  bool SendCommandString(const CVrnStringA& line, int timeoutMs, bool frame, bool readFirst) override;
  // The line framed with its check value; an empty line when it cannot be.
  const char* FrameCommandLine(const char* line) override;
  bool MonitorsPort() override { return true; }

  // ---- Messages ----
  // With a sink, hands the message to its handler; without one the port is
  // kept drained.
  void OnMessage(CMessageBase* message) override;
  // Every complete message of the stream to OnMessage; false when the
  // stream waits for more bytes.
  bool DispatchStreamMessages();
  bool DispatchPendingMessages() { return DispatchStreamMessages(); }
  // A reply the driver makes itself ("ER" when error, else "RE") with the
  // tag and text, handed to OnMessage like a received one. Without a model
  // it is only traced.
  void HandOnOwnReply(bool error, std::string_view tag, std::string_view text);

  // ---- Connection ----
  // Starts a fresh traffic recorder when the application asks for one (also
  // while up); then, from disconnected or a failure, reports ECS_CONNECTING
  // and starts the model's connection worker, or with keepPort takes an open
  // port over as found.
  // True when a connection runs or is up already; false when the device may
  // not connect or no worker could be started.
  bool OpenConnection(bool keepPort) override;
  // Quietens a found receiver (its disconnect lines, a daisy chain, a
  // pending NMEA restore, once), closes the port unless keepPort, reports
  // ECS_DISCONNECTED and forgets the connection's state. Always true.
  bool Disconnect(bool keepPort) override;

  // ---- Operations that are also the device's ----
  bool SetBaudRate(int rateIndex) override;
  void RunWithBusyFlag(IPortJob& job) override;

  // ---- Router and message output ----
  // Stores the mode; 0, 1 and 2 load the full, daisy-chain and transfer
  // tables, any other value loads nothing.
  void SetRouterMode(std::int32_t mode) override;
  virtual void SuspendMessageOutput();
  virtual void ResumeMessageOutput();
  virtual std::int32_t GetRouterMode();

  // ---- Script helpers ----
  // Sends the line, then reads until the reply with the tag: true for its
  // RE, false for its ER, a time-out or a lost line. Every other message
  // is handed on in order meanwhile.
  bool SendAndWaitReply(const char* line, const char* tag, int timeoutMs);
  bool SendAndWaitReplyRetry(const char* line, const char* tag, int timeoutMs, int attempts);
  void StoreMeasurementInterval(std::uint16_t intervalMs) override;
  void SetMeasurementRate(std::int32_t intervalMs);
  std::int32_t RoundToMeasurementInterval(std::int32_t periodMs) const;
  std::int32_t GcdOfIntervals(std::int32_t a, std::int32_t b) const;
  std::int32_t GetCommonOutputInterval() const;
  bool QueryRawMeasurementRate() override;
  bool QueryLogRecordPeriod() override;
  void SetCapabilities(const ReceiverCaps& caps) override;
  // Unless the receiver is a 1017 or 1019: what answers behind its port D
  // becomes the mode word, and the daisy device is reported ready.
  void DetectAttachedDevice() override;

  // ---- State the scripts read ----
  const ReceiverCaps& GetCapabilities() const { return caps; }
  std::uint16_t GetMeasurementInterval() const { return measurementInterval; }
  bool IsLogHeaderUpperCase() const { return logHeaderUpperCase != 0; }
  std::int32_t GetModeWord() const { return modeWord; }
  // The connected receiver's model code, as its capabilities give it.
  std::int32_t ReceiverModelCode() const { return caps.modelCode; }

 protected:
  CCommCmdRouter& Router() { return *router; }
  // Probes the device behind a daisy link over the rates it may use.
  void TestDaisyLink(std::int32_t portIndex);
  // Quietens the receiver and takes what it still sends into the stream.
  void PrepareDataPort();
  GnssHelperDriverSink* SessionSink();
  // The owner model's connection parameters; null without an owner.
  const ConnectionParams* OwnerParams();

  struct SavedOutputs {
    std::int32_t portLogInterval = 0;
    std::int32_t rawLogInterval = 0;
    std::int32_t rawLogFlags = 0;
    std::uint8_t connected = 0;
  };

  SavedOutputs savedOutputs;
  DaisyPortSettings daisyLink[2];
  std::uint8_t taggedInput = 0;
  std::uint8_t taggedInputSaved = 0;
  std::int32_t portLogInterval = 0;
  std::uint16_t measurementInterval = kIntervalNotSet;
  std::int32_t rawLogInterval = 0;
  std::int32_t rawLogFlags = 0;
  std::uint8_t logHeaderUpperCase = 0;
  // An NMEA output set-up kept for the next disconnect.
  std::uint8_t nmeaRestorePending = 0;
  NmeaOutputSettings nmeaRestore;
  std::uint8_t fileLogging = 0;
  std::int32_t fileLogInterval = 0;
  std::int32_t routerMode = CCommCmdRouter::kFullMode;
  std::unique_ptr<CKVLBlockQueueStream> messageStream;
  std::int32_t modeWord = -1;
  const MessageHandlerTable<IReceiverDeviceSink>* messageHandlers = nullptr;
  ReceiverCaps caps;

  // ---- Configuration steps I ----
 public:
  // Satellite use: the line goes out, and only an accepted one is stored
  // (for numbers the table has).
  void SetGpsSatelliteUse(int satellite, bool use) override;
  void SetGlonassSatelliteUse(int satellite, bool use) override;
  void SetGalileoSatelliteUse(int satellite, bool use) override;
  void SetBeidouSatelliteUse(int satellite, bool use) override;
  void SetSbasSatelliteUse(int satellite, bool use) override;
  void SetQzssSatelliteUse(int satellite, bool use) override;
  void SetIrnssSatelliteUse(int satellite, bool use) override;
  // Below 100 a GPS number, else a GLONASS one times 100; the table is not touched.
  bool SetSatelliteState(int satellite, bool use) override;
  // The E5 tracking line from the table's three signal bits.
  void ApplyGalileoE5Tracking();
  const SatelliteUseTable& GetSatelliteUseTable() const { return satelliteUse; }

  // Positioning, base, rover and calibration.
  bool QuerySatelliteSystems() override;
  bool DisableFixedPositionMode() override;
  bool SetDynamicMode() override;
  bool SetStaticMode() override;
  bool ResetPpp(bool soft) override;
  void SetSyncMode(int mode) override;
  // False when the antenna has neither input, as nothing is then set.
  bool SetAntennaInput(const AntennaRecord& antenna) override;
  bool QueryElevationMask() override;
  void SetElevationMasks(int maskDegrees) override;
  bool QueryMaskAndAntenna() override;
  bool QueryMultipathReduction() override;
  bool QueryReceiverRole() override;
  bool QueryRoverBaseClass() override;
  bool QueryBaseSettings() override;
  bool QueryRoverSettings() override;
  bool QueryBasePosition() override;
  bool ResetBaseManually() override;
  void SetRoverBaseAntennaSource(bool received) override;
  void SetBaseAntennaOffsets(const GnssSettings& settings);
  // Modes 0 none, 1 level, 2 compass, 3 compassA; another writes a guard line.
  bool SetCalibrationMode(int mode) override;
  bool QueryCalibrationMode() override;
  bool QueryCalibrationRemainingTime() override;
  bool QueryCalibrationDate(int mode) override;
  bool QueryCalibrationNeeded(int mode) override;

  // Antenna, base position and keep-position. Each step ends at its first
  // refused line; a text from the settings that holds CR, LF or NUL sends
  // nothing of its step.
  void SetReferenceAntenna(const GnssSettings& settings);
  void SetBaseAntennaTypeCmr(const GnssSettings& settings);
  void SetRoverBaseAntennaOffsets(const GnssSettings& settings);
  // False when no position went out: incomplete, skipped or refused.
  bool SetBasePosition(const GnssSettings& settings) override;
  void SetKeepPosition(const GnssSettings& settings);
  // The catalogue the antenna steps ask; without one, the file-backed
  // catalogue of the data folder, read at first use.
  void SetAntennaCatalog(std::shared_ptr<const IAntennaCatalog> catalog);

  // Turn-off, masks, satellite systems, signal tracking and multipath.
  void TurnOffUnusedFunctions(const GnssSettings& settings, bool notRover);
  void DisablePeriodicMessages() override;
  void SetMasks(const GnssSettings& settings);
  bool SetNavigationSystems(int systemBits) override;
  bool SetTrackingSignals(const GnssSettingsSetPart& tracking) override;
  void SetMultipathReduction(int codeMode, int carrierMode) override;

  // The periodic message set of the current port and its statistics part.
  CVrnStringA BuildPeriodicMessageSet();
  CVrnStringA BuildStatisticsMessageList();
  // Each system on (with the table's exclusions sent again) or off; the
  // result is that of the last system line.
  bool EnableSystemsForPositioning(bool gps, bool glonass, bool beidou, bool qzss, bool sbas, bool galileo,
                                   bool irnss);
  // "mpnew" for flag 1 on a newer model other than 1017, else "normal".
  static const char* GetMultipathModeName(std::int32_t modelCode, std::int32_t flag);

 protected:
  bool SendScriptLine(const char* line) { return SendMessageToReceiver(line, -1, true, true); }
  bool SendScriptText(const CVrnStringA& line) { return SendCommandString(line, -1, true, true); }
  // The pause after a line that went out, by one of the pacing rules.
  static void PauseAfterLine(std::uint32_t ms);
  const IAntennaCatalog& AntennaCatalog();

  SatelliteUseTable satelliteUse;
  std::shared_ptr<const IAntennaCatalog> antennaCatalog;

  // ---- Configuration steps II ----
 public:
  // What a base sends: the format word, the RTCM 2 version, the period in
  // seconds and whether every output line ends with the suffix.
  struct BaseOutputFormat {
    std::int32_t correctionFormat = 5;
    std::int32_t rtcm2Version = 3;
    double outputPeriod = 1.0;
    std::uint8_t outputSuffix = 0;
  };
  static BaseOutputFormat OutputFormatOf(const GnssSettingsSecondPart& base);

  // Base correction identity, links and output. Each step ends at its first
  // refused line. A description text that holds CR, LF, NUL or a double
  // quote, or a PIN that holds CR, LF or NUL, sends nothing of its step; a
  // PIN goes out as a sensitive send.
  void SetBaseRtcm2Identity(const GnssSettingsSecondPart& base);
  void SetBaseCmrIdentity(const GnssSettingsSecondPart& base);
  void SetBaseRtcm3Identity(const GnssSettingsSecondPart& base);
  // An enabled frame with a base count outside 1 to 4 sends nothing.
  void SetMultiBaseFrame(const GnssSettingsSecondPart& base, std::int32_t portId);
  std::vector<CVrnStringA> BuildBaseOutputLines(const BaseOutputFormat& format, const char* tagPrefix,
                                                const CVrnStringA& portPath);
  void SetupSerialBase(const BaseOutputFormat& format, const GnssSettings::ListEntry& link);
  void SetupModemBase(const BaseOutputFormat& format, const GnssSettings::ListEntry& link);

  // Rover correction links and network RTK; the PIN as above.
  void SetupModemRover(const GnssSettings::ListEntry& link, const GnssSettingsReceiverPart& rover);
  void SetupSerialRover(const GnssSettings::ListEntry& link, const GnssSettingsReceiverPart& rover);
  void SetupNetworkRtk(const GnssSettings& settings, const GnssSettings::ListEntry& link);
  // The command's form takes the period of the network steps, 10 s.
  void SetupVrsGgaOutput(int portId) override;
  void SetupVrsGgaOutput(std::int32_t portId, std::int32_t periodSeconds);
  void SetRtkNetworkOptions(const GnssSettings& settings);

  // Rover positioning mode, RTK, code differential and SBAS options.
  void SetRoverMode(const GnssSettingsReceiverPart& rover);
  bool SetRoverBaseReceiver(int maker) override;
  bool SetPositionEnvironment(bool forest) override;
  void SetRoverRtcm2Version(const GnssSettingsReceiverPart& rover);
  void SetRtkRoverOptions(const GnssSettingsReceiverPart& rover);
  void SetCodeDiffRoverOptions(const GnssSettingsReceiverPart& rover);
  void SetIonosphereMode(bool on);
  void SetRtkIonosphere();
  void SetSbasOptions(const GnssSettings& settings);
  // Precise-point positioning is there for the rover's service.
  bool IsPppAvailable(const GnssSettingsReceiverPart& rover) const;

 protected:
  // The long path of a receiver port, by the naming of this device type.
  CVrnStringA ReceiverPortPath(std::int32_t portId);
  // A framed script line of which [secretFrom, secretFrom + secretLength)
  // is masked in the trace and for the port's observers.
  bool SendSecretScriptText(const CVrnStringA& line, std::size_t secretFrom, std::size_t secretLength);

  // ---- Proxy channels, laser-height sensor and the configuration workflow ----
 public:
  // Proxy mode of the current terminal: off, on (taggedInput) or parked
  // (taggedInputSaved, to be entered again). A refused line leaves both
  // flags as they were.
  void PrepareProxyMode();
  // The rover's corrections through channel 1 into the port; a format
  // without a channel mode sends the three reset lines only.
  void SetupProxyCorrectionInput(int portId, int correctionFormat) override;
  void SetupProxyEcho(int portId) override;
  void SetPortCommandInputMode() override;
  void SetPortKvlInputMode() override;

  // Laser-height sensor set-up. Each returns the result of its last send.
  bool SetFlarixMode(bool on) override;
  bool SetFlarixReferenceMode(bool selfResected);
  bool SetFlarixSensorPort(int portIndex);
  // 0 to 3 names transmitter 1 to 4; any other id chooses automatically.
  bool SetFlarixTransmitterId(int id);
  bool SetFlarixThreshold(double threshold) override;
  bool SetFlarixGain(double gain);
  bool SetFlarixTcor(double tcor);
  bool SetFlarixWeighting(bool on) override;
  bool SetFlarixZOffset(double offset);
  bool SetFlarixAutoFix(bool on) override;
  // Every setting in turn, whatever the one before returned.
  bool ApplyFlarixSettings(const FlarixSensorSettings& sensor);

  // One ordered script that makes the receiver a base (role 2) or a rover
  // (role 1), from the start marker to the end marker; extrasOnly leaves
  // out what is base-, rover- or proxy-specific. Answers are not awaited,
  // except the end marker's, for at most kEndMarkerReplyWaitMs: the set-up
  // listener judges them. A run ends early at any line the driver does not
  // send (a port error, a line too long to frame, a settings value a step
  // refuses), at a stop request, a lost link or an end marker left
  // unanswered; it then hands the model the refused step, a refused "CTr"
  // step of its own and the end marker's answer, so that the application
  // always gets the outcome, as a failure.
  void ConfigureReceiver(const GnssSettings& settings, bool extrasOnly) override;
  bool SendSetupStartMarker();
  bool SendSetupSuccessMarker();
  // 0 "auto", 1 "off", 2 "a", 3 "b"; any other mode sends the line with no value.
  bool SetChargerMode(int mode) override;
  // On the models 1020 and 1027 only.
  void SetAudioVolume(int volume) override;
  // Rovers only.
  void SetPositionPeriods(const GnssSettings& settings);
  void DisableUnusedBluetoothClient(const GnssSettings& settings);
  bool ApplyNavigationSystems(const GnssSettings& settings);
  void ApplyTrackingOptions(const GnssSettings& settings);

  // Why a configuration run ended early.
  enum class ConfigurationEnd {
    kNone,
    kLineRefused,  // a line the script stops at
    kStopped,      // a stop or shut-down request
    kLinkLost,     // a link reset or a failed write
    kExtraLineRefused,
    kSettingsRefused,  // a link count or index beyond the links
    kValueRefused,     // a settings value a step may not send
    kNoAnswer,         // the end marker got no answer in time
  };
  static constexpr int kEndMarkerReplyWaitMs = 5000;
  static const char* ConfigurationEndText(ConfigurationEnd why);

 protected:
  // The 10 ms pause between steps; false once the run is to end.
  bool ConfigurationPause();
  // True once the run is to end: a stop or shut-down request, a link reset
  // or a failed write since it began. Latched for the run; every line the
  // driver would send meanwhile is refused.
  bool ConfigurationHalted();
  void ReportConfigurationEnded(ConfigurationEnd why);
  // During a run, a line the driver did not send ends the run; the first
  // one names the refused step (its tag, else its command and parameter).
  // Outside a run nothing happens.
  void NoteRefusedConfigurationLine(std::string_view line);
  // During a run, a step that refused a settings value ends the run under
  // the step's name ("CTr..."). Outside a run nothing happens.
  void RefuseConfigurationStep(const char* step);
  // Reads until the answer with the tag, handing every message on (the
  // answer too); kNone when none came within the time or the run ended.
  enum class ConfigurationAnswer { kAccepted, kRefused, kNone };
  ConfigurationAnswer AwaitConfigurationAnswer(std::string_view tag, int timeoutMs);
  ConfigurationEnd RunConfiguration(const GnssSettings& settings, bool extrasOnly);
  ConfigurationEnd RunBaseSteps(const GnssSettings& settings);
  ConfigurationEnd RunRoverSteps(const GnssSettings& settings);
  // False when the run is to end.
  bool RunCommonSteps(const GnssSettings& settings);
  bool SendExtraConfigurationLines();

  // The state of a configuration run while it lasts.
  struct ConfigurationRun {
    bool active = false;
    bool halted = false;
    ConfigurationEnd haltReason = ConfigurationEnd::kNone;
    std::uint32_t linkResets = 0;
    std::string refusedStep;  // the first step refused, with its "CTr"
  };
  ConfigurationRun configurationRun;
  // Counts link resets, so that a run sees one a send inside it caused.
  std::atomic<std::uint32_t> linkResetCount{0};

  // ---- Ports, echo wrapping and the daisy chain ----
 public:
  bool DisableCurrentPortOutput() override;
  bool QueryCurrentPort() override;
  bool QuerySerialPortSettings(char portLetter) override;
  bool QuerySerialRates() override;
  bool QueryRadioPorts() override;
  bool QueryModemIds() override;
  bool QueryPortSettings(int portId) override;
  void SetPortSettings(const ReceiverPortSetup& setup) override;
  // Format 7 sends nothing, format 0 the disable line only.
  void DisablePortMessages(const ReceiverPortSetup& setup) override;
  void SetEchoWrap(int portId) override;
  bool SetPortWrapping(int portId, bool on);
  bool QueryTerminalKvlInput() override;
  // Proxy mode through a receiver port: channel 2 of the current terminal.
  void SetPortEcho(int portId) override;
  // Ends the chain the flag names (clear the first, set the second); a
  // chain that is not open sends nothing.
  void DisableDaisyChain(int echoMode, bool secondChain) override;
  bool IsDeviceType10() { return GetDeviceType() == device_types::kSecondGnssReceiver; }

  // ---- Message output and NMEA output ----
 public:
  bool SetPbMessageOutput(bool on) override;
  bool SetBiMessageOutput() override;
  bool SetTxMessageOutput() override;
  bool SetRpMessageOutput() override;
  bool RestartRpMessageOutput() override;
  bool EnableBluetoothStatusMessages() override;
  bool RequestSatelliteInfo() override;
  bool RequestLbandInfo() override;
  bool RequestMessagePS() override;
  bool RequestMessageDL() override;
  bool QueryLbandSatellite() override;
  bool QueryLbandSatelliteList() override;
  // Clears portLogInterval once all three lines were taken.
  bool RequestPeriodicMessagesOnce() override;
  bool StopRawLogging() override;
  bool QueryNmeaOutput(char portLetter) override;
  void SetNmeaOutput(const NmeaOutputSettings& settings) override;
  // Kept for the next disconnect, for the current terminal.
  void StoreNmeaOutput(const NmeaOutputSettings& settings) override;

  // ---- Logging, periodic messages and button settings ----
 public:
  bool QueryButtonSettings() override;
  bool SetButtonSettings(const ButtonSettings& settings) override;
  void SetLogElevationMask(int maskDegrees) override;
  void SetLogHeaderOutput(int target, int period) override;
  bool StartFileLogging(int periodMs, const FileLoggingSettings& settings) override;
  void EnablePeriodicMessages(int periodMs) override;
  bool StartRawLogging(int periodMs, int optionBits) override;
  // 50 ms when the logging asks for less than whole tenths of a second,
  // else 100 ms, raised to the receiver's shortest interval.
  void UpdateMeasurementRate(std::int32_t intervalMs);
  // The period rounded to the measurement interval; a period above 0 that
  // rounds to 0 takes the interval itself.
  std::int32_t LoggingPeriod(std::int32_t periodMs) const;

  // ---- Information, power and reset; PPS output and event input ----
 public:
  void QueryAboutInfo(unsigned char groups) override;
  bool QueryAllParameters() override;
  bool QueryPowerStatus() override;
  bool QueryExternalPower() override;
  bool QueryAntennaDc() override;
  bool QueryModemPowerMode() override;
  void ResetReceiver(bool wait) override;
  bool PowerOff() override;
  bool EnterSleepMode() override;
  bool InitParameters() override;
  void ResetParametersAndReboot() override;
  void InitNvmAndReset() override;
  bool SendRawCommand(const CVrnStringA& commandText) override;
  void SetPpsSettings(const PpsOutputSettings& settings) override;
  void QueryPpsSettings(int port) override;
  void SetEventSettings(const EventInputSettings& settings) override;
  void QueryEventSettings(int port) override;

  // ---- Modem, SIM and Bluetooth PIN; cellular modem, NTRIP server and power ----
 public:
  bool ModemDialUp(const CVrnStringA& number, char portLetter) override;
  bool ModemHangUp(char portLetter) override;
  void QueryModemStatus(int portId, bool detail) override;
  bool QueryModemState(int portId) override;
  void QueryModemError(int portId) override;
  void SetModemPin(int portId, const CVrnStringA& pin) override;
  void SetModemDialNumber(int portId, const CVrnStringA& number) override;
  void SetModemMode(int portId, const CVrnStringA& mode) override;
  bool QuerySimStatus() override;
  bool SetActiveSim(int simNumber) override;
  bool QueryBluetoothPin() override;
  void SetBluetoothPin(const CVrnStringA& pin) override;
  bool StopBluetoothInquiry() override;
  bool QueryBluetoothClientAddress() override;
  bool DisconnectBluetoothClient() override;
  bool SetupNtripServer(const NtripServerSettings& settings) override;
  bool QueryModemProfileValue(int portIndex, bool internet, const CVrnStringA& queryName) override;
  void QueryNetworkStatus(int portIndex, const CVrnStringA& queryName) override;
  bool DisableNetworkProfile(bool keepProfile) override;
  bool ResetModemConnection() override;
  void PowerCycleSlot(int slot) override;
  void QueryMobileBaseAddress() override;
  void SetModemPowerMode(bool on) override;
  bool CheckConnectionStatus() override;
  bool SetPowerOff() override;

  // ---- Bluetooth, WLAN and daisy chain ----
 public:
  void EnableDaisyChain(const DaisyPortSettings& settings, bool secondChain) override;
  bool SetupWlan(const WlanSettings& settings) override;
  bool StartBluetoothInquiry(bool serviceRecords, const CVrnStringA& nameFilter) override;
  bool ConnectBluetoothClient(const CVrnStringA& address, const CVrnStringA& pin, bool serviceMode) override;
  // Starts the echo of port c to the current port, or stops it.
  bool SetSerialCEcho(bool on) override;

  // ---- Laser transmitters, resection and queries ----
 public:
  void SetFlarixTransmitterList(const FlarixTransmitterSetup& setup) override;
  void SetFlarixTransmitterPosition(const FlarixSitePosition& position) override;
  void SetFlarixSitePosition(const FlarixSitePosition& position) override;
  void SetFlarixPenalty(bool verticalResection) override;
  bool StartFlarixSelfResection(int site) override;
  bool StopFlarixSelfResection() override;
  void QueryFlarixPosition(bool selfResected) override;
  bool QueryFlarixMode() override;
  bool QueryFlarixRms() override;
  void QueryFlarixMeasurementCount(int site) override;

  // ---- Positioning, tracking and corrections settings ----
 public:
  bool SetLbandService(bool on, const LbandServiceSettings& settings) override;
  void SetPppUserSeed(const PppSeedPosition& seed) override;
  bool QueryMultiBaseInUse() override;
  void SetMultiBaseInUse(int baseNumber) override;
  bool QueryMultiBaseSettings(const GnssSettings& settings) override;
  bool SetPositionMode(int mode, const CVrnStringA& mountPoint) override;
  bool QuerySbasInfo() override;
  bool SetRtkDynamics(int dynamics) override;
  bool ResetTracking() override;
  void EnableGalileoE5Signals(int signalBits) override;
  void SetTiltSensorPower(bool on) override;
  void QueryAntennaHeightOffset(const CVrnStringA& antennaType) override;

  // ---- Log files, sessions, notes, storage and log events ----
 public:
  bool CloseCurrentLogFile() override;
  bool SetCurrentLogFile(const CVrnStringA& fileName) override;
  bool CreateLogFile(const CVrnStringA& fileName) override;
  bool RemoveLogFile(const CVrnStringA& fileName) override;
  bool InitFileSystem() override;
  bool QueryFileSystemInitState() override;
  bool QueryLogFileCount() override;
  bool QueryLogPeriod() override;
  void QuerySessions() override;
  bool SetSessionMode(bool on) override;
  bool SetNoteString(int index, const CVrnStringA& text) override;
  void QueryNoteString(int index) override;
  void QueryStorageAutoExport(int storage) override;
  void SetStorageAutoExport(int storage, bool on) override;
  void QueryStorageStatus(int storage) override;
  bool SendEventText(const CVrnStringA& text) override;
  void WriteLogEvent(const LogEventRecord& record) override;
  bool StopFileLogging() override;

  // ---- File queries, session schedule, notes and manual commands ----
 public:
  void SetSessions(const SessionSchedule& schedule) override;
  bool QueryFileList() override;
  void QueryCurrentLogFile() override;
  void QueryCurrentLogFileSize() override;
  void QueryFileSystemInfo() override;
  bool ClearSessions() override;
  void QueryNoteStr(int index) override;
  void SetNoteStr(int index, const CVrnStringA& text) override;
  void SendManualCommand(const CVrnStringA& commandText) override;

  // ---- Raw data forwarding and serial port mode ----
 public:
  // Command 5: the bytes the data source's network channel collected, to the
  // port when it can send or force is set.
  void SendData(DataSourceKey source, bool force) override;
  // Command 6: the buffer's contents likewise; the buffer is cleared.
  void SendBufferedData(CSyncReceiveBuffer* buffer, bool force) override;
  // Command 105: the text is "mode,echo,escape,rate".
  void SetSerialPortMode(char portLetter, const CVrnStringA& text) override;
  // The write deadline of a raw write of n bytes, in ms.
  static int WriteDeadline(std::size_t n);

  // ---- Firmware update ----
 public:
  // Command 136: stores the image on the receiver in acknowledged packets
  // and has it loaded; RE and ER reports through OnMessage tell the outcome.
  void UpdateFirmware(const FirmwareUpdateRequest& request) override;
  // Quietens the receiver's port; with checkSilence it must then stay quiet.
  bool StopThenClean(bool checkSilence);

 protected:
  class FirmwareUpdate;
  friend class FirmwareUpdate;

  // ---- Machine-control set-up ----
 public:
  // The machine geometry (a command file, else the built-in lines) and the
  // L-band and heading set-up, as the connection's flags ask.
  void SetupMachineControl() override;
  // Every command line of the text file, in order, to the first refused one.
  void RunCommandFile(const CVrnStringW& path);
  // False, sending nothing, for implausible set-points and on device type 10.
  bool SetBladeControlSetpoints(const PositionRecord& setpoints) override;
  // Sends nothing on device type 10.
  void SetAutoManualSwitch(bool automatic) override;

  // A command file is read whole up to this size; a larger one is not read.
  static constexpr std::size_t kMaxCommandFileBytes = std::size_t{64} << 10;

 protected:
  // The file's bytes; false when it is missing, unreadable or too large.
  bool ReadCommandFile(const CVrnStringW& path, std::vector<std::uint8_t>& bytes);
  // The command lines of a file's bytes. A line that may not go out (a CR
  // inside, a NUL, too long) is skipped; the first refused send ends it.
  void SendCommandFileLines(std::string_view bytes);

  // ---- File transfer ----
 public:
  // Commands 21 to 23: the transfer runs in router mode 2 with the message
  // output suspended, and ends through FinishDataTransfer.
  void StartDataTransfer(const DataTransferParams& params) override;
  // 0 continue from the size already there, 1 overwrite, 2 cancel.
  void ContinueDataTransfer(int answer) override;
  void CancelDataTransfer() override;
  // The transfer's event for the code to the status sink; codes without an
  // event post nothing.
  void PostTransferStatus(std::int32_t& code);
  void FinishDataTransfer(std::int32_t code);
  static void DeleteDataTransfer(std::unique_ptr<CDataTransfer>& holder);

 protected:
  void NextTransferFile();
  // Router mode 2: the stream's bytes to the transfer, as long as a step
  // makes progress.
  void ProcessTransferData();
  void HandleTransferMessage();
  void DownloadStep();
  void UploadStep();
  void OnFileSizeReply(const CKVLTextMessage& reply, bool accepted);
  void OnFileDeleteReply(const CKVLTextMessage& reply, bool accepted);
  void OnGetReply(const CKVLTextMessage& reply, bool accepted);
  void OnPutReply(const CKVLTextMessage& reply, bool accepted);
  void OnTransferReply(const CKVLTextMessage& reply, bool accepted);
  // A download starts its partial file first: empty, or with keepLocal from
  // the local file.
  void SendTransferCommand(bool keepLocal = false);
  void OverwriteTransferTarget();
  // The receiver's answer is due within the answer time-out (and, for a
  // block, its transmission time).
  void ExpectTransferAnswer(CDataTransfer::Wait what);
  // An overdue block is asked for or sent again, up to the resend limit; an
  // overdue reply, or a block past the limit, ends the transfer with 6.
  void CheckTransferDeadline();
  // Tells the receiver to stop ("#") and ends the transfer with 6.
  void AbandonTransfer(const char* why);
  bool SendByte(std::uint8_t byte, int ms);
  bool SendBlock(std::vector<std::uint8_t>& bytes, int ms);

  std::unique_ptr<CDataTransfer> transfer;

 private:
  void Init(std::shared_ptr<CCommCmdRouter> own);
  void InitMessageHandlers();
  // Writes the connection test to the port and waits for its answer within
  // the connection-test time-out.
  bool ProbeMachineControlAnswer();

  std::shared_ptr<CCommCmdRouter> router;
};

// One proxy channel of the current terminal: its input mode number, the
// channel character's code, the wrap flag and the port (-1 none).
struct ProxyChannelRecord {
  std::int32_t mode = 0;
  std::int32_t code = 0;
  std::uint8_t wrap = 0;
  std::int32_t port = -1;
};
// The channel's value text: "{mode,code,y|n,/port path}", the code in
// decimal, two double quotes in place of the path for no port.
SONDREL_API CVrnStringA FormatProxyChannel(const ProxyChannelRecord& channel);
// A port is given and the mode takes corrections: rtcm, rtcm3, cryp, cmr or kvl.
SONDREL_API bool IsProxyInputChannel(const ProxyChannelRecord& channel);

// The enable line of a port's correction message set (formats 1 to 6); empty
// for any other format.
SONDREL_API CVrnStringA BuildPortMessageEnableLine(std::int32_t format, double periodSeconds,
                                                   const char* tagPrefix, const CVrnStringA& portPath);
// The NMEA sentence of an index 0 to 14; empty for 13 (the talker switch)
// and any other index.
SONDREL_API const char* NmeaSentenceName(int index);
// "auto" for 0 and any index outside 1 to 8.
SONDREL_API const char* LbandSatelliteName(const LbandServiceSettings& service);

// The pieces of text between the separators; a separator at the start of
// what remains ends the split, the rest being the last piece.
SONDREL_API void SplitAtCharacter(const CVrnStringA& text, std::vector<CVrnStringA>& pieces, char separator);

// The session command line of a slot: its tag, path and the quoted text.
SONDREL_API CVrnStringA BuildSessionCommandLine(int index, const CVrnStringA& commandText);

// The lower bound when the value is below it, else the upper bound when the
// value is above it, else the value.
SONDREL_API std::int32_t& ClampToRange(std::int32_t& value, std::int32_t& lower, std::int32_t& upper);
SONDREL_API bool IsOneOf8(const std::int32_t& value, const std::int32_t (&values)[8]);
SONDREL_API bool IsOneOf12(const std::int32_t& value, const std::int32_t (&values)[12]);
