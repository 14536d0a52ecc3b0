#include "runtime/strings.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <utility>

#include "platform/format.h"
#include "platform/resources.h"
#include "platform/text_codec.h"

namespace aux_std {
namespace {

// Windows-1252 where it differs from Latin-1 (0x80..0x9F); the five bytes it
// leaves undefined keep their Latin-1 value, as the system does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class Charset { Utf8, Latin1, Windows1252 };

Charset CharsetOf(unsigned codePage) {
  switch (codePage) {
    case kCodePageLatin1:
      return Charset::Latin1;
    case kCodePageWindows1252:
      return Charset::Windows1252;
    default:
      return Charset::Utf8;
  }
}

std::wstring BytesToWide(std::string_view bytes, Charset charset) {
  if (charset == Charset::Utf8) return platform::Utf8ToWide(bytes);
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool high = charset == Charset::Windows1252 && b >= 0x80 && b < 0xA0;
    out.push_back(static_cast<wchar_t>(high ? kCp1252High[b - 0x80] : b));
  }
  return out;
}

char WideToSingleByte(wchar_t w, Charset charset) {
  const auto c = std::bit_cast<std::uint32_t>(w);
  if (charset == Charset::Windows1252) {
    for (unsigned k = 0; k < 32; ++k) {
      if (kCp1252High[k] == c) return static_cast<char>(0x80 + k);
    }
    if (c >= 0x80 && c < 0xA0) return '?';
  }
  return c <= 0xFF ? static_cast<char>(c) : '?';
}

std::string WideToBytes(std::wstring_view text, Charset charset) {
  if (charset == Charset::Utf8) return platform::WideToUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) out.push_back(WideToSingleByte(w, charset));
  return out;
}

// The length to convert under the length rules; false when nothing is.
template <typename C>
bool InputLength(const C* text, int length, std::size_t& count) {
  if (text == nullptr || length == 0 || length < -1) return false;
  count = length == -1 ? std::char_traits<C>::length(text) : static_cast<std::size_t>(length);
  return true;
}

template <typename List>
void SplitInto(const std::wstring& text, const std::wstring& separator, List& out, bool keepEmpty) {
  out.clear();
  if (text.empty()) return;
  if (separator.empty()) {
    out.push_back(text);
    return;
  }
  std::size_t pos = 0;
  do {
    const std::size_t found = text.find(separator, pos);
    if (found == std::wstring::npos) {
      out.push_back(text.substr(pos));
      return;
    }
    out.push_back(text.substr(pos, found - pos));
    pos = found + separator.size();
    if (pos == text.size() && keepEmpty) out.push_back(std::wstring());
  } while (pos < text.size());
}

template <typename Map>
int CompareMapped(const std::wstring& a, const std::wstring& b, std::size_t n, Map map) {
  const std::size_t m = std::min(n, std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < m; ++i) {
    const auto ca = i < a.size() ? map(a[i]) : 0u;
    const auto cb = i < b.size() ? map(b[i]) : 0u;
    if (ca != cb) {
      // Only values outside Unicode could pass the int range.
      const std::int64_t d = std::int64_t{ca} - std::int64_t{cb};
      return static_cast<int>(std::clamp<std::int64_t>(d, INT_MIN, INT_MAX));
    }
  }
  return 0;
}

std::atomic<const CNumberFormat*> g_numberFormatOverride{nullptr};

}  // namespace

std::wstring& TrimLeft(std::wstring& text, wchar_t ch) {
  text.erase(0, text.find_first_not_of(ch));
  return text;
}

std::wstring& TrimRight(std::wstring& text, wchar_t ch) {
  const std::size_t last = text.find_last_not_of(ch);
  text.erase(last == std::wstring::npos ? 0 : last + 1);
  return text;
}

std::wstring& Trim(std::wstring& text, wchar_t ch) { return TrimRight(TrimLeft(text, ch), ch); }

