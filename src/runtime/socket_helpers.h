#pragma once

#include "platform/export.h"
#include "platform/net.h"
#include "platform/vrn_string.h"

// Socket helpers of the library's own ports and network code. They never
// throw: they return bool or the system's result and log errors to the trace.
// The sockets error is per thread: call lastError, logError and
// waitConnected on the thread that made the failing call.
namespace SocketHelpers {

SONDREL_API int lastError();

// The system's text for the code; false, with text left as it was, when
// there is none.
SONDREL_API bool errorText(int code, CVrnStringT<wchar_t>& text);

// One trace line "<operation> in <place>    error: <code> <text>" for the
// calling thread's sockets error.
SONDREL_API void logError(const char* operation, const char* place);

// Shuts both directions down and closes; the result of closesocket, 0 for the
// invalid socket.
SONDREL_API int closeSocket(platform::SOCKET socket);

SONDREL_API bool setNonBlocking(platform::SOCKET socket);
SONDREL_API bool setBlocking(platform::SOCKET socket);

// Completes a non-blocking connect that has just failed with a socket error:
// true once the socket is connected within `seconds`. A connect that failed
// at once, a refused one (the sockets error then says so) and a time-out give
// false.
SONDREL_API bool waitConnected(platform::SOCKET socket, int seconds);

}  // namespace SocketHelpers
