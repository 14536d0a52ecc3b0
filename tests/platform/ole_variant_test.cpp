#include "platform/ole_variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/text_codec.h"
#include "support/scoped_locale.h"

namespace {

using testsupport::ScopedLocale;

using namespace platform;

VARIANT Make(VARTYPE type, std::function<void(VARIANT&)> fill = {}) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  if (fill) fill(v);
  return v;
}

VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

std::wstring TextOf(const VARIANT& v) {
  return std::wstring(v.bstrVal != nullptr ? v.bstrVal : L"", SysStringLen(v.bstrVal));
}

struct ChangeRow {
  const char* name;
  VARIANT (*source)();
  VARTYPE target;
  std::uint16_t flags;
  HRESULT result;
  // The expected value when the result is S_OK.
  VARIANT (*expected)();
};

#define V(expr) [] { return (expr); }

VARIANT I4(std::int32_t x) {
  return Make(VT_I4, [x](VARIANT& v) { v.lVal = x; });
}
VARIANT UI4(std::uint32_t x) {
  return Make(VT_UI4, [x](VARIANT& v) { v.ulVal = x; });
}
VARIANT I2(std::int16_t x) {
  return Make(VT_I2, [x](VARIANT& v) { v.iVal = x; });
}
VARIANT I1(std::int8_t x) {
  return Make(VT_I1, [x](VARIANT& v) { v.cVal = x; });
}
VARIANT UI1(std::uint8_t x) {
  return Make(VT_UI1, [x](VARIANT& v) { v.bVal = x; });
}
VARIANT UI2(std::uint16_t x) {
  return Make(VT_UI2, [x](VARIANT& v) { v.uiVal = x; });
}
VARIANT INT(std::int32_t x) {
  return Make(VT_INT, [x](VARIANT& v) { v.intVal = x; });
}
VARIANT UINT(std::uint32_t x) {
  return Make(VT_UINT, [x](VARIANT& v) { v.uintVal = x; });
}
VARIANT R4(float x) {
  return Make(VT_R4, [x](VARIANT& v) { v.fltVal = x; });
}
VARIANT R8(double x) {
  return Make(VT_R8, [x](VARIANT& v) { v.dblVal = x; });
}
VARIANT Bool(VARIANT_BOOL x) {
  return Make(VT_BOOL, [x](VARIANT& v) { v.boolVal = x; });
}

