#include "receiver/position_messages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/byte_reader.h"
#include "platform/trace.h"
#include "receiver/field_reading.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

using namespace kvl_fields;

template <typename T, std::size_t N>
bool AnyNaN(const std::array<T, N>& values) {
  return std::any_of(values.begin(), values.end(), [](T v) { return std::isnan(v); });
}

}  // namespace

// ---- ~~ ----------------------------------------------------------------------

std::int32_t CKVLMessage_Tilde::id() const { return kId; }

void CKVLMessage_Tilde::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  std::uint32_t v = 0;
  if (!ReadFields(body, v)) return;
  value = v;
  setFrameCopy();
  valid = true;
}

// ---- PG ----------------------------------------------------------------------

CKVLMessage_PG::CKVLMessage_PG() : traceOn(qfutils::IsTraceEnabled()) {}

std::int32_t CKVLMessage_PG::id() const { return kId; }

void CKVLMessage_PG::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.latitude, f.longitude, f.height, f.sigma, f.solutionType)) return;
  fields = f;
  if (traceOn)
    vrnutils::TraceA("PG:%f,%f,%f,%f,%u", f.latitude * kDegreesPerRadian, f.longitude * kDegreesPerRadian,
                     f.height, static_cast<double>(f.sigma), static_cast<unsigned>(f.solutionType));
  valid =
      !std::isnan(f.latitude) && !std::isnan(f.longitude) && !std::isnan(f.height) && !std::isnan(f.sigma);
}

// ---- VG ----------------------------------------------------------------------

std::int32_t CKVLMessage_VG::id() const { return kId; }

void CKVLMessage_VG::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.values, f.value4)) return;
  fields = f;
  valid = true;
}

// ---- DP ----------------------------------------------------------------------

std::int32_t CKVLMessage_DP::id() const { return kId; }

void CKVLMessage_DP::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.values, f.value3)) return;
  fields = f;
  setFrameCopy();
  valid = true;
}

// ---- SP ----------------------------------------------------------------------

std::int32_t CKVLMessage_SP::id() const { return kId; }

void CKVLMessage_SP::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.values, f.value10)) return;
  fields = f;
  valid = !AnyNaN(f.values);
}

// ---- SG ----------------------------------------------------------------------

std::int32_t CKVLMessage_SG::id() const { return kId; }

void CKVLMessage_SG::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.values, f.value4)) return;
  fields = f;
  setFrameCopy();
  valid = true;
}

// ---- GT ----------------------------------------------------------------------

std::int32_t CKVLMessage_GT::id() const { return kId; }

void CKVLMessage_GT::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.value0, f.value1)) return;
  fields = f;
  valid = true;
}

// ---- UO ----------------------------------------------------------------------

std::int32_t CKVLMessage_UO::id() const { return kId; }

void CKVLMessage_UO::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  body.seek(18);
  std::uint8_t v = 0;
  if (!ReadFields(body, v)) return;
  value0 = v;
  setFrameCopy();
  valid = true;
}

// ---- DO ----------------------------------------------------------------------

std::int32_t CKVLMessage_DO::id() const { return kId; }

void CKVLMessage_DO::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  float v = 0;
  if (!ReadFields(body, v)) return;
  value0 = v;
  setFrameCopy();
  valid = true;
}

// ---- BI ----------------------------------------------------------------------

std::int32_t CKVLMessage_BI::id() const { return kId; }

void CKVLMessage_BI::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.values, f.value3, f.value4)) return;
  fields = f;
  valid = true;
}

// ---- LC ----------------------------------------------------------------------

std::int32_t CKVLMessage_LC::id() const { return kId; }

void CKVLMessage_LC::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.value0, f.words, f.value4, f.floats)) return;
  fields = f;
  setFrameCopy();
  valid = std::none_of(f.floats.begin(), f.floats.end(), [](float v) { return v == 0.0f; });
}

// ---- sA ----------------------------------------------------------------------

std::int32_t CKVLMessage_sA::id() const { return kId; }

void CKVLMessage_sA::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.value0, f.value1, f.doubles, f.words, f.value14, f.value15)) return;
  fields = f;
  setFrameCopy();
  valid = true;
}

// ---- Maker -------------------------------------------------------------------

namespace {

template <typename M>
std::unique_ptr<CKVLMessage> Make() {
  return std::make_unique<M>();
}

struct MakerRow {
  std::int32_t numericId;
  std::unique_ptr<CKVLMessage> (*make)();
};

constexpr MakerRow kMakers[] = {
    {5, &Make<CKVLMessage_Tilde>}, {18, &Make<CKVLMessage_PG>},  {19, &Make<CKVLMessage_VG>},
    {20, &Make<CKVLMessage_DP>},   {21, &Make<CKVLMessage_SP>},  {24, &Make<CKVLMessage_SG>},
    {25, &Make<CKVLMessage_GT>},   {26, &Make<CKVLMessage_UO>},  {30, &Make<CKVLMessage_DO>},
    {33, &Make<CKVLMessage_BI>},   {105, &Make<CKVLMessage_LC>}, {106, &Make<CKVLMessage_sA>},
};

}  // namespace

std::unique_ptr<CKVLMessage> CreatePositionMessage(std::int32_t numericId) {
  for (const MakerRow& row : kMakers)
    if (row.numericId == numericId) return row.make();
  return nullptr;
}
