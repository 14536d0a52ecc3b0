#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "receiver/message_stream.h"
#include "receiver/messages.h"

namespace testsupport {

// A number in its shortest exact form, never through the process locale.
template <typename T>
std::string ExactText(T value) {
  char buf[64];
  const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, error == std::errc{} ? end : buf);
}

// A text in double quotes; characters outside printable ASCII as escapes.
std::string Quoted(std::u32string_view text);
std::string Quoted(std::wstring_view text);

// A receiver message's id text ("GT"), or "#" and the number for an id
// without one.
std::string MessageIdText(std::int32_t numericId);

// One text line per decoded receiver message: its id text, numeric id, body
// length and the fields its class exposes, in getter order. Floating-point
// values print in their shortest exact form and integers in decimal, neither
// through the process locale, so that a text compares byte for byte.
class MessageText {
 public:
  std::string describe(const CKVLMessage& message);

 private:
  // The epoch counter is process-wide; epochs count from the first one seen.
  std::optional<std::uint32_t> firstEpoch;
};

// A stream and the lines of every message it decodes from the bytes fed to it.
class MessageTextRecorder {
 public:
  // Appends as much as the stream takes at a time and describes every message
  // that completes; false when the stream stops taking bytes.
  bool feed(std::span<const unsigned char> bytes);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void takeMessages();

  CKVLMessageBuffer stream;
  MessageText text;
  std::vector<std::string> lines_;
};

// The lines of a whole log decoded from memory.
std::vector<std::string> DescribeLog(std::span<const unsigned char> bytes);

}  // namespace testsupport
