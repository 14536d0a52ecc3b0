#include "session/gnss_helper.h"

#include <chrono>
#include <condition_variable>
#include <new>
#include <utility>

#include "bluetooth/gnss_bt_facade.h"
#include "device/receiver_model.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/trace.h"

namespace vrn::comm {

namespace {

// Timer codes carry the index in 16 bits; a larger one gets a spare record.
constexpr std::uint32_t kMaxIndex = 0xFFFF;

// The one session. The lock guards the pointer and the flag only; it is
// never held while the session runs its own code, except for the short
// queueing of work for the window thread.
std::mutex g_instanceLock;
GnssHelper* g_instance = nullptr;
bool g_shuttingDown = false;

std::mutex g_modelsLock;
ISessionModels* g_models = nullptr;

struct IntervalRow {
  std::uint16_t number;
  std::uint32_t normalMs;
  std::uint32_t slowMs;
};
constexpr IntervalRow kIntervals[] = {
    {session_timers::kLogging, 10000, 10000},      {session_timers::kConnectionCheck, 1000, 1000},
    {session_timers::kNotes, 5000, 25000},         {session_timers::kAboutInfo, 5000, 20000},
    {session_timers::kInformation, 7000, 20000},   {session_timers::kCoreState, 5000, 15000},
    {session_timers::kGalileoSignals, 5000, 5000},
};
std::atomic<bool> g_slowIntervals{false};

// The driver sinks the drivers find through the session link: they outlive
// every session (never destroyed, so a driver thread may call them during
// exit), and each call finds the live session under the instance lock.
GnssHelper::DriverSink* LinkSinks() {
  static GnssHelper::DriverSink* const sinks =
      new GnssHelper::DriverSink[2]{GnssHelper::DriverSink(nullptr, 0), GnssHelper::DriverSink(nullptr, 1)};
  return sinks;
}

struct Completion {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;

  void finish() {
    std::scoped_lock guard(lock);
    finished = true;
    done.notify_all();
  }
  // A wait for the window thread, bounded in real time: not a time-out of
  // the session's own, so the test clock does not drive it.
  bool wait(std::uint32_t limitMs) {
    std::unique_lock guard(lock);
    return done.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return finished; });
  }
};

constexpr std::uint32_t kHookWaitMs = 5000;

void ReleaseAtExit() { GnssHelper::ReleaseInstance(); }

// Runs fn on the live session's window thread; with wait, returns once it
// ran (bounded). False without a session.
bool RunOnSession(const std::function<void(GnssHelper&)>& fn, bool wait) {
  auto completion = std::make_shared<Completion>();
  GnssHelper* direct = nullptr;
  {
    std::scoped_lock guard(g_instanceLock);
    GnssHelper* helper = g_instance;
    if (helper == nullptr) return false;
    // On its own window thread the session cannot go away under the call:
    // its release waits for that thread.
    if (helper->OnWindowThread())
      direct = helper;
    else if (!helper->RunOnWindow([helper, fn, completion] {
               fn(*helper);
               completion->finish();
             }))
      return false;
  }
  if (direct != nullptr) {
    std::scoped_lock session(direct->SessionLock());
    fn(*direct);
    return true;
  }
  if (!wait) return true;
  if (completion->wait(kHookWaitMs)) return true;
  vrnutils::TraceA("GnssHelper: the window thread did not take a call within %u ms", kHookWaitMs);
  return false;
}

}  // namespace

bool GnssHelper::DriverSink::Queue(const std::function<void(GnssHelper&)>& work, bool wait) const {
  if (owner_ == nullptr) return RunOnSession(work, wait);
  GnssHelper* owner = owner_;
  if (owner->OnWindowThread()) {
    std::scoped_lock session(owner->SessionLock());
    work(*owner);
    return true;
  }
  auto completion = std::make_shared<Completion>();
  if (!owner->RunOnWindow([owner, work, completion] {
        work(*owner);
        completion->finish();
      }))
    return false;
  return !wait || completion->wait(kHookWaitMs);
}

// ---- Timer intervals ----

