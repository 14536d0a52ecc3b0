#include "listeners/port_listeners.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "receiver/messages.h"

namespace {

// The sources the guard lines name.
constexpr const char* kModemSettingsSource = "RTListeners\\ModemSettingsListener";
constexpr const char* kModemPowerSource = "RTListeners\\ModemPowerMonitorListener";

std::string_view TagOf(const CKVLTextMessage& reply) {
  return std::string_view(reply.getTag().c_str(), reply.getTag().GetLength());
}

std::wstring_view TextOf(const CKVLTextMessage& reply) {
  return std::wstring_view(reply.getText().c_str(), reply.getText().GetLength());
}

bool IsErrorReply(const CKVLTextMessage& reply) { return reply.id() == reply_text::kErrorReply; }

// A text reply, or null for anything else (error replies included).
const CKVLTextMessage* AsTextReply(const CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  return reply != nullptr && !IsErrorReply(*reply) ? reply : nullptr;
}

// The sign-extended character, as the event word carries it.
std::uint32_t CharacterWord(char c) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(c)); }

// The port id of a receiver port path; the word carries -1 for none.
std::uint32_t PortIdOfPath(std::wstring_view path) {
  return static_cast<std::uint32_t>(ReceiverPortNameToId(platform::WideToUtf8(path), true));
}

constexpr std::string_view kPortTextTags[] = {"RCVPORTa", "RCVPORTb", "RCVPORTc", "RCVPORTd"};

std::optional<std::uint32_t> PortTextIndex(std::string_view tag) {
  const auto* at = std::find(std::begin(kPortTextTags), std::end(kPortTextTags), tag);
  if (at == std::end(kPortTextTags)) return std::nullopt;
  return static_cast<std::uint32_t>(at - std::begin(kPortTextTags));
}

}  // namespace

// ---- Receiver ports --------------------------------------------------------------

CReceiverPortsListener::CReceiverPortsListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                               std::uint32_t context)
    : CRTListener(std::move(sink)),
      portTexts{PiecedText("CReceiverPortsListener"), PiecedText("CReceiverPortsListener"),
                PiecedText("CReceiverPortsListener"), PiecedText("CReceiverPortsListener")},
      context(context) {}

CReceiverPortsListener::~CReceiverPortsListener() = default;

bool CReceiverPortsListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  std::wstring body(TextOf(*reply));
  std::erase_if(body, [](wchar_t c) { return c == L'\r' || c == L'\n'; });

  if (tag == "PORT_CUR") {
    if (!IsErrorReply(*reply)) post(AppMessage(5020), PortIdOfPath(body), context << 16 | 1);
    return true;
  }
  const std::optional<std::uint32_t> index = PortTextIndex(tag);
  if (!index) return false;
  if (IsErrorReply(*reply)) {
    {
      std::scoped_lock guard(lock);
      portTexts[*index].clear();
    }
    post(AppMessage(5090), *index, 0);
    return true;
  }
  bool complete = false;
  {
    std::scoped_lock guard(lock);
    PiecedText& text = portTexts[*index];
    // The receiver may answer in several replies; the first opens the brace.
    if (!body.empty() && body.front() == L'{')
      text.replace(body);
    else
      text.append(body);
    complete = text.text().find(L'}', 1) != std::wstring::npos;
  }
  if (complete) post(AppMessage(5090), *index, 1);
  return true;
}

bool CReceiverPortsListener::getPortText(std::uint32_t port, std::wstring& text) {
  if (port >= kPortCount) return false;
  std::scoped_lock guard(lock);
  text = portTexts[port].text();
  return true;
}

CReceiverPortsListener* CreateReceiverPortsListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                    std::uint32_t context) {
  return CreateListenerObject<CReceiverPortsListener>(std::move(sink), context);
}

// ---- Radio port ------------------------------------------------------------------

CRadioPortListener::CRadioPortListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CRadioPortListener::~CRadioPortListener() = default;

