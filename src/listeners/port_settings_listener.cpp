#include "listeners/port_settings_listener.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "receiver/messages.h"

namespace {

constexpr const char* kOwner = "CPortSettingsListener";

// The scale the baud index counts on.
constexpr unsigned int kBaudScaleLength = 12;

struct WordRow {
  std::wstring_view word;
  std::int32_t value;
};

constexpr WordRow kInputModes[] = {{L"cmd", 0}, {L"echo", 1}, {L"rtcm", 2}, {L"rtcm3", 3},
                                   {L"cmr", 5}, {L"kvl", 6},  {L"omni", 7}, {L"none", 8}};
constexpr WordRow kEchoTargets[] = {{L"/dev/null", 0},  {L"/dev/ser/a", 1}, {L"/dev/ser/b", 2},
                                    {L"/dev/ser/c", 3}, {L"/dev/ser/d", 4}, {L"/dev/modem/a", 5},
                                    {L"/cur/term", 6},  {L"/dev/prl/a", 7}, {L"/cur/log", 8}};
constexpr WordRow kParities[] = {{L"none", 0}, {L"even", 1}, {L"odd", 2}};
constexpr WordRow kHandshakes[] = {{L"on", 1}, {L"off", 0}};

// The port's message set by the sets of its output list, first rule that
// holds; the codes of the port set-up, not those of the role listener.
constexpr MessageSetRule kMessageRules[] = {
    {3, {L"rtcm/18={", L"rtcm/19={", L"rtcm/22={", L"rtcm/3={"}},
    {4, {L"rtcm/20={", L"rtcm/21={", L"rtcm/22={", L"rtcm/3={"}},
    {5, {L"cmr/10={", L"cmr/0={", L"cmr/1={"}},
    {6, {L"cmr/10={", L"cmr/0={", L"cmr/9={"}},
    {1, {L"rtcm/1={", L"rtcm/31={"}},
    {2, {L"rtcm/9={", L"rtcm/34={"}},
};
constexpr std::int32_t kNoMessageSet = 7;

// A decimal as scanf reads one: blanks, an optional sign, at least one
// digit. Nothing when there is none.
std::optional<std::int64_t> ReadNumber(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
  if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return std::nullopt;
  return reply_text::LeadingNumber(text);
}

// The same, for a 32-bit field; a number beyond it is traced and not read.
std::optional<std::int32_t> ReadField(std::wstring_view text, std::string_view tag) {
  const std::optional<std::int64_t> value = ReadNumber(text);
  if (!value) return std::nullopt;
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    vrnutils::TraceA("[%s] %.*s: %lld does not fit its field; not taken", kOwner,
                     static_cast<int>(tag.size()), tag.data(), static_cast<long long>(*value));
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

enum class Match { kExact, kAnywhere, kStart };

enum class Action {
  kCurrentPort,
  kBaud,
  kWords,  // a word of the row's table
  kDataBits,
  kStopBits,
  kMessages,
  kSetStart,
  kSetEnd,
  kSetCommand,
};

bool Matches(std::string_view tag, std::string_view prefix, Match match) {
  switch (match) {
    case Match::kExact:
      return tag == prefix;
    case Match::kAnywhere:
      return tag.find(prefix) != std::string_view::npos;
    case Match::kStart:
      return tag.starts_with(prefix);
  }
  return false;
}

}  // namespace

struct CPortSettingsListener::Row {
  std::string_view prefix;
  Match match;
  Action action;
  std::size_t known;                       // the flag the answer sets
  std::int32_t ReceiverPortSetup::*field;  // for kWords
  std::span<const WordRow> words;          // for kWords
};

// In the order the tags are compared; the first that matches is taken.
const CPortSettingsListener::Row CPortSettingsListener::kRows[] = {
    {"PORT_CUR", Match::kExact, Action::kCurrentPort, 0, nullptr, {}},
    {"GET_PORT_BAUD_", Match::kAnywhere, Action::kBaud, kBaud, nullptr, {}},
    {"GET_PORT_IMODE_", Match::kAnywhere, Action::kWords, kInputMode, &ReceiverPortSetup::inputMode,
     kInputModes},
    {"GET_PORT_ECHO_", Match::kAnywhere, Action::kWords, kEcho, &ReceiverPortSetup::echoTarget, kEchoTargets},
    {"GET_PORT_BITS_", Match::kAnywhere, Action::kDataBits, kDataBits, nullptr, {}},
    {"GET_PORT_STOP_", Match::kAnywhere, Action::kStopBits, kStopBits, nullptr, {}},
    {"GET_PORT_PARITY_", Match::kAnywhere, Action::kWords, kParity, &ReceiverPortSetup::parity, kParities},
    {"GET_PORT_HANDSHAKE_", Match::kStart, Action::kWords, kHandshake, &ReceiverPortSetup::handshake,
     kHandshakes},
    {"GET_PORT_MESSAGES_", Match::kStart, Action::kMessages, kMessages, nullptr, {}},
    {"SET_PORT_START_", Match::kStart, Action::kSetStart, 0, nullptr, {}},
    {"SET_PORT_END_", Match::kStart, Action::kSetEnd, 0, nullptr, {}},
    {"SET_PORT_", Match::kStart, Action::kSetCommand, 0, nullptr, {}},
};

ReceiverPortSettings::ReceiverPortSettings() {
  baudIndex = 4;  // 115200
  dataBits = 8;
  messageFormat = kNoMessageSet;
}

ReceiverPortSettings::~ReceiverPortSettings() = default;

CPortSettingsListener::CPortSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CPortSettingsListener::~CPortSettingsListener() = default;

std::int32_t CPortSettingsListener::PortIndexFromTag(std::string_view tag) {
  if (tag.empty()) return 0;
  const char letter = tag.back();
  if (letter >= 'A' && letter <= 'D') return letter - 'A';
  if (letter >= 'a' && letter <= 'd') return letter - 'a';
  return 0;
}

bool CPortSettingsListener::ClassifyPortMessages(PiecedText& text, std::wstring_view body,
                                                 ReceiverPortSettings& settings) {
  if (body.empty()) {
    settings.messageFormat = 0;
    return true;
  }
  if (body.starts_with(L'{'))
    text.replace(body);
  else
    text.append(body);
  if (body.find(L"}}") == std::wstring_view::npos) {
    // "={}" is a port that sends nothing; anything else is a list to be continued.
    if (body.find(L"={}") == std::wstring_view::npos) return false;
    settings.period = 0.0;
    settings.messageFormat = 0;
    return true;
  }
  // The period is the first number of the second set: "{set={1.00,0},set={2.00,0}}" gives 2.0.
  const std::wstring_view list = text.text();
  if (const std::size_t first = list.find(L"={"); first != std::wstring_view::npos) {
    const std::wstring_view afterFirst = list.substr(first + 2);
    if (const std::size_t second = afterFirst.find(L"={"); second != std::wstring_view::npos) {
      const std::wstring_view afterSecond = afterFirst.substr(second + 2);
      if (const std::size_t comma = afterSecond.find(L','); comma != std::wstring_view::npos) {
        double period = 0.0;
        if (!reply_text::ParseDouble(afterSecond.substr(0, comma), period)) period = 0.0;
        settings.period = period;
      }
    }
  }
  settings.messageFormat = MatchMessageSets(list, kMessageRules, kNoMessageSet);
  return true;
}

void CPortSettingsListener::takeSetting(const Row& row, std::string_view tag, std::wstring_view body,
                                        bool error) {
  settings.portId = PortIndexFromTag(tag);
  switch (row.action) {
    case Action::kBaud: {
      // A new port query begins with the rate.
      messages.clear();
      const std::optional<std::int64_t> rate = ReadNumber(body);
      if (!rate) return;
      for (unsigned int index = 0; index < kBaudScaleLength; ++index)
        if (comm_convert::BaudIndexToRate(index) == *rate)
          settings.baudIndex = static_cast<std::int32_t>(index);
      known[kBaud] = true;
      return;
    }
    case Action::kWords: {
      const auto word =
          std::find_if(row.words.begin(), row.words.end(), [&](const WordRow& w) { return w.word == body; });
      if (word != row.words.end()) settings.*row.field = word->value;
      if (error)
        vrnutils::TraceA("[%s] %.*s refused; the setting keeps its value", kOwner,
                         static_cast<int>(tag.size()), tag.data());
      known[row.known] = true;
      return;
    }
    case Action::kDataBits:
      if (const std::optional<std::int32_t> bits = ReadField(body, tag)) {
        settings.dataBits = *bits;
        known[kDataBits] = true;
      }
      return;
    case Action::kStopBits:
      if (const std::optional<std::int32_t> stops = ReadField(body, tag)) {
        if (*stops == 1) settings.stopBits = 0;
        if (*stops == 2) settings.stopBits = 2;
        known[kStopBits] = true;
      }
      return;
    case Action::kMessages:
      known[kMessages] = ClassifyPortMessages(messages, body, settings);
      return;
    default:
      return;
  }
}

bool CPortSettingsListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag(reply->getTag().c_str(), reply->getTag().GetLength());
  const std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));
  const bool error = reply->id() == reply_text::kErrorReply;
  const auto* row = std::find_if(std::begin(kRows), std::end(kRows),
                                 [&](const Row& r) { return Matches(tag, r.prefix, r.match); });
  if (row == std::end(kRows)) return false;

  std::optional<std::uint32_t> complete;
  switch (row->action) {
    case Action::kCurrentPort:
      if (!error)
        post(AppMessage(5020),
             static_cast<std::uint32_t>(ReceiverPortNameToId(platform::WideToUtf8(body), true)), 1);
      return true;
    case Action::kSetStart: {
      std::scoped_lock guard(lock);
      settings.portId = PortIndexFromTag(tag);
      setCommandSuccesses = 0;
      return true;
    }
    case Action::kSetEnd: {
      std::uint32_t count = 0;
      {
        std::scoped_lock guard(lock);
        count = static_cast<std::uint32_t>(setCommandSuccesses);
      }
      post(AppMessage(5113), static_cast<std::uint32_t>(PortIndexFromTag(tag)), count);
      return true;
    }
    case Action::kSetCommand:
      if (!error) {
        std::scoped_lock guard(lock);
        ++setCommandSuccesses;
      }
      return true;
    default: {
      std::scoped_lock guard(lock);
      takeSetting(*row, tag, body, error);
      if (std::all_of(known.begin(), known.end(), [](bool k) { return k; })) {
        known.fill(false);
        complete = static_cast<std::uint32_t>(settings.portId);
      }
    }
  }
  if (complete) post(AppMessage(5104), *complete, 0);
  return true;
}

ReceiverPortSettings CPortSettingsListener::getSettings() {
  std::scoped_lock guard(lock);
  return settings;
}

CPortSettingsListener* CreatePortSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CPortSettingsListener>(std::move(sink));
}
