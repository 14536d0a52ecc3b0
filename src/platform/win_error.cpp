/*
 * Turns errno values and getaddrinfo() results into Win32 and Windows Sockets codes and keeps the
 * latest code in one slot per thread. The conversions scan constant tables from the top, take the
 * first matching row and fall back to a general error. The setters that start from an errno
 * convert it, store the code and return it, so a caller can report and record a failure in one
 * step. Message texts come from a third table that serves both families of codes.
 */
#include "platform/win_error.h"

#include <netdb.h>

#include <cerrno>

namespace platform {
namespace {

// One slot serves both families, so a socket error replaces a Win32 error set earlier on the same
// thread and the other way round. Threads start at 0 and never see each other's value.
thread_local std::uint32_t t_lastError = 0;

struct ErrnoRow {
  int err;
  std::uint32_t code;
};

// Several errno values may share a code, but an errno needs only one row, since the first match
// wins. EAGAIN has no row of its own because on Linux it is the same number as EWOULDBLOCK, and
// ENOTSUP likewise equals EOPNOTSUPP. The row for 0 makes an errno of 0 a success instead of the
// fallback.
constexpr ErrnoRow kWin32FromErrno[] = {
    {0, kErrorSuccess},
    {EPERM, kErrorAccessDenied},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {EFAULT, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EBUSY, kErrorBusy},
    {EWOULDBLOCK, kErrorSharingViolation},
    {EPIPE, kErrorBrokenPipe},
    {EINTR, kErrorOperationAborted},
    {ECANCELED, kErrorOperationAborted},
    {EIO, kErrorIoDevice},
    {ENXIO, kErrorDeviceNotConnected},
    {ENODEV, kErrorDeviceNotConnected},
    {ETIMEDOUT, kErrorTimeout},
    {ENOTTY, kErrorInvalidFunction},
    {ENOSYS, kErrorNotSupported},
    {EOPNOTSUPP, kErrorNotSupported},
};

struct WsaRow {
  int err;
  int code;
};

// Kept apart from the Win32 table because the same errno reads differently for a socket: EPIPE is
// 109 there and 10054 here, ETIMEDOUT 1460 there and 10060 here. There is no row for 0, so an
// errno of 0 gets the fallback 10022; convert only after a call has failed.
constexpr WsaRow kWsaFromErrno[] = {
    {EINTR, kWsaEintr},
    {EBADF, kWsaEbadf},
    {EACCES, kWsaEacces},
    {EPERM, kWsaEacces},
    {EFAULT, kWsaEfault},
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EWOULDBLOCK, kWsaEwouldblock},
    {EINPROGRESS, kWsaEwouldblock},  // a non-blocking connect under way
    {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},
    {EDESTADDRREQ, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype},
    {ENOPROTOOPT, kWsaEnoprotoopt},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    {EPIPE, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},
    {ESHUTDOWN, kWsaEshutdown},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {EHOSTDOWN, kWsaEhostdown},
    {EHOSTUNREACH, kWsaEhostunreach},
};

// Win32 and Windows Sockets codes can share this table because their numbers do not overlap: the
// enum values of the first end at 1804 and those of the second begin at 10004.
struct MessageRow {
  std::uint32_t code;
  const wchar_t* text;
};

// Our own message table, for the codes the library reports.
constexpr MessageRow kMessages[] = {
    {kErrorSuccess, L"The operation completed successfully."},
    {kErrorInvalidFunction, L"Incorrect function."},
    {kErrorFileNotFound, L"The file cannot be found."},
    {kErrorPathNotFound, L"The path cannot be found."},
    {kErrorTooManyOpenFiles, L"Too many files are open."},
    {kErrorAccessDenied, L"Access is denied."},
    {kErrorInvalidHandle, L"The handle is invalid."},
    {kErrorNotEnoughMemory, L"Not enough memory is available for this operation."},
    {kErrorInvalidData, L"The data is invalid."},
    {kErrorWriteFault, L"The device cannot be written to."},
    {kErrorGenFailure, L"A device attached to the system is not working."},
    {kErrorSharingViolation, L"The file is in use by another process."},
    {kErrorHandleEof, L"The end of the file has been reached."},
    {kErrorNotSupported, L"The request is not supported."},
    {kErrorFileExists, L"The file exists."},
    {kErrorInvalidParameter, L"The parameter is incorrect."},
    {kErrorBrokenPipe, L"The pipe has been ended."},
    {kErrorDiskFull, L"There is not enough space on the disk."},
    {kErrorInsufficientBuffer, L"The data area passed is too small."},
    {kErrorModNotFound, L"The module cannot be found."},
    {kErrorNegativeSeek, L"The file position would lie before the start of the file."},
    {kErrorBusy, L"The requested resource is in use."},
    {kErrorAlreadyExists, L"The object already exists."},
    {kErrorFilenameTooLong, L"The file name is too long."},
    {kErrorNoMoreItems, L"No more data is available."},
    {kErrorNotOwner, L"The mutex is not owned by the caller."},
    {kErrorOperationAborted, L"The operation was aborted."},
    {kErrorIoIncomplete, L"The overlapped operation is not complete."},
    {kErrorIoPending, L"The overlapped operation is in progress."},
    {kErrorIoDevice, L"An input/output device error occurred."},
    {kErrorCounterTimeout, L"The serial write timed out."},
    {kErrorDeviceNotConnected, L"The device is not connected."},
    {kErrorConnectionInvalid, L"The connection is not valid."},
    {kErrorInternalError, L"An internal error occurred."},
    {kErrorTimeout, L"The operation timed out."},
    {kErrorDatatypeMismatch, L"The data type does not match."},
    {kErrorUnsupportedType, L"The data type is not supported."},
    {kErrorUnexpectedRegType, L"The registry value has an unexpected type."},
    {kWsaEintr, L"A blocking call was interrupted."},
    {kWsaEbadf, L"The socket handle is not valid."},
    {kWsaEacces, L"Access to the socket is not permitted."},
    {kWsaEfault, L"A pointer argument is not valid."},
    {kWsaEinval, L"An argument is not valid."},
    {kWsaEmfile, L"Too many sockets are open."},
    {kWsaEwouldblock, L"The socket operation could not complete at once."},
    {kWsaEinprogress, L"A blocking operation is in progress."},
    {kWsaEalready, L"An operation is already in progress on this socket."},
    {kWsaEnotsock, L"The handle is not a socket."},
    {kWsaEdestaddrreq, L"A destination address is required."},
    {kWsaEmsgsize, L"The message is larger than the buffer or the protocol allows."},
    {kWsaEprototype, L"The protocol does not suit this socket type."},
    {kWsaEnoprotoopt, L"The socket option is not known or not supported."},
    {kWsaEprotonosupport, L"The protocol is not supported."},
    {kWsaEopnotsupp, L"The operation is not supported on this socket."},
    {kWsaEafnosupport, L"The address family is not supported."},
    {kWsaEaddrinuse, L"The address is already in use."},
    {kWsaEaddrnotavail, L"The address is not valid here."},
    {kWsaEnetdown, L"The network is down."},
    {kWsaEnetunreach, L"The network cannot be reached."},
    {kWsaEnetreset, L"The connection was reset by the network."},
    {kWsaEconnaborted, L"The connection was aborted on this side."},
    {kWsaEconnreset, L"The connection was reset by the remote host."},
    {kWsaEnobufs, L"No buffer space is available."},
    {kWsaEisconn, L"The socket is already connected."},
    {kWsaEnotconn, L"The socket is not connected."},
    {kWsaEshutdown, L"The socket has been shut down."},
    {kWsaEtimedout, L"The connection attempt timed out."},
    {kWsaEconnrefused, L"The connection was refused by the remote host."},
    {kWsaEhostdown, L"The remote host is down."},
    {kWsaEhostunreach, L"The remote host cannot be reached."},
    {kWsaNotinitialised, L"Sockets have not been started."},
    {kWsaHostNotFound, L"The host is not known."},
    {kWsaTryAgain, L"The host name could not be resolved now; try again."},
    {kWsaNoRecovery, L"The name server failed."},
    {kWsaNoData, L"The name is known but has no address."},
};

}  // namespace

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }
// Reads the same slot as GetLastError(), only as a signed number: after SetLastError(5) this
// returns 5.
int WSAGetLastError() { return static_cast<int>(t_lastError); }
// The cast wraps a negative code and WSAGetLastError() wraps it back, so -1 is stored as
// 0xFFFFFFFF and read as -1.
void WSASetLastError(int code) { t_lastError = static_cast<std::uint32_t>(code); }

