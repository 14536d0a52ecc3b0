#include "device/device_base.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "device/command_ids.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/traffic_log.h"

namespace {

using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::NullPort;

struct StatusName {
  int status;
  const char* name;
};
constexpr StatusName kStatusNames[] = {
    {ECS_DISCONNECTING, "ECS_DISCONNECTING"},
    {ECS_DISCONNECTED, "ECS_DISCONNECTED"},
    {ECS_CONNECTION_FAILURE, "ECS_CONNECTION_FAILURE"},
    {ECS_CONNECTING, "ECS_CONNECTING"},
    {ECS_DEV_FOUND, "ECS_DEV_FOUND"},
    {ECS_GOT_CAPS, "ECS_GOT_CAPS"},
    {ECS_WAITING, "ECS_WAITING"},
    {ECS_DAISY_DEVICE_READY, "ECS_DAISY_DEVICE_READY"},
    {ECS_DEVICE_READY, "ECS_DEVICE_READY"},
};

// Commands that are never queued twice: one equal to a queued one is dropped.
constexpr std::int32_t kNeverQueuedTwice[] = {
    cmd::kQueryAboutInfo, cmd::kQueryCurrentLogFile, cmd::kQueryFileSystemInfo, cmd::kQueryPowerStatus,
    cmd::kQueryModemIds,  cmd::kSetLogHeaderOutput,  cmd::kQueryNoteStr,
};

bool IsNeverQueuedTwice(std::int32_t id) {
  return std::ranges::find(kNeverQueuedTwice, id) != std::end(kNeverQueuedTwice);
}

// Drops every queued command but the stop command.
void KeepOnlyStopCommands(std::deque<CReceiverCommand>& commands) {
  std::erase_if(commands, [](const CReceiverCommand& c) { return c.GetId() != cmd::kStop; });
}

// Milliseconds left of a deadline as a wait or budget: 0 once it has passed.
int ClampMs(std::int64_t ms) {
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

// The deadline of a line write: the given one, or 10 ms per character plus 5 s.
unsigned int SendTimeoutMs(int timeoutMs, std::size_t length) {
  if (timeoutMs >= 0) return static_cast<unsigned int>(timeoutMs);
  const std::uint64_t ms = (static_cast<std::uint64_t>(length) + 500u) * 10u;
  return static_cast<unsigned int>(std::min<std::uint64_t>(ms, std::numeric_limits<unsigned int>::max()));
}

}  // namespace

// ---- Status message ----------------------------------------------------------

ConnectionStatusMessage::ConnectionStatusMessage(std::int32_t deviceType, std::int32_t status)
    : deviceType(deviceType), status(status), hasDetails(false), details{0, 0, 0} {
  valid = true;
}

ConnectionStatusMessage::ConnectionStatusMessage(std::int32_t deviceType, std::int32_t status, std::int32_t a,
                                                 std::int32_t b, std::int32_t c)
    : deviceType(deviceType), status(status), hasDetails(true), details{a, b, c} {
  valid = true;
}

std::int32_t ConnectionStatusMessage::id() const { return message_ids::kConnectionStatus; }

std::int32_t ConnectionStatusMessage::GetDetail(int index) const {
  if (!hasDetails || index < 0 || index > 2) return 0;
  return details[index];
}

IPortJob::~IPortJob() = default;

// ---- Life --------------------------------------------------------------------

CComDevice::CComDevice()
    : model(nullptr),
      writeFailed(false),
      aborted(false),
      stopRequested(0),
      firmwareLoading(0),
      cancelRequested(0),
      deviceReady(true),
      locks(std::make_unique<LockBlock>()),
      framedLine(kFramedLineSize, 0),
      port(std::make_shared<NullPort>()),
      modelAttached(false),
      status(ECS_DISCONNECTED),
      sendsSinceRead(0),
      statusSink(nullptr),
      busy(0),
      shutdownRequested(0),
      linkUp(0),
      loopEnded(false) {}

CComDevice::~CComDevice() {
  {
    std::scoped_lock guard(locks->queueLock);
    commands.clear();
  }
  ReleasePortReader();
  std::scoped_lock guard(locks->writeLock);
  port.reset();
}

// ---- Defaults of the overridable operations ----------------------------------

void CComDevice::Interrupt() {}
void CComDevice::ResumeAfterInterrupt() {}
bool CComDevice::SetBaudRate(int) { return true; }
std::vector<unsigned char> CComDevice::BuildStopOutputText(bool) { return {}; }
void CComDevice::SetModelCode(int) {}
int CComDevice::GetModelCode() { return 0; }
int CComDevice::GetConnectionTestTimeout() { return kConnectionTestTimeoutMs; }
void CComDevice::OnLinkReset() {}
bool CComDevice::OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource*, const char*) { return false; }
void CComDevice::SetAltMode(bool) {}
bool CComDevice::IsAltMode() { return false; }
bool CComDevice::AbortOperation() { return false; }
void CComDevice::GetErrorText(CVrnStringW&, unsigned, int) {}
void CComDevice::GetExtendedErrorText(CVrnStringW&, unsigned, int) {}
void CComDevice::AbortTransaction() {}
int CComDevice::ReservedHook25() { return 0; }
int CComDevice::ReservedHook26() { return 0; }
bool CComDevice::MonitorsPort() { return true; }
void CComDevice::OnShutdownRequested() {}
void CComDevice::OnCommandPosted() {}
bool CComDevice::HoldsUndispatchedInput() { return false; }

