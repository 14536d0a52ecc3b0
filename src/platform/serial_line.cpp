#include "platform/serial_line.h"

#include <termios.h>

#include <cerrno>
#include <mutex>

#include "platform/serial_custom_rate.h"
#include "platform/win_error.h"

namespace platform {
namespace serial {
namespace {

struct BaudRow {
  std::uint32_t rate;
  speed_t code;
};
constexpr BaudRow kBauds[] = {
    {110, B110},       {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
};

bool BaudCode(std::uint32_t rate, speed_t& code) {
  for (const BaudRow& row : kBauds)
    if (row.rate == rate) {
      code = row.code;
      return true;
    }
  return false;
}

constexpr tcflag_t kByteSizes[] = {CS5, CS6, CS7, CS8};

// Rates the instruments use that termios has no constant for: set through termios2.
constexpr std::uint32_t kCustomRates[] = {153600};

bool IsCustomRate(std::uint32_t rate) {
  for (std::uint32_t r : kCustomRates)
    if (r == rate) return true;
  return false;
}

constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// True when the device runs with the line settings of `wanted` and the rate.
bool SettingsTook(const LineAccess& line, const termios& wanted, std::uint32_t rate) {
  termios now{};
  if (line.get(now) != 0) return false;
  if ((now.c_cflag & kLineBits) != (wanted.c_cflag & kLineBits)) return false;
  std::uint32_t running = 0;
  return GetLineRate(line.fd, running) && running == rate;
}

// The raw line of the DCB, on top of what the device had.
termios RawLine(termios t, const DCB& dcb, speed_t speed) {
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  t.c_iflag |= IGNBRK;
  if (dcb.fParity) t.c_iflag |= INPCK;
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cflag &= ~kLineBits;
  t.c_cflag |= CLOCAL | CREAD | kByteSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case kOddParity:
      t.c_cflag |= PARENB | PARODD;
      break;
    case kEvenParity:
      t.c_cflag |= PARENB;
      break;
    case kMarkParity:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case kSpaceParity:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (dcb.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == kRtsControlHandshake) t.c_cflag |= CRTSCTS;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  t.c_cc[VMIN] = 1;  // with O_NONBLOCK: no data is EAGAIN, 0 is a hang-up
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  return t;
}

// The tty itself, the back-end of every device unless a test put in its own.
class TtyLine final : public SerialLineBackend {
 public:
  int getAttributes(const std::string&, int fd, termios& settings) override {
    return ::tcgetattr(fd, &settings);
  }
  int setAttributes(const std::string&, int fd, const termios& settings) override {
    return ::tcsetattr(fd, TCSANOW, &settings);
  }
};

std::mutex g_lineLock;
// Never destroyed: devices may still open while static objects go.
std::shared_ptr<SerialLineBackend>& LineBackend() {
  static auto* backend = new std::shared_ptr<SerialLineBackend>(std::make_shared<TtyLine>());
  return *backend;
}

}  // namespace

std::shared_ptr<SerialLineBackend> CurrentLineBackend() {
  std::scoped_lock guard(g_lineLock);
  return LineBackend();
}

std::uint32_t ApplyLineSettings(const LineAccess& line, const DCB& dcb) {
  speed_t speed = B38400;
  const bool standardRate = BaudCode(dcb.BaudRate, speed);
  if ((!standardRate && !IsCustomRate(dcb.BaudRate)) || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
      dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits ||
      (dcb.StopBits == kOne5StopBits && dcb.ByteSize != 5))
    return kErrorInvalidParameter;
  termios before{};
  if (line.get(before) != 0) return DeviceErrorFromErrno(errno);
  const termios t = RawLine(before, dcb, speed);
  if (line.set(t) != 0) return DeviceErrorFromErrno(errno);
  if (!standardRate && !SetCustomLineRate(line.fd, dcb.BaudRate)) {
    const int err = errno;
    line.set(before);
    return DeviceGone(err) ? kErrorDeviceNotConnected : kErrorInvalidParameter;
  }
  // tcsetattr succeeds when any part took; a device that dropped a setting
  // (a pseudo-terminal has no parity, no other byte size) must not read as set.
  if (!SettingsTook(line, t, dcb.BaudRate)) {
    line.set(before);
    return kErrorInvalidParameter;
  }
  return kErrorSuccess;
}

bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

std::uint32_t DeviceErrorFromErrno(int err) {
  return DeviceGone(err) ? kErrorDeviceNotConnected : Win32ErrorFromErrno(err);
}

}  // namespace serial

void SetSerialLineBackend(std::shared_ptr<SerialLineBackend> backend) {
  if (!backend) backend = std::make_shared<serial::TtyLine>();
  std::scoped_lock guard(serial::g_lineLock);
  serial::LineBackend() = std::move(backend);
}

}  // namespace platform
