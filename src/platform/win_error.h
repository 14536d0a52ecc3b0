#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

// The error codes the drivers observe are those of the original system:
// Win32 errors and Windows Sockets errors. Linux errors are mapped to them
// here, once, and kept per thread as the "last error".
namespace platform {

// Win32 errors the layer reports.
enum Win32Error : std::uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorWriteFault = 29,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorModNotFound = 126,
  kErrorNegativeSeek = 131,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
  kErrorNoMoreItems = 259,
  kErrorNotOwner = 288,
  kErrorOperationAborted = 995,
  kErrorIoIncomplete = 996,
  kErrorIoPending = 997,
  kErrorIoDevice = 1117,
  kErrorCounterTimeout = 1121,
  kErrorDeviceNotConnected = 1167,
  kErrorConnectionInvalid = 1226,
  kErrorInternalError = 1359,
  kErrorTimeout = 1460,
  kErrorUnsupportedType = 1630,
  kErrorDatatypeMismatch = 1629,
  kErrorUnexpectedRegType = 1804,
};

// Windows Sockets errors the layer reports.
enum WsaError : int {
  kWsaEintr = 10004,
  kWsaEbadf = 10009,
  kWsaEacces = 10013,
  kWsaEfault = 10014,
  kWsaEinval = 10022,
  kWsaEmfile = 10024,
  kWsaEwouldblock = 10035,
  kWsaEinprogress = 10036,
  kWsaEalready = 10037,
  kWsaEnotsock = 10038,
  kWsaEdestaddrreq = 10039,
  kWsaEmsgsize = 10040,
  kWsaEprototype = 10041,
  kWsaEnoprotoopt = 10042,
  kWsaEprotonosupport = 10043,
  kWsaEopnotsupp = 10045,
  kWsaEafnosupport = 10047,
  kWsaEaddrinuse = 10048,
  kWsaEaddrnotavail = 10049,
  kWsaEnetdown = 10050,
  kWsaEnetunreach = 10051,
  kWsaEnetreset = 10052,
  kWsaEconnaborted = 10053,
  kWsaEconnreset = 10054,
  kWsaEnobufs = 10055,
  kWsaEisconn = 10056,
  kWsaEnotconn = 10057,
  kWsaEshutdown = 10058,
  kWsaEtimedout = 10060,
  kWsaEconnrefused = 10061,
  kWsaEhostdown = 10064,
  kWsaEhostunreach = 10065,
  kWsaNotinitialised = 10093,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The calling thread's last error (Win32 and Windows Sockets codes share it).
SONDREL_API std::uint32_t GetLastError();
SONDREL_API void SetLastError(std::uint32_t code);
SONDREL_API int WSAGetLastError();
SONDREL_API void WSASetLastError(int code);

// errno as a Win32 error (ENOENT 2, EACCES 5, EEXIST 80, ENOSPC 112, a
// device that went away 1167, ...); an unknown errno is 31.
SONDREL_API std::uint32_t Win32ErrorFromErrno(int err);
// errno as a Windows Sockets error (EINPROGRESS and EAGAIN 10035,
// ECONNREFUSED 10061, ...); an unknown errno is 10022... never 0.
SONDREL_API int WsaErrorFromErrno(int err);
// A getaddrinfo() result as a Windows Sockets error (11001 and its kin).
SONDREL_API int WsaErrorFromAddrInfo(int gaiError);

// Sets the last error from errno and returns it (Win32 or Sockets form).
SONDREL_API std::uint32_t SetLastErrorFromErrno(int err);
SONDREL_API int WSASetLastErrorFromErrno(int err);

// The system's message for a code the library uses, ending in "\r\n" like
// the original's message table; false for a code it does not know.
SONDREL_API bool SystemMessageText(std::uint32_t code, std::wstring& out);

}  // namespace platform
