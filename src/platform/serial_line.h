#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

struct termios;

// The line settings of a serial device: a DCB put into termios through the
// device's SerialLineBackend. Inside the serial device; not part of the
// layer's interface.
namespace platform::serial {

// The back-end a device opening now takes.
std::shared_ptr<SerialLineBackend> CurrentLineBackend();

// The device's line and the path it was opened from.
struct LineAccess {
  std::shared_ptr<SerialLineBackend> backend;
  std::string path;
  int fd = -1;
  int get(termios& t) const { return backend->getAttributes(path, fd, t); }
  int set(const termios& t) const { return backend->setAttributes(path, fd, t); }
};

// Puts rate, byte size, parity, stop bits, flow control and the XON/XOFF
// characters of the DCB on the line, raw. 87 for a setting the device lacks
// or does not keep; the line is then left as it was.
std::uint32_t ApplyLineSettings(const LineAccess& line, const DCB& dcb);

// Errors that mean the device went away.
bool DeviceGone(int err);
// 1167 for a device that went away, else the Win32 code of the errno value.
std::uint32_t DeviceErrorFromErrno(int err);

}  // namespace platform::serial
