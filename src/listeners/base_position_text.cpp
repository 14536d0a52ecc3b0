/*
 * Reads the texts in which a receiver reports a base position into signed degrees and a height,
 * and fits text to a fixed width. Both readers walk their text once with a FieldScanner, in calls
 * joined by &&, so the first mismatch ends the scan. Values gather in locals and reach the
 * caller's struct after the finite and range checks. The set-up reader needs its whole format; the
 * reference reader counts converted fields and accepts a text that stops after the 17th.
 */
#include "listeners/base_position_text.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "listeners/reply_text.h"

namespace base_position_text {

namespace {

constexpr double kMinute = 1.0 / 60.0;
constexpr double kSecond = 1.0 / 3600.0;

bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

// Reads a text field by field as a scanf format of "%c", "%lf", "%d" and
// "%N[^...]" conversions with literals between them would: numbers skip
// white space before them, letters and spans do not. A step that does not
// match takes nothing and fails every step after it.
class FieldScanner {
 public:
  // Holds a view, not a copy: the text must outlive the scanner and the spans taken from it.
  explicit FieldScanner(std::wstring_view text) : text_(text) {}

  bool literal(wchar_t c) {
    if (!ok_ || at_ >= text_.size() || text_[at_] != c) return ok_ = false;
    ++at_;
    return true;
  }

  bool letter(wchar_t& out) {
    if (!ok_ || at_ >= text_.size()) return ok_ = false;
    out = text_[at_++];
    return true;
  }

  bool number(double& out) {
    std::size_t used = 0;
    if (!ok_ || !reply_text::ParseDouble(text_.substr(at_), out, used)) return ok_ = false;
    at_ += used;
    return true;
  }

  // A decimal that fits 32 bits; a longer one is no match.
  bool integer(std::int32_t& out) {
    if (!ok_) return false;
    // Works on a copy of the position, so a refused number leaves at_ where it was, white space
    // included.
    std::size_t i = at_;
    while (i < text_.size() && IsSpace(text_[i])) ++i;
    const bool negative = i < text_.size() && text_[i] == L'-';
    if (i < text_.size() && (text_[i] == L'-' || text_[i] == L'+')) ++i;
    const std::size_t digits = i;
    std::int64_t value = 0;
    for (; i < text_.size() && text_[i] >= L'0' && text_[i] <= L'9'; ++i) {
      value = value * 10 + (text_[i] - L'0');
      // Lets the magnitude 2147483648 through, since with a minus sign it is the lowest 32-bit
      // value; stopping above it also keeps a long run of digits from overflowing the 64-bit
      // value.
      if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return ok_ = false;
    }
    if (i == digits) return ok_ = false;
    if (negative) value = -value;
    // Here the sign decides: "-2147483648" is taken, "2147483648" is refused.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      return ok_ = false;
    out = static_cast<std::int32_t>(value);
    at_ = i;
    return true;
  }

  // One to max characters, none of them in stops.
  bool span(std::size_t max, std::wstring_view stops, std::wstring_view& out) {
    if (!ok_) return false;
    // A run longer than max is cut, not refused: of 513 antenna characters 512 are taken, and the
    // comma expected next then fails the scan.
    std::size_t i = at_;
    while (i < text_.size() && i - at_ < max && stops.find(text_[i]) == std::wstring_view::npos) ++i;
    if (i == at_) return ok_ = false;
    out = text_.substr(at_, i - at_);
    at_ = i;
    return true;
  }

