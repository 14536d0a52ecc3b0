#include "runtime/socket_helpers.h"

#include <string>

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

bool completeConnect(platform::SOCKET socket, std::uint64_t milliseconds) {
  if (platform::WSAGetLastError() != platform::kWsaEwouldblock) return false;
  platform::fd_set writeSet;
  platform::fd_set errorSet;
  platform::FdSet(socket, writeSet);
  platform::FdSet(socket, errorSet);
  timeval limit{};
  limit.tv_sec = static_cast<decltype(limit.tv_sec)>(milliseconds / 1000);
  limit.tv_usec = static_cast<decltype(limit.tv_usec)>((milliseconds % 1000) * 1000);
  const int ready = platform::select(static_cast<int>(socket + 1), nullptr, &writeSet, &errorSet, &limit);
  if (ready == platform::SOCKET_ERROR) return false;
  if (ready == 0) {
    platform::WSASetLastError(platform::kWsaEtimedout);
    return false;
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
  return !platform::FdIsSet(socket, errorSet) && platform::FdIsSet(socket, writeSet);
}

bool waitConnected(platform::SOCKET socket, int seconds) {
  if (seconds < 0) return false;
  return completeConnect(socket, static_cast<std::uint64_t>(seconds) * 1000);
}

}  // namespace SocketHelpers
