/*
 * Plays a GNSS receiver in software, so the program can run without a device on a port. Commands
 * enter through ExecuteCommand, which finds their handler in kCommands; handlers change the stored
 * state, start or stop timers, or post replies. Timer callbacks only mark a bit and wake the
 * device, and ProcessReceivedData later runs the marked ticks. Replies and periodic messages alike
 * are built by demo_messages and go through OnMessage to the handler table. The position and the
 * recording come from the shared excavator demo, which gets the tilt and lever arm back. The usual
 * order is Connect, then CapabilitiesKnown to reach the ready state, then StartOutputs.
 */
#include "demo/demo_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "demo/demo_messages.h"
#include "demo/demo_replies.h"
#include "device/command_ids.h"
#include "device/connection_records.h"
#include "device/data_transfer_params.h"
#include "device/device_factory.h"
#include "device/gnss_session_link.h"
#include "platform/callback_timers.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/qf_utils.h"
#include "platform/trace.h"

namespace {

// The message ids the demo hands to the model; all others are dropped.
constexpr std::int32_t kHandledIds[] = {
    2,  3,  4,  5,  6,  7,  8,  9,  11, 15, 16, 17, 18, 19, 20, 21, 22,  24,  25,  26,
    27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,  44,  49,  50,
    51, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 100, 105, 106,
};
// Pins the length of the list, so an id added or lost by accident stops the build; change the
// number together with the list.
static_assert(std::size(kHandledIds) == 59);

// Starts from an empty table and copies only the listed slots from the full receiver table. The id
// itself is the index, so each id in kHandledIds must lie within the table.
MessageHandlerTable<IReceiverDeviceSink> DemoHandlers() {
  MessageHandlerTable<IReceiverDeviceSink> table{};
  const MessageHandlerTable<IReceiverDeviceSink>& all = ReceiverSinkHandlers();
  for (const std::int32_t id : kHandledIds)
    table[static_cast<std::size_t>(id)] = all[static_cast<std::size_t>(id)];
  return table;
}

// Timer periods and pauses in milliseconds. The session period of 1200000 is 20 minutes and the
// countdown period of 60000 is one minute.
constexpr std::uint32_t kSlowPeriodMs = 3000;
constexpr std::uint32_t kTiltPeriodMs = 100;
constexpr std::uint32_t kHistoryPeriodMs = 3000;
constexpr std::uint32_t kCountdownPeriodMs = 60000;
constexpr std::uint32_t kSessionPeriodMs = 1200000;
constexpr std::uint32_t kConnectStepMs = 50;
constexpr std::uint32_t kTransferMs = 500;
constexpr std::uint32_t kAlmanacPauseMs = 50;

// The "~~" message carries this same time of day in each epoch, 13:40:25.000, while the "GT" time
// moves on with the clock.
constexpr std::uint32_t kReceiverTimeOfDayMs = 49225000;
constexpr std::uint8_t kGpsUtcOffset = 14;
// Logging counts 5, 4, 3, 2, 1 and then starts at 5 again; kNotLogging lies outside that range, so
// the two states can't be confused.
constexpr std::int32_t kHistoryStart = 5;
constexpr std::int32_t kNotLogging = -1;
// Command 163 serves notes 0 to 7; 164 keeps no note past them.
constexpr std::int32_t kLastNoteIndex = 7;

// Models whose tilt sensor reports on the 100 ms timer.
constexpr std::int32_t kTiltSensorModels[] = {1030, 1034};

// The epoch sequence and the transformation cycle count on across connections.
std::atomic<std::uint32_t> g_epochSequence{0};
// Only the remainder by 8 is used. As 2^32 is a multiple of 8, the cycle runs on without a jump
// when the counter wraps.
std::atomic<std::uint32_t> g_transformationCycle{0};

// The antenna calibration library is not part of this build: it knows no
// antenna, which has the value 0 and no offsets.
struct AntennaCalibration {
  std::int32_t value = 0;
  double offsets[3] = {0.0, 0.0, 0.0};
};
AntennaCalibration LookUpAntenna(const AntennaRecord&) { return {}; }

// Mode 1 is an upload; any other mode counts as a download.
const wchar_t* TransferTitle(std::int32_t mode) { return mode == 1 ? L"Uploading" : L"Downloading"; }

// The kinds given to DemoTransferEvent: one for a transfer that ran to its end, the other for a
// plain notice such as a termination.
constexpr std::int32_t kTransferCompleted = 4;
constexpr std::int32_t kTransferInformation = 3;

}  // namespace

// ---- Transfer event ------------------------------------------------------------

DemoTransferEvent::DemoTransferEvent(const wchar_t* title, const wchar_t* text, std::int32_t kind) {
  // The parameters hide the members of the same names, so this-> is needed on the left side.
  this->title = title;
  this->text = text;
  this->kind = kind;
}

// ---- Life ----------------------------------------------------------------------

