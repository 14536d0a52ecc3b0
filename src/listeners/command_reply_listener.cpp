#include "listeners/command_reply_listener.h"

#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/messages.h"

// ---- Command replies -----------------------------------------------------------

CCommandReplyListener::CCommandReplyListener(std::shared_ptr<vrn::msgs::IEventSink> sink, const std::wstring& tag,
                                             std::uint32_t commandCode, std::uint32_t owner,
                                             std::uint8_t ownedByList)
    : owner(owner), tag(platform::WideToUtf8(tag)), commandCode(commandCode), ownedByList(ownedByList) {
  this->sink = std::move(sink);
}

CCommandReplyListener::~CCommandReplyListener() = default;

bool CCommandReplyListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const CVrnStringA& replyTag = reply->getTag();
  if (std::string_view(replyTag.c_str(), replyTag.GetLength()) != tag) return false;
  {
    std::scoped_lock guard(lock);
    replyText.assign(reply->getText().c_str(), reply->getText().GetLength());
  }
  const std::uint32_t accepted = reply->id() == reply_text::kTextReply ? 1 : 0;
  post(AppMessage(5047), owner * 65536 + accepted, commandCode);
  return true;
}

bool CCommandReplyListener::isOwnedByList() { return ownedByList != 0; }

bool CCommandReplyListener::getReply(std::wstring& out) {
  std::scoped_lock guard(lock);
  out = replyText;
  return true;
}

CCommandReplyListener* CreateCommandReplyListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                  const std::wstring& tag, std::uint32_t commandCode,
                                                  std::uint32_t owner, std::uint8_t ownedByList) {
  return CreateListenerObject<CCommandReplyListener>(std::move(sink), tag, commandCode, owner, ownedByList);
}

// ---- Notes -----------------------------------------------------------------------

CNoteStrListener::CNoteStrListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : context(context) {
  this->sink = std::move(sink);
}

CNoteStrListener::~CNoteStrListener() = default;

bool CNoteStrListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  constexpr std::string_view kPrefix = "NOTESTR";
  const std::string_view tagText(reply->getTag().c_str(), reply->getTag().GetLength());
  if (!tagText.starts_with(kPrefix)) return false;
  const std::int64_t number = reply_text::LeadingNumber(tagText.substr(kPrefix.size()));
  if (number < 0) return true;
  if (number >= kMaxNotes) {
    vrnutils::TraceA("[CNoteStrListener] note %lld refused: notes are numbered below %u",
                     static_cast<long long>(number), kMaxNotes);
    return true;
  }
  const auto n = static_cast<std::uint32_t>(number);
  std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));
  {
    std::scoped_lock guard(lock);
    if (n >= notes.size()) notes.resize(n + 1);
    notes[n] = std::move(body);
  }
  post(AppMessage(5015), n, context);
  return true;
}

bool CNoteStrListener::getNote(std::uint32_t n, std::wstring& out) {
  std::scoped_lock guard(lock);
  if (n >= notes.size()) return false;
  out = notes[n];
  return true;
}

CNoteStrListener* CreateNoteStrListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context) {
  return CreateListenerObject<CNoteStrListener>(std::move(sink), context);
}
