/*
 * Turns the tilt sensor's messages into posted application events, through two listeners that
 * share the text helpers and lookup tables below. CELCListener keeps the last LC record and the
 * last power answer under its lock, posts an event without data, and leaves it to the getters to
 * hand the state out. CELCCalibrationListener keeps no reply data, so its events carry the answer
 * themselves. Both return true only for a message they turned into an event.
 */
#include "listeners/tilt_sensor_listeners.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/app_settings.h"
#include "platform/trace.h"
#include "receiver/messages.h"
#include "receiver/position_messages.h"

namespace {

constexpr const char* kElcSource = "RTListeners\\ELCListener";
constexpr const char* kCalibrationSource = "RTListeners\\ELCCalibrationListener";
constexpr const wchar_t* kCalibrationSourceW = L"RTListeners\\ELCCalibrationListener";
constexpr double kDegreesPerRadian = 57.29577951308232;

struct KindRow {
  std::string_view text;
  std::uint32_t kind;
};

// Mode texts of "GETCALIBMODE", compared trimmed and lower-cased.
constexpr KindRow kModes[] = {
    {"compass", kElcCalibrationCompass},
    {"compassa", kElcCalibrationCompassAlignment},
    {"level", kElcCalibrationLevel},
    {"none", kElcCalibrationNone},
};
// Tags are compared exactly as they stand, with case, unlike the mode texts above.
constexpr KindRow kFlagTags[] = {
    {"GETCOMPASSFLAG", kElcCalibrationCompass},
    {"GETCOMPASSALIGNFLAG", kElcCalibrationCompassAlignment},
    {"GETLEVELFLAG", kElcCalibrationLevel},
};
constexpr KindRow kTimeTags[] = {
    {"GETCOMPASSTIME", kElcCalibrationCompass},
    {"GETCOMPASSALIGNTIME", kElcCalibrationCompassAlignment},
    {"GETLEVELTIME", kElcCalibrationLevel},
};

// Gives the first row with exactly this text, or null. The pointer leads into a static table, so
// it stays valid after the call.
template <std::size_t N>
const KindRow* FindRow(const KindRow (&rows)[N], std::string_view text) {
  for (const KindRow& row : rows)
    if (row.text == text) return &row;
  return nullptr;
}

std::string LowerAscii(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    // The empty result matches no row of kModes, so such a text ends up as an unknown mode.
    if (c > 0x7F) return {};  // no mode text holds one
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return out;
}

std::string_view TagOf(const CKVLTextMessage& reply) {
  return {reply.getTag().c_str(), static_cast<std::size_t>(reply.getTag().GetLength())};
}

std::wstring TrimmedBody(const CKVLTextMessage& reply) {
  return reply_text::Trimmed(
      std::wstring_view(reply.getText().c_str(), static_cast<std::size_t>(reply.getText().GetLength())));
}

void TraceTilt(const ElcData& t) {
  vrnutils::Trace(L"ELCData : %d %.12f %.12f %.12f %.12f %.12f %.12f %d", static_cast<int>(t.status),
                  t.angle1 * kDegreesPerRadian, t.angle2 * kDegreesPerRadian, t.angle3 * kDegreesPerRadian,
                  t.angle4 * kDegreesPerRadian, t.angle5 * kDegreesPerRadian, t.angle6 * kDegreesPerRadian,
                  static_cast<int>(t.value));
}

}  // namespace

// ---- Tilt records and the power command ---------------------------------------

CELCListener::CELCListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CELCListener::~CELCListener() = default;