std::uint32_t Win32ErrorFromErrno(int err) {
  for (const ErrnoRow& row : kWin32FromErrno)
    if (row.err == err) return row.code;
  // Reached by an errno without a row, such as ECONNREFUSED, which only the sockets table knows.
  // The result is nonzero, so an unknown failure cannot pass for success.
  return kErrorGenFailure;
}

int WsaErrorFromErrno(int err) {
  for (const WsaRow& row : kWsaFromErrno)
    if (row.err == err) return row.code;
  return kWsaEinval;
}

// Takes the return value of getaddrinfo(), not an errno; the EAI numbers are a separate set and
// must not go through WsaErrorFromErrno() directly.
int WsaErrorFromAddrInfo(int gaiError) {
  switch (gaiError) {
    case 0:
      return 0;
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
#ifdef EAI_NODATA
    // Guarded because the C library does not define this name under every feature setting. Where
    // it is absent, such a result takes the default branch and gives 11003 instead of 11004.
    case EAI_NODATA:
      return kWsaNoData;
#endif
    case EAI_FAMILY:
      return kWsaEafnosupport;
    case EAI_MEMORY:
      return kWsaEnobufs;
    case EAI_SYSTEM:
      // EAI_SYSTEM means the real cause is in errno, so call this straight after getaddrinfo(),
      // before another library call can overwrite it.
      return WsaErrorFromErrno(errno);
    default:
      return kWsaNoRecovery;
  }
}

// Pass errno as the failed call left it, before any cleanup changes it. ENOENT, for example,
// stores 2 for this thread and returns 2; an argument of 0 stores success and so clears an older
// error.
std::uint32_t SetLastErrorFromErrno(int err) {
  const std::uint32_t code = Win32ErrorFromErrno(err);
  SetLastError(code);
  return code;
}

// Unlike the Win32 form, this cannot clear the last error: an argument of 0 stores 10022.
int WSASetLastErrorFromErrno(int err) {
  const int code = WsaErrorFromErrno(err);
  WSASetLastError(code);
  return code;
}

// A linear search by exact code. For 1460 it replaces out with "The operation timed out." and the
// line end.
bool SystemMessageText(std::uint32_t code, std::wstring& out) {
  for (const MessageRow& row : kMessages) {
    if (row.code == code) {
      out = row.text;
      out += L"\r\n";
      return true;
    }
  }
  // Here out still holds what the caller had in it, so test the result before using the text.
  return false;
}

}  // namespace platform
