#include "runtime/port_serial.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/properties.h"

namespace portlib {

namespace {

const std::wstring& Source() {
  static const std::wstring source = aux_std::SourceText(L"UniPort", L"Serial.cpp");
  return source;
}

constexpr std::uint32_t kReceiveSize = 0x20000;
constexpr std::uint32_t kSendSize = 0x10000;
constexpr std::uint32_t kDcbLength = 28;
// Every event but EV_TXEMPTY.
constexpr std::uint32_t kEventMask = 0x7FB;
constexpr std::uint32_t kWriteChunk = 128;
constexpr std::uint32_t kWriteConstantMs = 100;
constexpr std::uint32_t kStallWindowMs = 1000;
constexpr std::uint32_t kStallRetryMs = 10;
constexpr std::uint32_t kPurgeAll = 15;

[[noreturn]] void ThrowWin(int line, const wchar_t* function, std::uint32_t code) {
  throw aux_std::CWinException(line, Source().c_str(), function, code);
}

platform::DCB EmptyDcb() {
  platform::DCB dcb;
  dcb.DCBlength = kDcbLength;
  dcb.fBinary = 0;
  dcb.ByteSize = 0;
  return dcb;
}

struct EscapeRow {
  std::uint32_t value;
  const wchar_t* text;
};
constexpr EscapeRow kEscapes[] = {{1, L"SETXOFF"}, {2, L"SETXON"}, {3, L"SETRTS"},   {4, L"CLRRTS"},
                                  {5, L"SETDTR"},  {6, L"CLRDTR"}, {8, L"SETBREAK"}, {9, L"CLRBREAK"}};

struct LineRow {
  const wchar_t* name;
  std::uint32_t bit;
};
constexpr LineRow kLines[] = {{L"CTS", platform::kMsCtsOn},
                              {L"DSR", platform::kMsDsrOn},
                              {L"RING", platform::kMsRingOn},
                              {L"RLSD", platform::kMsRlsdOn}};

}  // namespace

// ---- EscapeCommFunction ----

CEscapeCommFunction::CEscapeCommFunction(CSerialPort* port)
    : CPortOperation(L"EscapeCommFunction", 0), m_port(port) {}

std::shared_ptr<IPropertySet> CEscapeCommFunction::CreateParameters() const {
  COptionList options(platform::VT_UI4, false);
  for (const EscapeRow& row : kEscapes)
    options.AddValue(platform::_variant_t(static_cast<unsigned long>(row.value)), row.text, nullptr, 0,
                     kLocale1033);
  auto parameters = std::make_shared<CPropertySet>();
  parameters->AddCopy(
      CProperty(L"Func", kFullAccess, platform::VT_UI4, 0, 0, platform::_variant_t(0), options));
  return parameters;
}

std::shared_ptr<IPropertySet> CEscapeCommFunction::Execute(const std::shared_ptr<IPropertySet>& parameters) {
  if (!m_port->IsOpen()) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidHandle);
  if (parameters == nullptr) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidParameter);
  if (parameters->Find(L"Func") == nullptr) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidParameter);
  m_port->m_device.EscapeFunction(ReadSettingUI4(*parameters, L"Func", 0));
  return nullptr;
}

// ---- The port ----

CSerialPort::CSerialPort(const std::shared_ptr<ILocator>& locator)
    : m_locator(locator), m_stop(nullptr, true, false), m_send(kSendSize), m_receive(kReceiveSize) {
  m_functions.Register(std::make_shared<CEscapeCommFunction>(this));
}

CSerialPort::~CSerialPort() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the workers are stopped and the device forgotten.
  }
}

bool CSerialPort::AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) {
  return m_receive.Subscribe(sink, code) && m_send.Subscribe(sink, code);
}

bool CSerialPort::RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) {
  return m_receive.Unsubscribe(sink, code) && m_send.Unsubscribe(sink, code);
}

bool CSerialPort::IsOpen() const { return m_device.IsValid(); }

void CSerialPort::Close() {
  m_stop.Set();
  if (m_device.IsValid()) {
    // Ends the reader's pending wait for events. A write to a device that
    // takes nothing would only end by its time-out (27 s a chunk at 75
    // baud): the transmit abort ends it now.
    try {
      m_device.SetMask(0);
    } catch (const aux_std::CStdException&) {
    }
    try {
      m_device.Purge(platform::kPurgeTxAbort);
    } catch (const aux_std::CStdException&) {
    }
  }
  if (m_writer.IsValid()) {
    m_writer.Wait();
    m_writer.Close();
  }
  if (m_reader.IsValid()) {
    m_reader.Wait();
    m_reader.Close();
  }
  if (m_device.IsValid()) m_device.Close();
  m_receive.Reset(false);
  m_send.Reset(false);
  m_settableBaud = 0;
}

