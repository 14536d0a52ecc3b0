#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/net.h"
#include "platform/vrn_string.h"

// Socket helpers of the library's own ports and network code. They never
// throw: they return bool or the system's result and log errors to the trace.
// The sockets error is per thread: call lastError, logError, completeConnect
// and waitConnected on the thread that made the failing call.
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
// waits up to `milliseconds` on the layer's clock, then reads the outcome.
// True once the socket is connected. False at once for a connect that
// failed with anything but would-block; false with the sockets error set for
// a refused connect (its own code), a time-out (10060), a set `wake` (10004;
// the connect is given up at once) or a failed wait.
SONDREL_API bool completeConnect(platform::SOCKET socket, std::uint64_t milliseconds,
                                 const platform::WakeEvent* wake = nullptr);

// completeConnect in whole seconds; a negative time gives false at once.
SONDREL_API bool waitConnected(platform::SOCKET socket, int seconds);

}  // namespace SocketHelpers