const CDemoReceiver::CommandRow CDemoReceiver::kCommands[] = {
    {cmd::kOpenConnection, &CDemoReceiver::Connect},
    {cmd::kDisconnect, &CDemoReceiver::Disconnect},
    {cmd::kQueryAboutInfo, &CDemoReceiver::QueryAboutInfo},
    {cmd::kQueryCurrentLogFile, &CDemoReceiver::QueryCurrentLogFile},
    {cmd::kQueryFileSystemInfo, &CDemoReceiver::QueryMemoryCard},
    {cmd::kQueryFileList, &CDemoReceiver::QueryFileList},
    {cmd::kCreateLogFile, &CDemoReceiver::SetCurrentLogFile},
    {cmd::kRemoveLogFile, &CDemoReceiver::RemoveLogFile},
    {cmd::kSetCurrentLogFile, &CDemoReceiver::SetCurrentLogFile},
    {cmd::kStartFileTransfer, &CDemoReceiver::CompleteTransfer},
    {cmd::kCancelDataTransfer, &CDemoReceiver::ReportTransferTerminated},
    {cmd::kStartFileLogging, &CDemoReceiver::StartFileLogging},
    {cmd::kStopFileLogging, &CDemoReceiver::StopFileLogging},
    {cmd::kEnablePeriodicMessages, &CDemoReceiver::StartOutputs},
    {cmd::kDisablePeriodicMessages, &CDemoReceiver::StopOutputs},
    {cmd::kSetAntennaInput, &CDemoReceiver::SetAntenna},
    {cmd::kQueryPowerStatus, &CDemoReceiver::QueryPower},
    {cmd::kConfigureReceiver, &CDemoReceiver::Configure},
    {cmd::kQueryModemIds, &CDemoReceiver::QueryModemIds},
    {cmd::kQueryMaskAndAntenna, &CDemoReceiver::QueryMasks},
    {cmd::kRequestSatelliteInfo, &CDemoReceiver::QuerySatellites},
    {cmd::kQueryCurrentPort, &CDemoReceiver::QueryCurrentPort},
    {cmd::kSetBiMessageOutput, &CDemoReceiver::EnableBaseInfo},
    {cmd::kSetTxMessageOutput, &CDemoReceiver::EnableText},
    {cmd::kRestartRpMessageOutput, &CDemoReceiver::EnableReferenceStation},
    {cmd::kQueryElevationMask, &CDemoReceiver::QueryElevationMask},
    {cmd::kSetElevationMasks, &CDemoReceiver::SetElevationMask},
    {cmd::kSetLogHeaderOutput, &CDemoReceiver::StartLogHistory},
    {cmd::kRequestMessageDL, &CDemoReceiver::RequestLinkStatus},
    {cmd::kQueryNoteStr, &CDemoReceiver::QueryNoteString},
    {cmd::kSetNoteStr, &CDemoReceiver::SetNoteString},
    {cmd::kDisableCurrentPortOutput, &CDemoReceiver::DisableOutputOnPort},
    {cmd::kSetLogElevationMask, &CDemoReceiver::SetLoggingElevationMask},
    {cmd::kSetCapabilities, &CDemoReceiver::CapabilitiesKnown},
    {cmd::kQueryLbandSatelliteList, &CDemoReceiver::RequestAlmanacs},
    {cmd::kQueryAntennaHeightOffset, &CDemoReceiver::QueryAntennaHeightCheck},
    {cmd::kRunWithBusyFlag, &CDemoReceiver::RunPortJob},
    {cmd::kQuerySimStatus, &CDemoReceiver::QuerySimStatus},
    {cmd::kSetTiltSensorPower, &CDemoReceiver::SetCompassPower},
    {cmd::kSetCalibrationMode, &CDemoReceiver::StartCalibration},
    {cmd::kQueryCalibrationMode, &CDemoReceiver::QueryCalibrationMode},
    {cmd::kQueryCalibrationRemainingTime, &CDemoReceiver::QueryCalibrationTime},
    {cmd::kQueryCalibrationDate, &CDemoReceiver::QueryCalibrationDate},
    {cmd::kQueryCalibrationNeeded, &CDemoReceiver::QueryCalibrationNeeded},
    {cmd::kSetAutoManualSwitch, &CDemoReceiver::SetAutomaticMode},
};

CDemoReceiver::CDemoReceiver() : CDemoReceiver(CExcavatorDemo::Instance()) {}

