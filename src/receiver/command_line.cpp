#include "receiver/command_line.h"

#include <cstring>

#include "platform/conversions.h"
#include "platform/trace.h"
#include "receiver/checksum.h"

namespace kvl_command {

namespace {

// Refuses a text before framing: the buffer is left holding an empty line.
std::size_t Refuse(char* buffer, std::size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 0;
}

// True when the text fits a buffer of `size` with `extra` framing bytes and
// holds no NUL; a refusal is traced.
bool Framable(std::string_view text, std::size_t maxText, std::size_t extra, const char* buffer,
              std::size_t size) {
  const std::size_t n = text.size();
  if (n > maxText || buffer == nullptr || size < n + extra) {
    vrnutils::TraceA("Command line too long to send: %zu bytes", n);
    return false;
  }
  if (std::memchr(text.data(), '\0', n) != nullptr) {
    vrnutils::TraceA("Command line refused: NUL inside (%zu bytes)", n);
    return false;
  }
  return true;
}

struct InputMode {
  int number;
  const char* name;
};

constexpr InputMode kInputModes[] = {
    {0, "cmd"}, {1, "echo"}, {2, "rtcm"}, {3, "rtcm3"},   {4, "cryp"},
    {5, "cmr"}, {6, "kvl"},  {9, "echo"}, {10, "nsecho"}, {11, "nscmd"},
};

}  // namespace

bool IsSafeCommandText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      vrnutils::TraceA("Command text refused: line end or NUL at %zu of %zu bytes", i, text.size());
      return false;
    }
  }
  return true;
}

std::size_t FrameCommandLine(std::string_view text, char* buffer, std::size_t size) {
  const std::size_t n = text.size();
  if (!Framable(text, kMaxFramedText, 6, buffer, size)) return Refuse(buffer, size);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '@';
  const std::uint8_t e = VrnCheckValue8(reinterpret_cast<const unsigned char*>(buffer), n + 1);
  buffer[n + 1] = vrnutils::HexDigitChar(e >> 4);
  buffer[n + 2] = vrnutils::HexDigitChar(e);
  buffer[n + 3] = '\r';
  buffer[n + 4] = '\n';
  buffer[n + 5] = '\0';
  return n + 5;
}

std::size_t FrameMachineControlLine(std::string_view text, char* buffer, std::size_t size) {
  const std::size_t n = text.size();
  if (!Framable(text, kMaxMachineControlText, 2, buffer, size)) return Refuse(buffer, size);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\n';
  buffer[n + 1] = '\0';
  return n + 1;
}

namespace {

bool IsValueWithout(std::string_view value, std::string_view forbidden, const char* operation,
                    const char* field) {
  const std::size_t at = value.find_first_of(forbidden);
  if (at == std::string_view::npos) return true;
  vrnutils::TraceA("%s(): %s refused: a line end, NUL or separator at %zu of %zu bytes", operation, field, at,
                   value.size());
  return false;
}

}  // namespace

bool IsQuotableValue(std::string_view value, const char* operation, const char* field) {
  return IsValueWithout(value, std::string_view("\r\n\0\"", 4), operation, field);
}

bool IsUnquotedValue(std::string_view value, const char* operation, const char* field) {
  return IsValueWithout(value, std::string_view("\r\n\0\",{};", 8), operation, field);
}

const char* InputModeName(int mode) {
  for (const InputMode& row : kInputModes)
    if (row.number == mode) return row.name;
  return "none";
}

int CheckConnectionTestAnswer(std::string_view answer) {
  constexpr std::string_view kMarker = "RE00E%CON_TEST%";
  const std::size_t at = answer.find(kMarker);
  if (at == std::string_view::npos) return 1;
  // The receiver puts one character between the tag and the mode name.
  const std::size_t mode = at + kMarker.size() + 1;
  if (answer.size() < mode + 3) return 1;
  const std::string_view name = answer.substr(mode, 3);
  return name == "cmd" || name == "kvl" ? 0 : 1;
}

int CheckMachineControlTestAnswer(std::string_view answer) {
  vrnutils::TraceA("TEST DATA ANSWER: %.*s", static_cast<int>(answer.size()), answer.data());
  return answer.find("RE00A%CON_TEST%") != std::string_view::npos ? 0 : 1;
}

void ParseReplyBody(std::string_view body, std::string_view& tag, std::string_view& text) {
  tag = {};
  text = {};
  if (body.empty() || body[0] != '%') return;
  const std::size_t close = body.find('%', 1);
  if (close == std::string_view::npos) return;
  const std::size_t tagLength = close - 1;
  if (tagLength >= 1 && tagLength <= kMaxReplyTag) tag = body.substr(1, tagLength);
  const std::size_t textLength = body.size() - tagLength - 2;
  if (textLength >= 1 && textLength <= kMaxReplyText) text = body.substr(close + 1, textLength);
}

}  // namespace kvl_command
