/*
 * Translates text and error replies about the tracking set-up into application events, choosing
 * the branch by the reply's tag and the value by its body. Values go straight into the event; only
 * the tracking flags outlive a message, and they are guarded by the lock because getTrackingFlags
 * may be called from elsewhere. The return value does not tell whether an event was posted.
 */
#include "listeners/tracking_setup_listener.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_parts.h"
#include "listeners/reply_text.h"
#include "listeners/scanned_int.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

// The comparison is exact, so any other text, an empty one included, gives -1 as an unsigned word.
std::uint32_t MultipathValue(const std::wstring& body) {
  if (body == L"normal") return 0;
  if (body == L"mpnew") return 1;
  return reply_parts::Word(-1);
}

struct Step {
  std::string_view tag;
  std::uint32_t bit;
};
constexpr Step kTrackSteps[] = {{"CTrTRACK1", 4}, {"CTrTRACK2", 8}, {"CTrTRACK3", 16}};

struct MaskRow {
  std::string_view tag;
  std::uint32_t event;
};
constexpr MaskRow kMasks[] = {{"MASK", 5115}, {"ELMASKR", 5117}, {"ELMASKC", 5118}};

}  // namespace

CTrackingSetupListener::CTrackingSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CTrackingSetupListener::~CTrackingSetupListener() = default;

bool CTrackingSetupListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = reply_parts::TagOf(*reply);
  const std::wstring body = reply_parts::BodyWithoutLineFeeds(*reply);
  const std::uint32_t ok = reply->id() == reply_text::kTextReply ? 1 : 0;

  if (tag == "TR_MPCD" || tag == "TR_MPPH") {
    post(AppMessage(tag == "TR_MPCD" ? 5091 : 5092), MultipathValue(body), ok);
    return true;
  }
  if (tag.starts_with("CTrTRACK")) {
    // Stays empty for a tag such as "CTrTRACK9", which then posts nothing. It also carries the
    // flags out of the lock, so that the post runs without it.
    std::optional<std::uint32_t> flags;
    {
      std::scoped_lock guard(lock);
      // Step 0 assigns and thereby starts the gathering afresh, while the later steps add their
      // bit. An accepted step 0 followed by steps 1 and 3 gives 2 + 4 + 16 = 22.
      if (tag == "CTrTRACK0") flags = trackingFlags = ok != 0 ? 2 : 1;
      for (const Step& step : kTrackSteps)
        if (tag == step.tag) flags = trackingFlags |= step.bit;
    }
    if (flags) post(AppMessage(5110), *flags, 0);
    return false;
  }
  if (tag == "GETSATSYS") {
    const std::uint32_t first = body == L"{on,on}" || body == L"{on,off}" ? 1 : 0;
    const std::uint32_t second = body == L"{on,on}" || body == L"{off,on}" ? 1 : 0;
    // The first system is in the low word and the second in the high word: "{on,on}" posts 65537,
    // "{off,on}" 65536, and an unlisted text 0.
    post(AppMessage(5114), first + second * 65536u, ok);
    return false;
  }
  if (tag == "ANTENNA") {
    constexpr std::wstring_view kInputs[] = {L"ext", L"int", L"auto"};
    std::uint32_t value = 2;
    bool known = false;
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (body != kInputs[i]) continue;
      value = i;
      known = true;
    }
    // An unlisted text posts 2, the number of "auto", but with lParam 0 even for a text reply.
    post(AppMessage(5116), value, known ? ok : 0);
    return false;
  }
  if (tag == "MEMORY") {
    std::int32_t size = 0;
    // A body that does not scan as a number is posted as size 0.
    if (!ScanInt32(body, size)) size = 0;
    post(AppMessage(5119), reply_parts::Word(size), ok);
    return false;
  }
  for (const MaskRow& row : kMasks) {
    if (tag != row.tag) continue;
    const std::optional<std::int32_t> mask = reply_parts::LeadingInt32(body);
    // Without a value no event goes out, so the application is not told a wrong mask.
    if (!mask) {
      vrnutils::TraceA("[CTrackingSetupListener] %.*s refused: beyond 32 bits",
                       static_cast<int>(row.tag.size()), row.tag.data());
      return false;
    }
    post(AppMessage(row.event), reply_parts::Word(*mask), ok);
    return false;
  }
  return false;
}

std::uint32_t CTrackingSetupListener::getTrackingFlags() {
  std::scoped_lock guard(lock);
  return trackingFlags;
}

CTrackingSetupListener* CreateTrackingSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CTrackingSetupListener>(std::move(sink));
}
