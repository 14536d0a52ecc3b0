/*
 * Checks the functions that turn command text into bytes for the line, refuse text that could
 * break out of its line, and interpret the receiver's answers. The framing functions write into
 * the caller's buffer and return the length without the closing NUL; 0 means refused, with an
 * empty string left in the buffer. Refusals are also checked through the trace, so the capture has
 * to exist before the call it observes.
 */
#include "receiver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/trace_capture.h"

namespace {

using namespace std::string_literals;
using namespace kvl_command;

// The buffer is filled with 'x' first, so a NUL found at the end must have been written by the
// call.
std::string Framed(std::string_view text) {
  std::vector<char> buffer(kLineBufferSize, 'x');
  const std::size_t n = FrameCommandLine(text, buffer.data(), buffer.size());
  EXPECT_EQ(n == 0 ? buffer[0] : buffer[n], '\0');
  return std::string(buffer.data(), n);
}

struct FrameCase {
  std::string text;
  std::string wire;
};

TEST(CommandLineTest, FramesTextWithAtChecksumAndCrLf) {
  // The two hex digits cover the text and the "@" after it. For empty text that is the "@" alone:
  // 0x40 rotated left by two bits is 0x01, which gives "@01".
  const FrameCase cases[] = {
      {"print,rcv/model", "print,rcv/model@3A\r\n"},
      {"%%dm", "%%dm@7F\r\n"},
      {"set,cur/term/imode,cmd", "set,cur/term/imode,cmd@F6\r\n"},
      // A block: one checksum after the last byte, covering the inner CR LF.
      {"%RESET_PARAMETERS%init,/setup/\r\n%RESET%set,reset,yes",
       "%RESET_PARAMETERS%init,/setup/\r\n%RESET%set,reset,yes@CA\r\n"},
      {std::string(kStopBurst), std::string(kStopBurst) + "@7A\r\n"},
      {"", "@01\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Framed(c.text), c.wire);
  }
}

TEST(CommandLineTest, LongestTextFillsTheLineBufferExactly) {
  // 1018 characters of text, "@", two digits, CR, LF and the closing NUL add up to the 1024 bytes
  // of the buffer. The "@" is therefore at 1018 and the CR at 1021, and the returned length is
  // 1023.
  const std::string text(kMaxFramedText, 'a');
  std::vector<char> buffer(kLineBufferSize, 'x');
  ASSERT_EQ(FrameCommandLine(text, buffer.data(), buffer.size()), kLineBufferSize - 1);
  EXPECT_EQ(buffer[1018], '@');
  EXPECT_EQ(std::string(buffer.data() + 1021, 3), "\r\n\0"s);
}

// Nothing of a refused text reaches the buffer; the caller sees 0, never a line.
TEST(CommandLineTest, RefusesTooLongTextWithALogLine) {
  testsupport::TraceCapture trace;
  std::vector<char> buffer(kLineBufferSize, 'x');
  EXPECT_EQ(FrameCommandLine(std::string(kMaxFramedText + 1, 'a'), buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(trace.contains("Command line too long to send: 1019 bytes"));

  // A buffer smaller than the line counts the same.
  std::vector<char> small(20, 'x');
  // The text has 15 characters and would need 15 + 5 + 1 = 21 bytes, one more than there are. With
  // 14 characters it takes exactly 20, and 19 is returned because the NUL isn't counted.
  EXPECT_EQ(FrameCommandLine("print,rcv/model", small.data(), small.size()), 0u);
  EXPECT_EQ(FrameCommandLine("print,rcv/mode", small.data(), small.size()), 19u);
}

TEST(CommandLineTest, RefusesTextWithNul) {
  testsupport::TraceCapture trace;
  // The s suffix keeps the characters after the NUL; a plain literal would arrive as "print" and
  // be accepted.
  EXPECT_EQ(Framed("print\0,rcv"s), "");
  EXPECT_TRUE(trace.contains("Command line refused: NUL inside"));
}

TEST(CommandLineTest, OutsideValuesKeepToTheirPlaceInTheLine) {
  // Quotes protect commas, braces and semicolons, so these are refused only in an unquoted value.
  // A quote character, CR, LF or NUL is refused in both, since it would end the quoted value or
  // the line.
  const struct {
    std::string value;
    bool quotable;
    bool unquoted;
  } rows[] = {
      {"plain 1234", true, true},
      {"", true, true},
      {"a,b", true, false},
      {"a{b", true, false},
      {"a}b", true, false},
      {"a;init,/dev/blk/a", true, false},
      {"say \"hi\"", false, false},
      {"a\rb", false, false},
      {"a\nb", false, false},
      {std::string("a\0b", 3), false, false},
      {"100% / \xC3\xBC", true, true},
  };
  for (const auto& row : rows) {
    testsupport::TraceCapture trace;
    EXPECT_EQ(kvl_command::IsQuotableValue(row.value, "Op", "field"), row.quotable) << row.value;
    EXPECT_EQ(kvl_command::IsUnquotedValue(row.value, "Op", "field"), row.unquoted) << row.value;
    // Each refusal writes one line: "a,b" is refused once, a value with a quote character twice.
    const int refusals = (row.quotable ? 0 : 1) + (row.unquoted ? 0 : 1);
    EXPECT_EQ(trace.count("Op(): field refused"), refusals) << row.value;
    // An empty value is left out because an empty string is found in any text.
    if (!row.value.empty()) {
      EXPECT_EQ(trace.count(row.value), 0) << "the value is never traced";
    }
  }
}

TEST(CommandLineTest, MachineControlLineEndsWithLfAlone) {
  testsupport::TraceCapture trace;
  std::vector<char> buffer(kLineBufferSize, 'x');
  // Four characters and the LF make 5; this form has no "@", check digits or CR.
  ASSERT_EQ(FrameMachineControlLine("%%dm", buffer.data(), buffer.size()), 5u);
  EXPECT_EQ(std::string(buffer.data(), 6), "%%dm\n\0"s);

  // The limit here is 1020 characters. With LF and NUL that comes to 1022 bytes, so it is the
  // limit that refuses the next longer text, not the buffer's 1024.
  ASSERT_EQ(FrameMachineControlLine(std::string(kMaxMachineControlText, 'b'), buffer.data(), buffer.size()),
            1021u);
  EXPECT_EQ(buffer[1020], '\n');
  EXPECT_EQ(buffer[1021], '\0');

  EXPECT_EQ(
      FrameMachineControlLine(std::string(kMaxMachineControlText + 1, 'b'), buffer.data(), buffer.size()),
      0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(trace.contains("Command line too long to send: 1021 bytes"));
}

struct SafeCase {
  std::string text;
  bool safe;
};

TEST(CommandLineTest, OutsideTextWithLineEndOrNulIsRefused) {
  // This check is for whole command texts, so commas, quotes and percent signs pass. Only CR, LF
  // and NUL are refused.
  const SafeCase cases[] = {
      {"print,rcv/model", true},
      {"", true},
      {"set,/par/note,\"a % b\"", true},
      {"name.txt\r\nset,reset,yes", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\0b"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::TraceCapture trace;
    EXPECT_EQ(IsSafeCommandText(c.text), c.safe);
    EXPECT_EQ(trace.contains("Command text refused"), !c.safe);
  }
}

TEST(CommandLineTest, RefusalLogNeverShowsTheText) {
  testsupport::TraceCapture trace;
  EXPECT_FALSE(IsSafeCommandText("pin=4711secret\r\nset,reset,yes"));
  // The position counts from zero: "pin=4711secret" has 14 characters, so the CR is at 14. The
  // total is 14 + 2 + 13 = 29.
  EXPECT_TRUE(trace.contains("Command text refused: line end or NUL at 14 of 29 bytes"));
  for (const auto& line : trace.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(CommandLineTest, InputModeNamesByNumber) {
  // Numbers outside the table, -1 and 12 here, give "none", as 7 and 8 do. Both 1 and 9 are
  // "echo", so a name doesn't lead back to a single number.
  const std::pair<int, const char*> cases[] = {
      {0, "cmd"},  {1, "echo"}, {2, "rtcm"}, {3, "rtcm3"},   {4, "cryp"},   {5, "cmr"},   {6, "kvl"},
      {7, "none"}, {8, "none"}, {9, "echo"}, {10, "nsecho"}, {11, "nscmd"}, {12, "none"}, {-1, "none"}};
  for (const auto& [mode, name] : cases) EXPECT_STREQ(InputModeName(mode), name) << mode;
}

TEST(CommandLineTest, ConnectionTestTexts) {
  EXPECT_EQ(kConnectionTestText, "\n%CON_TEST%print,cur/term/imode\n");
  // The expected length is tied to a sample answer. The 00E in it is 14 in hex, the 10 characters
  // of the tag and 4 of " cmd"; with the five characters in front the answer has 19.
  EXPECT_EQ(kConnectionTestAnswerLength, static_cast<int>(std::string_view("RE00E%CON_TEST% cmd").size()));
  EXPECT_EQ(kMachineControlTestText, "\n%CON_TEST%\n");
  EXPECT_EQ(kMachineControlTestAnswerLength, static_cast<int>(std::string_view("RE00A%CON_TEST%").size()));
}

struct AnswerCase {
  std::string answer;
  int result;
};

TEST(CommandLineTest, ConnectionTestAnswerSkipsOneCharacterBeforeTheMode) {
  // A result of 0 means passed. The character after the tag is skipped whatever it is, so "xcmd"
  // passes, while "cmd" directly after the tag loses its c and fails. The modes that pass are cmd
  // and kvl, and other bytes may surround the answer.
  const AnswerCase cases[] = {
      {"RE00E%CON_TEST% cmd", 0}, {"RE00E%CON_TEST% kvl", 0}, {"\xff\x01RE00E%CON_TEST% kvl\r\n", 0},
      {"RE00E%CON_TEST%cmd", 1},  {"RE00E%CON_TEST%xcmd", 0}, {"RE00E%CON_TEST% echo", 1},
      {"RE00E%CON_TEST% cm", 1},  {"RE00A%CON_TEST%", 1},     {"", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckConnectionTestAnswer(c.answer), c.result) << c.answer;
}

TEST(CommandLineTest, MachineControlAnswerIsLoggedAndPassesAnywhere) {
  testsupport::TraceCapture trace;
  EXPECT_EQ(CheckMachineControlTestAnswer("xyRE00A%CON_TEST%\r\n"), 0);
  EXPECT_TRUE(trace.contains("TEST DATA ANSWER: xyRE00A%CON_TEST%"));
  // The length digits are part of what is looked for: 00E instead of 00A fails although the tag is
  // the same.
  EXPECT_EQ(CheckMachineControlTestAnswer("RE00E%CON_TEST% cmd"), 1);
}

struct ReplyCase {
  std::string body;
  std::string tag;
  std::string text;
};

TEST(CommandLineTest, ReplyBodySplitsIntoTagAndText) {
  // A body must begin with a tag between two percent signs, or both parts come back empty. Tags
  // may have up to 99 characters and texts up to 255. A part over its limit comes back empty
  // without affecting the other: with 100 letters in the tag, the text is still "x".
  const ReplyCase cases[] = {
      {"%CON_TEST% cmd", "CON_TEST", " cmd"},
      {"abcde", "", ""},
      {"%%", "", ""},
      {"%%abcde", "", "abcde"},
      {"%A%", "A", ""},
      {"%A%\r\n", "A", "\r\n"},
      {"%open", "", ""},
      {"", "", ""},
      {"%E%{2,,wrong file name}", "E", "{2,,wrong file name}"},
      {"%" + std::string(99, 't') + "%x", std::string(99, 't'), "x"},
      {"%" + std::string(100, 't') + "%x", "", "x"},
      {"%T%" + std::string(255, 'r'), "T", std::string(255, 'r')},
      {"%T%" + std::string(256, 'r'), "T", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    // Both views start as "?", so an empty result must have been set by the call and can't be a
    // leftover.
    std::string_view tag = "?";
    std::string_view text = "?";
    ParseReplyBody(c.body, tag, text);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
