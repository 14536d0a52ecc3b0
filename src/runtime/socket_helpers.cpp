#include "runtime/socket_helpers.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/win_error.h"

namespace SocketHelpers {
namespace {

// The message buffer's size in characters, the terminator included.
constexpr std::size_t kMessageChars = 512;

bool SetBlockingMode(platform::SOCKET socket, std::uint32_t nonBlocking) {
  return platform::ioctlsocket(socket, FIONBIO, &nonBlocking) != platform::SOCKET_ERROR;
}

}  // namespace

int lastError() { return platform::WSAGetLastError(); }

bool errorText(int code, CVrnStringT<wchar_t>& text) {
  std::wstring message;
  if (!platform::SystemMessageText(static_cast<std::uint32_t>(code), message)) return false;
  if (message.empty() || message.size() >= kMessageChars) return false;
  text = CVrnStringT<wchar_t>(std::move(message));
  return true;
}

void logError(const char* operation, const char* place) {
  const int code = platform::WSAGetLastError();
  CVrnStringT<wchar_t> text;
  errorText(code, text);
  vrnutils::TraceA("%s in %s    error: %d %ls", operation != nullptr ? operation : "",
                   place != nullptr ? place : "", code, text.c_str());
}

int closeSocket(platform::SOCKET socket) {
  if (socket == platform::INVALID_SOCKET) return 0;
  platform::shutdown(socket, platform::SD_BOTH);
  return platform::closesocket(socket);
}

bool setNonBlocking(platform::SOCKET socket) { return SetBlockingMode(socket, 1); }

bool setBlocking(platform::SOCKET socket) { return SetBlockingMode(socket, 0); }

bool completeConnect(platform::SOCKET socket, std::uint64_t milliseconds, const platform::WakeEvent* wake) {
  if (platform::WSAGetLastError() != platform::kWsaEwouldblock) return false;
  const std::uint64_t limitMs =
      std::min<std::uint64_t>(milliseconds, static_cast<std::uint64_t>(INT64_MAX / platform::kNsPerMs / 4));
  const std::int64_t deadlineNs =
      platform::Clock().nowNs() + static_cast<std::int64_t>(limitMs) * platform::kNsPerMs;
  switch (platform::WaitForConnect(socket, wake, deadlineNs)) {
    case platform::ConnectWait::kTimedOut:
      platform::WSASetLastError(platform::kWsaEtimedout);
      return false;
    case platform::ConnectWait::kWoken:
      platform::WSASetLastError(platform::kWsaEintr);
      return false;
    case platform::ConnectWait::kOutcome:
      break;
  }
  // A refused connect is writable too: only the pending error tells.
  int pending = 0;
  int size = sizeof pending;
  if (platform::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) ==
      platform::SOCKET_ERROR)
    return false;
  if (pending != 0) {
    platform::WSASetLastError(pending);
    return false;
  }
  return true;
}

bool waitConnected(platform::SOCKET socket, int seconds) {
  if (seconds < 0) return false;
  return completeConnect(socket, static_cast<std::uint64_t>(seconds) * 1000);
}

}  // namespace SocketHelpers
