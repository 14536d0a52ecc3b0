#include "device/listener.h"

#include "platform/clock.h"

CRTListener::CRTListener() = default;

CRTListener::CRTListener(std::shared_ptr<vrn::msgs::IEventSink> sink) : sink(std::move(sink)) {}

CRTListener::~CRTListener() = default;

bool CRTListener::isOwnedByList() { return true; }

void CRTListener::post(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  if (!sink || !passesThrottle(message)) return;
  const std::shared_ptr<vrn::msgs::IEventSink> held = sink;
  held->PostEvent(message, wParam, lParam);
}

bool CRTListener::passesThrottle(std::uint32_t message) {
  if (throttleInterval == 0) return true;
  const auto found = throttleStamps.find(message);
  if (found != throttleStamps.end() &&
      static_cast<std::uint32_t>(platform::GetTickCount() - found->second) <= throttleInterval)
    return false;
  throttleStamps[message] = platform::GetTickCount();
  return true;
}

std::shared_ptr<vrn::msgs::IEventSink> CRTListener::getSink() const { return sink; }