namespace session_timers {

std::uint32_t IntervalMs(std::uint16_t number) {
  const bool slow = g_slowIntervals.load();
  for (const IntervalRow& row : kIntervals)
    if (row.number == number) return slow ? row.slowMs : row.normalMs;
  return 0;
}

void UseSlowIntervals() { g_slowIntervals.store(true); }
void ResetIntervals() { g_slowIntervals.store(false); }

}  // namespace session_timers

// ---- Receiver models ----

ISessionModels::~ISessionModels() = default;

void SetSessionModels(ISessionModels* models) {
  std::scoped_lock guard(g_modelsLock);
  g_models = models;
}

ISessionModels* GetSessionModels() {
  std::scoped_lock guard(g_modelsLock);
  return g_models;
}

// ---- Interfaces ----

IGnssHelper::~IGnssHelper() = default;
IGnssOutputControl::~IGnssOutputControl() = default;
IGnssObserverHub::~IGnssObserverHub() = default;
IGnssReceiverInfo::~IGnssReceiverInfo() = default;

// ---- The window's event sink ----

// At most one tick per timer code waits in the window's queue, so a slow
// handler never gets a burst of them.
struct GnssHelper::PendingTicks {
  std::mutex lock;
  std::set<std::uint32_t> codes;

  void erase(std::uint32_t code) {
    std::scoped_lock guard(lock);
    codes.erase(code);
  }
};

class GnssHelper::WindowEventSink final : public vrn::msgs::IEventSink {
 public:
  WindowEventSink(EventSinkPtr window, std::shared_ptr<PendingTicks> ticks)
      : window_(std::move(window)), ticks_(std::move(ticks)) {}

  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    const bool tick = message == qfutils::kWindowTimerMessage;
    if (tick) {
      std::scoped_lock guard(ticks_->lock);
      if (!ticks_->codes.insert(wParam).second) return true;
    }
    const bool posted = window_->PostEvent(message, wParam, lParam);
    if (tick && !posted) ticks_->erase(wParam);
    return posted;
  }

 private:
  EventSinkPtr window_;
  std::shared_ptr<PendingTicks> ticks_;
};

// ---- The instance ----

IGnssHelper* GnssHelper::GetInstance() {
  GnssHelper* made = nullptr;
  {
    std::scoped_lock guard(g_instanceLock);
    if (g_instance != nullptr) return g_instance;
    if (!g_shuttingDown) {
      made = new (std::nothrow) GnssHelper;
      g_instance = made;
    }
  }
  if (made == nullptr) {
    vrnutils::Trace(L"[%ls @ %d] not implemented: commhelper access error", kSessionSourcePath, 85);
    std::scoped_lock guard(g_instanceLock);
    return g_instance;
  }
  made->Initialize(0);
  // An application that returns from main with the session alive: the
  // session goes before the receiver models it uses.
  vrnutils::StopThreadsAtExit(&ReleaseAtExit);
  return made;
}

bool GnssHelper::IsAccessible() {
  std::scoped_lock guard(g_instanceLock);
  return g_instance != nullptr || !g_shuttingDown;
}

GnssHelper* GnssHelper::Current() {
  std::scoped_lock guard(g_instanceLock);
  return g_instance;
}

void GnssHelper::ReleaseInstance() {
  GnssHelper* helper = nullptr;
  {
    std::scoped_lock guard(g_instanceLock);
    // A release without a session changes nothing: a stray second release
    // must not leave the session unobtainable.
    if (g_instance == nullptr) return;
    if (g_instance->OnWindowThread()) {
      vrnutils::TraceA("GnssHelper::ReleaseInstance called on the window thread: refused");
      return;
    }
    helper = std::exchange(g_instance, nullptr);
    g_shuttingDown = true;
  }
  {
    std::scoped_lock session(helper->lock_);
    helper->StopReceiverTimers(0);
    helper->StopReceiverTimers(1);
  }
  delete helper;
  std::scoped_lock guard(g_instanceLock);
  g_shuttingDown = false;
}