// The last two members pair one reading of the system clock with one of the platform clock.
// UtcNowMs counts on from that pair, so they must be taken together. The masks start at 5 and the
// solution type at 1, until a command changes them.
CDemoReceiver::CDemoReceiver(CExcavatorDemo* machine)
    : handlers(DemoHandlers()),
      machine(machine),
      outputPeriod(0),
      periodSnapshot(0),
      cachedLongitude(0.0),
      cachedLatitude(0.0),
      elevationMask(5),
      loggingElevationMask(5),
      antennaValue(2),
      solutionType(1),
      baseInfoOutput(false),
      textOutput(false),
      referenceOutput(false),
      firstSimActive(true),
      calibrationStart(0),
      calibrationMode(0),
      historyCountdown(kNotLogging),
      automaticMode(false),
      runningTimers(0),
      pendingTicks(0),
      utcAnchorMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()),
      steadyAnchorNs(platform::Clock().nowNs()) {}

// Disconnect runs only when there is a connection, so no status change is reported for a device
// that had none. The loop matters because each timer's context holds a bare pointer to this
// object; none may go on running after it is gone.
CDemoReceiver::~CDemoReceiver() {
  if (IsConnected()) Disconnect();
  // Whatever else was left running (outputs started without a connection).
  for (std::uint32_t id = 1; id <= kTimerCount; ++id) StopTimer(id);
}

// ---- Device operations ---------------------------------------------------------

bool CDemoReceiver::ExecuteCommand(const CReceiverCommand& command) {
  // The result is false for the stop command alone. A command without a row in kCommands is
  // accepted and does nothing, so a new one needs a row there to have an effect.
  const std::int32_t id = command.GetId();
  if (id == cmd::kStop) return false;
  for (const CommandRow& row : kCommands) {
    if (row.id == id) {
      (this->*row.handler)(command);
      break;
    }
  }
  return true;
}

int CDemoReceiver::GetDeviceType() { return kDeviceType; }

bool CDemoReceiver::ProcessReceivedData(int) {
  // Takes and clears all marks in one atomic step, so a tick marked after this point is kept for
  // the next call. Several ticks of one timer that came in before it collapse into a single run.
  const std::uint32_t ticks = pendingTicks.exchange(0);
  // Ticks run in order of timer id, not of arrival. The running bits are tested again here because
  // the marks are already in a local copy, where StopTimer can't clear them: a timer stopped while
  // an earlier tick runs is still skipped.
  for (std::uint32_t id = 1; id <= kTimerCount; ++id)
    if ((ticks & (1u << id)) != 0 && (runningTimers & (1u << id)) != 0) RunTick(id);
  return true;
}

// There is no line to probe, so the test is an empty string and no answer is expected.
int CDemoReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  buffer[0] = '\0';
  expectedAnswerLength = 0;
  return 0;
}

int CDemoReceiver::CheckConnectionTestReply(const char*) { return 0; }

bool CDemoReceiver::OnConnectionStatus(int status) {
  CComDevice::OnConnectionStatus(status);
  return true;
}

// Nothing is written to a port. Commands take effect only through ExecuteCommand, so both send
// methods report false.
bool CDemoReceiver::SendCommandString(const CVrnStringA&, int, bool, bool) { return false; }

bool CDemoReceiver::SendMessageToReceiver(const char*, int, bool, bool) { return false; }

const char* CDemoReceiver::FrameCommandLine(const char* line) { return line; }

bool CDemoReceiver::MonitorsPort() { return false; }

void CDemoReceiver::OnCommandPosted() {}

// The single way into the handler table, for replies and periodic messages alike. A null message
// is ignored.
void CDemoReceiver::OnMessage(CMessageBase* message) {
  if (message != nullptr) DispatchToHandler(handlers, *message);
}

bool CDemoReceiver::IsTimerRunning(std::uint32_t id) const {
  // The range is checked before the shift, since shifting by the width of the type or more is
  // undefined.
  return id >= 1 && id <= kTimerCount && (runningTimers & (1u << id)) != 0;
}

// ---- Timers --------------------------------------------------------------------

void CDemoReceiver::OnTimer(std::uint32_t id, const std::any& context) {
  // Throws for a context of another type; the timer service catches it.
  CDemoReceiver* device = std::any_cast<CDemoReceiver*>(context);
  if (id < 1 || id > kTimerCount) return;
  // The mark is set before the wake-up, so the woken thread finds it. No message is built here,
  // which keeps the machine and the simulators off the timer thread.
  device->pendingTicks.fetch_or(1u << id);
  device->locks->wakeUp.set();
}

void CDemoReceiver::StartTimer(std::uint32_t id, std::uint32_t periodMs) {
  // Stopping first drops the old period and any tick still marked from it. The running bit is set
  // only if the timer service took the timer, so a failed start leaves the timer shown as stopped.
  StopTimer(id);
  if (qfutils::SetCallbackTimer(&CDemoReceiver::OnTimer, id, periodMs, std::any(this), this))
    runningTimers |= 1u << id;
}

void CDemoReceiver::StopTimer(std::uint32_t id) {
  // Returns once a tick under way on the timer thread is over; one that
  // was marked before is dropped with it.
  qfutils::KillCallbackTimer(&CDemoReceiver::OnTimer, id, this);
  // The bits are cleared after the kill. The other way round, a tick under way could set its mark
  // again and leave it for the next timer started with this id.
  runningTimers &= ~(1u << id);
  pendingTicks.fetch_and(~(1u << id));
}

