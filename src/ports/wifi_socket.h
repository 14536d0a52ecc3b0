#pragma once

#include <cstdint>
#include <functional>

#include "platform/net.h"
#include "platform/vrn_string.h"
#include "ports/port.h"

// The socket code both Wi-Fi ports share: the instrument's address, waits
// on one socket until a port's deadline, close, the send loop and the
// bounded drain of a purge. Inside the ports; not part of the interface.
namespace vrn::comm::vrn_ports::wifi_socket {

// The time left before the deadline; 0 once it has passed.
std::uint64_t MsLeft(const AsyncTimer& timer);

// A length for the socket calls, which take an int.
int ClampLength(unsigned int size);

// The IPv4 address of a dotted host and a port number. A number above the
// highest is refused (false, 10022, a trace line naming the port): cut to
// 16 bits it would reach some other port.
bool InstrumentAddress(const CVrnStringT<char>& host, unsigned int port, const char* portName,
                       sockaddr_in& address);

// select on one socket until the deadline: >0 ready, 0 not before the
// deadline (or, with a wake-up given, once it is set), SOCKET_ERROR when the
// select failed.
int WaitReadable(platform::SOCKET socket, const AsyncTimer& timer, const platform::WakeEvent* wake = nullptr);
int WaitWritable(platform::SOCKET socket, const AsyncTimer& timer);

// Closes the socket and marks it invalid; the invalid socket closes at
// once. A failed close is traced at `place` and keeps the socket.
bool CloseSocket(platform::SOCKET& socket, const char* place);

// The write loop of both ports: sendOnce(bytes, length) is one
// non-blocking send. Each call first waits until the socket takes bytes and
// never blocks past the deadline, so a peer that stops reading gives
// Timeout instead of a hang under the port lock. A failed call fails the
// whole send (traced at `place`); sent counts what went out.
IPort::RetCode SendAll(platform::SOCKET socket, const unsigned char* data, unsigned int size,
                       const AsyncTimer& timer, const char* place,
                       const std::function<int(const char* bytes, int length)>& sendOnce, unsigned int& sent);

// Drains input for a purge until the instrument is quiet, the purge's time
// limit or its byte budget (WiFiPortBase); a drain cut by a bound is
// traced with the port's name. readOnce(room, wait) reads at most room
// bytes, waiting for them until `wait`, and returns how many it dropped
// (0 for input that does not count) or -1 when nothing more came.
void DrainForPurge(const char* portName,
                   const std::function<int(unsigned int room, const AsyncTimer& wait)>& readOnce);

}  // namespace vrn::comm::vrn_ports::wifi_socket