GnssHelper::GnssHelper()
    : CMessageWindow(L"CommHelper", L"PelvarCommHelper"), ticks_(std::make_shared<PendingTicks>()) {
  windowSink_ = std::make_shared<WindowEventSink>(MakeEventSink<vrn::msgs::IEventSink>(), ticks_);
  hostFlag_ = qfutils::GetDeviceSettings().sessionHostFlag != 0;
  MapCoreMessages();
  MapConnectionMessages();
  MapInfoMessages();
  MapIdentityMessages();
  MapConnectionCheckMessages();
  MapBaseMessages();
  MapLoggingMessages();
  MapNotesMessages();
  MapBluetoothMessages();
  MapBtClientMessages();
  // Lets the window thread make itself known before the first event.
  RunOnWindow([] {});
  InstallLinks();
}

GnssHelper::~GnssHelper() {
  RemoveLinks();
  // No handler runs from here on; what is still queued is dropped.
  DestroyWindow();
  std::scoped_lock session(lock_);
  StopReceiverTimers(0);
  StopReceiverTimers(1);
  for (const std::uint32_t code : std::set<std::uint32_t>(runningTimers_))
    qfutils::StopWindowTimer(windowSink_, code);
  runningTimers_.clear();
  ReleaseBluetooth();
  observers_.clear();
  btClientSink_.reset();
  stateObservers_.clear();
  driverObservers_.clear();
  hubObservers_.clear();
  dataByIndex_.clear();
}

void GnssHelper::InstallLinks() {
  ::GnssHelper::SetDriverSinks(&LinkSinks()[0], &LinkSinks()[1]);
  GnssSessionHooks hooks;
  hooks.initialize = [](int index) {
    RunOnSession([index](GnssHelper& h) { h.Initialize(static_cast<std::uint32_t>(index)); }, true);
  };
  hooks.receiverPortId = [](int index) {
    auto port = std::make_shared<int>(-1);
    RunOnSession(
        [index, port](GnssHelper& h) { *port = h.GetCurrentPort(static_cast<std::uint32_t>(index)); }, true);
    return *port;
  };
  ::GnssHelper::SetSessionHooks(std::move(hooks));
}

void GnssHelper::RemoveLinks() {
  ::GnssHelper::SetSessionHooks({});
  ::GnssHelper::SetDriverSinks(nullptr, nullptr);
}

// ---- Dispatch ----

void GnssHelper::Map(std::uint32_t message, MessageHandler handler) {
  MapMessage(message, [this, handler](std::uint32_t wParam, std::uint32_t lParam) {
    windowThread_.store(std::this_thread::get_id());
    std::scoped_lock guard(lock_);
    (this->*handler)(wParam, lParam);
  });
}

void GnssHelper::MapTimer(std::uint16_t number, TimerHandler handler) {
  std::scoped_lock guard(lock_);
  timerHandlers_[number] = handler;
}

void GnssHelper::MapCoreMessages() {
  Map(qfutils::kWindowTimerMessage, &GnssHelper::OnTimer);
  Map(session_messages::kRunQueued, &GnssHelper::OnRunQueued);
}

void GnssHelper::OnTimer(std::uint32_t wParam, std::uint32_t) {
  ticks_->erase(wParam);
  // A tick already queued when its timer was stopped.
  if (!runningTimers_.contains(wParam)) return;
  const std::uint32_t index = wParam >> 16;
  GnssHelperData* data = GetData(index);
  if (data->timersSuspended_) return;
  const auto it = timerHandlers_.find(static_cast<std::uint16_t>(wParam & 0xFFFF));
  if (it == timerHandlers_.end()) return;
  (this->*(it->second))(index);
}

void GnssHelper::OnRunQueued(std::uint32_t, std::uint32_t) {
  std::function<void()> fn;
  {
    std::scoped_lock guard(queueLock_);
    if (queued_.empty()) return;
    fn = std::move(queued_.front());
    queued_.pop_front();
  }
  fn();
}

bool GnssHelper::RunOnWindow(std::function<void()> fn) {
  std::scoped_lock guard(queueLock_);
  queued_.push_back(std::move(fn));
  if (PostMessage(session_messages::kRunQueued, 0, 0)) return true;
  queued_.clear();  // the window is gone: nothing will run them
  return false;
}

