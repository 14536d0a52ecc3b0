#include "listeners/ready_status_listener.h"

#include <utility>

#include "device/app_messages.h"
#include "platform/byte_reader.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

constexpr const char* kSource = "RTListeners\\ReadyStatusListener";

// Offsets in the raw frame, counted from the first letter of its id.
constexpr std::size_t kKindOffset = 6;
constexpr std::size_t kFieldsOffset = 8;

constexpr std::uint32_t kStateBits = 0x7;
constexpr std::uint32_t kDurationBit = 0x8000;
// S1 counts after the first before the service counts as ready.
constexpr std::uint16_t kReadyCount = 11;

// Only these kinds carry the fields.
bool CarriesFields(const std::vector<unsigned char>& frame) {
  if (frame.size() <= kKindOffset) return false;
  const unsigned char kind = frame[kKindOffset];
  return kind >= 1 && kind <= 3;
}

// Reads one field into its member; a field the frame does not hold whole is
// not taken, and ends the reading.
template <class T, class Read>
bool Take(platform::ByteReader& in, T& member, Read read) {
  const auto value = read(in);
  if (!in.ok()) return false;
  member = static_cast<T>(value);
  return true;
}

bool TakeText(platform::ByteReader& in, std::uint8_t& length, std::string& text) {
  const std::uint8_t n = in.u8();
  if (!in.ok()) return false;
  const std::string_view part = in.text(n);
  if (!in.ok()) return false;
  length = n;
  text.assign(part);
  return true;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date of a count of days since 1970-01-01.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// 2000-01-01 00:00:00 in days since 1970-01-01.
constexpr std::int64_t kDays2000 = 10957;

std::wstring DateTimeAfter2000(std::uint32_t seconds) {
  const std::int64_t days = kDays2000 + seconds / 86400;
  const std::uint32_t rest = seconds % 86400;
  const Civil date = CivilFromDays(days);
  return platform::Format(L"%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(date.year), date.month,
                          date.day, rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace

// ---- PB record -------------------------------------------------------------------

PbStatusRecord PbStatusRecord::From(const CKVLMessage_PB::Fields& f) {
  PbStatusRecord r;
  r.time = f.value0;
  r.second = f.value1;
  r.state = f.kind;
  r.fourth = f.value2;
  r.values1to3 = f.values3;
  r.values4to9 = f.extra;
  r.eleventh = f.value6;
  r.baseId = f.value7;
  r.thirteenth = f.value8;
  r.ready = f.value9;
  return r;
}

std::wstring PbStatusRecord::statusText() const {
  if (ready != 0 && ready != 1) return L"Unknown";
  switch (state) {
    case kReady:
      return ready == 1 ? L"Ready" : L"Rover Not Ready";
    case kNoBaseData:
      return L"No Base Data";
    case kBaseEstimation:
      return L"Base Estimation";
    default:
      return L"Unknown";
  }
}

bool PbStatusRecord::hasBaseData() const { return state != kNone && state != kNoBaseData; }

bool PbStatusRecord::sameBase(const PbStatusRecord& other) const {
  if (baseId != other.baseId) return false;
  for (std::size_t i = 3; i < values4to9.size(); ++i) {
    const double d = values4to9[i] - other.values4to9[i];
    if (!(d > -0.001 && d < 0.001)) return false;
  }
  return true;
}

void InitPbStatusRecord(PbStatusRecord& record) { record = PbStatusRecord{}; }

// ---- Listener -------------------------------------------------------------------

CReadyStatusListener::CReadyStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CReadyStatusListener::~CReadyStatusListener() = default;

bool CReadyStatusListener::handle(CMessageBase* message) {
  if (message == nullptr) {
    vrnutils::ReportGuardFailure(kSource, __LINE__, "message", "is null.");
    return false;
  }
  const std::int32_t id = message->id();
  if (id == message_ids::kS2 || id == message_ids::kS1) {
    const auto* raw = MessageAs<CKVLGenericFrameMessage>(message);
    if (raw == nullptr) return true;
    {
      std::scoped_lock guard(statusLock);
      if (id == message_ids::kS2)
        takeS2(raw->getFrameCopy());
      else
        takeS1(raw->getFrameCopy());
    }
  } else if (const auto* lbMessage = MessageAs<CKVLMessage_LB>(message)) {
    std::scoped_lock guard(recordLock);
    lb.record = lbMessage->getFields();
    lb.received = 1;
  } else if (const auto* pbMessage = MessageAs<CKVLMessage_PB>(message)) {
    std::scoped_lock guard(recordLock);
    pb.record = PbStatusRecord::From(pbMessage->getFields());
    pb.received = 1;
  } else {
    return true;
  }
  post(AppMessage(5029), context, 0);
  return true;
}

void CReadyStatusListener::takeS2(const std::vector<unsigned char>& frame) {
  if (!CarriesFields(frame)) return;
  platform::ByteReader in(frame.data(), frame.size());
  in.seek(kFieldsOffset);
  if (!Take(in, flags, [](auto& r) { return r.u16(); }) || !Take(in, time, [](auto& r) { return r.u32(); }) ||
      !TakeText(in, firstTextLength, firstText))
    return;
  TakeText(in, secondTextLength, secondText);
}

void CReadyStatusListener::takeS1(const std::vector<unsigned char>& frame) {
  if (!CarriesFields(frame)) return;
  platform::ByteReader in(frame.data(), frame.size());
  in.seek(kFieldsOffset);
  if (!Take(in, s1Value, [](auto& r) { return r.u32(); }) ||
      !Take(in, s1Values[0], [](auto& r) { return r.u16(); }) ||
      !Take(in, s1Values[1], [](auto& r) { return r.u16(); }) ||
      !Take(in, counter, [](auto& r) { return r.u16(); }))
    return;
  if (firstCounter == 0) firstCounter = counter;
  Take(in, s1Byte, [](auto& r) { return r.u8(); });
}

LbStatusBlock& CReadyStatusListener::getLbRecord(LbStatusBlock& out) {
  std::scoped_lock guard(recordLock);
  out = lb;
  return out;
}

PbStatusBlock& CReadyStatusListener::getPbRecord(PbStatusBlock& out) {
  std::scoped_lock guard(recordLock);
  out = pb;
  return out;
}

std::wstring& CReadyStatusListener::getStatusText(std::wstring& out) {
  std::scoped_lock guard(statusLock);
  out = L" ";
  if ((flags & kStateBits) == 0) {
    out += L"N/A";
    return out;
  }
  const auto counted = static_cast<std::uint16_t>(counter - firstCounter);
  out = (counted < kReadyCount ? L"NOT READY : " : L"READY : ") + out;
  if ((flags & kDurationBit) != 0)
    out += platform::Format(L"%d seconds", static_cast<std::int32_t>(time));
  else
    out += DateTimeAfter2000(time);
  return out;
}

CReadyStatusListener* CreateReadyStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                std::uint32_t context) {
  return CreateListenerObject<CReadyStatusListener>(std::move(sink), context);
}
