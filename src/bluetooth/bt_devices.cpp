#include "bluetooth/bt_devices.h"

#include <initializer_list>
#include <span>
#include <utility>

#include "bluetooth/bt_device_types.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace vrn::comm::btm {

namespace {

constexpr unsigned kQueueStopLimitMs = 20000;
// How long a cancel waits for its close or stop command.
constexpr std::int64_t kCancelWaitMs = 5000;
// A worker's thread ends once its item is signalled, which a cancel does.
constexpr unsigned kWorkerStopLimitMs = 10000;

IBtHostInteraction& DefaultHost() {
  static IBtHostInteraction* const host = new IBtHostInteraction();  // lives to the end of the process
  return *host;
}

std::atomic<IBtHostInteraction*> g_host{nullptr};

// What a worker's thread touches; shared with it, so a thread left running
// past its stop limit never uses freed memory.
struct WorkerState {
  std::shared_ptr<BtDevicesBase> manager;
  BtDevicesBase::EAsyncWorkCommand command = BtDevicesBase::eawCommandOpenPort;
  IBtWorker* worker = nullptr;
  std::mutex mutex;  // listener, item and cancelled
  IBtWorkerListener* listener = nullptr;
  std::shared_ptr<AsyncWorkItem> item;
  bool cancelled = false;
  std::atomic<int> result{0};

  // Under the mutex, so detachListener waits for a completion call under way.
  void complete() {
    const std::scoped_lock hold(mutex);
    if (listener != nullptr) listener->onWorkerDone(*worker);
  }
};

unsigned long WorkerThreadProc(void* parameter) {
  const std::shared_ptr<WorkerState> state =
      std::move(*static_cast<std::shared_ptr<WorkerState>*>(parameter));
  delete static_cast<std::shared_ptr<WorkerState>*>(parameter);
  std::shared_ptr<AsyncWorkItem> item;
  {
    const std::scoped_lock hold(state->mutex);
    if (state->cancelled) return 0;
    item = state->manager->postCommand(state->command);
    state->item = item;
  }
  item->completion.wait();
  if (item->abandoned) return 0;
  state->result = item->result ? 1 : 0;
  state->complete();
  return 0;
}

// The open (A) and the incoming pairing (B) differ in their command and in
// what a cancel asks of the queue.
class BtWorkerThread : public IBtWorker {
 public:
  BtWorkerThread(std::shared_ptr<BtDevicesBase> manager, BtDevicesBase::EAsyncWorkCommand command)
      : state_(std::make_shared<WorkerState>()) {
    state_->manager = std::move(manager);
    state_->command = command;
    state_->worker = this;
  }
  ~BtWorkerThread() override {
    if (thread_ != 0) vrnutils::StopThread(thread_, kWorkerStopLimitMs, L"BtWorkerThread did not end");
  }
  BtWorkerThread(const BtWorkerThread&) = delete;
  BtWorkerThread& operator=(const BtWorkerThread&) = delete;

  void run(IBtWorkerListener* listener) override {
    {
      const std::scoped_lock hold(state_->mutex);
      state_->listener = listener;
    }
    if (thread_ != 0) return;
    auto* parameter = new std::shared_ptr<WorkerState>(state_);
    thread_ = vrnutils::CreateNamedThread(__FILE__, __LINE__, "BtWorkerThread", &WorkerThreadProc, parameter);
    if (thread_ == 0) {
      delete parameter;
      vrnutils::TraceA("XBT BtWorkerThread: no thread could be created");
      state_->complete();
      return;
    }
    vrnutils::RegisterThread(thread_);
  }

  void cancel(int result) override {
    {
      const std::scoped_lock hold(state_->mutex);
      state_->cancelled = true;
      if (state_->item != nullptr) {
        state_->item->abandoned = true;
        state_->item->signal(false);
      }
    }
    state_->result = result;
    BtDevicesBase& manager = *state_->manager;
    manager.dropQueuedItems();
    const bool opening = state_->command == BtDevicesBase::eawCommandOpenPort;
    const std::shared_ptr<AsyncWorkItem> item = manager.postCommand(
        opening ? BtDevicesBase::eawCommandClosePort : BtDevicesBase::eawCommandStopIncoming);
    if (item->completion.waitFor(kCancelWaitMs) != 0) {
      if (opening)
        vrnutils::TraceA("The Bluetooth session was lost. The connection will be closed.");
      else
        vrnutils::TraceA("XBT BtWorkerThreadB::cancel: the incoming server did not stop within %lld ms",
                         static_cast<long long>(kCancelWaitMs));
    }
    if (opening) state_->complete();
  }

  void detachListener() override {
    const std::scoped_lock hold(state_->mutex);
    state_->listener = nullptr;
  }

