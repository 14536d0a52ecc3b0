/*
 * Moves almanacs from a receiver's listener into the file-backed store and tells the observers
 * about them. The listener posts a message with a key and a constellation flag; the window's
 * handler fetches the record, stores a copy and then calls the observers. For L-band a second
 * message follows those calls, so that the listener drops the id after they are done. Getters and
 * cursors pass straight through to the store, which does its own locking; observersLock_ guards
 * just the observer set. The store is loaded at construction and saved at destruction, once
 * messages have stopped.
 */
#include "gnss/almanac_provider.h"

#include <atomic>
#include <utility>
#include <vector>

#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/almanac_listener.h"
#include "platform/trace.h"

namespace vrn::comm::vrn_gnss {
namespace {

constexpr std::uint32_t kAlmanacMessageOffset = 5031;
// Posted by NotifyObservers to the provider's own window after an L-band event, and handled by
// OnLbandAlmanacTaken.
constexpr std::uint32_t kLbandTakenOffset = 5140;

// Atomic, because the getter may be replaced while a provider on another thread reads it.
std::atomic<AlmanacReceiverGetter> g_receiverGetter{nullptr};

IReceiverModel* MainReceiver() {
  // Loaded once, so that the pointer tested is the one called even if another is installed in
  // between.
  const AlmanacReceiverGetter getter = g_receiverGetter.load();
  return getter != nullptr ? getter() : nullptr;
}

// The listener's record of the key, copied into the store; the reported
// value is the copy's key, or the wParam when the listener has no record.
template <class R, class Getter, class Setter>
std::int32_t TakeRecord(CAlmanacListener& listener, Getter get, AlmanacStore& store, Setter set,
                        std::uint32_t wParam) {
  // A key the listener does not hold leaves the store unchanged but is still reported: wParam 12
  // without a record gives 12.
  std::shared_ptr<const R> found;
  if (!(listener.*get)(static_cast<std::int32_t>(wParam), found) || !found)
    return static_cast<std::int32_t>(wParam);
  // The setter takes a record that is not const, while the listener's is const and shared; a copy
  // keeps the two apart.
  auto copy = std::make_shared<R>(*found);
  // Read before the move, which leaves copy null.
  const std::int32_t value = AlmanacKeyOf(*copy);
  (store.*set)(std::move(copy));
  return value;
}

}  // namespace

IAlmanacObserver::~IAlmanacObserver() = default;

// The earlier getter is handed back so that a caller can restore it. Providers already made ask
// the new getter when they are destroyed, so it must still give the model that holds their
// listener.
AlmanacReceiverGetter SetAlmanacReceiverGetter(AlmanacReceiverGetter getter) {
  return g_receiverGetter.exchange(getter);
}

CAlmanacProvider::CAlmanacProvider()
    : qfutils::CMessageWindow(L"AlmProviderWnd", L"CAlmanacProvider"),
      store_(std::make_unique<AlmanacFileStore>()),
      sink_(MakeEventSink<vrn::msgs::IEventSink>()) {
  // Both handlers are mapped before the listener exists, so that its first event already finds
  // them.
  MapMessage(AppMessage(kAlmanacMessageOffset),
             [this](std::uint32_t wParam, std::uint32_t lParam) { OnAlmanacMessage(wParam, lParam); });
  MapMessage(AppMessage(kLbandTakenOffset),
             [this](std::uint32_t wParam, std::uint32_t lParam) { OnLbandAlmanacTaken(wParam, lParam); });
  listener_ = CreateAlmanacListener(sink_);
  if (listener_ != nullptr) {
    IReceiverModel* model = MainReceiver();
    if (model != nullptr) {
      // From here on the model's list owns the listener, and listener_ merely refers to it.
      model->AddAlmanacListener(listener_);
    } else {
      // Nobody else would ever free it: no model, no almanacs.
      vrnutils::TraceA("CAlmanacProvider::CAlmanacProvider(): no receiver model; no almanac listener");
      delete listener_;
      listener_ = nullptr;
    }
  }
  // Runs with or without a listener, so the saved almanacs can be read even when there is no
  // receiver model. A failed load does not stop construction.
  store_->LoadOrSave(true);
}

CAlmanacProvider::~CAlmanacProvider() {
  // No handler may run while the provider comes apart.
  DestroyWindow();
  if (listener_ != nullptr) {
    // The model is asked for anew, as it may have gone since the constructor ran; in that case
    // just the pointer is dropped.
    IReceiverModel* model = MainReceiver();
    if (model != nullptr) model->RemoveAlmanacListener(listener_);  // the list deletes it
    listener_ = nullptr;
  }
  // Comes after the window and the listener are gone, so that the file includes the last record
  // taken and no handler changes the store meanwhile.
  store_->LoadOrSave(false);
  store_.reset();
  std::scoped_lock lock(observersLock_);
  observers_.clear();
}

// False without a listener too, since there would be nobody to give a year to. A negative year
// counts as unknown.
bool CAlmanacProvider::IsListenerYearUnknown() const {
  return listener_ != nullptr && listener_->getYear() < 0;
}

void CAlmanacProvider::SetListenerYear(std::int32_t year) {
  if (listener_ != nullptr) listener_->setYear(year);
}

void CAlmanacProvider::AddObserver(const std::shared_ptr<IAlmanacObserver>& observer) {
  if (!observer) return;
  std::scoped_lock lock(observersLock_);
  // The set orders its entries by owner, not by address, so an observer that has died keeps its
  // place and the order holds.
  observers_.insert(observer);
}

// Takes effect even during a notification, because membership is checked again before each call. A
// call already under way on the window's thread may still be running when this returns.
void CAlmanacProvider::RemoveObserver(const std::shared_ptr<IAlmanacObserver>& observer) {
  if (!observer) return;
  std::scoped_lock lock(observersLock_);
  observers_.erase(observer);
}

// The flag is compared as a whole, not bit by bit: lParam 8 takes a Galileo record, while 3
// matches no case and ends without a notification.
std::int32_t CAlmanacProvider::OnAlmanacMessage(std::uint32_t wParam, std::uint32_t lParam) {
  if (listener_ == nullptr) return 0;
  CAlmanacListener& l = *listener_;
  AlmanacStore& s = *store_;
  std::int32_t value = 0;
  switch (lParam) {
    case almanac_flags::kGps:
      value = TakeRecord<GPSAlmanac>(l, &CAlmanacListener::getGpsAlmanac, s, &AlmanacStore::SetGpsAlmanac,
                                     wParam);
      break;
    case almanac_flags::kGlonass:
      value = TakeRecord<GLONASSAlmanac>(l, &CAlmanacListener::getGlonassAlmanac, s,
                                         &AlmanacStore::SetGlonassAlmanac, wParam);
      break;
    case almanac_flags::kWaas:
      value = TakeRecord<WAASAlmanac>(l, &CAlmanacListener::getWaasAlmanac, s, &AlmanacStore::SetWaasAlmanac,
                                      wParam);
      break;
    case almanac_flags::kGalileo:
      value = TakeRecord<GalileoAlmanac>(l, &CAlmanacListener::getGalileoAlmanac, s,
                                         &AlmanacStore::SetGalileoAlmanac, wParam);
      break;
    case almanac_flags::kBeiDou:
      value = TakeRecord<BeiDouAlmanac>(l, &CAlmanacListener::getBeiDouAlmanac, s,
                                        &AlmanacStore::SetBeiDouAlmanac, wParam);
      break;
    case almanac_flags::kQzss:
      value = TakeRecord<QZSSAlmanac>(l, &CAlmanacListener::getQzssAlmanac, s, &AlmanacStore::SetQzssAlmanac,
                                      wParam);
      break;
    case almanac_flags::kIrnss:
      value = TakeRecord<IrnssAlmanac>(l, &CAlmanacListener::getIrnssAlmanac, s,
                                       &AlmanacStore::SetIrnssAlmanac, wParam);
      break;
    case almanac_flags::kLband: {
      // Reported by its id, not by its name.
      std::shared_ptr<const LbandAlmanac> found;
      // The store files the record under its name, so an observer, who is given the id, reaches it
      // through GetLbandAlmanacBySatellite.
      if (l.getLbandAlmanac(static_cast<std::int32_t>(wParam), found) && found)
        s.SetLbandAlmanac(std::make_shared<LbandAlmanac>(*found));
      value = static_cast<std::int32_t>(wParam);
      break;
    }
    default:
      return 0;
  }
  // A negative value stops here: wParam 0xFFFFFFFF without a record becomes -1, and no observer
  // hears of it.
  if (value >= 0) NotifyObservers(AppMessage(kAlmanacMessageOffset), value, lParam);
  return 0;
}

std::int32_t CAlmanacProvider::OnLbandAlmanacTaken(std::uint32_t wParam, std::uint32_t /*lParam*/) {
  if (listener_ != nullptr) listener_->forgetLbandId(static_cast<std::int32_t>(wParam));
  return 0;
}

void CAlmanacProvider::NotifyObservers(std::uint32_t message, std::int32_t value, std::uint32_t flag) {
  // Called without the lock, so that an observer may add or remove observers;
  // one removed meanwhile is no longer called.
  std::vector<std::weak_ptr<IAlmanacObserver>> entries;
  {
    std::scoped_lock lock(observersLock_);
    // Weak copies, so that the list itself keeps no observer alive.
    entries.assign(observers_.begin(), observers_.end());
  }
  for (const std::weak_ptr<IAlmanacObserver>& entry : entries) {
    {
      std::scoped_lock lock(observersLock_);
      if (observers_.find(entry) == observers_.end()) continue;
    }
    // Done without the lock: the shared pointer keeps the observer alive through its call, and if
    // it turns out to be the last one, the observer's destructor runs here and may still call
    // RemoveObserver.
    if (const std::shared_ptr<IAlmanacObserver> observer = entry.lock())
      observer->OnAlmanacEvent(message, value, flag);
  }
  // The listener forgets the id only after the observers could look it up.
  if (message == AppMessage(kAlmanacMessageOffset) && flag == almanac_flags::kLband)
    sink_->PostEvent(AppMessage(kLbandTakenOffset), static_cast<std::uint32_t>(value), almanac_flags::kLband);
}

// What the getters hand out stays readable after a newer record has replaced it in the store.
bool CAlmanacProvider::GetGpsAlmanac(std::int32_t key, std::shared_ptr<const GPSAlmanac>& out) const {
  return store_->GetGpsAlmanac(key, out);
}
bool CAlmanacProvider::GetGlonassAlmanacBlock(std::int32_t key, GlonassAlmanacBlock& out) const {
  return store_->GetGlonassAlmanacBlock(key, out);
}
bool CAlmanacProvider::GetQzssAlmanac(std::int32_t key, std::shared_ptr<const QZSSAlmanac>& out) const {
  return store_->GetQzssAlmanac(key, out);
}
bool CAlmanacProvider::GetGalileoAlmanac(std::int32_t key, std::shared_ptr<const GalileoAlmanac>& out) const {
  return store_->GetGalileoAlmanac(key, out);
}
bool CAlmanacProvider::GetBeiDouAlmanac(std::int32_t key, std::shared_ptr<const BeiDouAlmanac>& out) const {
  return store_->GetBeiDouAlmanac(key, out);
}
bool CAlmanacProvider::GetWaasAlmanac(std::int32_t key, std::shared_ptr<const WAASAlmanac>& out) const {
  return store_->GetWaasAlmanac(key, out);
}
bool CAlmanacProvider::GetIrnssAlmanac(std::int32_t key, std::shared_ptr<const IrnssAlmanac>& out) const {
  return store_->GetIrnssAlmanac(key, out);
}
bool CAlmanacProvider::GetLbandAlmanac(const CVrnStringW& name,
                                       std::shared_ptr<const LbandAlmanac>& out) const {
  return store_->GetLbandAlmanac(name, out);
}
bool CAlmanacProvider::GetLbandAlmanacBySatellite(std::int32_t id,
                                                  std::shared_ptr<const LbandAlmanac>& out) const {
  std::wstring name;
  // The listener turns the id into a name, and the store finds the record by that name; the lookup
  // fails when either has nothing. Observers should ask during their call, before the listener is
  // told to forget the id.
  if (listener_ == nullptr || !listener_->getLbandName(id, name)) return false;
  return store_->GetLbandAlmanac(CVrnStringW(name), out);
}

// The store keeps one cursor per constellation for all its callers, so two walks over the same
// constellation at once would split the records between them. Reset first, then call Next until it
// gives false.
void CAlmanacProvider::ResetGpsCursor() { store_->ResetGpsCursor(); }
bool CAlmanacProvider::NextGpsAlmanac(std::shared_ptr<const GPSAlmanac>& out) {
  return store_->NextGpsAlmanac(out);
}
void CAlmanacProvider::ResetGlonassCursor() { store_->ResetGlonassCursor(); }
bool CAlmanacProvider::NextGlonassAlmanacBlock(GlonassAlmanacBlock& out) {
  return store_->NextGlonassAlmanacBlock(out);
}
void CAlmanacProvider::ResetQzssCursor() { store_->ResetQzssCursor(); }
bool CAlmanacProvider::NextQzssAlmanac(std::shared_ptr<const QZSSAlmanac>& out) {
  return store_->NextQzssAlmanac(out);
}
void CAlmanacProvider::ResetGalileoCursor() { store_->ResetGalileoCursor(); }
bool CAlmanacProvider::NextGalileoAlmanac(std::shared_ptr<const GalileoAlmanac>& out) {
  return store_->NextGalileoAlmanac(out);
}
void CAlmanacProvider::ResetBeiDouCursor() { store_->ResetBeiDouCursor(); }
bool CAlmanacProvider::NextBeiDouAlmanac(std::shared_ptr<const BeiDouAlmanac>& out) {
  return store_->NextBeiDouAlmanac(out);
}
void CAlmanacProvider::ResetWaasCursor() { store_->ResetWaasCursor(); }
bool CAlmanacProvider::NextWaasAlmanac(std::shared_ptr<const WAASAlmanac>& out) {
  return store_->NextWaasAlmanac(out);
}
void CAlmanacProvider::ResetIrnssCursor() { store_->ResetIrnssCursor(); }
bool CAlmanacProvider::NextIrnssAlmanac(std::shared_ptr<const IrnssAlmanac>& out) {
  return store_->NextIrnssAlmanac(out);
}
void CAlmanacProvider::ResetLbandCursor() { store_->ResetLbandCursor(); }
bool CAlmanacProvider::NextLbandAlmanac(std::shared_ptr<const LbandAlmanac>& out) {
  return store_->NextLbandAlmanac(out);
}

}  // namespace vrn::comm::vrn_gnss
