#include "runtime/property_set.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/ole_variant.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "runtime/properties.h"
#include "runtime/property_text.h"
#include "support/thrown.h"
#include "support/scoped_locale.h"

namespace {

using testsupport::ScopedLocale;

using namespace platform;
using portlib::COptionList;
using portlib::CProperty;
using portlib::CPropertySet;
using portlib::kLocale1033;
using portlib::MakeBstr;
using testsupport::Thrown;

std::string Narrow(const _bstr_t& text) { return WideToUtf8(portlib::BstrText(text)); }
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }
std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

std::string Describe(const VARIANT& value) {
  if (value.vt == VT_EMPTY) return "EMPTY";
  _variant_t text;
  if (VariantChangeType(&text, &value, 0, VT_BSTR) != S_OK) return "vt" + std::to_string(value.vt);
  return "vt" + std::to_string(value.vt) + ":" + Narrow(portlib::BstrText(_bstr_t(text.bstrVal, true)));
}

// Everything FromText sets, in one line.
std::string Summary(const CProperty& p) {
  std::string s = "name=" + Narrow(p.GetName()) + " access=" + std::to_string(p.GetAccess()) +
                  " kind=" + std::to_string(p.GetKind()) + " type=" + std::to_string(p.GetType()) +
                  " flags=" + std::to_string(p.GetFlags()) + " pl=" + std::to_string(p.GetPL()) +
                  " value=" + Describe(p.GetValue());
  if (p.GetKind() == portlib::kRangeValue)
    s += " min=" + Describe(p.GetMin()) + " max=" + Describe(p.GetMax());
  for (std::uint32_t i = 0; i < p.GetOptions().Count(); ++i) {
    const portlib::IOption* o = p.GetOptions().GetAt(i);
    s += (i == 0 ? " options=" : ",") + Describe(o->GetValue()) + "/" + Narrow(o->GetText(kLocale1033)) +
         "/" + std::to_string(o->GetFlag());
  }
  return s;
}

COptionList BaudOptions() {
  COptionList options(VT_UI4, false);
  options.AddValue(_variant_t(9600u), L"9600", nullptr, 1, kLocale1033);
  options.AddValue(_variant_t(19200u), L"19200", nullptr, 1, kLocale1033);
  return options;
}

std::shared_ptr<CProperty> Free(const wchar_t* name, VARTYPE type, const _variant_t& value) {
  return std::make_shared<CProperty>(name, portlib::kFullAccess, type, 0, 0, value);
}

TEST(PropertyText, ReadOnlyOptionsPropertyWritesExactlyItsTextAndReadsBackEqual) {
  const CProperty baud(L"Baud", portlib::kReadOnly, VT_UI4, 0, 0, _variant_t(9600u), BaudOptions());
  const std::string text = Narrow(baud.ToText());
  EXPECT_EQ(text,
            "Id=\"Baud\",AP=read-only,vt=VT_UI4,Flags=0,PL=0,Value=9600,"
            "Options={9600,\"9600\",1}|{19200,\"19200\",1}");
  const CProperty read(baud.ToText());
  EXPECT_TRUE(read.IsEqual(baud, true));
  EXPECT_EQ(read.GetAccess(), portlib::kReadOnly);
  EXPECT_EQ(Narrow(read.ToText()), text);
}