constexpr HRESULT kOk = S_OK;
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;
constexpr HRESULT kOverflow = DISP_E_OVERFLOW;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const ChangeRow kChangeRows[] = {
    // Integers among themselves, checked against the target's range.
    {"I4 300 to UI1", V(I4(300)), VT_UI1, 0, kOverflow, nullptr},
    {"I4 255 to UI1", V(I4(255)), VT_UI1, 0, kOk, V(UI1(255))},
    {"I4 -1 to UI4", V(I4(-1)), VT_UI4, 0, kOverflow, nullptr},
    {"UI4 max to I4", V(UI4(4294967295u)), VT_I4, 0, kOverflow, nullptr},
    {"UI4 max to UINT", V(UI4(4294967295u)), VT_UINT, 0, kOk, V(UINT(4294967295u))},
    {"I2 -5 to I1", V(I2(-5)), VT_I1, 0, kOk, V(I1(-5))},
    {"I2 -129 to I1", V(I2(-129)), VT_I1, 0, kOverflow, nullptr},
    {"UI2 65535 to I2", V(UI2(65535)), VT_I2, 0, kOverflow, nullptr},
    {"INT -7 to I4", V(INT(-7)), VT_I4, 0, kOk, V(I4(-7))},
    {"I1 -1 to R8", V(I1(-1)), VT_R8, 0, kOk, V(R8(-1))},
    // Floating point to integers rounds half to even.
    {"R8 2.5 to I4", V(R8(2.5)), VT_I4, 0, kOk, V(I4(2))},
    {"R8 3.5 to I4", V(R8(3.5)), VT_I4, 0, kOk, V(I4(4))},
    {"R8 -2.5 to I4", V(R8(-2.5)), VT_I4, 0, kOk, V(I4(-2))},
    {"R8 -3.5 to I4", V(R8(-3.5)), VT_I4, 0, kOk, V(I4(-4))},
    {"R8 2.4999 to I4", V(R8(2.4999)), VT_I4, 0, kOk, V(I4(2))},
    {"R8 0.5 to UI1", V(R8(0.5)), VT_UI1, 0, kOk, V(UI1(0))},
    {"R8 254.5 to UI1", V(R8(254.5)), VT_UI1, 0, kOk, V(UI1(254))},
    {"R8 255.5 to UI1", V(R8(255.5)), VT_UI1, 0, kOverflow, nullptr},
    {"R8 -0.4 to UI1", V(R8(-0.4)), VT_UI1, 0, kOk, V(UI1(0))},
    {"R8 NaN to I4", V(R8(kNaN)), VT_I4, 0, kOverflow, nullptr},
    {"R8 1e10 to I4", V(R8(1e10)), VT_I4, 0, kOverflow, nullptr},
    {"R4 1.5 to I2", V(R4(1.5f)), VT_I2, 0, kOk, V(I2(2))},
    {"R8 1e300 to R4", V(R8(1e300)), VT_R4, 0, kOverflow, nullptr},
    {"R8 0.25 to R4", V(R8(0.25)), VT_R4, 0, kOk, V(R4(0.25f))},
    // Booleans are the number they hold.
    {"BOOL true to I4", V(Bool(VARIANT_TRUE)), VT_I4, 0, kOk, V(I4(-1))},
    {"BOOL 1 to UI1", V(Bool(1)), VT_UI1, 0, kOk, V(UI1(1))},
    {"BOOL true to UI1", V(Bool(VARIANT_TRUE)), VT_UI1, 0, kOverflow, nullptr},
    {"I4 7 to BOOL", V(I4(7)), VT_BOOL, 0, kOk, V(Bool(VARIANT_TRUE))},
    {"R8 0 to BOOL", V(R8(0)), VT_BOOL, 0, kOk, V(Bool(VARIANT_FALSE))},
    {"BOOL true to text", V(Bool(VARIANT_TRUE)), VT_BSTR, 0, kOk, V(Text(L"-1"))},
    {"BOOL false to text", V(Bool(VARIANT_FALSE)), VT_BSTR, 0, kOk, V(Text(L"0"))},
    {"BOOL true to word", V(Bool(VARIANT_TRUE)), VT_BSTR, VARIANT_ALPHABOOL, kOk, V(Text(L"True"))},
    {"BOOL 1 to word", V(Bool(1)), VT_BSTR, VARIANT_ALPHABOOL, kOk, V(Text(L"True"))},
    {"BOOL false to word", V(Bool(VARIANT_FALSE)), VT_BSTR, VARIANT_ALPHABOOL, kOk, V(Text(L"False"))},
    // EMPTY and NULL.
    {"EMPTY to I4", V(Make(VT_EMPTY)), VT_I4, 0, kOk, V(I4(0))},
    {"EMPTY to R8", V(Make(VT_EMPTY)), VT_R8, 0, kOk, V(R8(0))},
    {"EMPTY to BOOL", V(Make(VT_EMPTY)), VT_BOOL, 0, kOk, V(Bool(VARIANT_FALSE))},
    {"EMPTY to text", V(Make(VT_EMPTY)), VT_BSTR, 0, kOk, V(Text(L""))},
    {"EMPTY to NULL", V(Make(VT_EMPTY)), VT_NULL, 0, kOk, V(Make(VT_NULL))},
    {"NULL to I4", V(Make(VT_NULL)), VT_I4, 0, kMismatch, nullptr},
    {"NULL to text", V(Make(VT_NULL)), VT_BSTR, 0, kMismatch, nullptr},
    {"NULL to NULL", V(Make(VT_NULL)), VT_NULL, 0, kOk, V(Make(VT_NULL))},
    {"I4 to EMPTY", V(I4(5)), VT_EMPTY, 0, kOk, V(Make(VT_EMPTY))},
    {"I4 to NULL", V(I4(5)), VT_NULL, 0, kMismatch, nullptr},
    // Text to numbers, in locale 1033's form.
    {"text 12 to I4", V(Text(L"12")), VT_I4, 0, kOk, V(I4(12))},
    {"text with blanks", V(Text(L" \t12 ")), VT_I4, 0, kOk, V(I4(12))},
    {"text +12", V(Text(L"+12")), VT_I4, 0, kOk, V(I4(12))},
    {"text -7 to I1", V(Text(L"-7")), VT_I1, 0, kOk, V(I1(-7))},
    {"text 1.5 to I4", V(Text(L"1.5")), VT_I4, 0, kOk, V(I4(2))},
    {"text 2.5 to I4", V(Text(L"2.5")), VT_I4, 0, kOk, V(I4(2))},
    {"text 1e3 to I4", V(Text(L"1e3")), VT_I4, 0, kOk, V(I4(1000))},
    {"text abc to I4", V(Text(L"abc")), VT_I4, 0, kMismatch, nullptr},
    {"empty text to I4", V(Text(L"")), VT_I4, 0, kMismatch, nullptr},
    {"null text to I4", V(Make(VT_BSTR)), VT_I4, 0, kMismatch, nullptr},
    {"decimal comma", V(Text(L"12,5")), VT_R8, 0, kMismatch, nullptr},
    {"text 1e to R8", V(Text(L"1e")), VT_R8, 0, kMismatch, nullptr},
    {"text 300 to UI1", V(Text(L"300")), VT_UI1, 0, kOverflow, nullptr},
    {"text -1 to UI4", V(Text(L"-1")), VT_UI4, 0, kOverflow, nullptr},
    {"text 4294967295 to UI4", V(Text(L"4294967295")), VT_UI4, 0, kOk, V(UI4(4294967295u))},
    {"text 2147483648 to I4", V(Text(L"2147483648")), VT_I4, 0, kOverflow, nullptr},
    {"text 0.1 to R8", V(Text(L"0.1")), VT_R8, 0, kOk, V(R8(0.1))},
    {"text -.5 to R8", V(Text(L"-.5")), VT_R8, 0, kOk, V(R8(-0.5))},
    {"text 1e400 to R8", V(Text(L"1e400")), VT_R8, 0, kOverflow, nullptr},
    {"text 1e-400 to R8", V(Text(L"1e-400")), VT_R8, 0, kOk, V(R8(0))},
    {"text 1e39 to R4", V(Text(L"1e39")), VT_R4, 0, kOverflow, nullptr},
    {"text nan to R8", V(Text(L"nan")), VT_R8, 0, kMismatch, nullptr},
    {"text True to BOOL", V(Text(L"True")), VT_BOOL, 0, kOk, V(Bool(VARIANT_TRUE))},
    {"text FALSE to BOOL", V(Text(L" FALSE ")), VT_BOOL, 0, kOk, V(Bool(VARIANT_FALSE))},
    {"text 0 to BOOL", V(Text(L"0")), VT_BOOL, 0, kOk, V(Bool(VARIANT_FALSE))},
    {"text 2 to BOOL", V(Text(L"2")), VT_BOOL, 0, kOk, V(Bool(VARIANT_TRUE))},
    {"text yes to BOOL", V(Text(L"yes")), VT_BOOL, 0, kMismatch, nullptr},
    // Numbers to text.
    {"I4 min to text", V(I4(-2147483647 - 1)), VT_BSTR, 0, kOk, V(Text(L"-2147483648"))},
    {"UI4 max to text", V(UI4(4294967295u)), VT_BSTR, 0, kOk, V(Text(L"4294967295"))},
    {"I1 -5 to text", V(I1(-5)), VT_BSTR, 0, kOk, V(Text(L"-5"))},
    {"R8 0.1 to text", V(R8(0.1)), VT_BSTR, 0, kOk, V(Text(L"0.1"))},
    {"R8 -33.5 to text", V(R8(-33.5)), VT_BSTR, 0, kOk, V(Text(L"-33.5"))},
    {"R8 third to text", V(R8(1.0 / 3)), VT_BSTR, 0, kOk, V(Text(L"0.333333333333333"))},
    {"R8 1e20 to text", V(R8(1e20)), VT_BSTR, 0, kOk, V(Text(L"1E+20"))},
    {"R8 -0 to text", V(R8(-0.0)), VT_BSTR, 0, kOk, V(Text(L"0"))},
    {"R4 0.1 to text", V(R4(0.1f)), VT_BSTR, 0, kOk, V(Text(L"0.1"))},
    {"R4 9600 to text", V(R4(9600.0f)), VT_BSTR, 0, kOk, V(Text(L"9600"))},
    // Types outside the matrix.
    {"CY to I4", V(Make(VT_CY)), VT_I4, 0, kMismatch, nullptr},
    {"I4 to DATE", V(I4(1)), VT_DATE, 0, kMismatch, nullptr},
    {"I4 to I8", V(I4(1)), VT_I8, 0, kMismatch, nullptr},
};