bool CComDevice::OnConnectionStatus(int newStatus) {
  if (newStatus == ECS_DISCONNECTED) vrnutils::TraceA("PostConnectionECS_DISCONNECTED");
  if (newStatus == ECS_DEV_FOUND) {
    writeFailed = false;
    aborted = false;
  }
  return true;
}

void CComDevice::RunWithBusyFlag(IPortJob& job) {
  const std::shared_ptr<IPort> raw = GetPort();
  struct BusyScope {
    std::atomic<std::int32_t>& flag;
    explicit BusyScope(std::atomic<std::int32_t>& f) : flag(f) { flag.exchange(1); }
    ~BusyScope() { flag.exchange(0); }
  } scope(busy);
  job.Run(raw.get());
}

// ---- Queue -------------------------------------------------------------------

bool CComDevice::PostCommand(const CReceiverCommand& command) {
  std::scoped_lock guard(locks->queueLock);
  if (loopEnded) {
    vrnutils::TraceA("CComDevice::PostCommand(): loop has ended, command %d refused",
                     static_cast<int>(command.GetId()));
    return false;
  }
  const auto queued = [&] { return std::find(commands.begin(), commands.end(), command) != commands.end(); };
  if (busy.load() != 0 && queued()) return true;
  if (!command.IsAlwaysQueued() && (command.IsUnique() || IsNeverQueuedTwice(command.GetId())) && queued())
    return true;
  const std::size_t size = commands.size();
  if (size != 0 && size % 10 == 0) vrnutils::TraceA("commands queue size is %u", static_cast<unsigned>(size));
  // The connection probe goes ahead of everything queued.
  if (command.GetId() == cmd::kCheckConnectionStatus)
    commands.push_front(command);
  else
    commands.push_back(command);
  locks->wakeUp.set();
  OnCommandPosted();
  return true;
}

bool CComDevice::PopCommand(CReceiverCommand& out) {
  std::scoped_lock guard(locks->queueLock);
  if (commands.size() > kPanicQueueSize) {
    // The stop command survives: without it the receiver thread never ends.
    KeepOnlyStopCommands(commands);
    vrnutils::TraceA("Panic, commands queue size is more than 3000 items");
  }
  if (commands.empty()) return false;
  out = commands.front();
  commands.pop_front();
  return true;
}

bool CComDevice::PeekCommand(CReceiverCommand& out) {
  std::scoped_lock guard(locks->queueLock);
  if (commands.empty()) return false;
  out = commands.front();
  return true;
}

unsigned CComDevice::GetQueueSize() {
  std::scoped_lock guard(locks->queueLock);
  return static_cast<unsigned>(commands.size());
}

void CComDevice::ClearCommandQueue() {
  std::scoped_lock guard(locks->queueLock);
  KeepOnlyStopCommands(commands);
}