void CSerialPort::SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) {
  m_receive.Resize(receiveSize != 0 ? receiveSize : kReceiveSize);
  m_send.Resize(sendSize != 0 ? sendSize : kSendSize);
}

void CSerialPort::GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const {
  receiveSize = m_receive.GetCapacity();
  sendSize = m_send.GetCapacity();
}

void CSerialPort::Purge(std::uint32_t flags) {
  flags &= kPurgeSend | kPurgeReceive;
  if ((flags & kPurgeSend) != 0) m_send.Purge();
  if ((flags & kPurgeReceive) != 0) m_receive.Purge();
  if (flags != 0) m_device.Purge(flags);
}

std::uint32_t CSerialPort::Write(const std::uint8_t* data, std::uint32_t length) {
  if (!m_device.IsValid()) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidHandle);
  m_receive.Read(nullptr, 0);
  return m_send.Write(data, length);
}

std::uint32_t CSerialPort::Read(std::uint8_t* buffer, std::uint32_t length) {
  if (!m_device.IsValid()) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidHandle);
  return m_receive.Read(buffer, length);
}

std::shared_ptr<IPropertySet> CSerialPort::CallFunction(const wchar_t* name,
                                                        const std::shared_ptr<IPropertySet>& parameters) {
  return m_functions.Call(name, parameters);
}

std::shared_ptr<ILocator> CSerialPort::GetLocator() const { return m_locator; }

bool CSerialPort::Control(std::uint32_t code, std::uint32_t& value) {
  CSectionHold hold(m_lock);
  if (code == 0) {
    value = m_tolerateStall ? 1 : 0;
    return true;
  }
  if (code == 1) {
    m_tolerateStall = value != 0;
    return true;
  }
  return false;
}

void CSerialPort::Open() {
  Close();
  try {
    m_stop.Reset();
    const std::wstring name = BstrText(m_locator->GetAddress());
    m_device.Open(name.c_str(), 0);
    std::uint32_t errors = 0;
    platform::COMSTAT status;
    m_device.ClearError(errors, status);
    platform::DCB dcb = EmptyDcb();
    m_device.GetState(dcb);
    m_settableBaud = 0;
    for (const COptionRow& row : BaudRateOptions()) {
      platform::DCB probe = dcb;
      probe.BaudRate = static_cast<std::uint32_t>(row.option.GetValue());
      try {
        m_device.SetState(probe);
        m_settableBaud |= row.bit;
      } catch (const aux_std::CStdException&) {
        // A rate the device refuses is simply not offered.
      }
    }
    m_device.SetState(dcb);
    SetTimeouts(dcb.BaudRate);
    m_device.SetMask(kEventMask);
    try {
      m_device.SetupComm(kReceiveSize, kSendSize);
    } catch (const aux_std::CWinException&) {
    }
    m_device.Purge(kPurgeAll);
    m_writer.Create(&CSerialPort::WriterMain, this);
    m_reader.Create(&CSerialPort::ReaderMain, this);
  } catch (const aux_std::CWinException&) {
    Close();
    throw;
  }
}

void CSerialPort::SetTimeouts(std::uint32_t baudRate) {
  platform::COMMTIMEOUTS timeouts;
  timeouts.WriteTotalTimeoutMultiplier = TransmitTimeMs(baudRate, 1, 0);
  timeouts.WriteTotalTimeoutConstant = kWriteConstantMs;
  m_device.SetTimeouts(timeouts);
}

std::shared_ptr<IPropertySet> CSerialPort::GetSettings() {
  platform::COMMPROP properties;
  m_device.GetProperties(properties);
  platform::DCB dcb = EmptyDcb();
  m_device.GetState(dcb);
  properties.dwSettableBaud |= m_settableBaud;
  return BuildSettings(properties, dcb, kFullAccess);
}

void CSerialPort::ApplySettings(const std::shared_ptr<IPropertySet>& settings) {
  platform::DCB dcb = EmptyDcb();
  m_device.GetState(dcb);
  if (settings != nullptr) dcb = MergeSerialSettings(*settings, dcb);
  m_device.SetState(dcb);
  SetTimeouts(dcb.BaudRate);
}

std::shared_ptr<IPropertySet> CSerialPort::GetLineState() {
  if (!m_device.IsValid()) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidHandle);
  const std::uint32_t word = m_receive.GetLineState();
  auto lines = std::make_shared<CPropertySet>();
  for (const LineRow& row : kLines)
    lines->AddCopy(
        CProperty(row.name, kReadOnly, platform::VT_BOOL, 0, 0, platform::_variant_t((word & row.bit) != 0)));
  return lines;
}

