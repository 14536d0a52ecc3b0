/*
 * Checks ChangeType, which converts a variant in place to another type with an optional number
 * base, and CompareVariants, which orders two variants by the type of the first. Both are driven
 * by tables: Outcome turns a converted value into a string that names its type as well as its
 * number, and SignOf reduces a comparison to -1, 0 or 1. The conversion table runs twice, the
 * second time under a process locale with a decimal comma, to show that the results stay the same.
 * The floating-point comparisons are tested directly at the end.
 */
#include "runtime/variant_conversion.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/ole_variant.h"
#include "platform/text_codec.h"
#include "runtime/exceptions.h"
#include "support/scoped_locale.h"

namespace {

using testsupport::ScopedLocale;

using namespace platform;
using aux_std::ChangeType;
using aux_std::CompareVariants;

std::wstring TextOf(const VARIANT& v) {
  // The length is taken from the string itself and not from a terminator, so embedded NULs are
  // kept. A null string has length 0 and gives an empty text.
  return std::wstring(v.bstrVal != nullptr ? v.bstrVal : L"", SysStringLen(v.bstrVal));
}

// Sets the tag and the raw 32 bits directly. The type must not be one that owns memory, such as
// VT_BSTR, because the destructor would then take the bits for a pointer.
_variant_t Typed(VARTYPE type, std::uint32_t bits) {
  _variant_t v;
  v.vt = type;
  v.ulVal = bits;
  return v;
}

// What a conversion gave: "fail", the text of a VT_BSTR, or type:number.
std::string Outcome(bool ok, const VARIANT& v) {
  // After a failure the value is not looked at, since a failed conversion may have left it with
  // another type.
  if (!ok) return "fail";
  if (v.vt == VT_BSTR) return "\"" + WideToUtf8(TextOf(v)) + "\"";
  switch (v.vt) {
    case VT_I1:
      return "I1:" + std::to_string(v.cVal);
    case VT_I2:
      return "I2:" + std::to_string(v.iVal);
    case VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case VT_INT:
      return "INT:" + std::to_string(v.intVal);
    case VT_UI1:
      return "UI1:" + std::to_string(v.bVal);
    case VT_UI2:
      return "UI2:" + std::to_string(v.uiVal);
    case VT_UI4:
      return "UI4:" + std::to_string(v.ulVal);
    case VT_UINT:
      return "UINT:" + std::to_string(v.uintVal);
    case VT_BOOL:
      // A true VARIANT_BOOL is stored as -1, so it prints as BOOL:-1, while converting it to an
      // integer gives 1.
      return "BOOL:" + std::to_string(v.boolVal);
    case VT_R8: {
      char buffer[32];
      // to_chars writes the shortest digits that read back as the same double and ignores the
      // locale, so 0.5 prints as 0.5 even in the run with a decimal comma.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, v.dblVal).ptr;
      return "R8:" + std::string(buffer, end);
    }
    default:
      return "vt" + std::to_string(v.vt);
  }
}

// One conversion: the input, the wanted type, the number base and what Outcome should print, with
// "fail" for a refused conversion.
struct ChangeRow {
  _variant_t value;
  VARTYPE target;
  int base;
  const char* expected;
};

void CheckChangeRows() {
  // In base 16 one trailing h of either case is dropped: "1Fh" gives 1 * 16 + 15 = 31, while
  // "1Fhh" fails. A value must fit the target, so 300 fails for VT_UI1 and FFFFFFFF for VT_I4.
  // Integers written in base 2 or 16 are padded to the width of their type, as 10 in 16 bits gives
  // 000A, but signed types narrower than 32 bits are widened first: -123 becomes 2^32 - 123, or
  // FFFFFF85. Bases 10 and 36 have no padding.
  const ChangeRow rows[] = {
      // Text to integers in a base.
      {_variant_t(L"1Fh"), VT_UI1, 16, "UI1:31"},
      {_variant_t(L"1FH"), VT_UI1, 16, "UI1:31"},
      {_variant_t(L"1F"), VT_UI1, 16, "UI1:31"},
      {_variant_t(L"0x1F"), VT_UI1, 16, "UI1:31"},
      {_variant_t(L"1Fx"), VT_UI1, 16, "fail"},
      {_variant_t(L"1Fhh"), VT_UI1, 16, "fail"},
      {_variant_t(L"31h"), VT_UI1, 10, "fail"},
      {_variant_t(L"31"), VT_UI1, 10, "UI1:31"},
      {_variant_t(L"300"), VT_UI1, 10, "fail"},
      {_variant_t(L"  -12"), VT_I1, 10, "I1:-12"},
      {_variant_t(L"-129"), VT_I1, 10, "fail"},
      {_variant_t(L"1010"), VT_UI2, 2, "UI2:10"},
      {_variant_t(L"12"), VT_UI2, 2, "fail"},
      {_variant_t(L"zz"), VT_I4, 36, "I4:1295"},
      {_variant_t(L"FFFFFFFF"), VT_UI4, 16, "UI4:4294967295"},
      {_variant_t(L"FFFFFFFF"), VT_UINT, 16, "UINT:4294967295"},
      {_variant_t(L"100000000"), VT_UI4, 16, "fail"},
      {_variant_t(L"FFFFFFFF"), VT_I4, 16, "fail"},
      {_variant_t(L"-80000000"), VT_I4, 16, "I4:-2147483648"},
      {_variant_t(L"7FFFFFFF"), VT_INT, 16, "INT:2147483647"},
      {_variant_t(L"4294967295"), VT_UI4, 10, "UI4:4294967295"},
      {_variant_t(L"-1"), VT_UI4, 10, "fail"},
      {_variant_t(L"-18446744073709551615"), VT_UI4, 10, "fail"},
      {_variant_t(L"FF"), VT_I2, 16, "I2:255"},
      // The empty text is 0, as wcstol reads it; a blank one has no digits.
      {_variant_t(L""), VT_UI1, 16, "UI1:0"},
      {_variant_t(L""), VT_I4, 10, "I4:0"},
      {_variant_t(L" "), VT_I4, 10, "fail"},
      {_variant_t(L"-"), VT_I4, 10, "fail"},
      {_variant_t(L"h"), VT_UI1, 16, "fail"},
      {_variant_t(L"12 "), VT_I4, 10, "fail"},
      // Integers to text in a base.
      {_variant_t(static_cast<unsigned short>(10)), VT_BSTR, 16, "\"000A\""},
      {_variant_t(static_cast<unsigned short>(10)), VT_BSTR, 10, "\"10\""},
      {_variant_t(static_cast<unsigned char>(255)), VT_BSTR, 2, "\"11111111\""},
      {_variant_t(static_cast<unsigned char>(10)), VT_BSTR, 16, "\"0A\""},
      {_variant_t(static_cast<signed char>(-123)), VT_BSTR, 16, "\"FFFFFF85\""},
      {_variant_t(static_cast<signed char>(-123)), VT_BSTR, 10, "\"-123\""},
      {_variant_t(static_cast<short>(-1)), VT_BSTR, 2, "\"11111111111111111111111111111111\""},
      {_variant_t(31L), VT_BSTR, 16, "\"0000001F\""},
      {_variant_t(255u), VT_BSTR, 16, "\"000000FF\""},
      {_variant_t(4294967295UL), VT_BSTR, 16, "\"FFFFFFFF\""},
      {_variant_t(1295), VT_BSTR, 36, "\"ZZ\""},
      // Booleans: true is 1 as a number, and a word as text.
      {_variant_t(true), VT_I4, 0, "I4:1"},
      {_variant_t(true), VT_UI1, 0, "UI1:1"},
      {_variant_t(false), VT_I4, 0, "I4:0"},
      {_variant_t(true), VT_BSTR, 0, "\"True\""},
      {_variant_t(false), VT_BSTR, 16, "\"False\""},
      {_variant_t(L"True"), VT_BOOL, 0, "BOOL:-1"},
      // Base 0 is the platform's conversion alone.
      {_variant_t(L"1Fh"), VT_UI1, 0, "fail"},
      {_variant_t(L"31"), VT_UI1, 0, "UI1:31"},
      {_variant_t(L"2.5"), VT_I4, 0, "I4:2"},
      {_variant_t(L"0.5"), VT_R8, 0, "R8:0.5"},
      {_variant_t(L"0.5"), VT_R8, 16, "R8:0.5"},
      {_variant_t(2.5), VT_BSTR, 16, "\"2.5\""},
      {_variant_t(static_cast<unsigned short>(10)), VT_BSTR, 0, "\"10\""},
      {_variant_t(), VT_BSTR, 16, "\"\""},
      {_variant_t(), VT_UI4, 16, "UI4:0"},
      {Typed(VT_NULL, 0), VT_I4, 16, "fail"},
      // The same type changes nothing, whatever the base.
      {_variant_t(L"xyz"), VT_BSTR, 16, "\"xyz\""},
      {_variant_t(static_cast<unsigned char>(7)), VT_UI1, 16, "UI1:7"},
  };
  for (const ChangeRow& row : rows) {
    // ChangeType overwrites its argument, so it works on a copy and the row keeps the input for
    // the trace text.
    _variant_t value(row.value);
    SCOPED_TRACE(Outcome(true, row.value) + " to vt" + std::to_string(row.target) + " base " +
                 std::to_string(row.base));
    // With the last argument false a refused conversion is reported by the return value; with true
    // it throws, as a later test shows.
    const bool ok = ChangeType(1033, row.target, value, row.base, false);
    EXPECT_EQ(Outcome(ok, value), row.expected);
  }
}

TEST(ChangeType, ConvertsTextsAndIntegersInANumberBase) { CheckChangeRows(); }

TEST(ChangeType, DoesNotDependOnTheProcessLocale) {
  // Sets the process locale for this scope. Where it is not installed the test is skipped, as a
  // pass would then prove nothing.
  ScopedLocale german(testsupport::kDecimalCommaLocale);
  if (!german.active()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  CheckChangeRows();
  // The point must be read and written as the decimal sign although the C library would use a
  // comma here, and although another locale id is passed than in the table.
  _variant_t value(L"12.5");
  ASSERT_TRUE(ChangeType(0x0407, VT_R8, value, 0, false));
  EXPECT_EQ(value.dblVal, 12.5);
  _variant_t number(0.25);
  ASSERT_TRUE(ChangeType(0x0407, VT_BSTR, number, 0, false));
  EXPECT_EQ(TextOf(number), L"0.25");
}

TEST(ChangeType, ThrowsTheTypeMismatchWhenAsked) {
  _variant_t value(L"1Fx");
  try {
    ChangeType(1033, VT_UI1, value, 16, true);
    FAIL() << "no exception";
  } catch (const aux_std::CWinException& e) {
    // This is DISP_E_TYPEMISMATCH, the standard Automation code for a value that cannot be
    // converted.
    EXPECT_EQ(e.GetError(), 0x80020005u);
    EXPECT_EQ(e.GetFunction(), L"__func__");
  }
  // A failed text parse leaves a VT_I4.
  EXPECT_EQ(value.vt, VT_I4);

  // The digits are valid this time, but 300 is above 255, so the range is what makes the
  // conversion throw.
  _variant_t overflow(L"300");
  EXPECT_THROW(ChangeType(1033, VT_UI1, overflow, 10, true), aux_std::CWinException);
  _variant_t fine(L"30");
  EXPECT_TRUE(ChangeType(1033, VT_UI1, fine, 10, true));
}

struct CompareRow {
  const char* name;
  _variant_t a;
  _variant_t b;
  int sign;  // -1, 0 or 1
};

// Each comparison counts as 0 or 1, so 7 gives 1 - 0 = 1, -7 gives 0 - 1 = -1 and 0 gives 0.
int SignOf(int value) { return (value > 0) - (value < 0); }

// A text of length characters, NULs included.
_variant_t Nul(const wchar_t* text, std::uint32_t length) {
  _variant_t value;
  value.vt = VT_BSTR;
  // The explicit length carries the text past its first NUL, where a constructor taking only a
  // pointer would stop. The variant owns the new string.
  value.bstrVal = SysAllocStringLen(text, length);
  return value;
}

TEST(CompareVariants, OrdersByTheFirstValuesType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The second value is converted to the type of the first, and 0 means either equal or not
  // comparable. The order of the arguments therefore matters: with I4 9 first, the text 7 is
  // compared as a number, but with the text 10 first, 9 becomes a text and "10" sorts before "9".
  // A boolean first turns 5 into true, which makes them equal. DATE and ERROR values give 0 even
  // when they differ.
  const CompareRow rows[] = {
      {"I4 5, text 7", _variant_t(5L), _variant_t(L"7"), -1},
      {"I4 5, text x", _variant_t(5L), _variant_t(L"x"), 0},
      {"I4 9, text 7", _variant_t(9L), _variant_t(L"7"), 1},
      {"I4 -1, UI1 1", _variant_t(-1L), _variant_t(static_cast<unsigned char>(1)), -1},
      {"UI4 max, I4 1", _variant_t(4294967295UL), _variant_t(1L), 1},
      {"UI4 1, I4 -1", _variant_t(1UL), _variant_t(-1L), 0},  // -1 does not convert
      {"I1 -5, I1 -6", _variant_t(static_cast<signed char>(-5)), _variant_t(static_cast<signed char>(-6)), 1},
      {"UI2 9600, text 19200", _variant_t(static_cast<unsigned short>(9600)), _variant_t(L"19200"), -1},
      {"INT 3, R8 3.4", _variant_t(3), _variant_t(3.4), 0},  // 3.4 rounds to 3
      {"UINT 3, UINT 3", _variant_t(3u), _variant_t(3u), 0},
      {"R8 1.5, R8 2.5", _variant_t(1.5), _variant_t(2.5), -1},
      {"R8 NaN, R8 1", _variant_t(nan), _variant_t(1.0), 0},
      {"R8 1, R8 NaN", _variant_t(1.0), _variant_t(nan), 0},
      {"R4 2, R8 1", _variant_t(2.0f), _variant_t(1.0), 1},
      {"R8 0.1, text 0.1", _variant_t(0.1), _variant_t(L"0.1"), 0},
      {"text a, text b", _variant_t(L"a"), _variant_t(L"b"), -1},
      {"text b, text a", _variant_t(L"b"), _variant_t(L"a"), 1},
      {"text Even, text even", _variant_t(L"Even"), _variant_t(L"even"), -1},
      {"null text, empty text", _variant_t(static_cast<const wchar_t*>(nullptr)), _variant_t(L""), 0},
      {"text a NUL b, text a", Nul(L"a\0b", 3), _variant_t(L"a"), 1},
      {"text a NUL b, text a NUL c", Nul(L"a\0b", 3), Nul(L"a\0c", 3), -1},
      {"text a NUL b, itself", Nul(L"a\0b", 3), Nul(L"a\0b", 3), 0},
      {"text 10, I4 9", _variant_t(L"10"), _variant_t(9L), -1},  // as texts
      {"BOOL false, BOOL true", _variant_t(false), _variant_t(true), -1},
      {"BOOL true, I4 5", _variant_t(true), _variant_t(5L), 0},
      {"BOOL true, text False", _variant_t(true), _variant_t(L"False"), 1},
      {"EMPTY, EMPTY", _variant_t(), _variant_t(), 0},
      {"DATE, DATE", _variant_t(1.0, VT_DATE), _variant_t(2.0, VT_DATE), 0},
      {"ERROR, ERROR", _variant_t(1L, VT_ERROR), _variant_t(2L, VT_ERROR), 0},
  };
  for (const CompareRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the sign is compared, so the test does not depend on the size of the result.
    EXPECT_EQ(SignOf(CompareVariants(row.a, row.b)), row.sign);
  }
}

TEST(CompareVariants, LeavesTheSecondValueUntouched) {
  const _variant_t a(5L);
  const _variant_t b(L"7");
  EXPECT_LT(CompareVariants(a, b), 0);
  // The comparison needs the 7 as a number, yet the caller's variant must still hold the text
  // afterwards.
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_EQ(TextOf(b), L"7");
}

TEST(CompareFloat, NotANumberComparesAsEqual) {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(aux_std::CompareFloat(1.0f, 2.0f), -1);
  EXPECT_EQ(aux_std::CompareFloat(2.0f, 1.0f), 1);
  // Neither less nor greater holds for NaN, and the result is then 0, the same as for equal
  // values.
  EXPECT_EQ(aux_std::CompareFloat(fnan, 1.0f), 0);
  EXPECT_EQ(aux_std::CompareDouble(-0.0, 0.0), 0);
  EXPECT_EQ(aux_std::CompareDouble(1.0, dnan), 0);
  // Infinity is ordered like any other value; only NaN is special.
  EXPECT_EQ(aux_std::CompareDouble(-HUGE_VAL, 1.0), -1);
}

}  // namespace
