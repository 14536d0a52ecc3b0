#include "listeners/data_link_listener.h"

#include <atomic>
#include <new>
#include <utility>

#include "device/app_messages.h"
#include "platform/callback_timers.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace {

constexpr std::uint32_t kLinksEvent = 5028;
constexpr std::int32_t kFreshAgeLimit = 10000;

std::atomic<CDataLinkListener::ModelOfIndex> g_modelOfIndex{nullptr};

IReceiverModel* ModelOf(std::int32_t index) {
  const CDataLinkListener::ModelOfIndex modelOfIndex = g_modelOfIndex.load();
  return modelOfIndex != nullptr ? modelOfIndex(index) : nullptr;
}

// The listener that DataLinkMonitor::stop is taking off its list on this
// thread: the list must not delete it, as its timer is stopped first.
thread_local const CRTListener* t_detaching = nullptr;

class DetachingScope {
 public:
  explicit DetachingScope(const CRTListener* listener) { t_detaching = listener; }
  ~DetachingScope() { t_detaching = nullptr; }
  DetachingScope(const DetachingScope&) = delete;
  DetachingScope& operator=(const DetachingScope&) = delete;
};

}  // namespace

// Shared by the listener and its timer's context, so it outlives both. The
// listener is reached only under `lock`, and is null once revoked.
struct CDataLinkListener::AgeingLink {
  std::mutex lock;
  CDataLinkListener* listener = nullptr;
  bool calling = false;  // a call is between its start and its ageing
};

namespace {

struct AgeingContext {
  std::weak_ptr<vrn::msgs::IEventSink> sink;
  std::shared_ptr<void> link;  // the listener's AgeingLink
};

}  // namespace

CDataLinkListener::CDataLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::int32_t receiverIndex)
    : CRTListener(std::move(sink)),
      receiverIndex(receiverIndex),
      timerId(receiverIndex == 1 ? kSecondReceiverTimerId : kTimerId),
      ageing(std::make_shared<AgeingLink>()) {
  ageing->listener = this;
  // Keyed by the link as well as the id, so two listeners of one receiver
  // each keep a timer of their own.
  const AgeingContext context{this->sink, ageing};
  if (!qfutils::SetCallbackTimer(OnAgeingTimer, timerId, kAgeingPeriodMs, std::any(context), ageing.get()))
    vrnutils::TraceA("[CDataLinkListener] no ageing timer for receiver %d", receiverIndex);
}

CDataLinkListener::~CDataLinkListener() { revokeAgeing(false); }

void CDataLinkListener::revokeAgeing(bool waitForCall) {
  bool calling = false;
  {
    std::scoped_lock guard(ageing->lock);
    ageing->listener = nullptr;
    calling = ageing->calling;
  }
  if (waitForCall || !calling) qfutils::KillCallbackTimer(OnAgeingTimer, timerId, ageing.get());
}

void CDataLinkListener::OnAgeingTimer(std::uint32_t id, const std::any& context) {
  const auto* ours = std::any_cast<AgeingContext>(&context);
  if (ours == nullptr) return;
  auto* link = static_cast<AgeingLink*>(ours->link.get());
  const auto stop = [&] { qfutils::KillCallbackTimer(OnAgeingTimer, id, link); };
  const std::shared_ptr<vrn::msgs::IEventSink> sink = ours->sink.lock();
  if (!sink) return stop();
  {
    std::scoped_lock guard(link->lock);
    if (link->listener == nullptr) return stop();
    link->calling = true;
  }
  // The look-up takes the list's lock: the link's lock is not held for it.
  IReceiverModel* model = ModelOf(id == kSecondReceiverTimerId ? 1 : 0);
  const CRTListener* found = model != nullptr ? model->FindDlListenerBySink(sink) : nullptr;
  std::unique_lock guard(link->lock);
  link->calling = false;
  if (link->listener == nullptr || found == nullptr) {
    guard.unlock();
    return stop();
  }
  link->listener->ageRecords();
}

