/*
 * Takes in what a receiver reports of its base station, through three listeners. Each handle
 * returns false for messages that are not its own, stores what it keeps under the listener's lock
 * and posts an event once the lock is released; the application then reads copies through
 * accessors that take the same lock. Set-up answers are looked up by tag in one table, which gives
 * the way to read them and the event; on/off and version answers live in the event's wParam alone.
 * The TX listener stores the raw text and takes it apart whenever a record is asked for.
 */
#include "listeners/base_station_listeners.h"

#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/vrn_string.h"
#include "ports/comm_convert.h"
#include "receiver/data_messages.h"
#include "receiver/messages.h"
#include "receiver/position_messages.h"

namespace {

// ---- Base set-up answers ---------------------------------------------------------------

enum class AnswerKind { kPosition, kOnInAnyCase, kExactlyOn, kRtcmVersion, kText };

struct AnswerRow {
  std::string_view tag;
  AnswerKind kind;
  std::uint32_t event;  // WM_APP + event
  // Positions: which one, and the event's wParam.
  char which;
};

// Tags are compared whole, so the row order is free and "BASEPOS" does not catch "BASEPOSR". The
// three positions share event 5059; the letter in wParam tells them apart.
constexpr AnswerRow kAnswers[] = {
    {"BASEPOSR", AnswerKind::kPosition, 5059, 'R'}, {"BASEPOSB", AnswerKind::kPosition, 5059, 'B'},
    {"BASEPOS", AnswerKind::kPosition, 5059, 'S'},  {"BASERTCM", AnswerKind::kOnInAnyCase, 5060, 0},
    {"BASECMR", AnswerKind::kOnInAnyCase, 5061, 0}, {"BASERTCMVER", AnswerKind::kRtcmVersion, 5062, 0},
    {"BASECMRDESC", AnswerKind::kText, 5063, 0},    {"BASECMRID", AnswerKind::kText, 5064, 0},
    {"BASECMRL1", AnswerKind::kExactlyOn, 5065, 0}, {"BASECMRL2", AnswerKind::kExactlyOn, 5066, 0},
};

// The index is the number posted with event 5062, so the order must stay.
constexpr std::wstring_view kRtcmVersions[] = {L"v2.1", L"v2.2", L"v2.3"};

std::wstring UpperCased(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

// The comparison heeds case: "v2.3" gives 2, while "V2.3" gives 0, the same as "v2.1".
std::uint32_t RtcmVersionIndex(std::wstring_view body) {
  for (std::uint32_t i = 0; i < std::size(kRtcmVersions); ++i)
    if (body == kRtcmVersions[i]) return i;
  return 0;
}

// The received answer carries a prefix up to its first ',' (unless the
// answer starts with it), the second one up to its first '{'; the
// configured one keeps its '{'.
bool ReadPosition(char which, std::wstring_view body, base_position_text::SetupPosition& out) {
  if (which == 'R') {
    const std::size_t comma = body.find(L',');
    if (comma != std::wstring_view::npos && comma != 0) body.remove_prefix(comma + 1);
  } else if (which == 'B') {
    const std::size_t brace = body.find(L'{');
    if (brace != std::wstring_view::npos) body.remove_prefix(brace + 1);
  }
  // Only 'S' is read as braced: its body still has the "{", while for 'B' it was cut off above.
  return base_position_text::ReadSetupPosition(body, which == 'S', out);
}

// ---- TX text records -------------------------------------------------------------------

constexpr std::string_view kNonLatinMarker = "ERROR! Non-latin characters found in string";

// The text between the first ',"' of the record and the '",' after it, into
// out; out stays as it was when either is missing or the text is the
// receiver's non-Latin marker.
void ExtractQuotedText(std::string_view record, std::wstring& out) {
  const std::size_t open = record.find(",\"");
  if (open == std::string_view::npos) return;
  // Starting behind the opening quote lets an empty text match: ,"", gives length 0 and empties
  // out.
  const std::size_t close = record.find("\",", open + 2);
  if (close == std::string_view::npos) return;
  const std::string_view quoted = record.substr(open + 2, close - open - 2);
  if (quoted == kNonLatinMarker) {
    vrnutils::TraceA("RTCM Message 1029 contains non-ASCII chars");
    return;
  }
  out = platform::Utf8ToWide(quoted);
}

// The S, C and L parts of a labelled record, each always rewritten; true
// only when the three labels and the closing quote are all there.
bool SplitLabelledParts(std::string_view record, std::wstring& first, std::wstring& second,
                        std::wstring& third) {
  CVrnStringW s, c, l;
  const bool linkFound = comm_convert::ParsePortStatusReply(CVrnStringA(record), s, c, l);
  // Handed back before the labels are checked, so the caller's strings have changed even when this
  // returns false.
  first = s.str();
  second = c.str();
  third = l.str();
  return linkFound && record.find(",\"S:") != std::string_view::npos &&
         record.find(",C:") != std::string_view::npos;
}

}  // namespace

// ---- Base set-up answers ---------------------------------------------------------------

CBaseSetupListener::CBaseSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CBaseSetupListener::~CBaseSetupListener() = default;

bool CBaseSetupListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  const std::string_view tag(reply->getTag().c_str(), reply->getTag().GetLength());
  const AnswerRow* row = nullptr;
  for (const AnswerRow& candidate : kAnswers) {
    if (candidate.tag != tag) continue;
    row = &candidate;
    break;
  }
  if (row == nullptr) return false;
  // The comparisons with "on", "ON" and the versions are exact, so they rely on the text being
  // trimmed here.
  const std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));

  std::uint32_t wParam = 0;
  switch (row->kind) {
    case AnswerKind::kPosition: {
      base_position_text::SetupPosition position;
      // Reads into a local, so an answer that fails halfway leaves the kept position as it was.
      if (!ReadPosition(row->which, body, position)) return false;
      {
        // Held for the assignment alone: the event below is posted without the lock, and whoever
        // it wakes can call the accessors at once.
        std::scoped_lock guard(lock);
        (row->which == 'R' ? receivedBase : row->which == 'B' ? secondBase : configuredBase) = position;
      }
      wParam = static_cast<std::uint32_t>(static_cast<unsigned char>(row->which));
      break;
    }
    case AnswerKind::kOnInAnyCase:
      wParam = UpperCased(body) == L"ON" ? 1 : 0;
      break;
    case AnswerKind::kExactlyOn:
      wParam = body == L"on" ? 1 : 0;
      break;
    case AnswerKind::kRtcmVersion:
      wParam = RtcmVersionIndex(body);
      break;
    case AnswerKind::kText: {
      // The table has two text rows, 5063 and 5064; another one would land in cmrStationId unless
      // this choice is extended.
      std::scoped_lock guard(lock);
      (row->event == 5063 ? cmrDescription : cmrStationId) = body;
      break;
    }
  }
  // Posted last, so the new value is in place when the event arrives.
  post(AppMessage(row->event), wParam, 0);
  return true;
}

