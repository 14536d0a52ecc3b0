#include "runtime/variant_conversion.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/exceptions.h"

namespace aux_std {
namespace {

using platform::VARIANT;
using platform::VARTYPE;

const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"MathLib.cpp");
  return source;
}

constexpr std::uint32_t kTypeMismatch = 0x80020005u;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

struct IntegerRow {
  VARTYPE type;
  bool isSigned;
  int bytes;
};

constexpr IntegerRow kIntegers[] = {
    {platform::VT_I1, true, 1},   {platform::VT_I2, true, 2},    {platform::VT_I4, true, 4},
    {platform::VT_INT, true, 4},  {platform::VT_UI1, false, 1},  {platform::VT_UI2, false, 2},
    {platform::VT_UI4, false, 4}, {platform::VT_UINT, false, 4},
};

const IntegerRow* IntegerRowOf(VARTYPE type) {
  for (const IntegerRow& row : kIntegers) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

bool ValidBase(int base) { return base >= 2 && base <= 36; }

int DigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'z') return c - L'a' + 10;
  if (c >= L'A' && c <= L'Z') return c - L'A' + 10;
  return -1;
}

bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

void SetInteger(VARIANT& value, VARTYPE type, std::uint32_t bits) {
  platform::VariantClear(&value);
  value.vt = type;
  value.ulVal = bits;
}

// The text read as wcstol / wcstoul read it (leading spaces, a sign, "0x" in
// base 16), checked against 32 bits: a signed target gives VT_I4, an unsigned
// one VT_UI4. The empty text is 0, as wcstol reads it to its end. Any other
// text without digits, one with more than a trailing "h" in base 16 after
// them, or one out of range fails and leaves VT_I4 0.
bool ParseInBase(VARIANT& value, int base, bool isSigned) {
  const wchar_t* text = value.bstrVal != nullptr ? value.bstrVal : L"";
  const std::size_t length = platform::SysStringLen(value.bstrVal);
  std::size_t i = 0;
  while (i < length && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (base == 16 && i + 2 < length && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    const int next = DigitValue(text[i + 2]);
    if (next >= 0 && next < 16) i += 2;
  }
  std::uint64_t magnitude = 0;
  bool tooLarge = false;
  std::size_t digits = 0;
  for (; i < length; ++i, ++digits) {
    const int digit = DigitValue(text[i]);
    if (digit < 0 || digit >= base) break;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (magnitude > kMax32) {
      tooLarge = true;
      magnitude = kMax32 + 1;
    }
  }
  const std::size_t rest = length - i;
  const bool suffix = rest == 1 && base == 16 && (text[i] == L'h' || text[i] == L'H');
  bool ok = (digits != 0 || length == 0) && !tooLarge && (rest == 0 || suffix);
  std::uint32_t bits = 0;
  if (ok && isSigned) {
    ok = negative ? magnitude <= 0x80000000u : magnitude <= 0x7FFFFFFFu;
    bits = static_cast<std::uint32_t>(negative ? (~magnitude + 1) : magnitude);
  } else if (ok) {
    ok = !negative || magnitude == 0;
    bits = static_cast<std::uint32_t>(magnitude);
  }
  if (!ok) {
    SetInteger(value, platform::VT_I4, 0);
    return false;
  }
  SetInteger(value, isSigned ? platform::VT_I4 : platform::VT_UI4, bits);
  return true;
}

std::uint32_t BitsOf(const VARIANT& value, const IntegerRow& row, std::int64_t& number) {
  switch (row.type) {
    case platform::VT_I1:
      // The byte's two's complement value.
      number = static_cast<std::int64_t>(static_cast<std::uint8_t>(value.cVal)) - (value.cVal < 0 ? 256 : 0);
      break;
    case platform::VT_I2:
      number = value.iVal;
      break;
    case platform::VT_I4:
      number = value.lVal;
      break;
    case platform::VT_INT:
      number = value.intVal;
      break;
    case platform::VT_UI1:
      number = value.bVal;
      break;
    case platform::VT_UI2:
      number = value.uiVal;
      break;
    case platform::VT_UI4:
      number = value.ulVal;
      break;
    default:
      number = value.uintVal;
      break;
  }
  return static_cast<std::uint32_t>(number);
}

// As _itow / _ultow write it, in upper case; base 16 padded by the source's width.
bool WriteInBase(VARIANT& value, const IntegerRow& row, int base) {
  std::int64_t number = 0;
  std::uint32_t bits = BitsOf(value, row, number);
  const bool minus = base == 10 && number < 0;
  if (minus) bits = static_cast<std::uint32_t>(-number);
  std::wstring digits;
  do {
    digits.insert(digits.begin(),
                  L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[bits % static_cast<unsigned>(base)]);
    bits /= static_cast<unsigned>(base);
  } while (bits != 0);
  const std::size_t width = static_cast<std::size_t>(row.bytes) * 2;
  if (base == 16 && digits.size() < width) digits.insert(0, width - digits.size(), L'0');
  if (minus) digits.insert(digits.begin(), L'-');
  platform::BSTR text = platform::SysAllocStringLen(digits.data(), static_cast<std::uint32_t>(digits.size()));
  if (text == nullptr) return false;
  platform::VariantClear(&value);
  value.vt = platform::VT_BSTR;
  value.bstrVal = text;
  return true;
}

bool Convert(platform::LCID locale, VARTYPE target, VARIANT& value, int base) {
  if (base != 0) {
    const IntegerRow* targetRow = IntegerRowOf(target);
    const IntegerRow* sourceRow = IntegerRowOf(value.vt);
    if (value.vt == platform::VT_BSTR && targetRow != nullptr) {
      if (!ValidBase(base) || !ParseInBase(value, base, targetRow->isSigned)) return false;
    } else if (target == platform::VT_BSTR && sourceRow != nullptr) {
      return ValidBase(base) && WriteInBase(value, *sourceRow, base);
    }
  }
  // True converts to the number 1, not -1.
  if (value.vt == platform::VT_BOOL && value.boolVal != 0) value.boolVal = 1;
  return platform::VariantChangeTypeEx(&value, &value, locale, platform::VARIANT_ALPHABOOL, target) ==
         platform::S_OK;
}

template <class T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// wcscmp's order over the whole texts: a NUL inside one does not end it.
int CompareTexts(platform::BSTR a, platform::BSTR b) {
  const std::wstring_view x(a != nullptr ? a : L"", platform::SysStringLen(a));
  const std::wstring_view y(b != nullptr ? b : L"", platform::SysStringLen(b));
  const int order = x.compare(y);
  return (order > 0) - (order < 0);
}

// Releases a variant on every way out of a scope.
struct ClearOnExit {
  VARIANT& value;
  ~ClearOnExit() { platform::VariantClear(&value); }
};

}  // namespace

