#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/kernel.h"
#include "platform/wake_event.h"

// The socket calls of the original system, on POSIX sockets. A socket is the
// file descriptor; addresses, levels and option names are the system's own
// (sockaddr_in, SOL_SOCKET, SO_REUSEADDR, FIONBIO ...). Every failing call
// returns SOCKET_ERROR (or INVALID_SOCKET) and sets WSAGetLastError() from
// errno. Sends never raise SIGPIPE.
namespace platform {

using SOCKET = std::uintptr_t;
using GROUP = unsigned int;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

// WSASocketW flags. Every socket here can run overlapped operations.
inline constexpr std::uint32_t WSA_FLAG_OVERLAPPED = 0x01;

// Closing returns at once while the system still delivers pending data.
inline constexpr int SO_DONTLINGER = ~SO_LINGER;

// shutdown() directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

struct WSADATA {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
};

// Protocol records and quality of service are not supported: pass null.
struct WSAPROTOCOL_INFOW;
struct QOS;

struct WSABUF {
  std::uint32_t len = 0;
  char* buf = nullptr;
};

// The overlapped-operation record is the kernel's (Internal holds
// kStatusPending while the operation runs, then its sockets error or 0;
// InternalHigh the bytes moved). The record's event, when it has one, is
// reset when an operation starts and set when it completes.
using WSAOVERLAPPED = OVERLAPPED;
using WSAEVENT = HANDLE;

// A socket set in the original's shape: a count and an array, so that any
// descriptor number fits (select below is built on poll).
inline constexpr unsigned int FD_SETSIZE_SOCKETS = 64;
struct fd_set {
  unsigned int fd_count = 0;
  SOCKET fd_array[FD_SETSIZE_SOCKETS] = {};
};
SONDREL_API void FdZero(fd_set& set);
// Adds s once; a full set stays as it is.
SONDREL_API void FdSet(SOCKET s, fd_set& set);
SONDREL_API void FdClr(SOCKET s, fd_set& set);
SONDREL_API bool FdIsSet(SOCKET s, const fd_set& set);

// Always 0: there is nothing to start or stop.
SONDREL_API int WSAStartup(std::uint16_t version, WSADATA* data);
SONDREL_API int WSACleanup();

SONDREL_API SOCKET socket(int family, int type, int protocol);
// info must be null and group 0 (else 10022).
SONDREL_API SOCKET WSASocketW(int family, int type, int protocol, WSAPROTOCOL_INFOW* info, GROUP group,
                              std::uint32_t flags);
SONDREL_API int connect(SOCKET s, const sockaddr* address, int length);
// Connect data and quality of service are not supported (10045 when given).
SONDREL_API int WSAConnect(SOCKET s, const sockaddr* address, int length, WSABUF* callerData,
                           WSABUF* calleeData, QOS* socketQos, QOS* groupQos);
SONDREL_API int bind(SOCKET s, const sockaddr* address, int length);
SONDREL_API int listen(SOCKET s, int backlog);
// address and length may be null.
SONDREL_API SOCKET accept(SOCKET s, sockaddr* address, int* length);
SONDREL_API int send(SOCKET s, const char* buffer, int length, int flags);
SONDREL_API int recv(SOCKET s, char* buffer, int length, int flags);
SONDREL_API int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
// from and fromLength may be null.
SONDREL_API int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
SONDREL_API int shutdown(SOCKET s, int how);
// Closes the descriptor; pending overlapped operations on it end with 995.
SONDREL_API int closesocket(SOCKET s);
SONDREL_API int setsockopt(SOCKET s, int level, int name, const char* value, int length);
SONDREL_API int getsockopt(SOCKET s, int level, int name, char* value, int* length);
SONDREL_API int getsockname(SOCKET s, sockaddr* address, int* length);
// FIONBIO (0 blocking, else non-blocking) and FIONREAD (bytes readable).
SONDREL_API int ioctlsocket(SOCKET s, long command, std::uint32_t* argument);

// Waits until a socket of the sets is ready or the time-out passes (null: no
// limit), measured on the layer's clock; nfds is ignored. The sets keep the
// ready sockets; the result counts them (once per set), 0 on time-out. No
// socket at all, or a negative time, is 10022; a set holding no open
// descriptor is 10038. A pending error counts as ready for writing, as on
// Linux, and also puts the socket in the error set.
SONDREL_API int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, const timeval* timeout);

// What ended the wait for a non-blocking connect.
enum class ConnectWait {
  kOutcome,   // the connect succeeded or failed: SO_ERROR tells which
  kWoken,     // the wake-up was set
  kTimedOut,  // the deadline came
};

// Waits until the connect under way on s has an outcome, `wake` (null: none)
// is set, or the layer's clock reaches deadlineNs, so that a connect that
// the peer never answers can be given up at once. A failed wait counts as an
// outcome: reading SO_ERROR then fails too.
SONDREL_API ConnectWait WaitForConnect(SOCKET s, const WakeEvent* wake, std::int64_t deadlineNs);

// The first IPv4 address of a host name or numeric text, in network order
// (thread-safe; getaddrinfo). false sets the sockets error (11001 and kin).
SONDREL_API bool GetHostAddressIPv4(const char* host, in_addr& address);
// A dotted IPv4 text in network order; INADDR_NONE when it is not one.
SONDREL_API std::uint32_t inet_addr(const char* text);
// The dotted text of an IPv4 address (thread-safe).
SONDREL_API std::string InetToText(const in_addr& address);

// Overlapped send and receive. Without a record they block like send/recv.
// With one: 0 when the operation completed at once (count set, event set),
// else SOCKET_ERROR with 997 when it is pending, or with its error. A pending
// operation completes in the background while the record and the buffer stay
// alive; a send moves what the socket takes, which may be less than asked.
SONDREL_API int WSASend(SOCKET s, WSABUF* buffers, std::uint32_t bufferCount, std::uint32_t* sent,
                        std::uint32_t flags, WSAOVERLAPPED* overlapped, void* completionRoutine);
SONDREL_API int WSARecv(SOCKET s, WSABUF* buffers, std::uint32_t bufferCount, std::uint32_t* received,
                        std::uint32_t* flags, WSAOVERLAPPED* overlapped, void* completionRoutine);
// The outcome of an overlapped operation: true when done (count set); false
// with 996 while it runs and wait is false, or with the operation's error.
// With wait set it blocks until the operation ends.
SONDREL_API bool WSAGetOverlappedResult(SOCKET s, WSAOVERLAPPED* overlapped, std::uint32_t* transferred,
                                        bool wait, std::uint32_t* flags);

}  // namespace platform
