#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/connection_listeners.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "runtime/receive_stamp.h"
#include "session/gnss_helper.h"

// Connection check and connection loss: once a second the session looks at
// the receive stamp, probes a receiver that has gone quiet, and after three
// unanswered probes reconnects it and tells the observers.
//
// The driver's names of the driver-sink operations (gnss_session_link.h):
//   OnLinkLost         = Reconnect
//   MarkPending        = SetDeviceBusy
//   ClearSecondPending = NoteTraffic
//   OnOutputResumed    = ClearDeviceBusy
// Disconnect has no driver name; DisconnectAndWait calls it.

namespace vrn::comm {

namespace {

constexpr std::uint32_t kCheckPeriodMs = 1000;
constexpr int kProbesBeforeLost = 3;
// The receiver drivers; other device types are never probed.
constexpr int kGnssReceiver = 1;
constexpr int kSecondGnssReceiver = 10;

}  // namespace

void GnssHelper::MapConnectionCheckMessages() {
  Map(AppMessage(5005), &GnssHelper::OnConnectionCheckReply);
  MapTimer(session_timers::kConnectionCheck, &GnssHelper::HandleConnectionCheckTimer);
}

void GnssHelper::StartConnectionCheckTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  data->connectionCheckStarted_ = false;
  StartTimer(index, session_timers::kConnectionCheck, kCheckPeriodMs);
  data->missedChecks_ = 0;
}

void GnssHelper::HaltConnectionCheck(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  StopTimer(index, session_timers::kConnectionCheck);
  GnssHelperData* data = GetData(index);
  RemoveFromList(Model(index), CConnectionCheckListener::kList, data->connectionCheckListener_);
}

void GnssHelper::HandleConnectionCheckTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  std::scoped_lock check(data->connectionCheckLock_);
  if (data->deviceBusy_ || data->timersSuspended_) return;
  IReceiverModel* model = Model(index);
  if (!data->connectionCheckStarted_) {
    if (model == nullptr) return;
    // A check started again without a halt keeps the listener it has.
    if (data->connectionCheckListener_ == nullptr) {
      CConnectionCheckListener* listener = CreateConnectionCheckListener(windowSink_, index);
      if (!AddToList(*model, CConnectionCheckListener::kList, listener)) {
        delete listener;
        return;
      }
      data->connectionCheckListener_ = listener;
    }
    data->connectionCheckStarted_ = true;
    stampTickCount();
    return;
  }
  if (!IsReceiverConnected(model)) return;
  const int deviceType = model->GetDeviceType();
  if (deviceType != kGnssReceiver && deviceType != kSecondGnssReceiver) return;
  if (!IsReceiveIdle()) {
    data->missedChecks_ = 0;
    return;
  }
  const std::uint32_t now = platform::GetTickCount();
  // At or past the period, not only past it: with ticks exactly a period
  // apart a strict comparison would never let a probe through.
  if (data->lastCheckTick_ != 0 && now - data->lastCheckTick_ < kCheckPeriodMs) {
    data->lastCheckTick_ = now;
    return;
  }
  if (data->missedChecks_ < kProbesBeforeLost) {
    model->CheckConnectionStatus();
    ++data->missedChecks_;
  } else {
    vrnutils::TraceA("GNSS Connection Lost");
    data->deviceBusy_ = true;  // SetDeviceBusy, here on the window thread
    model->Disconnect(0);
    model->OpenConnection(0);
    HandleConnectionLost(index);
  }
  data->lastCheckTick_ = now;
}

void GnssHelper::OnConnectionCheckReply(std::uint32_t index, std::uint32_t) {
  std::scoped_lock guard(lock_);
  GetData(index)->missedChecks_ = 0;
}

void GnssHelper::HandleConnectionLost(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->requestSink_.IsControllerLoggingMode() && data->requestSink_.IsLogging())
    data->requestSink_.StopLogging();
  data->fileLoggingActive_ = false;
  data->controllerLoggingActive_ = false;
  data->sessionMark_ = false;
  data->btClientActive_ = false;
  IReceiverModel* model = Model(index);
  const int deviceType = model != nullptr ? model->GetDeviceType() : -1;
  PostToSet(driverObservers_, session_messages::kConnectionLost, index,
            static_cast<std::uint32_t>(deviceType));
  // The notes are read again once the receiver is back.
  ResetNotes(index);
  NotifyNoteChange(index);
}

// ---- The driver sink ----
// Drivers call these on the receiver thread. What touches the session's
// state is queued for the window thread, in the order of the calls; none
// waits for it, since the window thread may be waiting for the driver.

bool GnssHelper::DriverSink::Reconnect() {
  const std::uint32_t index = index_;
  return Queue([index](GnssHelper& session) {
    GnssHelperData* data = session.GetData(index);
    data->deviceBusy_ = true;
    if (IReceiverModel* model = session.Model(index)) {
      model->Disconnect(0);
      model->OpenConnection(0);
    }
    session.HandleConnectionLost(index);
  });
}

void GnssHelper::DriverSink::SetDeviceBusy() {
  const std::uint32_t index = index_;
  Queue([index](GnssHelper& session) { session.GetData(index)->deviceBusy_ = true; });
}

void GnssHelper::DriverSink::ClearDeviceBusy() {
  stampTickCount();
  const std::uint32_t index = index_;
  Queue([index](GnssHelper& session) {
    GnssHelperData* data = session.GetData(index);
    data->missedChecks_ = 0;
    data->deviceBusy_ = false;
  });
}

void GnssHelper::DriverSink::NoteTraffic() {
  stampTickCount();
  const std::uint32_t index = index_;
  Queue([index](GnssHelper& session) { session.GetData(index)->missedChecks_ = 0; });
}

void GnssHelper::DriverSink::Disconnect(int flag) {
  const std::uint32_t index = index_;
  Queue([index, flag](GnssHelper& session) {
    if (IReceiverModel* model = session.Model(index)) model->Disconnect(flag);
    session.HandleConnectionLost(index);
  });
}

}  // namespace vrn::comm
