#include "gnss/nmea_receiver.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "device/command_fields.h"
#include "device/command_ids.h"
#include "device/connect_worker.h"
#include "device/device_factory.h"
#include "device/receiver_model.h"
#include "gnss/location_receiver.h"
#include "gnss/nmea_parser.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "receiver/nmea_messages.h"

namespace {

constexpr const char* kQueries[] = {"$GPSNQ,GGA*", "$GPSNQ,RMC*", "$GPSNQ,GSA*", "$GPSNQ,GSV*"};

// Texts an NMEA talker's answer holds.
constexpr std::string_view kAnswerMarks[] = {"ERR", "GGA", "GRS", "GSA", "GSV", "SRF", "RMC", "TXT"};

constexpr const char* kNotAvailable = " N/A";

struct InfoGroup {
  unsigned char flags;
  bool exactly;  // only when the flags are exactly these
  const char* tags[9];
};

// In the order the replies go out.
constexpr InfoGroup kInfoGroups[] = {
    {2, false, {"ABOUT_RCVID"}},
    {4, false, {"ABOUT_SERNUM", "ABOUT_HW", "ABOUT_RV", "ABOUT_FW"}},
    {7,
     true,
     {"ABOUT_MEM", "ABOUT_MSIZE", "ABOUT_FREE", "ABOUT_FREQ", "ABOUT_TEMP", "ABOUT_RBOOT", "ABOUT_POWER",
      "ABOUT_POWER2", "ABOUT_ALL"}},
};

MessageHandlerTable<INmeaDeviceSink> MakeHandlers() {
  MessageHandlerTable<INmeaDeviceSink> table{};
  table[message_ids::kNmeaText] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnText(m); };
  table[message_ids::kNmeaGga] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnGGA(m); };
  table[message_ids::kNmeaGst] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnGST(m); };
  table[message_ids::kNmeaGrs] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnGRS(m); };
  table[message_ids::kNmeaGsa] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnGSA(m); };
  table[message_ids::kNmeaGsv] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnGSV(m); };
  table[message_ids::kNmeaRmc] = [](INmeaDeviceSink& s, CMessageBase& m) { s.OnRMC(m); };
  return table;
}

const MessageHandlerTable<INmeaDeviceSink>& NmeaSinkHandlers() {
  static const MessageHandlerTable<INmeaDeviceSink> table = MakeHandlers();
  return table;
}

bool IsLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

CNmeaReceiver::CNmeaReceiver() : parser(std::make_unique<NmeaGpsMessageParser>()) {}

CNmeaReceiver::~CNmeaReceiver() = default;

bool CNmeaReceiver::ExecuteCommand(const CReceiverCommand& command) {
  using namespace command_fields;
  switch (command.GetId()) {
    case cmd::kStop:
      return false;
    case cmd::kOpenConnection:
      Connect(Flag<IntArg>::Read(command));
      break;
    case cmd::kDisconnect:
      Disconnect(Flag<IntArg>::Read(command));
      break;
    case cmd::kQueryAboutInfo:
      QueryReceiverInfo(Byte<IntArg>::Read(command));
      break;
    case cmd::kConfigureReceiver:
      // The receiver needs no settings: the step is answered either way.
      if (Payload<const GnssSettings>::Present(command))
        Configure(Payload<const GnssSettings>::Read(command));
      else
        SelectModel();
      break;
    case cmd::kRunWithBusyFlag:
      if (Payload<IPortJob>::Present(command)) RunWithBusyFlag(Payload<IPortJob>::Read(command));
      break;
    default:
      break;
  }
  return true;
}

int CNmeaReceiver::GetDeviceType() { return kDeviceType; }

bool CNmeaReceiver::ProcessReceivedData(int) {
  // A quiet line is left to the device loop's wait, which ends when input
  // comes; a read here would hold the loop for its whole time-out.
  const std::shared_ptr<IPort> link = GetPort();
  bool read = false;
  if (link->bytesWaiting() != 0) read = parser->ReadFromPort(*link);
  bool needMore = false;
  // One at a time: the parser refills its messages.
  while (NmeaMessage* message = parser->NextMessage(needMore)) OnMessage(message);
  return !read && needMore;
}

int CNmeaReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  int length = 0;
  for (const char* query : kQueries) {
    const std::size_t n = std::strlen(query);
    length += std::snprintf(buffer + length, kAnswerLimit - static_cast<std::size_t>(length), "%s%X\r\n",
                            query, static_cast<unsigned>(NmeaChecksum(query, n)));
  }
  expectedAnswerLength = kExpectedAnswerLength;
  return length;
}

int CNmeaReceiver::CheckConnectionTestReply(const char* answer) {
  if (answer == nullptr) return 1;
  const std::size_t n = strnlen(answer, kAnswerLimit);
  std::size_t start = 0;
  while (start < n && !IsLetterOrDigit(answer[start])) ++start;
  if (start == n || n - start < 3) return 1;
  const std::string_view text(answer + start, n - start);
  vrnutils::TraceA("NMEA Driver.. %s", std::string(text).c_str());
  for (std::string_view mark : kAnswerMarks)
    if (text.find(mark) != std::string_view::npos) return 0;
  return 1;
}

bool CNmeaReceiver::OnConnectionStatus(int newStatus) {
  CComDevice::OnConnectionStatus(newStatus);
  if (newStatus == ECS_DEV_FOUND) {
    deviceReady = true;
    SetConnectionStatus(ECS_DEV_FOUND);
    SetConnectionStatus(ECS_DEVICE_READY);
  } else if (newStatus == ECS_WAITING) {
    deviceReady = true;
    SetConnectionStatus(ECS_DEVICE_READY);
  } else {
    deviceReady = false;
    SetConnectionStatus(newStatus);
  }
  return true;
}

const char* CNmeaReceiver::FrameCommandLine(const char*) { return nullptr; }

void CNmeaReceiver::OnMessage(CMessageBase* message) {
  if (message == nullptr) return;
  if (statusSink.load() == nullptr) {
    platform::Sleep(kNoSinkPauseMs);
    return;
  }
  DispatchToHandler(NmeaSinkHandlers(), *message);
}

void CNmeaReceiver::Connect(bool keepPort) {
  if (status.load() != ECS_DISCONNECTED) return;
  if (!IsModelAttached()) return;
  SetConnectionStatus(ECS_CONNECTING);
  if (TakeKeptPort(keepPort)) {
    SetConnectionStatus(ECS_DEVICE_READY);
    return;
  }
  StartConnectWorker();
}

void CNmeaReceiver::Disconnect(bool keepPort) {
  if (!keepPort) {
    SetConnectionStatus(ECS_DISCONNECTING);
    GetPort()->close();
  }
  SetConnectionStatus(ECS_DISCONNECTED);
}

void CNmeaReceiver::QueryReceiverInfo(unsigned char groups) {
  if ((groups & 1) != 0) SendTextReply("ABOUT_MODEL", modelName.empty() ? "NMEA" : modelName.c_str());
  for (const InfoGroup& group : kInfoGroups) {
    const bool asked = group.exactly ? groups == group.flags : (groups & group.flags) != 0;
    if (!asked) continue;
    for (const char* tag : group.tags)
      if (tag != nullptr) SendTextReply(tag, kNotAvailable);
  }
}

void CNmeaReceiver::Configure(const GnssSettings&) { SelectModel(); }

void CNmeaReceiver::SelectModel() {
  modelName = vrnutils::GetControllerModelCode() == kMj40Controller ? "NMEA MJ40" : "NMEA Generic";
  SendTextReply("CTrSUCCESSFULL", "");
}

void CNmeaReceiver::SendTextReply(const char* tag, const char* body) {
  NmeaTextReply reply;
  reply.tag = tag;
  reply.body = body;
  OnMessage(&reply);
}

void RegisterNmeaDevices() {
  using vrn::comm::nmea_gps::CWinLocationReceiver;
  DeviceFactory::RegisterMaker(CNmeaReceiver::kDeviceType, &DeviceFactory::Construct<CNmeaReceiver>);
  DeviceFactory::RegisterMaker(CWinLocationReceiver::kDeviceType,
                               &DeviceFactory::Construct<CWinLocationReceiver>);
}