  int result() const override { return state_->result; }

 private:
  std::shared_ptr<WorkerState> state_;
  vrnutils::ThreadHandle thread_ = 0;
};

bool CommandIn(int command, std::initializer_list<int> set) {
  for (const int c : set)
    if (c == command) return true;
  return false;
}

}  // namespace

// ---- Host interaction ----

IBtWorkerListener::~IBtWorkerListener() = default;
IBtWorker::~IBtWorker() = default;
IBtHostInteraction::~IBtHostInteraction() = default;
IBtFacade::~IBtFacade() = default;

int IBtHostInteraction::describeDevice(const void* /*addressRecord*/, IBtFacade* /*facade*/, int /*value*/,
                                       const BtAddressWords& /*words*/) {
  return 1;
}
int IBtHostInteraction::askDevice(IBtFacade* /*facade*/, const BtAddressWords& /*words*/,
                                  PortAddressPart& /*target*/, void* /*owner*/,
                                  const BtDataCallback& /*callback*/) {
  return 1;
}
int IBtHostInteraction::confirm() { return 1; }
int IBtHostInteraction::connect(IBtFacade* facade, const BtAddressWords& words, PortAddressPart& target,
                                void* owner, const BtDataCallback& callback) {
  return askDevice(facade, words, target, owner, callback);
}
void IBtHostInteraction::runWorker(void* /*owner*/, const std::wstring& /*waitText*/, IBtWorker& /*worker*/) {
}

void SetBtHostInteraction(IBtHostInteraction* host) { g_host = host; }

IBtHostInteraction* GetBtHostInteraction() {
  IBtHostInteraction* const host = g_host;
  return host != nullptr ? host : &DefaultHost();
}

// ---- The manager ----

BtDevicesBase::BtDevicesBase() = default;

BtDevicesBase::~BtDevicesBase() {
  // A queue thread that ended still has its handle; one that runs holds this
  // object, so it cannot be running here unless it is this very thread.
  const std::scoped_lock hold(threadMutex_);
  if (queueThread_ != 0) vrnutils::CloseThreadHandle(queueThread_);
}

void BtDevicesBase::release() { stopWorker(); }

PortAddressPart BtDevicesBase::NormalizedTarget(const PortAddressPart& target) {
  PortAddressPart normal = target;
  const std::uint64_t address = portlib::ParseDeviceAddress(target.addressText.c_str());
  if (address != portlib::kNoDeviceAddress) normal.addressText = portlib::FormatDeviceAddress(address, L':');
  return normal;
}

void BtDevicesBase::setSink(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  const std::scoped_lock hold(sinkMutex_);
  sink_ = std::move(sink);
}

std::shared_ptr<vrn::msgs::IEventSink> BtDevicesBase::getSink() const {
  const std::scoped_lock hold(sinkMutex_);
  return sink_;
}

void BtDevicesBase::post(std::uint32_t wParam, std::uint32_t lParam) {
  aux_std::PostToEventSink(getSink(), WM_BTDEVICES_NOTIFY, wParam, lParam);
}

PortAddressPart BtDevicesBase::currentTarget() const {
  const std::scoped_lock hold(targetMutex_);
  return currentTarget_;
}

void BtDevicesBase::setCurrentTarget(const PortAddressPart& target) {
  const std::scoped_lock hold(targetMutex_);
  currentTarget_ = target;
}

BtDataCallback BtDevicesBase::pendingDataCallback() const {
  const std::scoped_lock hold(targetMutex_);
  return pendingDataCallback_;
}

unsigned long BtDevicesBase::QueueThreadProc(void* parameter) {
  const std::shared_ptr<BtDevicesBase> self =
      std::move(*static_cast<std::shared_ptr<BtDevicesBase>*>(parameter));
  delete static_cast<std::shared_ptr<BtDevicesBase>*>(parameter);
  self->eventLoop();
  return 0;
}

void BtDevicesBase::startQueueThread() {
  const std::scoped_lock hold(threadMutex_);
  if (queueThread_ != 0) {
    if (vrnutils::IsThreadRunning(queueThread_)) return;
    vrnutils::CloseThreadHandle(queueThread_);
    queueThread_ = 0;
  }
  auto* parameter = new std::shared_ptr<BtDevicesBase>(shared_from_this());
  queueThread_ = vrnutils::CreateNamedThread(__FILE__, __LINE__, "BtDevices", &QueueThreadProc, parameter);
  if (queueThread_ == 0) {
    delete parameter;
    vrnutils::TraceA("XBT BtDevices: no queue thread could be created");
    return;
  }
  vrnutils::RegisterThread(queueThread_);
}

