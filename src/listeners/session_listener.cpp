#include "listeners/session_listener.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_parts.h"
#include "listeners/reply_text.h"
#include "listeners/scanned_int.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

// The index after the tag's word, read as "%d" reads it; nothing when there
// is none or it lies outside 0 to count - 1.
std::optional<std::size_t> IndexAfter(std::string_view tag, std::string_view word, std::size_t count) {
  if (!tag.starts_with(word)) return std::nullopt;
  std::int32_t n = 0;
  if (!ScanInt32(platform::Utf8ToWide(tag.substr(word.size())), n)) return std::nullopt;
  if (n < 0 || static_cast<std::size_t>(n) >= count) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// Reads the session job format one conversion at a time, as sscanf would.
class JobReader {
 public:
  explicit JobReader(std::string_view text) : text(text) {}

  bool literal(char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool character(char& c) {
    if (at >= text.size()) return false;
    c = text[at++];
    return true;
  }
  // "%d": white space, an optional sign, at least one digit, within 32 bits.
  bool number(std::int32_t& out) {
    std::size_t i = at;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
    const std::size_t digits = i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + (text[i] - '0');
      if (value > limit) return false;
    }
    if (i == digits) return false;
    at = i;
    out = static_cast<std::int32_t>(negative ? -value : value);
    return true;
  }

 private:
  std::string_view text;
  std::size_t at = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits, as the receiver prints hours, minutes and seconds.
std::optional<std::uint8_t> TwoDigits(char tens, char units) {
  if (!IsDigit(tens) || !IsDigit(units)) return std::nullopt;
  return static_cast<std::uint8_t>((tens - '0') * 10 + (units - '0'));
}

}  // namespace

void ParseSessionJob(const std::string& text, SessionJob& job) {
  job = SessionJob{};
  JobReader r(text);
  char c[8] = {};
  std::int32_t number = 0;
  std::int32_t second = 0;
  const bool read = r.literal('{') && r.character(c[0]) && r.character(c[1]) && r.literal('d') &&
                    r.character(c[2]) && r.character(c[3]) && r.literal('h') && r.character(c[4]) &&
                    r.character(c[5]) && r.literal('m') && r.character(c[6]) && r.character(c[7]) &&
                    r.literal('s') && r.literal(',') && r.number(number) && r.literal(',') &&
                    r.number(second);
  if (!read || c[0] == '_' || c[1] == '0' || !IsDigit(c[1])) return;
  const std::optional<std::uint8_t> hours = TwoDigits(c[2], c[3]);
  const std::optional<std::uint8_t> minutes = TwoDigits(c[4], c[5]);
  const std::optional<std::uint8_t> seconds = TwoDigits(c[6], c[7]);
  if (!hours || !minutes || !seconds) return;
  job.number = number;
  job.day = c[1] - '0';
  job.hours = *hours;
  job.minutes = *minutes;
  job.seconds = *seconds;
}

void CopyBoundedText(char* destination, const char* source, std::size_t n) {
  if (destination == nullptr || n == 0) return;
  std::memset(destination, 0, n);
  if (source == nullptr) return;
  for (std::size_t i = 0; i + 1 < n && source[i] != '\0'; ++i) destination[i] = source[i];
}

CSessionListener::CSessionListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CSessionListener::~CSessionListener() = default;

bool CSessionListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = reply_parts::TagOf(*reply);
  if (tag == "SET_SESS_SUCCESS") {
    post(AppMessage(5016), 1, 0);
    return true;
  }
  if (!tag.starts_with("GET_SESS_")) return false;
  std::string body = platform::WideToUtf8(reply_parts::BodyOf(*reply));

  bool stored = false;
  bool complete = false;
  {
    std::scoped_lock guard(lock);
    if (tag.find("GET_SESS_JOB") != std::string_view::npos) {
      const std::optional<std::size_t> n = IndexAfter(tag, "GET_SESS_JOB", ReceiverSessions::kJobCount);
      if (!body.empty() && n) {
        replies.jobTexts[*n] = std::move(body);
        replies.receivedMask |= 1u << *n;
        replies.jobsReceived = stored = true;
      }
    } else if (tag.find("GET_SESS_CMD") != std::string_view::npos) {
      const std::optional<std::size_t> n = IndexAfter(tag, "GET_SESS_CMD", ReceiverSessions::kCommandCount);
      if (!body.empty() && n) {
        // The quotation marks around the command go, and with them any "*" in it.
        if (body.front() == '"') body.front() = '*';
        if (body.back() == '"') body.back() = '*';
        std::erase(body, '*');
        replies.commandTexts[*n] = std::move(body);
        replies.receivedMask |= 1u << (16 + *n);
        replies.commandsReceived = stored = true;
      }
    } else if (tag == "GET_SESS_MODE") {
      replies.modeText = std::move(body);
      replies.modeReceived = stored = true;
    } else if (tag == "GET_SESS_ACT") {
      replies.activeText = std::move(body);
      replies.activeReceived = stored = true;
    } else {
      return false;
    }
    complete = stored && CompleteLocked();
  }
  if (complete) post(AppMessage(5016), 0, 0);
  return true;
}

bool CSessionListener::CompleteLocked() const {
  return replies.jobsReceived && replies.commandsReceived && replies.modeReceived && replies.activeReceived;
}

bool CSessionListener::AreSessionRepliesComplete() {
  std::scoped_lock guard(lock);
  return CompleteLocked();
}

void CSessionListener::ResetSessions() {
  std::scoped_lock guard(lock);
  replies = SessionReplies{};
}

void CSessionListener::GetSessions(ReceiverSessions& sessions) {
  std::scoped_lock guard(lock);
  if (replies.modeText == "on") sessions.modeOn = true;
  if (replies.modeText == "off") sessions.modeOn = false;
  for (std::size_t n = 0; n < ReceiverSessions::kJobCount; ++n) {
    const std::size_t i = 2 * n + 1;
    sessions.active[n] = i < replies.activeText.size() && replies.activeText[i] == 'y';
    ParseSessionJob(replies.jobTexts[n], sessions.jobs[n]);
  }
  constexpr std::size_t kCopied = ReceiverSessions::kCommandSize - 1;
  for (std::size_t n = 0; n < ReceiverSessions::kCommandCount; ++n) {
    const std::string& command = replies.commandTexts[n];
    if (command.size() >= kCopied)
      vrnutils::TraceA("[CSessionListener] command %zu of %zu characters cut to %zu", n, command.size(),
                       kCopied - 1);
    CopyBoundedText(sessions.commands[n].data(), command.c_str(), kCopied);
  }
}

SessionReplies CSessionListener::getReplies() {
  std::scoped_lock guard(lock);
  return replies;
}

CSessionListener* CreateSessionListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CSessionListener>(std::move(sink));
}
