/*
 * Connects the application with one device: commands go in through SubmitCommand, and messages
 * come out through the listener lists. While no thread runs or commands are held, a command waits
 * in a list; otherwise it goes through DispatchCommand to the device proxy, after those that
 * waited. StartThread opens this path and drains the list; Stop closes it, waits for dispatches
 * under way, and then ends the thread and the connection worker before the device is released.
 * Epoch and station data are handed out as copies made under their own locks. The interface's
 * defaults, which answer with null, false or zero, come first.
 */
#include "device/receiver_model.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "device/command_ids.h"
#include "device/connect_worker.h"
#include "device/data_transfer_params.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "device/gnss_settings.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/trace.h"

namespace {

constexpr unsigned kThreadPollMs = 5;

// Dispatches this thread is inside of, of any model: a dispatch may reach
// the application, which may submit or stop again on the same thread.
thread_local int dispatchDepth = 0;

// Takes over one count of a dispatch entered under the pending lock.
class DispatchScope {
 public:
  // The caller has already raised the shared count under pendingLock, so only this thread's depth
  // goes up here. Raising the count here instead would leave a gap in which Stop could miss the
  // dispatch.
  explicit DispatchScope(std::atomic<int>& count) : count_(count) { ++dispatchDepth; }
  // Both counts fall together because WaitForDispatches compares them. If two threads dispatch and
  // one of them calls Stop from inside its dispatch, the count is 2 and its depth 1, so it waits
  // for the other thread but not for itself.
  ~DispatchScope() {
    --dispatchDepth;
    --count_;
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  std::atomic<int>& count_;
};

// Relies on the order of the status values: whatever lies between the two named ones counts as
// connected too.
bool IsConnectedStatus(int status) { return status >= ECS_DEV_FOUND && status <= ECS_DEVICE_READY; }

}  // namespace

// ---- Defaults of the interface -----------------------------------------------

IReceiverModel::~IReceiverModel() = default;

ConnectWorker* IReceiverModel::GetConnectWorker() { return nullptr; }
DeviceProxy* IReceiverModel::GetDeviceProxy() { return nullptr; }
CComDevice* IReceiverModel::GetDevice() { return nullptr; }
void IReceiverModel::SetConnectionParams(const ConnectionParams&) {}
ConnectionParams* IReceiverModel::GetConnectionParams() { return nullptr; }
void IReceiverModel::RequestDeviceShutdown() {}
int IReceiverModel::GetConnectionStatus() { return ECS_DISCONNECTED; }
int IReceiverModel::GetDeviceType() { return device_types::kNoDevice; }
void IReceiverModel::SetSatelliteUsageLimit(std::uint32_t) {}
void IReceiverModel::GetLastEpoch(ReceiverData&) {}
void IReceiverModel::GetStationState(ReceiverStateRecord&) {}
bool IReceiverModel::GetStationStateByKey(std::uint32_t, ReceiverStateRecord&) { return false; }
void IReceiverModel::EraseStationState(std::uint32_t) {}

#define SONDREL_LISTENER_LIST(field, Name)                       \
  bool IReceiverModel::Add##Name(CRTListener*) { return false; } \
  bool IReceiverModel::Remove##Name(CRTListener*) { return false; }
// Lists with hand-written operations in the model still need these defaults in the interface, so
// both macros expand alike here.
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS

CRTListener* IReceiverModel::FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>&) {
  return nullptr;
}
bool IReceiverModel::AddPortObserver(vrn::comm::vrn_ports::IPortObserver*) { return false; }
bool IReceiverModel::RemovePortObserver(vrn::comm::vrn_ports::IPortObserver*) { return false; }
std::uint32_t IReceiverModel::GenerateNewSyncToken() { return 0; }
bool IReceiverModel::StartFileTransfer(const DataTransferParams&) { return false; }
bool IReceiverModel::SetTrackingSignals(const GnssSettingsSetPart&) { return false; }
bool IReceiverModel::SetPowerOnSlotOff() { return false; }
bool IReceiverModel::SetPowerOnSlotOn() { return false; }
void IReceiverModel::GetErrorText(CVrnStringW&, unsigned, int) {}
void IReceiverModel::GetExtendedErrorText(CVrnStringW&, unsigned, int) {}
int IReceiverModel::ReservedHook25() { return 0; }
int IReceiverModel::ReservedHook26() { return 0; }
void IReceiverModel::StopProcessingCommandsAndClearBuffer() {}
void IReceiverModel::Interrupt() {}
void IReceiverModel::ResumeAfterInterrupt() {}
void IReceiverModel::SetDeviceAltMode(bool) {}
bool IReceiverModel::IsDeviceAltMode() { return false; }
bool IReceiverModel::IsDeviceBusyFlagSupported() { return false; }
bool IReceiverModel::AbortDeviceOperation() { return false; }
std::uint8_t IReceiverModel::GetFlagByte() { return 0; }
const DeviceDetectorRecord* IReceiverModel::GetDeviceDetector() { return nullptr; }