void BtDevicesBase::stopWorker() {
  vrnutils::ThreadHandle thread = 0;
  {
    const std::scoped_lock hold(threadMutex_);
    thread = std::exchange(queueThread_, 0);
  }
  if (thread == 0) return;
  postCommand(eawCommandTerminate);
  vrnutils::StopThread(thread, kQueueStopLimitMs, L"Terminating BtDevices");
}

std::shared_ptr<AsyncWorkItem> BtDevicesBase::postCommand(EAsyncWorkCommand command) {
  auto item = std::make_shared<AsyncWorkItem>(command);
  std::vector<std::shared_ptr<AsyncWorkItem>> dropped;
  {
    const std::scoped_lock hold(queueMutex_);
    std::deque<std::shared_ptr<AsyncWorkItem>> kept;
    for (std::shared_ptr<AsyncWorkItem>& queued : workQueue_) {
      bool drop = false;
      if (command == eawCommandTerminate)
        drop = queued->command != eawCommandClosePort;
      else if (command == eawCommandRestartSearch || command == eawCommandStartSearch)
        drop = CommandIn(queued->command, {eawCommandRestartSearch, eawCommandStartSearch});
      if (drop)
        dropped.push_back(std::move(queued));
      else
        kept.push_back(std::move(queued));
    }
    workQueue_ = std::move(kept);
    if (command == eawCommandTerminate) terminating_ = true;
    workQueue_.push_back(item);
  }
  for (const std::shared_ptr<AsyncWorkItem>& gone : dropped) gone->signal(false);
  queueEvent_.Set();
  return item;
}

std::shared_ptr<AsyncWorkItem> BtDevicesBase::takeQueued() {
  const std::scoped_lock hold(queueMutex_);
  if (workQueue_.empty()) return nullptr;
  std::shared_ptr<AsyncWorkItem> item = std::move(workQueue_.front());
  workQueue_.pop_front();
  return item;
}

void BtDevicesBase::dropQueuedItems() {
  std::deque<std::shared_ptr<AsyncWorkItem>> dropped;
  {
    const std::scoped_lock hold(queueMutex_);
    dropped.swap(workQueue_);
  }
  for (const std::shared_ptr<AsyncWorkItem>& gone : dropped) gone->signal(false);
}

std::vector<int> BtDevicesBase::queuedCommands() {
  const std::scoped_lock hold(queueMutex_);
  std::vector<int> commands;
  for (const std::shared_ptr<AsyncWorkItem>& item : workQueue_) commands.push_back(item->command);
  return commands;
}

std::shared_ptr<portlib::IPort> BtDevicesBase::mappedPort(const std::wstring& address) {
  const std::scoped_lock hold(portsMutex_);
  const auto found = openPorts_.find(address);
  return found != openPorts_.end() ? found->second : nullptr;
}

void BtDevicesBase::mapPort(const std::wstring& address, std::shared_ptr<portlib::IPort> port) {
  const std::scoped_lock hold(portsMutex_);
  openPorts_[address] = std::move(port);
}

std::vector<std::shared_ptr<portlib::IPort>> BtDevicesBase::takeMappedPorts(const std::wstring* onlyAddress) {
  std::vector<std::shared_ptr<portlib::IPort>> taken;
  const std::scoped_lock hold(portsMutex_);
  if (onlyAddress != nullptr) {
    const auto found = openPorts_.find(*onlyAddress);
    if (found != openPorts_.end() && found->second != nullptr) taken.push_back(std::move(found->second));
    return taken;
  }
  for (auto& [address, port] : openPorts_)
    if (port != nullptr) taken.push_back(std::move(port));
  openPorts_.clear();
  return taken;
}

int BtDevicesBase::access(const PortAddressPart& target, int deviceType, void* owner,
                          const BtDataCallback& callback) {
  // Held to the end, so a release() meanwhile frees nothing the worker or
  // the host's hook still uses.
  const std::shared_ptr<BtDevicesBase> self = shared_from_this();
  startQueueThread();
  const std::wstring typeName = platform::Utf8ToWide(GetBluetoothDeviceTypeName(deviceType));
  const std::wstring waitText = platform::FillTemplate(L"Accessing {1}", std::span(&typeName, 1));
  setCurrentTarget(NormalizedTarget(target));
  EAsyncWorkCommand command = eawCommandOpenPort;
  if (callback) {
    const std::scoped_lock hold(targetMutex_);
    pendingDataCallback_ = callback;
    command = eawCommandPairIncoming;
  }
  auto worker = std::make_unique<BtWorkerThread>(self, command);
  GetBtHostInteraction()->runWorker(owner, waitText, *worker);
  worker->detachListener();
  const int result = worker->result();
  worker.reset();
  return result;
}

}  // namespace vrn::comm::btm
