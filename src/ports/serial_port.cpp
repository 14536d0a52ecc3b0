#include "ports/serial_port.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/kernel.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "platform/win_error.h"
#include "ports/comm_convert.h"

namespace vrn::comm::vrn_ports {
namespace {

using platform::COMMTIMEOUTS;
using platform::DCB;
using platform::HANDLE;
using platform::kMaxDword;

constexpr const wchar_t* kDefaultPortName = L"COM1:";
constexpr const char* kBusyText = "Accessing BT...";
constexpr const char* kSetCommMaskSignature =
    "bool __cdecl vrn::comm::vrn_ports::CWCE_RS232Port::setCommMask(unsigned long)";
constexpr const wchar_t* kDialogStopText = L"BtManagerHelperProc did not end within 2500 ms";

// The write constant that the read rows leave in force.
constexpr std::uint32_t kReadRowWriteMs = 1000;

// The time left as a time-out field; kMaxDword stays free for its own meaning.
std::uint32_t TimeoutMs(std::int64_t remainingMs) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(remainingMs, 0, kMaxDword - 1));
}

// The rows of the time-outs, for t ms left: read interval, read multiplier,
// read constant, write multiplier, write constant.
COMMTIMEOUTS ByteRow(std::uint32_t t) { return {1, 0, t, 0, kReadRowWriteMs}; }
COMMTIMEOUTS ImmediateRow() { return {kMaxDword, 0, 0, 0, kReadRowWriteMs}; }
COMMTIMEOUTS FastRow(std::uint32_t t) { return {t, 0, t, 0, kReadRowWriteMs}; }
COMMTIMEOUTS FirstByteRow(std::uint32_t t) { return {kMaxDword, kMaxDword, t, 0, kReadRowWriteMs}; }
COMMTIMEOUTS SendRow(std::uint32_t t) { return {t, 0, t, 0, t}; }

struct CodeRow {
  int code;
  std::uint8_t value;
};
constexpr CodeRow kParities[] = {
    {0, platform::kNoParity}, {1, platform::kEvenParity}, {2, platform::kOddParity}};
constexpr CodeRow kStopBits[] = {
    {0, platform::kOneStopBit}, {1, platform::kOne5StopBits}, {2, platform::kTwoStopBits}};

// The value of a code; false for a code not in the table.
template <std::size_t N>
bool Lookup(const CodeRow (&table)[N], int code, std::uint8_t& value) {
  for (const CodeRow& row : table)
    if (row.code == code) {
      value = row.value;
      return true;
    }
  return false;
}

// ---- Bluetooth access throttle ----

struct ThrottleTable {
  std::mutex lock;
  std::map<std::wstring, std::uint32_t> lastClose;  // GetTickCount() of the last close
};

// Lives until process exit: ports may close while static objects go.
ThrottleTable& Throttle() {
  static ThrottleTable* table = new ThrottleTable;
  return *table;
}

std::uint32_t RemainingMs(std::uint32_t now, std::uint32_t last) {
  const std::uint32_t elapsed = now - last;
  return elapsed < BtAccessThrottle::kIntervalMs ? BtAccessThrottle::kIntervalMs - elapsed : 0;
}

// ---- Bluetooth authentication dialog ----

unsigned long BtManagerHelperProc(void* parameter);

}  // namespace

void BtAccessThrottle::beforeOpen(const CVrnStringW& name) {
  ThrottleTable& table = Throttle();
  std::uint32_t last = 0;
  {
    std::scoped_lock guard(table.lock);
    const auto it = table.lastClose.find(name.str());
    if (it == table.lastClose.end()) return;
    const std::uint32_t now = platform::GetTickCount();
    if (it->second > now) {
      // The tick counter wrapped since that close.
      it->second = 0;
      return;
    }
    last = it->second;
    const std::uint32_t remaining = RemainingMs(now, last);
    if (remaining <= kShortestWaitMs || remaining >= kIntervalMs) return;
  }
  {
    qfUiUtils::CBusyMessage busy(vrnutils::ToWideString(kBusyText));
    platform::Sleep(RemainingMs(platform::GetTickCount(), last));
  }
  platform::Sleep(kSettleMs);
}

void BtAccessThrottle::afterOpen(const CVrnStringW& name) {
  ThrottleTable& table = Throttle();
  std::scoped_lock guard(table.lock);
  table.lastClose.try_emplace(name.str(), 0);
}