// ---- Model -------------------------------------------------------------------

CReceiverModel::CReceiverModel()
    : deviceProxy(std::make_unique<DeviceProxy>()), connectWorker(std::make_unique<ConnectWorker>(this)) {}

// Stop returns at once when no thread was started, so the worker and the device are also ended
// here. The worker object goes last, after the listeners.
CReceiverModel::~CReceiverModel() {
  Stop();
  // Its attempt reaches the device through the proxy: it ends before either goes.
  connectWorker->Stop();
  deviceProxy->ReleaseDevice();
  deviceProxy.reset();
  CleanupListeners();
  connectWorker.reset();
}

ConnectWorker* CReceiverModel::GetConnectWorker() { return connectWorker.get(); }
DeviceProxy* CReceiverModel::GetDeviceProxy() { return deviceProxy.get(); }
CComDevice* CReceiverModel::GetDevice() { return deviceProxy->GetDevice(true); }
void CReceiverModel::SetConnectionParams(const ConnectionParams& params) { connectWorker->Params() = params; }
ConnectionParams* CReceiverModel::GetConnectionParams() { return &connectWorker->Params(); }
// Only the states kept by key are dropped; the single stationState keeps its last value.
void CReceiverModel::RequestDeviceShutdown() {
  deviceProxy->RequestShutdown();
  std::scoped_lock guard(stateLock);
  stationStates.clear();
}
int CReceiverModel::GetConnectionStatus() { return deviceProxy->GetConnectionStatus(); }
int CReceiverModel::GetDeviceType() { return deviceProxy->GetDeviceType(); }

void CReceiverModel::SetSatelliteUsageLimit(std::uint32_t ms) {
  std::scoped_lock guard(satelliteLock);
  satelliteUsage.SetAgeLimit(ms);
}

void CReceiverModel::GetLastEpoch(ReceiverData& out) {
  std::scoped_lock guard(epochCopyLock);
  out = lastEpoch;
}

void CReceiverModel::GetStationState(ReceiverStateRecord& out) {
  std::scoped_lock guard(stateLock);
  out = stationState;
}

namespace {

// Binary search, so the entries must stay sorted by key. It gives the first entry whose key is not
// below the one sought, which callers must still compare. With keys 3, 7 and 9, seeking 7 finds 7,
// seeking 8 finds 9, which is no match, and seeking 10 gives the end.
template <class States>
auto FindState(States& states, std::uint32_t key) {
  return std::lower_bound(states.begin(), states.end(), key,
                          [](const auto& entry, std::uint32_t k) { return entry.first < k; });
}

}  // namespace

bool CReceiverModel::GetStationStateByKey(std::uint32_t key, ReceiverStateRecord& out) {
  std::scoped_lock guard(stateLock);
  const auto it = FindState(stationStates, key);
  if (it == stationStates.end() || it->first != key) return false;
  out = it->second;
  return true;
}

// Takes no lock itself, so the caller has to hold stateLock. A known key is overwritten; a new one
// goes in at the position found, which keeps the order: 7 added to 3 and 9 lands before 9.
void CReceiverModel::StoreStationState(const ReceiverStateRecord& state) {
  const auto key = static_cast<std::uint32_t>(state.key);
  const auto it = FindState(stationStates, key);
  if (it != stationStates.end() && it->first == key)
    it->second = state;
  else
    stationStates.emplace(it, key, state);
}

// A key that is not there is ignored.
void CReceiverModel::EraseStationState(std::uint32_t key) {
  std::scoped_lock guard(stateLock);
  const auto it = FindState(stationStates, key);
  if (it != stationStates.end() && it->first == key) stationStates.erase(it);
}

// ---- Listener lists ----------------------------------------------------------

#define SONDREL_LISTENER_LIST(field, Name)                                                \
  bool CReceiverModel::Add##Name(CRTListener* listener) { return (field).Add(listener); } \
  bool CReceiverModel::Remove##Name(CRTListener* listener) { return (field).Remove(listener); }
// Expands to nothing, since such a list has its pair written by hand, as the bs list does below.
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS

// A bs listener is also a reply listener. The model owns it whatever it
// answers: it is deleted here, once, never by the lists, and only when the bs
// list held it, so a second removal or one registered only elsewhere is left
// alone.
bool CReceiverModel::AddBsListener(CRTListener* listener) {
  // The answers of both lists are ignored, because the model takes ownership in any case.
  bsListeners.Add(listener);
  replyListeners.Add(listener);
  return true;
}

// The answer says whether the reply list held the listener too, not whether it was deleted. One
// found only in the bs list is deleted and still gives false, so the caller must not use the
// pointer after either answer.
bool CReceiverModel::RemoveBsListener(CRTListener* listener) {
  const bool inBs = bsListeners.Detach(listener);
  if (!inBs) return false;
  const bool inReplies = replyListeners.Detach(listener);
  delete listener;
  return inReplies;
}

// The table takes its order from the definition file, so ListId must number the lists in that same
// order. Both macros add an entry; leaving out the lists with their own operations would shift the
// ones after them. The id must be below kCount, as nothing checks it.
ListenerList& CReceiverModel::List(ListId id) {
  static constexpr std::array<ListenerList CReceiverModel::*, static_cast<std::size_t>(ListId::kCount)>
      kLists = {
#define SONDREL_LISTENER_LIST(field, Name) &CReceiverModel::field,
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) &CReceiverModel::field,
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
      };
  return this->*kLists[static_cast<std::size_t>(id)];
}

CRTListener* CReceiverModel::FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  return dlListeners.FindBySink(sink);
}

bool CReceiverModel::AddPortObserver(vrn::comm::vrn_ports::IPortObserver* observer) {
  // Without a device there is no port to ask for. With one the answer is true, whatever the port
  // does with the observer.
  if (GetDeviceType() == device_types::kNoDevice) return false;
  deviceProxy->GetPort()->addObserver(observer);
  return true;
}

bool CReceiverModel::RemovePortObserver(vrn::comm::vrn_ports::IPortObserver* observer) {
  if (GetDeviceType() == device_types::kNoDevice) return false;
  deviceProxy->GetPort()->removeObserver(observer);
  return true;
}

void CReceiverModel::NotifyLists(CMessageBase& message, std::initializer_list<ListId> lists) {
  for (ListId id : lists) List(id).Notify(&message);
}

void CReceiverModel::CleanupListeners() {
  // Every list, the raw-channel one included, is emptied. The model deletes,
  // each once, the listeners a list owns: those that ask a list to delete
  // them, and the bs listeners, which the model owns. One the application
  // keeps is only taken out.
  std::set<CRTListener*> owned;
  // The bs listeners are collected first to remember which ones the model owns. The sets hold each
  // pointer once: with A in the bs and reply lists and B only in the reply list, owned is A and
  // all is A and B. A is then deleted once, and B only if it says that a list owns it.
  bsListeners.TakeAll(owned);
  std::set<CRTListener*> all = owned;
  for (int i = 0; i < static_cast<int>(ListId::kCount); ++i) List(static_cast<ListId>(i)).TakeAll(all);
  vrnutils::TraceW(L"[CReceiverModel.cleanupListeners] cleaning up listeners: %d",
                   static_cast<int>(all.size()));
  // Asked before any is deleted.
  std::vector<CRTListener*> doomed;
  for (CRTListener* listener : all) {
    if (owned.count(listener) != 0 || listener->isOwnedByList()) doomed.push_back(listener);
  }
  for (CRTListener* listener : doomed) delete listener;
}

// ---- Commands of the model itself --------------------------------------------

std::uint32_t CReceiverModel::GenerateNewSyncToken() {
  // The first try only detects that another thread is in here, so that it can be traced. The
  // caller then waits for the lock and gets its own number all the same.
  std::unique_lock guard(tokenLock, std::try_to_lock);
  if (!guard.owns_lock()) {
    vrnutils::TraceW(
        L"[CReceiverModel.GenerateNewSyncToken] WARNING! Possible race condition in business logic.");
    guard.lock();
  }
  return ++syncToken;
}

bool CReceiverModel::StartFileTransfer(const DataTransferParams& params) {
  return SubmitCommand(CReceiverCommand(cmd::kStartFileTransfer, new DataTransferParams(params)));
}

bool CReceiverModel::SetTrackingSignals(const GnssSettingsSetPart& tracking) {
  return SubmitCommand(CReceiverCommand(cmd::kSetTrackingSignals, new GnssSettingsSetPart(tracking)));
}

bool CReceiverModel::PowerCycleSlot(int slot) {
  return SubmitCommand(CReceiverCommand(cmd::kPowerCycleSlot, slot));
}
bool CReceiverModel::SetPowerOnSlotOff() { return PowerCycleSlot(2); }
bool CReceiverModel::SetPowerOnSlotOn() { return PowerCycleSlot(3); }

