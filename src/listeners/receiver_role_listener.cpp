#include "listeners/receiver_role_listener.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "receiver/messages.h"

namespace {

constexpr const char* kOwner = "CReceiverRoleListener";

struct InputModeRow {
  std::wstring_view mode;
  std::int32_t code;
};
constexpr InputModeRow kInputModes[] = {{L"rtcm", 2}, {L"rtcm3", 3}, {L"cmr", 5}, {L"kvl", 6}};

// A base port's format by the message sets of its output list, first rule
// that holds. The codes are the role's own, not those of the port settings.
constexpr MessageSetRule kOutputRules[] = {
    {4, {L"rtcm/18={", L"rtcm/19={", L"rtcm/22={", L"rtcm/3={"}},
    {2, {L"cmr/10={", L"cmr/0={", L"cmr/1={"}},
    {3, {L"cmr/10={", L"cmr/0={", L"cmr/9={"}},
    {0, {L"rtcm/1={", L"rtcm/31={"}},
    {1, {L"rtcm/9={", L"rtcm/34={"}},
};
constexpr std::int32_t kNoFormat = -1;

// The port A..D a tag of the family names by its last letter.
std::optional<std::size_t> PortOfTag(std::string_view tag, std::string_view family) {
  if (tag.size() != family.size() + 1 || !tag.starts_with(family)) return std::nullopt;
  const char letter = tag.back();
  if (letter < 'A' || letter > 'D') return std::nullopt;
  return static_cast<std::size_t>(letter - 'A');
}

// Port C wins over D, D over B, B over A.
constexpr std::size_t kFormatPrecedence[] = {0, 1, 3, 2};

}  // namespace

CReceiverRoleListener::CReceiverRoleListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                             std::uint32_t context)
    : CRTListener(std::move(sink)),
      context(context),
      portTexts{PiecedText(kOwner), PiecedText(kOwner), PiecedText(kOwner), PiecedText(kOwner)} {}

CReceiverRoleListener::~CReceiverRoleListener() = default;

bool CReceiverRoleListener::HasEnabledMode(std::wstring_view text) {
  if (text.size() < 4 || text.front() != L'{' || text.back() != L'}') return false;
  bool enabled = false;
  std::wstring item;
  for (const wchar_t c : text.substr(1)) {
    if (c == L',' || c == L'}') {
      if (item.starts_with(L"on")) enabled = true;
      item.clear();
    } else if (item.size() < 3) {
      item += c;
    }
  }
  return enabled;
}

std::int32_t CReceiverRoleListener::InputModeCode(std::wstring_view mode) {
  for (const InputModeRow& row : kInputModes)
    if (row.mode == mode) return row.code;
  return kNoFormat;
}

std::int32_t CReceiverRoleListener::ClassifyOutputMessages(PiecedText& portText, std::wstring_view body) {
  if (body.starts_with(L'{'))
    portText.replace(body);
  else
    portText.append(body);
  if (body.find(L"}}") == std::wstring_view::npos) return kNoFormat;
  return MatchMessageSets(portText.text(), kOutputRules, kNoFormat);
}

void CReceiverRoleListener::ResetRole() {
  role = ReceiverRole::kUnknown;
  roverMode = -1;
  portFormats.fill(kNoFormat);
  for (PiecedText& text : portTexts) text.clear();
}

std::int32_t CReceiverRoleListener::RoleValue() const {
  if (role != ReceiverRole::kBase && role != ReceiverRole::kRover) return 0;
  std::int32_t value = kNoFormat;
  for (const std::size_t port : kFormatPrecedence)
    if (port == 0 || portFormats[port] != kNoFormat) value = portFormats[port];
  if (role == ReceiverRole::kRover) value += roverMode * 1000;
  return value;
}

bool CReceiverRoleListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag(reply->getTag().c_str(), reply->getTag().GetLength());
  const std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));
  // An error reply to a mode query reads its error text as the answer.
  const bool textReply = reply->id() == reply_text::kTextReply;

  std::optional<std::pair<std::uint32_t, std::uint32_t>> report;
  {
    std::scoped_lock guard(lock);
    if (!take(tag, body, textReply, report)) return false;
  }
  if (report) post(AppMessage(5021), report->first, report->second);
  return true;
}

bool CReceiverRoleListener::take(std::string_view tag, const std::wstring& body, bool textReply,
                                 std::optional<std::pair<std::uint32_t, std::uint32_t>>& report) {
  if (tag == "GETROLE") {
    ResetRole();
  } else if (tag == "RR1B") {
    if (HasEnabledMode(body)) role = ReceiverRole::kBase;
  } else if (tag == "RR1R") {
    if (role != ReceiverRole::kBase)
      role = HasEnabledMode(body) ? ReceiverRole::kRover : ReceiverRole::kNeither;
  } else if (tag == "RRR") {
    if (role != ReceiverRole::kBase) {
      role = body == L"sp" ? ReceiverRole::kNeither : ReceiverRole::kRover;
      roverMode = body == L"cd" ? 2 : 1;
    }
  } else if (const std::optional<std::size_t> input = PortOfTag(tag, "RRR")) {
    if (textReply && role == ReceiverRole::kRover) portFormats[*input] = InputModeCode(body);
  } else if (const std::optional<std::size_t> output = PortOfTag(tag, "RRB")) {
    if (textReply && role == ReceiverRole::kBase)
      portFormats[*output] = ClassifyOutputMessages(portTexts[*output], body);
  } else if (tag == "GOTROLE") {
    const auto roleWord = static_cast<std::uint32_t>(static_cast<std::int32_t>(role)) & 0xFFFFu;
    const auto value = static_cast<std::uint32_t>(RoleValue());
    report.emplace(context << 16 | roleWord, value);
  } else {
    return false;
  }
  return true;
}

ReceiverRoleState CReceiverRoleListener::getState() {
  std::scoped_lock guard(lock);
  ReceiverRoleState out;
  out.role = role;
  for (std::size_t n = 0; n < portTexts.size(); ++n) out.portTexts[n] = portTexts[n].text();
  out.portFormats = portFormats;
  out.roverMode = roverMode;
  return out;
}

CReceiverRoleListener* CreateReceiverRoleListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                  std::uint32_t context) {
  return CreateListenerObject<CReceiverRoleListener>(std::move(sink), context);
}
