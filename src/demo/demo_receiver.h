#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo_simulators.h"
#include "demo/excavator_demo.h"
#include "device/device_types.h"
#include "device/gnss_settings.h"
#include "device/receiver_driver.h"
#include "platform/export.h"
#include "receiver/data_transfer.h"

// A file-transfer status event (id 126) as the demo reports the end of a
// transfer: its title, text and kind (3 information, 4 completed). It is a
// transfer event like the driver's, so the transfer listeners read it too.
class SONDREL_API DemoTransferEvent : public CDataTransferEvent {
 public:
  DemoTransferEvent(const wchar_t* title, const wchar_t* text, std::int32_t kind);

  const std::wstring& GetTitle() const { return title; }
  const std::wstring& GetText() const { return text; }
  std::int32_t GetKind() const { return kind; }
};

// The GNSS receiver of device type 2: it runs the receiver commands without
// hardware. Replies and periodic messages are built as the receiver's own
// message objects and handed to the model as if they had come off the wire;
// nothing is written to or read from a port.
//
// Its timers tick on the timer thread, which only marks the tick and wakes
// the device loop; the ticks run on the device thread between commands, so
// the device's state has one thread, and a stopped timer never reaches it.
class SONDREL_API CDemoReceiver : public CReceiverDriver {
 public:
  static constexpr int kDeviceType = device_types::kDemoReceiver;

  enum Timer : std::uint32_t {
    kEpochTimer = 1,      // the output period
    kSlowTimer = 2,       // 3000 ms: base info, text, reference station, transformation
    kTiltTimer = 3,       // 100 ms
    kHistoryTimer = 4,    // 3000 ms while logging
    kCountdownTimer = 5,  // 60000 ms while logging
    kSessionTimer = 6,    // 1200000 ms while connected
  };
  static constexpr std::uint32_t kTimerCount = 6;

  // The machine is the process's simulated machine unless one is given.
  CDemoReceiver();
  explicit CDemoReceiver(CExcavatorDemo* machine);
  ~CDemoReceiver() override;

  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override;
  // Runs the timer ticks that came since the last call.
  bool ProcessReceivedData(int budgetMs) override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  int CheckConnectionTestReply(const char* answer) override;
  bool OnConnectionStatus(int status) override;
  bool SendCommandString(const CVrnStringA& line, int timeoutMs, bool frame, bool readFirst) override;
  bool SendMessageToReceiver(const char* line, int timeoutMs, bool frame, bool readFirst) override;
  const char* FrameCommandLine(const char* line) override;
  // No port: the loop must not take the empty one for a lost link.
  bool MonitorsPort() override;
  void OnCommandPosted() override;

  // The device's own message sink: ids with a table entry go to the model.
  void OnMessage(CMessageBase* message) override;

  // The timer service's callback; the context holds the device.
  static void OnTimer(std::uint32_t id, const std::any& context);

  // Read-outs of the state the commands change.
  std::int32_t GetSolutionType() const { return solutionType; }
  std::int32_t GetElevationMask() const { return elevationMask; }
  const std::vector<std::string>& GetNoteStrings() const { return noteStrings; }
  const std::vector<std::string>& GetFileList() const { return fileList; }
  const std::string& GetCurrentLogFile() const { return currentLogFile; }
  bool IsTimerRunning(std::uint32_t id) const;

 private:
  using Handler = void (CDemoReceiver::*)(const CReceiverCommand&);
  struct CommandRow {
    std::int32_t id;
    Handler handler;
  };
  static const CommandRow kCommands[];

