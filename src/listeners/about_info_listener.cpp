#include "listeners/about_info_listener.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "device/receiver_models.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"

namespace {

using Info = ReceiverAboutInfo;

enum class Action {
  kModel,          // the model text, with the code of the model table
  kFixedModel,     // a model the tag alone names
  kText,           // the body as it is
  kUnquoted,       // the body without its double quotes
  kListing,        // the body without its double quotes, appended as a line
  kResetSettings,  // the six settings fields emptied
  kEventOnly,
  kBlockSize,
};

using Field = std::string& (*)(Info&);

struct AboutRow {
  std::string_view tag;
  Action action;
  Field field;
  std::uint32_t event;  // wParam of WM_APP+5003; 0 posts nothing
  std::int32_t model;   // the code of a fixed model
  std::size_t listing;  // which listing, for kListing
};

template <std::string Info::*M>
std::string& Member(Info& info) {
  return info.*M;
}
template <std::string Info::Bluetooth::*M>
std::string& BluetoothMember(Info& info) {
  return info.bluetooth.*M;
}

// In the order the tags are compared; the first exact match is taken.
constexpr AboutRow kRows[] = {
    {"ABOUT_MODEL", Action::kModel, nullptr, 1, 0, 0},
    {"ABOUT_MODEL_NORVOPRO", Action::kFixedModel, nullptr, 1, receiver_models::kNorvoPro, 0},
    {"ABOUT_MODEL_SELTRAHP", Action::kFixedModel, nullptr, 1, receiver_models::kSeltraHp, 0},
    {"ABOUT_MODEL_SELTRAR", Action::kFixedModel, nullptr, 1, receiver_models::kSeltraR, 0},
    {"ABOUT_RCVID", Action::kText, &Member<&Info::receiverId>, 2, 0, 0},
    {"ABOUT_SERNUM", Action::kText, &Member<&Info::serialNumber>, 0, 0, 0},
    {"ABOUT_HW", Action::kText, &Member<&Info::hardwareVersion>, 0, 0, 0},
    {"ABOUT_RV", Action::kText, &Member<&Info::boardVersion>, 0, 0, 0},
    {"ABOUT_FW", Action::kText, &Member<&Info::firmwareVersion>, 4, 0, 0},
    {"ABOUT_ALL", Action::kEventOnly, nullptr, 7, 0, 0},
    {"ABOUT_EXT_BT_ADDR", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::address>, 0, 0, 0},
    {"ABOUT_APP_BT_ADDR", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::address>, 0, 0, 0},
    {"ABOUT_BT_ADDR", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::address>, 0, 0, 0},
    {"ABOUT_BTAK_ADDR", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::address>, 0, 0, 0},
    {"ABOUT_EXT_BT_PIN", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::pin>, 0, 0, 0},
    {"ABOUT_APP_BT_PIN", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::pin>, 0, 0, 0},
    {"ABOUT_BT_PIN", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::pin>, 0, 0, 0},
    {"ABOUT_EXT_BT_NAME", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::name>, 0, 0, 0},
    {"ABOUT_APP_BT_NAME", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::name>, 0, 0, 0},
    {"ABOUT_BT_NAME", Action::kUnquoted, &BluetoothMember<&Info::Bluetooth::name>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_MODE", Action::kUnquoted, &Member<&Info::wlanMode>, 16, 0, 0},
    {"ABOUT_EXT_WLAN_TCPPWD", Action::kUnquoted, &Member<&Info::networkPassword>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_PWD", Action::kUnquoted, &Member<&Info::wlanPassword>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_ADDR", Action::kUnquoted, &Member<&Info::wlanAddress>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_NAME", Action::kUnquoted, &Member<&Info::wlanName>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_HIDE_SSID", Action::kUnquoted, &Member<&Info::wlanHideSsid>, 0, 0, 0},
    {"ABOUT_EXT_NET_MAC", Action::kUnquoted, &Member<&Info::networkMac>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_NET_ADDR", Action::kUnquoted, &Member<&Info::wlanNetworkAddress>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_MASK", Action::kUnquoted, &Member<&Info::wlanMask>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_NETWORK", Action::kUnquoted, &Member<&Info::wlanNetwork>, 0, 0, 0},
    {"ABOUT_EXT_WLAN_NET_PWD", Action::kUnquoted, &Member<&Info::wlanNetworkPassword>, 0, 0, 0},
    {"ABOUT_RESET_SETTINGS_PARAMS", Action::kResetSettings, nullptr, 0, 0, 0},
    {"ABOUT_FINISH_SETTINGS_PARAMS", Action::kEventOnly, nullptr, 32, 0, 0},
    {"ABOUT_PAR_ALL", Action::kListing, &Member<&Info::parameterListing>, 0, 0, 0},
    {"ABOUT_HD", Action::kListing, &Member<&Info::headingListing>, 0, 0, 1},
    {"ABOUT_MEM_CARD_BLOCKS", Action::kUnquoted, &Member<&Info::memoryCardBlocks>, 0, 0, 0},
    {"ABOUT_MEM_CARD_BLOCKS_SIZE", Action::kUnquoted, &Member<&Info::memoryCardBlockSize>, 0, 0, 0},
    {"ABOUT_MSG", Action::kListing, &Member<&Info::messageListing>, 0, 0, 2},
    {"ABOUT_APP", Action::kListing, &Member<&Info::applicationListing>, 0, 0, 3},
    {"ABOUT_DTP_MAXBLOCK_SIZE", Action::kBlockSize, nullptr, 0, 0, 0},
    {"ABOUT_CELL_IMEI", Action::kUnquoted, &Member<&Info::cellImei>, 0, 0, 0},
};

constexpr std::string_view kAboutPrefix = "ABOUT_";

std::string Unquoted(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

// The tag and the trimmed body of a text reply or an NMEA text reply.
bool TagAndBody(const CMessageBase* message, std::string& tag, std::string& body) {
  if (message == nullptr) return false;
  if (message->id() == reply_text::kTextReply) {
    const CKVLTextMessage* reply = reply_text::AsReply(message);
    tag.assign(reply->getTag().c_str(), reply->getTag().GetLength());
    body = platform::WideToUtf8(
        reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength())));
    return true;
  }
  if (const NmeaTextReply* text = MessageAs<NmeaTextReply>(message)) {
    tag = text->tag;
    body = reply_text::Trimmed(text->body);
    return true;
  }
  return false;
}

}  // namespace

// ---- Receiver information ---------------------------------------------------------

CAboutInfoListener::CAboutInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context,
                                       bool ownedByList)
    : CRTListener(std::move(sink)), context(context), ownedByList(ownedByList ? 1 : 0) {}