void ReplaceAll(std::wstring& text, const std::wstring& what, const std::wstring& with) {
  if (what.empty()) return;
  for (std::size_t pos = text.find(what); pos != std::wstring::npos; pos = text.find(what, pos)) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

void MakeUpper(std::wstring& text) {
  for (wchar_t& c : text) c = platform::ToUpperInCLocale(c);
}

int Compare(const std::wstring& a, const std::wstring& b, std::size_t n) {
  return CompareMapped(a, b, n, [](wchar_t c) { return static_cast<std::uint32_t>(c); });
}

int CompareNoCase(const std::wstring& a, const std::wstring& b, std::size_t n) {
  return CompareMapped(a, b, n,
                       [](wchar_t c) { return static_cast<std::uint32_t>(platform::ToLowerInCLocale(c)); });
}

bool Less(const std::wstring& a, const std::wstring& b) { return Compare(a, b, std::wstring::npos) < 0; }

void Format(std::wstring& out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(out, format, args);
  va_end(args);
}

void FormatV(std::wstring& out, const wchar_t* format, va_list args) {
  out = platform::FormatV(format, args);
}

bool LoadString(std::wstring& out, platform::ModuleHandle module, unsigned id) {
  // The layer hands out the whole text, so the original's growing buffer
  // has nothing to do: a text of any length loads whole.
  out.clear();
  platform::LoadStringResource(module, id, out);
  return !out.empty();
}

std::wstring A2W(const char* text, int length, unsigned codePage, unsigned /*flags*/) {
  std::size_t count = 0;
  if (!InputLength(text, length, count)) return {};
  return BytesToWide(std::string_view(text, count), CharsetOf(codePage));
}

std::wstring A2W(const std::string& text, unsigned codePage, unsigned flags) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  return A2W(text.data(), static_cast<int>(text.size()), codePage, flags);
}

std::string W2A(const wchar_t* text, int length, unsigned codePage, unsigned /*flags*/) {
  std::size_t count = 0;
  if (!InputLength(text, length, count)) return {};
  return WideToBytes(std::wstring_view(text, count), CharsetOf(codePage));
}

std::string W2A(const std::wstring& text, unsigned codePage, unsigned flags) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  return W2A(text.data(), static_cast<int>(text.size()), codePage, flags);
}

void Split(const std::wstring& text, const std::wstring& separator, std::list<std::wstring>& out,
           bool keepEmpty) {
  SplitInto(text, separator, out, keepEmpty);
}

void Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out,
           bool keepEmpty) {
  SplitInto(text, separator, out, keepEmpty);
}

void Split(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& out, bool keepEmpty) {
  SplitInto(text, std::wstring(1, separator), out, keepEmpty);
}

CNumberFormat CNumberFormat::FromUserLocale() {
  CNumberFormat format;
  platform::UserNumberItems items;
  if (!platform::ReadUserNumberItems(items)) return format;
  format.decimalSeparator = std::move(items.decimalSeparator);
  format.thousandSeparator = std::move(items.thousandSeparator);
  format.grouping = items.grouping;
  return format;
}

const CNumberFormat& GetNumberFormat() {
  if (const CNumberFormat* own = g_numberFormatOverride.load()) return *own;
  static const CNumberFormat user = CNumberFormat::FromUserLocale();
  return user;
}

ScopedNumberFormat::ScopedNumberFormat(CNumberFormat format)
    : format_(std::move(format)), previous_(g_numberFormatOverride.exchange(&format_)) {}

ScopedNumberFormat::~ScopedNumberFormat() { g_numberFormatOverride.store(previous_); }

std::wstring FormatGroupedNumber(std::uint64_t value) {
  const CNumberFormat& format = GetNumberFormat();
  // 10^20 passes the 64-bit range: such a group never splits a value. Each
  // piece after the first is padded to the group size, so no digit is lost
  // when the grouping is not 3.
  const int grouping = format.GetGrouping();
  std::uint64_t divisor = 0;
  if (grouping > 0 && grouping < 20) {
    divisor = 1;
    for (int k = 0; k < grouping; ++k) divisor *= 10;
  }
  const std::wstring& separator = format.GetThousandSeparator();
  std::wstring result;
  do {
    const std::uint64_t quotient = divisor != 0 ? value / divisor : 0;
    const std::uint64_t remainder = divisor != 0 ? value % divisor : value;
    const std::wstring piece = quotient != 0
                                   ? platform::Format(L"%ls%0*I64u", separator.c_str(), grouping,
                                                      static_cast<unsigned long long>(remainder))
                                   : platform::Format(L"%I64u", static_cast<unsigned long long>(remainder));
    result.insert(0, piece);
    value = quotient;
  } while (value != 0);
  return result;
}

}  // namespace aux_std
