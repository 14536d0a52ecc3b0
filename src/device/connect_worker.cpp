#include "device/connect_worker.h"

#include <cstring>
#include <utility>

#include "device/device_proxy.h"
#include "device/receiver_model.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/kernel.h"
#include "platform/trace.h"
#include "runtime/ring_buffer.h"

namespace {

// The detail words of a failure that the device's check reported.
constexpr std::int32_t kCheckFailed = 2;

}  // namespace

ConnectWorker::ConnectWorker(CReceiverModel* owner) : model(owner) {}

ConnectWorker::~ConnectWorker() {
  Stop();
  strategy.reset();
}

std::string ConnectWorker::ThreadIdText(std::uint32_t threadId) {
  if (threadId == 0) return "{Not-any-thread}";
  return platform::Format("%x", threadId);
}

DeviceProxy* ConnectWorker::Proxy() const { return model != nullptr ? model->GetDeviceProxy() : nullptr; }

bool ConnectWorker::OnWorkerThread() const {
  const std::uint32_t id = workerThreadId.load();
  return id != 0 && id == platform::GetCurrentThreadId();
}

// ---- Thread ------------------------------------------------------------------

bool ConnectWorker::Start() {
  if (OnWorkerThread()) {
    VRN_GUARD_FAIL("ConnectWorker::Start called from the connect thread itself");
    return false;
  }
  std::scoped_lock control(controlLock);
  StopAndJoin();
  attemptRunning.store(1);
  const vrnutils::ThreadHandle started =
      vrnutils::CreateNamedThread(__FILE__, __LINE__, "ConnectThread", &ConnectThread, this);
  if (started == 0) {
    // Nothing will run the attempt: a stop must not wait for it.
    attemptRunning.store(0);
    vrnutils::TraceA("ConnectWorker::Start: no thread for the connection attempt");
    return false;
  }
  {
    std::scoped_lock guard(threadLock);
    thread = started;
  }
  vrnutils::RegisterThread(started);
  return true;
}

unsigned long ConnectWorker::ConnectThread(void* parameter) {
  auto* self = static_cast<ConnectWorker*>(parameter);
  const std::uint32_t id = platform::GetCurrentThreadId();
  self->workerThreadId.store(id);
  const std::string idText = ThreadIdText(id);
  vrnutils::TraceA("Entering ConnectThread Thread (%s)", idText.c_str());
  DeviceProxy* proxy = self->Proxy();
  if (proxy != nullptr) proxy->EnableLocking();
  const bool connected = self->RunAttempt(0);
  // An attempt given up before its strategy said so (a stop, a throw) must
  // not leave the driver connecting: it would never open again.
  if (!connected && proxy != nullptr && proxy->GetConnectionStatus() == ECS_CONNECTING)
    proxy->OnConnectionStatus(ECS_DISCONNECTED);
  if (proxy != nullptr) proxy->DisableLocking();
  vrnutils::TraceA("Leaving ConnectThread Thread (%s)", idText.c_str());
  self->workerThreadId.store(0);
  return 0;
}

bool ConnectWorker::RunAttempt(int argument) {
  attemptRunning.store(1);
  bool connected = false;
  try {
    connected = SelectAndRunStrategy(argument);
  } catch (...) {
    vrnutils::TraceA("ConnectWorker::RunAttempt: the connection attempt threw");
    connected = false;
  }
  attemptRunning.store(0);
  return connected;
}

std::unique_ptr<ConnectAttempt> ConnectWorker::CreateStrategy(ConnectStrategyKind kind, int argument) {
  return CreateConnectStrategy(kind, *this, argument);
}

bool ConnectWorker::SelectAndRunStrategy(int argument) {
  // The GNSS session is not made here: it installs itself from above.
  if (IsStopRequested()) return false;
  strategy.reset();
  strategy = CreateStrategy(SelectConnectStrategy(params), argument);
  if (strategy == nullptr) return false;
  const bool connected = strategy->Run();
  if (IsStopRequested()) strategy.reset();
  return connected;
}

void ConnectWorker::Stop() {
  if (OnWorkerThread()) {
    VRN_GUARD_FAIL("ConnectWorker::Stop called from the connect thread itself");
    return;
  }
  std::scoped_lock control(controlLock);
  StopAndJoin();
}

void ConnectWorker::StopAndJoin() {
  stopping.store(1);
  stopRequested.store(1);
  // A connect under way waits on this beside its socket.
  stopEvent.set();
  while (attemptRunning.load() != 0) platform::Sleep(kPollMs);
  JoinThread();
  stopEvent.take();
  stopRequested.store(0);
  stopping.store(0);
}

bool ConnectWorker::WaitForThreadEnd(vrnutils::ThreadHandle handle, std::uint32_t limitMs) const {
  const std::int64_t start = platform::Clock().nowNs();
  while (vrnutils::IsThreadRunning(handle)) {
    if (limitMs != platform::kInfinite &&
        (platform::Clock().nowNs() - start) / platform::kNsPerMs >= static_cast<std::int64_t>(limitMs))
      return false;
    platform::Sleep(kPollMs);
  }
  return true;
}

void ConnectWorker::JoinThread() {
  vrnutils::ThreadHandle handle = 0;
  {
    std::scoped_lock guard(threadLock);
    handle = std::exchange(thread, 0);
  }
  if (handle == 0) return;
  if (!WaitForThreadEnd(handle, kJoinLimitMs)) {
    vrnutils::TraceA(
        "ConnectWorker::Stop: the connect thread did not end within %u ms; waiting on without a limit",
        kJoinLimitMs);
    WaitForThreadEnd(handle, platform::kInfinite);
  }
  // It has ended: this only joins it.
  vrnutils::StopThread(handle, 0, L"Terminating ConnectThread");
}

// ---- Calls of the strategies -------------------------------------------------

int ConnectWorker::WaitForReply(IByteSource& source, const AsyncTimer& deadline, const char* expected) {
  char text[kReplyLimit + 1] = {};
  std::size_t count = 0;
  unsigned char window[kReaderSize];
  vrn::comm::vrn_ports::BufferedPortReader reader(&source, window, kReaderSize);
  const std::size_t expectedLength = expected != nullptr ? std::strlen(expected) : 0;
  if (deadline.isExpired()) return 0;
  for (;;) {
    if (IsStopRequested()) return 0;
    unsigned char byte = 0;
    if (reader.receiveByte(&byte, AsyncTimer(kPollMs))) {
      text[count++] = static_cast<char>(byte);
      text[count] = '\0';
      if (count >= kReplyLimit) return 0;
      if (expected != nullptr) {
        // The whole text read so far, not a tail of it: a stray byte in front fails the match.
        if (count == expectedLength && std::memcmp(text, expected, count) == 0) return 1;
      } else {
        DeviceProxy* proxy = Proxy();
        if (proxy == nullptr) return 0;
        const int verdict = proxy->CheckConnectionTestReply(text);
        if (verdict == 0) return 1;
        if (verdict == kCheckFailed) {
          proxy->ReportConnectionFailure(params.port.portNumber, kCheckFailed, 0);
          return 0;
        }
      }
    } else {
      platform::Sleep(kPollMs);
    }
    if (deadline.isExpired()) return 0;
  }
}

bool ConnectWorker::SendToPort(IPort& port, const unsigned char* data, unsigned int size,
                               const AsyncTimer& deadline) {
  return port.send(data, size, deadline) == IPort::Ok;
}