bool GnssHelper::Flush(std::uint32_t limitMs) {
  if (OnWindowThread()) return true;
  auto completion = std::make_shared<Completion>();
  if (!RunOnWindow([completion] { completion->finish(); })) return false;
  return completion->wait(limitMs);
}

// ---- Timers ----

void GnssHelper::StartTimer(std::uint32_t index, std::uint16_t number, std::uint32_t intervalMs) {
  std::scoped_lock guard(lock_);
  const std::uint32_t code = session_timers::Code(index, number);
  const std::uint32_t ms = intervalMs != 0 ? intervalMs : session_timers::IntervalMs(number);
  runningTimers_.insert(code);
  qfutils::StartWindowTimer(windowSink_, code, ms);
}

void GnssHelper::StopTimer(std::uint32_t index, std::uint16_t number) {
  std::scoped_lock guard(lock_);
  const std::uint32_t code = session_timers::Code(index, number);
  runningTimers_.erase(code);
  qfutils::StopWindowTimer(windowSink_, code);
  ticks_->erase(code);
}

bool GnssHelper::IsTimerRunning(std::uint32_t index, std::uint16_t number) {
  std::scoped_lock guard(lock_);
  return runningTimers_.contains(session_timers::Code(index, number));
}

// ---- Records and models ----

GnssHelper::GnssHelperData* GnssHelper::GetData(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (index > kMaxIndex) {
    vrnutils::TraceA("GnssHelper: receiver index %u is out of range", index);
    if (!spare_) spare_ = std::make_unique<GnssHelperData>(kMaxIndex, this);
    return spare_.get();
  }
  if (index >= dataByIndex_.size()) dataByIndex_.resize(index + 1);
  std::shared_ptr<GnssHelperData>& slot = dataByIndex_[index];
  if (!slot) slot = std::make_shared<GnssHelperData>(index, this);
  return slot.get();
}

GnssHelper::GnssHelperData* GnssHelper::FindData(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return index < dataByIndex_.size() ? dataByIndex_[index].get() : nullptr;
}

IReceiverModel* GnssHelper::Model(std::uint32_t index) {
  ISessionModels* models = GetSessionModels();
  if (models == nullptr || !models->IsReceiverCreated(index)) return nullptr;
  return models->GetCurrentReceiver(index);
}

bool GnssHelper::AddToList(IReceiverModel& model, ListId list, CRTListener* listener) {
  if (listener == nullptr) return false;
  switch (list) {
#define SONDREL_LISTENER_LIST(field, Name) \
  case ListId::k##Name:                    \
    return model.Add##Name(listener);
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
    case ListId::kCount:
      break;
  }
  return false;
}

void GnssHelper::RemoveFromList(IReceiverModel* model, ListId list, CRTListener*& member) {
  CRTListener* listener = std::exchange(member, nullptr);
  if (listener == nullptr) return;
  // Asked before the removal, which deletes a listener its list owns.
  const bool owned = listener->isOwnedByList();
  bool removed = false;
  if (model != nullptr) {
    switch (list) {
#define SONDREL_LISTENER_LIST(field, Name)   \
  case ListId::k##Name:                      \
    removed = model->Remove##Name(listener); \
    break;
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
      case ListId::kCount:
        break;
    }
  }
  if (!owned && removed) delete listener;
}

// ---- Observers ----

void GnssHelper::PostToSet(const EventSinkSet& set, std::uint32_t message, std::uint32_t wParam,
                           std::uint32_t lParam) {
  for (const EventSinkPtr& held : set) {
    if (held) held->PostEvent(message, wParam, lParam);
  }
}

void GnssHelper::NotifyObservers(std::uint32_t wParam, std::uint32_t lParam) {
  std::scoped_lock guard(lock_);
  PostToSet(observers_, session_messages::kBtReconnectResult, wParam, lParam);
}

void GnssHelper::AddAppObserver(EventSinkPtr sink) {
  std::scoped_lock guard(lock_);
  if (sink) observers_.insert(std::move(sink));
}

void GnssHelper::RemoveAppObserver(EventSinkPtr sink) {
  std::scoped_lock guard(lock_);
  observers_.erase(sink);
}

