#include "runtime/worker_thread.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include "platform/clock.h"
#include "platform/trace.h"

namespace aux_std {
namespace {

constexpr std::uint32_t kInformMessage = 0x8000 + 3801;  // WM_APP + 3801
constexpr int kDefaultCleanupTimeoutMs = 5000;
// A job that has ended only has to return from its thread procedure.
constexpr unsigned int kReturnLimitMs = 1000;
constexpr const wchar_t* kAbortText =
    L"[CSeparateThread::cleanup] Abort thread manually. ATTENTION! Please report if you see this message.";

// The clock's time milliseconds from now, saturated instead of overflowing.
std::int64_t DeadlineAfter(std::int64_t milliseconds) {
  const std::int64_t now = platform::Clock().nowNs();
  if (milliseconds <= 0) return now;
  const std::int64_t room = (std::numeric_limits<std::int64_t>::max() - now) / platform::kNsPerMs;
  if (milliseconds >= room) return std::numeric_limits<std::int64_t>::max();
  return now + milliseconds * platform::kNsPerMs;
}

// The run whose job executes on this thread, so that stopRequested() called
// by the job answers for its own run, even after the owner started another.
struct RunOnThread {
  const void* owner = nullptr;
  const std::atomic<std::int32_t>* stopFlag = nullptr;
};
thread_local RunOnThread t_run;

bool IsOneOfList(std::uint32_t value, std::initializer_list<std::uint32_t> candidates) {
  for (const std::uint32_t candidate : candidates)
    if (value == candidate) return true;
  return false;
}

}  // namespace

void PostToEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink, std::uint32_t message,
                     std::uint32_t wParam, std::uint32_t lParam) {
  if (sink) sink->PostEvent(message, wParam, lParam);
}

// MutexCondition --------------------------------------------------------------

void MutexCondition::set() {
  std::scoped_lock guard(mutex_);
  signalled_ = true;
  ++generation_;
  condition_.notify_all();
}

void MutexCondition::wait() {
  std::unique_lock guard(mutex_);
  if (!signalled_) {
    const std::uint64_t seen = generation_;
    condition_.wait(guard, [&] { return generation_ != seen; });
  }
  signalled_ = false;
}

int MutexCondition::waitFor(std::int64_t milliseconds) {
  std::unique_lock guard(mutex_);
  if (signalled_) {
    signalled_ = false;
    return 0;
  }
  const std::uint64_t seen = generation_;
  const bool woken = platform::Clock().waitUntil(condition_, guard, DeadlineAfter(milliseconds),
                                                 [&] { return generation_ != seen; });
  signalled_ = false;
  return woken ? 0 : 1;
}

// CSeparateThread -------------------------------------------------------------

struct CSeparateThread::Control {
  std::atomic<std::int32_t> running{0};
  // Set once, never cleared: a run given up at its limit stays stopped.
  std::atomic<std::int32_t> stopFlag{0};
  std::mutex lock;
  std::condition_variable endedSignal;
  bool ended = false;

  void markEnded() {
    std::scoped_lock guard(lock);
    ended = true;
    endedSignal.notify_all();
  }
  bool waitEnded(std::int64_t deadlineNs) {
    std::unique_lock guard(lock);
    return platform::Clock().waitUntil(endedSignal, guard, deadlineNs, [&] { return ended; });
  }
  void waitEnded() {
    std::unique_lock guard(lock);
    endedSignal.wait(guard, [&] { return ended; });
  }
  bool hasEnded() {
    std::scoped_lock guard(lock);
    return ended;
  }
};

struct CSeparateThread::Launch {
  CSeparateThread* self;
  std::shared_ptr<Control> control;
};

CSeparateThread::CSeparateThread() = default;

CSeparateThread::~CSeparateThread() {
  if (control_ && control_->running.load() != 0)
    VRN_GUARD_FAIL("the derived class must stop() its CSeparateThread in its own destructor");
  cleanup();
  if (abandoned_.empty()) return;
  // Freeing this object under a job that still runs on it would be worse than a hang.
  vrnutils::TraceA("[CSeparateThread::~CSeparateThread] waiting for %zu job(s) that outlived the stop limit",
                   abandoned_.size());
  for (const auto& control : abandoned_) control->waitEnded();
}

void CSeparateThread::setSink(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  std::scoped_lock guard(sinkLock_);
  sink_ = std::move(sink);
}

bool CSeparateThread::postToSink(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  std::shared_ptr<vrn::msgs::IEventSink> sink;
  {
    std::scoped_lock guard(sinkLock_);
    sink = sink_;
  }
  const bool hasSink = sink != nullptr;
  PostToEventSink(sink, message, wParam, lParam);
  return hasSink;
}