// The copy is made before the guard lets go, so a position never mixes two answers. The accessors
// below work alike.
base_position_text::SetupPosition CBaseSetupListener::getReceivedBase() {
  std::scoped_lock guard(lock);
  return receivedBase;
}

base_position_text::SetupPosition CBaseSetupListener::getSecondBase() {
  std::scoped_lock guard(lock);
  return secondBase;
}

base_position_text::SetupPosition CBaseSetupListener::getConfiguredBase() {
  std::scoped_lock guard(lock);
  return configuredBase;
}

std::wstring CBaseSetupListener::getCmrDescription() {
  std::scoped_lock guard(lock);
  return cmrDescription;
}

std::wstring CBaseSetupListener::getCmrStationId() {
  std::scoped_lock guard(lock);
  return cmrStationId;
}

CBaseSetupListener* CreateBaseSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CBaseSetupListener>(std::move(sink));
}

// ---- BI ----------------------------------------------------------------------------------

CBiMessageListener::CBiMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CBiMessageListener::~CBiMessageListener() = default;

bool CBiMessageListener::handle(CMessageBase* message) {
  const auto* bi = MessageAs<CKVLMessage_BI>(message);
  if (bi == nullptr) return false;
  {
    // All five values go in under one lock, so getValues cannot mix two messages.
    std::scoped_lock guard(lock);
    values = bi->getValues();
    value3 = bi->getValue3();
    value4 = bi->getValue4();
  }
  post(AppMessage(5058), 0, 0);
  return true;
}

// True even before the first BI message, with zeros in all outputs.
bool CBiMessageListener::getValues(double& value0, double& value1, double& value2, std::uint32_t& small16,
                                   std::uint32_t& small8) {
  std::scoped_lock guard(lock);
  value0 = values[0];
  value1 = values[1];
  value2 = values[2];
  small16 = value3;
  small8 = value4;
  return true;
}

CBiMessageListener* CreateBiMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CBiMessageListener>(std::move(sink));
}

// ---- TX ----------------------------------------------------------------------------------

CTxMessageListener::CTxMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CTxMessageListener::~CTxMessageListener() = default;

bool CTxMessageListener::handle(CMessageBase* message) {
  const auto* tx = MessageAs<CKVLMessage_TX>(message);
  if (tx == nullptr) return false;
  {
    std::scoped_lock guard(lock);
    const std::string& bytes = tx->getText().str();
    text.assign(bytes.begin(), bytes.end());
    // The zero byte lets getTextRecord view the buffer as a C string. An empty message leaves just
    // this byte, which getTextRecord refuses by size.
    text.push_back('\0');
  }
  post(AppMessage(5025), context, 0);
  return true;
}

bool CTxMessageListener::getTextRecord(std::wstring& first, std::wstring& second, std::wstring& third) {
  std::scoped_lock guard(lock);
  if (text.size() < 2) return false;
  // A zero byte inside the text ends it, as it ends the text the receiver meant.
  const std::string_view all(text.data());
  // A letter gives a count beyond 9: the records run out first.
  const int count = static_cast<unsigned char>(text[0]) - '0';
  // '0' gives 0 and characters below it a negative count; neither has records to look for.
  if (count <= 0) return false;
  std::size_t p = 0;
  for (int round = 0; round < count; ++round) {
    // From p + 1 the first round skips the digit and each later one the ",{" it stands on. In
    // 2,{a,"x",Q},{b,"y",U} the records start at 1 and 11; Q is no known kind, so the second
    // record gives third = y.
    const std::size_t record = all.find(",{", p + 1);
    if (record == std::string_view::npos) return false;
    p = record;
    const std::size_t quote = all.find("\",", p);
    if (quote == std::string_view::npos) continue;
    // The kind stands two characters after the start of the closing quote and comma. At the end of
    // the text it becomes '\0', which matches no kind, and the search goes on.
    const char kind = quote + 2 < all.size() ? all[quote + 2] : '\0';
    const std::string_view rest = all.substr(p);
    if (kind == 'C' || kind == 'N' || kind == 'R') {
      if (!SplitLabelledParts(rest, first, second, third)) ExtractQuotedText(rest, third);
      return true;
    }
    if (kind == 'U') {
      ExtractQuotedText(rest, third);
      // True even if the text was the non-Latin marker; third then keeps what the caller passed
      // in.
      return true;
    }
  }
  return false;
}

CTxMessageListener* CreateTxMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                            std::uint32_t context) {
  return CreateListenerObject<CTxMessageListener>(std::move(sink), context);
}
