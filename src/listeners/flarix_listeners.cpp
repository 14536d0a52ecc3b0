/*
 * Reads the receiver's text replies about its height system into one state and posts to the
 * application when there is something new to fetch. handle sorts the replies by tag, answers the
 * measurement count itself and passes the others to take, which updates the state under the lock
 * and tells handle whether to post. The scanning helpers turn a position text into signed degrees
 * and a height. A second, stateless listener forwards two fields of each NB message.
 */
#include "listeners/flarix_listeners.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "listeners/scanned_int.h"
#include "receiver/machine_messages.h"
#include "receiver/messages.h"

namespace {

// The degrees carry no sign yet; ScanPosition applies it from the hemisphere letter.
struct Angle {
  wchar_t hemisphere;
  double degrees;
};

// Reads what "%c%lfd%lfm%lfs" reads: a character, then degrees, minutes and
// seconds, each number followed by its letter.
bool ScanAngle(std::wstring_view text, std::size_t& at, Angle& out) {
  if (at >= text.size()) return false;
  const wchar_t hemisphere = text[at++];
  double parts[3] = {};
  constexpr wchar_t kUnits[3] = {L'd', L'm', L's'};
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
    if (!reply_text::ParseDouble(text.substr(at), parts[i], used)) return false;
    at += used;
    // The unit letter must follow its number directly, and the bounds test comes first because the
    // text may end after the number.
    if (at >= text.size() || text[at] != kUnits[i]) return false;
    ++at;
  }
  // N35d30m36.0s gives 36/3600 + 30/60 + 35 = 35.51 degrees.
  out = {hemisphere, parts[2] * (1.0 / 3600.0) + parts[1] * (1.0 / 60.0) + parts[0]};
  return true;
}

bool Literal(std::wstring_view text, std::size_t& at, std::wstring_view literal) {
  // substr shortens at the end of the text, so a text that is too short simply does not match. The
  // position moves only on a match.
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

struct Position {
  double latitude, longitude, height;
};

// "{W84,%c%lfd%lfm%lfs,%c%lfd%lfm%lfs,%lf}" with all nine fields read.
std::optional<Position> ScanPosition(std::wstring_view text) {
  std::size_t at = 0;
  Angle lat{}, lon{};
  if (!Literal(text, at, L"{W84,") || !ScanAngle(text, at, lat) || !Literal(text, at, L",") ||
      !ScanAngle(text, at, lon) || !Literal(text, at, L","))
    return std::nullopt;
  double height = 0.0;
  std::size_t used = 0;
  // Reading stops after the height; what follows it, such as the closing brace, is not checked.
  if (!reply_text::ParseDouble(text.substr(at), height, used)) return std::nullopt;
  const bool north = lat.hemisphere == L'n' || lat.hemisphere == L'N';
  const bool east = lon.hemisphere == L'e' || lon.hemisphere == L'E';
  // Any letter other than n or N, or e or E for the longitude, makes the angle negative.
  return Position{north ? lat.degrees : -lat.degrees, east ? lon.degrees : -lon.degrees, height};
}

}  // namespace

// ---- Flarix ---------------------------------------------------------------------

CFlarixListener::CFlarixListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CFlarixListener::~CFlarixListener() = default;

bool CFlarixListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag(reply->getTag().c_str(), static_cast<std::size_t>(reply->getTag().GetLength()));
  // A cheap first test that leaves other replies to other listeners; take still compares the full
  // tag.
  if (tag.find("FLARIX_") == std::string_view::npos) return false;

  if (tag == "FLARIX_GET_NUMMEAS") {
    if (reply->id() != reply_text::kTextReply) return false;
    std::int32_t count = 0;
    const std::wstring body = reply_text::Trimmed(
        std::wstring_view(reply->getText().c_str(), static_cast<std::size_t>(reply->getText().GetLength())));
    // The count is passed on without being stored, so no lock is needed. A text that is no integer
    // is taken but posts nothing.
    if (ScanInt32(body, count)) post(AppMessage(5051), 0, static_cast<std::uint32_t>(count));
    return true;
  }
  Result result;
  {
    std::scoped_lock guard(lock);
    result = take(*reply);
  }
  // Posted after the lock is released, so a receiver of the message can call getState or reset
  // without waiting for this call.
  if (result == Result::kPost) post(AppMessage(5050), 0, 0);
  return result != Result::kNotMine;
}

