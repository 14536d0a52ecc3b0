#include "listeners/modem_status_listeners.h"

#include <array>
#include <limits>
#include <span>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

constexpr const char* kInternetSource = "RTListeners\\InternetStatusListener";

// The first text of the table the body holds decides.
struct CodeRow {
  std::wstring_view text;
  std::int32_t value;
};

template <std::size_t N>
std::int32_t FirstFound(std::wstring_view body, const CodeRow (&rows)[N], std::int32_t none) {
  for (const CodeRow& row : rows)
    if (body.find(row.text) != std::wstring_view::npos) return row.value;
  return none;
}

template <std::size_t N>
bool ExactCode(std::wstring_view body, const CodeRow (&rows)[N], std::int32_t& out) {
  for (const CodeRow& row : rows)
    if (body == row.text) {
      out = row.value;
      return true;
    }
  return false;
}

std::string_view TagOf(const CKVLTextMessage& reply) {
  return std::string_view(reply.getTag().c_str(), static_cast<std::size_t>(reply.getTag().GetLength()));
}

std::wstring TrimmedBody(const CKVLTextMessage& reply) {
  return reply_text::Trimmed(std::wstring_view(reply.getText().c_str(), reply.getText().GetLength()));
}

// ---- GSM -------------------------------------------------------------------------

constexpr CodeRow kProfileCodes[] = {
    {L"M105#", 6},  {L"M106#", 7},  {L"M107#", 8},      {L"M101#", 1},  {L"M108#", 9},
    {L"M104#", 5},  {L"M102#", 2},  {L"M103#", 4},      {L"E101#", 12}, {L"Wrong PIN", 12},
    {L"M122#", 11}, {L"M121#", 10}, {L"Connected", 10},
};

constexpr CodeRow kStateWords[] = {
    {L"off", 0},     {L"detect", 6}, {L"detected", 7}, {L"registration", 1}, {L"ready", 13},
    {L"dialing", 2}, {L"ring", 3},   {L"connect", 10}, {L"discon", 11},      {L"err", -1},
};

constexpr CodeRow kErrorStages[] = {
    {L"none", 0}, {L"detect", 1}, {L"init", 2}, {L"pin", 3}, {L"net", 4}, {L"no_carrier", 6},
};

constexpr const wchar_t* kStateTexts[] = {
    L"Off",
    L"Registering on network",
    L"Dialing",
    L"Incoming call",
    L"Waiting for Rover to dial",
    L"Busy",
    L"Looking for modem",
    L"Configuring modem",
    L"Checking SIM card",
    L"Entering PIN",
    L"Connected",
    L"Disconnected",
    L"Wrong PIN",
};
constexpr std::int32_t kReadyState = 13;

std::wstring Fill(std::wstring_view text, const std::wstring& value) {
  return platform::FillTemplate(text, std::span(&value, 1));
}

// ---- Internet ---------------------------------------------------------------------

constexpr CodeRow kInternetStates[] = {{L"connecting", 6}, {L"disconnected", 11}, {L"connected", 10}};
constexpr CodeRow kSpeeds[] = {{L"19200", 19200}, {L"38400", 38400}, {L"57600", 57600}, {L"115200", 115200}};
constexpr std::int32_t kDefaultSpeed = 9600;
constexpr std::int32_t kProfileSpeed = 38400;
constexpr CodeRow kProfileStates[] = {
    {L"M105#", 2},
    {L"Looking for modem", 2},
    {L"M106#", 3},
    {L"M107#", 4},
    {L"M101#", 5},
    {L"PPP handshake", 6},
    {L"PPP obtaining IP address", 7},
    {L"SIM not inserted", 1},
    {L"E101#", 8},
    {L"Wrong PIN", 8},
    {L"E201#", 9},
    {L"PPP not supported", 9},
    {L"PPP disconnected", 11},
    {L"PPP connected", 10},
};
constexpr CodeRow kNtripStates[] = {{L"wait", 1}, {L"sleep", 3}, {L"data", 2}};
constexpr CodeRow kMobileStates[] = {{L"off", 0},        {L"available", 1}, {L"no network", 2},
                                     {L"terminated", 3}, {L"data", 4},      {L"terminal", 5}};

std::wstring StripEnds(std::wstring_view text, std::wstring_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::wstring_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return std::wstring(text.substr(first, last - first + 1));
}

std::uint32_t LowWord(std::int32_t value) { return static_cast<std::uint32_t>(value) & 0xFFFFu; }

std::wstring StatusName(std::span<const wchar_t* const> names, std::int32_t first, std::int32_t value,
                        int line, const wchar_t* unknown) {
  if (value >= first && value - first < static_cast<std::int32_t>(names.size()))
    return names[static_cast<std::size_t>(value - first)];
  vrnutils::ReportGuardFailure(kInternetSource, line, "L\"Unknown status\"");
  return unknown;
}

