#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/net.h"

namespace aux_std {

// Owns one socket and runs overlapped sends and receives on it. Every failure
// throws CWinException with the failing call's name and WSAGetLastError();
// only the pending outcomes (997, 996) return false, so that the caller waits
// on the record's event. The object takes no lock: two threads may each run
// their own overlapped record on it, and its owner closes it.
class SONDREL_API CSocket {
 public:
  CSocket() = default;
  // Closes the socket as Close does; a failure is not passed on.
  virtual ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // Closes any socket held, then opens a new one and keeps it.
  platform::SOCKET Create(int family, int type, int protocol,
                          platform::WSAPROTOCOL_INFOW* protocolInfo = nullptr, platform::GROUP group = 0,
                          std::uint32_t flags = platform::WSA_FLAG_OVERLAPPED);
  int Connect(const sockaddr* address, int addressLength, platform::WSABUF* callerData = nullptr,
              platform::WSABUF* calleeData = nullptr, platform::QOS* socketQos = nullptr,
              platform::QOS* groupQos = nullptr);
  // True when the operation completed, false when it is pending; the count
  // is stored in both outcomes.
  bool Send(const void* buffer, std::uint32_t length, std::uint32_t& count, std::uint32_t flags,
            platform::WSAOVERLAPPED* overlapped);
  bool Recv(void* buffer, std::uint32_t length, std::uint32_t& count, std::uint32_t& flags,
            platform::WSAOVERLAPPED* overlapped);
  // True when the operation has completed, false while it is incomplete.
  bool GetOverlappedResult(platform::WSAOVERLAPPED* overlapped, std::uint32_t& count, bool wait,
                           std::uint32_t& flags);
  // The number of ready sockets, 0 on time-out; 0xFFFFFFFF waits without limit.
  static int Select(platform::fd_set* readSet, platform::fd_set* writeSet, platform::fd_set* errorSet,
                    std::uint64_t milliseconds);
  // Sets "don't linger" and closes the socket; the socket is closed and
  // forgotten even when one of the two fails, and that failure is thrown.
  void Close();

  bool IsValid() const { return socket_ != platform::INVALID_SOCKET; }
  platform::SOCKET GetHandle() const { return socket_; }

 private:
  platform::SOCKET socket_ = platform::INVALID_SOCKET;
};

// True when the text has exactly four parts between dots, each of decimal
// digits only (an empty part counts) and not above 255. A dot at the very end
// gives no further part.
SONDREL_API bool IsIPv4Address(const std::wstring& text);

}  // namespace aux_std