void CReceiverModel::GetErrorText(CVrnStringW& text, unsigned word, int code) {
  deviceProxy->GetErrorText(text, word, code);
}
void CReceiverModel::GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) {
  deviceProxy->GetExtendedErrorText(text, word, code);
}
int CReceiverModel::ReservedHook25() { return deviceProxy->ReservedHook25(); }
int CReceiverModel::ReservedHook26() { return deviceProxy->ReservedHook26(); }
void CReceiverModel::StopProcessingCommandsAndClearBuffer() {
  deviceProxy->StopProcessingCommandsAndClearBuffer();
}
void CReceiverModel::Interrupt() { deviceProxy->Interrupt(); }
void CReceiverModel::ResumeAfterInterrupt() { deviceProxy->ResumeAfterInterrupt(); }

void CReceiverModel::SetDeviceAltMode(bool on) {
  std::scoped_lock guard(modeLock);
  deviceProxy->SetAltMode(on);
}

bool CReceiverModel::IsDeviceAltMode() {
  std::scoped_lock guard(modeLock);
  return deviceProxy->IsAltMode();
}

bool CReceiverModel::IsDeviceBusyFlagSupported() { return deviceProxy->IsBusyFlagSupported(); }
bool CReceiverModel::AbortDeviceOperation() { return deviceProxy->AbortOperation(); }
std::uint8_t CReceiverModel::GetFlagByte() { return flagByte; }
const DeviceDetectorRecord* CReceiverModel::GetDeviceDetector() { return &detector; }
void CReceiverModel::SetSlowTimers(bool on) { detector.slowTimers = on ? 1 : 0; }

// ---- Commands ----------------------------------------------------------------

void CReceiverModel::HoldCommands() {
  std::scoped_lock guard(pendingLock);
  holdCommands = true;
}

// While this is off, DispatchCommand drops most commands instead of passing them on.
void CReceiverModel::SetConnectRequested(bool on) {
  std::scoped_lock guard(pendingLock);
  connectRequested = on;
}

bool CReceiverModel::IsConnectRequested() {
  std::scoped_lock guard(pendingLock);
  return connectRequested;
}

// Tells whether a thread is held, not whether it still executes: one that ended by itself counts
// until Stop clears it.
bool CReceiverModel::IsThreadRunning() const { return thread != 0; }

// False means that the command was stored for a later start, not that it failed. True means that
// it was dispatched, though DispatchCommand may still have dropped it.
bool CReceiverModel::SubmitCommand(const CReceiverCommand& command) {
  {
    std::scoped_lock guard(pendingLock);
    if (!running || holdCommands) {
      pendingCommands.push_back(command);
      return false;
    }
    // Counted under the same lock as the check of running. Stop clears running under that lock, so
    // either this call sees the stop and stores its command, or Stop sees the count and waits.
    ++dispatching;
  }
  const DispatchScope scope(dispatching);
  // Commands that waited go before the new one, which keeps the order of submission.
  DrainPendingCommands();
  DispatchCommand(command);
  return true;
}

void CReceiverModel::DrainPendingCommands() {
  for (;;) {
    CReceiverCommand next;
    {
      std::scoped_lock guard(pendingLock);
      // A stop under way leaves the rest for the next start.
      if (!running || pendingCommands.empty()) return;
      next = pendingCommands.front();
      pendingCommands.pop_front();
    }
    // Runs with the lock released, because DispatchCommand takes pendingLock itself and may reach
    // the application, which can submit again. The flag and the list are therefore looked at
    // afresh in each round.
    DispatchCommand(next);
  }
}

// A disconnect discards the commands still waiting and stops the worker before it reads the
// status, so a running attempt cannot change that status afterwards. It is posted only if the
// device counts as connected.
void CReceiverModel::DispatchCommand(const CReceiverCommand& command) {
  const std::int32_t id = command.GetId();
  if (id == cmd::kDisconnect) {
    {
      std::scoped_lock guard(pendingLock);
      pendingCommands.clear();
    }
    connectWorker->Stop();
    if (!IsConnectedStatus(deviceProxy->GetConnectionStatus())) return;
    // The GNSS receivers are told they are being disconnected before the command.
    if (device_types::AnnouncesDisconnect(deviceProxy->GetDeviceType()))
      deviceProxy->OnConnectionStatus(ECS_DISCONNECTING);
    deviceProxy->PostCommand(command);
    return;
  }
  {
    std::scoped_lock guard(pendingLock);
    // Without a requested connection only these two commands pass; others are dropped without a
    // trace or an answer to the submitter.
    if (!connectRequested && id != cmd::kOpenConnection && id != cmd::kRunWithBusyFlag) return;
  }
  deviceProxy->PostCommand(command);
}

