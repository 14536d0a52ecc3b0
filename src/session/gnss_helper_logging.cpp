/*
 * Starts, stops and tracks recordings, either in the receiver's storage or in a file on the
 * controller. GnssHelperRequestSink::StartLogging stores the settings, then sends the commands at
 * once or, when the receiver's storage is not known to be ready, leaves a pending start behind.
 * Window messages fill in the readiness facts, and OnCurrentLog or the logging timer later sends
 * the pending start through StartLoggingCommands, unless the timer gives it up first. The state
 * sits in GnssHelperData under the owner's lock_, which nested calls take again and which must
 * therefore be recursive.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/command_reply_listener.h"
#include "listeners/message_event_listeners.h"
#include "listeners/raw_data_log.h"
#include "listeners/receiver_file_listener.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "receiver/command_line.h"
#include "session/gnss_helper.h"

// Receiver logging control: recordings in the receiver's own storage or on
// the controller, the storage and log-file state that decides when a
// receiver recording may start, and the logging-state timer.

namespace vrn::comm {

namespace {

// Any other mode means the receiver's own storage; a pending start is sent with mode 0.
constexpr std::uint32_t kControllerMode = 1;
// The append kind matters to the controller's file. For the receiver, kind 3 leaves the current
// file alone, kind 4 selects an existing one, and other kinds, 2 included, create a file.
constexpr std::uint32_t kAppendKind = 2;
constexpr std::uint32_t kKeepFileKind = 3;
constexpr std::uint32_t kSetCurrentKind = 4;
// Storage sizes and free space must be above this (KiB).
constexpr std::uint32_t kLeastStorageKiB = 64;
constexpr std::uint32_t kYes = static_cast<std::uint32_t>(vrnutils::kAnswerYes);

const std::wstring& LogExtension() {
  static const std::wstring extension = L".vrn";
  return extension;
}

constexpr const wchar_t* kExportedMediumQuestion =
    L"The internal media of the receiver is exported to the controller. For PP logging into receiver "
    L"autoexport will be disabled and receiver restarted. You can enable autoexport back in the File "
    L"Manager.\n\nProceed?";

// Seconds as whole milliseconds, truncated toward zero; what does not fit
// 32 bits is held to its end, and NaN is 0.
std::int32_t IntervalMs(double seconds) {
  // 0.5 s gives 500 and 0.0015 s gives 1.
  const double ms = seconds * 1000.0;
  // Tested first, because NaN fails both comparisons below and would reach the cast, where its
  // result is undefined.
  if (std::isnan(ms)) return 0;
  // The two bounds keep the cast within its defined range: 3000000 s would be 3000000000 ms and is
  // held at 2147483647.
  if (ms >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (ms <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(ms);
}

// A receiver log file is named inside the receiver's log folder: beside what
// may not stand between the quotes of its line, no path ("/", "\", "..").
bool IsPlainLogFileName(const std::wstring& name, const char* operation) {
  // Checked as UTF-8, the form in which ReceiverName hands the name to the model. Two dots in a
  // row are refused anywhere, so "run..1" fails where "run.1" passes.
  if (!kvl_command::IsQuotableValue(platform::WideToUtf8(name), operation, "log file name")) return false;
  if (name.find_first_of(L"/\\") == std::wstring::npos && name.find(L"..") == std::wstring::npos) return true;
  vrnutils::TraceA("%s: log file name refused: not a plain file name", operation);
  return false;
}

CVrnStringA ReceiverName(const std::wstring& name) { return CVrnStringA(platform::WideToUtf8(name)); }

// Takes ownership of made: it either ends up on the model's list and in member, or is deleted. In
// the failing cases member keeps its old value, so callers pass one that is null and can test it
// afterwards.
void Register(IReceiverModel& model, ListId list, CRTListener*& member, CRTListener* made) {
  if (made == nullptr) return;
  if (!GnssHelper::AddToList(model, list, made)) {
    delete made;
    return;
  }
  member = made;
}

}  // namespace

// The index comes in lParam for the two storage sizes and the log period, but in wParam for the
// current log and the storage status.
void GnssHelper::MapLoggingMessages() {
  Map(AppMessage(5010), &GnssHelper::OnStorageSizeA);
  Map(AppMessage(5131), &GnssHelper::OnStorageSizeB);
  Map(AppMessage(5011), &GnssHelper::OnCurrentLog);
  Map(AppMessage(5088), &GnssHelper::OnStorageStatus);
  Map(AppMessage(5014), &GnssHelper::OnLogPeriod);
  MapTimer(session_timers::kLogging, &GnssHelper::HandleLoggingTimer);
}

// ---- The request sink ----

bool GnssHelperRequestSink::StartLogging(bool sendDynamicEvent, double intervalSeconds,
                                         std::uint32_t elevationMask, std::uint32_t audioVolume,
                                         const std::wstring& fileName, std::uint32_t mode, std::uint32_t kind,
                                         const FileLoggingSettings& settings) {
  std::scoped_lock guard(owner_->lock_);
  GnssHelper& h = *owner_;
  GnssHelper::GnssHelperData* data = h.GetData(index_);
  const bool controller = mode == kControllerMode;
  // Checked before anything is stored or sent: a refused name changes nothing.
  if (!controller && !IsPlainLogFileName(fileName, "GnssHelperRequestSink::StartLogging")) return false;
  // These members outlive the call because a pending start is sent from them later;
  // StartLoggingCommands also takes the interval and elevation mask from here rather than as
  // arguments.
  data->controllerLoggingMode_ = controller;
  data->logIntervalSeconds_ = intervalSeconds;
  data->logElevationMask_ = elevationMask;
  data->logKind_ = kind;
  data->logTiming_ = settings;

  bool started = false;
  if (controller) {
    if (data->rawDataLogger_ == nullptr) h.RegisterRawDataLogger(index_);
    CrlRawData* logger = data->rawDataLogger_;
    // The file is opened before the receiver is told to send, so the first data already has
    // somewhere to go. If it cannot be opened, no command is sent and the logger is taken down
    // again.
    if (logger == nullptr || !logger->start(fileName, static_cast<std::uint32_t>(IntervalMs(intervalSeconds)),
                                            settings.minSatellites, kind == kAppendKind)) {
      h.UnregisterRawDataLogger(index_);
      return false;
    }
    started = h.StartLoggingCommands(mode, kind, settings, index_);
    // The file opened but the receiver was not told to send: close it, so
    // that a start that failed leaves no recording behind.
    if (!started && data->rawDataLogger_ != nullptr) data->rawDataLogger_->terminate();
  } else {
    // Sent even when the start itself has to wait, and only for recordings in the receiver.
    if (IReceiverModel* model = h.Model(index_)) model->SetAudioVolume(static_cast<int>(audioVolume));
    data->logFileName_ = fileName;
    if (IsStorageReady()) {
      started = h.StartLoggingCommands(mode, kind, settings, index_);
    } else {
      // The call returns false for a start that is merely waiting. There is room for one: a later
      // request overwrites the stored settings and restarts the waiting time.
      data->startPending_ = true;
      Stamp(data->startPendingSince_);
      // 0 is the value the timer writes when no start is waiting, so a clock reading of 0 is
      // stored as 1.
      if (data->startPendingSince_ == 0) data->startPendingSince_ = 1;
    }
  }
  // Follows the start commands, because StartLoggingCommands clears dynamicEventPending_ and would
  // wipe an event asked for earlier.
  if (started && sendDynamicEvent) SendDynamicEvent();
  RefreshStorageState();
  return started;
}

// Stops whichever kind of recording the mode names. The local state is cleared and true returned
// without a connection too; the commands are then skipped.
bool GnssHelperRequestSink::StopLogging() {
  std::scoped_lock guard(owner_->lock_);
  GnssHelper::GnssHelperData* data = owner_->GetData(index_);
  IReceiverModel* model = owner_->Model(index_);
  const bool connected = IsReceiverConnected(model);
  if (data->controllerLoggingMode_) {
    // The receiver stops sending before the file is closed.
    if (connected) model->StopRawLogging();
    if (data->rawDataLogger_ != nullptr) data->rawDataLogger_->terminate();
    // Back to receiver mode, so that OnCurrentLog again lets the receiver's reports set
    // fileLoggingActive_.
    data->controllerLoggingMode_ = false;
    data->controllerLoggingActive_ = false;
  } else if (connected) {
    model->StopFileLogging();
  }
  // A start still waiting for the storage must not begin after the stop.
  data->startPending_ = false;
  data->fileLoggingActive_ = false;
  RefreshStorageState();
  return true;
}

bool GnssHelperRequestSink::IsStorageReady() {
  std::scoped_lock guard(owner_->lock_);
  const GnssHelper::GnssHelperData* data = owner_->GetData(index_);
  // The bits record which size reports have come, and one of the two is enough. Both size flags
  // must hold all the same, and the state of the current log must have been reported at least
  // once.
  return (data->storageInfoBits_ & 3u) != 0 && data->currentLogKnown_ && data->storageSizeAOk_ &&
         data->storageSizeBOk_;
}

// Not a pure query: when the controller's file has closed while logging was active, it also stops
// the receiver's data and notifies the state observers.
bool GnssHelperRequestSink::IsLogging() {
  std::scoped_lock guard(owner_->lock_);
  GnssHelper::GnssHelperData* data = owner_->GetData(index_);
  if (!data->fileLoggingActive_) return false;
  if (data->controllerLoggingMode_ && data->rawDataLogger_ != nullptr && !data->rawDataLogger_->isLogOpen()) {
    StopLogging();
    owner_->NotifyNoteChange(index_);
  }
  return true;
}

bool GnssHelperRequestSink::IsControllerLogStreaming() {
  std::scoped_lock guard(owner_->lock_);
  const GnssHelper::GnssHelperData* data = owner_->GetData(index_);
  // Needs the commands to have been sent as well as an open file, since StartLogging opens the
  // file before the receiver is asked for data.
  return data->controllerLoggingActive_ && data->rawDataLogger_ != nullptr &&
         data->rawDataLogger_->isLogOpen();
}

bool GnssHelperRequestSink::IsControllerLoggingMode() {
  std::scoped_lock guard(owner_->lock_);
  return owner_->GetData(index_)->controllerLoggingMode_;
}

bool GnssHelperRequestSink::GetLogPeriod(std::uint32_t& out) {
  std::scoped_lock guard(owner_->lock_);
  const GnssHelper::GnssHelperData* data = owner_->GetData(index_);
  if (!data->logPeriodKnown_) return false;
  out = data->logPeriod_;
  return true;
}

void GnssHelperRequestSink::AddObserver(EventSinkPtr sink) {
  std::scoped_lock guard(owner_->lock_);
  if (sink) owner_->GetData(index_)->requestObservers_.insert(std::move(sink));
}

void GnssHelperRequestSink::RemoveObserver(const EventSinkPtr& sink) {
  std::scoped_lock guard(owner_->lock_);
  owner_->GetData(index_)->requestObservers_.erase(sink);
}

void GnssHelperRequestSink::SetLogFileName(const std::wstring& name) {
  std::scoped_lock guard(owner_->lock_);
  if (!IsPlainLogFileName(name, "GnssHelperRequestSink::SetLogFileName")) return;
  // The name is stored in any case, so without a connection it still serves a later start.
  owner_->NormalizeLogFileName(name, index_);
  IReceiverModel* model = owner_->Model(index_);
  if (!IsReceiverConnected(model)) return;
  // Uses the stored name, not the argument, because the extension may have been added or removed.
  model->CreateLogFile(ReceiverName(owner_->GetData(index_)->logFileName_));
}

// ---- The session's operations ----

bool GnssHelper::StartLoggingCommands(std::uint32_t mode, std::uint32_t kind,
                                      const FileLoggingSettings& settings, std::uint32_t index) {
  // Sends the start for both modes, called by StartLogging and, for a waiting start, by the timer
  // and OnCurrentLog. An early return leaves startPending_ as it was, so a waiting start can be
  // tried again.
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  const bool controller = mode == kControllerMode;
  data->controllerLoggingMode_ = controller;
  IReceiverModel* model = Model(index);
  if (!IsReceiverConnected(model)) return false;

  // A receiver recording cannot start while the internal medium is exported. Whatever the user
  // answers, this attempt ends with false; after a yes the receiver restarts and has to reconnect
  // first.
  if (!controller && data->internalMediaExported_) {
    if (static_cast<std::uint32_t>(vrnutils::AskQuestion(kExportedMediumQuestion)) == kYes) {
      model->SetStorageAutoExport(0, 0);
      model->ResetReceiver(1);
      // The receiver that was reset is the one to reconnect.
      data->driverSink_.Reconnect();
    }
    return false;
  }

  // A file is named only when the receiver has no current log open and rotation is 0; otherwise no
  // name is sent.
  if (!data->currentLogOpen_ && !controller && settings.rotation == 0) {
    NormalizeLogFileName(data->logFileName_, index);
    // The name was checked when it was given; adding the extension keeps it plain.
    const CVrnStringA name = ReceiverName(data->logFileName_);
    if (kind == kSetCurrentKind) {
      model->SetCurrentLogFile(name);
    } else if (kind != kKeepFileKind) {
      model->CreateLogFile(name);
    }
  }

  data->dynamicEventPending_ = false;
  // Applies to both modes; the receiver's recording gets the same mask a second time as its own
  // log mask.
  model->SetElevationMasks(static_cast<int>(data->logElevationMask_));
  const std::int32_t intervalMs = IntervalMs(data->logIntervalSeconds_);
  if (controller) {
    // Done before data is requested, so that the new recording starts with its header unwritten.
    if (data->rawDataLogger_ != nullptr) data->rawDataLogger_->clearHeaderWritten();
    model->StartRawLogging(intervalMs, settings.messageFlags);
    data->controllerLoggingActive_ = true;
  } else {
    model->SetLogElevationMask(static_cast<int>(data->logElevationMask_));
    model->StartFileLogging(intervalMs, settings);
  }
  // Writes the start time into the receiver's log-start note, from which GetLogElapsedTime later
  // measures. Before the first GPS time there is nothing to write, and the note stays as it is.
  if (data->gpsTimeKnown_) {
    const int week = static_cast<int>(data->gpsWeek_);
    const int timeOfWeek = static_cast<int>(data->gpsTimeOfWeekMs_);
    data->stateSink_.SetLogStartTime(week, timeOfWeek);
  }
  // Reached only after the commands have gone out; clearing it keeps the timer from sending the
  // same start twice.
  data->startPending_ = false;
  data->fileLoggingActive_ = true;
  return true;
}

// Brings the name to the form the model expects: with the extension for receivers of set A,
// without it for others. "site1" becomes "site1.vrn" in the first case, and "site1.vrn" becomes
// "site1" in the second. The comparison is case-sensitive, so "site1.VRN" does not count as having
// the extension.
void GnssHelper::NormalizeLogFileName(const std::wstring& name, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  const std::wstring& extension = LogExtension();
  const bool hasExtension = name.size() >= extension.size() &&
                            std::wstring_view(name).substr(name.size() - extension.size()) == extension;
  // Worked on as a copy, because StartLoggingCommands passes logFileName_ itself, the very string
  // assigned at the end.
  std::wstring result = name;
  if (IsReceiverModelSetA(GetModelCode(index))) {
    if (!hasExtension) result += extension;
  } else if (hasExtension && name.size() > extension.size()) {
    result.resize(name.size() - extension.size());
  }
  data->logFileName_ = std::move(result);
}

void GnssHelper::PostToRequestObservers(std::uint32_t message, std::uint32_t wParam, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  PostToSet(GetData(index)->requestObservers_, message, wParam, index);
}

bool GnssHelper::IsReceiverCurrentLogOpen(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  // False also covers the cases where the state cannot be known: no file listener, or no
  // connection.
  if (data->fileListener_ == nullptr || !IsReceiverConnected(Model(index))) return false;
  return static_cast<CReceiverFileListener*>(data->fileListener_)->IsCurrentLogSet();
}

// Each listener has its own null test, so the timer can call this on every tick and only what is
// missing gets made.
void GnssHelper::RegisterLoggingListeners(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  if (data->fileListener_ == nullptr)
    Register(*model, CReceiverFileListener::kList, data->fileListener_,
             CreateReceiverFileListener(windowSink_, index, 1));
  if (data->logStartedListener_ == nullptr)
    Register(*model, ListId::kReplyListener, data->logStartedListener_,
             CreateCommandReplyListener(windowSink_, L"EVENT_FILE_LOGGING_STARTED", 1, index, 1));
  if (data->logFinishedListener_ == nullptr)
    Register(*model, ListId::kReplyListener, data->logFinishedListener_,
             CreateCommandReplyListener(windowSink_, L"EVENT_FILE_LOGGING_FINISHED", 2, index, 1));
  if (data->message25Listener_ == nullptr)
    Register(*model, CGtMessageListener::kList, data->message25Listener_,
             CreateGtMessageListener(windowSink_, index));
}

void GnssHelper::UnregisterLoggingListeners(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  RemoveFromList(model, CReceiverFileListener::kList, data->fileListener_);
  RemoveFromList(model, ListId::kReplyListener, data->logStartedListener_);
  RemoveFromList(model, ListId::kReplyListener, data->logFinishedListener_);
  RemoveFromList(model, CGtMessageListener::kList, data->message25Listener_);
}

void GnssHelper::RegisterRawDataLogger(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (model == nullptr || data->rawDataLogger_ != nullptr) return;
  // Register needs a CRTListener pointer by reference, which the typed member is not. The local
  // stays null when making or listing the logger fails, and StartLogging tests the member for
  // that.
  CRTListener* logger = nullptr;
  Register(*model, CrlRawData::kList, logger, CreateCrlRawData(windowSink_));
  data->rawDataLogger_ = static_cast<CrlRawData*>(logger);
}

void GnssHelper::UnregisterRawDataLogger(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  CRTListener* logger = data->rawDataLogger_;
  // RemoveFromList gets a local here, so the member has to be cleared by hand.
  data->rawDataLogger_ = nullptr;
  RemoveFromList(Model(index), CrlRawData::kList, logger);
}

// Ends the tracking on this side only: no stop command goes to the receiver, so a recording in its
// own storage is not ended by this.
void GnssHelper::StopLoggingTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  StopTimer(index, session_timers::kLogging);
  GnssHelperData* data = GetData(index);
  data->fileLoggingActive_ = false;
  data->controllerLoggingActive_ = false;
  UnregisterLoggingListeners(index);
  UnregisterRawDataLogger(index);
}

void GnssHelper::HandleLoggingTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  GnssHelperRequestSink& requests = data->requestSink_;
  // A start that the storage never allowed is given up and reported, so
  // that it neither waits for ever nor begins long after it was asked for.
  if (data->startPending_ && !requests.IsStorageReady() &&
      HasElapsed(data->startPendingSince_, GnssHelperRequestSink::kPendingStartLimitMs)) {
    data->startPending_ = false;
    data->startPendingSince_ = 0;
    vrnutils::TraceA(
        "GnssHelper::HandleLoggingTimer(): logging start given up: the receiver storage is not ready");
    // The index goes into the upper half of wParam: receiver 1 is sent as 0x00010000.
    PostToRequestObservers(session_messages::kRequest3703, index << 16, index);
  }
  // Comes after the time limit, so that a waiting start also runs out while the receiver is
  // disconnected.
  if (!IsReceiverConnected(Model(index))) return;
  RegisterLoggingListeners(index);
  if (data->periodicRefresh_) requests.RefreshStorageState();
  // Covers the storage becoming ready through a size report, as the size handlers do not send the
  // waiting start themselves.
  if (data->startPending_ && requests.IsStorageReady())
    StartLoggingCommands(0, data->logKind_, data->logTiming_, index);
  if (data->dynamicEventPending_) requests.SendDynamicEvent();
}

// ---- Window messages ----

void GnssHelper::OnStorageSizeA(std::uint32_t wParam, std::uint32_t lParam) {
  GnssHelperData* data = GetData(lParam);
  // Bit 1 here and bit 2 in OnStorageSizeB together form the mask 3 that IsStorageReady tests.
  data->storageInfoBits_ |= 1u;
  // The limit itself is not enough: 64 fails and 65 passes.
  data->storageSizeAOk_ = wParam > kLeastStorageKiB;
}

void GnssHelper::OnStorageSizeB(std::uint32_t wParam, std::uint32_t lParam) {
  GnssHelperData* data = GetData(lParam);
  data->storageInfoBits_ |= 2u;
  data->storageSizeBOk_ = wParam > kLeastStorageKiB;
}

void GnssHelper::OnCurrentLog(std::uint32_t wParam, std::uint32_t /*lParam*/) {
  const std::uint32_t index = wParam;
  GnssHelperData* data = GetData(index);
  const bool open = IsReceiverCurrentLogOpen(index);
  data->currentLogOpen_ = open;
  // During a controller recording the receiver's own file says nothing about whether logging is
  // active, so its state is noted but fileLoggingActive_ is left alone.
  if (!data->controllerLoggingMode_) {
    // The first report has no earlier state to differ from, so it resets nothing. A later
    // difference means that recording began or ended without this side having noted it, and the
    // notes are then read anew.
    if (data->currentLogKnown_ && data->fileLoggingActive_ != open) ResetNotes(index);
    data->fileLoggingActive_ = open;
  }
  // Set after the comparison above, which needs the old value, and before the test below, because
  // IsStorageReady requires it.
  data->currentLogKnown_ = true;
  if (data->startPending_ && data->requestSink_.IsStorageReady())
    StartLoggingCommands(0, data->logKind_, data->logTiming_, index);
}

void GnssHelper::OnStorageStatus(std::uint32_t wParam, std::uint32_t lParam) {
  GetData(wParam)->internalMediaExported_ = lParam == CReceiverFileListener::kExport;
}

void GnssHelper::OnLogPeriod(std::uint32_t wParam, std::uint32_t lParam) {
  GnssHelperData* data = GetData(lParam);
  data->logPeriod_ = wParam;
  data->logPeriodKnown_ = true;
}

}  // namespace vrn::comm
