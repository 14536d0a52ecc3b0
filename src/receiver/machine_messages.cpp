/*
 * Decodes the machine-control and laser-height messages into plain blocks and turns their status
 * and error bytes into texts and flags. Each decode hands decodeContents the message's own block
 * and a list of reads in body order, and keeps the outcome in valid. The reads run field by field
 * through a bounded reader, since the body is packed while the blocks hold gap fields. The status
 * texts depend on valid and the last block, so they follow a decode; the laser-height flags are
 * derived from the record as soon as it is stored.
 */
#include "receiver/machine_messages.h"

#include <cmath>
#include <cstddef>

#include "platform/byte_reader.h"
#include "platform/trace.h"
#include "receiver/field_reading.h"

namespace {

// Used for the trace text alone; the stored record stays in radians.
constexpr double kDegreesPerRadian = 57.29577951308232;
// A laser-height value this close to 0 counts as missing.
constexpr double kZero = 1e-12;

// Both bounds are exclusive. A NaN fails both comparisons and so is not zero here, which is why
// callers test IsNumber as well.
bool IsZero(double x) { return x > -kZero && x < kZero; }
bool IsNumber(double x) { return !std::isnan(x); }

using kvl_fields::ByteReader;

// Fills the array from the first element up with one read per element, so the array's length
// decides how far the reader advances.
template <typename T, std::size_t N, typename Read>
void ReadRun(std::array<T, N>& values, Read read) {
  for (T& v : values) v = read();
}

// Consumes 52 body bytes: 4 + 3 * 8 + 5 * 4 + 4. The struct takes 56, because reserved4 aligns the
// doubles at 8 while the body has them at 4; a plain memory copy would therefore shift every later
// field.
MachineHead ReadHead(ByteReader& r) {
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
  valid = decodeContents(frame, block, [](ByteReader& r, MachineStatusBlock& next) {
    next.head = ReadHead(r);
    // Eleven words from 52 end at 96. The two words and eight bytes after them end at 112, and
    // thirteen more words end at 164, so the whole layout needs 172 body bytes.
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
    // Not part of the body: it marks the block as filled, for whoever copies the block without the
    // message's valid flag.
    next.received = 1;
    // One check at the end covers all the reads above, so a body that ran short anywhere is
    // refused as a whole.
    return r.ok();
  });
}

// For statuses that are a single code rather than a set of bits: 0 gives "OK", 3 gives "error
// (3)".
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

// The two tables give the same bit different meanings: bit 1 is "No position" here and a bad
// filter in the controller table, so a value must be paired with its own table.
constexpr StatusBit kGnssBits[] = {
    {machine_bits::kNoPosition, L"No position"},
    {machine_bits::kNoAttitude, L"No attitude"},
};

// Row order is the order of the texts in the result. Bit 128 has no row and so adds no text.
constexpr StatusBit kControllerBits[] = {
    {machine_bits::kBadFilter, L"Bad KF, IMU, or GNSS status"},
    {machine_bits::kOutOfWorkingWindow, L"Out of working window"},
    {machine_bits::kOutOfDesignArea, L"Out of design area"},
    {machine_bits::kSwitchInvalid, L"A/M switch Invalid"},
};

// Joins the texts of the set bits, with the separator only between them. Controller value 5 (4 +
// 1) gives "Bad KF, IMU, or GNSS status;Out of design area". The controller uses a semicolon
// because its first text contains commas.
template <std::size_t N>
CVrnStringW BitsText(std::uint8_t value, const StatusBit (&bits)[N], wchar_t separator) {
  CVrnStringW text;
  for (const StatusBit& b : bits) {
    if ((value & b.bit) == 0) continue;
    if (!text.str().empty()) text += separator;
    text += b.text;
  }
  // Bits without a row leave the text empty too, so controller value 128 reads "OK".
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
  // An rttime of 0 is logged even with clear statuses, and so is 128 combined with another bit,
  // such as 129.
  if (quiet) return;
  // The strings are held here so that the pointers passed to Trace stay alive through the call.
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
  // The shared 52-byte head and two bytes, 54 in all; the block's reserved tail is not read from
  // the body.
  valid = decodeContents(frame, block, [](ByteReader& r, MachineHeadBlock& next) {
    next.head = ReadHead(r);
    next.value52 = r.u8();
    next.value53 = r.u8();
    return r.ok();
  });
}

// ---- RR and MW -----------------------------------------------------------

void CKVLMessage_RR::decode(const unsigned char* frame) {
  using B = MachineRRBlock;
  // The order of the member list is the read order: six bytes, then the words at 6 and 8.
  valid = decodeContents(frame, block, kvl_fields::kMembers<&B::values0, &B::value6, &B::value8>);
}

void CKVLMessage_MW::decode(const unsigned char* frame) {
  valid = decodeContents(frame, block, [](ByteReader& r, MachineMWBlock& next) {
    kvl_fields::ReadFields(r, next.value0, next.value4, next.value5, next.value6);
    // Without this skip value8 would be read from offset 7 and value12 from 11.
    r.skip(1);  // the gap stays 0
    return kvl_fields::ReadFields(r, next.value8, next.value12);
  });
}

// ---- Laser height --------------------------------------------------------

CKVLMessage_ND::CKVLMessage_ND() : trace(qfutils::IsTraceEnabled()) {}

// The flags are cleared before the attempt, so a refused frame leaves none of the previous
// record's flags standing although the record itself keeps its last values. It also matters for a
// good frame, as deriveFlags sets several flags without ever clearing them.
void CKVLMessage_ND::decode(const unsigned char* frame) {
  flags = {};
  const bool taken = decodeContents(frame, record, [](ByteReader& r, LaserHeightRecord& next) {
    // Four doubles, a float and four bytes put vAngle at offset 40 and chan at 48, so the layout
    // needs 49 bytes.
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
    return r.ok();
  });
  if (!taken) return;
  if (trace)
    vrnutils::TraceA(
        "ND:lat=%f,lon=%f,gpsHt=%f,trHt=%f,sigma=%f,soln=%u,tranBat=%u,recBat=%u,error=%u,vAngle=%f,chan=%u",
        record.lat * kDegreesPerRadian, record.lon * kDegreesPerRadian, record.gpsHt, record.trHt,
        static_cast<double>(record.sigma), unsigned{record.soln}, unsigned{record.tranBat},
        unsigned{record.recBat}, unsigned{record.error}, record.vAngle, unsigned{record.chan});
  // Works on the stored record, so it has to come after a successful decode.
  deriveFlags();
  valid = true;
}

namespace {

struct ErrorRow {
  std::uint8_t code;
  bool LaserHeightFlags::*flag;  // null for "no error"
  const char* traceText;
};

// Maps an error code to the flag it raises and the text it traces. "No error" has its own row with
// a null flag, which keeps code 0 from falling through to otherError.
constexpr ErrorRow kErrorRows[] = {
    {CKVLMessage_ND::kErrorHeightDifference, &LaserHeightFlags::heightDifferenceError, "EV_HEIGHTDIFF"},
    {CKVLMessage_ND::kErrorDistance, &LaserHeightFlags::distanceError, "EV_DISTANCE"},
    {CKVLMessage_ND::kErrorCorner, &LaserHeightFlags::cornerError, "EV_CORNER"},
    {CKVLMessage_ND::kErrorNone, nullptr, "EV_NOERROR"},
};
// The default for codes without a row. Its own code is not compared, so the 0 there does not clash
// with kErrorNone.
constexpr ErrorRow kOtherError = {0, &LaserHeightFlags::otherError, "EV_OTHERERROR"};

}  // namespace

// Usable is reached in two ways: by a transmitter height alone, or by a vertical angle, position,
// channel and sigma together. The error code has no part in it: a record with trHt 1.5 and error
// 10 is both usable and flagged distanceError.
void CKVLMessage_ND::deriveFlags() {
  const LaserHeightRecord& d = record;
  if (IsNumber(d.trHt) && !IsZero(d.trHt)) {
    flags.transmitterHeight = true;
    flags.usable = true;
  }
  // A vertical angle or sigma of 0 is a real value here; only NaN means missing. Heights and
  // coordinates also count as missing when they are 0.
  flags.verticalAngle = IsNumber(d.vAngle);
  flags.sigma = IsNumber(static_cast<double>(d.sigma));
  flags.channel = d.chan != 0;
  // One missing value among the three is enough to drop the position.
  flags.position = IsNumber(d.lat) && IsNumber(d.lon) && IsNumber(d.gpsHt) && !IsZero(d.lat) &&
                   !IsZero(d.lon) && !IsZero(d.gpsHt);

  // Starts at the fallback and is replaced by a matching row: 13 ends at the corner row, 7 stays
  // at otherError.
  const ErrorRow* error = &kOtherError;
  for (const ErrorRow& e : kErrorRows)
    if (e.code == d.error) error = &e;
  // The null test is needed for the "no error" row, which has a trace text but no flag to set.
  if (error->flag != nullptr) flags.*(error->flag) = true;
  if (trace) vrnutils::TraceA("%s", error->traceText);

  // Without a transmitter height the record is still usable on its own fix.
  if (flags.verticalAngle && flags.position && flags.channel && flags.sigma && !flags.transmitterHeight)
    flags.usable = true;
}

void CKVLMessage_NB::decode(const unsigned char* frame) {
  using B = LaserHeightNBBlock;
  // The list must stay in body order, as the offsets follow from the member types: the four 16-bit
  // values from 7 end at 15, and value18 is the last of 19 bytes.
  valid = decodeContents(frame, block,
                         kvl_fields::kMembers<&B::value0, &B::value1, &B::value5, &B::value6, &B::values7,
                                              &B::value15, &B::value16, &B::value17, &B::value18>);
}