bool ChangeType(platform::LCID locale, VARTYPE target, VARIANT& value, int base, bool throwOnFailure) {
  if (value.vt == target) return true;
  const bool ok = Convert(locale, target, value, base);
  if (!ok && throwOnFailure) throw CWinException(__LINE__, Source().c_str(), L"__func__", kTypeMismatch);
  return ok;
}

int CompareVariants(const VARIANT& a, const VARIANT& b) {
  VARIANT copy;
  platform::VariantInit(&copy);
  ClearOnExit release{copy};
  if (platform::VariantCopy(&copy, &b) != platform::S_OK) return 0;
  if (copy.vt != a.vt && !ChangeType(0x0409, a.vt, copy, 0, false)) return 0;
  switch (a.vt) {
    case platform::VT_I1:
      return ThreeWay(a.cVal, copy.cVal);
    case platform::VT_I2:
      return ThreeWay(a.iVal, copy.iVal);
    case platform::VT_I4:
      return ThreeWay(a.lVal, copy.lVal);
    case platform::VT_INT:
      return ThreeWay(a.intVal, copy.intVal);
    case platform::VT_UI1:
      return ThreeWay(a.bVal, copy.bVal);
    case platform::VT_UI2:
      return ThreeWay(a.uiVal, copy.uiVal);
    case platform::VT_UI4:
      return ThreeWay(a.ulVal, copy.ulVal);
    case platform::VT_UINT:
      return ThreeWay(a.uintVal, copy.uintVal);
    case platform::VT_R4:
      return CompareFloat(a.fltVal, copy.fltVal);
    case platform::VT_R8:
      return CompareDouble(a.dblVal, copy.dblVal);
    case platform::VT_BSTR:
      return CompareTexts(a.bstrVal, copy.bstrVal);
    case platform::VT_BOOL:
      return ThreeWay(a.boolVal != 0, copy.boolVal != 0);
    default:
      return 0;
  }
}

int CompareFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return 0;
  return ThreeWay(a, b);
}

int CompareDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return 0;
  return ThreeWay(a, b);
}

}  // namespace aux_std