constexpr const wchar_t* kInternetNames[] = {
    L"EInternetStatusUnknown",        L"EInternetOff",
    L"EInternetErrorSimCardMissing",  L"EInternetLookingForModem",
    L"EInternetConfiguringModem",     L"EInternetCheckingSIMCard",
    L"EInternetRegistering",          L"EInternetConnecting",
    L"EInternetObtainingIP",          L"EInternetErrorWrongPIN",
    L"EInternetErrorPPPNotSupported", L"EInternetConnected",
    L"EInternetDisconnected",
};
constexpr const wchar_t* kNtripNames[] = {L"ENTRIPOff", L"ENTRIPConnecting", L"ENTRIPConnected",
                                          L"ENTRIPSleep"};
constexpr const wchar_t* kMobileNames[] = {L"EMobileOff",        L"EMobileAvailable", L"EMobileNoNetwork",
                                           L"EMobileTerminated", L"EMobileData",      L"EMobileTerminal"};

}  // namespace

// ---- GSM status ----------------------------------------------------------------------

CGsmStatusListener::CGsmStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CGsmStatusListener::~CGsmStatusListener() = default;

bool CGsmStatusListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  bool statePosts = false;
  {
    std::scoped_lock guard(lock);
    if (!take(TagOf(*reply), TrimmedBody(*reply), statePosts)) return false;
  }
  if (statePosts) postIfChanged();
  return true;
}

bool CGsmStatusListener::take(std::string_view tag, const std::wstring& body, bool& statePosts) {
  if (tag.starts_with("GSMPROFILE")) {
    changed = true;
    state = FirstFound(body, kProfileCodes, 0);
    statePosts = true;
  } else if (tag.starts_with("GSMSTATUSMODE")) {
    changed = true;
    master = body == L"master";
  } else if (tag.starts_with("GSMSTATUSERROR")) {
    errorText = body;
    if (errorText != L"none") state = -1;
  } else if (tag.starts_with("GSMSTATUSSTATE") || tag.starts_with("GSMSTATE")) {
    changed = true;
    if (errorText.empty() || errorText == L"none") {
      // An unknown word leaves changed set for the next reply to post.
      if (!ExactCode(body, kStateWords, state)) return false;
    } else {
      state = -1;
    }
    statePosts = true;
  } else if (tag.starts_with("GSMERROR")) {
    ExactCode(body, kErrorStages, errorStage);
  } else {
    return false;
  }
  return true;
}

void CGsmStatusListener::buildStatusText() {
  std::scoped_lock guard(lock);
  std::wstring text;
  if (state == -1) {
    // The error text is put in once: a "{1}" inside it stays as it came.
    text = Fill(L"Error ({1})", errorText);
  } else if (state == 2) {
    text = kStateTexts[2];
    if (!dialledNumber.empty()) text += L" " + dialledNumber;
  } else if (state == kReadyState) {
    text = master ? L"Modem is Ready" : L"Waiting for Rover to dial";
  } else if (state >= 0 && state < static_cast<std::int32_t>(std::size(kStateTexts))) {
    text = kStateTexts[state];
  } else {
    return;  // no text of its own: the last one stays
  }
  statusText = Fill(L"GSM Status: {1}.", text);
}

void CGsmStatusListener::postIfChanged() {
  std::int32_t posted = 0;
  {
    std::scoped_lock guard(lock);
    if (!changed) return;
    changed = false;
    buildStatusText();
    posted = state;
  }
  post(AppMessage(5048), static_cast<std::uint32_t>(posted), 0);
}

std::int32_t CGsmStatusListener::getState() {
  std::scoped_lock guard(lock);
  return state;
}

std::wstring CGsmStatusListener::getStatusText() {
  std::scoped_lock guard(lock);
  return statusText;
}

std::int32_t CGsmStatusListener::getErrorStage() {
  std::scoped_lock guard(lock);
  return errorStage;
}

void CGsmStatusListener::setDialledNumber(const std::wstring& number) {
  std::scoped_lock guard(lock);
  dialledNumber = number;
}

CGsmStatusListener* CreateGsmStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CGsmStatusListener>(std::move(sink));
}

// ---- Internet status ----------------------------------------------------------------

std::wstring InternetStatusText(std::int32_t value) {
  return StatusName(kInternetNames, -1, value, __LINE__, L"EInternet???");
}

std::wstring NtripStatusText(std::int32_t value) {
  return StatusName(kNtripNames, 0, value, __LINE__, L"ENTRIP???");
}

std::wstring MobileStatusText(std::int32_t value) {
  return StatusName(kMobileNames, 0, value, __LINE__, L"EMobileStatus???");
}

