#include "listeners/connection_listeners.h"

#include <atomic>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "device/device_base.h"
#include "listeners/reply_text.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

// Written on each device's thread, read on any.
std::atomic<std::uint32_t> lastConnectionStatus{ECS_DISCONNECTED};

bool Fits(std::int32_t value, std::uint32_t mask) {
  return value >= 0 && (static_cast<std::uint32_t>(value) & ~mask) == 0;
}

}  // namespace

std::uint32_t GetLastConnectionStatus() { return lastConnectionStatus.load(); }

// ---- Connection state ----------------------------------------------------------

CConnectionStateListener::CConnectionStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                   std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CConnectionStateListener::~CConnectionStateListener() = default;

bool CConnectionStateListener::handle(CMessageBase* message) {
  const ConnectionStatusMessage* status = MessageAs<ConnectionStatusMessage>(message);
  if (status == nullptr) return false;
  const auto value = static_cast<std::uint32_t>(status->GetStatus());
  if (status->GetStatus() == ECS_CONNECTION_FAILURE) {
    const std::int32_t code = status->GetDetail(0);
    const std::int32_t detail = status->GetDetail(1);
    if (!Fits(code, 0xFFFF) || !Fits(detail, 0xFF)) {
      vrnutils::TraceA(
          "[CConnectionStateListener] failure code %d or detail %d does not fit its field; not posted",
          static_cast<int>(code), static_cast<int>(detail));
      return true;
    }
    const std::uint32_t word =
        static_cast<std::uint32_t>(code) | static_cast<std::uint32_t>(detail) << 16 | (context & 0xFFu) << 24;
    post(AppMessage(5001), word, static_cast<std::uint32_t>(status->GetDetail(2)));
    return true;
  }
  lastConnectionStatus.store(value);
  const std::uint32_t where =
      (static_cast<std::uint32_t>(status->GetDeviceType()) & 0xFFFFu) | (context & 0xFFFFu) << 16;
  post(AppMessage(5002), value, where);
  return true;
}

CConnectionStateListener* CreateConnectionStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                        std::uint32_t context) {
  return CreateListenerObject<CConnectionStateListener>(std::move(sink), context);
}

// ---- Connection check ----------------------------------------------------------

CConnectionCheckListener::CConnectionCheckListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                   std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CConnectionCheckListener::~CConnectionCheckListener() = default;

bool CConnectionCheckListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (std::string_view(reply->getTag().c_str(), reply->getTag().GetLength()) != "CHECK_CONNECTION_STATUS")
    return false;
  post(AppMessage(5005), context, 0);
  return true;
}

CConnectionCheckListener* CreateConnectionCheckListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                        std::uint32_t context) {
  return CreateListenerObject<CConnectionCheckListener>(std::move(sink), context);
}