namespace {

// What a correction port's path says of its kind and port; nothing changes
// for a path that names neither.
void ReadCorrectionPort(std::wstring_view path, std::int32_t& kind, char& port) {
  if (path.find(L"ser") != std::wstring_view::npos) {
    kind = 1;
    port = static_cast<char>(path.back());
  } else if (path.find(L"modem") != std::wstring_view::npos) {
    kind = 0;
    port = 'A';
  }
}

}  // namespace

bool CRadioPortListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = AsTextReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  const std::wstring body = reply_text::Trimmed(TextOf(*reply));
  if (tag == "RADIOM") {
    post(AppMessage(5106), body.find(L"none") == std::wstring::npos ? 1 : 0, 0);
    return true;
  }
  const bool base = tag == "RADIOB";
  if (!base && tag != "RADIOR") return false;
  std::int32_t kind = 0;
  char port = 0;
  {
    std::scoped_lock guard(lock);
    std::int32_t& keptKind = base ? state.baseKind : state.roverKind;
    char& keptPort = base ? state.basePort : state.roverPort;
    ReadCorrectionPort(body, keptKind, keptPort);
    kind = keptKind;
    port = keptPort;
  }
  post(AppMessage(base ? 5076 : 5107), static_cast<std::uint32_t>(kind), CharacterWord(port));
  return true;
}

RadioPortState CRadioPortListener::getState() {
  std::scoped_lock guard(lock);
  return state;
}

CRadioPortListener* CreateRadioPortListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CRadioPortListener>(std::move(sink));
}

// ---- Modem settings --------------------------------------------------------------

CModemSettingsListener::CModemSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                               std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CModemSettingsListener::~CModemSettingsListener() = default;

bool CModemSettingsListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = AsTextReply(message);
  if (reply == nullptr) return false;
  constexpr std::string_view kPrefix = "MODEM_ID_";
  const std::string_view tag = TagOf(*reply);
  const std::size_t at = tag.find(kPrefix);
  if (at == std::string_view::npos) return false;
  const std::string_view suffix = tag.substr(at + kPrefix.size());
  if (suffix == "STARTED") {
    std::scoped_lock guard(lock);
    modems.clear();
  } else if (suffix == "FINISHED") {
    post(AppMessage(5077), context, 0);
  } else if (suffix.size() == 1 && suffix[0] >= 'A' && suffix[0] <= 'D') {
    vrn::comm::vrn_ports::ModemIdentifier modem;
    vrn::comm::vrn_ports::ModemIdentifier::Parse(modem, reply_text::Trimmed(TextOf(*reply)));
    std::scoped_lock guard(lock);
    modems[suffix[0] - 'A'] = modem;
  } else {
    vrnutils::ReportGuardFailure(kModemSettingsSource, __LINE__, "\"Fail to identify prefix.\"");
    vrnutils::ReportGuardFailure(kModemSettingsSource, __LINE__, "port_verified", "should be true.");
  }
  return true;
}

CModemSettingsListener::ModemMap CModemSettingsListener::getModems() {
  std::scoped_lock guard(lock);
  return modems;
}

CModemSettingsListener* CreateModemSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                    std::uint32_t context) {
  return CreateListenerObject<CModemSettingsListener>(std::move(sink), context);
}

// ---- Modem power -----------------------------------------------------------------

CModemPowerMonitorListener::CModemPowerMonitorListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CModemPowerMonitorListener::~CModemPowerMonitorListener() = default;

bool CModemPowerMonitorListener::handle(CMessageBase* message) {
  if (message == nullptr) {
    vrnutils::ReportGuardFailure(kModemPowerSource, __LINE__, "message", "is null.");
    return false;
  }
  const CKVLTextMessage* reply = AsTextReply(message);
  if (reply == nullptr || TagOf(*reply) != "MODEM_POWER") return false;
  {
    std::scoped_lock guard(lock);
    powered = reply_text::Trimmed(TextOf(*reply)) == L"on";
  }
  post(AppMessage(5130), 0, 0);
  return true;
}

bool CModemPowerMonitorListener::isPowered() {
  std::scoped_lock guard(lock);
  return powered;
}

CModemPowerMonitorListener* CreateModemPowerMonitorListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CModemPowerMonitorListener>(std::move(sink));
}
