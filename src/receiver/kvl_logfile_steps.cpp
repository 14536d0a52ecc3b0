// The receiver's log files, sessions, notes, storage and log events.
#include <cstdint>
#include <string>
#include <string_view>

#include "device/receiver_caps.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/antenna_catalog.h"
#include "receiver/command_line.h"
#include "receiver/kvl_config_steps.h"
#include "receiver/kvl_receiver.h"

namespace {

// Builds the text commands for log files, sessions, notes, storage devices and log events, and
// hands fixed text to SendScriptLine and built text to SendScriptText. A tag between percent signs
// can stand ahead of the command; in Format strings that percent sign is doubled. Text from the
// caller passes a kvl_command check before it enters a line, so a refused value sends nothing.
// Where a method sends several lines, a refused one ends the sequence, except for the close line
// in CreateLogFile. StopFileLogging clears the fileLogging flag that StartFileLogging sets and
// UpdateMeasurementRate reads.
constexpr std::uint32_t kAfterSetLogMs = 50;
constexpr std::uint32_t kAfterCreateMs = 30;
constexpr std::uint32_t kBeforeStopLoggingMs = 200;
// Indices start at 0, so QuerySessions asks for jobs 0 to 15 and commands 0 to 7.
constexpr int kSessionJobs = 16;
constexpr int kSessionCommands = 8;

// A name that goes unquoted after "/log/" must name one file there: beside
// what no unquoted value may hold, no "/", no "..", not empty and not ".".
bool IsPlainLogFileName(std::string_view name) {
  if (!kvl_command::IsUnquotedValue(name, "CKVLReceiver::RemoveLogFile", "file name")) return false;
  // The search for two dots refuses them anywhere in the name, so "a..b" fails just as ".." does,
  // while "a.log" passes. An empty name or "." would leave the remove command pointing at /log/
  // itself.
  if (!name.empty() && name != "." && name.find("..") == std::string_view::npos &&
      name.find('/') == std::string_view::npos)
    return true;
  vrnutils::TraceA("CKVLReceiver::RemoveLogFile(): file name refused: not a plain file name");
  return false;
}

// Storage codes 0, 1 and 2; any other code has no letter.
const char* StorageLetter(int storage) {
  // An unknown code gives an empty string and not null, so StorageLetterOrRefuse can look at the
  // first character without a null test.
  switch (storage) {
    case 0:
      return "d";
    case 1:
      return "c";
    case 2:
      return "b";
    default:
      return "";
  }
}

// The storage device's path part, or null (with a trace line) for a code
// without a letter: a line with an empty letter would address no device.
const char* StorageLetterOrRefuse(int storage, const char* operation) {
  // Callers return on null before they build a path. Code 1 gives "c"; code 3 gives an empty
  // letter, a trace line and null.
  const char* letter = StorageLetter(storage);
  if (*letter != '\0') return letter;
  vrnutils::TraceA("CKVLReceiver::%s(): storage code %d refused", operation, storage);
  return nullptr;
}

// Both fields must be nonzero: a flag that is present with value 0 counts as not set, and so does
// a value without present.
bool IsSet(const LogEventRecord::OptionalFlag& flag) { return flag.present != 0 && flag.value != 0; }

// The events of one log line. The first value that may not stand between
// the quotes refuses the whole line.
class EventLine {
 public:
  // Appends one event of the form event,"_SIT=BASE"; to the line. After a refusal it adds nothing
  // more, but earlier events stay in line_, so refused() has to be asked before line() is used.
  void Add(const char* name, const std::string& value, const char* field) {
    if (refused_) return;
    if (!kvl_command::IsQuotableValue(value, "CKVLReceiver::WriteLogEvent", field)) {
      refused_ = true;
      return;
    }
    line_ += "event,\"";
    line_ += name;
    line_ += '=';
    line_ += value;
    line_ += "\";";
  }
  // The present field decides, not the length: a text that is present but empty is still handed to
  // Add.
  void AddText(const char* name, const LogEventRecord::OptionalText& text, const char* field) {
    if (text.present != 0) Add(name, platform::WideToUtf8(text.text.str()), field);
  }
  // The event goes in without a check, so it must be made of fixed words and numbers, as in
  // WriteLogEvent; text from a caller belongs in Add.
  void AddBuilt(const std::string& event) {
    if (!refused_) line_ += event;
  }
  bool refused() const { return refused_; }
  const std::string& line() const { return line_; }

 private:
  std::string line_;
  bool refused_ = false;
};

}  // namespace

