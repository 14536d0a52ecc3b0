#include "listeners/receiver_event_listeners.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/trace.h"
#include "receiver/messages.h"
#include "receiver/position_messages.h"

namespace {

std::string_view TagOf(const CKVLTextMessage& reply) {
  return std::string_view(reply.getTag().c_str(), reply.getTag().GetLength());
}

std::wstring BodyOf(const CKVLTextMessage& reply) {
  return reply_text::Trimmed(std::wstring_view(reply.getText().c_str(), reply.getText().GetLength()));
}

// A decimal as "%d" reads one: blanks, an optional sign, at least one digit.
// Nothing when there is no number or it does not fit 32 bits.
std::optional<std::int32_t> ReadInt(std::wstring_view text, std::size_t& at, bool& overflow) {
  std::size_t i = at;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  const std::size_t digits = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[i] - L'0');
  }
  if (i == digits) return std::nullopt;
  at = i;
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    overflow = true;
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// The file system's answer "%c%d%c%d": a character, done, a character, total.
struct FsProgress {
  std::int32_t done = 0;
  std::int32_t total = 0;
};
std::optional<FsProgress> ReadFsProgress(std::wstring_view body, bool& overflow) {
  std::size_t at = 1;
  if (body.empty()) return std::nullopt;
  const std::optional<std::int32_t> done = ReadInt(body, at, overflow);
  if (!done || at >= body.size()) return std::nullopt;
  ++at;
  const std::optional<std::int32_t> total = ReadInt(body, at, overflow);
  if (!total) return std::nullopt;
  return FsProgress{*done, *total};
}

}  // namespace

// ---- Dilution of precision -------------------------------------------------------

CDopListener::CDopListener(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}

CDopListener::~CDopListener() = default;

bool CDopListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != message_ids::kDP) return false;
  post(AppMessage(5053), 0, 0);
  return true;
}

CDopListener* CreateDopListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CDopListener>(std::move(sink));
}

// ---- sA ---------------------------------------------------------------------------

CSaMessageListener::CSaMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CSaMessageListener::~CSaMessageListener() = default;

bool CSaMessageListener::handle(CMessageBase* message) {
  const CKVLMessage_sA* sa = MessageAs<CKVLMessage_sA>(message);
  if (sa == nullptr) return false;
  {
    std::scoped_lock guard(lock);
    block.record = SaRecord{sa->getValue0(), sa->getValue1(),  sa->getDoubles(),
                            sa->getWords(),  sa->getValue14(), sa->getValue15()};
    block.valid = 1;
  }
  post(AppMessage(5139), context, 0);
  return true;
}

SaRecordBlock CSaMessageListener::getRecord() {
  std::scoped_lock guard(lock);
  return block;
}

CSaMessageListener* CreateSaMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                            std::uint32_t context) {
  return CreateListenerObject<CSaMessageListener>(std::move(sink), context);
}

// ---- Status events ---------------------------------------------------------------

CStatusEventListener::CStatusEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CStatusEventListener::~CStatusEventListener() = default;

bool CStatusEventListener::handle(CMessageBase* message) {
  if (const auto* end = MessageAs<CKVLMessage_EpochEnd>(message)) {
    post(AppMessage(5006), end->getSequenceNumber(), context);
    return true;
  }
  if (const auto* time = MessageAs<CKVLMessage_Tilde>(message)) {
    post(AppMessage(5056), context, time->getValue());
    return true;
  }
  if (message != nullptr && message->id() == message_ids::kStationEvent) {
    // The event's value is its second virtual operation.
    post(AppMessage(5141), static_cast<std::uint32_t>(message->subId()), 0);
    return true;
  }
  return false;
}

CStatusEventListener* CreateStatusEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                std::uint32_t context) {
  return CreateListenerObject<CStatusEventListener>(std::move(sink), context);
}

// ---- Event marker ----------------------------------------------------------------

EventMarkerSettings::~EventMarkerSettings() = default;

