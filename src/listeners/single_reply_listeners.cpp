#include "listeners/single_reply_listeners.h"

#include <cctype>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "receiver/messages.h"
#include "receiver/satellite_messages.h"

namespace {

std::string_view TagOf(const CKVLTextMessage& reply) {
  return std::string_view(reply.getTag().c_str(), static_cast<std::size_t>(reply.getTag().GetLength()));
}

std::wstring TrimmedBody(const CKVLTextMessage& reply) {
  return reply_text::Trimmed(std::wstring_view(reply.getText().c_str(), reply.getText().GetLength()));
}

// What "%d" reads after white space: a sign and digits, or nothing.
std::optional<std::int64_t> ScannedNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) return std::nullopt;
  return reply_text::LeadingNumber(text);
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t n = 0; n < a.size(); ++n)
    if (std::toupper(static_cast<unsigned char>(a[n])) != std::toupper(static_cast<unsigned char>(b[n])))
      return false;
  return true;
}

enum FirmwareStage : std::uint32_t {
  kLoading = 1,
  kLoadingError = 2,
  kUpdating = 5,
  kNotConfirmed = 6,
  kProgress = 7,
};

}  // namespace

// ---- Firmware ---------------------------------------------------------------------

std::atomic<bool> CFirmwareLoadListener::updateConfirmed{false};

CFirmwareLoadListener::CFirmwareLoadListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CFirmwareLoadListener::~CFirmwareLoadListener() = default;

bool CFirmwareLoadListener::IsUpdateConfirmed() { return updateConfirmed.load(); }

void CFirmwareLoadListener::ResetUpdateConfirmed() { updateConfirmed.store(false); }

bool CFirmwareLoadListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  if (!tag.starts_with("FirmWare")) return false;

  constexpr std::string_view kProgressWord = "FirmWareLoadingProgress";
  if (tag.starts_with(kProgressWord)) {
    updateConfirmed.store(false);
    const std::int64_t percent = ScannedNumber(tag.substr(kProgressWord.size())).value_or(0);
    const bool fits = percent >= 0 && percent <= std::numeric_limits<std::int32_t>::max();
    post(AppMessage(5112), kProgress, fits ? static_cast<std::uint32_t>(percent) : 0);
  } else if (tag.starts_with("FirmWareUpdating")) {
    if (reply->id() == reply_text::kErrorReply || tag.starts_with("FirmWareUpdatingEnd")) {
      if (!updateConfirmed.load()) post(AppMessage(5112), kNotConfirmed, 0);
    } else {
      updateConfirmed.store(true);
      post(AppMessage(5112), kUpdating, 0);
    }
  } else if (tag.starts_with("FirmWareLoadingError")) {
    post(AppMessage(5112), kLoadingError, 0);
  } else if (tag.starts_with("FirmWareLoading")) {
    post(AppMessage(5112), kLoading, 0);
  }
  return true;
}

// ---- Notes -------------------------------------------------------------------------

CNoteListener::CNoteListener(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}

CNoteListener::~CNoteListener() = default;

bool CNoteListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  constexpr std::string_view kPrefix = "GET_NOTE";
  const std::string_view tag = TagOf(*reply);
  if (!tag.starts_with(kPrefix)) return false;
  const std::optional<std::int64_t> number = ScannedNumber(tag.substr(kPrefix.size()));
  if (!number || *number < 0 || *number >= kNoteCount) return true;
  const auto n = static_cast<std::size_t>(*number);

  std::wstring text = TrimmedBody(*reply);
  const std::size_t first = text.find_first_not_of(L'"');
  text = first == std::wstring::npos ? std::wstring()
                                     : text.substr(first, text.find_last_not_of(L'"') - first + 1);
  {
    std::scoped_lock guard(lock);
    notes[n] = std::move(text);
    received[n] = true;
    ++count;
  }
  post(AppMessage(5097), 0, 0);
  return true;
}

bool CNoteListener::getNote(std::uint32_t index, std::wstring& text) {
  std::scoped_lock guard(lock);
  if (index >= kNoteCount || !received[index]) return false;
  text = notes[index];
  return true;
}

