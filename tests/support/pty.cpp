#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace testsupport {

Pty::Pty() {
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
  closeMaster();
  releaseSlave();
}

void Pty::releaseSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void Pty::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void Pty::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{master_, POLLOUT, 0};
      ASSERT_GT(::poll(&p, 1, 2000), 0) << "master not writable";
    }
  }
}

std::string Pty::receive(std::size_t n, int waitMs) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (out.size() < n && std::chrono::steady_clock::now() < until) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace testsupport