std::uint32_t EventPortIndexOfTag(const char* tag) {
  if (tag == nullptr) return 0;
  const std::size_t n = std::strlen(tag);
  if (n == 0) return 0;
  return tag[n - 1] == 'B' || tag[n - 1] == 'b' ? 1 : 0;
}

CEventMarkerListener::CEventMarkerListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CEventMarkerListener::~CEventMarkerListener() = default;

EventMarkerState CEventMarkerListener::getState() {
  std::scoped_lock guard(lock);
  return state;
}

bool CEventMarkerListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  const std::wstring body = BodyOf(*reply);
  std::optional<std::uint32_t> counted;
  std::optional<std::uint32_t> complete;
  {
    std::scoped_lock guard(lock);
    EventMarkerSettings& s = state.settings;
    if (tag == "EVENT_IN") {
      state.replyCounter = 0;
      return true;
    }
    if (tag == "EVENT_EDGE") {
      ++state.replyCounter;
      return true;
    }
    if (tag == "EVENT_REFTIME") {
      counted = ++state.replyCounter;
    } else if (tag.find("GET_EVENT_IN_") != std::string_view::npos) {
      s.portIndex = EventPortIndexOfTag(reply->getTag().c_str());
      if (body == L"on" || body == L"off") {
        s.input = body == L"on" ? 0 : 1;
        state.inputReceived = 1;
      }
    } else if (tag.find("GET_EVENT_EDGE_") != std::string_view::npos) {
      s.portIndex = EventPortIndexOfTag(reply->getTag().c_str());
      if (body == L"rise" || body == L"fall") {
        s.edge = body == L"rise" ? 0 : 1;
        state.edgeReceived = 1;
      }
    } else if (tag.find("GET_EVENT_REFTIME_") != std::string_view::npos) {
      s.portIndex = EventPortIndexOfTag(reply->getTag().c_str());
      constexpr const wchar_t* kTimes[] = {L"gps", L"glo", L"utcusno", L"utcsu"};
      for (std::uint32_t i = 0; i < 4; ++i) {
        if (body != kTimes[i]) continue;
        s.referenceTime = i;
        state.referenceTimeReceived = 1;
      }
    } else {
      return false;
    }
    if (!counted && state.inputReceived != 0 && state.edgeReceived != 0 && state.referenceTimeReceived != 0) {
      state.inputReceived = state.edgeReceived = state.referenceTimeReceived = 0;
      complete = s.portIndex;
    }
  }
  if (counted) post(AppMessage(5100), *counted, 0);
  if (complete) post(AppMessage(5099), *complete, 0);
  return true;
}

CEventMarkerListener* CreateEventMarkerListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CEventMarkerListener>(std::move(sink));
}

// ---- File-system initialisation ------------------------------------------------

CFsInitListener::CFsInitListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CFsInitListener::~CFsInitListener() = default;

bool CFsInitListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const bool isFsInit = TagOf(*reply) == "FSINIT";
  if (reply->id() == reply_text::kErrorReply) {
    if (isFsInit) post(AppMessage(5085), 0xFFFFFFFFu, 0);
    return true;
  }
  if (!isFsInit) return false;
  bool overflow = false;
  const std::optional<FsProgress> read = ReadFsProgress(BodyOf(*reply), overflow);
  if (overflow) {
    vrnutils::TraceA("[CFsInitListener] a count of the answer does not fit 32 bits; not posted");
    return true;
  }
  if (!read) return true;
  double progress = 0.0;
  if (read->done >= 1 && read->total > 0) progress = std::trunc(read->done * 100.0 / read->total);
  if (progress > std::numeric_limits<std::int32_t>::max()) {
    vrnutils::TraceA("[CFsInitListener] progress %.0f does not fit its word; not posted", progress);
    return true;
  }
  post(AppMessage(5085), static_cast<std::uint32_t>(progress), 0);
  return true;
}

CFsInitListener* CreateFsInitListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CFsInitListener>(std::move(sink));
}
