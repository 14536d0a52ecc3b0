#include "listeners/sim_status_listeners.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

std::string_view TagOf(const CKVLTextMessage& reply) {
  return std::string_view(reply.getTag().c_str(), static_cast<std::size_t>(reply.getTag().GetLength()));
}

std::wstring TrimmedBody(const CKVLTextMessage& reply) {
  return reply_text::Trimmed(std::wstring_view(reply.getText().c_str(), reply.getText().GetLength()));
}

bool FitsInt32(std::int64_t n) {
  return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// ---- SIM cards ---------------------------------------------------------------------

CSimStatusListener::CSimStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CSimStatusListener::~CSimStatusListener() = default;

bool CSimStatusListener::handle(CMessageBase* message) {
  if (message == nullptr) {
    vrnutils::ReportGuardFailure("RTListeners\\SimStatusListener", __LINE__, "message", "is null.");
    return false;
  }
  if (message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  const std::wstring body = TrimmedBody(*reply);
  if (tag == "SIM1STATUS" || tag == "SIM2STATUS") {
    std::scoped_lock guard(lock);
    (tag == "SIM1STATUS" ? status.sim1On : status.sim2On) = body == L"on";
    return true;
  }
  if (tag != "ACTIVESIM") return false;
  const std::int64_t number = body.empty() ? 1 : reply_text::LeadingNumber(body);
  if (!FitsInt32(number)) {
    vrnutils::TraceA("[CSimStatusListener] active SIM %lld refused: beyond 32 bits",
                     static_cast<long long>(number));
    return true;
  }
  {
    std::scoped_lock guard(lock);
    status.activeSim = static_cast<std::int32_t>(number);
  }
  post(AppMessage(5122), 0, 0);
  return true;
}

SimStatus CSimStatusListener::getStatus() {
  std::scoped_lock guard(lock);
  return status;
}

// ---- Mobile-base address -------------------------------------------------------------

CTcpIpAddressListener::CTcpIpAddressListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CTcpIpAddressListener::~CTcpIpAddressListener() = default;

bool CTcpIpAddressListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr || !TagOf(*reply).starts_with("TCPIPADDRESS")) return false;
  std::wstring body = TrimmedBody(*reply);

  constexpr std::size_t kNone = std::wstring::npos;
  // {address,port,"password"}: the first comma becomes a blank before the
  // second is looked for, as the receiver's own reader does.
  const std::size_t i = body.find(L',');
  if (i != kNone) body[i] = L' ';
  const std::size_t j = body.find(L',');
  const std::size_t k = body.find(L'}');

  std::wstring address;
  std::wstring port;
  {
    std::scoped_lock guard(lock);
    if (i != kNone && i > 0) fields.address = body.substr(1, i - 1);
    if (j != kNone && j > 0 && i != kNone && j > i) fields.port = body.substr(i + 1, j - i - 1);
    // The text inside the quotation marks; a body too short for it leaves it.
    if (k != kNone && k > 0 && j != kNone && j + 2 <= k - 1)
      fields.password = body.substr(j + 2, k - 1 - (j + 2));
    address = fields.address;
    port = fields.port;
  }
  vrnutils::Trace(L"CTcpIpAddressListener  m_IPAddress = %ls, m_TCPPort = %ls", address.c_str(),
                  port.c_str());
  post(AppMessage(5018), 0, 0);
  return true;
}

MobileBaseAddress CTcpIpAddressListener::getAddress() {
  std::scoped_lock guard(lock);
  return fields;
}

// ---- Setting state ---------------------------------------------------------------------

CSettingStateListener::CSettingStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CSettingStateListener::~CSettingStateListener() = default;

bool CSettingStateListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  std::uint32_t event = 0;
  if (tag.starts_with("GETTING"))
    event = AppMessage(5094);
  else if (tag.starts_with("SETTING"))
    event = AppMessage(5095);
  else
    return false;

  std::wstring text = TrimmedBody(*reply);
  std::erase(text, L'\n');
  {
    std::scoped_lock guard(lock);
    body = std::move(text);
  }
  constexpr std::size_t kWordLength = 7;
  const std::int64_t n = reply_text::LeadingNumber(tag.substr(kWordLength));
  if (!FitsInt32(n)) {
    vrnutils::TraceA("[CSettingStateListener] setting %lld refused: beyond 32 bits",
                     static_cast<long long>(n));
    return true;
  }
  const std::uint32_t taken = reply->id() == reply_text::kTextReply ? 1 : 0;
  post(event, taken, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
  return true;
}

std::wstring CSettingStateListener::getBody() {
  std::scoped_lock guard(lock);
  return body;
}

CSimStatusListener* CreateSimStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CSimStatusListener>(std::move(sink));
}

CTcpIpAddressListener* CreateTcpIpAddressListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CTcpIpAddressListener>(std::move(sink));
}

CSettingStateListener* CreateSettingStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CSettingStateListener>(std::move(sink));
}