// ---- Loop --------------------------------------------------------------------

CComDevice::PassResult CComDevice::ProcessCommands(const AsyncTimer& deadline) {
  for (int i = 0; i < kCommandsPerPass; ++i) {
    if (deadline.isExpired()) break;
    if (stopRequested.load() != 0) {
      StopAndFlush();
      break;
    }
    CReceiverCommand command;
    if (!PopCommand(command)) return PassResult::kQueueEmpty;
    if (stopRequested.load() != 0) {
      StopAndFlush();
      // A taken stop command still ends the loop; any other is dropped.
      if (command.GetId() == cmd::kStop && !ExecuteCommand(command)) return PassResult::kLoopEnds;
      break;
    }
    if (!ExecuteCommand(command)) return PassResult::kLoopEnds;
  }
  return GetQueueSize() != 0 ? PassResult::kCommandsQueued : PassResult::kQueueEmpty;
}

void CComDevice::StopAndFlush() {
  GetPort()->purge();
  stopRequested.exchange(0);
  OnLinkReset();
}

void CComDevice::ReadAndDispatch(int budgetMs) {
  if (!aborted.load()) {
    if (stopRequested.load() != 0) {
      StopAndFlush();
    } else {
      // A posted command cuts a read that waits short, so that it runs at once.
      const platform::ScopedThreadWakeUp wake(&locks->wakeUp);
      ProcessReceivedData(budgetMs);
    }
  }
  sendsSinceRead = 0;
}

void CComDevice::Run() {
  // Marked under the queue lock, so that a command is either queued before
  // the loop ends or refused by PostCommand.
  struct LoopScope {
    CComDevice& device;
    explicit LoopScope(CComDevice& d) : device(d) { mark(false); }
    ~LoopScope() { mark(true); }
    void mark(bool ended) {
      std::scoped_lock guard(device.locks->queueLock);
      device.loopEnded = ended;
    }
  } scope(*this);
  stopRequested.exchange(0);
  AsyncTimer deadline(kPassWindowMs);
  PassResult last = ProcessCommands(deadline);
  if (last == PassResult::kLoopEnds) return;
  for (;;) {
    if (linkUp.load() != 0) {
      if (!aborted.load() && MonitorsPort() && !GetPort()->isOpen()) {
        SetConnectionStatus(ECS_DISCONNECTED);
        OnLinkReset();
        aborted = true;
      }
      ReadAndDispatch(ClampMs(deadline.remainingMs()));
    } else if (status.load() == ECS_CONNECTION_FAILURE && shutdownRequested.load() != 0) {
      vrnutils::TraceA("stuck reconnecting while trying to shutdown");
      return;
    }
    if (last != PassResult::kCommandsQueued) {
      const bool up = linkUp.load() != 0;
      WaitForWork(up ? ClampMs(deadline.remainingMs()) : kLinkDownWaitMs, up);
    }
    deadline = AsyncTimer(kPassWindowMs);
    last = ProcessCommands(deadline);
    if (last == PassResult::kLoopEnds) return;
  }
}

void CComDevice::WaitForWork(int ms, bool up) {
  if (ms < kShortestWaitMs) return;
  platform::WakeEvent& wakeUp = locks->wakeUp;
  const AsyncTimer deadline(static_cast<unsigned int>(ms));
  // Only a device that reads its port while the link is up has input to wake for.
  const bool watchInput = up && !aborted.load() && MonitorsPort();
  if (!watchInput) {
    wakeUp.waitUntil(deadline.deadlineNs());
  } else {
    if (HoldsUndispatchedInput()) return;
    if (GetPort()->waitForInput(wakeUp, deadline) == platform::InputWait::kNoDescriptor)
      PollForInput(deadline);
  }
  // Read only when the wait found it set. A command posted after the wait
  // ended is queued and run by the pass that follows; its wake-up stays set
  // and ends the next wait at once, which takes it.
  wakeUp.takeSeen();
}