// Called with the lock held. kNotMine lets handle return false, kTaken means consumed without
// news, and kPost asks for the message.
CFlarixListener::Result CFlarixListener::take(const CKVLTextMessage& reply) {
  const std::string_view tag(reply.getTag().c_str(), static_cast<std::size_t>(reply.getTag().GetLength()));
  const std::wstring body = reply_text::Trimmed(
      std::wstring_view(reply.getText().c_str(), static_cast<std::size_t>(reply.getText().GetLength())));
  const bool textReply = reply.id() == reply_text::kTextReply;
  FlarixState& s = state;

  if (tag == "FLARIX_GET_ONOFF") {
    if (textReply) {
      // Only the exact text "on" counts as on; any other text counts as off.
      s.onOff = body == L"on" ? 0 : 1;
      s.onOffReceived = true;
    }
    // A reply that is not a text reply changes nothing, but still posts if a state was read
    // earlier.
    return s.onOffReceived ? Result::kPost : Result::kTaken;
  }
  if (!textReply) return Result::kNotMine;
  if (tag == "FLARIX_GET_POS") {
    const std::optional<Position> p = ScanPosition(body);
    // A position that cannot be read leaves the previous one and its flags untouched.
    if (!p) return Result::kTaken;
    s.latitude = p->latitude;
    s.longitude = p->longitude;
    s.height = p->height;
    s.positionReceived = true;
    // Comparing exactly works because the marker is a whole number that a double holds exactly. A
    // marked position still counts as received.
    s.positionValid = p->height != FlarixState::kNoHeight;
    return s.horizontalRmsReceived && s.verticalRmsReceived ? Result::kPost : Result::kTaken;
  }
  // From here on only the two RMS tags are left, and this flag selects which set of members is
  // written.
  const bool horizontal = tag == "FLARIX_GET_HRMS";
  if (!horizontal && tag != "FLARIX_GET_VRMS") return Result::kNotMine;
  double value = 0.0;
  if (!reply_text::ParseDouble(body, value)) return Result::kTaken;
  (horizontal ? s.horizontalRms : s.verticalRms) = value;
  (horizontal ? s.horizontalRmsReceived : s.verticalRmsReceived) = true;
  (horizontal ? s.horizontalRmsValid : s.verticalRmsValid) = value != FlarixState::kNoRms;
  const bool otherRms = horizontal ? s.verticalRmsReceived : s.horizontalRmsReceived;
  // The three parts may come in any order: whichever completes the set posts, and so does each
  // later one.
  return s.positionReceived && otherRms ? Result::kPost : Result::kTaken;
}

void CFlarixListener::reset() {
  std::scoped_lock guard(lock);
  // Clears the received flags too, so a position and both RMS values must arrive again before the
  // next of them posts.
  state = FlarixState{};
}

FlarixState CFlarixListener::getState() {
  std::scoped_lock guard(lock);
  return state;
}

CFlarixListener* CreateFlarixListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CFlarixListener>(std::move(sink));
}

// ---- NB ---------------------------------------------------------------------------

CMessageNBListener::CMessageNBListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CMessageNBListener::~CMessageNBListener() = default;

bool CMessageNBListener::handle(CMessageBase* message) {
  const auto* nb = MessageAs<CKVLMessage_NB>(message);
  if (nb == nullptr) return false;
  post(AppMessage(5052), nb->getBlock().value6, nb->getBlock().value1);
  return true;
}

CMessageNBListener* CreateMessageNBListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CMessageNBListener>(std::move(sink));
}