void CDemoReceiver::RunTick(std::uint32_t id) {
  switch (id) {
    case kEpochTimer: {
      // The period is read once, so the whole tick works with one value. With a period of 0 only
      // the link status goes out, which also keeps a zero period away from SendEpoch.
      const std::uint32_t period = outputPeriod.load();
      periodSnapshot = period;
      SendLinkStatus();
      if (period != 0) SendEpoch(period);
      break;
    }
    case kSlowTimer:
      SendSlowMessages();
      break;
    case kTiltTimer:
      // Models outside the list send no tilt message on this timer; instead their machine is
      // levelled by setting all three angles to zero.
      if (std::ranges::find(kTiltSensorModels, machine->GetModelCode()) != std::end(kTiltSensorModels))
        SendTilt();
      else
        machine->SetTilt(0.0, 0.0, 0.0);
      break;
    case kHistoryTimer:
      SendLockHistory();
      break;
    case kCountdownTimer:
      // The decrement comes before the test, so 3 becomes 2, but 1 becomes 0 and is at once set to
      // 5. A history message therefore never carries 0.
      if (--historyCountdown <= 0) historyCountdown = kHistoryStart;
      break;
    case kSessionTimer:
      RefreshSession();
      break;
    default:
      break;
  }
}

// ---- Periodic messages ---------------------------------------------------------

void CDemoReceiver::Post(CMessageBase& message) { OnMessage(&message); }

// The message belongs to this call and is destroyed on return, so a handler must copy what it
// wants to keep. The same holds for the temporaries passed to Post elsewhere.
void CDemoReceiver::PostReply(const std::string& tag, const std::string& text) {
  const std::unique_ptr<CKVLMessage> reply = demo_messages::MakeReply(tag, text);
  Post(*reply);
}

// Sends one full epoch, from the "~~" message to the "||" message that closes it. The period must
// not be 0, since the GPS time is cut to a multiple of it; RunTick sees to that.
void CDemoReceiver::SendEpoch(std::uint32_t periodMs) {
  using namespace demo_messages;
  Post(*MakeTime(kReceiverTimeOfDayMs));
  // The GPS time opens the epoch for whoever puts its parts together by
  // that time (the position listener), so it comes before the position.
  std::uint32_t msOfWeek = 0;
  std::uint16_t week = 0;
  // With a period of 1000, a time of 345678912 ms in the week is sent as 345678000, so epochs fall
  // on round multiples of the period even when the timer fires late.
  GpsTimeOf(UtcNowMs(), periodMs, msOfWeek, week);
  Post(*MakeGpsTime(msOfWeek, week));

  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  machine->GetPositionRadians(latitude, longitude, height);
  // The position is read from the machine once, and the accuracy below is worked out for the same
  // point that was just sent.
  cachedLatitude = latitude;
  cachedLongitude = longitude;
  Post(*MakePosition(latitude, longitude, height, solutionType));
  Post(*MakeDilution(solutionType));
  // Worked out once for both messages, so the "SP" values and the "SG" sigmas describe the same
  // solution.
  const DemoAccuracy accuracy = AccuracyAt(solutionType, cachedLatitude, cachedLongitude);
  Post(*MakeCovariance(accuracy.covariance, solutionType));
  Post(*MakeSigmas(accuracy.sigmas, solutionType));
  SendTilt();
  // Moves the recording on once per epoch, after this epoch's position has been read and its tilt
  // set.
  machine->StepRecording(1);
  Post(*MakeSatellitesUsed(solutionType));
  Post(*MakeTimeOffset(kGpsUtcOffset));
  // One step per epoch; StartOutputs set its length to the output period in seconds, which keeps
  // the motion in step with the epochs.
  motion.Step();
  Post(*MakeAttitude(motion.ReadRecord()));
  // fetch_add returns the value before the increase, so the first epoch of the process carries 0.
  Post(*MakeEpochEnd(g_epochSequence.fetch_add(1)));
}

void CDemoReceiver::SendSlowMessages() {
  using namespace demo_messages;
  // The three switches are set by their enable commands and are not cleared by StopOutputs, so the
  // same messages come back when output starts again. The transformation message needs no switch.
  if (baseInfoOutput) Post(*MakeBaseInfo());
  if (textOutput) Post(*MakeText());
  if (referenceOutput) {
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 0.0;
    machine->GetBasePosition(latitude, longitude, height);
    Post(*MakeReferenceStation(latitude, longitude, height, qfutils::UsesReferenceText()));
  }
  // Gives places 0 to 7, the range MakeTransformation takes: counter 7 gives 7, counter 8 gives 0.
  const std::uint32_t cycle = g_transformationCycle.fetch_add(1) % 8u;
  Post(*MakeTransformation(static_cast<int>(cycle)));
}