CAboutInfoListener::~CAboutInfoListener() = default;

bool CAboutInfoListener::isOwnedByList() { return ownedByList != 0; }

ReceiverAboutInfo CAboutInfoListener::getInfo() {
  std::scoped_lock guard(lock);
  return info;
}

bool CAboutInfoListener::handle(CMessageBase* message) {
  std::string tag;
  std::string body;
  if (!TagAndBody(message, tag, body) || !tag.starts_with(kAboutPrefix)) return false;
  std::scoped_lock guard(lock);
  return take(tag, body);
}

bool CAboutInfoListener::take(const std::string& tag, const std::string& body) {
  const auto row =
      std::find_if(std::begin(kRows), std::end(kRows), [&](const AboutRow& r) { return r.tag == tag; });
  if (row == std::end(kRows)) return false;
  switch (row->action) {
    case Action::kModel:
      info.modelName = body;
      receiver_models::ModelCodeFromName(body, info.modelKind, info.modelCode);
      vrnutils::TraceA("%s: %s", tag.c_str(), body.c_str());
      break;
    case Action::kFixedModel: {
      if (row->model == receiver_models::kNorvoPro && body != "y") return false;
      const ReceiverModelRow* model = receiver_models::ByCode(row->model);
      info.modelName = model->receiverText;
      info.modelCode = static_cast<std::uint32_t>(model->code);
      vrnutils::TraceA("%s: %s", tag.c_str(), body.c_str());
      break;
    }
    case Action::kText:
      row->field(info) = body;
      break;
    case Action::kUnquoted:
      row->field(info) = Unquoted(body);
      break;
    case Action::kListing: {
      std::string& listing = row->field(info);
      const std::string line = Unquoted(body);
      const std::size_t grown = listing.size() + (listing.empty() ? 0 : 1) + line.size();
      bool& full = listingFull[row->listing];
      if (full) break;
      if (grown > kListingLimit) {
        full = true;
        vrnutils::TraceA(
            "[CAboutInfoListener] %s: the listing reached %zu bytes; its further answers are dropped",
            tag.c_str(), listing.size());
        break;
      }
      if (!listing.empty()) listing += '\n';
      listing += line;
      break;
    }
    case Action::kResetSettings:
      info.memoryCardBlocks.clear();
      info.memoryCardBlockSize.clear();
      info.parameterListing.clear();
      info.messageListing.clear();
      info.applicationListing.clear();
      info.headingListing.clear();
      listingFull = {};
      break;
    case Action::kEventOnly:
      break;
    case Action::kBlockSize: {
      const std::int64_t size = reply_text::LeadingNumber(Unquoted(body));
      if (size < std::numeric_limits<std::int32_t>::min() ||
          size > std::numeric_limits<std::int32_t>::max()) {
        vrnutils::TraceA("[CAboutInfoListener] %s: %lld does not fit; the block size stays %d", tag.c_str(),
                         static_cast<long long>(size), static_cast<int>(info.maxBlockSize));
        break;
      }
      info.maxBlockSize = static_cast<std::int32_t>(size);
      break;
    }
  }
  if (row->event != 0) post(AppMessage(5003), row->event, context);
  return true;
}

CAboutInfoListener* CreateAboutInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                            std::uint32_t context, bool ownedByList) {
  return CreateListenerObject<CAboutInfoListener>(std::move(sink), context, ownedByList);
}

// ---- Terminal input availability -------------------------------------------------

COxaAvailabilityListener::COxaAvailabilityListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

COxaAvailabilityListener::~COxaAvailabilityListener() = default;

bool COxaAvailabilityListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  if (std::string_view(reply->getTag().c_str(), reply->getTag().GetLength()) == "OXA_AVAILABILITY")
    post(AppMessage(5022), reply->id() == reply_text::kTextReply ? 1 : 0, 0);
  return true;
}

COxaAvailabilityListener* CreateOxaAvailabilityListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<COxaAvailabilityListener>(std::move(sink));
}
