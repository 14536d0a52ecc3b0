/*
 * Runs commands through a real router whose operations come back to this object and are kept as
 * text. Execute notes the command's payload first, so that the Text overloads can recognise it
 * among the arguments.
 */
#include "support/recording_operations.h"

#include <sstream>

namespace testsupport {

RecordingOperations::RecordingOperations() : router(this) { router.InitCommandTable(); }

bool RecordingOperations::Execute(const CReceiverCommand& command) {
  payload_ = command.GetValueArg();
  const bool result = router.Execute(command);
  // The pointer is valid for this one command; outside Execute no pointer is described as the
  // payload.
  payload_ = nullptr;
  return result;
}

void RecordingOperations::Record(const char* name, const std::string& arguments) {
  calls.push_back(std::string(name) + "(" + arguments + ")");
  // The argument text is the mode in decimal, so stoi restores it. The table is loaded before
  // afterCall runs, so a hook that loads another one has the last word.
  if (std::string(name) == "SetRouterMode") router.LoadModeTable(std::stoi(arguments));
  if (afterCall) afterCall(name);
}

std::string RecordingOperations::Text(bool value) const { return value ? "true" : "false"; }
std::string RecordingOperations::Text(char value) const { return std::to_string(static_cast<int>(value)); }
std::string RecordingOperations::Text(unsigned char value) const { return std::to_string(value); }
std::string RecordingOperations::Text(std::int16_t value) const { return std::to_string(value); }
std::string RecordingOperations::Text(std::uint16_t value) const { return std::to_string(value); }
std::string RecordingOperations::Text(int value) const { return std::to_string(value); }
std::string RecordingOperations::Text(unsigned value) const { return std::to_string(value); }

std::string RecordingOperations::Text(double value) const {
  std::ostringstream out;
  // Keeps the decimal point under any global locale; the default precision gives six significant
  // digits, so 0.1234567 becomes 0.123457.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string RecordingOperations::Text(const CVrnStringA& value) const { return "\"" + value.str() + "\""; }

std::string RecordingOperations::Text(const void* value) const {
  if (value == nullptr) return "null";
  return value == payload_ ? "payload" : "ptr";
}

std::string RecordingOperations::Text(const CSyncReceiveBuffer* value) const {
  return Text(static_cast<const void*>(value));
}

}  // namespace testsupport
