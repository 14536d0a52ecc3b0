#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "receiver/message_stream.h"
#include "receiver/messages.h"

namespace testsupport {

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
