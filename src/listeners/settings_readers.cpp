#include "listeners/settings_readers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_parts.h"
#include "listeners/reply_text.h"
#include "listeners/scanned_int.h"
#include "platform/trace.h"
#include "receiver/messages.h"
#include "receiver/satellite_messages.h"

using reply_parts::TagOf;
using reply_parts::Word;

namespace {

// The standard wide-to-double reading: 0.0 when the text holds no number.
double DoubleOr0(const std::wstring& text) {
  double value = 0.0;
  return reply_text::ParseDouble(text, value) ? value : 0.0;
}

bool IsErrorReply(const CKVLTextMessage& reply) { return reply.id() == reply_text::kErrorReply; }

}  // namespace

// ---- Button and logging settings ---------------------------------------------------

CMinterListener::CMinterListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CMinterListener::~CMinterListener() = default;

bool CMinterListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  const bool error = IsErrorReply(*reply);

  if (tag.starts_with("SMINTER")) {
    std::int32_t steps = 0;
    {
      std::scoped_lock guard(lock);
      if (tag == "SMINTER1")
        stepCounter = 0;
      else if (tag != "SMINTER7" && !error)
        ++stepCounter;
      steps = stepCounter;
    }
    if (tag == "SMINTER7") post(AppMessage(5109), Word(steps), 0);
    return true;
  }
  if (!tag.starts_with("MINTER")) return false;
  if (tag == "MINTERDONE") {
    post(AppMessage(5093), 0, 0);
    return true;
  }
  if (error) return true;

  const std::wstring body = reply_parts::BodyWithoutLineFeeds(*reply);
  std::scoped_lock guard(lock);
  if (tag == "MINTER1") {
    settings.loggingPeriod = DoubleOr0(body);
  } else if (tag == "MINTER2") {
    settings.filePrefix = body;
  } else if (tag == "MINTER3") {
    settings.buttonFile = body;
  } else if (tag == "MINTER4") {
    settings.action = body == L"led" ? 0 : 1;
  } else if (tag == "MINTER5") {
    settings.dynamics = body == L"static" ? 0 : 1;
  } else if (tag == "MINTER7") {
    if (const std::optional<std::int32_t> mask = reply_parts::LeadingInt32(body))
      settings.elevationMask = *mask;
    else
      vrnutils::TraceA("[CMinterListener] log output mask refused: beyond 32 bits");
  } else if (tag == "MINTER8") {
    settings.automaticMode = body == L"off" ? 0 : body == L"on" ? 1 : 2;
  }
  return true;
}

void CMinterListener::getSettings(ButtonSettings& out) {
  std::scoped_lock guard(lock);
  out = settings;
}

std::int32_t CMinterListener::getStepCount() {
  std::scoped_lock guard(lock);
  return stepCounter;
}

// ---- Multi-base settings -------------------------------------------------------------

CMultiBaseListener::CMultiBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CMultiBaseListener::~CMultiBaseListener() = default;

bool CMultiBaseListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);
  if (tag.find("MULTIBASEST") == std::string_view::npos) return false;
  const bool usedId = tag.find("MULTIBASESTUSEDID") != std::string_view::npos;
  if (IsErrorReply(*reply)) {
    if (usedId)
      post(AppMessage(5108), 0, 0);
    else
      post(AppMessage(5105), 0, 0xFFFFFFFFu);
    return true;
  }

  const std::wstring body = reply_parts::BodyWithoutLineFeeds(*reply);
  const auto holds = [&](std::string_view word) { return tag.find(word) != std::string_view::npos; };
  if (holds("MULTIBASEST1")) {
    std::scoped_lock guard(lock);
    if (body == L"off") settings.outputFrameMode = false;
    if (body == L"on") settings.outputFrameMode = true;
  } else if (holds("MULTIBASEST2")) {
    const std::optional<std::int32_t> id = reply_parts::LeadingInt32(body);
    if (!id) {
      vrnutils::TraceA("[CMultiBaseListener] base station identifier refused: beyond 32 bits");
      return true;
    }
    std::scoped_lock guard(lock);
    settings.baseStationId = *id;
  } else if (holds("MULTIBASEST3")) {
    std::scoped_lock guard(lock);
    settings.outputFrameLength = DoubleOr0(body);
  } else if (usedId) {
    const std::optional<std::int32_t> base = reply_parts::LeadingInt32(body);
    if (!base) {
      vrnutils::TraceA("[CMultiBaseListener] base in use refused: beyond 32 bits");
      return true;
    }
    post(AppMessage(5108), 1, Word(*base));
  } else if (holds("MULTIBASESTDONE")) {
    post(AppMessage(5105), 0, 0);
  } else {
    return false;
  }
  return true;
}

