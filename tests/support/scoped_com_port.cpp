/*
 * Ties a COM number's path to an object's lifetime; live objects must use different numbers, as
 * the path is set by number.
 */
#include "support/scoped_com_port.h"

#include "platform/serial_device.h"

namespace testsupport {

std::wstring ComName(unsigned int number) { return L"COM" + std::to_wstring(number) + L":"; }

ScopedComPort::ScopedComPort(unsigned int number, const std::string& path) : number_(number) {
  platform::SetComPortPath(number_, path);
}

ScopedComPort::~ScopedComPort() { platform::SetComPortPath(number_, ""); }

}  // namespace testsupport