void CDemoReceiver::SendTilt() {
  // Steps the compass and gives the same record to the machine and to the message, so the two
  // agree. It is called from the epoch and, on models with a tilt sensor, from the tilt timer too.
  const TiltCompassRecord record = StepTiltCompass(platform::GetTickCount(), CurrentSimOptions());
  machine->SetTilt(record.heading, record.tiltA, record.tiltB);
  Post(*demo_messages::MakeTiltCompass(record));
}

void CDemoReceiver::SendLockHistory() { Post(*demo_messages::MakeLockHistory(historyCountdown)); }

void CDemoReceiver::SendLinkStatus() {
  // Some solution types use no correction link; for those nothing is sent, even when a command
  // asks for the link status.
  if (!SolutionTypeHasLink(solutionType)) return;
  DemoLinkInputs inputs;
  // Only the first configured link counts. Before the first Configure, or with no links in it, the
  // inputs keep their defaults.
  if (!settings.links.empty()) {
    inputs.firstLinkPort = settings.links.front().port;
    inputs.cellularCorrections = settings.links.front().phoneMode == 2;
  }
  inputs.modelCode = machine->GetModelCode();
  inputs.modelVariant = machine->GetModelVariant();
  Post(*demo_messages::MakeLinkStatus(NextLinkRecord(inputs, CurrentSimOptions())));
}

// Runs on the 20-minute session timer that Connect starts, and only marks the sink as pending.
void CDemoReceiver::RefreshSession() {
  // Without a session there is nothing to refresh.
  if (GnssHelperDriverSink* sink = GnssHelper::GetDriverSink(0)) sink->MarkPending();
}

std::int64_t CDemoReceiver::UtcNowMs() const {
  // The system clock is read only at construction; later times add what the platform clock has
  // measured since. The division drops parts of a millisecond, so 2500000 ns add 2 ms.
  return utcAnchorMs + (platform::Clock().nowNs() - steadyAnchorNs) / platform::kNsPerMs;
}

// ---- Connection ----------------------------------------------------------------

void CDemoReceiver::Connect(const CReceiverCommand&) {
  // A second connect command while connecting or connected is ignored. The handler blocks for two
  // pauses of 50 ms and stops at the found state; the ready state comes only with
  // CapabilitiesKnown.
  if (GetConnectionStatus() != ECS_DISCONNECTED) return;
  SetConnectionStatus(ECS_CONNECTING);
  platform::Sleep(kConnectStepMs);
  SetConnectionStatus(ECS_DEV_FOUND);
  platform::Sleep(kConnectStepMs);
  StartTimer(kSessionTimer, kSessionPeriodMs);
}

void CDemoReceiver::Disconnect(const CReceiverCommand&) { Disconnect(); }

// All timers are stopped before the status changes, so no tick is left to run for a closed
// connection. StopOutputs is called besides the loop because it also sets the output period to 0.
// Masks, notes, settings and the file list are kept for the next connection.
void CDemoReceiver::Disconnect() {
  StopOutputs();
  for (const std::uint32_t id : {kSlowTimer, kTiltTimer, kHistoryTimer, kCountdownTimer, kSessionTimer})
    StopTimer(id);
  SetConnectionStatus(ECS_DISCONNECTED);
}

void CDemoReceiver::CapabilitiesKnown(const CReceiverCommand&) { SetConnectionStatus(ECS_DEVICE_READY); }

// ---- Output --------------------------------------------------------------------

void CDemoReceiver::StopOutputs(const CReceiverCommand&) { StopOutputs(); }

void CDemoReceiver::StopOutputs() {
  // Stops the three output timers only. The history, countdown and session timers go on, so
  // logging continues without periodic output.
  StopTimer(kEpochTimer);
  outputPeriod.store(0);
  StopTimer(kSlowTimer);
  StopTimer(kTiltTimer);
}

void CDemoReceiver::StartOutputs(const CReceiverCommand& c) {
  // Comes before the period is checked, so a period of 0 or less works as a stop command, and a
  // new period replaces the old one.
  StopOutputs();
  const std::int32_t period = c.GetIntArg();
  // A period of 0 means no periodic output; a repeating 0 ms timer would spin.
  if (period <= 0) return;
  const auto ms = static_cast<std::uint32_t>(period);
  StartTimer(kEpochTimer, ms);
  outputPeriod.store(ms);
  // Milliseconds become seconds: a period of 200 gives a motion step of 0.2. Dividing by 1000.0
  // keeps the fraction, which an integer division would lose.
  motion.SetStep(ms / 1000.0);
  StartTimer(kSlowTimer, kSlowPeriodMs);
  StartTimer(kTiltTimer, kTiltPeriodMs);
}

// Silences only the slow messages; epochs and tilt go on. The next StartOutputs starts the slow
// timer again.
void CDemoReceiver::DisableOutputOnPort(const CReceiverCommand&) { StopTimer(kSlowTimer); }

