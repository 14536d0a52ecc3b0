#include "listeners/setup_listener.h"

#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"

namespace {

constexpr std::string_view kStepPrefix = "CTr";
constexpr std::string_view kNoErrorSuffix = "NOERROR";
constexpr std::string_view kEndMarker = "CTrSUCCESSFULL";
constexpr std::string_view kStartMarker = "SETUPSTART";

// Step keys in plain character order, with the names the application shows.
const std::map<std::string, std::wstring, std::less<>>& SetupStepNames() {
  static const auto* const names = new std::map<std::string, std::wstring, std::less<>>{
      {"SATSYS", L"Satellite System"}, {"WAAS", L"WAAS Setup"},          {"KPR", L"Known Point Rover"},
      {"TURNOFF", L"Turn Off All"},    {"ANTENNA", L"Antenna"},          {"MASK0", L"Pdop Mask"},
      {"MASK", L"Elevation Mask"},     {"BASEPOS", L"Base Position"},    {"BASEBRTCM", L"RTCM Base"},
      {"BASECMR", L"CMR Base"},        {"SERBASE", L"Serial Base"},      {"MODEMBASE", L"Base Modem"},
      {"SERRVR", L"Serial Rover"},     {"MODEMRVR", L"Rover Modem"},     {"ROVERMODE", L"Rover Mode"},
      {"RTKRVR", L"RTK Rover"},        {"CDRVR", L"DGPS Rover"},         {"MULTIBASE", L"Multi Base Setup"},
      {"SYNCMODE", L"RTK Position"},
  };
  return *names;
}

}  // namespace

CSetupListener::CSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : context(context) {
  this->sink = std::move(sink);
}

CSetupListener::~CSetupListener() = default;

bool CSetupListener::handle(CMessageBase* message) {
  if (message == nullptr) return false;
  std::string key;
  bool error = false;
  if (const CKVLTextMessage* reply = reply_text::AsReply(message)) {
    key.assign(reply->getTag().c_str(), reply->getTag().GetLength());
    error = reply->id() == reply_text::kErrorReply;
  } else if (const auto* text = MessageAs<NmeaTextReply>(message)) {
    key = text->tag;
  } else {
    return false;
  }
  const std::string_view k(key);
  if (k.starts_with(kStepPrefix)) {
    if (error && !k.ends_with(kNoErrorSuffix)) {
      std::scoped_lock guard(lock);
      failedSteps.push_back(std::move(key));
    } else if (k == kEndMarker) {
      bool clean = false;
      {
        std::scoped_lock guard(lock);
        clean = failedSteps.empty();
      }
      post(AppMessage(5004), clean ? 1 : 0, context);
    }
  } else if (k == kStartMarker) {
    post(AppMessage(5004), 0xFFFFFFFFu, context);
  }
  return true;
}

void CSetupListener::ClearSetupErrors() {
  std::scoped_lock guard(lock);
  failedSteps.clear();
}

std::wstring CSetupListener::GetSetupErrorText() {
  std::vector<std::string> steps;
  {
    std::scoped_lock guard(lock);
    steps = failedSteps;
  }
  std::wstring out;
  for (const std::string& step : steps) {
    const std::wstring line = DescribeSetupStep(step, kStepPrefix.size());
    if (!line.empty()) out += line + L"\r\n";
  }
  return out;
}

std::wstring CSetupListener::DescribeSetupStep(const std::string& step, std::size_t prefixLength) {
  const std::string text = prefixLength < step.size() ? step.substr(prefixLength) : std::string();
  const auto& names = SetupStepNames();
  auto above = names.upper_bound(text);
  if (above != names.begin()) {
    const auto& [stepKey, name] = *std::prev(above);
    if (text.find(stepKey) != std::string::npos) return name + L": " + platform::Utf8ToWide(text);
  }
  return L"Error code: " + platform::Utf8ToWide(text);
}

CSetupListener* CreateSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context) {
  return CreateListenerObject<CSetupListener>(std::move(sink), context);
}
