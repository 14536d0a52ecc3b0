#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/ole_variant.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "support/thrown.h"

namespace {

using namespace platform;
using portlib::COptionItem;
using portlib::COptionList;
using portlib::CProperty;
using portlib::IOption;
using portlib::kLocale1033;
using testsupport::Thrown;

std::string Narrow(const _bstr_t& text) { return WideToUtf8(portlib::BstrText(text)); }

// "TYPE:value", so that a wrong type shows as plainly as a wrong value.
std::string Describe(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_NULL:
      return "NULL";
    case VT_BSTR: {
      // The whole text, a NUL inside shown as \0.
      std::string text;
      for (const wchar_t c : portlib::BstrText(_bstr_t(value.bstrVal, true)))
        text += c == L'\0' ? std::string("\\0") : WideToUtf8(std::wstring(1, c));
      return "BSTR:" + text;
    }
    case VT_UI1:
      return "UI1:" + std::to_string(value.bVal);
    case VT_UI4:
      return "UI4:" + std::to_string(value.ulVal);
    case VT_I4:
      return "I4:" + std::to_string(value.lVal);
    case VT_INT:
      return "INT:" + std::to_string(value.intVal);
    case VT_BOOL:
      return "BOOL:" + std::to_string(value.boolVal);
    case VT_R4:
      return "R4:" + std::to_string(value.fltVal);
    case VT_R8:
      return "R8:" + std::to_string(value.dblVal);
    default:
      return "vt" + std::to_string(value.vt);
  }
}

std::vector<std::string> OptionValues(const portlib::IOptionList& list) {
  std::vector<std::string> values;
  for (std::uint32_t i = 0; i < list.Count(); ++i) values.push_back(Describe(list.GetAt(i)->GetValue()));
  return values;
}

COptionList BaudOptions() {
  COptionList options(VT_UI4, false);
  options.AddValue(_variant_t(9600u), L"9600", nullptr, 1, kLocale1033);
  options.AddValue(_variant_t(19200u), L"19200", nullptr, 1, kLocale1033);
  return options;
}

TEST(Property, ReadOnlyPropertyOnlyAnswersWhetherTheValueIsItsOwn) {
  CProperty baud(L"Baud", portlib::kReadOnly, VT_UI4, 0, 0, _variant_t(9600u));
  EXPECT_TRUE(baud.SetValue(_variant_t(L"9600"), kLocale1033));
  EXPECT_FALSE(baud.SetValue(_variant_t(19200u), kLocale1033));
  EXPECT_FALSE(baud.SetValue(_variant_t(), kLocale1033));
  EXPECT_EQ(Describe(baud.GetValue()), "UI4:9600");

  EXPECT_TRUE(baud.ForceSetValue(_variant_t(19200u)));
  EXPECT_EQ(Describe(baud.GetValue()), "UI4:19200");
  EXPECT_EQ(baud.GetAccess(), portlib::kReadOnly);
}

TEST(Property, EmptyOrNullClearsTheValueOfEveryKind) {
  const COptionList options = BaudOptions();
  std::vector<CProperty> properties = {
      CProperty(L"Free", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u)),
      CProperty(L"Options", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), options),
      CProperty(L"Range", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), _variant_t(1u),
                _variant_t(20000u)),
  };
  for (CProperty& property : properties) {
    SCOPED_TRACE(Narrow(property.GetName()));
    ASSERT_EQ(Describe(property.GetValue()), "UI4:9600");
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXPECT_TRUE(property.SetValue(null, kLocale1033));
    EXPECT_EQ(Describe(property.GetValue()), "NULL");
    EXPECT_TRUE(property.SetValue(_variant_t(9600u), kLocale1033));
    EXPECT_TRUE(property.SetValue(_variant_t(), kLocale1033));
    EXPECT_EQ(Describe(property.GetValue()), "EMPTY");
    EXPECT_EQ(Narrow(property.GetValueText(kLocale1033)), "");
  }
}

