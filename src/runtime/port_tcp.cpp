#include "runtime/port_tcp.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/properties.h"
#include "runtime/strings.h"

namespace portlib {

namespace {

const std::wstring& Source() {
  static const std::wstring source = aux_std::SourceText(L"UniPort", L"TCP.cpp");
  return source;
}

constexpr std::uint32_t kBufferSize = 0x10000;
constexpr std::uint32_t kReceiveChunk = 1024;
constexpr std::uint32_t kLoginStepMs = 5000;
// The login keeps at most this much of what it has received while it waits
// for a prompt: a peer that floods without one cannot exhaust memory.
constexpr std::size_t kLoginTextLimit = 0x10000;

[[noreturn]] void ThrowWin(int line, const wchar_t* function, std::uint32_t code) {
  throw aux_std::CWinException(line, Source().c_str(), function, code);
}

// The port text read as _wtol reads it: leading blanks, a sign, digits up to
// the first other character. Anything outside 0..65535 is refused rather
// than cut to 16 bits.
std::uint16_t ParsePortNumber(const std::wstring& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == L' ' || (text[at] >= L'\t' && text[at] <= L'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = value * 10 + static_cast<std::uint32_t>(text[at] - L'0');
    if (value > 0xFFFF) ThrowWin(__LINE__, L"_wtol", platform::kErrorInvalidParameter);
  }
  if (negative && value != 0) ThrowWin(__LINE__, L"_wtol", platform::kErrorInvalidParameter);
  return static_cast<std::uint16_t>(value);
}

// The host's IPv4 address in network order. A text that looks like a dotted
// address but does not parse (an empty part) is refused, never taken as the
// broadcast address that inet_addr answers for it.
std::uint32_t ResolveHost(const std::wstring& host) {
  const std::string narrow = platform::WideToUtf8(host);
  if (aux_std::IsIPv4Address(host)) {
    const std::uint32_t address = platform::inet_addr(narrow.c_str());
    if (address == INADDR_NONE && narrow != "255.255.255.255")
      ThrowWin(__LINE__, L"inet_addr", platform::kWsaHostNotFound);
    return address;
  }
  in_addr found{};
  if (!platform::GetHostAddressIPv4(narrow.c_str(), found))
    ThrowWin(__LINE__, L"gethostbyname", static_cast<std::uint32_t>(platform::WSAGetLastError()));
  return found.s_addr;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The prompts are ASCII: case is folded on ASCII letters only, so that a
// multibyte sequence split between two receives is never mangled.
bool Contains(std::string_view text, std::string_view what, bool caseSensitive) {
  if (caseSensitive) return text.find(what) != std::string_view::npos;
  return std::search(text.begin(), text.end(), what.begin(), what.end(),
                     [](char a, char b) { return UpperAscii(a) == UpperAscii(b); }) != text.end();
}

bool HasLineBreak(const std::wstring& text) {
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring::npos;
}

// Overwrites a text that held a secret before its storage is freed.
void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

void Wipe(std::wstring& text) {
  volatile wchar_t* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

CTcpPort::CTcpPort(const std::shared_ptr<ILocator>& locator)
    : m_locator(locator), m_stop(nullptr, true, false), m_send(kBufferSize), m_receive(kBufferSize) {}

CTcpPort::~CTcpPort() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the workers are stopped and the socket forgotten.
  }
}

bool CTcpPort::AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) {
  return m_receive.Subscribe(sink, code) && m_send.Subscribe(sink, code);
}

bool CTcpPort::RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) {
  return m_receive.Unsubscribe(sink, code) && m_send.Unsubscribe(sink, code);
}

bool CTcpPort::IsOpen() const { return m_socket.IsValid(); }

