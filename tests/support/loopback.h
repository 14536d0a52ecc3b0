#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

// The IPv4 loopback address with a port (0: any).
inline sockaddr_in Loopback(std::uint16_t port = 0) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The local port a socket is bound to.
inline std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A loopback TCP listener that never accepts, with a backlog of 0 whose one
// place a connection of its own holds: the kernel drops every further SYN, so
// a connect to it stays in progress, as to an instrument that never answers.
class StalledListener {
 public:
  StalledListener()
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        filler_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in any = Loopback(0);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    ::listen(listener_, 0);
    port_ = PortOf(listener_);
    const sockaddr_in address = Loopback(port_);
    filled_ = ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~StalledListener() {
    ::close(filler_);
    ::close(listener_);
  }
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  std::uint16_t port() const { return port_; }
  // False when the queue could not be filled: connects would not stall.
  bool stalls() const { return filled_; }

 private:
  int listener_;
  int filler_;
  std::uint16_t port_ = 0;
  bool filled_ = false;
};

}  // namespace testsupport
