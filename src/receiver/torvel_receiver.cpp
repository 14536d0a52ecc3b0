#include "receiver/torvel_receiver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "device/command_ids.h"
#include "platform/format.h"
#include "receiver/command_line.h"

namespace {

using Row = CCommCmdRouter::Row;

constexpr std::string_view kStopText = "#OFF#\n%%dm\n";
constexpr std::string_view kStopTextShort = "%%dm\n";

constexpr const char* kFileListLines[] = {
    "%RESETLIST%print,/cur/term",
    "%FILELIST%print,/log",
    "%LISTUPTODATE%print,/cur/term",
};

constexpr const char* kVersionQueries[] = {
    "%AG_GET_FIRMWARE_VERSION%print,mc/tp/ver/fw",
    "%AG_GET_FIRMWARE_BUILD_DATE%print,mc/tp/ver/date",
    "%AG_GET_HARDWARE_MODEL%print,mc/tp/ver/hw/model",
    "%AG_GET_HARDWARE_REVISION%print,mc/tp/ver/hw/rev",
    "%AG_GET_HARDWARE_SERIAL_NUMBER%print,mc/tp/ver/hw/ser",
    "%AG_GET_RECEIVER_IDENTIFIER%print,mc/tp/ver/rcv/id",
    "%AG_GET_RECEIVER_VERSION%print,mc/tp/ver/rcv/ver",
    "%AG_GET_RECEIVER_BUILD_DATE%print,mc/tp/ver/rcv/date",
    "%AG_GET_APPLICATION_PACKAGE_VERSION%print,mc/tp/ver/pkg/id",
    "%AG_GET_APPLICATION_PACKAGE_BUILD_DATE%print,mc/tp/ver/pkg/date",
    "%AG_GET_SYSTEM_PACKAGE_VERSION%print,mc/tp/ver/sys/ver",
    "%AG_GET_SYSTEM_PACKAGE_BUILD_DATE%print,mc/tp/ver/sys/date",
    "%AG_GET_NET_INFORMATION%print,net:on",
};

CTorvelReceiver& ReceiverOf(CCommCmdRouter* router) {
  return static_cast<CTorvelCmdRouter*>(router)->Receiver();
}

// The device goes on whatever the operation gave.
template <bool (CTorvelReceiver::*Operation)()>
bool Call(CCommCmdRouter* router, const CReceiverCommand&) {
  (ReceiverOf(router).*Operation)();
  return true;
}

template <bool (CTorvelReceiver::*Operation)(std::int32_t)>
bool CallWithIntArg(CCommCmdRouter* router, const CReceiverCommand& command) {
  (ReceiverOf(router).*Operation)(command.GetIntArg());
  return true;
}

constexpr Row kMachineControlRows[] = {
    {cmd::kQueryFileList, &Call<&CTorvelReceiver::QueryFileList>},
    {cmd::kResetReceiver, &Call<&CTorvelReceiver::RebootReceiver>},
    {cmd::kEnablePassiveDataLogging, &CallWithIntArg<&CTorvelReceiver::EnablePassiveDataLogging>},
    {cmd::kEnableActiveDataLogging, &CallWithIntArg<&CTorvelReceiver::EnableActiveDataLogging>},
    {cmd::kWritePassiveDataLogging, &CallWithIntArg<&CTorvelReceiver::WritePassiveDataLogging>},
    {cmd::kGetPassiveDataLoggingState, &Call<&CTorvelReceiver::GetPassiveDataLoggingState>},
    {cmd::kGetActiveDataLoggingState, &Call<&CTorvelReceiver::GetActiveDataLoggingState>},
    {cmd::kGetLastDataLogs, &Call<&CTorvelReceiver::GetLastDataLogs>},
    {cmd::kEraseOldDataLogs, &CallWithIntArg<&CTorvelReceiver::EraseOldDataLogs>},
    {cmd::kEraseAllDataLogs, &CallWithIntArg<&CTorvelReceiver::EraseAllDataLogs>},
    {cmd::kQueryVersions, &Call<&CTorvelReceiver::QueryVersions>},
};

}  // namespace

// ---- Router ------------------------------------------------------------------

CTorvelCmdRouter::CTorvelCmdRouter(CTorvelReceiver* receiver)
    : CCommCmdRouter(receiver), receiver(receiver) {}

CTorvelCmdRouter::~CTorvelCmdRouter() = default;

void CTorvelCmdRouter::InitCommandTable() {
  CCommCmdRouter::InitCommandTable();
  for (const Row& row : kMachineControlRows) Bind(row.id, row.handler);
}

// ---- Driver ------------------------------------------------------------------