void CTcpPort::Close() {
  m_stop.Set();
  // Both workers wait on the stop event and never block elsewhere, so the
  // joins end also when the peer is silent or gone.
  if (m_sender.IsValid()) {
    m_sender.Wait();
    m_sender.Close();
  }
  if (m_receiver.IsValid()) {
    m_receiver.Wait();
    m_receiver.Close();
  }
  // Closing ends the receive still pending into the staging area before the
  // buffers are emptied.
  if (m_socket.IsValid()) m_socket.Close();
  m_loginRest.clear();
  m_receive.Reset(false);
  m_send.Reset(false);
}

void CTcpPort::SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) {
  m_receive.Resize(receiveSize != 0 ? receiveSize : kBufferSize);
  m_send.Resize(sendSize != 0 ? sendSize : kBufferSize);
}

void CTcpPort::GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const {
  receiveSize = m_receive.GetCapacity();
  sendSize = m_send.GetCapacity();
}

void CTcpPort::Purge(std::uint32_t flags) {
  if ((flags & kPurgeSend) != 0) m_send.Purge();
  if ((flags & kPurgeReceive) != 0) m_receive.Purge();
}

std::uint32_t CTcpPort::Write(const std::uint8_t* data, std::uint32_t length) {
  if (!m_socket.IsValid()) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidHandle);
  return m_send.Write(data, length);
}

std::uint32_t CTcpPort::Read(std::uint8_t* buffer, std::uint32_t length) {
  if (!m_socket.IsValid()) ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidHandle);
  return m_receive.Read(buffer, length);
}

std::shared_ptr<IPropertySet> CTcpPort::CallFunction(const wchar_t* name,
                                                     const std::shared_ptr<IPropertySet>& parameters) {
  return m_functions.Call(name, parameters);
}

std::shared_ptr<ILocator> CTcpPort::GetLocator() const { return m_locator; }

bool CTcpPort::Control(std::uint32_t /*code*/, std::uint32_t& /*value*/) { return false; }

std::shared_ptr<IPropertySet> CTcpPort::GetSettings() { return nullptr; }

void CTcpPort::ApplySettings(const std::shared_ptr<IPropertySet>& /*settings*/) {}

std::shared_ptr<IPropertySet> CTcpPort::GetLineState() { return nullptr; }

void CTcpPort::Open() {
  Close();
  try {
    std::wstring password = BstrText(m_locator->GetDescription());
    // The password goes out as one line: a line break inside it would end
    // the line early and send the rest as a command of its own.
    if (HasLineBreak(password)) {
      Wipe(password);
      ThrowWin(__LINE__, L"__func__", platform::kErrorInvalidParameter);
    }
    try {
      Connect();
      Login(password);
    } catch (...) {
      Wipe(password);
      throw;
    }
    Wipe(password);
    m_sender.Create(&CTcpPort::SenderMain, this);
    m_receiver.Create(&CTcpPort::ReceiverMain, this);
  } catch (const aux_std::CWinException&) {
    Close();
    throw;
  }
}

void CTcpPort::Connect() {
  const std::wstring host = BstrText(m_locator->GetAddress());
  const std::wstring portText = BstrText(m_locator->GetPort());
  m_stop.Reset();
  m_sendRecord.Reset();
  m_receiveRecord.Reset();
  m_socket.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, platform::WSA_FLAG_OVERLAPPED);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ParsePortNumber(portText));
  address.sin_addr.s_addr = ResolveHost(host);
  m_socket.Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

