#include "receiver/position_messages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

void CKVLMessage_Tilde::decode(const unsigned char* frame) {
  valid = decodeContents(frame, value, kValue);
  if (valid) setFrameCopy();
}

// ---- PG ----------------------------------------------------------------------

CKVLMessage_PG::CKVLMessage_PG() : traceOn(qfutils::IsTraceEnabled()) {}

void CKVLMessage_PG::decode(const unsigned char* frame) {
  using F = Fields;
  if (!decodeContents(frame, fields,
                      kMembers<&F::latitude, &F::longitude, &F::height, &F::sigma, &F::solutionType>))
    return;
  const Fields& f = fields;
  if (traceOn)
    vrnutils::TraceA("PG:%f,%f,%f,%f,%u", f.latitude * kDegreesPerRadian, f.longitude * kDegreesPerRadian,
                     f.height, static_cast<double>(f.sigma), static_cast<unsigned>(f.solutionType));
  valid =
      !std::isnan(f.latitude) && !std::isnan(f.longitude) && !std::isnan(f.height) && !std::isnan(f.sigma);
}

// ---- VG, DP, SP, SG, GT ------------------------------------------------------

void CKVLMessage_VG::decode(const unsigned char* frame) {
  valid = decodeContents(frame, fields, kMembers<&Fields::values, &Fields::value4>);
}

void CKVLMessage_DP::decode(const unsigned char* frame) {
  valid = decodeContents(frame, fields, kMembers<&Fields::values, &Fields::value3>);
  if (valid) setFrameCopy();
}

void CKVLMessage_SP::decode(const unsigned char* frame) {
  valid =
      decodeContents(frame, fields, kMembers<&Fields::values, &Fields::value10>) && !AnyNaN(fields.values);
}

void CKVLMessage_SG::decode(const unsigned char* frame) {
  valid = decodeContents(frame, fields, kMembers<&Fields::values, &Fields::value4>);
  if (valid) setFrameCopy();
}

void CKVLMessage_GT::decode(const unsigned char* frame) {
  valid = decodeContents(frame, fields, kMembers<&Fields::value0, &Fields::value1>);
}

// ---- UO and DO ---------------------------------------------------------------

void CKVLMessage_UO::decode(const unsigned char* frame) {
  valid = decodeContents(frame, value0, [](ByteReader& body, std::uint8_t& v) {
    body.seek(18);
    return kValue(body, v);
  });
  if (valid) setFrameCopy();
}

void CKVLMessage_DO::decode(const unsigned char* frame) {
  valid = decodeContents(frame, value0, [](ByteReader& body, double& v) {
    v = body.f32();
    return body.ok();
  });
  if (valid) setFrameCopy();
}

// ---- BI ----------------------------------------------------------------------

void CKVLMessage_BI::decode(const unsigned char* frame) {
  valid = decodeContents(frame, fields, kMembers<&Fields::values, &Fields::value3, &Fields::value4>);
}

// ---- LC ----------------------------------------------------------------------

void CKVLMessage_LC::decode(const unsigned char* frame) {
  if (!decodeContents(frame, fields,
                      kMembers<&Fields::value0, &Fields::words, &Fields::value4, &Fields::floats>))
    return;
  setFrameCopy();
  valid = std::none_of(fields.floats.begin(), fields.floats.end(), [](float v) { return v == 0.0f; });
}

// ---- sA ----------------------------------------------------------------------

void CKVLMessage_sA::decode(const unsigned char* frame) {
  using F = Fields;
  valid = decodeContents(frame, fields,
                         kMembers<&F::value0, &F::value1, &F::doubles, &F::words, &F::value14, &F::value15>);
  if (valid) setFrameCopy();
}