void CComDevice::PollForInput(const AsyncTimer& deadline) {
  const platform::WakeEvent& wakeUp = locks->wakeUp;
  for (;;) {
    const int waiting = PortBytesWaiting();
    if (waiting > 0) return;
    const std::int64_t nowNs = platform::Clock().nowNs();
    if (deadline.deadlineNs() - nowNs < platform::kNsPerMs) return;
    const std::int64_t sliceEnd = nowNs + static_cast<std::int64_t>(kInputPollMs) * platform::kNsPerMs;
    if (wakeUp.waitUntil(std::min(deadline.deadlineNs(), sliceEnd))) return;
    // A port that cannot tell is read again after every slice.
    if (waiting < 0) return;
  }
}

int CComDevice::PortBytesWaiting() {
  const std::shared_ptr<IPort> current = GetPort();
  // A port that closed under an up link ends the wait too: the loop reports it.
  if (!current->isOpen()) return 1;
  return current->bytesWaiting();
}

// ---- Line writes -------------------------------------------------------------

bool CComDevice::SendCommandString(const CVrnStringA& line, int timeoutMs, bool frame, bool readFirst) {
  return SendMessageToReceiver(line.c_str(), timeoutMs, frame, readFirst);
}

bool CComDevice::SendMessageToReceiver(const char* line, int timeoutMs, bool frame, bool readFirst) {
  return WriteLine(line, timeoutMs, frame, readFirst);
}

bool CComDevice::WriteLine(const char* line, int timeoutMs, bool frame, bool readFirst,
                           const std::optional<SensitiveRange>& sensitive) {
  if (line == nullptr) return false;
  if (readFirst && sendsSinceRead > 3) ReadAndDispatch(0);
  if (writeFailed.load()) return false;
  ++sendsSinceRead;
  if (frame) line = FrameCommandLine(line);
  if (line == nullptr) return false;
  const std::size_t n = std::strlen(line);
  if (n == 0) {
    // Nothing of the command would reach the instrument: not a sent line.
    vrnutils::TraceA("CComDevice::SendMessageToReceiver(): empty line not sent");
    return false;
  }
  const unsigned int deadlineMs = SendTimeoutMs(timeoutMs, n);
  const int delay = static_cast<int>(std::min<unsigned int>(deadlineMs, std::numeric_limits<int>::max()));

  const auto* bytes = reinterpret_cast<const unsigned char*>(line);
  // The line is NUL-terminated and so cannot begin with a NUL: a caller
  // that must send one leads with 7, which goes out as 0.
  std::string copy;
  if (bytes[0] == 7) {
    copy.assign(line, n);
    copy[0] = '\0';
    bytes = reinterpret_cast<const unsigned char*>(copy.data());
  }
  IPort::RetCode result;
  {
    std::scoped_lock guard(locks->writeLock);
    result = sensitive ? port->sendSensitive(bytes, static_cast<unsigned int>(n), AsyncTimer(deadlineMs),
                                             static_cast<unsigned int>(sensitive->from),
                                             static_cast<unsigned int>(sensitive->length))
                       : port->send(bytes, static_cast<unsigned int>(n), AsyncTimer(deadlineMs));
  }

  switch (result) {
    case IPort::Ok:
      return true;
    case IPort::Timeout:
      vrnutils::TraceA("CComDevice::SendMessageToReceiver(): *** timeout write error *** delay %d", delay);
      writeFailed = true;
      return false;
    case IPort::WriteFailed:
      vrnutils::TraceA("CComDevice::SendMessageToReceiver(): *** unknown write error *** delay %d", delay);
      writeFailed = true;
      return false;
    default:
      vrnutils::TraceA("Other port error %d delay %d", static_cast<int>(result), delay);
      return false;
  }
}

// ---- Status ------------------------------------------------------------------

void CComDevice::SetConnectionStatus(int newStatus) {
  vrnutils::TraceA("-------------------- SetConnectionStatus(%s) -----------------",
                   ConnectionStatusName(newStatus));
  if (newStatus == ECS_DISCONNECTED) vrnutils::TraceA("SetConnectionStatus ECS_DISCONNECTED");
  status = newStatus;
  UpdateLinkFlag(newStatus);
  IDeviceSink* sink = statusSink.load();
  if (sink == nullptr) return;
  if (newStatus == ECS_CONNECTION_FAILURE) {
    ConnectionStatusMessage message(GetDeviceType(), newStatus, 0, 0, 0);
    sink->OnMessage(&message);
  } else {
    ConnectionStatusMessage message(GetDeviceType(), newStatus);
    sink->OnMessage(&message);
  }
}