void CheckRows() {
  for (const ChangeRow& row : kChangeRows) {
    SCOPED_TRACE(row.name);
    VARIANT raw = row.source();
    _variant_t source(raw, false);
    _variant_t result;
    const HRESULT hr = VariantChangeType(&result, &source, row.flags, row.target);
    ASSERT_EQ(hr, row.result);
    if (hr != S_OK) {
      EXPECT_EQ(result.vt, VT_EMPTY) << "a failed conversion leaves the destination";
      continue;
    }
    VARIANT rawExpected = row.expected();
    _variant_t expected(rawExpected, false);
    if (expected.vt == VT_BSTR) {
      ASSERT_EQ(result.vt, VT_BSTR);
      EXPECT_EQ(platform::WideToUtf8(TextOf(result)), platform::WideToUtf8(TextOf(expected)));
    } else {
      EXPECT_TRUE(result == expected) << "type " << result.vt;
    }
  }
}

TEST(VariantChangeType, FollowsTheConversionMatrix) { CheckRows(); }

TEST(VariantChangeType, TextFormsIgnoreTheProcessLocale) {
  ScopedLocale german(testsupport::kDecimalCommaLocale);
  if (!german.active()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  CheckRows();
}

TEST(VariantChangeType, ConvertsInPlaceAndKeepsTheValueOnFailure) {
  VARIANT v = Text(L"42");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UI2), S_OK);
  EXPECT_EQ(v.vt, VT_UI2);
  EXPECT_EQ(v.uiVal, 42);

  VARIANT t = Text(L"x");
  EXPECT_EQ(VariantChangeType(&t, &t, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(t.vt, VT_BSTR);
  EXPECT_EQ(TextOf(t), L"x");
  VariantClear(&t);

  // A destination holding a text gives it up for the result.
  VARIANT destination = Text(L"old");
  const VARIANT source = I4(-3);
  ASSERT_EQ(VariantChangeTypeEx(&destination, &source, 0x0407, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(destination), L"-3");
  VariantClear(&destination);
}

TEST(Variant, CopyIsDeepForTextsAndArrays) {
  VARIANT text = Text(L"abc");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  ASSERT_NE(copy.bstrVal, text.bstrVal);
  copy.bstrVal[0] = L'x';
  EXPECT_EQ(TextOf(text), L"abc");
  VariantClear(&text);
  VariantClear(&copy);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
  ASSERT_NE(array.parray, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array.parray, &data), S_OK);
  static_cast<std::uint8_t*>(data)[3] = 7;
  SafeArrayUnaccessData(array.parray);
  VARIANT arrayCopy;
  VariantInit(&arrayCopy);
  ASSERT_EQ(VariantCopy(&arrayCopy, &array), S_OK);
  VariantClear(&array);
  ASSERT_EQ(SafeArrayAccessData(arrayCopy.parray, &data), S_OK);
  EXPECT_EQ(static_cast<std::uint8_t*>(data)[3], 7);
  SafeArrayUnaccessData(arrayCopy.parray);
  VariantClear(&arrayCopy);
}

TEST(SafeArray, ReportsItsShapeAndRefusesWhatItCannotHold) {
  const SAFEARRAYBOUND bounds[] = {{3, 1}, {4, -2}};
  SAFEARRAY* array = SafeArrayCreate(VT_I2, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 2u);
  std::int32_t lower = 0, upper = 0;
  ASSERT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(lower, -2);
  EXPECT_EQ(upper, 1);
  EXPECT_NE(SafeArrayGetLBound(array, 3, &lower), S_OK);
  EXPECT_NE(SafeArrayGetLBound(array, 0, &lower), S_OK);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_NE(SafeArrayDestroy(array), S_OK) << "an array in use is not destroyed";
  SafeArrayUnaccessData(array);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, huge), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 4), nullptr);
}

