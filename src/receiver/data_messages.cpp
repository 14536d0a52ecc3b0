#include "receiver/data_messages.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "receiver/field_reading.h"

namespace {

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
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  records.clear();

  // The two check digits are never text; the text proper ends before ",@".
  std::string_view text = body->text(body->remaining() - 2);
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

void CKVLMessage_DC::decode(const unsigned char* frame) {
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body || (bodyLength - 1) % 4 != 0) return;
  values.resize(static_cast<std::size_t>(bodyLength - 1) / 4);
  for (std::uint32_t& v : values) v = body->u32();
  setFrameCopy();
  valid = true;
}

// ---- TX and RP ---------------------------------------------------------------

namespace {

// The text that lies head bytes into the body and ends tail bytes before its end.
bool ReadText(ByteReader& body, std::size_t head, std::size_t tail, CVrnStringA& out) {
  const std::size_t size = body.remaining();
  if (size < head + tail || !body.skip(head)) return false;
  const std::string_view text = body.text(size - head - tail);
  if (!body.ok()) return false;
  out.str().assign(text);
  return true;
}

}  // namespace

void CKVLMessage_TX::decode(const unsigned char* frame) {
  std::optional<ByteReader> body = checkedBody(frame);
  valid = body && ReadText(*body, 6, 4, text);
  if (valid) setFrameCopy();
}

void CKVLMessage_RP::decode(const unsigned char* frame) {
  std::optional<ByteReader> body = checkedBody(frame);
  valid = body && ReadText(*body, 8, 4, text);
  if (valid) setFrameCopy();
}

// ---- LB ----------------------------------------------------------------------

void CKVLMessage_LB::decode(const unsigned char* frame) {
  using F = Fields;
  valid = decodeContents(frame, fields,
                         kMembers<&F::value0, &F::value1, &F::value2, &F::value3, &F::value4, &F::value5,
                                  &F::value6, &F::value7, &F::value8, &F::value9, &F::value10, &F::value11>);
  if (valid) setFrameCopy();
}

// ---- PB ----------------------------------------------------------------------

void CKVLMessage_PB::decode(const unsigned char* frame) {
  constexpr int kLongLength = 89;
  fields = Fields{};
  valid = decodeContents(frame, fields, [this](ByteReader& body, Fields& f) {
    std::uint8_t kind = 0;
    if (!ReadFields(body, f.value0, f.value1, kind)) return false;
    f.kind = kind;
    if (kind != kShortKind && bodyLength < kLongLength) return false;
    if (!ReadFields(body, f.value2, f.values3)) return false;
    if (kind != kShortKind && !ReadFields(body, f.extra)) return false;
    return ReadFields(body, f.value6, f.value7, f.value8, f.value9);
  });
  if (valid) setFrameCopy();
}