void CDemoReceiver::EnableBaseInfo(const CReceiverCommand&) { baseInfoOutput = true; }
void CDemoReceiver::EnableText(const CReceiverCommand&) { textOutput = true; }
void CDemoReceiver::EnableReferenceStation(const CReceiverCommand&) { referenceOutput = true; }

void CDemoReceiver::QuerySatellites(const CReceiverCommand&) {
  Post(*demo_messages::MakeGpsSatellites());
  Post(*demo_messages::MakeGlonassSatellites());
}

void CDemoReceiver::StartLogHistory(const CReceiverCommand&) {
  // The reply goes first, then one history message with the present countdown, which is -1 when
  // nothing is being logged.
  PostReply("LH1", "");
  SendLockHistory();
}

void CDemoReceiver::RequestLinkStatus(const CReceiverCommand&) { SendLinkStatus(); }

// Sends 32 and then 24 almanac frames with a pause after each. The handler blocks for at least 56
// * 50 = 2800 ms, and timer marks set meanwhile wait in pendingTicks.
void CDemoReceiver::RequestAlmanacs(const CReceiverCommand&) {
  for (int i = 0; i < demo_messages::kGpsAlmanacCount; ++i) {
    Post(*demo_messages::MakeGpsAlmanac(i));
    platform::Sleep(kAlmanacPauseMs);
  }
  for (int i = 0; i < demo_messages::kGlonassAlmanacCount; ++i) {
    Post(*demo_messages::MakeGlonassAlmanac(i));
    platform::Sleep(kAlmanacPauseMs);
  }
}

// ---- Log files -----------------------------------------------------------------

void CDemoReceiver::QueryCurrentLogFile(const CReceiverCommand&) { PostReply("CURLOG", currentLogFile); }

void CDemoReceiver::QueryFileList(const CReceiverCommand&) {
  for (const auto& [tag, text] : demo_replies::FileList(fileList)) PostReply(tag, text);
}

// Serves both the create and the set command. It only remembers the name; the file list isn't
// changed and no reply is sent.
void CDemoReceiver::SetCurrentLogFile(const CReceiverCommand& c) { currentLogFile = c.GetText().c_str(); }

void CDemoReceiver::RemoveLogFile(const CReceiverCommand& c) {
  const std::string name = c.GetText().c_str();
  // Removes the first entry of that name only. Uploads can add a name twice, and then one entry
  // stays. The reply follows whether or not the name was found.
  if (const auto it = std::ranges::find(fileList, name); it != fileList.end()) fileList.erase(it);
  PostReply("REMOVE", name);
}

void CDemoReceiver::StartFileLogging(const CReceiverCommand&) {
  // Both timers are stopped first, so a second start command begins a fresh countdown. One history
  // message goes out at once, the next after 3 s; with a step each minute, about 20 messages carry
  // the same value.
  StopTimer(kHistoryTimer);
  StopTimer(kCountdownTimer);
  historyCountdown = kHistoryStart;
  SendLockHistory();
  StartTimer(kHistoryTimer, kHistoryPeriodMs);
  StartTimer(kCountdownTimer, kCountdownPeriodMs);
  PostReply("EVENT_FILE_LOGGING_STARTED", "");
}

void CDemoReceiver::StopFileLogging(const CReceiverCommand&) {
  currentLogFile.clear();
  PostReply("CURLOG", currentLogFile);
  StopTimer(kHistoryTimer);
  StopTimer(kCountdownTimer);
  // Set after the countdown timer is stopped. A later tick would turn -1 into -2 and then into 5,
  // and the demo would seem to be logging again.
  historyCountdown = kNotLogging;
  SendLockHistory();
  PostReply("EVENT_FILE_LOGGING_FINISHED", "");
}

void CDemoReceiver::CompleteTransfer(const CReceiverCommand& c) {
  // The cast is unchecked, so the command must carry a DataTransferParams or null. Null counts as
  // mode 0, a download that adds nothing to the list.
  const auto* params = static_cast<const DataTransferParams*>(c.GetValueArg());
  const std::int32_t mode = params != nullptr ? params->mode : 0;
  // Only uploads change the file list, and just the last part of each path is kept:
  // "jobs/site.dat" is listed as "site.dat".
  if (params != nullptr && mode == 1)
    for (const auto& path : params->files) fileList.push_back(path.filename().string());
  platform::Sleep(kTransferMs);
  DemoTransferEvent event(
      TransferTitle(mode),
      mode == 1 ? L"Uploading completed successfully" : L"Downloading completed successfully",
      kTransferCompleted);
  // Without a sink, or with one of another type, the event is dropped. The event lives on the
  // stack, so the sink may use it only during the call.
  if (auto* sink = dynamic_cast<IReceiverDeviceSink*>(statusSink.load())) sink->OnTransferEvent(event);
}