MultiBaseSettings CMultiBaseListener::getSettings() {
  std::scoped_lock guard(lock);
  return settings;
}

// ---- 1PPS settings -------------------------------------------------------------------

CPpsListener::CPpsListener(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {
  settings.periodMs = 1000;
}

CPpsListener::~CPpsListener() = default;

bool CPpsListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag = TagOf(*reply);

  if (tag == "GET_PPS_START") {
    std::scoped_lock guard(lock);
    readFlags.fill(false);
    return true;
  }
  if (tag == "PPS_OUT") {
    std::scoped_lock guard(lock);
    setCounter = 0;
    return true;
  }
  // The later answers of a set sequence count alike, refused or not.
  constexpr std::string_view kSetSteps[] = {"PPS_PERIOD", "PPS_OFFSET_MS", "PPS_OFFSET_NS",
                                            "PPS_EDGE",   "PPS_MARKED",    "PPS_REFTIME"};
  if (std::find(std::begin(kSetSteps), std::end(kSetSteps), tag) != std::end(kSetSteps)) {
    std::int32_t count = 0;
    {
      std::scoped_lock guard(lock);
      count = ++setCounter;
    }
    if (tag == "PPS_REFTIME") post(AppMessage(5102), Word(count), 0);
    return true;
  }
  return HandleRead(tag, reply_parts::BodyOf(*reply));
}

bool CPpsListener::HandleRead(std::string_view tag, const std::wstring& body) {
  enum Read { kOut, kEdgeRead, kPeriodRead, kOffsetMs, kOffsetNs, kMarkedRead, kReference };
  struct Row {
    std::string_view word;
    Read read;
  };
  static constexpr Row kReads[] = {
      {"GET_PPS_OUT_", kOut},
      {"GET_PPS_EDGE_", kEdgeRead},
      {"GET_PPS_PERIOD_", kPeriodRead},
      {"GET_PPS_OFFSET_MS_", kOffsetMs},
      {"GET_PPS_OFFSET_NS_", kOffsetNs},
      {"GET_PPS_MARKED_", kMarkedRead},
      {"GET_PPS_REFTIME_", kReference},
  };
  const Row* row = std::find_if(std::begin(kReads), std::end(kReads),
                                [&](const Row& r) { return tag.find(r.word) != std::string_view::npos; });
  if (row == std::end(kReads)) return false;

  const std::int32_t port = !tag.empty() && (tag.back() == 'B' || tag.back() == 'b') ? 1 : 0;
  bool unknownOutput = false;
  bool complete = false;
  {
    std::scoped_lock guard(lock);
    settings.port = port;
    const auto take = [&](std::int32_t& field, std::int32_t value, ReadFlag flag) {
      field = value;
      readFlags[flag] = true;
    };
    std::int32_t n = 0;
    switch (row->read) {
      case kOut:
        if (body == L"on")
          take(settings.output, 0, kOutput);
        else if (body == L"off")
          take(settings.output, 1, kOutput);
        else
          unknownOutput = true;
        break;
      case kEdgeRead:
        if (body == L"rise") take(settings.edge, 0, kEdge);
        if (body == L"fall") take(settings.edge, 1, kEdge);
        break;
      case kPeriodRead:
        if (ScanInt32(body, n)) take(settings.periodMs, n, kPeriod);
        break;
      // Milliseconds and nanoseconds make one offset.
      case kOffsetMs:
        if (ScanInt32(body, n)) take(settings.offsetMs, n, kOffset);
        break;
      case kOffsetNs:
        if (ScanInt32(body, n)) take(settings.offsetNs, n, kOffset);
        break;
      case kMarkedRead:
        if (ScanInt32(body, n)) take(settings.markedPeriod, n, kMarked);
        break;
      case kReference: {
        constexpr std::wstring_view kTimes[] = {L"gps", L"glo", L"utcusno", L"utcsu"};
        const auto* t = std::find(std::begin(kTimes), std::end(kTimes), body);
        if (t != std::end(kTimes))
          take(settings.referenceTime, static_cast<std::int32_t>(t - std::begin(kTimes)), kReferenceTime);
        break;
      }
    }
    complete = std::all_of(readFlags.begin(), readFlags.end(), [](bool f) { return f; });
    if (complete) readFlags.fill(false);
  }
  if (unknownOutput) post(AppMessage(5101), Word(port), 0);
  if (complete) post(AppMessage(5101), Word(port), 1);
  return true;
}

