#include "receiver/data_messages.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "platform/byte_reader.h"
#include "receiver/field_reading.h"

namespace {

constexpr std::int32_t kDL = 29;
constexpr std::int32_t kDC = 31;
constexpr std::int32_t kTX = 34;
constexpr std::int32_t kRP = 35;
constexpr std::int32_t kLB = 109;
constexpr std::int32_t kPB = 110;

using namespace kvl_fields;

// ---- The scanf-like reading of the "DL" records ----

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a number the way "%d" and "%f" do: white space first, a sign may
// lead. Text that is not a number, or one out of range, fails.
template <typename T>
bool ScanNumber(std::string_view& in, T& out) {
  std::size_t i = 0;
  while (i < in.size() && IsSpace(in[i])) ++i;
  if (i < in.size() && in[i] == '+' && (i + 1 >= in.size() || in[i + 1] != '-')) ++i;
  const char* first = in.data() + i;
  T value{};
  const auto [end, error] = std::from_chars(first, in.data() + in.size(), value);
  if (error != std::errc{}) return false;
  out = value;
  in.remove_prefix(static_cast<std::size_t>(end - in.data()));
  return true;
}

bool ScanChar(std::string_view& in, char& out) {
  if (in.empty()) return false;
  out = in.front();
  in.remove_prefix(1);
  return true;
}

bool ScanLiteral(std::string_view& in, char c) {
  if (in.empty() || in.front() != c) return false;
  in.remove_prefix(1);
  return true;
}

// "{%c,%c,%d,%d,%d,%d,%f}": true when all seven fields were read (the
// closing brace is not needed for that).
bool ScanRecord(std::string_view in, CKVLMessage_DL::Record& r) {
  return ScanLiteral(in, '{') && ScanChar(in, r.kind) && ScanLiteral(in, ',') && ScanChar(in, r.subKind) &&
         ScanLiteral(in, ',') && ScanNumber(in, r.a) && ScanLiteral(in, ',') && ScanNumber(in, r.b) &&
         ScanLiteral(in, ',') && ScanNumber(in, r.c) && ScanLiteral(in, ',') && ScanNumber(in, r.d) &&
         ScanLiteral(in, ',') && ScanNumber(in, r.e);
}

constexpr std::size_t kCountOffset = 7;

}  // namespace

// ---- DL ----------------------------------------------------------------------

std::int32_t CKVLMessage_DL::id() const { return kId; }

void CKVLMessage_DL::addRecord(const Record& record) {
  // Once a record of kind "n" is held, a newer one only takes its place, and
  // only when it has the smaller b.
  const auto held =
      std::find_if(records.begin(), records.end(), [](const Record& r) { return r.kind == 'n'; });
  if (held == records.end())
    records.push_back(record);
  else if (held->b > record.b)
    *held = record;
}

void CKVLMessage_DL::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  records.clear();

  // The two check digits are never text; the text proper ends before ",@".
  ByteReader body = BodyOf(framePtr, L);
  std::string_view text = body.text(static_cast<std::size_t>(L) - 2);
  text = text.substr(0, text.find(",@"));

  if (text.size() <= kCountOffset) return;
  std::string_view rest = text.substr(kCountOffset);
  int count = 0;
  if (!ScanNumber(rest, count) || count < 1) return;

  // Rounds beyond the last brace, or after a brace that does not read as a
  // record, would find nothing new: the loop ends there.
  std::size_t at = kCountOffset;
  for (int round = 0; round < count; ++round) {
    const std::size_t brace = text.find('{', at);
    if (brace == std::string_view::npos) break;
    Record record;
    if (!ScanRecord(text.substr(brace), record)) break;
    at = brace + 1;
    if (record.subKind == 'J') continue;
    if (record.c < 1) record.e = 0;
    addRecord(record);
  }
  setFrameCopy();
  valid = true;
}

// ---- DC ----------------------------------------------------------------------

std::int32_t CKVLMessage_DC::id() const { return kId; }

void CKVLMessage_DC::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0 || (L - 1) % 4 != 0) return;
  ByteReader body = BodyOf(framePtr, L);
  values.resize(static_cast<std::size_t>(L - 1) / 4);
  for (std::uint32_t& v : values) v = body.u32();
  setFrameCopy();
  valid = true;
}

// ---- TX and RP ---------------------------------------------------------------

namespace {

// The text that lies head bytes into the body and ends tail bytes before its end.
bool ReadText(const unsigned char* frame, int L, std::size_t head, std::size_t tail, CVrnStringA& out) {
  ByteReader body = BodyOf(frame, L);
  const std::size_t size = static_cast<std::size_t>(L);
  if (size < head + tail || !body.skip(head)) return false;
  const std::string_view text = body.text(size - head - tail);
  if (!body.ok()) return false;
  out.str().assign(text);
  return true;
}

}  // namespace

std::int32_t CKVLMessage_TX::id() const { return kId; }

void CKVLMessage_TX::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0 || !ReadText(framePtr, L, 6, 4, text)) return;
  setFrameCopy();
  valid = true;
}

std::int32_t CKVLMessage_RP::id() const { return kId; }

void CKVLMessage_RP::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0 || !ReadText(framePtr, L, 8, 4, text)) return;
  setFrameCopy();
  valid = true;
}

// ---- LB ----------------------------------------------------------------------

std::int32_t CKVLMessage_LB::id() const { return kId; }

void CKVLMessage_LB::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  if (!ReadFields(body, f.value0, f.value1, f.value2, f.value3, f.value4, f.value5, f.value6, f.value7,
                  f.value8, f.value9, f.value10, f.value11))
    return;
  fields = f;
  setFrameCopy();
  valid = true;
}

// ---- PB ----------------------------------------------------------------------

std::int32_t CKVLMessage_PB::id() const { return kId; }

void CKVLMessage_PB::decode(const unsigned char* frame) {
  constexpr int kLongLength = 89;
  fields = Fields{};
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(KindOf(id()), MinLengthOf(id()));
  if (L < 0) return;
  ByteReader body = BodyOf(framePtr, L);
  Fields f;
  std::uint8_t kind = 0;
  if (!ReadFields(body, f.value0, f.value1, kind)) return;
  f.kind = kind;
  if (kind != kShortKind && L < kLongLength) return;
  if (!ReadFields(body, f.value2, f.values3)) return;
  if (kind != kShortKind && !ReadFields(body, f.extra)) return;
  if (!ReadFields(body, f.value6, f.value7, f.value8, f.value9)) return;
  fields = f;
  setFrameCopy();
  valid = true;
}

// ---- Factory -----------------------------------------------------------------

std::unique_ptr<CKVLMessage> CreateDataMessage(std::int32_t numericId) {
  switch (numericId) {
    case kDL:
      return std::make_unique<CKVLMessage_DL>();
    case kDC:
      return std::make_unique<CKVLMessage_DC>();
    case kTX:
      return std::make_unique<CKVLMessage_TX>();
    case kRP:
      return std::make_unique<CKVLMessage_RP>();
    case kLB:
      return std::make_unique<CKVLMessage_LB>();
    case kPB:
      return std::make_unique<CKVLMessage_PB>();
    default:
      return nullptr;
  }
}