// Only reports the end: CompleteTransfer does its whole work in one call, so there is no running
// job here to stop.
void CDemoReceiver::ReportTransferTerminated(const CReceiverCommand&) {
  DemoTransferEvent event(TransferTitle(0), L"Data transfer was terminated", kTransferInformation);
  if (auto* sink = dynamic_cast<IReceiverDeviceSink*>(statusSink.load())) sink->OnTransferEvent(event);
}

// ---- Queries -------------------------------------------------------------------

void CDemoReceiver::QueryAboutInfo(const CReceiverCommand& c) {
  for (const auto& [tag, text] : demo_replies::AboutInfo(c.GetIntArg())) PostReply(tag, text);
}

void CDemoReceiver::QueryMemoryCard(const CReceiverCommand&) {
  const demo_replies::Reply reply = demo_replies::MemoryCard();
  PostReply(reply.first, reply.second);
}

void CDemoReceiver::QueryPower(const CReceiverCommand&) {
  for (const auto& [tag, text] : demo_replies::PowerStatus(machine->GetModelCode())) PostReply(tag, text);
}

void CDemoReceiver::QueryModemIds(const CReceiverCommand&) {
  for (const auto& [tag, text] : demo_replies::ModemIds()) PostReply(tag, text);
}

void CDemoReceiver::QueryMasks(const CReceiverCommand&) {
  for (const auto& [tag, text] : demo_replies::MasksAndAntenna(elevationMask, loggingElevationMask))
    PostReply(tag, text);
}

void CDemoReceiver::QueryCurrentPort(const CReceiverCommand&) {
  PostReply("PORT_CUR", demo_replies::CurrentPortText(machine->GetModelCode()));
}

void CDemoReceiver::QueryElevationMask(const CReceiverCommand&) {
  PostReply("GET_ELMASK", platform::Format("%d", static_cast<int>(elevationMask)));
}

// The new value is only stored, without a reply; the elevation mask and the masks queries return
// it. Configure overwrites it with the mask from the settings.
void CDemoReceiver::SetElevationMask(const CReceiverCommand& c) { elevationMask = c.GetIntArg(); }

void CDemoReceiver::SetLoggingElevationMask(const CReceiverCommand& c) {
  loggingElevationMask = c.GetIntArg();
}

void CDemoReceiver::QueryNoteString(const CReceiverCommand& c) {
  const std::int32_t index = c.GetIntArg();
  // An index outside 0 to 7 gets no reply at all, whereas a valid one without a stored note gets
  // an empty text. With two notes stored, index 3 answers "NOTESTR3" with nothing in it.
  if (index < 0 || index > kLastNoteIndex) return;
  const auto i = static_cast<std::size_t>(index);
  PostReply(platform::Format("NOTESTR%d", static_cast<int>(index)),
            i < noteStrings.size() ? noteStrings[i] : "");
}

void CDemoReceiver::SetNoteString(const CReceiverCommand& c) {
  const std::int32_t index = c.GetIntArg();
  // Only the notes cmd::kQueryNoteStr serves are kept; an index past them would
  // otherwise size the list.
  if (index < 0 || index > kLastNoteIndex) return;
  const auto i = static_cast<std::size_t>(index);
  // The list only grows, and only as far as needed: storing note 5 in an empty list makes six
  // entries, with 0 to 4 empty.
  if (noteStrings.size() <= i) noteStrings.resize(i + 1);
  noteStrings[i] = c.GetText().c_str();
}

void CDemoReceiver::QueryAntennaHeightCheck(const CReceiverCommand&) { PostReply("NGSANTDBCHK", "0.2"); }

void CDemoReceiver::QuerySimStatus(const CReceiverCommand&) {
  for (const auto& [tag, text] : demo_replies::SimStatus(firstSimActive)) PostReply(tag, text);
}

void CDemoReceiver::SetCompassPower(const CReceiverCommand& c) {
  // Echoes the wanted state, where any value but 0 means on. Nothing is stored, so the tilt
  // messages don't depend on it.
  PostReply("ELCPOWER", c.GetIntArg() != 0 ? "on" : "off");
}

void CDemoReceiver::SetAutomaticMode(const CReceiverCommand& c) { automaticMode = c.GetIntArg() != 0; }

// ---- Antenna and configuration -------------------------------------------------

void CDemoReceiver::SetAntenna(const CReceiverCommand& c) {
  const auto* antenna = static_cast<const AntennaRecord*>(c.GetValueArg());
  // A command without an antenna leaves the present value and lever arm as they are.
  if (antenna == nullptr) return;
  const AntennaCalibration calibration = LookUpAntenna(*antenna);
  antennaValue = calibration.value;
  machine->SetLeverArm(calibration.offsets[0], calibration.offsets[1], calibration.offsets[2]);
}