// The router only keeps the pointer; nothing reaches the driver through it
// before a command is executed.
CTorvelReceiver::CTorvelReceiver() : CKVLReceiver(std::make_shared<CTorvelCmdRouter>(this)) {}

CTorvelReceiver::~CTorvelReceiver() = default;

std::vector<unsigned char> CTorvelReceiver::BuildStopOutputText(bool shortForm) {
  const std::string_view text = shortForm ? kStopTextShort : kStopText;
  return std::vector<unsigned char>(text.begin(), text.end());
}

int CTorvelReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  const std::string_view text = kvl_command::kMachineControlTestText;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  expectedAnswerLength = kvl_command::kMachineControlTestAnswerLength;
  return static_cast<int>(text.size());
}

int CTorvelReceiver::CheckConnectionTestReply(const char* answer) {
  return kvl_command::CheckMachineControlTestAnswer(answer != nullptr ? answer : "");
}

int CTorvelReceiver::GetConnectionTestTimeout() { return kConnectionTestTimeoutMs; }

const char* CTorvelReceiver::FrameCommandLine(const char* line) {
  framedLine.resize(std::max(framedLine.size(), kvl_command::kLineBufferSize));
  char* out = reinterpret_cast<char*>(framedLine.data());
  if (kvl_command::FrameMachineControlLine(line != nullptr ? line : "", out, framedLine.size()) == 0)
    out[0] = '\0';
  return out;
}

void CTorvelReceiver::SuspendMessageOutput() {
  if (GnssHelperDriverSink* sink = SessionSink()) sink->MarkPending();
  if (GnssHelperDriverSink* sink = SessionSink()) sink->ClearSecondPending();
  SendScriptLine("%%dm");
}

void CTorvelReceiver::ResumeMessageOutput() {
  if (GnssHelperDriverSink* sink = SessionSink()) sink->OnOutputResumed();
}

// ---- Machine-control operations ------------------------------------------------

bool CTorvelReceiver::QueryFileList() {
  for (const char* line : kFileListLines)
    if (!SendScriptLine(line)) return false;
  return true;
}

bool CTorvelReceiver::RebootReceiver() { return SendScriptLine("%REBOOT_RECEIVER%set,reset,reboot"); }

bool CTorvelReceiver::SendValueLine(const char* tag, const char* format, std::int32_t value) {
  // The tag is not part of the format: its single "%" signs go out as they are.
  const std::string line = std::string(tag) + platform::Format(format, value);
  return SendScriptLine(line.c_str());
}

bool CTorvelReceiver::EnablePassiveDataLogging(std::int32_t value) {
  return SendValueLine("%AG_ENABLE_PASSIVE_DATA_LOGGING%", "set,mc/tp/log/passive/enable,%d", value);
}

bool CTorvelReceiver::EnableActiveDataLogging(std::int32_t value) {
  return SendValueLine("%AG_ENABLE_ACTIVE_DATA_LOGGING%", "set,mc/tp/log/active/enable,%d", value);
}

bool CTorvelReceiver::WritePassiveDataLogging(std::int32_t value) {
  return SendValueLine("%AG_WRITE_PASSIVE_DATA_LOGGING%", "set,mc/tp/log/passive/write,%d", value);
}

bool CTorvelReceiver::GetPassiveDataLoggingState() {
  return SendScriptLine("%AG_GET_PASSIVE_DATA_LOGGING_STATE%print,mc/tp/log/passive/enable");
}

bool CTorvelReceiver::GetActiveDataLoggingState() {
  return SendScriptLine("%AG_GET_ACTIVE_DATA_LOGGING_STATE%print,mc/tp/log/active/enable");
}

bool CTorvelReceiver::GetLastDataLogs() {
  return SendScriptLine("%AG_GET_LAST_DATA_LOGS%print,mc/tp/log/written");
}

bool CTorvelReceiver::StopDataLogging() { return EnableActiveDataLogging(0) && EnablePassiveDataLogging(0); }

bool CTorvelReceiver::EraseOldDataLogs(std::int32_t value) {
  return StopDataLogging() && SendValueLine("%AG_ERASE_OLD_DATA_LOGS%", "set,mc/tp/log/erase/old,%d", value);
}

bool CTorvelReceiver::EraseAllDataLogs(std::int32_t value) {
  return StopDataLogging() && SendValueLine("%AG_ERASE_ALL_DATA_LOGS%", "set,mc/tp/log/erase/all,%d", value);
}

bool CTorvelReceiver::QueryVersions() {
  bool all = true;
  for (const char* line : kVersionQueries) all = SendScriptLine(line) && all;
  return all;
}
