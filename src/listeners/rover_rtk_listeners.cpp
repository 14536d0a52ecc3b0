/*
 * Turns the receiver's tagged text replies about RTK into numeric events for the application. Each
 * handler splits a reply into tag and body, derives an event and its wParam from them and posts
 * these, or returns false for a reply it does not recognise. The rover handler also keeps one flag
 * between messages, the last "CD2" answer. It decides whether "CD3" to "CD5" answers are posted,
 * so "CD2" has to arrive before them.
 */
#include "listeners/rover_rtk_listeners.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_parts.h"
#include "listeners/reply_text.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

// The body's word as the index of its row; nothing when none is equal.
template <std::size_t N>
std::optional<std::uint32_t> IndexOf(const std::wstring& body, const std::wstring_view (&words)[N]) {
  const auto* w = std::find(std::begin(words), std::end(words), body);
  if (w == std::end(words)) return std::nullopt;
  return static_cast<std::uint32_t>(w - std::begin(words));
}

bool Holds(const std::wstring& body, std::wstring_view word) { return body.find(word) != std::wstring::npos; }

}  // namespace

// ---- RTK reset -----------------------------------------------------------------------

CRrtkListener::CRrtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}

CRrtkListener::~CRrtkListener() = default;

bool CRrtkListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr || reply_parts::TagOf(*reply) != "RRTK") return false;
  post(AppMessage(5089), reply->id() == reply_text::kTextReply ? 1 : 0, 0);
  return true;
}

// ---- Rover settings ------------------------------------------------------------------

CRoverRtkListener::CRoverRtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CRoverRtkListener::~CRoverRtkListener() = default;

bool CRoverRtkListener::handle(CMessageBase* message) {
  // Error replies are turned away here, whereas CRrtkListener reports them with a wParam of 0.
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = reply_parts::TagOf(*reply);
  // The body is lowered once, so the words compared below must be written in lower case.
  const std::wstring body = reply_parts::LowerAscii(reply_parts::BodyOf(*reply));

  std::optional<std::uint32_t> value;
  std::uint32_t event = 0;
  if (tag == "RTKR1") {
    static constexpr std::wstring_view kLevels[] = {L"high", L"medium", L"low"};
    // The position in the table is the value posted: "high" gives 0, "medium" 1 and "low" 2.
    // Another word leaves value empty.
    value = IndexOf(body, kLevels);
    event = AppMessage(5070);
  } else if (tag == "RTKR2") {
    static constexpr std::wstring_view kModes[] = {L"extrap", L"delay"};
    value = IndexOf(body, kModes);
    event = AppMessage(5071);
  } else if (tag == "RTKR3") {
    if (body == L"y" || Holds(body, L"on"))
      value = 3;
    else if (body == L"n" || Holds(body, L"off"))
      value = 1;
    event = AppMessage(5072);
  } else if (tag == "RTKR4") {
    // Unlike the three tags above, an unknown word still gives an event, with 0.
    value = body == L"v2.2" ? 1 : body == L"v2.3" ? 2 : 0;
    event = AppMessage(5069);
  } else if (tag == "ROVERRTCM" || tag == "ROVERCMR") {
    value = body == L"on" ? 1 : 0;
    event = AppMessage(tag == "ROVERRTCM" ? 5067 : 5068);
  } else if (tag == "CD1") {
    const std::optional<std::int32_t> age = reply_parts::LeadingInt32(body);
    if (!age) {
      vrnutils::TraceA("[CRoverRtkListener] correction age refused: beyond 32 bits");
      return true;
    }
    value = reply_parts::Word(*age);
    event = AppMessage(5073);
  } else if (tag == "CD2") {
    const bool on = body == L"on";
    {
      // The lock ends with this block, before the post. The mutex is not recursive, so a sink that
      // called isMultiBaseCodeDifferentialOn on this thread would otherwise deadlock.
      std::scoped_lock guard(lock);
      multiBaseCodeDifferential = on;
    }
    value = on ? 1 : 0;
    event = AppMessage(5074);
  } else if (tag == "CD3" || tag == "CD4" || tag == "CD5") {
    bool on = false;
    {
      std::scoped_lock guard(lock);
      on = multiBaseCodeDifferential;
    }
    // The tag's last digit is the wParam: "CD3" gives 0, "CD4" 1, "CD5" 2. With the mode off
    // nothing is posted, yet the reply counts as taken.
    if (on && body == L"on") post(AppMessage(5075), static_cast<std::uint32_t>(tag[2] - '3'), 0);
    return true;
  } else {
    return false;
  }
  // Empty only when "RTKR1" to "RTKR3" came with a word they do not list.
  if (!value) return false;
  post(event, *value, 0);
  return true;
}

bool CRoverRtkListener::isMultiBaseCodeDifferentialOn() {
  std::scoped_lock guard(lock);
  return multiBaseCodeDifferential;
}

CRrtkListener* CreateRrtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CRrtkListener>(std::move(sink));
}

CRoverRtkListener* CreateRoverRtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CRoverRtkListener>(std::move(sink));
}