void CDemoReceiver::Configure(const CReceiverCommand& c) {
  const auto* given = static_cast<const GnssSettings*>(c.GetValueArg());
  if (given != nullptr) {
    // The settings are copied before anything is derived from them, as SendLinkStatus reads the
    // links from this copy long after the command is gone.
    settings = *given;
    const AntennaCalibration calibration = LookUpAntenna(settings.antenna);
    machine->SetLeverArm(calibration.offsets[0], calibration.offsets[1], calibration.offsets[2]);
    elevationMask = settings.elevationMask;
    const std::int32_t mode = settings.receiver.mode;
    // Roles 0 and 2 give solution type 1. Role 1 depends on the mode: 1 or 4 gives type 4, 2 or 3
    // gives type 2, so role 1 with mode 3 ends at 2. Any other role or mode keeps the type set
    // before.
    if (settings.role == 0 || settings.role == 2) {
      solutionType = 1;
    } else if (settings.role == 1) {
      if (mode == 1 || mode == 4) solutionType = 4;
      if (mode == 2 || mode == 3) solutionType = 2;
    }
  }
  // Sent even when the command carried no settings. The tag must stay spelled exactly as it is,
  // since the text itself is what a handler gets to see.
  PostReply("CTrSUCCESSFULL", "");
}

void CDemoReceiver::RunPortJob(const CReceiverCommand& c) {
  // The job is run within this call and isn't deleted here; a command without a job does nothing.
  if (auto* job = static_cast<IPortJob*>(c.GetValueArg())) RunWithBusyFlag(*job);
}

// ---- Calibration ---------------------------------------------------------------

bool CDemoReceiver::CalibrationModeGiven(std::int32_t mode) {
  // Mode 0 stands for no calibration. The failure is reported with the condition as text, and the
  // callers then return without a reply.
  if (mode != 0) return true;
  vrnutils::ReportGuardFailure(__FILE__, __LINE__,
                               "(mode) matches (vrn::comm::vrn_gnss::receiver_data::eCalibrationMode_None)");
  return false;
}

void CDemoReceiver::StartCalibration(const CReceiverCommand& c) {
  const std::int32_t mode = c.GetIntArg();
  if (!CalibrationModeGiven(mode)) return;
  // Start time and mode are set together, since the mode and remaining-time queries work out their
  // answers from the pair and the present tick count.
  calibrationStart = platform::GetTickCount();
  calibrationMode = mode;
  PostReply("SETELCCALIBMODE", platform::Format("%d", static_cast<int>(mode)));
}

void CDemoReceiver::QueryCalibrationMode(const CReceiverCommand&) {
  const demo_replies::Reply reply =
      demo_replies::CalibrationMode(platform::GetTickCount(), calibrationStart, calibrationMode);
  PostReply(reply.first, reply.second);
}

void CDemoReceiver::QueryCalibrationTime(const CReceiverCommand&) {
  const demo_replies::Reply reply =
      demo_replies::CalibrationRemaining(platform::GetTickCount(), calibrationStart, calibrationMode);
  PostReply(reply.first, reply.second);
}

void CDemoReceiver::QueryCalibrationDate(const CReceiverCommand& c) {
  const std::int32_t mode = c.GetIntArg();
  if (!CalibrationModeGiven(mode)) return;
  using namespace std::chrono;
  const sys_time<milliseconds> now{milliseconds(UtcNowMs())};
  // Splits the time into whole days and the rest of the day. For 90061500 ms the day is 1, so 2
  // January 1970, and the rest of 3661500 ms gives 01:01:01 with the half second dropped.
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{floor<seconds>(now - day)};
  demo_replies::UtcFields utc;
  utc.year = static_cast<int>(date.year());
  // The chrono month and day convert only to unsigned, hence the double casts; the year converts
  // straight to int.
  utc.month = static_cast<int>(static_cast<unsigned>(date.month()));
  utc.day = static_cast<int>(static_cast<unsigned>(date.day()));
  utc.hour = static_cast<int>(time.hours().count());
  utc.minute = static_cast<int>(time.minutes().count());
  utc.second = static_cast<int>(time.seconds().count());
  // The date in the reply is the present UTC time, not that of an earlier StartCalibration.
  const demo_replies::Reply reply = demo_replies::CalibrationDate(mode, utc);
  PostReply(reply.first, reply.second);
}

void CDemoReceiver::QueryCalibrationNeeded(const CReceiverCommand& c) {
  const std::int32_t mode = c.GetIntArg();
  if (!CalibrationModeGiven(mode)) return;
  const demo_replies::Reply reply = demo_replies::CalibrationNeeded(mode);
  PostReply(reply.first, reply.second);
}

// Ties the demo's type number to a maker for CDemoReceiver. It has to run before a device of that
// type is asked of the factory.
void RegisterDemoDevices() {
  DeviceFactory::RegisterMaker(CDemoReceiver::kDeviceType, &DeviceFactory::Construct<CDemoReceiver>);
}
