#include "receiver/machine_messages.h"

#include <cmath>
#include <cstddef>

#include "platform/byte_reader.h"
#include "platform/trace.h"
#include "receiver/field_reading.h"

namespace {

constexpr std::int32_t kME = 11;
constexpr std::int32_t kDN = 12;
constexpr std::int32_t kDn = 13;
constexpr std::int32_t kRR = 14;
constexpr std::int32_t kMW = 15;
constexpr std::int32_t kM1 = 16;
constexpr std::int32_t kM2 = 17;
constexpr std::int32_t kND = 64;
constexpr std::int32_t kNB = 65;

constexpr double kDegreesPerRadian = 57.29577951308232;
// A laser-height value this close to 0 counts as missing.
constexpr double kZero = 1e-12;

bool IsZero(double x) { return x > -kZero && x < kZero; }
bool IsNumber(double x) { return !std::isnan(x); }

using kvl_fields::BodyOf;

template <typename T, std::size_t N, typename Read>
void ReadRun(std::array<T, N>& values, Read read) {
  for (T& v : values) v = read();
}

MachineHead ReadHead(platform::ByteReader& r) {
  MachineHead head;
  head.rttime = r.u32();
  ReadRun(head.values4, [&] { return r.f64(); });
  ReadRun(head.values28, [&] { return r.u32(); });
  head.value48 = r.u32();
  return head;
}

}  // namespace

// ---- Machine status ------------------------------------------------------

CKVLMessage_ME::CKVLMessage_ME(std::int32_t numericId) : numericId(numericId) {}

std::int32_t CKVLMessage_ME::id() const { return numericId; }

void CKVLMessage_ME::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r = BodyOf(framePtr, L);
  MachineStatusBlock next;
  next.head = ReadHead(r);
  ReadRun(next.values52, [&] { return r.u32(); });
  next.value96 = r.u32();
  next.value100 = r.u32();
  next.value104 = r.u8();
  next.gnssStatus = r.u8();
  next.bodyImuStatus = r.u8();
  next.boomImuStatus = r.u8();
  next.stickImuStatus = r.u8();
  next.bucketImuStatus = r.u8();
  next.kfStatus = r.u8();
  next.controllerStatus = r.u8();
  ReadRun(next.values112, [&] { return r.u32(); });
  next.value164 = r.u32();
  next.value168 = r.u32();
  if (!r.ok()) return;
  next.received = 1;
  block = next;
  valid = true;
}

CVrnStringW CKVLMessage_ME::codeStatusText(std::uint8_t code) {
  if (code == 0) return L"OK";
  CVrnStringW text;
  text.Format(L"error (%d)", static_cast<int>(code));
  return text;
}

namespace {

struct StatusBit {
  std::uint8_t bit;
  const wchar_t* text;
};

constexpr StatusBit kGnssBits[] = {
    {machine_bits::kNoPosition, L"No position"},
    {machine_bits::kNoAttitude, L"No attitude"},
};

constexpr StatusBit kControllerBits[] = {
    {machine_bits::kBadFilter, L"Bad KF, IMU, or GNSS status"},
    {machine_bits::kOutOfWorkingWindow, L"Out of working window"},
    {machine_bits::kOutOfDesignArea, L"Out of design area"},
    {machine_bits::kSwitchInvalid, L"A/M switch Invalid"},
};

template <std::size_t N>
CVrnStringW BitsText(std::uint8_t value, const StatusBit (&bits)[N], wchar_t separator) {
  CVrnStringW text;
  for (const StatusBit& b : bits) {
    if ((value & b.bit) == 0) continue;
    if (!text.str().empty()) text += separator;
    text += b.text;
  }
  return text.str().empty() ? CVrnStringW(L"OK") : text;
}

}  // namespace

CVrnStringW CKVLMessage_ME::statusText(int index) const {
  if (!valid) return L"Unknown";
  switch (index) {
    case GNSS:
      return BitsText(block.gnssStatus, kGnssBits, L',');
    case BODY_IMU:
      return codeStatusText(block.bodyImuStatus);
    case BOOM_IMU:
      return codeStatusText(block.boomImuStatus);
    case STICK_IMU:
      return codeStatusText(block.stickImuStatus);
    case BUCKET_IMU:
      return codeStatusText(block.bucketImuStatus);
    case FILTER:
      return codeStatusText(block.kfStatus);
    case CONTROLLER:
      return BitsText(block.controllerStatus, kControllerBits, L';');
    default:
      return L"Unknown";
  }
}