void BtAccessThrottle::afterClose(const CVrnStringW& name) {
  ThrottleTable& table = Throttle();
  std::scoped_lock guard(table.lock);
  const auto it = table.lastClose.find(name.str());
  if (it != table.lastClose.end()) it->second = platform::GetTickCount();
}

// The event the open signals; the thread holds a share of it, so a thread
// left running past its stop limit never waits on a closed handle.
struct BtAuthDialogHelper::Shared {
  HANDLE event = nullptr;
  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (event != nullptr) platform::CloseHandle(event);
  }
};

namespace {

unsigned long BtManagerHelperProc(void* parameter) {
  std::shared_ptr<BtAuthDialogHelper::Shared> shared;
  {
    std::unique_ptr<std::shared_ptr<BtAuthDialogHelper::Shared>> handed(
        static_cast<std::shared_ptr<BtAuthDialogHelper::Shared>*>(parameter));
    shared = std::move(*handed);
  }
  // Ends when signalled, and when the wait itself fails.
  while (platform::WaitForSingleObject(shared->event, BtAuthDialogHelper::kRaiseIntervalMs) ==
         platform::kWaitTimeout)
    platform::RaiseBluetoothAuthDialog();
  return 0;
}

}  // namespace

BtAuthDialogHelper::~BtAuthDialogHelper() { stop(); }

bool BtAuthDialogHelper::start() {
  if (thread_ != 0 || !platform::HasBluetoothAuthDialogHook()) return false;
  auto shared = std::make_shared<Shared>();
  shared->event = platform::CreateEventW(nullptr, true, false, nullptr);
  if (shared->event == nullptr) return false;
  auto handed = std::make_unique<std::shared_ptr<Shared>>(shared);
  thread_ = vrnutils::CreateNamedThread(__FILE__, __LINE__, "BtManagerHelperProc", &BtManagerHelperProc,
                                        handed.get());
  if (thread_ == 0) return false;
  (void)handed.release();  // the thread owns it now
  vrnutils::RegisterThread(thread_);
  shared_ = std::move(shared);
  return true;
}

bool BtAuthDialogHelper::stop() {
  if (thread_ == 0) return true;
  platform::SetEvent(shared_->event);
  const bool ended = vrnutils::StopThread(thread_, kStopLimitMs, kDialogStopText);
  thread_ = 0;
  shared_.reset();
  return ended;
}

// ---- The port ----

CWCE_RS232Port::CWCE_RS232Port() = default;

CWCE_RS232Port::~CWCE_RS232Port() { close(); }

bool CWCE_RS232Port::open(const wchar_t* name, bool bluetooth, std::uint32_t* lastError) {
  close();
  bluetooth_ = bluetooth;
  name_ = vrnutils::IsEmptyText(name) ? kDefaultPortName : name;
  setLogNames("");
  if (bluetooth) BtAccessThrottle::beforeOpen(name_);

  BtAuthDialogHelper dialog;
  if (bluetooth) dialog.start();
  const std::uint32_t opened = device_.openByName(name_.str());
  if (lastError != nullptr) *lastError = opened;
  dialog.stop();
  if (opened != platform::kErrorSuccess) return false;
  open_ = true;

  device_.setupComm(kInputQueue, kOutputQueue);
  device_.purge(platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear |
                platform::kPurgeRxClear);
  DCB dcb;
  device_.getState(dcb);
  dcb.ByteSize = 8;
  dcb.Parity = platform::kNoParity;
  dcb.StopBits = platform::kOneStopBit;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = platform::kDtrControlEnable;
  dcb.fRtsControl = platform::kRtsControlEnable;
  dcb.fParity = 1;
  dcb.BaudRate = kOpenRate;
  {
    std::scoped_lock guard(settingsLock_);
    settings_ = dcb;
  }
  const std::uint32_t set = device_.setState(dcb);
  if (set != platform::kErrorSuccess) {
    if (lastError != nullptr) *lastError = set;
    close();
    return false;
  }
  if (bluetooth) BtAccessThrottle::afterOpen(name_);
  return true;
}