// ---- Receiver thread ---------------------------------------------------------

unsigned long CReceiverModel::ThreadBody(void* model) {
  static_cast<CReceiverModel*>(model)->GetDeviceProxy()->Run();
  return 0;
}

// Commands submitted before running is set below wait in the list and are drained at the end. If
// the thread cannot be created, running stays false and commands are held, so the drain returns at
// once and the list is kept for another start.
bool CReceiverModel::StartThread() {
  deviceProxy->SetModelAttached(true);
  thread = vrnutils::CreateNamedThread(__FILE__, __LINE__, "ReceiverModel", &ThreadBody, this);
  if (thread != 0) vrnutils::RegisterThread(thread);
  {
    std::scoped_lock guard(pendingLock);
    running = thread != 0;
    holdCommands = thread == 0;
    // This drain counts as a dispatch too, so a Stop on another thread waits for it.
    ++dispatching;
  }
  const DispatchScope scope(dispatching);
  DrainPendingCommands();
  return thread != 0;
}

bool CReceiverModel::WaitForThread(unsigned ms) {
  const std::int64_t start = platform::Clock().nowNs();
  while (vrnutils::IsThreadRunning(thread)) {
    // The limit is tested between sleeps, so the wait can run over by about one step. With a limit
    // of 12 and exact steps of 5, the checks fall at 0, 5, 10 and 15, and the last one gives up. A
    // limit of 0 checks once without sleeping.
    if ((platform::Clock().nowNs() - start) / platform::kNsPerMs >= ms) return false;
    platform::Sleep(kThreadPollMs);
  }
  return true;
}

void CReceiverModel::WaitForDispatches() {
  while (dispatching.load() > dispatchDepth) platform::Sleep(kThreadPollMs);
}

void CReceiverModel::Stop() {
  // Makes a second call harmless, but also skips the worker, which the destructor therefore stops
  // itself.
  if (thread == 0) return;
  {
    std::scoped_lock guard(pendingLock);
    running = false;
  }
  // From here on submissions wait in the list; those already dispatching
  // may still reach the device.
  WaitForDispatches();
  deviceProxy->SetModelAttached(false);
  deviceProxy->SetStatusSink(nullptr);
  if (deviceProxy->GetConnectionStatus() == ECS_DEV_FOUND) {
    AbortDeviceOperation();
    // Posted straight to the proxy: with running cleared, SubmitCommand would only store it for
    // the next start.
    deviceProxy->PostCommand(CReceiverCommand(cmd::kDisconnect));
  }
  connectWorker->Stop();
  // A firmware update under way ends at its next check instead of holding
  // the thread.
  deviceProxy->RequestCancel();
  // Comes after the disconnect, so that the device is asked to disconnect before the loop is asked
  // to end.
  deviceProxy->PostCommand(CReceiverCommand(cmd::kStop));
  SetConnectRequested(false);

  // The first wait passes without a trace. Only if it runs out is a second one made and timed, and
  // StopThread below has the final say on whether the thread ended.
  bool ended = WaitForThread(kFirstJoinMs);
  if (!ended) {
    const std::uint32_t before = platform::GetTickCount();
    ended = WaitForThread(kSecondJoinMs);
    // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 10 gives 16.
    const std::uint32_t took = platform::GetTickCount() - before;
    if (took > kSlowStopReportMs)
      vrnutils::TraceA("Stopping Receiver Thread took %u milliseconds to return", took);
  }
  // A thread still running is traced and left running: its device is then
  // kept, never deleted under it.
  const bool joined = vrnutils::StopThread(thread, kTerminateWaitMs, L"Terminating ReceiverModel");
  // Cleared even if the thread still runs, so IsThreadRunning turns false and a new start is
  // possible.
  thread = 0;
  ReleaseEchoListener();
  // A connect command taken before the stop command may have started the
  // worker again: its attempt must not outlive the device.
  connectWorker->Stop();
  // The device may be released only when no thread can still be using it. Otherwise the proxy just
  // lets go of its pointer, and the device stays in memory for the thread that is still inside it.
  if (joined) {
    deviceProxy->ReleaseDevice();
  } else {
    vrnutils::TraceA("CReceiverModel::Stop: the receiver thread still runs; its device is kept");
    deviceProxy->SetDevice(nullptr);
  }
}

// Does nothing here; Stop calls it once the thread has ended or been given up, before the device
// goes.
void CReceiverModel::ReleaseEchoListener() {}
