#include <boost/regex.hpp>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/about_info_listener.h"
#include "listeners/command_reply_listener.h"
#include "platform/trace.h"
#include "runtime/strings.h"
#include "session/gnss_helper.h"

// Receiver information and receiver-state queries: the identity the session
// keeps and hands to the driver, a different receiver behind the same link,
// and the polls of the receiver's core state and the base's Galileo signals.

namespace vrn::comm {

namespace {

constexpr char kCoreStateQuery[] = "%LNXSTA%print,dev/core/1/state";
constexpr char kGalileoSignalsQuery[] = "%E5ONBS%print,/par/rover/base/signals/galileo";

// The parts of the about record that WM_APP+5003 names.
constexpr std::uint32_t kAboutModel = 1;
constexpr std::uint32_t kAboutReceiverId = 2;
constexpr std::uint32_t kAboutFirmware = 4;
constexpr std::uint32_t kAboutScriptEnded = 7;

// Command-reply kinds, as the session's reply listeners were made.
enum ReplyKind : std::uint32_t {
  kLoggingStarted = 1,
  kLoggingFinished = 2,
  kInquiryStopped = 3,
  kConnectBt = 4,
  kBtClientAddress = 5,
  kCoreState = 6,
  kGalileoSignals = 7,
};

// A group that did not take part, or matched nothing, counts as 0; digits
// are read as atoi does, up to the first character that is not one.
int GroupNumber(const boost::smatch& match, int group) {
  if (!match[group].matched || match[group].length() == 0) return 0;
  return std::atoi(match[group].str().c_str());
}

// The identity the driver takes: the model code and the firmware version of
// what the session holds. The receiver id stays in the about record; the
// driver's record has no place for it.
void CompleteIdentity(GnssHelper::GnssHelperData& data) {
  data.receiverIdentity_.modelCode = static_cast<std::int32_t>(data.aboutInfo_.modelCode);
  data.receiverIdentity_.firmware = GnssHelper::ParseFirmwareVersion(data.aboutInfo_.firmwareVersion);
}

std::wstring ReplyOf(CRTListener* listener) {
  std::wstring text;
  if (auto* reply = dynamic_cast<CCommandReplyListener*>(listener)) reply->getReply(text);
  return text;
}

}  // namespace

void GnssHelper::MapIdentityMessages() {
  Map(AppMessage(5003), &GnssHelper::OnAboutInfo);
  Map(AppMessage(5047), &GnssHelper::OnCommandReply);
  MapTimer(session_timers::kCoreState, &GnssHelper::QueryReceiverCoreState);
  MapTimer(session_timers::kGalileoSignals, &GnssHelper::QueryBaseGalileoSignals);
}

FirmwareVersion GnssHelper::ParseFirmwareVersion(const std::string& text) {
  // Texts of digits and dots set the last two digits of the third part
  // apart; any other text takes its third number, else its last word
  // character.
  static const boost::regex kDigitsOnly(R"((\d+)*(\.)*(\d+)*(\.)*((\d*)(\d{2}))*)");
  static const boost::regex kOther(R"((\d+)*(\.)*(\d+)*(\.)*(\d+)*(.*)(\w)(\d+)*)");
  const bool digitsOnly = text.find_first_not_of("0123456789.") == std::string::npos;
  FirmwareVersion version;
  boost::smatch match;
  try {
    if (!boost::regex_search(text, match, digitsOnly ? kDigitsOnly : kOther)) return version;
  } catch (const std::runtime_error&) {
    // A text too costly to match reads as no version at all.
    vrnutils::TraceA("GnssHelper: a firmware version text of %zu characters was not read", text.size());
    return version;
  }
  version.major = GroupNumber(match, 1);
  version.minor = GroupNumber(match, 3);
  if (digitsOnly) {
    version.build = GroupNumber(match, 6);
  } else {
    version.build = GroupNumber(match, 5);
    if (version.build == 0) version.build = GroupNumber(match, 7);
  }
  return version;
}

// ---- About information ----

void GnssHelper::OnAboutInfo(std::uint32_t part, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  // A late event of a listener already removed: nothing of it is known.
  if (GetData(index)->aboutInfoListener_ == nullptr) return;
  switch (part) {
    case kAboutModel:
      OnModelChanged(index);
      break;
    case kAboutReceiverId:
      OnReceiverId(index);
      break;
    case kAboutFirmware:
      CopyAboutStrings(index);
      break;
    case kAboutScriptEnded:
      HandOverIdentity(index);
      break;
    default:
      break;
  }
}

void GnssHelper::OnModelChanged(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  auto* listener = dynamic_cast<CAboutInfoListener*>(data->aboutInfoListener_);
  if (listener == nullptr) return;
  const ReceiverAboutInfo info = listener->getInfo();
  data->aboutInfo_.modelCode = info.modelCode;
  data->aboutInfo_.modelName = info.modelName;
  data->aboutInfo_.modelKind = info.modelKind;
  CompleteIdentity(*data);
}

void GnssHelper::OnReceiverId(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  auto* listener = dynamic_cast<CAboutInfoListener*>(data->aboutInfoListener_);
  if (listener == nullptr) return;
  const ReceiverAboutInfo info = listener->getInfo();
  if (data->aboutInfo_.receiverId.empty()) {
    data->aboutInfo_.receiverId = info.receiverId;
    QueryAboutInfoParts(index);
    return;
  }
  if (info.receiverId == data->aboutInfo_.receiverId) return;
  // Another receiver behind the same link: what was known of the last one goes.
  UnregisterIgsBaseListener(index, false);
  UnregisterTxListener(index, false);
  data->infoQueriesPending_ = true;
  data->identityHandedOver_ = false;
  StartInformationQueries(index);
  data->aboutInfo_.receiverId = info.receiverId;
  data->sessionMark_ = false;
  PostToSet(hubObservers_, session_messages::kReceiverIdChanged, index, 0);
}

void GnssHelper::HandOverIdentity(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->identityHandedOver_) return;
  CompleteIdentity(*data);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;  // nothing to hand it to; the next script end tries again
  model->SetCapabilities(data->receiverIdentity_);
  data->identityHandedOver_ = true;
}

