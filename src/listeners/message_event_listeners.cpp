#include "listeners/message_event_listeners.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/trace.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "receiver/position_messages.h"

namespace {

bool FitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// A finite value whose truncation fits the signed 32 bits of an event word.
bool TruncatesToInt32(double value) {
  return std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0;
}

}  // namespace

// ---- Antenna and masks --------------------------------------------------------------

CAntennaMaskListener::CAntennaMaskListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CAntennaMaskListener::~CAntennaMaskListener() = default;

bool CAntennaMaskListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  const std::string_view tag(reply->getTag().c_str(), reply->getTag().GetLength());
  const std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));
  if (tag == "ANTENNA") {
    std::wstring upper = body;
    for (wchar_t& c : upper)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    post(AppMessage(5080), upper == L"INT" ? 1 : 0, 0);
    return true;
  }
  if (tag == "MASK") {
    const std::int64_t mask = reply_text::LeadingNumber(body);
    if (!FitsInt32(mask)) {
      vrnutils::TraceA("[CAntennaMaskListener] MASK %lld does not fit its word; not posted",
                       static_cast<long long>(mask));
      return true;
    }
    post(AppMessage(5049), static_cast<std::uint32_t>(static_cast<std::int32_t>(mask)), 0);
    return true;
  }
  if (tag == "PDOP") {
    double pdop = 0.0;
    if (!reply_text::ParseDouble(body, pdop)) return false;
    const double scaled = pdop * 1000.0;
    if (!TruncatesToInt32(scaled)) {
      vrnutils::TraceA("[CAntennaMaskListener] PDOP %g does not fit its word; not posted", pdop);
      return true;
    }
    post(AppMessage(5079), static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)), 0);
    return true;
  }
  return false;
}

CAntennaMaskListener* CreateAntennaMaskListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CAntennaMaskListener>(std::move(sink));
}

// ---- SP and SG ----------------------------------------------------------------------

CSpMessageListener::CSpMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CSpMessageListener::~CSpMessageListener() = default;

bool CSpMessageListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != message_ids::kSP) return false;
  post(AppMessage(5054), 0, 0);
  return true;
}

CSpMessageListener* CreateSpMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CSpMessageListener>(std::move(sink));
}

CSgMessageListener::CSgMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CSgMessageListener::~CSgMessageListener() = default;

bool CSgMessageListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != message_ids::kSG) return false;
  post(AppMessage(5057), 0, 0);
  return true;
}

CSgMessageListener* CreateSgMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CSgMessageListener>(std::move(sink));
}

// ---- GPS time -------------------------------------------------------------------------

CGtMessageListener::CGtMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CGtMessageListener::~CGtMessageListener() = default;

bool CGtMessageListener::handle(CMessageBase* message) {
  if (message == nullptr) return false;
  const std::uint32_t event = AppMessage(context == 1 ? 5132 : 5007);
  if (const auto* gt = MessageAs<CKVLMessage_GT>(message)) {
    post(event, gt->getValue1(), gt->getValue0());
    return true;
  }
  const std::int32_t id = message->id();
  if (id != message_ids::kNmeaGga && id != message_ids::kNmeaGst && id != message_ids::kNmeaGrs &&
      id != message_ids::kNmeaRmc)
    return false;
  std::uint32_t week = 0;
  double timeOfWeek = 0.0;
  {
    std::scoped_lock guard(NmeaEpochStateLock());
    week = GetNmeaEpochState().gpsWeek;
    timeOfWeek = GetNmeaEpochState().timeOfWeek;
  }
  if (week == 0 || timeOfWeek == 0.0) return false;
  if (!(timeOfWeek > 0.0 && timeOfWeek < 4294967296.0)) {
    vrnutils::TraceA("[CGtMessageListener] time of week %g ms does not fit its word; not posted", timeOfWeek);
    return true;
  }
  post(event, week, static_cast<std::uint32_t>(timeOfWeek));
  return true;
}

CGtMessageListener* CreateGtMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                            std::uint32_t context) {
  return CreateListenerObject<CGtMessageListener>(std::move(sink), context);
}