  // ---- Commands ----
  void Connect(const CReceiverCommand&);
  void Disconnect(const CReceiverCommand&);
  void QueryAboutInfo(const CReceiverCommand& c);
  void QueryCurrentLogFile(const CReceiverCommand&);
  void QueryMemoryCard(const CReceiverCommand&);
  void QueryFileList(const CReceiverCommand&);
  void SetCurrentLogFile(const CReceiverCommand& c);
  void RemoveLogFile(const CReceiverCommand& c);
  void CompleteTransfer(const CReceiverCommand& c);
  void ReportTransferTerminated(const CReceiverCommand&);
  void StartFileLogging(const CReceiverCommand&);
  void StopFileLogging(const CReceiverCommand&);
  void StartOutputs(const CReceiverCommand& c);
  void StopOutputs(const CReceiverCommand&);
  void SetAntenna(const CReceiverCommand& c);
  void QueryPower(const CReceiverCommand&);
  void Configure(const CReceiverCommand& c);
  void QueryModemIds(const CReceiverCommand&);
  void QueryMasks(const CReceiverCommand&);
  void QuerySatellites(const CReceiverCommand&);
  void QueryCurrentPort(const CReceiverCommand&);
  void EnableBaseInfo(const CReceiverCommand&);
  void EnableText(const CReceiverCommand&);
  void EnableReferenceStation(const CReceiverCommand&);
  void QueryElevationMask(const CReceiverCommand&);
  void SetElevationMask(const CReceiverCommand& c);
  void StartLogHistory(const CReceiverCommand&);
  void RequestLinkStatus(const CReceiverCommand&);
  void QueryNoteString(const CReceiverCommand& c);
  void SetNoteString(const CReceiverCommand& c);
  void DisableOutputOnPort(const CReceiverCommand&);
  void SetLoggingElevationMask(const CReceiverCommand& c);
  void CapabilitiesKnown(const CReceiverCommand&);
  void RequestAlmanacs(const CReceiverCommand&);
  void QueryAntennaHeightCheck(const CReceiverCommand&);
  void RunPortJob(const CReceiverCommand& c);
  void QuerySimStatus(const CReceiverCommand&);
  void SetCompassPower(const CReceiverCommand& c);
  void StartCalibration(const CReceiverCommand& c);
  void QueryCalibrationMode(const CReceiverCommand&);
  void QueryCalibrationTime(const CReceiverCommand&);
  void QueryCalibrationDate(const CReceiverCommand& c);
  void QueryCalibrationNeeded(const CReceiverCommand& c);
  void SetAutomaticMode(const CReceiverCommand& c);

  // ---- Output ----
  void PostReply(const std::string& tag, const std::string& text);
  void Post(CMessageBase& message);
  void StopOutputs();
  void Disconnect();
  void StartTimer(std::uint32_t id, std::uint32_t periodMs);
  void StopTimer(std::uint32_t id);
  void RunTick(std::uint32_t id);
  void SendEpoch(std::uint32_t periodMs);
  void SendSlowMessages();
  void SendTilt();
  void SendLockHistory();
  void SendLinkStatus();
  void RefreshSession();
  // The calibration commands refuse mode 0 with a guard line.
  bool CalibrationModeGiven(std::int32_t mode);
  // UTC, milliseconds since 1970, moving with the layer's clock.
  std::int64_t UtcNowMs() const;

  MessageHandlerTable<IReceiverDeviceSink> handlers;
  CExcavatorDemo* machine;
  GnssSettings settings;
  std::atomic<std::uint32_t> outputPeriod;
  std::uint32_t periodSnapshot;
  double cachedLongitude;
  double cachedLatitude;
  std::int32_t elevationMask;
  std::int32_t loggingElevationMask;
  std::int32_t antennaValue;
  std::int32_t solutionType;
  bool baseInfoOutput;
  bool textOutput;
  bool referenceOutput;
  bool firstSimActive;
  std::uint32_t calibrationStart;
  std::int32_t calibrationMode;
  DemoMotionSimulator motion;
  std::vector<std::string> noteStrings;
  std::vector<std::string> fileList;
  std::string currentLogFile;
  std::int32_t historyCountdown;
  bool automaticMode;

  // Timers the device thread started; bit n for timer n.
  std::uint32_t runningTimers;
  // Ticks marked by the timer thread and not yet run; bit n for timer n.
  std::atomic<std::uint32_t> pendingTicks;
  // Where UTC is taken from: the wall time once, then the layer's clock.
  std::int64_t utcAnchorMs;
  std::int64_t steadyAnchorNs;
};

// Gives the device factory the demo receiver's maker; library start-up
// calls it.
void RegisterDemoDevices();