const char* CComDevice::ConnectionStatusName(int value) {
  for (const StatusName& row : kStatusNames)
    if (row.status == value) return row.name;
  return "";
}

int CComDevice::GetConnectionStatus() const { return status.load(std::memory_order_relaxed); }

bool CComDevice::IsConnected() const {
  const int s = GetConnectionStatus();
  return s >= ECS_DEV_FOUND && s <= ECS_DEVICE_READY;
}

bool CComDevice::IsLinkUp() const { return linkUp.load() != 0; }

void CComDevice::UpdateLinkFlag(int value) {
  switch (value) {
    case ECS_DEV_FOUND:
      linkUp.exchange(1);
      break;
    case ECS_DISCONNECTED:
    case ECS_CONNECTION_FAILURE:
    case ECS_CONNECTING:
      linkUp.exchange(0);
      break;
    default:
      break;
  }
}

void CComDevice::SetStatusSink(IDeviceSink* sink) {
  // The sink first: a driver that sees the new count also sees the new sink.
  statusSink = sink;
  statusSinkChanges.fetch_add(1);
}

void CComDevice::ReportConnectionFailure(std::int32_t a, std::int32_t b, std::int32_t c) {
  IDeviceSink* sink = statusSink.load();
  if (sink == nullptr) return;
  ConnectionStatusMessage message(GetDeviceType(), ECS_CONNECTION_FAILURE, a, b, c);
  sink->OnMessage(&message);
}

// ---- Owner -------------------------------------------------------------------

void CComDevice::SetModel(CReceiverModel* owner) { model = owner; }
CReceiverModel* CComDevice::GetModel() const { return model; }
void CComDevice::SetModelAttached(bool on) { modelAttached = on; }
bool CComDevice::IsModelAttached() const { return modelAttached.load(); }

void CComDevice::RequestShutdown() {
  shutdownRequested.exchange(1);
  OnShutdownRequested();
}

void CComDevice::RequestCancel() { cancelRequested.store(1); }

void CComDevice::StopProcessingCommandsAndClearBuffer() {
  vrnutils::TraceA("StopProcessingCommandsAndClearBuffer");
  stopRequested.exchange(1);
}

// ---- Port --------------------------------------------------------------------

void CComDevice::SetPort(std::shared_ptr<IPort> newPort) {
  if (!newPort) newPort = std::make_shared<NullPort>();
  std::shared_ptr<IPort> old;
  {
    std::scoped_lock guard(locks->writeLock);
    old = std::exchange(port, std::move(newPort));
    if (trafficLog) {
      // The old port may live on elsewhere: it must not keep a recorder it does not own.
      old->removeObserver(trafficLog.get());
      port->addObserver(trafficLog.get());
    }
  }
}

std::shared_ptr<CComDevice::IPort> CComDevice::GetPort() const {
  std::scoped_lock guard(locks->writeLock);
  return port;
}

void CComDevice::AttachPortReader(std::unique_ptr<vrn::comm::vrn_ports::IPortObserver> recorder) {
  ReleasePortReader();
  if (!recorder) return;
  std::scoped_lock guard(locks->writeLock);
  trafficLog = std::move(recorder);
  port->addObserver(trafficLog.get());
}

bool CComDevice::IsRecordingTraffic() const {
  std::scoped_lock guard(locks->writeLock);
  if (!trafficLog) return false;
  // The file recorder can stop on its own (its file failed); other observers cannot.
  const auto* file = dynamic_cast<const vrn::comm::vrn_ports::CommTrafficLog*>(trafficLog.get());
  return file == nullptr || file->isOpen();
}

void CComDevice::ReleasePortReader() {
  std::unique_ptr<vrn::comm::vrn_ports::IPortObserver> recorder;
  {
    std::scoped_lock guard(locks->writeLock);
    if (!trafficLog) return;
    port->removeObserver(trafficLog.get());
    recorder = std::move(trafficLog);
  }
}
