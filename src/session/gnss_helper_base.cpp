#include "bluetooth/geo_point.h"
#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/base_station_listeners.h"
#include "listeners/igs_base_listener.h"
#include "platform/trace.h"
#include "session/gnss_helper.h"

// Base position and base text monitoring: the base's reference position
// (RP) and station text (TX) that a rover receives, kept for the
// application, with its observers told when they come and when the base
// moved.

namespace vrn::comm {

namespace {

constexpr FirmwareVersion kFirstWithGalileoSignalsQuery{5, 4, 0};

btm::GeoPoint AsGeoPoint(const ReceivedBasePosition::Point& p) {
  btm::GeoPoint point;
  point.latitude = p.latitude;
  point.longitude = p.longitude;
  point.height = p.height;
  point.flags = p.word;
  return point;
}

bool IsZeroPoint(const ReceivedBasePosition::Point& p) {
  return IsZeroTriple({p.latitude, p.longitude, p.height});
}

}  // namespace

void GnssHelper::MapBaseMessages() {
  Map(AppMessage(5026), &GnssHelper::OnIgsBase);
  Map(AppMessage(5025), &GnssHelper::OnMessage34);
}

// ---- Listeners ----

void GnssHelper::RegisterIgsBaseListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->igsBaseListener_ != nullptr) return;
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  CIgsBaseListener* listener = CreateIgsBaseListener(windowSink_, index);
  if (!AddToList(*model, CIgsBaseListener::kList, listener)) {
    delete listener;
    return;
  }
  data->igsBaseListener_ = listener;
  data->basePositionValid_ = false;
}

void GnssHelper::UnregisterIgsBaseListener(std::uint32_t index, bool keep) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  RemoveFromList(Model(index), CIgsBaseListener::kList, data->igsBaseListener_);
  if (!keep) data->basePositionValid_ = false;
}

void GnssHelper::RegisterTxListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->txListener_ != nullptr) return;
  data->baseTextValid_ = false;
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  CTxMessageListener* listener = CreateTxMessageListener(windowSink_, index);
  if (!AddToList(*model, CTxMessageListener::kList, listener)) {
    delete listener;
    return;
  }
  data->txListener_ = listener;
}

void GnssHelper::UnregisterTxListener(std::uint32_t index, bool keep) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  RemoveFromList(Model(index), CTxMessageListener::kList, data->txListener_);
  if (!keep) {
    data->baseText_.clear();
    data->baseTextValid_ = false;
  }
}

// ---- Reading ----

bool GnssHelper::ReadBasePosition(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  data->basePositionValid_ = false;
  auto* listener = dynamic_cast<CIgsBaseListener*>(data->igsBaseListener_);
  if (listener == nullptr) return false;
  ReceivedBasePosition fresh;
  if (!listener->ReadBasePosition(fresh)) return false;
  const ReceivedBasePosition& old = data->basePosition_;
  // The first position read has nothing to differ from.
  if (!IsZeroPoint(old.upperPoint) && !IsZeroPoint(fresh.upperPoint)) {
    if (!IsSamePosition(AsGeoPoint(old.upperPoint), AsGeoPoint(fresh.upperPoint))) {
      data->baseChanged_ = true;
      vrnutils::TraceA("base coords changed by (%f, %f, %f)",
                       old.upperPoint.latitude - fresh.upperPoint.latitude,
                       old.upperPoint.longitude - fresh.upperPoint.longitude,
                       old.upperPoint.height - fresh.upperPoint.height);
    }
    if (old.baseIdentifier != fresh.baseIdentifier)
      vrnutils::TraceA("base IDs changed (%d -> %d)", old.baseIdentifier, fresh.baseIdentifier);
  }
  data->basePosition_ = fresh;
  data->basePositionValid_ = true;
  ++data->baseUpdateCount_;
  return true;
}

bool GnssHelper::ReadBaseText(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  auto* listener = dynamic_cast<CTxMessageListener*>(data->txListener_);
  if (listener == nullptr) return false;
  std::wstring first;
  std::wstring second;
  std::wstring third;
  if (!listener->getTextRecord(first, second, third)) return false;
  data->baseText_ = third;
  data->baseTextValid_ = true;
  // One text per request.
  UnregisterTxListener(index, true);
  return true;
}

// ---- Handlers ----