bool CNoteListener::allNotesRead() {
  std::scoped_lock guard(lock);
  // Every note, not a count of replies: one note may come twice.
  for (const bool came : received)
    if (!came) return false;
  return true;
}

void CNoteListener::clear() {
  std::scoped_lock guard(lock);
  for (std::wstring& note : notes) note.clear();
  received.fill(false);
  count = 0;
}

// ---- NMEA output ------------------------------------------------------------------------

COutputNmeaListener::COutputNmeaListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

COutputNmeaListener::~COutputNmeaListener() = default;

bool COutputNmeaListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  if (SameWithoutCase(tag, "START_OUTPUT_NMEA")) {
    std::scoped_lock guard(lock);
    entries.clear();
  } else if (SameWithoutCase(tag, "GET_OUTPUT_NMEA")) {
    std::size_t index = 0;
    {
      std::scoped_lock guard(lock);
      index = entries.size();
      entries.push_back(TrimmedBody(*reply));
    }
    post(AppMessage(5120), static_cast<std::uint32_t>(index), 0);
  } else if (SameWithoutCase(tag, "SET_OUTPUT_NMEA")) {
    post(AppMessage(5121), 0, 0);
  } else {
    return false;
  }
  return true;
}

std::wstring COutputNmeaListener::getEntry(std::int32_t index) {
  std::scoped_lock guard(lock);
  if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return {};
  return entries[static_cast<std::size_t>(index)];
}

// ---- Manual command ---------------------------------------------------------------------

CManualListener::CManualListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CManualListener::~CManualListener() = default;

bool CManualListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr || TagOf(*reply) != "MANUAL") return false;
  {
    std::scoped_lock guard(lock);
    replyText = TrimmedBody(*reply);
  }
  post(AppMessage(5103), 0, 0);
  return true;
}

void CManualListener::getReply(std::wstring& text) {
  std::scoped_lock guard(lock);
  text = replyText;
}

// ---- Photo name -------------------------------------------------------------------------

CPhotoNameListener::CPhotoNameListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CPhotoNameListener::~CPhotoNameListener() = default;

bool CPhotoNameListener::handle(CMessageBase* message) {
  if (const CPhotoNameEvent* event = MessageAs<CPhotoNameEvent>(message)) {
    std::scoped_lock guard(lock);
    photo = event->photo;
  } else if (message != nullptr && message->id() == reply_text::kTextReply) {
    const CKVLTextMessage* reply = reply_text::AsReply(message);
    if (reply == nullptr || TagOf(*reply) != "PHOTO.NAME") return false;
    std::scoped_lock guard(lock);
    photo = PhotoName{TrimmedBody(*reply), kReplySource, {}};
  } else {
    return false;
  }
  post(AppMessage(5224), 0, 0);
  return true;
}

PhotoName CPhotoNameListener::getPhotoName() {
  std::scoped_lock guard(lock);
  return photo;
}

void CPhotoNameListener::clearName() {
  std::scoped_lock guard(lock);
  photo.name.clear();
}

// ---- PS ----------------------------------------------------------------------------------

CMessagePSListener::CMessagePSListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CMessagePSListener::~CMessagePSListener() = default;

bool CMessagePSListener::handle(CMessageBase* message) {
  if (MessageAs<CKVLMessage_PS>(message) == nullptr) return false;
  post(AppMessage(5055), 0, 0);
  return true;
}

// ---- Create functions --------------------------------------------------------------------

CFirmwareLoadListener* CreateFirmwareLoadListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CFirmwareLoadListener>(std::move(sink));
}
CNoteListener* CreateNoteListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CNoteListener>(std::move(sink));
}
COutputNmeaListener* CreateOutputNmeaListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<COutputNmeaListener>(std::move(sink));
}
CManualListener* CreateManualListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CManualListener>(std::move(sink));
}
CPhotoNameListener* CreatePhotoNameListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CPhotoNameListener>(std::move(sink));
}
CMessagePSListener* CreateMessagePSListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CMessagePSListener>(std::move(sink));
}
