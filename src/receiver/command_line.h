#pragma once

#include <cstddef>
#include <string_view>

#include "platform/export.h"

// The receiver's text command language on the wire: framed command lines,
// the machine-control line, mode escapes, the connection-test texts and the
// body of "RE"/"ER" replies.
//
// What may hold line ends: a command text may be a block of lines joined by
// "\n" or "\r\n" when the block is written in the library itself (script
// lines, the stop bursts, the connection test); such a block is framed once.
// Text from outside (what a user types or a file or setting holds: raw and
// manual commands, command-file lines, extra configuration lines, and every
// file name, note, password or other value put into a line) must pass
// IsSafeCommandText first, so that a line end inside it can never start a
// second command that the receiver would run.
namespace kvl_command {

// The device's line buffer: a framed line and its NUL fill it exactly.
inline constexpr std::size_t kLineBufferSize = 1024;
inline constexpr std::size_t kMaxFramedText = 1018;          // + "@" hh CR LF NUL
inline constexpr std::size_t kMaxMachineControlText = 1020;  // + LF NUL

// True when text holds no CR, LF or NUL. Otherwise writes one trace line
// (with the position, never the text: it may be a secret) and gives false;
// the caller then sends nothing and reports a failure.
// Wide text (notes, event texts, site names) goes into a line as UTF-8 (platform::WideToUtf8).
SONDREL_API bool IsSafeCommandText(std::string_view text);

// An outside value put into a line. Between double quotes it may hold no CR,
// LF, NUL or double quote. Unquoted it may also hold none of the separators
// that would end it or start another command: "," "{" "}" ";". A refusal
// writes one trace line that names the operation and the field, never the
// value (it may be a secret); the caller then sends nothing of its step.
SONDREL_API bool IsQuotableValue(std::string_view value, const char* operation, const char* field);
SONDREL_API bool IsUnquotedValue(std::string_view value, const char* operation, const char* field);

// Writes text "@" hh CR LF and a NUL into buffer; hh is the check value of
// the text and the "@" in upper-case hex. Returns the framed length without
// the NUL. A text that does not fit (over 1018 bytes, or over size - 6) or
// holds a NUL is refused: 0, buffer[0] = NUL when size allows, one trace line.
SONDREL_API std::size_t FrameCommandLine(std::string_view text, char* buffer, std::size_t size);

// The machine-control form: text LF and a NUL, no checksum; at most 1020
// bytes of text. Returns the length without the NUL; refusals as above.
SONDREL_API std::size_t FrameMachineControlLine(std::string_view text, char* buffer, std::size_t size);

// Sequences that bring a port back to command input; not commands.
inline constexpr std::string_view kModeEscapes[] = {"#MOFF#", "#EOFF#", "#OFF#", "#POFF#", "#QUIT", "!QUIT!"};
// The two stop bursts, sent as one block each.
inline constexpr std::string_view kStopBurst =
    "#MOFF#\n#EOFF#\n#OFF#\n#QUIT\n!QUIT!\nset,cur/term/imode,cmd\n%%dm\n";
inline constexpr std::string_view kStopBurstPowerOff =
    "#MOFF#\n#OFF#\n#POFF#\n!QUIT!\n%%set,cur/term/imode,cmd\n%%dm\n";

// The name of a port input mode by the number the system keeps for it;
// "none" for a number without one.
SONDREL_API const char* InputModeName(int mode);

// ---- Connection test ----
// Sent unframed: the text carries its own line ends.
inline constexpr std::string_view kConnectionTestText = "\n%CON_TEST%print,cur/term/imode\n";
inline constexpr int kConnectionTestAnswerLength = 19;  // "RE00E%CON_TEST% cmd"
inline constexpr std::string_view kMachineControlTestText = "\n%CON_TEST%\n";
inline constexpr int kMachineControlTestAnswerLength = 15;  // "RE00A%CON_TEST%"

// 0 when the answer holds "RE00E%CON_TEST%" and, one character further on,
// "cmd" or "kvl"; 1 otherwise.
SONDREL_API int CheckConnectionTestAnswer(std::string_view answer);
// Logs the answer, then 0 when it holds "RE00A%CON_TEST%" anywhere, else 1.
SONDREL_API int CheckMachineControlTestAnswer(std::string_view answer);

// ---- Replies ----
inline constexpr std::size_t kMaxReplyTag = 99;
inline constexpr std::size_t kMaxReplyText = 255;

// Splits a reply body "%tag%text" into its tag (kept when 1 to 99
// characters) and text (kept when 1 to 255 bytes, line end included). A
// body without a leading "%" or without a second one gives both empty.
SONDREL_API void ParseReplyBody(std::string_view body, std::string_view& tag, std::string_view& text);

}  // namespace kvl_command
