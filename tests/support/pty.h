#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// A pseudo-terminal: the code under test opens the slave side by its path,
// the test plays the far end on the master side (non-blocking).
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  // The test's own slave descriptor is only needed until the device has opened.
  void releaseSlave();
  // Hangs up: the device side then sees the line gone.
  void closeMaster();
  // Writes all bytes to the master (fails the test after two seconds).
  void send(const std::string& bytes);
  // Reads up to n bytes from the master, giving up after waitMs.
  std::string receive(std::size_t n, int waitMs = 2000);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace testsupport
