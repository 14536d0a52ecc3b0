// The receiver's file queries, session schedule, note strings and manual
// commands. The session lines are the only ones whose answers are awaited.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

constexpr std::int32_t kModelWithoutFileSystemQuery = 1017;
constexpr std::int32_t kModelWithoutNotes = 1017;

constexpr int kClearReplyWaitMs = 500;
constexpr int kSetReplyWaitMs = 5000;
constexpr int kReplyAttempts = 2;
constexpr std::uint32_t kActiveLinePauseMs = 20;

constexpr const char* kFileListLines[] = {
    "%RESETLIST%",
    "%FILELIST%print,/log/&[name,size,time]",
    "%LISTUPTODATE%",
};

constexpr std::string_view kManualTag = "%MANUAL%";


// The text of a command slot, up to its NUL and never past its 64 characters.
std::string_view CommandText(const SessionSchedule::Command& command) {
  const std::size_t n = ::strnlen(command.text.data(), SessionSchedule::kCommandLength);
  return std::string_view(command.text.data(), n);
}

std::string ActiveLine(const SessionSchedule& schedule) {
  std::string line = "%SET_SESS_ACT%set,sess/active,{";
  for (std::size_t j = 0; j < schedule.active.size(); ++j) {
    if (j != 0) line += ',';
    line += schedule.active[j] != 0 ? 'y' : 'n';
  }
  line += '}';
  return line;
}

}  // namespace

// ---- File queries -------------------------------------------------------------------

// Silent while a firmware update runs, so that no query comes between its lines.
bool CKVLReceiver::QueryFileList() {
  if (firmwareLoading.load() != 0) return true;
  for (const char* line : kFileListLines)
    if (!SendScriptLine(line)) return false;
  return true;
}

void CKVLReceiver::QueryCurrentLogFileSize() {
  if (!HasLogOutputMask(ReceiverModelCode()) || firmwareLoading.load() != 0) return;
  SendScriptLine("%CFSIZE%print,/cur/log&size");
}

void CKVLReceiver::QueryFileSystemInfo() {
  if (ReceiverModelCode() == kModelWithoutFileSystemQuery || firmwareLoading.load() != 0) return;
  SendScriptLine("%FILEINFO%print,dev/blk/a");
}

void CKVLReceiver::QueryCurrentLogFile() {
  if (!HasLogOutputMask(ReceiverModelCode()) || firmwareLoading.load() != 0) return;
  SendScriptLine("%CURLOG%print,/cur/log");
}

// ---- Session schedule ---------------------------------------------------------------

// Only the first line decides the result; a later failure leaves the
// schedule partly cleared.
bool CKVLReceiver::ClearSessions() {
  if (!SendAndWaitReplyRetry("%CLEAR_SESS_ACT%set,sess/active,n", "CLEAR_SESS_ACT", kClearReplyWaitMs,
                             kReplyAttempts))
    return false;
  for (int j = 0; j < SessionSchedule::kJobCount; ++j) {
    const std::string line =
        platform::Format("%%CLEAR_SESS_JOB%d%%set,sess/job/%d,{0d0h0m0s,0,0,/dev/null}", j, j);
    const std::string tag = platform::Format("CLEAR_SESS_JOB%d", j);
    if (!SendAndWaitReplyRetry(line.c_str(), tag.c_str(), kClearReplyWaitMs, kReplyAttempts)) return true;
  }
  for (int c = 0; c < SessionSchedule::kCommandCount; ++c) {
    const std::string line = platform::Format("%%CLEAR_SESS_CMD%d%%set,sess/cmds/%d,\"\"", c, c);
    const std::string tag = platform::Format("CLEAR_SESS_CMD%d", c);
    if (!SendAndWaitReplyRetry(line.c_str(), tag.c_str(), kClearReplyWaitMs, kReplyAttempts)) return true;
  }
  return true;
}

// A failed line ends the script: what went before stays in the receiver.
void CKVLReceiver::SetSessions(const SessionSchedule& schedule) {
  // Every command text is checked before the first line, so that a refused
  // one sends nothing of the schedule.
  for (const SessionSchedule::Command& command : schedule.commands)
    if (command.valid != 0 && !kvl_command::IsQuotableValue(CommandText(command), "SetSessions", "session command text"))
      return;

  for (int j = 0; j < SessionSchedule::kJobCount; ++j) {
    const SessionSchedule::Job& job = schedule.jobs[static_cast<std::size_t>(j)];
    if (job.valid == 0) continue;
    const std::string line = platform::Format(
        "%%SET_SESS_JOB%d%%set,sess/job/%d,{%dd%dh%dm%ds,%d,1,/dev/null}", j, j, static_cast<int>(job.days),
        static_cast<int>(job.hours), static_cast<int>(job.minutes), static_cast<int>(job.seconds),
        static_cast<int>(job.value));
    const std::string tag = platform::Format("SET_SESS_JOB%d", j);
    if (!SendAndWaitReplyRetry(line.c_str(), tag.c_str(), kSetReplyWaitMs, kReplyAttempts)) return;
  }
  for (int c = 0; c < SessionSchedule::kCommandCount; ++c) {
    const SessionSchedule::Command& command = schedule.commands[static_cast<std::size_t>(c)];
    if (command.valid == 0) continue;
    const CVrnStringA line = BuildSessionCommandLine(c, CVrnStringA(CommandText(command)));
    // No line means the text was refused where the line is built.
    if (line.str().empty()) return;
    const std::string tag = platform::Format("SET_SESS_CMD%d", c);
    if (!SendAndWaitReplyRetry(line.c_str(), tag.c_str(), kSetReplyWaitMs, kReplyAttempts)) return;
  }
  if (SendScriptText(CVrnStringA(ActiveLine(schedule)))) platform::Sleep(kActiveLinePauseMs);
}

// ---- Notes ---------------------------------------------------------------------------

void CKVLReceiver::QueryNoteStr(int index) {
  if (ReceiverModelCode() == kModelWithoutNotes) return;
  SendScriptText(platform::Format("%%NOTESTR%d%%print,note/str/%d", index, index));
}

// Untagged and unquoted: the text stands as the line's last argument.
void CKVLReceiver::SetNoteStr(int index, const CVrnStringA& text) {
  if (ReceiverModelCode() == kModelWithoutNotes) return;
  if (!kvl_command::IsUnquotedValue(text.str(), "SetNoteStr", "note text")) return;
  SendScriptText(platform::Format("set,note/str/%d,%s", index, text.c_str()));
}

// ---- Manual commands -------------------------------------------------------------------

// What the user typed is the command: it only has to stay one line that fits.
void CKVLReceiver::SendManualCommand(const CVrnStringA& commandText) {
  const std::string& text = commandText.str();
  if (!kvl_command::IsSafeCommandText(text)) {
    vrnutils::TraceA("CKVLReceiver::SendManualCommand(): command text refused (line end or NUL)");
    return;
  }
  if (kManualTag.size() + text.size() > kvl_command::kMaxFramedText) {
    vrnutils::TraceA("CKVLReceiver::SendManualCommand(): command text refused (%zu bytes, at most %zu)",
                     text.size(), kvl_command::kMaxFramedText - kManualTag.size());
    return;
  }
  SendScriptText(CVrnStringA(std::string(kManualTag) + text));
}