PpsOutputSettings CPpsListener::getSettings() {
  std::scoped_lock guard(lock);
  return settings;
}

std::int32_t CPpsListener::getSetCount() {
  std::scoped_lock guard(lock);
  return setCounter;
}

// ---- LH message and log period -------------------------------------------------------

CLhPeriodListener::CLhPeriodListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CLhPeriodListener::~CLhPeriodListener() = default;

bool CLhPeriodListener::handle(CMessageBase* message) {
  if (const CKVLTextMessage* reply = reply_text::AsReply(message)) {
    const std::string_view tag = TagOf(*reply);
    if (tag == "LH1") {
      post(AppMessage(5045), IsErrorReply(*reply) ? 1 : 2, context);
      return true;
    }
    if (tag != "LHPERIOD" || IsErrorReply(*reply)) return false;
    const std::optional<std::int32_t> period = reply_parts::LeadingInt32(reply_parts::BodyOf(*reply));
    if (!period) {
      vrnutils::TraceA("[CLhPeriodListener] log period refused: beyond 32 bits");
      return true;
    }
    post(AppMessage(5046), context, Word(*period));
    return true;
  }

  const CKVLMessage_LH* lh = MessageAs<CKVLMessage_LH>(message);
  if (lh == nullptr) return false;
  const std::span<const std::uint8_t> ids = lh->getIdentifiers();
  const std::size_t items = std::min(ids.size(), LhMessageData::kMaxItems);
  const std::size_t rows = std::min(lh->getWordsPerEntry(), LhMessageData::kMaxRows);
  if (items < ids.size() || rows < lh->getWordsPerEntry())
    vrnutils::TraceA("[CLhPeriodListener] LH of %zu items and %zu words kept as %zu and %zu", ids.size(),
                     lh->getWordsPerEntry(), items, rows);
  {
    std::scoped_lock guard(lock);
    data = LhMessageData{};
    data.itemCount = static_cast<std::uint16_t>(items);
    data.byteField = lh->getValue1();
    data.firstValue = lh->getValue2();
    data.bitCount = lh->getBitsPerEntry();
    data.wordField = lh->getValue6();
    data.wordCount = static_cast<std::int32_t>(rows);
    std::copy_n(ids.begin(), items, data.items.begin());
    for (std::size_t i = 0; i < items; ++i) {
      const std::span<const std::uint32_t> words = lh->getWords(i);
      for (std::size_t w = 0; w < rows; ++w) data.bitRows[w][i] = words[w];
    }
  }
  post(AppMessage(5045), 0, context);
  return true;
}

LhMessageData CLhPeriodListener::getData() {
  std::scoped_lock guard(lock);
  return data;
}

CMinterListener* CreateMinterListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CMinterListener>(std::move(sink));
}

CMultiBaseListener* CreateMultiBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CMultiBaseListener>(std::move(sink));
}

CPpsListener* CreatePpsListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CPpsListener>(std::move(sink));
}

CLhPeriodListener* CreateLhPeriodListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                          std::uint32_t context) {
  return CreateListenerObject<CLhPeriodListener>(std::move(sink), context);
}