int CWCE_RS232Port::read(const COMMTIMEOUTS& timeouts, unsigned char* buffer, unsigned int size,
                         const platform::WakeEvent* wake) {
  if (device_.setTimeouts(timeouts) != platform::kErrorSuccess) return -1;
  size = std::min<unsigned int>(size, INT_MAX);
  std::uint32_t count = 0;
  const std::uint32_t error = device_.read(buffer, size, count, device_.ticket(), wake);
  count = std::min<std::uint32_t>(count, size);
  // Bytes that came before a failure (a hang-up during a long read) are
  // delivered; the next read meets the failure.
  if (count > 0) {
    notifyReceived(buffer, count);
    return static_cast<int>(count);
  }
  if (error == platform::kErrorSuccess) return 0;
  if (error == platform::kErrorDeviceNotConnected) {
    // The device went away for good (hang-up, unplugged): close, so the
    // owner sees the link down instead of reads that fail at once forever.
    vrnutils::TraceA("ReadFile(\"%s\") failed with %u: the device is gone, the port is closed",
                     platform::WideToUtf8(name_.str()).c_str(), error);
    close();
  }
  return -1;
}

bool CWCE_RS232Port::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  if (byte == nullptr || !isOpen()) return false;
  const std::int64_t t = timer.remainingMs();
  if (t < 1) return false;
  return read(ByteRow(TimeoutMs(t)), byte, 1) == 1;
}

int CWCE_RS232Port::receiveImmediately(unsigned char* buffer, unsigned int size) {
  if (!isOpen()) return 0;
  return std::max(read(ImmediateRow(), buffer, size), 0);
}

int CWCE_RS232Port::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  const std::int64_t t = timer.remainingMs();
  if (t < 1) return -1;
  if (!isOpen()) return 0;
  // What is waiting is taken at once, in the one system call that reads it;
  // only a quiet line waits out the deadline.
  const int now = read(ImmediateRow(), buffer, size);
  if (now != 0) return std::max(now, 0);
  return std::max(read(FastRow(TimeoutMs(t)), buffer, size, platform::ThreadWakeUp()), 0);
}

int CWCE_RS232Port::receive(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  const std::int64_t t = timer.remainingMs();
  if (t < 1) return -1;
  if (!isOpen()) return 0;
  return std::max(read(FirstByteRow(TimeoutMs(t)), buffer, size), 0);
}

unsigned long CWCE_RS232Port::waitCommEvent(unsigned long mask) {
  if (!isOpen()) return 0;
  device_.setMask(static_cast<std::uint32_t>(mask));
  std::uint32_t events = 0;
  if (device_.waitEvent(events) != platform::kErrorSuccess) return 0;
  return events;
}

bool CWCE_RS232Port::setCommMask(unsigned long mask) {
  vrnutils::CScopeTrace scope(kSetCommMaskSignature);
  if (!isOpen()) return false;
  return device_.setMask(static_cast<std::uint32_t>(mask)) == platform::kErrorSuccess;
}

platform::InputWait CWCE_RS232Port::waitForInput(const platform::WakeEvent& wake,
                                                 const AsyncTimer& deadline) {
  platform::InputWait result = platform::InputWait::kInput;
  // A closed port, or one closed during the wait, counts as input: the reader finds out.
  if (!isOpen() || device_.waitInput(&wake, deadline.deadlineNs(), result) != platform::kErrorSuccess)
    return platform::InputWait::kInput;
  return result;
}

IPort::RetCode CWCE_RS232Port::send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) {
  if (!isOpen()) return PortError;
  const std::int64_t t = timer.remainingMs();
  if (t < 1) return NoTime;
  const COMMTIMEOUTS timeouts = SendRow(TimeoutMs(t));
  device_.setTimeouts(timeouts);
  if (!isOpen()) return PortError;

  const std::uint32_t before = platform::GetTickCount();
  std::uint32_t written = 0;
  // A write cut by its deadline succeeds with fewer bytes.
  const std::uint32_t error = device_.write(data, size, written);
  const bool ok = error == platform::kErrorSuccess;
  const std::uint32_t took = platform::GetTickCount() - before;
  written = std::min<std::uint32_t>(written, size);
  // What went out is reported, even when the write did not complete.
  notifySent(data, written);

  if (took > kWriteStallMs) {
    // The line carries the length only: the payload may hold anything.
    CVrnStringA shown;
    if (sendIsSensitive())
      shown = describeSend(data, size);
    else
      shown.Format("<%u bytes>", size);
    vrnutils::TraceA("WriteFile(\"%s\")\ttook %u milliseconds to return", shown.c_str(), took);
    close();
    return Timeout;
  }
  if (ok && written == size) return Ok;
  if (error == platform::kErrorDeviceNotConnected) {
    // As on the read side: a gone device closes the port for good.
    vrnutils::TraceA("WriteFile(\"%s\") failed with %u: the device is gone, the port is closed",
                     platform::WideToUtf8(name_.str()).c_str(), error);
    close();
    return WriteFailed;
  }
  if (error == platform::kErrorSuccess || error == platform::kErrorIoPending ||
      error == platform::kErrorCounterTimeout)
    return Timeout;
  return WriteFailed;
}

