#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "ports/serial_port.h"

// A pseudo-terminal for the benchmarks: the bench plays the instrument on
// the master side and the code under measurement opens the slave's path.
class BenchPty {
 public:
  // A non-blocking master lets the bench poll it.
  explicit BenchPty(bool masterNonBlocking) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    if (masterNonBlocking) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
  }
  ~BenchPty() {
    closeSlave();
    if (master_ >= 0) ::close(master_);
  }
  BenchPty(const BenchPty&) = delete;
  BenchPty& operator=(const BenchPty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void closeSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  // The slave opened by the serial port as "COMn:" (n the number given),
  // the bench's own slave closed; null when the port does not open.
  std::shared_ptr<vrn::comm::vrn_ports::CWCE_RS232Port> openAsComPort(unsigned number) {
    if (!ok()) return nullptr;
    platform::SetComPortPath(number, path_);
    auto port = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
    const std::wstring name = L"COM" + std::to_wstring(number) + L":";
    if (!port->open(name.c_str(), false, nullptr)) return nullptr;
    closeSlave();
    return port;
  }
  // Raw, as the serial port sets its own side; non-blocking when asked.
  bool makeSlaveRaw(bool nonBlocking) {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return false;
    ::cfmakeraw(&t);
    if (::tcsetattr(slave_, TCSANOW, &t) != 0) return false;
    return !nonBlocking || ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK) == 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};
