/*
 * Sets and reads a tty's line speed as a plain number through the kernel's termios2 ioctls.
 */
#include "platform/serial_custom_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool SetCustomLineRate(int fd, std::uint32_t rate) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  // IBSHIFT moves the mask to the input-speed bits; both speed fields are emptied before BOTHER
  // goes in.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool GetLineRate(int fd, std::uint32_t& rate) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  rate = t.c_ospeed;
  return true;
}

}  // namespace platform