IPort::RetCode CWCE_RS232Port::purge() {
  if (!isOpen()) return PortError;
  return device_.purge(platform::kPurgeRxAbort | platform::kPurgeRxClear) == platform::kErrorSuccess
             ? Ok
             : PortError;
}

bool CWCE_RS232Port::isValid() { return true; }

int CWCE_RS232Port::getBaudRate() {
  std::scoped_lock guard(settingsLock_);
  return static_cast<int>(settings_.BaudRate);
}

template <typename Change>
IPort::RetCode CWCE_RS232Port::changeLineSettings(Change change) {
  if (!isOpen()) return PortError;
  DCB dcb;
  if (device_.getState(dcb) != platform::kErrorSuccess) return PortError;
  const DCB before = dcb;
  change(dcb);
  const bool set = device_.setState(dcb) == platform::kErrorSuccess;
  if (!set) {
    // Keep what the line runs at, not what the driver refused.
    dcb = before;
    device_.getState(dcb);
  }
  std::scoped_lock guard(settingsLock_);
  settings_ = dcb;
  return set ? Ok : SetupFailed;
}

IPort::RetCode CWCE_RS232Port::setBaudRate(int baudIndex) {
  return setBaudRateValue(
      static_cast<unsigned long>(comm_convert::BaudIndexToRate(static_cast<unsigned>(baudIndex))));
}

IPort::RetCode CWCE_RS232Port::setBaudRateValue(unsigned long rate) {
  // A rate past 32 bits is no rate; the driver refuses 0.
  const std::uint32_t value = rate > kMaxDword ? 0 : static_cast<std::uint32_t>(rate);
  return changeLineSettings([value](DCB& dcb) { dcb.BaudRate = value; });
}

IPort::RetCode CWCE_RS232Port::setFlowControl(int mode) {
  return changeLineSettings([mode](DCB& dcb) {
    const bool handshake = mode == 1;
    dcb.fOutxCtsFlow = handshake ? 1 : 0;
    dcb.fRtsControl = handshake ? platform::kRtsControlHandshake : platform::kRtsControlEnable;
  });
}

IPort::RetCode CWCE_RS232Port::setParity(int code) {
  return changeLineSettings([code](DCB& dcb) { Lookup(kParities, code, dcb.Parity); });
}

IPort::RetCode CWCE_RS232Port::setStopBits(int code) {
  return changeLineSettings([code](DCB& dcb) { Lookup(kStopBits, code, dcb.StopBits); });
}

IPort::RetCode CWCE_RS232Port::setByteSize(int bits) {
  // A count that does not fit the field is no size; the driver refuses 0.
  const std::uint8_t value = bits >= 0 && bits <= UCHAR_MAX ? static_cast<std::uint8_t>(bits) : 0;
  return changeLineSettings([value](DCB& dcb) { dcb.ByteSize = value; });
}

IPort::RetCode CWCE_RS232Port::setBreak() {
  return device_.escape(platform::kSetBreak) == platform::kErrorSuccess ? Ok : PortError;
}

IPort::RetCode CWCE_RS232Port::clearBreak() {
  return device_.escape(platform::kClrBreak) == platform::kErrorSuccess ? Ok : PortError;
}

void CWCE_RS232Port::close() {
  if (!open_.exchange(false)) return;
  platform::Sleep(kCloseSettleMs);
  // Ends the reads and waits other threads have under way.
  device_.close();
  if (bluetooth_) BtAccessThrottle::afterClose(name_);
}

bool CWCE_RS232Port::isOpen() { return open_.load(); }

int CWCE_RS232Port::bytesWaiting() {
  if (!isOpen()) return 0;
  // The input count alone: the loop asks it every pass.
  std::uint32_t waiting = 0;
  if (device_.inputWaiting(waiting) != platform::kErrorSuccess) return -1;
  return static_cast<int>(std::min<std::uint32_t>(waiting, INT_MAX));
}

}  // namespace vrn::comm::vrn_ports