TEST(VariantT, EqualityNeedsTheSameTypeAndContent) {
  EXPECT_TRUE(_variant_t(5L) == _variant_t(5L));
  EXPECT_FALSE(_variant_t(5L) == _variant_t(5));  // VT_I4 against VT_INT
  EXPECT_FALSE(_variant_t(5L) == _variant_t(6L));
  EXPECT_TRUE(_variant_t(L"ab") == _variant_t(L"ab"));
  EXPECT_FALSE(_variant_t(L"ab") == _variant_t(L"abc"));
  EXPECT_TRUE(_variant_t() == _variant_t());
  EXPECT_TRUE(_variant_t(L"") == _variant_t(static_cast<const wchar_t*>(nullptr)));
  EXPECT_FALSE(_variant_t(kNaN) == _variant_t(kNaN));
  EXPECT_TRUE(_variant_t(true) == _variant_t(static_cast<short>(1), VT_BOOL));
  _variant_t wide, other;
  wide.vt = other.vt = VT_I8;
  wide.llVal = other.llVal = 1;
  try {
    (void)(wide == other);
    FAIL() << "VT_I8 cannot be compared";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
  }
}

TEST(VariantT, ConstructorsPickTheOriginalsTypes) {
  const struct {
    const char* name;
    _variant_t value;
    VARTYPE type;
  } rows[] = {
      {"short", _variant_t(static_cast<short>(1)), VT_I2},
      {"long", _variant_t(1L), VT_I4},
      {"float", _variant_t(1.0f), VT_R4},
      {"double", _variant_t(1.0), VT_R8},
      {"bool", _variant_t(true), VT_BOOL},
      {"char", _variant_t('a'), VT_I1},
      {"signed char", _variant_t(static_cast<signed char>(-1)), VT_I1},
      {"unsigned char", _variant_t(static_cast<unsigned char>(1)), VT_UI1},
      {"unsigned short", _variant_t(static_cast<unsigned short>(1)), VT_UI2},
      {"unsigned long", _variant_t(1UL), VT_UI4},
      {"int", _variant_t(1), VT_INT},
      {"unsigned int", _variant_t(1u), VT_UINT},
      {"text", _variant_t(L"x"), VT_BSTR},
      {"error", _variant_t(5L, VT_ERROR), VT_ERROR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value.vt, row.type);
  }
}