bool CELCListener::handle(CMessageBase* message) {
  if (message == nullptr) {
    vrnutils::ReportGuardFailure(kElcSource, __LINE__, "message", "is null.");
    return false;
  }
  if (const auto* lc = MessageAs<CKVLMessage_LC>(message)) {
    // The copy lets the settings lookup, the trace and the post run without the lock, while a
    // newer record may already replace the stored one.
    ElcData copy;
    {
      std::scoped_lock guard(lock);
      tilt = ElcDataOf(*lc);
      // Set by the first record and not cleared afterwards; later records only replace the data.
      tiltValid = 1;
      copy = tilt;
    }
    if (qfutils::GetDeviceSettings().traceTiltData != 0) TraceTilt(copy);
    post(AppMessage(5123), context, 0);
    return true;
  }
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr || TagOf(*reply) != "ELCPOWER") return false;
  {
    std::scoped_lock guard(lock);
    // A text reply gives 1 and an error reply 0. The event is the same for both, so whoever
    // receives it has to ask getPowerReplyOk.
    powerReplyOk = reply->id() == reply_text::kTextReply ? 1 : 0;
  }
  post(AppMessage(5124), context, 0);
  return true;
}

bool CELCListener::getPowerReplyOk() {
  std::scoped_lock guard(lock);
  return powerReplyOk != 0;
}

// Copies the flag and the record under one lock, so that the two belong together. The returned
// reference is the caller's own object.
ElcTiltRecord& CELCListener::getTiltData(ElcTiltRecord& out) {
  std::scoped_lock guard(lock);
  out.valid = tiltValid;
  out.tilt = tilt;
  return out;
}

CELCListener* CreateELCListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context) {
  return CreateListenerObject<CELCListener>(std::move(sink), context);
}

// ---- Calibration --------------------------------------------------------------

CELCCalibrationListener::CELCCalibrationListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                 std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CELCCalibrationListener::~CELCCalibrationListener() = default;

bool CELCCalibrationListener::handle(CMessageBase* message) {
  if (message == nullptr) {
    vrnutils::ReportGuardFailure(kCalibrationSource, __LINE__, "message", "is null.");
    return false;
  }
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  // Error replies leave here, so each event below stems from a text reply.
  if (reply == nullptr || reply->id() != reply_text::kTextReply) return false;
  const std::string_view tag = TagOf(*reply);
  const std::wstring body = TrimmedBody(*reply);

  if (tag == "GETCALIBMODE") {
    // A body of " CompassA " is trimmed and lower-cased to "compassa" and posts kind 3.
    if (const KindRow* mode = FindRow(kModes, LowerAscii(body))) {
      post(AppMessage(5125), mode->kind, context);
      return true;
    }
    // The line as the receiver's tools have always matched it.
    vrnutils::Trace(L"[%ls @ %d] GUARD ERROR: (L\"Unknown modeString received.", kCalibrationSourceW,
                    __LINE__);
    // Called on its own because the line above is traced in a fixed wording, not built by
    // ReportGuardFailure.
    vrnutils::OnGuardFailure();
    return false;
  }
  if (const KindRow* flag = FindRow(kFlagTags, tag)) {
    // The kind sits in the low 16 bits and the context above it: GETLEVELFLAG with context 2 posts
    // 1 + 2 * 65536 = 131073. Context bits from 16 upwards are lost in the shift. Only a
    // lower-case "y" counts as set.
    post(AppMessage(5128), flag->kind | context << 16, body == L"y" ? 1u : 0u);
    return true;
  }
  if (const KindRow* time = FindRow(kTimeTags, tag)) {
    // The time text itself is not passed on; the event only says which kind was answered.
    post(AppMessage(5127), time->kind, context);
    return true;
  }
  if (tag == "GETCALIBREMTIME") {
    // As _wtol reads it: 0 for no number, held to 32 bits.
    const std::int64_t seconds =
        std::clamp<std::int64_t>(reply_text::LeadingNumber(body), std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
    // A negative number travels as its two's complement, -1 as 0xFFFFFFFF, so the receiver of the
    // event has to read wParam as signed. 3000000000 arrives as 2147483647.
    post(AppMessage(5126), static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)), context);
    return true;
  }
  return false;
}

CELCCalibrationListener* CreateELCCalibrationListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                      std::uint32_t context) {
  return CreateListenerObject<CELCCalibrationListener>(std::move(sink), context);
}