bool CSeparateThread::Inform(int para0, int para1, int para2) {
  vrnutils::TraceW(L"CSeparateThread::Inform] %d, para1 %d, para2 %d", para0, para1, para2);
  // In unsigned 32-bit arithmetic, so a negative para2 shifts well-defined on any standard.
  const std::uint32_t lParam =
      (static_cast<std::uint32_t>(para1) & 0xFFFFu) | (static_cast<std::uint32_t>(para2) << 16);
  return postToSink(kInformMessage, static_cast<std::uint32_t>(para0), lParam);
}

bool CSeparateThread::start() {
  if (thread_ != 0) cleanup();
  stopFlag_.exchange(0);
  auto control = std::make_shared<Control>();
  // An old signal must not release the wait below before the new thread runs.
  startSignal_.waitFor(0);
  auto* launch = new Launch{this, control};
  const vrnutils::ThreadHandle handle =
      vrnutils::CreateNamedThread(__FILE__, __LINE__, "CSeparateThread", &ThreadProc, launch);
  if (handle == 0) {
    delete launch;
    vrnutils::TraceA("[CSeparateThread::start] no thread could be created");
    return false;
  }
  thread_ = handle;
  control_ = std::move(control);
  vrnutils::RegisterThread(handle);
  startSignal_.wait();
  return true;
}

void CSeparateThread::stop() { cleanup(); }

void CSeparateThread::cleanup() {
  if (thread_ == 0) {
    stopFlag_.exchange(1);
    return;
  }
  const vrnutils::ThreadHandle handle = std::exchange(thread_, 0);
  const std::shared_ptr<Control> control = std::move(control_);
  // The deadline is fixed before the job can see the request.
  const std::int64_t deadline = DeadlineAfter(getCleanupTimeout());
  stopFlag_.exchange(1);
  control->stopFlag.exchange(1);
  if (control->waitEnded(deadline)) {
    vrnutils::StopThread(handle, kReturnLimitMs,
                         L"[CSeparateThread::cleanup] thread did not return after its job");
    return;
  }
  vrnutils::Trace(L"%ls", kAbortText);
  vrnutils::TraceA("[CSeparateThread::cleanup] job left running; its object waits for it when destroyed");
  vrnutils::CloseThreadHandle(handle);  // detaches; the thread keeps only its own records
  std::erase_if(abandoned_, [](const std::shared_ptr<Control>& c) { return c->hasEnded(); });
  abandoned_.push_back(control);
}

int CSeparateThread::getCleanupTimeout() { return kDefaultCleanupTimeoutMs; }

bool CSeparateThread::stopRequested() const {
  if (t_run.owner == this) return t_run.stopFlag->load() != 0;
  return stopFlag_.load() != 0;
}

unsigned long CSeparateThread::ThreadProc(void* parameter) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
  if (!launch || launch->self == nullptr) return 0;
  CSeparateThread* const self = launch->self;
  const std::shared_ptr<Control> control = std::move(launch->control);
  launch.reset();
  control->running.exchange(1);
  t_run = RunOnThread{self, &control->stopFlag};
  self->startSignal_.set();
  const int result = self->Run();
  t_run = RunOnThread{};
  // From here on only the control block: an owner that gave up waiting may
  // be freed as soon as the job has ended.
  control->running.exchange(0);
  control->markEnded();
  return static_cast<unsigned long>(result);
}

// IsOneOf ---------------------------------------------------------------------

bool IsOneOf4(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
              const std::uint32_t& c3, const std::uint32_t& c4) {
  return IsOneOfList(value, {c1, c2, c3, c4});
}

bool isOneOf5(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
              const std::uint32_t& c3, const std::uint32_t& c4, const std::uint32_t& c5) {
  return IsOneOfList(value, {c1, c2, c3, c4, c5});
}

bool IsOneOf6(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
              const std::uint32_t& c3, const std::uint32_t& c4, const std::uint32_t& c5,
              const std::uint32_t& c6) {
  return IsOneOfList(value, {c1, c2, c3, c4, c5, c6});
}

bool IsOneOf9(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
              const std::uint32_t& c3, const std::uint32_t& c4, const std::uint32_t& c5,
              const std::uint32_t& c6, const std::uint32_t& c7, const std::uint32_t& c8,
              const std::uint32_t& c9) {
  return IsOneOfList(value, {c1, c2, c3, c4, c5, c6, c7, c8, c9});
}

}  // namespace aux_std