CInternetStatusListener::CInternetStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CInternetStatusListener::~CInternetStatusListener() = default;

std::uint32_t CInternetStatusListener::RequestId(std::string_view tag) {
  const std::size_t first = tag.find('_');
  if (first == std::string_view::npos) {
    vrnutils::ReportGuardFailure(kInternetSource, __LINE__, "iter == tokens.end()", "should be false.");
    return 0;
  }
  std::string_view piece = tag.substr(first + 1);
  piece = piece.substr(0, piece.find('_'));
  const std::int64_t number = reply_text::LeadingNumber(piece);
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(number));
}

bool CInternetStatusListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  Post event;
  {
    std::scoped_lock guard(lock);
    if (!take(tag, TrimmedBody(*reply), reply->id() == reply_text::kTextReply, event)) return false;
  }
  if (event.message != 0) post(event.message, RequestId(tag), event.lParam);
  return true;
}

bool CInternetStatusListener::take(std::string_view tag, const std::wstring& body, bool textReply,
                                   Post& event) {
  if (tag.starts_with("OPNAMEPROFILESETVAR")) {
    operatorNameUnavailable = !textReply;
    if (!textReply)
      vrnutils::TraceA(
          "[CInternetStatusListener.checkProfileOpName] Cellular Operator name is not available in profile.");
    return true;
  }
  if (tag.starts_with("OPNAMEPROFILEREAD")) {
    if (operatorNameUnavailable) {
      operatorName.clear();
      return true;
    }
    std::wstring name = StripEnds(body, L" \t\r\n\"\\");
    if (!name.empty() && name != operatorName) {
      operatorName = std::move(name);
      ProfilePost(event);
    }
    return true;
  }
  if (!textReply) return false;

  if (tag.starts_with("INTERNETSTATUS")) {
    statusPending = true;
    state.internetStatus = FirstFound(body, kInternetStates, EInternetOff);
    ProfilePost(event);
  } else if (tag.starts_with("INTERNETSPEED")) {
    speedPending = true;
    state.internetSpeed = FirstFound(body, kSpeeds, kDefaultSpeed);
    ProfilePost(event);
  } else if (tag.starts_with("INTERNETPROFILE")) {
    statusPending = speedPending = true;
    state.internetSpeed = kProfileSpeed;
    state.internetStatus = FirstFound(body, kProfileStates, EInternetOff);
    ProfilePost(event);
  } else if (tag.starts_with("NTRIPSTATUS")) {
    state.ntripStatus = FirstFound(body, kNtripStates, ENTRIPOff);
    event = {AppMessage(5019), LowWord(state.ntripStatus) | LowWord(state.mobileStatus) << 16};
  } else if (tag.starts_with("MOBILESTATUS")) {
    state.mobileStatus = FirstFound(body, kMobileStates, EMobileOff);
    event = {AppMessage(5019), LowWord(state.ntripStatus) | LowWord(state.mobileStatus) << 16};
  } else if (tag.starts_with("NTRIPERROR")) {
    if (body != L"\"none\"" && body != L"\"User terminated\"") ntripErrorText = body;
  } else if (tag.starts_with("SQPROFILE")) {
    const std::wstring value = StripEnds(body, L" \t\r\n\"");
    if (!value.empty()) {
      const std::int64_t n = reply_text::LeadingNumber(value);
      const std::int32_t quality =
          n >= 1 && n <= 31 ? static_cast<std::int32_t>(static_cast<float>(n) * 3.125f) : 0;
      if (quality != state.signalQuality) {
        state.signalQuality = quality;
        ProfilePost(event);
      }
    }
  } else {
    return false;
  }
  return true;
}

void CInternetStatusListener::ProfilePost(Post& event) {
  if (!statusPending || !speedPending) return;
  statusPending = speedPending = false;
  const std::uint32_t speedWord = state.internetSpeed >= 0 && state.internetSpeed <= 0xFFFF
                                      ? static_cast<std::uint32_t>(state.internetSpeed)
                                      : kSpeedBeyondWord;
  event = {AppMessage(5017), LowWord(state.internetStatus) | speedWord << 16};
}

InternetStatusState CInternetStatusListener::getState() {
  std::scoped_lock guard(lock);
  return state;
}

std::wstring CInternetStatusListener::getNtripErrorText() {
  std::scoped_lock guard(lock);
  return ntripErrorText;
}

void CInternetStatusListener::clearNtripErrorText() {
  std::scoped_lock guard(lock);
  ntripErrorText.clear();
}

std::wstring CInternetStatusListener::getOperatorName() {
  std::scoped_lock guard(lock);
  return operatorName;
}

CInternetStatusListener* CreateInternetStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CInternetStatusListener>(std::move(sink));
}