TEST(PropertyText, EachKindWritesItsItemsAndReadsBackEqual) {
  COptionList controls(VT_INT, true);
  controls.AddValue(_variant_t(2), L"Handshake", nullptr, 0, kLocale1033);
  controls.AddValue(_variant_t(0), L"Disable", nullptr, 200, kLocale1033);
  struct Row {
    CProperty property;
    const char* text;
  };
  const Row rows[] = {
      {CProperty(L"Parity", portlib::kFullAccess, VT_I4, 0, 0, _variant_t(2L)),
       "Id=\"Parity\",vt=VT_I4,Flags=0,PL=0,Value=2"},
      {CProperty(L"Port", portlib::kFullAccess, VT_BSTR, 6, 200, _variant_t(L"COM1")),
       "Id=\"Port\",vt=VT_BSTR,Flags=6,PL=200,Value=\"COM1\""},
      {CProperty(L"Timeout", portlib::kFullAccess, VT_I4, 0, 0, _variant_t(50L), _variant_t(0L),
                 _variant_t(100L)),
       "Id=\"Timeout\",vt=VT_I4,Flags=0,PL=0,Value=50,Min=0,Max=100"},
      {CProperty(L"fNull", portlib::kFullAccess, VT_BOOL, 0, 0, _variant_t(false)),
       "Id=\"fNull\",vt=VT_BOOL,Flags=0,PL=0,Value=0,Options={0,\"False\",0}|{-1,\"True\",0}"},
      {CProperty(L"Host", portlib::kFullAccess, VT_BSTR, 0, 0, _variant_t(L"ab"), _variant_t(),
                 _variant_t(L"64")),
       "Id=\"Host\",vt=VT_BSTR,Flags=0,PL=0,Value=\"ab\",Min=,Max=64"},
      {CProperty(L"fOutX", portlib::kFullAccess, VT_BOOL, 0, 0, _variant_t(true), _variant_t(false),
                 _variant_t(true)),
       "Id=\"fOutX\",vt=VT_BOOL,Flags=0,PL=0,Value=-1,Options={0,\"False\",0}|{-1,\"True\",0}"},
      {CProperty(L"fRtsControl", portlib::kFullAccess, VT_INT, 0, 0, _variant_t(0), controls),
       "Id=\"fRtsControl\",vt=VT_INT,Flags=0,PL=0,Value=0,Options={2,\"Handshake\",0}|{0,\"Disable\",200}"},
      {CProperty(L"XonChar", portlib::kFullAccess, VT_UI1, portlib::kHexFlag, 0, _variant_t(L"11h")),
       "Id=\"XonChar\",vt=VT_UI1,Flags=1,PL=0,Value=17"},
      {CProperty(L"BaudRate", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(300u), BaudOptions()),
       "Id=\"BaudRate\",vt=VT_UI4,Flags=0,PL=0,Value=,Options={9600,\"9600\",1}|{19200,\"19200\",1}"},
      {CProperty(L"EmptyText", portlib::kFullAccess, VT_BSTR, 0, 0, _variant_t(L"")),
       "Id=\"EmptyText\",vt=VT_BSTR,Flags=0,PL=0,Value=\"\""},
      {CProperty(L"NoText", portlib::kFullAccess, VT_BSTR, 0, 0, _variant_t()),
       "Id=\"NoText\",vt=VT_BSTR,Flags=0,PL=0,Value="},
      {CProperty(L"Tenth", portlib::kFullAccess, VT_R8, 0, 0, _variant_t(0.1)),
       "Id=\"Tenth\",vt=VT_R8,Flags=0,PL=0,Value=0.1"},
      {CProperty(L"Third", portlib::kFullAccess, VT_R8, 0, 0, _variant_t(1.0 / 3)),
       "Id=\"Third\",vt=VT_R8,Flags=0,PL=0,Value=0.3333333333333333"},
      {CProperty(L"Large", portlib::kFullAccess, VT_R8, 0, 0, _variant_t(1e300)),
       "Id=\"Large\",vt=VT_R8,Flags=0,PL=0,Value=1E+300"},
      {CProperty(L"Single", portlib::kFullAccess, VT_R4, 0, 0, _variant_t(0.1f)),
       "Id=\"Single\",vt=VT_R4,Flags=0,PL=0,Value=0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Narrow(row.property.ToText()), row.text);
    const CProperty read(Wide(row.text).c_str());
    EXPECT_TRUE(read.IsEqual(row.property, true)) << Summary(read);
    EXPECT_EQ(Narrow(read.ToText()), row.text);
  }
}

TEST(PropertyText, ReadingFollowsItsRules) {
  struct Row {
    const char* text;
    const char* expected;  // a Summary, or the code thrown
  };
  const Row rows[] = {
      {"Id=\"x\",VT=VT_I4,Value=5", "name=x access=0 kind=0 type=3 flags=0 pl=0 value=vt3:5"},
      {"Id=\"\"x\"\",vt=vt_bstr,Value=\"\"", "name=x access=0 kind=0 type=8 flags=0 pl=0 value=vt8:"},
      {"Id=\"x\",vt=VT_I4,Value = 5", "name=x access=0 kind=0 type=3 flags=0 pl=0 value=EMPTY"},
      {" Id=\"x\" ,vt=VT_I4,Value=5 ", "name=x access=0 kind=0 type=3 flags=0 pl=0 value=vt3:5"},
      {"Id=\"x\", vt=VT_I4", "87"},
      {"Id=\"x\",vt=VT_I4 ", "1630"},
      {"Id=\"x\",Value=5", "87"},
      {"", "87"},
      {"vt=VT_I4,Value", "87"},
      {"vt=VT_I4,Value=1=2", "87"},
      {"vt=VT_FOO", "1630"},
      {"vt=VT_I4,vt=VT_BSTR,Value=5", "name= access=0 kind=0 type=3 flags=0 pl=0 value=vt3:5"},
      {"vt=VT_I4,Value=5,Value=6,Unknown=1", "name= access=0 kind=0 type=3 flags=0 pl=0 value=vt3:6"},
      {"vt=VT_I4,AP=READ-ONLY,Value=5", "name= access=1 kind=0 type=3 flags=0 pl=0 value=vt3:5"},
      {"vt=VT_I4,AP=none", "87"},
      {"vt=VT_I4,Value=abc", "87"},
      {"vt=VT_I4,Value=}", "87"},
      {"vt=VT_I4,Min=x,Max=5", "87"},
      {"vt=VT_I4,Flags=4294967295,PL=300", "name= access=0 kind=0 type=3 flags=4294967295 pl=44 value=EMPTY"},
      {"vt=VT_I4,Flags=-1,PL=12abc", "name= access=0 kind=0 type=3 flags=4294967295 pl=12 value=EMPTY"},
      {"vt=VT_I4,Options={1}|{2,\"two\"}|{3,\"three\",9}",
       "name= access=0 kind=1 type=3 flags=0 pl=0 value=EMPTY options=vt3:1/1/0,vt3:2/two/0,vt3:3/three/9"},
      {"vt=VT_I4,Options={3}|{1}|{1,\"again\"},Value=1",
       "name= access=0 kind=1 type=3 flags=0 pl=0 value=vt3:1 options=vt3:3/3/0,vt3:1/1/0"},
      {"vt=VT_I4,Options={1}|{2},Options={3}",
       "name= access=0 kind=1 type=3 flags=0 pl=0 value=EMPTY options=vt3:3/3/0"},
      {"vt=VT_I4,Value=7,Options={1}|{2}",
       "name= access=0 kind=1 type=3 flags=0 pl=0 value=EMPTY options=vt3:1/1/0,vt3:2/2/0"},
      {"vt=VT_I4,Options={1,\"a\",0,0}", "87"},
      {"vt=VT_I4,Options={x}", "87"},
      {"vt=VT_I4,Options={1}||{2}", "87"},
      {"vt=VT_I4,Options=1", "87"},
      {"vt=VT_I4,Options={}", "87"},
      {"vt=VT_EMPTY,Options={1}", "87"},
      {"vt=VT_I4,Value=5,Min=0,Max=0", "name= access=0 kind=0 type=3 flags=0 pl=0 value=vt3:5"},
      {"vt=VT_I4,Value=50,Max=10",
       "name= access=0 kind=2 type=3 flags=0 pl=0 value=EMPTY min=EMPTY max=vt3:10"},
      {"vt=VT_I4,Value=5,Max=10",
       "name= access=0 kind=2 type=3 flags=0 pl=0 value=vt3:5 min=EMPTY max=vt3:10"},
      {"vt=VT_I4,Value=,Min=,Max=9",
       "name= access=0 kind=2 type=3 flags=0 pl=0 value=EMPTY min=EMPTY max=vt3:9"},
      {"vt=VT_BSTR,Value=,Min=,Max=9",
       "name= access=0 kind=2 type=8 flags=0 pl=0 value=EMPTY min=EMPTY max=vt8:9"},
      {"vt=VT_I4,Value=\"\"", "87"},
      {"vt=VT_BOOL,Value=-1,Min=0,Max=-1",
       "name= access=0 kind=1 type=11 flags=0 pl=0 value=vt11:-1 options=vt11:0/False/0,vt11:-1/True/0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      const CProperty property(Wide(row.text).c_str());
      EXPECT_EQ(Summary(property), row.expected);
    } catch (const aux_std::CWinException& e) {
      EXPECT_EQ(std::to_string(e.GetError()), row.expected);
    }
  }
}

TEST(PropertyText, TextThatDoesNotParseLeavesThePropertyAsItWas) {
  CProperty baud(L"Baud", portlib::kReadOnly, VT_UI4, 0, 0, _variant_t(9600u), BaudOptions());
  baud.SetText1(L"kept");
  const std::string before = Narrow(baud.ToText());
  EXPECT_EQ(Thrown([&] { baud.FromText(L"Id=\"Other\",vt=VT_I4,Options={1}|{x}"); }).GetError(),
            kErrorInvalidParameter);
  EXPECT_EQ(Narrow(baud.ToText()), before);
  EXPECT_EQ(Narrow(baud.GetText1()), "kept");

  // A successful read replaces everything, the free texts included.
  baud.FromText(L"Id=\"Other\",vt=VT_I4,Value=1");
  EXPECT_EQ(Narrow(baud.GetText1()), "");
  EXPECT_EQ(baud.GetOptions().Count(), 0u);
}

TEST(PropertyText, TextsHoldingDelimitersRoundTrip) {
  const char* texts[] = {",",
                         "=",
                         "{",
                         "}",
                         "|",
                         "\"",
                         ";",
                         "%",
                         "a,b=c{d}e|f\"g;h",
                         "%2C",
                         "%25",
                         "%%2C",
                         "%2",
                         "a%",
                         "%7b",
                         "\"x\"",
                         "{x}",
                         " lead and trail ",
                         "}{",
                         "C:\\dir\\%22",
                         "=%3D=",
                         "100%",
                         "%253B"};
  for (const char* narrow : texts) {
    SCOPED_TRACE(narrow);
    const std::wstring text = Wide(narrow);
    COptionList words(VT_BSTR, true);
    words.AddValue(_variant_t(text.c_str()), text.c_str(), nullptr, 0, kLocale1033);
    words.AddValue(_variant_t(L"plain"), (text + L"!").c_str(), nullptr, 0, kLocale1033);
    COptionList numbers(VT_I4, false);
    numbers.AddValue(_variant_t(1L), text.c_str(), nullptr, 0, kLocale1033);

    CPropertySet set;
    set.Add(Free(text.c_str(), VT_BSTR, _variant_t(text.c_str())));
    set.Add(std::make_shared<CProperty>(L"Words", portlib::kFullAccess, VT_BSTR, 0, 0,
                                        _variant_t(text.c_str()), words));
    set.Add(
        std::make_shared<CProperty>(L"Numbers", portlib::kFullAccess, VT_I4, 0, 0, _variant_t(1L), numbers));
    ASSERT_EQ(set.Count(), 3u);

    const _bstr_t written = set.ToText();
    CPropertySet read;
    read.FromText(written);
    ASSERT_EQ(read.Count(), 3u) << Narrow(written);
    EXPECT_TRUE(read.IsEqual(set, true)) << Narrow(written);
    EXPECT_EQ(portlib::BstrText(read.GetAt(0)->GetName()), text);
    EXPECT_EQ(portlib::BstrText(_bstr_t(read.GetAt(0)->GetValue())), text);
    EXPECT_EQ(portlib::BstrText(_bstr_t(read.Find(L"Words")->GetValue())), text);
    EXPECT_EQ(portlib::BstrText(read.Find(L"Numbers")->GetOptions().GetAt(0)->GetText(kLocale1033)), text);
    EXPECT_EQ(Narrow(read.ToText()), Narrow(written));
  }
}

// A value, an option value or a bound is any text; a name or an option text
// is NUL-terminated where it is given, so the form refuses a NUL there.
TEST(PropertyText, ValuesHoldingANulReadBackWholeAndNamesHoldingOneAreRefused) {
  const std::wstring nul(L"a\0b", 3);
  COptionList words(VT_BSTR, true);
  words.AddValue(_variant_t(MakeBstr(nul)), L"with", nullptr, 0, kLocale1033);
  words.AddValue(_variant_t(L"a"), L"cut", nullptr, 0, kLocale1033);
  CPropertySet set;
  set.Add(Free(L"Free", VT_BSTR, _variant_t(MakeBstr(nul))));
  set.Add(std::make_shared<CProperty>(L"Words", portlib::kFullAccess, VT_BSTR, 0, 0,
                                      _variant_t(MakeBstr(nul)), words));
  ASSERT_EQ(set.Count(), 2u);
  const std::wstring written = portlib::BstrText(set.ToText());
  EXPECT_EQ(written.find(L'\0'), std::wstring::npos);
  EXPECT_NE(written.find(L"a%00b"), std::wstring::npos) << Narrow(written);
  CPropertySet read;
  read.FromText(written.c_str());
  ASSERT_EQ(read.Count(), 2u) << Narrow(written);
  EXPECT_TRUE(read.IsEqual(set, true)) << Narrow(written);
  for (std::uint32_t i = 0; i < read.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(portlib::BstrText(_bstr_t(read.GetAt(i)->GetValue())), nul);
  }
  EXPECT_EQ(read.Find(L"Words")->GetOptions().Count(), 2u);

  struct Row {
    const char* name;
    const wchar_t* text;
    std::uint32_t error;  // 0: read
  };
  const Row rows[] = {
      {"NUL in the value", L"Id=\"N\",vt=VT_BSTR,Value=\"x%00\"", 0},
      {"NUL in an option value", L"Id=\"N\",vt=VT_BSTR,Options={x%00,\"t\",0}", 0},
      {"NUL in the name", L"Id=\"N%00x\",vt=VT_BSTR,Value=\"x\"", kErrorInvalidParameter},
      {"NUL in an option text", L"Id=\"N\",vt=VT_BSTR,Options={x,\"t%00u\",0}", kErrorInvalidParameter},
      // Without a text of its own an option's value is its text.
      {"NUL in an option value without a text", L"Id=\"N\",vt=VT_BSTR,Options={x%00y}", kErrorInvalidParameter},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CProperty property(L"Before", portlib::kFullAccess, VT_I4, 0, 0, _variant_t(1L));
    if (row.error == 0) {
      property.FromText(row.text);
      EXPECT_EQ(Narrow(property.GetName()), "N");
      const _variant_t value = property.GetKind() == portlib::kOptionValue
                                   ? property.GetOptions().GetAt(0)->GetValue()
                                   : property.GetValue();
      EXPECT_EQ(portlib::BstrText(_bstr_t(value.bstrVal, true)), std::wstring(L"x\0", 2));
    } else {
      EXPECT_EQ(Thrown([&] { property.FromText(row.text); }).GetError(), row.error);
      EXPECT_EQ(Narrow(property.GetName()), "Before");
    }
  }
}

TEST(PropertyText, EscapesOnlyWhatWouldNotReadBack) {
  struct Row {
    std::string text;
    std::string written;
  };
  const Row rows[] = {
      {"COM1", "COM1"},
      {"100%", "100%"},
      {"%20", "%20"},
      {"%2c", "%2c"},
      {"C:\\dir", "C:\\dir"},
      {"a,b", "a%2Cb"},
      {"x=\"{y}\"|z;", "x%3D%22%7By%7D%22%7Cz%3B"},
      {"%2C", "%252C"},
      {"%25", "%2525"},
      {"%,", "%%2C"},
      {"%%", "%%"},
      {std::string("a\0b", 3), "a%00b"},
      {"%00", "%2500"},
      {"%0", "%0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    EXPECT_EQ(Narrow(portlib::EscapePropertyText(Wide(row.text))), row.written);
    EXPECT_EQ(Narrow(portlib::UnescapePropertyText(Wide(row.written))), row.text);
  }
  EXPECT_EQ(Narrow(Free(L"Path", VT_BSTR, _variant_t(L"C:\\100%"))->ToText()),
            "Id=\"Path\",vt=VT_BSTR,Flags=0,PL=0,Value=\"C:\\100%\"");
}

TEST(PropertyText, FloatingPointRoundTripsWhateverTheLocale) {
  const ScopedLocale comma(testsupport::kDecimalCommaLocale);
  const _variant_t values[] = {
      _variant_t(0.1),
      _variant_t(2.0 / 3),
      _variant_t(-2.5e-300),
      _variant_t(123456789.123456789),
      _variant_t(1.0 + DBL_EPSILON),
      _variant_t(DBL_MAX),
      _variant_t(-0.0),
      _variant_t(0.1f),
      _variant_t(1.0f / 3),
      _variant_t(FLT_MAX),
      _variant_t(-FLT_MIN),
      _variant_t(16777216.0f),
  };
  for (const _variant_t& value : values) {
    const CProperty property(L"R", portlib::kFullAccess, value.vt, 0, 0, value);
    const std::string text = Narrow(property.ToText());
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find(',', text.find("Value=")), std::string::npos);
    const CProperty read(property.ToText());
    ASSERT_EQ(read.GetValue().vt, value.vt);
    if (value.vt == VT_R4) {
      EXPECT_EQ(read.GetValue().fltVal, value.fltVal);
    } else {
      EXPECT_EQ(read.GetValue().dblVal, value.dblVal);
    }
  }
}

TEST(PropertyText, TypeAndAccessNamesAreTheFormsOwn) {
  const VARTYPE named[] = {VT_EMPTY,  VT_NULL,     VT_I2,   VT_I4,      VT_R4,   VT_R8,      VT_CY,  VT_DATE,
                           VT_BSTR,   VT_ERROR,    VT_BOOL, VT_DECIMAL, VT_I1,   VT_UI1,     VT_UI2, VT_UI4,
                           VT_I8,     VT_UI8,      VT_INT,  VT_UINT,    VT_VOID, VT_HRESULT, VT_PTR, VT_LPSTR,
                           VT_LPWSTR, VT_FILETIME, VT_BLOB, VT_CF,      VT_CLSID};
  ASSERT_EQ(std::size(named), 29u);
  for (const VARTYPE type : named) {
    const std::wstring name = portlib::VarTypeName(type);
    EXPECT_EQ(portlib::VarTypeFromName(name.c_str()), type) << Narrow(name);
  }
  EXPECT_EQ(portlib::VarTypeFromName(L"vt_Ui4"), VT_UI4);
  EXPECT_STREQ(portlib::AccessName(portlib::kReadOnly), L"read-only");
  EXPECT_EQ(Thrown([] { portlib::VarTypeName(VT_ARRAY | VT_UI1); }).GetError(), kErrorUnsupportedType);
  EXPECT_EQ(Thrown([] { portlib::VarTypeName(VT_DISPATCH); }).GetError(), kErrorUnsupportedType);
  EXPECT_EQ(Thrown([] { portlib::VarTypeFromName(L"VT_DISPATCH"); }).GetError(), kErrorUnsupportedType);
  EXPECT_EQ(Thrown([] { portlib::AccessName(2); }).GetError(), kErrorUnsupportedType);
  const CProperty odd(L"Odd", 2, VT_I4, 0, 0, _variant_t(1L));
  EXPECT_EQ(Thrown([&] { odd.ToText(); }).GetError(), kErrorUnsupportedType);
}

TEST(PropertyText, SplitsOnlyOutsideQuotesAndBraces) {
  struct Row {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Row rows[] = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {",", {""}},
      {"\"a,b\",c", {"\"a,b\"", "c"}},
      {"{a,{b,c}},d", {"{a,{b,c}}", "d"}},
      {"\"}\",x", {"\"}\"", "x"}},
      {"{a,b", {"{a,b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<std::string> pieces;
    for (const std::wstring& piece : portlib::SplitOutsideQuotes(Wide(row.text), L','))
      pieces.push_back(Narrow(piece));
    EXPECT_EQ(pieces, row.pieces);
  }
  EXPECT_EQ(Thrown([] { portlib::SplitOutsideQuotes(L"a},b", L','); }).GetError(), kErrorInvalidParameter);
}

TEST(PropertySet, FindsByExactNameAndRefusesARepeatedOne) {
  CPropertySet set;
  EXPECT_TRUE(set.Add(Free(L"Baud", VT_UI4, _variant_t(9600u))));
  EXPECT_TRUE(set.Add(Free(L"Parity", VT_I4, _variant_t(0L))));
  EXPECT_FALSE(set.Add(Free(L"Baud", VT_I4, _variant_t(1L))));
  EXPECT_FALSE(set.Add(nullptr));
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_EQ(set.Find(L"baud"), nullptr);
  EXPECT_EQ(set.GetAt(set.Count()), nullptr);
  EXPECT_EQ(Narrow(set.GetAt(1)->GetName()), "Parity");

  EXPECT_TRUE(set.SetValue(L"Baud", _variant_t(L"19200")));
  EXPECT_EQ(Describe(set.Find(L"Baud")->GetValue()), "vt19:19200");
  EXPECT_TRUE(set.SetValueAt(1, _variant_t(2L)));
  EXPECT_FALSE(set.SetValue(L"Missing", _variant_t(2L)));
  EXPECT_FALSE(set.SetValueAt(2, _variant_t(2L)));
}

TEST(PropertySet, CopySharesThePropertiesAndCloneDoesNot) {
  CPropertySet set;
  set.Add(Free(L"Baud", VT_UI4, _variant_t(9600u)));
  const CPropertySet copy(set);
  const std::shared_ptr<portlib::IPropertySet> clone = set.Clone();
  EXPECT_TRUE(clone->IsEqual(set, true));
  set.SetValue(L"Baud", _variant_t(19200u));
  EXPECT_EQ(Describe(copy.Find(L"Baud")->GetValue()), "vt19:19200");
  EXPECT_EQ(Describe(clone->Find(L"Baud")->GetValue()), "vt19:9600");
  EXPECT_FALSE(clone->IsEqual(set, true));
  EXPECT_TRUE(clone->IsEqual(set, false));
  EXPECT_NE(clone->Find(L"Baud"), nullptr);
}

TEST(PropertySet, IsEqualPairsPropertiesByPosition) {
  CPropertySet ab;
  ab.Add(Free(L"A", VT_I4, _variant_t(1L)));
  ab.Add(Free(L"B", VT_I4, _variant_t(2L)));
  CPropertySet ba;
  ba.Add(Free(L"B", VT_I4, _variant_t(2L)));
  ba.Add(Free(L"A", VT_I4, _variant_t(1L)));
  EXPECT_FALSE(ab.IsEqual(ba, true));
  ba.Clear();
  EXPECT_EQ(ba.Count(), 0u);
  EXPECT_FALSE(ab.IsEqual(ba, false));
}

TEST(PropertySet, TextIsEachPropertyFollowedBySemicolonAndReadsBack) {
  CPropertySet set;
  EXPECT_EQ(Narrow(set.ToText()), "");
  set.Add(Free(L"Parity", VT_I4, _variant_t(2L)));
  set.Add(std::make_shared<CProperty>(L"Baud", portlib::kReadOnly, VT_UI4, 0, 0, _variant_t(9600u),
                                      BaudOptions()));
  const std::string text = Narrow(set.ToText());
  EXPECT_EQ(text,
            "Id=\"Parity\",vt=VT_I4,Flags=0,PL=0,Value=2;"
            "Id=\"Baud\",AP=read-only,vt=VT_UI4,Flags=0,PL=0,Value=9600,"
            "Options={9600,\"9600\",1}|{19200,\"19200\",1};");
  CPropertySet read;
  read.Add(Free(L"Stale", VT_I4, _variant_t(1L)));
  read.FromText(set.ToText());
  EXPECT_TRUE(read.IsEqual(set, true));
  EXPECT_EQ(read.Find(L"Stale"), nullptr);
  read.FromText(L"");
  EXPECT_EQ(read.Count(), 0u);
}

TEST(PropertySet, RepeatedNameInTextKeepsTheFirst) {
  CPropertySet set;
  set.FromText(L"Id=\"A\",vt=VT_I4,Value=1;Id=\"A\",vt=VT_I4,Value=2;Id=\"B\",vt=VT_I4,Value=3");
  ASSERT_EQ(set.Count(), 2u);
  EXPECT_EQ(Describe(set.Find(L"A")->GetValue()), "vt3:1");
  EXPECT_EQ(Narrow(set.GetAt(1)->GetName()), "B");
}

TEST(PropertySet, BrokenMiddlePieceThrowsAfterTheFirstPropertyWasAdded) {
  const char* texts[] = {
      "Id=\"A\",vt=VT_I4,Value=1;;Id=\"B\",vt=VT_I4,Value=2;",
      "Id=\"A\",vt=VT_I4,Value=1;Id=\"X\",vt=VT_I4,Value=x;Id=\"B\",vt=VT_I4,Value=2;",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CPropertySet set;
    EXPECT_EQ(Thrown([&] { set.FromText(Wide(text).c_str()); }).GetError(), kErrorInvalidParameter);
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(Narrow(set.GetAt(0)->GetName()), "A");
    EXPECT_EQ(Describe(set.GetAt(0)->GetValue()), "vt3:1");
  }
}

TEST(PortFunction, CreatesAnEmptyParameterSet) {
  const portlib::CPortFunction function(L"EscapeCommFunction", 3);
  EXPECT_EQ(Narrow(function.GetName()), "EscapeCommFunction");
  EXPECT_EQ(function.GetFlag(), 3);
  const std::shared_ptr<portlib::IPropertySet> parameters = function.CreateParameters();
  ASSERT_NE(parameters, nullptr);
  EXPECT_EQ(parameters->Count(), 0u);
}

}  // namespace
