#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback.h"

// Sockets and a scripted caster of the NTRIP tests' own, on loopback.
namespace ntriptest {

using std::chrono::milliseconds;

// A blocking TCP connection to 127.0.0.1:port; -1 when refused.
inline int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = testsupport::Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes, `want` bytes came (0: no such bound) or the
// real-time limit passes.
inline std::string ReadFor(int fd, milliseconds limit, std::size_t want = 0) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (want > 0 && out.size() >= want)) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A free loopback TCP port, as the kernel hands one out.
inline std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any = testsupport::Loopback(0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  const std::uint16_t port = testsupport::PortOf(fd);
  ::close(fd);
  return port;
}

// One piece of a scripted reply: a pause, then the bytes.
struct Piece {
  int pauseMs = 0;
  std::string bytes;
};

// A loopback caster that takes one connection, reads the request's header
// and answers with its pieces; then it closes, or stays silent while
// holdOpen is set until it is destroyed.
class ScriptedCaster {
 public:
  explicit ScriptedCaster(std::vector<Piece> pieces, bool holdOpen = false)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        pieces_(std::move(pieces)),
        hold_(holdOpen) {
    const sockaddr_in any = testsupport::Loopback(0);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    ::listen(listener_, 1);
    port_ = testsupport::PortOf(listener_);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedCaster() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ScriptedCaster(const ScriptedCaster&) = delete;
  ScriptedCaster& operator=(const ScriptedCaster&) = delete;

  std::uint16_t port() const { return port_; }
  // What the client sent before the caster answered.
  std::string request() const {
    std::scoped_lock guard(lock_);
    return request_;
  }
  bool accepted() const { return accepted_; }
  // The client's request header has come in whole.
  bool requested() const { return requested_; }
  // The caster has stopped reading the request (it came, the client
  // closed, or its time passed).
  bool readDone() const { return readDone_; }

 private:
  bool stopped() const { return stop_.load(); }

  void run() {
    int client = -1;
    while (client < 0 && !stopped()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    accepted_ = true;
    std::string got;
    const auto until = std::chrono::steady_clock::now() + milliseconds(3000);
    while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until &&
           !stopped()) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[1024];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::scoped_lock guard(lock_);
      request_ = got;
    }
    requested_ = got.find("\r\n\r\n") != std::string::npos;
    readDone_ = true;
    for (const Piece& piece : pieces_) {
      std::this_thread::sleep_for(milliseconds(piece.pauseMs));
      if (::send(client, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) break;
    }
    while (hold_ && !stopped()) std::this_thread::sleep_for(milliseconds(5));
    ::close(client);
  }

  int listener_;
  std::uint16_t port_ = 0;
  std::vector<Piece> pieces_;
  bool hold_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> requested_{false};
  std::atomic<bool> readDone_{false};
  mutable std::mutex lock_;
  std::string request_;
  std::thread thread_;
};

}  // namespace ntriptest