void GnssHelper::AddHubObserver(EventSinkPtr sink) {
  std::scoped_lock guard(lock_);
  if (sink) hubObservers_.insert(std::move(sink));
}

void GnssHelper::RemoveHubObserver(EventSinkPtr sink) {
  std::scoped_lock guard(lock_);
  hubObservers_.erase(sink);
}

// ---- Per-receiver flags of IGnssHelper ----

bool GnssHelper::GetSessionMark(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return GetData(index)->sessionMark_;
}

void GnssHelper::SetSessionMark(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->sessionMark_ = true;
}

void GnssHelper::ClearSessionMark(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->sessionMark_ = false;
}

void GnssHelper::SetTimersSuspended(std::uint32_t index, bool on) {
  std::scoped_lock guard(lock_);
  GetData(index)->timersSuspended_ = on;
}

bool GnssHelper::AreTimersSuspended(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return GetData(index)->timersSuspended_;
}

void GnssHelper::SetDaisyMode(bool on, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->daisyMode_ = on;
}

bool GnssHelper::SetPeriodicRefresh(bool on, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return std::exchange(GetData(index)->periodicRefresh_, on);
}

GnssHelperRequestSink* GnssHelper::GetRequestSink(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return &GetData(index)->requestSink_;
}

GnssHelperStateSink* GnssHelper::GetStateSink(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return &GetData(index)->stateSink_;
}

vrn_gnss::CAlmanacProvider* GnssHelper::GetAlmanacProvider(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return GetData(index)->almanacProvider_.get();
}

GnssHelperDriverSink* GnssHelper::GetDriverSink(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return &GetData(index)->driverSink_;
}

// ---- Stopping a receiver ----

void GnssHelper::StopReceiverTimers(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (Model(index) == nullptr) return;
  HaltConnectionCheck(index);
  StopLoggingTimer(index);
  StopNotesTimer(index);
  StopAboutInfoTimer(index);
  UnregisterIgsBaseListener(index, false);
  UnregisterTxListener(index, false);
  StopInformationQueries(index);
  UnregisterBluetoothListeners(index);
}

// ---- Shared helpers ----

void SessionGuardNull(const wchar_t* expression, int line) {
  vrnutils::Trace(L"[%ls @ %d] GUARD ERROR: (%ls) is null.", kSessionSourcePath, line, expression);
  vrnutils::OnGuardFailure();
}

bool IsAbsLess(double value, double bound) { return -bound < value && value < bound; }

bool IsWithin(double a, double b, double tolerance) { return (a > b ? a - b : b - a) < tolerance; }

bool IsZeroTriple(const Triple& p) {
  return IsAbsLess(p.a, 1e-12) && IsAbsLess(p.b, 1e-12) && IsAbsLess(p.c, 1e-12);
}

bool IsSamePosition(const btm::GeoPoint& p, const btm::GeoPoint& q) {
  struct Component {
    double a;
    double b;
    std::uint32_t bit;
    double tolerance;
  };
  const Component components[] = {{p.latitude, q.latitude, 1u, 9e-10},
                                  {p.longitude, q.longitude, 2u, 9e-10},
                                  {p.height, q.height, 4u, 1e-4}};
  for (const Component& c : components) {
    if ((p.flags & c.bit) != (q.flags & c.bit)) return false;
    if (!IsWithin(c.a, c.b, c.tolerance)) return false;
  }
  return true;
}

bool IsReceiverConnected(IReceiverModel* model) {
  if (model == nullptr) return false;
  const int status = model->GetConnectionStatus();
  return status >= 5 && status <= 9;
}

bool IsReceiverConnectingOrConnected(IReceiverModel* model) {
  if (model == nullptr) return false;
  const int status = model->GetConnectionStatus();
  return status == 4 || (status >= 5 && status <= 9);
}

bool HasElapsed(std::uint32_t stamp, std::uint32_t ms) {
  return stamp != 0 && platform::GetTickCount() - stamp > ms;
}

void Stamp(std::uint32_t& stamp) { stamp = platform::GetTickCount(); }

}  // namespace vrn::comm