void CTcpPort::Login(const std::wstring& password) {
  std::string received;
  try {
    WaitForText(received, kLoginStepMs, "}}\r\n", false);
  } catch (const aux_std::CWinException& error) {
    if (error.GetError() == platform::kErrorTimeout) return;  // the peer wants no login
    throw;
  }
  if (const std::size_t end = received.find("}}\r\n"); end != std::string::npos) received.erase(0, end + 4);

  WaitForText(received, kLoginStepMs, "Login:", false);
  SendText("\r\n", kLoginStepMs);

  std::string line = platform::WideToUtf8(password) + "\r\n";
  received.clear();
  try {
    WaitForText(received, kLoginStepMs, "Password:", false);
    SendText(line, kLoginStepMs);
  } catch (...) {
    Wipe(line);
    throw;
  }
  Wipe(line);

  received.clear();
  WaitForText(received, kLoginStepMs, "\r", false);
  std::string rest;
  if (const std::size_t end = received.find('\r'); end != std::string::npos) {
    // What follows the reply line in the same segment is the stream's first
    // bytes: it goes to the receive buffer, not away with the reply.
    std::size_t from = end + 1;
    if (from < received.size() && received[from] == '\n') ++from;
    rest = received.substr(from);
    received.resize(end);
  }
  if (received.compare(0, 2, "RE") == 0) {
    // What does not fit waits for the receiver, which stores it first.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    const std::uint32_t stored = m_receive.Store(bytes, static_cast<std::uint32_t>(rest.size()));
    m_loginRest.assign(bytes + stored, bytes + rest.size());
    return;
  }
  const std::wstring reply = platform::Utf8ToWide(received);
  const std::wstring text =
      aux_std::CompareNoCase(reply, L"login incorrect") == 0 ? std::wstring(L"Invalid password.") : reply;
  throw aux_std::CCommException(__LINE__, Source().c_str(), L"__func__", text.c_str(), L"Receiver");
}

void CTcpPort::WaitForText(std::string& received, std::uint32_t milliseconds, const std::string& text,
                           bool caseSensitive) {
  const std::uint32_t start = platform::GetTickCount();
  char area[kReceiveChunk];
  for (;;) {
    if (Contains(received, text, caseSensitive)) return;
    if (received.size() > kLoginTextLimit) received.erase(0, received.size() - kLoginTextLimit);
    const std::uint32_t elapsed = platform::GetTickCount() - start;
    if (elapsed >= milliseconds) ThrowWin(__LINE__, L"__func__", platform::kErrorTimeout);
    platform::fd_set readable;
    platform::FdSet(m_socket.GetHandle(), readable);
    if (aux_std::CSocket::Select(&readable, nullptr, nullptr, milliseconds - elapsed) == 0) continue;
    std::uint32_t count = 0;
    std::uint32_t flags = 0;
    if (!m_socket.Recv(area, sizeof area, count, flags, &m_receiveRecord))
      m_socket.GetOverlappedResult(&m_receiveRecord, count, true, flags);
    if (count == 0) ThrowWin(__LINE__, L"__func__", platform::kWsaEconnrefused);
    received.append(area, count);
  }
}

void CTcpPort::SendText(const std::string& text, std::uint32_t milliseconds) {
  const std::uint32_t start = platform::GetTickCount();
  std::string_view rest = text;
  while (!rest.empty()) {
    std::uint32_t count = 0;
    if (!m_socket.Send(rest.data(), static_cast<std::uint32_t>(rest.size()), count, 0, &m_sendRecord)) {
      std::uint32_t flags = 0;
      m_socket.GetOverlappedResult(&m_sendRecord, count, true, flags);
    }
    rest.remove_prefix(std::min<std::size_t>(count, rest.size()));
    if (!rest.empty() && platform::GetTickCount() - start >= milliseconds)
      ThrowWin(__LINE__, L"__func__", platform::kErrorTimeout);
  }
}

std::uint32_t CTcpPort::SenderMain(void* port) {
  static_cast<CTcpPort*>(port)->RunSender();
  return 0;
}

std::uint32_t CTcpPort::ReceiverMain(void* port) {
  static_cast<CTcpPort*>(port)->RunReceiver();
  return 0;
}