 private:
  std::wstring_view text_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// positive must be a capital letter; its small form is found by offset, for 'N' 78 - 65 + 97 =
// 110, 'n'.
double Sign(wchar_t hemisphere, wchar_t positive) {
  return hemisphere == positive || hemisphere == positive - L'A' + L'a' ? 1.0 : -1.0;
}

bool AllFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Both limits are included, and a NaN fails the comparison. Minutes and seconds have no limit of
// their own: "N10d90m0s" counts as 11.5 degrees.
bool OnTheGlobe(double latitude, double longitude) {
  return std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0;
}

// The text's bytes one to one as wide characters, so that what the scanner
// takes maps back to the same bytes.
std::wstring Widened(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  // Through unsigned char, or a byte such as 0xE9 would be sign-extended where char is signed and
  // not become 0x00E9.
  for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string Narrowed(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (wchar_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

}  // namespace

// Text after the height is not looked at, so a closing "}" may follow. "N55d45m0s,E37d30m0s,150"
// gives 55.75, 37.5 and 150.
bool ReadSetupPosition(std::wstring_view text, bool braced, SetupPosition& out) {
  FieldScanner s(text);
  wchar_t latH = 0;
  wchar_t lonH = 0;
  double latD = 0, latM = 0, latS = 0, lonD = 0, lonM = 0, lonS = 0, height = 0;
  // "%c%lfd%lfm%lfs,%c%lfd%lfm%lfs,%lf", after "{" when braced.
  if (braced && !s.literal(L'{')) return false;
  if (!(s.letter(latH) && s.number(latD) && s.literal(L'd') && s.number(latM) && s.literal(L'm') &&
        s.number(latS) && s.literal(L's') && s.literal(L',') && s.letter(lonH) && s.number(lonD) &&
        s.literal(L'd') && s.number(lonM) && s.literal(L'm') && s.number(lonS) && s.literal(L's') &&
        s.literal(L',') && s.number(height)))
    return false;
  // The sign covers the whole sum, so minutes and seconds add to the size of the angle:
  // "S10d30m0s" is -10.5.
  const double latitude = (latS * kSecond + latM * kMinute + latD) * Sign(latH, L'N');
  const double longitude = (lonS * kSecond + lonM * kMinute + lonD) * Sign(lonH, L'E');
  if (!AllFinite({latD, latM, latS, lonD, lonM, lonS, height, latitude, longitude}) ||
      !OnTheGlobe(latitude, longitude))
    return false;
  out = {latitude, longitude, height};
  return true;
}

bool ReadReferenceText(std::string_view text, ReferenceText& out) {
  constexpr std::string_view kDatum = "{W84,";
  // The text ends at a zero byte, if it holds one.
  text = text.substr(0, text.find('\0'));
  const std::size_t datum = text.find(kDatum);
  if (datum == std::string_view::npos) return false;
  // Kept in a variable because the scanner and the antenna span only point into it until Narrowed
  // copies the bytes out.
  const std::wstring wide = Widened(text.substr(datum + kDatum.size()));
  FieldScanner s(wide);

  wchar_t latH = 0, lonH = 0, kind = 0, unusedLetter = 0, type = 0;
  double latD = 0, latM = 0, latS = 0, lonD = 0, lonM = 0, lonS = 0, height = 0, measured = 0;
  double unused13 = 0, unused14 = 0;
  std::int32_t identifier = 0;
  // integer() writes its result on success alone, so -1 stays when the scan ends before field 21.
  std::int32_t last = -1;
  std::wstring_view antenna, unused19, unused20;
  int fields = 0;
  // A field counts once converted, whether or not the literal after it is there.
  const auto field = [&fields](bool converted) { return converted && ++fields > 0; };
  (void)(field(s.letter(latH)) && field(s.number(latD)) && s.literal(L'd') && field(s.number(latM)) &&
         s.literal(L'm') && field(s.number(latS)) && s.literal(L's') && s.literal(L',') &&
         field(s.letter(lonH)) && field(s.number(lonD)) && s.literal(L'd') && field(s.number(lonM)) &&
         s.literal(L'm') && field(s.number(lonS)) && s.literal(L's') && s.literal(L',') &&
         field(s.number(height)) && s.literal(L',') && field(s.letter(kind)) && s.literal(L',') &&
         field(s.number(measured)) && s.literal(L',') && field(s.letter(unusedLetter)) && s.literal(L',') &&
         field(s.number(unused13)) && s.literal(L',') && field(s.number(unused14)) && s.literal(L',') &&
         field(s.letter(type)) && s.literal(L',') && field(s.letter(unusedLetter)) && s.literal(L',') &&
         field(s.integer(identifier)) && s.literal(L',') &&
         field(s.span(ReferenceText::kMaxAntennaLength, L",}", antenna)) && s.literal(L',') &&
         field(s.span(256, L",}", unused19)) && s.literal(L',') && s.literal(L'"') &&
         field(s.span(256, L"\"}", unused20)) && s.literal(L'"') && s.literal(L',') &&
         field(s.integer(last)));
  // The scan's own result is dropped and the count decides: a text ending right after the
  // identifier has 17 fields and passes, with an empty antenna and -1.
  if (fields < 17) return false;

  const double latitude = Sign(latH, L'N') * (latD + latM * kMinute + latS * kSecond);
  const double longitude = Sign(lonH, L'E') * (lonD + lonM * kMinute + lonS * kSecond);
  if (!AllFinite(
          {latD, latM, latS, lonD, lonM, lonS, height, measured, unused13, unused14, latitude, longitude}) ||
      !OnTheGlobe(latitude, longitude))
    return false;

  ReferenceText read;
  read.latitude = latitude;
  read.longitude = longitude;
  read.height = height;
  read.heightKind = static_cast<char>(kind);
  read.measuredHeight = measured;
  read.baseType = static_cast<char>(type);
  read.baseIdentifier = identifier;
  read.antenna = Narrowed(antenna);
  read.lastNumber = last;
  out = std::move(read);
  return true;
}

// substr stops at the end of a short text and resize adds the blanks: "abc" gets two at width 5
// and becomes "ab" at width 2.
std::wstring PadOrCutToWidth(std::wstring_view text, std::size_t width) {
  std::wstring out(text.substr(0, width));
  out.resize(width, L' ');
  return out;
}

}  // namespace base_position_text