TEST(Property, OptionsPropertyTakesOnlyItsOptions) {
  CProperty baud(L"Baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), BaudOptions());
  EXPECT_EQ(baud.GetKind(), portlib::kOptionValue);
  EXPECT_TRUE(baud.SetValue(_variant_t(L"19200"), kLocale1033));
  EXPECT_EQ(Describe(baud.GetValue()), "UI4:19200");
  EXPECT_FALSE(baud.SetValue(_variant_t(300u), kLocale1033));
  EXPECT_FALSE(baud.SetValue(_variant_t(L"fast"), kLocale1033));
  EXPECT_EQ(Describe(baud.GetValue()), "UI4:19200");

  // A value outside the options given at construction leaves it empty.
  const CProperty unset(L"Baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(0), BaudOptions());
  EXPECT_EQ(Describe(unset.GetValue()), "EMPTY");

  COptionList parities(VT_BSTR, true);
  parities.AddValue(_variant_t(L"even"), nullptr, nullptr, 0, kLocale1033);
  parities.AddValue(_variant_t(L"odd"), nullptr, nullptr, 0, kLocale1033);
  CProperty parity(L"Parity", portlib::kFullAccess, VT_BSTR, 0, 0, _variant_t(), parities);
  EXPECT_FALSE(parity.SetValue(_variant_t(L"Even"), kLocale1033));
  EXPECT_TRUE(parity.SetValue(_variant_t(L"odd"), kLocale1033));
  EXPECT_EQ(Describe(parity.GetValue()), "BSTR:odd");
}

TEST(Property, HexFlagReadsAndShowsHexadecimalText) {
  CProperty hex(L"Char", portlib::kFullAccess, VT_UI1, portlib::kHexFlag, 0, _variant_t());
  EXPECT_TRUE(hex.SetValue(_variant_t(L"1Fh"), kLocale1033));
  EXPECT_EQ(Describe(hex.GetValue()), "UI1:31");
  EXPECT_EQ(Narrow(hex.GetValueText(kLocale1033)), "1F");

  CProperty plain(L"Char", portlib::kFullAccess, VT_UI1, 0, 0, _variant_t());
  EXPECT_FALSE(plain.SetValue(_variant_t(L"1Fh"), kLocale1033));
  EXPECT_EQ(Describe(plain.GetValue()), "EMPTY");
}

TEST(Property, RangeIncludesItsBounds) {
  struct Row {
    const char* name;
    VARTYPE type;
    _variant_t minimum;
    _variant_t maximum;
    _variant_t candidate;
    bool accepted;
  };
  const Row rows[] = {
      {"text of 3", VT_BSTR, _variant_t(1u), _variant_t(8u), _variant_t(L"abc"), true},
      {"text of 8", VT_BSTR, _variant_t(1u), _variant_t(8u), _variant_t(L"abcdefgh"), true},
      {"empty text", VT_BSTR, _variant_t(1u), _variant_t(8u), _variant_t(L""), false},
      {"text of 9", VT_BSTR, _variant_t(1u), _variant_t(8u), _variant_t(L"abcdefghi"), false},
      {"-10", VT_I4, _variant_t(-10L), _variant_t(10L), _variant_t(-10L), true},
      {"0 as text", VT_I4, _variant_t(-10L), _variant_t(10L), _variant_t(L"0"), true},
      {"10", VT_I4, _variant_t(-10L), _variant_t(10L), _variant_t(10L), true},
      {"11", VT_I4, _variant_t(-10L), _variant_t(10L), _variant_t(11L), false},
      {"-11", VT_I4, _variant_t(-10L), _variant_t(10L), _variant_t(-11L), false},
      {"0.75", VT_R8, _variant_t(0.5), _variant_t(1.5), _variant_t(0.75), true},
      {"just above", VT_R8, _variant_t(0.5), _variant_t(1.5), _variant_t(1.5000001), false},
      {"bound as text", VT_UI2, _variant_t(L"100"), _variant_t(L"200"), _variant_t(150L), true},
      {"unsigned", VT_UI4, _variant_t(1u), _variant_t(4000000000u), _variant_t(3999999999u), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CProperty range(L"R", portlib::kFullAccess, row.type, 0, 0, _variant_t(), row.minimum, row.maximum);
    EXPECT_EQ(range.GetKind(), portlib::kRangeValue);
    EXPECT_EQ(range.SetValue(row.candidate, kLocale1033), row.accepted);
    EXPECT_EQ(range.GetValue().vt, row.accepted ? row.type : VT_EMPTY);
  }
}

_variant_t Text(const wchar_t* text, std::size_t length) {
  return _variant_t(portlib::MakeBstr(std::wstring(text, length)));
}

// What SetValue makes of values that are easy to mishandle: NaN, texts with
// a NUL inside, the empty text in a number base.
TEST(Property, SetValueKeepsTextsWholeRefusesNaNAndReadsTheEmptyTextAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  COptionList texts(VT_BSTR, false);
  texts.AddValue(_variant_t(L"a"), nullptr, nullptr, 0, kLocale1033);
  texts.AddValue(Text(L"a\0b", 3), nullptr, nullptr, 0, kLocale1033);
  const auto range = [](VARTYPE type, const _variant_t& low, const _variant_t& high) {
    return CProperty(L"R", portlib::kFullAccess, type, 0, 0, _variant_t(), low, high);
  };
  const auto free = [](VARTYPE type, std::uint32_t flags) {
    return CProperty(L"F", portlib::kFullAccess, type, flags, 0, _variant_t());
  };
  const CProperty options(L"O", portlib::kFullAccess, VT_BSTR, 0, 0, _variant_t(), texts);
  struct Row {
    const char* name;
    CProperty property;
    _variant_t candidate;
    bool accepted;
    std::string value;
  };
  const Row rows[] = {
      {"NaN in an R8 range", range(VT_R8, _variant_t(0.5), _variant_t(1.5)), _variant_t(nan), false, "EMPTY"},
      {"NaN in an R4 range", range(VT_R4, _variant_t(-1.0f), _variant_t(1.0f)), _variant_t(fnan), false,
       "EMPTY"},
      {"NaN in an unbounded range", range(VT_R8, _variant_t(-inf), _variant_t(inf)), _variant_t(nan), false,
       "EMPTY"},
      {"a number against a NaN bound", range(VT_R8, _variant_t(nan), _variant_t(1.5)), _variant_t(1.0), false,
       "EMPTY"},
      {"infinity in an unbounded range", range(VT_R8, _variant_t(-inf), _variant_t(inf)), _variant_t(inf),
       true, "R8:inf"},
      {"free text with a NUL", free(VT_BSTR, 0), Text(L"a\0b", 3), true, "BSTR:a\\0b"},
      {"option text with a NUL", options, Text(L"a\0b", 3), true, "BSTR:a\\0b"},
      {"text that differs past a NUL", options, Text(L"a\0c", 3), false, "EMPTY"},
      {"text cut at its NUL", options, _variant_t(L"a"), true, "BSTR:a"},
      {"text range counts past a NUL", range(VT_BSTR, _variant_t(1u), _variant_t(2u)), Text(L"a\0b", 3),
       false, "EMPTY"},
      {"number text with a NUL", free(VT_I4, 0), Text(L"5\0007", 3), false, "EMPTY"},
      {"hex number text with a NUL", free(VT_UI1, portlib::kHexFlag), Text(L"5\0007", 3), false, "EMPTY"},
      {"empty text in hex, unsigned", free(VT_UI1, portlib::kHexFlag), _variant_t(L""), true, "UI1:0"},
      {"empty text in hex, signed", free(VT_I4, portlib::kHexFlag), _variant_t(L""), true, "I4:0"},
      {"blank text in hex", free(VT_UI4, portlib::kHexFlag), _variant_t(L" "), false, "EMPTY"},
  };
  EXPECT_EQ(options.GetOptions().Count(), 2u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CProperty property = row.property;
    EXPECT_EQ(property.SetValue(row.candidate, kLocale1033), row.accepted);
    EXPECT_EQ(Describe(property.GetValue()), row.value);
  }
}

TEST(Property, RangeOfATypeWithoutOrderThrowsUnsupportedType) {
  CProperty range(L"When", portlib::kFullAccess, VT_DATE, 0, 0, _variant_t(), _variant_t(1.0, VT_DATE),
                  _variant_t(2.0, VT_DATE));
  EXPECT_EQ(Thrown([&] { range.SetValue(_variant_t(1.5, VT_DATE), kLocale1033); }).GetError(),
            kErrorUnsupportedType);
}

TEST(Property, BooleanFreeOrRangePropertyBecomesOptionsFalseThenTrue) {
  const CProperty free(L"fParity", portlib::kFullAccess, VT_BOOL, 0, 0, _variant_t(true));
  const CProperty range(L"fNull", portlib::kFullAccess, VT_BOOL, 0, 0, _variant_t(), _variant_t(false),
                        _variant_t(true));
  for (const CProperty* property : {&free, &range}) {
    SCOPED_TRACE(Narrow(property->GetName()));
    EXPECT_EQ(property->GetKind(), portlib::kOptionValue);
    EXPECT_EQ(OptionValues(property->GetOptions()), (std::vector<std::string>{"BOOL:0", "BOOL:-1"}));
    EXPECT_EQ(Narrow(property->GetOptions().GetAt(0)->GetText(kLocale1033)), "False");
  }
  EXPECT_EQ(Describe(free.GetValue()), "BOOL:-1");
}

TEST(OptionList, ValueOrderSortsAndInsertionOrderKeepsButBothDropRepeats) {
  for (const bool insertionOrder : {false, true}) {
    SCOPED_TRACE(insertionOrder ? "insertion order" : "value order");
    COptionList list(VT_UI4, insertionOrder);
    EXPECT_TRUE(list.AddValue(_variant_t(19200u), nullptr, nullptr, 0, kLocale1033));
    EXPECT_TRUE(list.AddValue(_variant_t(L"9600"), nullptr, nullptr, 0, kLocale1033));
    EXPECT_FALSE(list.AddValue(_variant_t(19200L), L"again", nullptr, 0, kLocale1033));
    EXPECT_FALSE(
        list.Add(COptionItem(_variant_t(L"fast"), VT_EMPTY, nullptr, nullptr, 0, kLocale1033), kLocale1033));
    EXPECT_EQ(OptionValues(list), insertionOrder ? (std::vector<std::string>{"UI4:19200", "UI4:9600"})
                                                 : (std::vector<std::string>{"UI4:9600", "UI4:19200"}));
    EXPECT_TRUE(list.Contains(_variant_t(L"9600")));
    EXPECT_FALSE(list.Contains(_variant_t(300L)));
    EXPECT_EQ(list.GetAt(list.Count()), nullptr);
  }
}

TEST(OptionList, OptionThatDoesNotConvertThrowsInvalidParameter) {
  EXPECT_EQ(
      Thrown([] { COptionItem(_variant_t(L"fast"), VT_UI4, nullptr, nullptr, 0, kLocale1033); }).GetError(),
      kErrorInvalidParameter);
  COptionList list(VT_UI4, false);
  EXPECT_EQ(Thrown([&] { list.AddValue(_variant_t(L"fast"), nullptr, nullptr, 0, kLocale1033); }).GetError(),
            kErrorInvalidParameter);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(OptionList, EnumerationHandlesStartAtOneAndSurviveClearButNotAssign) {
  COptionList list(VT_I4, true);
  std::uint32_t handle = 77;
  EXPECT_EQ(list.First(handle), nullptr);
  EXPECT_EQ(handle, 77u);

  list.AddValue(_variant_t(1L), nullptr, nullptr, 0, kLocale1033);
  list.AddValue(_variant_t(2L), nullptr, nullptr, 0, kLocale1033);
  const IOption* option = list.First(handle);
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(handle, 1u);
  EXPECT_EQ(Describe(option->GetValue()), "I4:1");
  EXPECT_EQ(Describe(list.Next(handle)->GetValue()), "I4:2");
  EXPECT_EQ(list.Next(handle), nullptr);
  EXPECT_EQ(list.Next(handle), nullptr);
  std::uint32_t second = 0;
  list.First(second);
  EXPECT_EQ(second, 2u);
  EXPECT_TRUE(list.EndEnum(handle));
  EXPECT_FALSE(list.EndEnum(handle));
  EXPECT_EQ(list.Next(handle), nullptr);

  list.Clear(VT_NULL);
  EXPECT_EQ(list.GetType(), VT_I4);
  EXPECT_FALSE(list.EndEnum(second));
  list.AddValue(_variant_t(3L), nullptr, nullptr, 0, kLocale1033);
  list.First(handle);
  EXPECT_EQ(handle, 3u);

  list.Assign(COptionList(VT_I4, false));
  list.AddValue(_variant_t(4L), nullptr, nullptr, 0, kLocale1033);
  list.First(handle);
  EXPECT_EQ(handle, 1u);
}

TEST(OptionList, AssignConvertsOptionsToItsOwnTypeAndTakesTheOrder) {
  COptionList numbers(VT_I4, true);
  numbers.AddValue(_variant_t(2L), L"two", L"second", 5, kLocale1033);
  numbers.AddValue(_variant_t(1L), nullptr, nullptr, 0, kLocale1033);

  COptionList texts(VT_BSTR, false);
  texts.Assign(numbers);
  EXPECT_TRUE(texts.InsertionOrder());
  EXPECT_EQ(OptionValues(texts), (std::vector<std::string>{"BSTR:2", "BSTR:1"}));
  EXPECT_EQ(Narrow(texts.GetAt(0)->GetText(kLocale1033)), "two");
  EXPECT_EQ(Narrow(texts.GetAt(0)->GetText2()), "second");
  EXPECT_EQ(texts.GetAt(0)->GetFlag(), 5);
  EXPECT_EQ(Narrow(texts.GetAt(1)->GetText(kLocale1033)), "1");
  EXPECT_FALSE(texts.IsEqual(numbers));

  COptionList same(VT_I4, false);
  same.Assign(numbers);
  EXPECT_TRUE(same.IsEqual(numbers));
  same.Assign(same);
  EXPECT_EQ(same.Count(), 2u);
}

TEST(Property, DisplayTextIsTheTextOfTheOptionHeld) {
  COptionList controls(VT_INT, false);
  controls.AddValue(_variant_t(0), L"Disable", nullptr, 0, kLocale1033);
  controls.AddValue(_variant_t(1), L"Enable", nullptr, 0, kLocale1033);
  controls.AddValue(_variant_t(2), nullptr, nullptr, 0, kLocale1033);
  CProperty dtr(L"fDtrControl", portlib::kFullAccess, VT_INT, 0, 0, _variant_t(1), controls);
  EXPECT_EQ(Narrow(dtr.GetDisplayText(kLocale1033)), "Enable");
  EXPECT_EQ(Narrow(dtr.GetValueText(kLocale1033)), "1");
  dtr.SetValue(_variant_t(2), kLocale1033);
  EXPECT_EQ(Narrow(dtr.GetDisplayText(kLocale1033)), "2");
  // The construction, two display texts and a set each opened and ended one
  // enumeration.
  for (std::uint32_t used = 1; used <= 4; ++used) EXPECT_FALSE(dtr.GetOptions().EndEnum(used));
  std::uint32_t handle = 0;
  dtr.GetOptions().First(handle);
  EXPECT_EQ(handle, 5u);
}

TEST(Property, ArrayValueShowsItsByteCount) {
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
  const CProperty blob(L"Data", portlib::kFullAccess, VT_ARRAY | VT_UI1, 0, 0, _variant_t(bytes, false));
  EXPECT_EQ(Narrow(blob.GetValueText(kLocale1033)), "BLOB: 16 Bytes");

  // Every element counts, whatever the shape.
  VARIANT table;
  VariantInit(&table);
  table.vt = VT_ARRAY | VT_I4;
  const SAFEARRAYBOUND bounds[] = {{3, 0}, {4, 1}};
  table.parray = SafeArrayCreate(VT_I4, 2, bounds);
  const CProperty grid(L"Grid", portlib::kFullAccess, VT_ARRAY | VT_I4, 0, 0, _variant_t(table, false));
  EXPECT_EQ(Narrow(grid.GetValueText(kLocale1033)), "BLOB: 48 Bytes");
}

TEST(Property, IsEqualIgnoresFlagsPlAndFreeTextsAndValuesOnlyWhenAsked) {
  CProperty a(L"Baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), BaudOptions());
  CProperty b(L"Baud", portlib::kFullAccess, VT_UI4, 0x10, 7, _variant_t(19200u), BaudOptions());
  b.SetText1(L"shown");
  EXPECT_TRUE(a.IsEqual(b, false));
  EXPECT_FALSE(a.IsEqual(b, true));
  b.SetValue(_variant_t(9600u), kLocale1033);
  EXPECT_TRUE(a.IsEqual(b, true));

  const CProperty renamed(L"baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), BaudOptions());
  EXPECT_FALSE(a.IsEqual(renamed, false));
  COptionList fewer(VT_UI4, false);
  fewer.AddValue(_variant_t(9600u), L"9600", nullptr, 1, kLocale1033);
  const CProperty narrower(L"Baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), fewer);
  EXPECT_FALSE(a.IsEqual(narrower, true));
  const CProperty free(L"Baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u));
  EXPECT_FALSE(a.IsEqual(free, true));
}

TEST(Property, CloneIsDeepAndCarriesTheFreeTexts) {
  CProperty original(L"Baud", portlib::kFullAccess, VT_UI4, 0, 0, _variant_t(9600u), BaudOptions());
  original.SetText1(L"one");
  original.SetText2(L"two");
  const std::shared_ptr<portlib::IProperty> clone = original.Clone();
  EXPECT_TRUE(clone->IsEqual(original, true));
  EXPECT_EQ(Narrow(clone->GetText1()), "one");
  EXPECT_EQ(Narrow(clone->GetText2()), "two");
  EXPECT_TRUE(clone->SetValue(_variant_t(19200u), kLocale1033));
  EXPECT_EQ(Describe(original.GetValue()), "UI4:9600");
  EXPECT_EQ(original.GetConstraints(), nullptr);
  EXPECT_EQ(clone->GetConstraints(), nullptr);
}

TEST(Constraints, RulesAllowTheirValuesAndNoRuleAllowsAll) {
  portlib::CConstraintRule::ValueSet sevenBits{_variant_t(7L)};
  const portlib::CConstraintRule none(_variant_t(4L), {});
  const portlib::CConstraint byParity(L"Parity", {portlib::CConstraintRule(_variant_t(2L), sevenBits), none});
  EXPECT_EQ(byParity.Count(), 2u);
  EXPECT_TRUE(byParity.Allows(_variant_t(L"2"), _variant_t(7L)));
  EXPECT_FALSE(byParity.Allows(_variant_t(2L), _variant_t(8L)));
  EXPECT_FALSE(byParity.Allows(_variant_t(4L), _variant_t(7L)));
  EXPECT_TRUE(byParity.Allows(_variant_t(0L), _variant_t(8L)));

  const portlib::CConstraintTable table({byParity, portlib::CConstraint(L"BaudRate", {})});
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(Narrow(table.GetAt(0)->GetName()), "BaudRate");
  EXPECT_EQ(table.Find(L"Parity")->Count(), 2u);
  EXPECT_EQ(table.Find(L"parity"), nullptr);
  EXPECT_EQ(table.GetAt(2), nullptr);
}

}  // namespace