TEST(VariantT, LongValuesOutside32BitsAreRefused) {
  for (const long value : {2147483648L, -2147483649L}) {
    try {
      _variant_t v(value);
      FAIL() << value;
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
    }
  }
  try {
    _variant_t v(4294967296UL);
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
  }
}

TEST(VariantT, ExtractorsConvertOrThrow) {
  const _variant_t number(L"19200");
  EXPECT_EQ(static_cast<unsigned long>(number), 19200u);
  EXPECT_EQ(static_cast<double>(number), 19200.0);
  EXPECT_TRUE(static_cast<bool>(number));
  const _bstr_t text = _variant_t(9600UL);
  EXPECT_EQ(std::wstring(text), L"9600");
  try {
    (void)static_cast<long>(_variant_t(L"x"));
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  _variant_t v(L"7");
  v.ChangeType(VT_UI1);
  EXPECT_EQ(v.vt, VT_UI1);
  EXPECT_EQ(v.bVal, 7);
}

TEST(BstrT, AnEmptyTextIsNullAndCopiesAreIndependent) {
  const _bstr_t empty;
  EXPECT_EQ(static_cast<const wchar_t*>(empty), nullptr);
  EXPECT_TRUE(!empty);
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(_bstr_t(static_cast<const wchar_t*>(nullptr)).GetBSTR(), nullptr);

  _bstr_t a(L"Baud");
  _bstr_t b = a;
  ASSERT_NE(a.GetBSTR(), b.GetBSTR());
  b += _bstr_t(L"Rate");
  EXPECT_EQ(std::wstring(a), L"Baud");
  EXPECT_EQ(std::wstring(b), L"BaudRate");
  EXPECT_EQ(b.length(), 8u);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(empty == _bstr_t(L""));
  EXPECT_TRUE(a == _bstr_t(L"Baud"));
  BSTR raw = a.Detach();
  EXPECT_TRUE(!a);
  _bstr_t owner(raw, false);
  EXPECT_EQ(std::wstring(owner), L"Baud");
}

TEST(Bstr, HoldsEmbeddedZerosAndItsLength) {
  const wchar_t chars[] = {L'a', L'\0', L'b'};
  BSTR text = SysAllocStringLen(chars, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(text[3], L'\0');
  EXPECT_EQ(text[2], L'b');
  SysFreeString(text);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

}  // namespace