// The index stands in both the tag and the path: index 3 gives %SET_SESS_CMD3%set,sess/cmds/3
// followed by the quoted text.
CVrnStringA BuildSessionCommandLine(int index, const CVrnStringA& commandText) {
  // Empty: refused, and nothing is to be sent.
  if (!kvl_command::IsQuotableValue(commandText.str(), "BuildSessionCommandLine", "session command text"))
    return {};
  return platform::Format("%%SET_SESS_CMD%d%%set,sess/cmds/%d,\"%s\"", index, index, commandText.c_str());
}

bool CKVLReceiver::CloseCurrentLogFile() { return SendScriptLine("%CLOSECURLOG%dm,/cur/log"); }

bool CKVLReceiver::SetCurrentLogFile(const CVrnStringA& fileName) {
  if (!kvl_command::IsQuotableValue(fileName.str(), "CKVLReceiver::SetCurrentLogFile", "file name"))
    return false;
  if (!SendScriptText(platform::Format("%%SFILE%%set,/cur/log,\"%s\"", fileName.c_str()))) return false;
  platform::Sleep(kAfterSetLogMs);
  return true;
}

bool CKVLReceiver::CreateLogFile(const CVrnStringA& fileName) {
  // Checked first: a refused name sends not even the close line.
  if (!kvl_command::IsQuotableValue(fileName.str(), "CKVLReceiver::CreateLogFile", "file name")) return false;
  // The result is not used: the create line goes out even if the close line was refused.
  CloseCurrentLogFile();
  // With an empty name the command is a bare create without an argument; an empty pair of quotes
  // is not sent.
  const bool sent = fileName.IsEmpty()
                        ? SendScriptLine("%CREATE%create")
                        : SendScriptText(platform::Format("%%CREATE%%create,\"%s\"", fileName.c_str()));
  if (!sent) return false;
  platform::Sleep(kAfterCreateMs);
  return true;
}

bool CKVLReceiver::RemoveLogFile(const CVrnStringA& fileName) {
  // The name is joined to the path without quotes, so it needs the plain-name check and not the
  // one for quoted text.
  if (!IsPlainLogFileName(fileName.str())) return false;
  return SendScriptText(platform::Format("%%REMOVE%%remove,/log/%s", fileName.c_str()));
}

bool CKVLReceiver::InitFileSystem() { return SendScriptLine("%INITFILEASYSTEM%init,/dev/blk/a"); }

bool CKVLReceiver::QueryFileSystemInitState() { return SendScriptLine("%FSINIT%print,stat/fsinit"); }

bool CKVLReceiver::QueryLogFileCount() { return SendScriptLine("%LS%print,out/cur/log&count"); }

bool CKVLReceiver::QueryLogPeriod() { return SendScriptLine("%LHPERIOD%print,out/logh/period"); }

// Sends up to 26 lines: 16 jobs, 8 commands, the mode and the active state. The index is part of
// the tag too, so no two lines of a run share a tag. The caller is not told when a refused line
// cuts the run short.
void CKVLReceiver::QuerySessions() {
  for (int j = 0; j < kSessionJobs; ++j)
    if (!SendScriptText(platform::Format("%%GET_SESS_JOB%d%%print,sess/job/%d", j, j))) return;
  for (int c = 0; c < kSessionCommands; ++c)
    if (!SendScriptText(platform::Format("%%GET_SESS_CMD%d%%print,sess/cmds/%d", c, c))) return;
  if (!SendScriptLine("%GET_SESS_MODE%print,sess/mode")) return;
  SendScriptLine("%GET_SESS_ACT%print,sess/active");
}

bool CKVLReceiver::SetSessionMode(bool on) {
  return SendScriptLine(on ? "%ACT_SESS%set,sess/mode,on" : "%ACT_SESS%set,sess/mode,off");
}

bool CKVLReceiver::SetNoteString(int index, const CVrnStringA& text) {
  if (!kvl_command::IsQuotableValue(text.str(), "CKVLReceiver::SetNoteString", "note text")) return false;
  return SendScriptText(platform::Format("%%SET_NOTE%d%%set,note/str/%d,\"%s\"", index, index, text.c_str()));
}

void CKVLReceiver::QueryNoteString(int index) {
  if (ReceiverModelCode() == 1017) return;
  SendScriptText(platform::Format("%%GET_NOTE%d%%print,note/str/%d", index, index));
}

void CKVLReceiver::QueryStorageAutoExport(int storage) {
  const char* letter = StorageLetterOrRefuse(storage, "QueryStorageAutoExport");
  if (letter == nullptr) return;
  SendScriptText(CVrnStringA("%GET_STORAGE_AUTO_EXPORT%print,/par/dev/blk/") + letter + "/autoexport");
}

