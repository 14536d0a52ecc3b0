#pragma once

#include <string>

namespace testsupport {

// "COMn:", the name a port opens.
std::wstring ComName(unsigned int number);

// Maps "COMn:" to a device path for the life of the object, so that no
// early return of a test leaves the mapping behind.
class ScopedComPort {
 public:
  ScopedComPort(unsigned int number, const std::string& path);
  ~ScopedComPort();
  ScopedComPort(const ScopedComPort&) = delete;
  ScopedComPort& operator=(const ScopedComPort&) = delete;

  std::wstring name() const { return ComName(number_); }

 private:
  unsigned int number_;
};

}  // namespace testsupport