void CKVLMessage_ME::logStatuses() const {
  if (!valid) return;
  const MachineStatusBlock& b = block;
  // Controller status 128 alone is the receiver's normal running state.
  const bool quiet = b.head.rttime != 0 && b.gnssStatus == 0 && b.bodyImuStatus == 0 &&
                     b.boomImuStatus == 0 && b.stickImuStatus == 0 && b.bucketImuStatus == 0 &&
                     b.kfStatus == 0 && (b.controllerStatus == 0 || b.controllerStatus == 128);
  if (quiet) return;
  std::array<CVrnStringW, CONTROLLER + 1> texts;
  for (int i = GNSS; i <= CONTROLLER; ++i) texts[static_cast<std::size_t>(i)] = statusText(i);
  vrnutils::Trace(
      L"\nME statuses:\n\trttime: %d\n\tgnss_status: %ls\n\tbody_imu_status_: %ls\n\tboom_imu_status_: "
      L"%ls\n\tstick_imu_status_: %ls\n\tbucket_imu_status_: %ls\n\tkf_status_: %ls\n\tcontroller_status_: "
      L"%ls\n",
      static_cast<int>(b.head.rttime), texts[GNSS].str().c_str(), texts[BODY_IMU].str().c_str(),
      texts[BOOM_IMU].str().c_str(), texts[STICK_IMU].str().c_str(), texts[BUCKET_IMU].str().c_str(),
      texts[FILTER].str().c_str(), texts[CONTROLLER].str().c_str());
}

// ---- Machine head --------------------------------------------------------

CKVLMessage_DN::CKVLMessage_DN(std::int32_t numericId) : numericId(numericId) {}

std::int32_t CKVLMessage_DN::id() const { return numericId; }

void CKVLMessage_DN::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r = BodyOf(framePtr, L);
  MachineHeadBlock next;
  next.head = ReadHead(r);
  next.value52 = r.u8();
  next.value53 = r.u8();
  if (!r.ok()) return;
  block = next;
  valid = true;
}

// ---- RR and MW -----------------------------------------------------------

std::int32_t CKVLMessage_RR::id() const { return kId; }

void CKVLMessage_RR::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kRR);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r = BodyOf(framePtr, L);
  MachineRRBlock next;
  ReadRun(next.values0, [&] { return r.u8(); });
  next.value6 = r.u16();
  next.value8 = r.u16();
  if (!r.ok()) return;
  block = next;
  valid = true;
}

std::int32_t CKVLMessage_MW::id() const { return kId; }

void CKVLMessage_MW::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kMW);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r = BodyOf(framePtr, L);
  MachineMWBlock next;
  next.value0 = r.u32();
  next.value4 = r.u8();
  next.value5 = r.u8();
  next.value6 = r.u8();
  r.skip(1);
  next.value8 = r.u32();
  next.value12 = r.u32();
  if (!r.ok()) return;
  block = next;
  valid = true;
}

// ---- Laser height --------------------------------------------------------

CKVLMessage_ND::CKVLMessage_ND() : trace(qfutils::IsTraceEnabled()) {}

std::int32_t CKVLMessage_ND::id() const { return kId; }

void CKVLMessage_ND::decode(const unsigned char* frame) {
  flags = {};
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kND);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r = BodyOf(framePtr, L);
  LaserHeightRecord next;
  next.lat = r.f64();
  next.lon = r.f64();
  next.gpsHt = r.f64();
  next.trHt = r.f64();
  next.sigma = r.f32();
  next.soln = r.u8();
  next.tranBat = r.u8();
  next.recBat = r.u8();
  next.error = r.u8();
  next.vAngle = r.f64();
  next.chan = r.u8();
  if (!r.ok()) return;
  record = next;
  if (trace)
    vrnutils::TraceA(
        "ND:lat=%f,lon=%f,gpsHt=%f,trHt=%f,sigma=%f,soln=%u,tranBat=%u,recBat=%u,error=%u,vAngle=%f,chan=%u",
        record.lat * kDegreesPerRadian, record.lon * kDegreesPerRadian, record.gpsHt, record.trHt,
        static_cast<double>(record.sigma), unsigned{record.soln}, unsigned{record.tranBat},
        unsigned{record.recBat}, unsigned{record.error}, record.vAngle, unsigned{record.chan});
  deriveFlags();
  valid = true;
}