// Storage code 1 with on set gives %SET_STORAGE_AUTO_EXPORT%set,/par/dev/blk/c/autoexport,on.
void CKVLReceiver::SetStorageAutoExport(int storage, bool on) {
  const char* letter = StorageLetterOrRefuse(storage, "SetStorageAutoExport");
  if (letter == nullptr) return;
  SendScriptText(CVrnStringA("%SET_STORAGE_AUTO_EXPORT%set,/par/dev/blk/") + letter + "/autoexport," +
                 (on ? "on" : "off"));
}

void CKVLReceiver::QueryStorageStatus(int storage) {
  const char* letter = StorageLetterOrRefuse(storage, "QueryStorageStatus");
  if (letter == nullptr) return;
  SendScriptText(CVrnStringA("%GET_STORAGE_STATUS%print,/par/dev/blk/") + letter + "/status/mode");
}

bool CKVLReceiver::SendEventText(const CVrnStringA& text) {
  if (!kvl_command::IsQuotableValue(text.str(), "CKVLReceiver::SendEventText", "event text")) return false;
  return SendScriptText(CVrnStringA("%EVENT%event,\"") + text + "\"");
}

// Gathers the events of one record in an EventLine and sends them as a single line at the end, so
// the record goes out whole or not at all. Fields that are not present add nothing.
void CKVLReceiver::WriteLogEvent(const LogEventRecord& r) {
  EventLine events;
  if (r.dynamics.present != 0) events.Add("_DYM", r.dynamics.value != 0 ? "STATIC" : "DYNAMIC", "dynamics");
  events.AddText(IsSet(r.siteCMark) ? "_SITC" : "_SIT", r.site, "site");

  if (r.hasAntenna != 0) {
    // The pointer is followed without a null test: a record with hasAntenna set must carry an
    // antenna.
    const AntennaRecord& antenna = *r.antenna;
    const bool c = IsSet(r.antennaCMark);
    // The catalogue's name where it has one, with the record's own as alias.
    std::string value = platform::WideToUtf8(GetAntennaRecordName(antenna).str());
    std::string alias;
    const IAntennaCatalog& catalog = AntennaCatalog();
    if (catalog.FindAntenna(antenna)) {
      std::string entryName = platform::WideToUtf8(catalog.IdentifierText(antenna).str());
      // An entry without a name changes nothing: the record's own name stays the value and no
      // alias event is added.
      if (!entryName.empty()) {
        alias = std::move(value);
        value = std::move(entryName);
      }
    }
    events.Add(c ? "_ANTC" : "_ANT", value, "antenna");
    if (!alias.empty()) events.Add(c ? "_ALIC" : "_ALI", alias, "antenna alias");
    // A height of 1.5 with kind 1 gives event,"_ANH=1.500000s"; and another kind leaves out the
    // "s".
    events.AddBuilt(platform::Format("event,\"%s=%f%s\";", c ? "_ANHC" : "_ANH", r.antennaHeight,
                                     r.antennaHeightKind == 1 ? "s" : ""));
  }

  events.AddText("_LGN", r.login, "login");
  events.AddText("_DSC", r.description, "description");
  events.AddText("_SAV", r.save, "save");
  events.AddText("_CAN", r.cancel, "cancel");

  const LogEventRecord::TimePerPoint& tpp = r.timePerPoint;
  // Mode 1 needs a time: 5 gives _TPP=BY_TIME,5.000000. Mode 0 sends the bare name without a
  // value, and other modes add no event.
  if (tpp.present != 0 && tpp.mode == 1 && tpp.hasTime != 0)
    events.AddBuilt(platform::Format("event,\"_TPP=BY_TIME,%f\";", tpp.time));
  if (tpp.present != 0 && tpp.mode == 0) events.AddBuilt("event,\"_TPP\";");

  // A refused value sends nothing of the line; a record without events has none to send.
  if (events.refused() || events.line().empty()) return;
  SendScriptText(CVrnStringA(events.line()));
}

bool CKVLReceiver::StopFileLogging() {
  const std::int32_t model = ReceiverModelCode();
  // These models keep no log of their own.
  if (model == 1017 || model == 1019 || model == 1031) return false;
  // The pause applies to one set of models and must come before the line that ends the output to
  // /cur/log.
  if (IsReceiverModelSetA(model)) platform::Sleep(kBeforeStopLoggingMs);
  if (!SendScriptLine("%EVENT_FILE_LOGGING_FINISHED%dm,/cur/log")) return false;
  if (!SendScriptLine("%AFRM1%set,/par/log/rot/mode,off")) return false;
  // Cleared after both lines were accepted. If one is refused the flag stays set, and
  // UpdateMeasurementRate goes on honouring the file's interval.
  fileLogging = 0;
  return true;
}
