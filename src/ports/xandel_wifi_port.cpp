/*
 * This port carries driver traffic over two library handles, a connection and the text channel
 * opened on top of it, with 0 meaning that there is none. connect closes any earlier link, checks
 * the host and password texts, connects, answers a password request and hands over to
 * openRemoteCom, which opens the channel. Received bytes reach the caller through readText, and
 * sent ones go through send; both report the traffic to the notify calls. The handles are atomic
 * so that isOpen needs no lock, while linkLock_ keeps connecting and closing apart.
 */
#include "ports/xandel_wifi_port.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/app_settings.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace vrn::comm::vrn_ports {
namespace {

constexpr wchar_t kControlledBy[] = L"\n\nInstrument is being controlled by ";

bool HoldsLineBreakOrNul(std::string_view text) {
  // The explicit length 3 is needed because a view made from the literal alone would end before
  // the NUL and never search for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The narrow text the library takes, or false (and a line naming only what)
// when it does not fit or could break the library's text.
bool NarrowField(const std::wstring& wide, std::size_t limit, const char* what, std::string& out) {
  out = platform::WideToUtf8(wide);
  // The limit counts UTF-8 bytes after conversion, not typed characters: a 31-character host with
  // one "é" takes 32 bytes and is refused.
  if (out.size() > limit) {
    vrnutils::TraceA("XandelWiFiPort::connect: the %s is longer than %zu characters; not connecting", what,
                     limit);
    return false;
  }
  // The texts are handed on through c_str(), so a NUL inside would silently cut them short.
  if (HoldsLineBreakOrNul(out)) {
    vrnutils::TraceA("XandelWiFiPort::connect: the %s holds CR, LF or NUL; not connecting", what);
    return false;
  }
  return true;
}

}  // namespace

XandelWiFiPort::XandelWiFiPort() : XandelWiFiPort(GetRemoteControlLibrary()) {}

XandelWiFiPort::XandelWiFiPort(std::shared_ptr<RemoteControlLibrary> library) : library_(std::move(library)) {
  // library_ is used without null checks elsewhere, so a null argument is replaced by the
  // installed library here.
  if (library_ == nullptr) library_ = GetRemoteControlLibrary();
}

XandelWiFiPort::~XandelWiFiPort() { XandelWiFiPort::close(); }

bool XandelWiFiPort::connect(const std::wstring& host, const std::wstring& password, int mode) {
  // The mutex is recursive because close and openRemoteCom lock it again while connect holds it.
  std::scoped_lock guard(linkLock_);
  // The old link goes before the new fields are checked, so a refused host or password also leaves
  // the port closed.
  close();
  std::string narrowHost;
  std::string narrowPassword;
  if (!NarrowField(host, kHostLimit, "host", narrowHost) ||
      !NarrowField(password, kPasswordLimit, "password", narrowPassword))
    return false;

  int needPassword = 0;
  const Handle connection = library_->Connect(narrowHost.c_str(), needPassword);
  connection_.store(connection);
  vrnutils::TraceA("WIFI: connection to %s %s", narrowHost.c_str(), connection != 0 ? "succeeded" : "failed");
  if (connection == 0) {
    vrnutils::TraceA("REM_Connect failed");
    return false;
  }
  // The password is passed on only when the controller asked for one. A rejected one needs no
  // return here: dropConnection clears the handle, and openRemoteCom then returns false at its
  // test for 0.
  if (needPassword == 1 && library_->CheckPassword(connection, narrowPassword.c_str()) != 1) {
    vrnutils::TraceA("REM_CheckPassword failed");
    dropConnection();
  }
  return openRemoteCom(mode, "QJ");
}

// Needs a connection handle already stored, by connect or by setConnection. Only a failed COMOpen
// is fatal, and it gives up the connection too; failures of the version, wait time, COMStopSurv
// and message calls are traced and the port still opens.
bool XandelWiFiPort::openRemoteCom(int mode, const char* tag) {
  std::scoped_lock guard(linkLock_);
  const Handle connection = connection_.load();
  if (connection == 0) return false;
  std::uint16_t version = 0;
  if (library_->GetVersion(connection, version) != 0) vrnutils::TraceA("Xandel lib version %u", version);
  if (library_->SetWaitTime(connection, kWaitTimeMs) != 1) vrnutils::TraceA("REM_SetWaitTime false");

  const Handle com = library_->COMOpen(connection, mode);
  if (com == 0) {
    vrnutils::TraceA("REM_COMOpen failed");
    dropConnection();
    return false;
  }
  // From this store on isOpen reports true, before the remaining set-up calls have run.
  com_.store(com);
  if (library_->COMStopSurv(com) != 1) vrnutils::TraceA("REM_COMStopSurv false");
  const std::wstring text = kControlledBy + qfutils::GetApplicationTitle();
  if (library_->DispMessage(connection, 1, text.c_str()) != 1) vrnutils::TraceA("REM_DispMessage false");
  setLogNames(tag);
  return true;
}

void XandelWiFiPort::dropConnection() {
  // The exchange takes the handle out before it is used, so no second caller can disconnect it
  // again. A failed Disconnect is traced and not retried.
  const Handle connection = connection_.exchange(0);
  if (connection != 0 && library_->Disconnect(connection) == 0) vrnutils::TraceA("REM_Disconnect failed");
}

void XandelWiFiPort::close() {
  std::scoped_lock guard(linkLock_);
  // The channel is closed before the connection that carries it. Both handles may already be 0, so
  // closing twice, or after a half-made connect, does nothing more.
  if (const Handle com = com_.exchange(0); com != 0 && library_->COMClose(com) == 0)
    vrnutils::TraceA("REM_COMClose failed");
  dropConnection();
}

bool XandelWiFiPort::isOpen() { return connection_.load() != 0 && com_.load() != 0; }

unsigned long XandelWiFiPort::getLinkHandle() { return connection_.load(); }

bool XandelWiFiPort::isLinkAlive() {
  if (!isOpen()) return false;
  const Handle connection = connection_.load();
  // LineCheck is asked only when ConnectCheck has passed.
  return library_->ConnectCheck(connection) != 0 && library_->LineCheck(connection) != 0;
}

bool XandelWiFiPort::receiveByte(unsigned char*, const AsyncTimer&) { return false; }

int XandelWiFiPort::receiveImmediately(unsigned char* buffer, unsigned int size) {
  unsigned int count = 0;
  // 0 stands for no data, a closed port and a failed receive alike.
  return readText(0, buffer, size, count, 1) ? static_cast<int>(count) : 0;
}

bool XandelWiFiPort::readText(int, unsigned char* buffer, unsigned int size, unsigned int& count,
                              std::uint32_t timeoutMs) {
  count = 0;
  if (!isOpen() || buffer == nullptr || size == 0) return false;
  const int received = library_->COMRecv(com_.load(), buffer, size, timeoutMs);
  if (received <= 0) return false;
  // The library's word is not trusted beyond the room it was given.
  count = std::min(static_cast<unsigned int>(received), size);
  notifyReceived(buffer, count);
  return true;
}

int XandelWiFiPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  // One receive, not a loop: it returns whatever that call brought, perhaps fewer than size bytes.
  // With 250 ms left the library may wait up to 250 ms; with the deadline passed, one 1 ms try is
  // still made, so bytes already waiting can be fetched.
  if (!isOpen()) return 0;
  const std::int64_t remaining = timer.remainingMs();
  if (remaining < 1) return receiveImmediately(buffer, size);
  unsigned int count = 0;
  const auto timeoutMs = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, UINT32_MAX));
  return readText(0, buffer, size, count, timeoutMs) ? static_cast<int>(count) : 0;
}

IPort::RetCode XandelWiFiPort::send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) {
  if (!isOpen()) return PortError;
  // The timer decides only whether the send starts; COMSend is given no time limit.
  if (timer.remainingMs() < 1) return NoTime;
  if (library_->COMSend(com_.load(), data, size) == 0) {
    vrnutils::TraceA("REM_COMSend false: %s", describeSend(data, size).c_str());
    return WriteFailed;
  }
  notifySent(data, size);
  return Ok;
}

// No input is read or dropped here; the result only tells whether the port is open.
IPort::RetCode XandelWiFiPort::purge() { return isOpen() ? Ok : PortError; }

}  // namespace vrn::comm::vrn_ports
