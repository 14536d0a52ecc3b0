#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// While it lives, the serial devices that open record every termios they ask
// for, and read back the data bits, parity and stop bits last asked for, as a
// real line keeps them and a pseudo-terminal does not. The tty itself gets 8
// data bits without parity, what a pseudo-terminal runs at; all else reaches
// it as asked.
class SerialLineRecorder {
 public:
  SerialLineRecorder();
  // Devices still open keep recording into what the recorder leaves behind.
  ~SerialLineRecorder();
  SerialLineRecorder(const SerialLineRecorder&) = delete;
  SerialLineRecorder& operator=(const SerialLineRecorder&) = delete;

  // What the devices opened from path asked for, oldest first.
  std::vector<termios> requests(const std::string& path) const;

 private:
  struct Backend;
  std::shared_ptr<Backend> backend_;
};

}  // namespace testsupport