namespace {

struct ErrorRow {
  std::uint8_t code;
  bool LaserHeightFlags::*flag;  // null for "no error"
  const char* traceText;
};

constexpr ErrorRow kErrorRows[] = {
    {CKVLMessage_ND::kErrorHeightDifference, &LaserHeightFlags::heightDifferenceError, "EV_HEIGHTDIFF"},
    {CKVLMessage_ND::kErrorDistance, &LaserHeightFlags::distanceError, "EV_DISTANCE"},
    {CKVLMessage_ND::kErrorCorner, &LaserHeightFlags::cornerError, "EV_CORNER"},
    {CKVLMessage_ND::kErrorNone, nullptr, "EV_NOERROR"},
};
constexpr ErrorRow kOtherError = {0, &LaserHeightFlags::otherError, "EV_OTHERERROR"};

}  // namespace

void CKVLMessage_ND::deriveFlags() {
  const LaserHeightRecord& d = record;
  if (IsNumber(d.trHt) && !IsZero(d.trHt)) {
    flags.transmitterHeight = true;
    flags.usable = true;
  }
  flags.verticalAngle = IsNumber(d.vAngle);
  flags.sigma = IsNumber(static_cast<double>(d.sigma));
  flags.channel = d.chan != 0;
  flags.position = IsNumber(d.lat) && IsNumber(d.lon) && IsNumber(d.gpsHt) && !IsZero(d.lat) &&
                   !IsZero(d.lon) && !IsZero(d.gpsHt);

  const ErrorRow* error = &kOtherError;
  for (const ErrorRow& e : kErrorRows)
    if (e.code == d.error) error = &e;
  if (error->flag != nullptr) flags.*(error->flag) = true;
  if (trace) vrnutils::TraceA("%s", error->traceText);

  // Without a transmitter height the record is still usable on its own fix.
  if (flags.verticalAngle && flags.position && flags.channel && flags.sigma && !flags.transmitterHeight)
    flags.usable = true;
}

std::int32_t CKVLMessage_NB::id() const { return kId; }

void CKVLMessage_NB::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kNB);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r = BodyOf(framePtr, L);
  LaserHeightNBBlock next;
  next.value0 = r.u8();
  next.value1 = r.u32();
  next.value5 = r.u8();
  next.value6 = r.u8();
  ReadRun(next.values7, [&] { return r.u16(); });
  next.value15 = r.u8();
  next.value16 = r.u8();
  next.value17 = r.u8();
  next.value18 = r.u8();
  if (!r.ok()) return;
  block = next;
  valid = true;
}

// ---- Factory -------------------------------------------------------------

namespace {

using Maker = std::unique_ptr<CKVLMessage> (*)(std::int32_t);

struct MakerRow {
  std::int32_t numericId;
  Maker make;
};

constexpr Maker kMakeME = [](std::int32_t id) -> std::unique_ptr<CKVLMessage> {
  return std::make_unique<CKVLMessage_ME>(id);
};
constexpr Maker kMakeDN = [](std::int32_t id) -> std::unique_ptr<CKVLMessage> {
  return std::make_unique<CKVLMessage_DN>(id);
};
template <typename M>
std::unique_ptr<CKVLMessage> Make(std::int32_t) {
  return std::make_unique<M>();
}

constexpr MakerRow kMakers[] = {
    {kME, kMakeME},
    {kM1, kMakeME},
    {kM2, kMakeME},
    {kDN, kMakeDN},
    {kDn, kMakeDN},
    {kRR, &Make<CKVLMessage_RR>},
    {kMW, &Make<CKVLMessage_MW>},
    {kND, &Make<CKVLMessage_ND>},
    {kNB, &Make<CKVLMessage_NB>},
};

}  // namespace

std::unique_ptr<CKVLMessage> CreateMachineMessage(std::int32_t numericId) {
  for (const MakerRow& row : kMakers)
    if (row.numericId == numericId) return row.make(numericId);
  return nullptr;
}
