#include "runtime/socket.h"

#include <vector>

#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/strings.h"

namespace aux_std {
namespace {

const std::wstring& Source() {
  static const std::wstring text = SourceText(L"AuxStd", L"Socket.cpp");
  return text;
}

constexpr std::uint64_t kInfiniteMs = 0xFFFFFFFFu;

}  // namespace

CSocket::~CSocket() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the socket is closed and forgotten anyway.
  }
}

platform::SOCKET CSocket::Create(int family, int type, int protocol,
                                 platform::WSAPROTOCOL_INFOW* protocolInfo, platform::GROUP group,
                                 std::uint32_t flags) {
  Close();
  socket_ = platform::WSASocketW(family, type, protocol, protocolInfo, group, flags);
  if (socket_ == platform::INVALID_SOCKET) AUX_THROW_WIN(Source(), L"WSASocket", platform::WSAGetLastError());
  return socket_;
}

int CSocket::Connect(const sockaddr* address, int addressLength, platform::WSABUF* callerData,
                     platform::WSABUF* calleeData, platform::QOS* socketQos, platform::QOS* groupQos) {
  const int result =
      platform::WSAConnect(socket_, address, addressLength, callerData, calleeData, socketQos, groupQos);
  if (result == platform::SOCKET_ERROR) AUX_THROW_WIN(Source(), L"WSAConnect", platform::WSAGetLastError());
  return result;
}

bool CSocket::Send(const void* buffer, std::uint32_t length, std::uint32_t& count, std::uint32_t flags,
                   platform::WSAOVERLAPPED* overlapped) {
  // The system only reads a send buffer.
  platform::WSABUF one{length, static_cast<char*>(const_cast<void*>(buffer))};
  count = 0;
  if (platform::WSASend(socket_, &one, 1, &count, flags, overlapped, nullptr) == 0) return true;
  const int error = platform::WSAGetLastError();
  if (error == static_cast<int>(platform::kErrorIoPending)) return false;
  AUX_THROW_WIN(Source(), L"WSASend", error);
}

bool CSocket::Recv(void* buffer, std::uint32_t length, std::uint32_t& count, std::uint32_t& flags,
                   platform::WSAOVERLAPPED* overlapped) {
  platform::WSABUF one{length, static_cast<char*>(buffer)};
  count = 0;
  if (platform::WSARecv(socket_, &one, 1, &count, &flags, overlapped, nullptr) == 0) return true;
  const int error = platform::WSAGetLastError();
  if (error == static_cast<int>(platform::kErrorIoPending)) return false;
  AUX_THROW_WIN(Source(), L"WSARecv", error);
}

bool CSocket::GetOverlappedResult(platform::WSAOVERLAPPED* overlapped, std::uint32_t& count, bool wait,
                                  std::uint32_t& flags) {
  count = 0;
  if (platform::WSAGetOverlappedResult(socket_, overlapped, &count, wait, &flags)) return true;
  const int error = platform::WSAGetLastError();
  if (error == static_cast<int>(platform::kErrorIoIncomplete)) return false;
  AUX_THROW_WIN(Source(), L"WSAGetOverlappedResult", error);
}

int CSocket::Select(platform::fd_set* readSet, platform::fd_set* writeSet, platform::fd_set* errorSet,
                    std::uint64_t milliseconds) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
  limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  const int ready =
      platform::select(0, readSet, writeSet, errorSet, milliseconds == kInfiniteMs ? nullptr : &limit);
  if (ready == platform::SOCKET_ERROR) AUX_THROW_WIN(Source(), L"select", platform::WSAGetLastError());
  return ready;
}

void CSocket::Close() {
  if (!IsValid()) return;
  const platform::SOCKET s = socket_;
  socket_ = platform::INVALID_SOCKET;
  const int dontLinger = 1;
  const bool lingerSet =
      platform::setsockopt(s, SOL_SOCKET, platform::SO_DONTLINGER, reinterpret_cast<const char*>(&dontLinger),
                           sizeof dontLinger) != platform::SOCKET_ERROR;
  const int lingerError = lingerSet ? 0 : platform::WSAGetLastError();
  // The socket is closed also when the option could not be set: a socket
  // that is forgotten but open would leak.
  const bool closed = platform::closesocket(s) != platform::SOCKET_ERROR;
  if (!lingerSet) AUX_THROW_WIN(Source(), L"setsockopt", lingerError);
  if (!closed) AUX_THROW_WIN(Source(), L"closesocket", platform::WSAGetLastError());
}

bool IsIPv4Address(const std::wstring& text) {
  // Split at "." without a trailing empty element; an empty text has no part.
  std::vector<std::wstring> parts;
  Split(text, L'.', parts, false);
  if (parts.size() != 4) return false;
  for (const std::wstring& part : parts) {
    unsigned value = 0;
    for (wchar_t c : part) {
      if (c < L'0' || c > L'9') return false;
      value = value * 10 + static_cast<unsigned>(c - L'0');
      if (value > 255) return false;
    }
  }
  return true;
}

}  // namespace aux_std
