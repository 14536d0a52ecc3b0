// The machine-control receiver's framing: the connection test's answer from
// the line, and the lines it frames around outside text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "receiver/command_line.h"
#include "receiver/torvel_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CTorvelReceiver receiver;
  // The answer as the driver hands it on: a text up to its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int answer = receiver.CheckConnectionTestReply(text.c_str());
  const bool holds = std::string_view(text.c_str()).find("RE00A%CON_TEST%") != std::string_view::npos;
  if (answer != (holds ? 0 : 1)) std::abort();

  // A framed line is the text and LF, or empty; a text past the limit or with
  // a NUL is never framed.
  const char* line = receiver.FrameCommandLine(text.c_str());
  const std::string_view framed(line);
  const std::string_view given(text.c_str());
  if (!framed.empty()) {
    if (framed.size() != given.size() + 1 || framed.back() != '\n' ||
        framed.substr(0, given.size()) != given || given.size() > kvl_command::kMaxMachineControlText)
      std::abort();
  }
  char buffer[kvl_command::kLineBufferSize];
  const std::size_t n = kvl_command::FrameMachineControlLine(text, buffer, sizeof buffer);
  if (n != 0 && (n != text.size() + 1 || text.find('\0') != std::string::npos || buffer[n] != '\0' ||
                 std::memcmp(buffer, text.data(), text.size()) != 0))
    std::abort();
  return 0;
}