std::shared_ptr<IPropertySet> CSerialPort::BuildSettings(const platform::COMMPROP& properties,
                                                         const platform::DCB& dcb, std::uint32_t access) {
  return BuildSerialSettings(properties, dcb, access);
}

// ---- Workers ----

std::uint32_t CSerialPort::WriterMain(void* port) {
  static_cast<CSerialPort*>(port)->RunWriter();
  return 0;
}

std::uint32_t CSerialPort::ReaderMain(void* port) {
  static_cast<CSerialPort*>(port)->RunReader();
  return 0;
}

void CSerialPort::WorkerFailed(const aux_std::CWinException& error) {
  // Code 6: the device was closed under the worker.
  if (error.GetError() != platform::kErrorInvalidHandle) m_receive.SetError(error);
}

void CSerialPort::RunReader() {
  try {
    std::uint32_t events = platform::kEvRing;
    while (!m_stop.Wait(0)) {
      std::uint32_t errors = 0;
      platform::COMSTAT status;
      if ((events & (platform::kEvErr | platform::kEvRxChar)) != 0) m_device.ClearError(errors, status);
      // A full buffer takes nothing from the device until the user reads:
      // the bytes wait in the device's queue, and none is dropped.
      bool full = false;
      if (status.cbInQue > 0) {
        std::uint32_t n = status.cbInQue;
        std::uint8_t* area = m_receive.ReserveReceive(n);
        full = n == 0;
        if (!full) {
          std::uint32_t count = 0;
          m_device.Read(area, n, count);
          m_receive.CommitReceived(count);
        }
      }
      if ((events & (platform::kEvCts | platform::kEvDsr | platform::kEvRing | platform::kEvRlsd)) != 0) {
        std::uint32_t modem = 0;
        m_device.GetModemStatus(modem);
        m_receive.SetLineState(modem);
      }
      if (full) {
        if (!m_receive.WaitForRoom(platform::kInfinite, m_stop.GetHandle())) break;
        events = platform::kEvRxChar;
        continue;
      }
      events = 0;
      m_device.WaitEvent(events);
    }
  } catch (const aux_std::CWinException& error) {
    // Close clears the event mask, and a wait that starts after that fails:
    // that is the stop, not a fault of the device.
    if (!m_stop.Wait(0)) WorkerFailed(error);
  }
  m_receive.Notify(kNoticeWorkerEnded);
}

void CSerialPort::RunWriter() {
  m_progressTime = platform::GetTickCount();
  m_armed = true;
  // The record outlives the sink bound to it.
  aux_std::COverlapped record;
  const std::shared_ptr<INoticeSink> sink = MakeNoticeSink(&record);
  m_send.Subscribe(sink, kNoticeToSend);
  // Bytes written before the sink was subscribed raised their notice to no
  // one: start with a drain so that they are not left waiting.
  if (m_send.GetCount() != 0) record.GetEvent().Set();
  const platform::HANDLE handles[] = {m_stop.GetHandle(), record.hEvent};
  try {
    for (;;) {
      const std::uint32_t result = platform::WaitForMultipleObjects(2, handles, false, platform::kInfinite);
      if (result == platform::kWaitObject0) break;
      if (result != platform::kWaitObject0 + 1)
        ThrowWin(__LINE__, L"WaitForMultipleObjects", platform::GetLastError());
      if (m_send.GetPending() != 0) {
        record.Reset();
        continue;
      }
      Drain();
    }
  } catch (const aux_std::CWinException& error) {
    if (!m_stop.Wait(0)) WorkerFailed(error);
  }
  m_send.Unsubscribe(sink, 0);
}

void CSerialPort::Drain() {
  for (;;) {
    std::uint32_t n = std::min(m_send.GetCount(), kWriteChunk);
    const std::uint8_t* staged = m_send.PrepareSend(n);
    if (n == 0) return;
    std::uint32_t written = 0;
    m_device.Write(staged, n, written);
    if (written != 0) {
      m_progressTime = platform::GetTickCount();
      m_armed = true;
      m_send.CommitSent(written);
    } else {
      bool tolerate = false;
      {
        CSectionHold hold(m_lock);
        tolerate = m_tolerateStall;
      }
      if (platform::GetTickCount() - m_progressTime > kStallWindowMs && !tolerate) {
        if (!m_armed) ThrowWin(__LINE__, L"__func__", platform::kErrorWriteFault);
        m_progressTime = platform::GetTickCount();
        m_armed = false;
      }
      platform::Sleep(kStallRetryMs);
      m_send.CommitSent(0);
    }
    if (m_send.GetCount() == 0 || m_stop.Wait(0)) return;
  }
}

std::shared_ptr<IPort> MakeSerialPort(const std::shared_ptr<ILocator>& locator) {
  return std::make_shared<CSerialPort>(locator);
}

}  // namespace portlib