bool GnssHelper::GetReceiverIdentity(ReceiverIdentity& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  if (!data->identityHandedOver_) return false;
  out = data->receiverIdentity_;
  return true;
}

// ---- Command replies ----

void GnssHelper::OnCommandReply(std::uint32_t wParam, std::uint32_t kind) {
  std::scoped_lock guard(lock_);
  const std::uint32_t index = wParam >> 16;
  const bool ok = (wParam & 0xFFFF) != 0;
  GnssHelperData* data = GetData(index);
  switch (kind) {
    case kLoggingStarted:
      PostToSet(data->requestObservers_, session_messages::kRequest3703, wParam, index);
      break;
    case kLoggingFinished:
      PostToSet(data->requestObservers_, session_messages::kRequest3704, wParam, index);
      break;
    case kInquiryStopped:
      if (IReceiverModel* model = Model(index))
        model->StartBluetoothInquiry(data->btQuvastMode_ ? 1 : 0, CVrnStringW(data->btClientAddress_));
      break;
    case kConnectBt:
      data->btReplyPending_ = true;
      break;
    case kBtClientAddress: {
      std::wstring address = ReplyOf(data->btClientAddressListener_);
      const std::size_t first = address.find_first_not_of(L'"');
      address = first == std::wstring::npos
                    ? std::wstring()
                    : address.substr(first, address.find_last_not_of(L'"') - first + 1);
      data->btAddress_ = address;
      break;
    }
    case kCoreState:
      OnCoreStateReply(ok, index);
      break;
    case kGalileoSignals:
      OnGalileoSignalsReply(ok, index);
      break;
    default:
      break;
  }
}

// ---- Receiver-state polls ----

void GnssHelper::QueryReceiverCoreState(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  // Sent whatever the connection: the timer asks again until an answer ends it.
  if (IReceiverModel* model = Model(index)) model->SendCommandLine(CVrnStringA(kCoreStateQuery));
  StartTimer(index, session_timers::kCoreState);
}

void GnssHelper::QueryBaseGalileoSignals(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (IReceiverModel* model = Model(index)) model->SendCommandLine(CVrnStringA(kGalileoSignalsQuery));
  StartTimer(index, session_timers::kGalileoSignals);
}

void GnssHelper::StopBaseGalileoSignalsTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  StopTimer(index, session_timers::kGalileoSignals);
}

void GnssHelper::OnCoreStateReply(bool ok, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  const std::wstring text = ReplyOf(data->coreStateListener_);
  if (ok && text.find(L"run") == std::wstring::npos) return;  // not running yet: the timer asks again
  StopTimer(index, session_timers::kCoreState);
  RemoveFromList(Model(index), ListId::kReplyListener, data->coreStateListener_);
}

void GnssHelper::StartGalileoSignalsQuery(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->galileoSignalsListener_ == nullptr) {
    if (IReceiverModel* model = Model(index)) {
      CCommandReplyListener* listener =
          CreateCommandReplyListener(windowSink_, L"E5ONBS", kGalileoSignals, index, 1);
      if (AddToList(*model, ListId::kReplyListener, listener))
        data->galileoSignalsListener_ = listener;
      else
        delete listener;
    }
  }
  QueryBaseGalileoSignals(index);
}

void GnssHelper::OnGalileoSignalsReply(bool ok, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (!ok) {
    StopBaseGalileoSignalsTimer(index);
    return;
  }
  GnssHelperData* data = GetData(index);
  auto* listener = dynamic_cast<CCommandReplyListener*>(data->galileoSignalsListener_);
  std::wstring reply;
  if (listener == nullptr || !listener->getReply(reply)) return;
  const std::string text = aux_std::W2A(reply);
  static const boost::regex kEntry("[onf]{2,3}");
  int entries = 0;
  int mask = 0;
  for (boost::sregex_iterator it(text.begin(), text.end(), kEntry), end; it != end; ++it, ++entries)
    if (entries < 3 && it->str() == "on") mask |= 1 << entries;
  // Anything but three entries is not an answer to use: the timer asks again.
  if (entries != 3) return;
  if (IReceiverModel* model = Model(index)) model->EnableGalileoE5Signals(mask);
  StopBaseGalileoSignalsTimer(index);
}

}  // namespace vrn::comm