void GnssHelper::OnIgsBase(std::uint32_t index, std::uint32_t) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (!data->baseMonitoringEnabled_) return;
  if (ReadBasePosition(index) && data->baseRequestPending_) {
    data->baseRequestPending_ = false;
    RestartBaseOutputs(index);
    if (hostFlag_) return;
  }
  PostToSet(data->baseObservers_, session_messages::kBase3706, index, 0);
  if (data->baseChanged_) PostToSet(data->baseObservers_, session_messages::kBase3708, index, 0);
}

void GnssHelper::OnMessage34(std::uint32_t index, std::uint32_t) {
  std::scoped_lock guard(lock_);
  ReadBaseText(index);
  PostToSet(GetData(index)->baseTextObservers_, session_messages::kBaseText, index, 0);
}

// ---- IGnssOutputControl ----

void GnssHelper::RemoveBaseObserver(EventSinkPtr sink, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->baseObservers_.erase(sink);
}

void GnssHelper::RemoveBaseTextObserver(EventSinkPtr sink, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->baseTextObservers_.erase(sink);
}

void GnssHelper::EnableBaseMonitoring(bool on, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->baseMonitoringEnabled_ == on) return;
  data->baseMonitoringEnabled_ = on;
  if (on) {
    if (!data->baseTextObservers_.empty()) RequestBaseText(index);
    if (!data->baseObservers_.empty()) RequestBasePosition(index);
    return;
  }
  UnregisterIgsBaseListener(index, false);
  UnregisterTxListener(index, false);
  data->baseRequestPending_ = false;
}

void GnssHelper::ClearBasePositionValid(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->basePositionValid_ = false;
}

bool GnssHelper::TakeBaseChanged(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return std::exchange(GetData(index)->baseChanged_, false);
}

void GnssHelper::RequestBasePosition(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (!data->baseMonitoringEnabled_) return;
  RegisterIgsBaseListener(index);
  IReceiverModel* model = Model(index);
  if (!IsReceiverConnected(model) || data->igsBaseListener_ == nullptr) return;
  model->RestartRpMessageOutput();
  data->baseRequestPending_ = true;
}

bool GnssHelper::GetBasePosition(ReceivedBasePosition& out, std::uint32_t* count, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  out = data->basePositionValid_ ? data->basePosition_ : ReceivedBasePosition{};
  if (count != nullptr) *count = data->baseUpdateCount_;
  return data->basePositionValid_;
}

void GnssHelper::AddBaseObserver(EventSinkPtr sink, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  data->baseObservers_.insert(sink);
  if (!data->baseMonitoringEnabled_) return;
  if (data->basePositionValid_) {
    if (sink) sink->PostEvent(session_messages::kBase3706, index, 0);
  } else {
    RestartBaseOutputs(index);
  }
}

void GnssHelper::AddBaseTextObserver(EventSinkPtr sink, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  data->baseTextObservers_.insert(sink);
  if (!data->baseMonitoringEnabled_) return;
  if (data->baseTextValid_) {
    if (sink) sink->PostEvent(session_messages::kBaseText, index, 0);
  } else {
    RequestBaseText(index);
  }
}

void GnssHelper::RestartBaseOutputs(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (!data->baseMonitoringEnabled_) return;
  RegisterIgsBaseListener(index);
  IReceiverModel* model = Model(index);
  if (!IsReceiverConnected(model) || data->igsBaseListener_ == nullptr || data->baseRequestPending_) return;
  model->SetRpMessageOutput();
  const bool older = data->identityHandedOver_ &&
                     IsVersionLess(data->receiverIdentity_.firmware, kFirstWithGalileoSignalsQuery);
  if (!older) StartGalileoSignalsQuery(index);
}

void GnssHelper::RequestBaseText(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  RegisterTxListener(index);
  IReceiverModel* model = Model(index);
  if (IsReceiverConnected(model) && data->txListener_ != nullptr) model->SetTxMessageOutput();
}

bool GnssHelper::GetBaseText(std::wstring& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  out = data->baseText_;
  return data->baseTextValid_;
}

void GnssHelper::ResumeOutputs(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->baseMonitoringEnabled_) {
    if (!data->baseObservers_.empty()) RequestBasePosition(index);
    if (!data->baseTextObservers_.empty()) RequestBaseText(index);
  }
  if (IReceiverModel* model = Model(index)) model->EnableBluetoothStatusMessages();
}

}  // namespace vrn::comm