void CDataLinkListener::ageRecords() {
  std::scoped_lock guard(lock);
  if (updateTick == 0) return;
  const std::uint32_t age = (platform::GetTickCount() - updateTick) / 1000 + 1;
  if (age <= static_cast<std::uint32_t>(kLinkAgeLimit)) return;
  for (Record& record : records) record.b = static_cast<std::int32_t>(age);
  if (!records.empty()) post(AppMessage(kLinksEvent), static_cast<std::uint32_t>(receiverIndex), 0);
  updateTick = 0;
}

bool CDataLinkListener::handle(CMessageBase* message) {
  const auto* links = MessageAs<CKVLMessage_DL>(message);
  if (links == nullptr) return false;
  {
    std::scoped_lock guard(lock);
    records = links->getRecords();
    updateTick = platform::GetTickCount();
  }
  post(AppMessage(kLinksEvent), static_cast<std::uint32_t>(receiverIndex), 0);
  return true;
}

bool CDataLinkListener::isOwnedByList() { return this != t_detaching; }

std::int32_t CDataLinkListener::getRecordCount() {
  std::scoped_lock guard(lock);
  return static_cast<std::int32_t>(records.size());
}

bool CDataLinkListener::getRecord(std::int32_t index, Record& record) {
  std::scoped_lock guard(lock);
  if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return false;
  record = records[static_cast<std::size_t>(index)];
  return true;
}

bool CDataLinkListener::getBestRecord(Record& record, std::int32_t, bool excludeSlowLink) {
  std::scoped_lock guard(lock);
  const Record* best = nullptr;
  for (const Record& r : records)
    if (r.kind != kSlowLink && r.c > 0 && r.b < kFreshAgeLimit && (best == nullptr || r.b < best->b))
      best = &r;
  if (best == nullptr && !excludeSlowLink)
    for (const Record& r : records)
      if (r.kind == kSlowLink) best = &r;
  if (best == nullptr) return false;
  record = *best;
  return true;
}

bool CDataLinkListener::firstSlowLink(Record& record) {
  std::scoped_lock guard(lock);
  for (const Record& r : records) {
    if (r.kind != kSlowLink) continue;
    record = r;
    return true;
  }
  return false;
}

CDataLinkListener* CreateDataLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                          std::int32_t receiverIndex) {
  return CreateListenerObject<CDataLinkListener>(std::move(sink), receiverIndex);
}

CDataLinkListener::ModelOfIndex RegisterDataLinkListener(CDataLinkListener::ModelOfIndex modelOfIndex) {
  return g_modelOfIndex.exchange(modelOfIndex);
}

// ---- Monitor -----------------------------------------------------------------

DataLinkMonitor::DataLinkMonitor(std::int32_t receiverIndex) : receiverIndex(receiverIndex) {}

bool DataLinkMonitor::start(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  if (listener != nullptr) return false;
  IReceiverModel* model = ModelOf(receiverIndex);
  if (model == nullptr) return false;
  CDataLinkListener* made = CreateDataLinkListener(std::move(sink), receiverIndex);
  if (made == nullptr) return false;
  if (!model->AddDlListener(made)) {
    made->revokeAgeing(true);
    delete made;
    return false;
  }
  listener = made;
  return true;
}

void DataLinkMonitor::stop() {
  if (listener == nullptr) return;
  CDataLinkListener* leaving = std::exchange(listener, nullptr);
  IReceiverModel* model = ModelOf(receiverIndex);
  bool detached = false;
  if (model != nullptr) {
    const DetachingScope scope(leaving);
    detached = model->RemoveDlListener(leaving);
  }
  // Not on the list: whoever took it off (the model, as it ended) deletes it.
  if (!detached) return;
  leaving->revokeAgeing(true);
  delete leaving;
}

bool DataLinkMonitor::getCurrentLink(CDataLinkListener::Record& record, std::int32_t mode) {
  if (listener == nullptr) return false;
  if (mode == 0) return listener->firstSlowLink(record);
  if (!listener->getBestRecord(record, 0, mode == 1)) return false;
  const std::int32_t limit = record.kind == CDataLinkListener::kSlowLink
                                 ? CDataLinkListener::kSlowLinkAgeLimit
                                 : CDataLinkListener::kLinkAgeLimit;
  if (record.b > limit) record.e = 0;
  return true;
}

bool DataLinkMonitor::hasLinks() { return listener != nullptr && listener->getRecordCount() > 0; }