void CTcpPort::RunSender() {
  // The record outlives the sink bound to it.
  aux_std::COverlapped wake;
  const std::shared_ptr<INoticeSink> sink = MakeNoticeSink(&wake);
  m_send.Subscribe(sink, kNoticeToSend);
  // Bytes written between the start of the thread and the subscription
  // raised their notice before anyone listened.
  wake.GetEvent().Set();
  const platform::HANDLE handles[] = {m_stop.GetHandle(), wake.hEvent, m_sendRecord.hEvent};
  // A send of the record is in flight: its bytes are staged and must not be
  // staged again, even after a purge emptied the buffer.
  bool inFlight = false;
  try {
    for (;;) {
      const std::uint32_t result = platform::WaitForMultipleObjects(3, handles, false, platform::kInfinite);
      if (result == platform::kWaitObject0) break;
      if (result == platform::kWaitObject0 + 1) {
        if (inFlight || m_send.GetPending() != 0) {
          wake.Reset();
          continue;
        }
        for (;;) {
          std::uint32_t n = m_send.GetCount();
          const std::uint8_t* staged = m_send.PrepareSend(n);
          if (n == 0) break;
          std::uint32_t sent = 0;
          if (!m_socket.Send(staged, n, sent, 0, &m_sendRecord)) {
            inFlight = true;
            break;
          }
          m_sendRecord.Reset();
          if (sent != 0) m_send.CommitSent(sent);
          if (m_send.GetCount() == 0 || sent == 0) break;
        }
      } else if (result == platform::kWaitObject0 + 2) {
        std::uint32_t count = 0;
        std::uint32_t flags = 0;
        inFlight = false;
        m_socket.GetOverlappedResult(&m_sendRecord, count, true, flags);
        m_send.CommitSent(count);
      } else {
        ThrowWin(__LINE__, L"WaitForMultipleObjects", platform::GetLastError());
      }
    }
  } catch (const aux_std::CWinException& error) {
    m_receive.SetError(error);
  }
  m_send.Unsubscribe(sink, 0);
}

bool CTcpPort::StoreLoginRest() {
  std::size_t done = 0;
  while (done < m_loginRest.size()) {
    done += m_receive.Store(m_loginRest.data() + done, static_cast<std::uint32_t>(m_loginRest.size() - done));
    if (done < m_loginRest.size() && !m_receive.WaitForRoom(platform::kInfinite, m_stop.GetHandle()))
      return false;
  }
  return true;
}

void CTcpPort::RunReceiver() {
  const platform::HANDLE handles[] = {m_stop.GetHandle(), m_receiveRecord.hEvent};
  try {
    bool running = StoreLoginRest();
    while (running) {
      // A full buffer takes nothing from the socket until the user reads:
      // the peer is held back by the connection's window, and no byte that
      // arrived is dropped.
      std::uint32_t room = kReceiveChunk;
      std::uint8_t* area = m_receive.ReserveReceive(room);
      if (room == 0) {
        running = m_receive.WaitForRoom(platform::kInfinite, m_stop.GetHandle());
        continue;
      }
      std::uint32_t count = 0;
      std::uint32_t flags = 0;
      if (m_socket.Recv(area, room, count, flags, &m_receiveRecord)) {
        if (count == 0) ThrowWin(__LINE__, L"__func__", platform::kErrorConnectionInvalid);
        m_receive.CommitReceived(count);
        continue;
      }
      const std::uint32_t result = platform::WaitForMultipleObjects(2, handles, false, platform::kInfinite);
      if (result == platform::kWaitObject0) break;
      if (result != platform::kWaitObject0 + 1)
        ThrowWin(__LINE__, L"WaitForMultipleObjects", platform::GetLastError());
      m_socket.GetOverlappedResult(&m_receiveRecord, count, true, flags);
      m_receive.CommitReceived(count);
    }
  } catch (const aux_std::CWinException& error) {
    m_receive.SetError(error);
  }
  m_receive.Notify(kNoticeWorkerEnded);
}

std::shared_ptr<IPort> MakeTcpPort(const std::shared_ptr<ILocator>& locator) {
  return std::make_shared<CTcpPort>(locator);
}

}  // namespace portlib
