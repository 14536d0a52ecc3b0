#include "ports/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_codec.h"
#include "support/bytes.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"

namespace vrn::comm::vrn_ports {
namespace {

TEST(IniFile, SetCreatesSectionWithItsNameAndReplacesAValue) {
  IniFile ini;
  std::wstring value = L"untouched";
  EXPECT_FALSE(ini.Lookup(L"Pin", L"K", value));
  EXPECT_EQ(value, L"untouched");
  ini.Set(L"Pin", L"K", L"one");
  ini.Set(L"Pin", L"K", L"two");
  ASSERT_TRUE(ini.Lookup(L"Pin", L"K", value));
  EXPECT_EQ(value, L"two");
  EXPECT_EQ(ini.sections().at(L"Pin").name, L"Pin");
  EXPECT_EQ(ini.sections().at(L"Pin").values.size(), 1u);
  // Names are compared exactly.
  EXPECT_EQ(ini.GetString(L"pin", L"K", L"none"), L"none");
  EXPECT_EQ(ini.GetString(L"Pin", L"k", L"none"), L"none");
}

// The whole text must be a number, under any process locale.
TEST(IniFile, NumbersParseOnlyWholeTexts) {
  testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  const struct {
    const wchar_t* text;
    std::int32_t asInt;
    std::uint32_t asUInt;
    double asDouble;
  } rows[] = {
      {L"12", 12, 12u, 12.0},
      {L"-5", -5, 99u, -5.0},
      {L"12abc", -1, 99u, -1.5},
      {L" 12", -1, 99u, -1.5},
      {L"12 ", -1, 99u, -1.5},
      {L"", -1, 99u, -1.5},
      {L"1.5", -1, 99u, 1.5},
      {L"1,5", -1, 99u, -1.5},
      {L"4294967295", -1, 4294967295u, 4294967295.0},
      {L"2147483648", -1, 2147483648u, 2147483648.0},
  };
  for (const auto& row : rows) {
    IniFile ini;
    ini.Set(L"S", L"k", row.text);
    const std::string name = platform::WideToUtf8(row.text);
    EXPECT_EQ(ini.GetInt(L"S", L"k", -1), row.asInt) << '"' << name << '"';
    EXPECT_EQ(ini.GetUInt(L"S", L"k", 99u), row.asUInt) << '"' << name << '"';
    EXPECT_EQ(ini.GetDouble(L"S", L"k", -1.5), row.asDouble) << '"' << name << '"';
  }
  IniFile empty;
  EXPECT_EQ(empty.GetInt(L"S", L"k", 7), 7);
  EXPECT_EQ(empty.GetUInt(L"S", L"k", 7u), 7u);
  EXPECT_EQ(empty.GetDouble(L"S", L"k", 7.5), 7.5);
}

TEST(IniFile, NumberTextsReadBackUnchangedThroughTheFile) {
  testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  testsupport::TempDir dir;
  const std::wstring path = testsupport::Wide(dir.file("n.ini"));
  IniFile ini;
  ini.SetInt(L"S", L"i", -2147483647 - 1);
  ini.SetUInt(L"S", L"u", 4294967295u);
  ini.SetDouble(L"S", L"d", 0.1);
  ASSERT_TRUE(ini.Write(path));
  IniFile back;
  ASSERT_TRUE(back.Read(path));
  EXPECT_EQ(back.GetInt(L"S", L"i", 0), -2147483647 - 1);
  EXPECT_EQ(back.GetUInt(L"S", L"u", 0u), 4294967295u);
  EXPECT_EQ(back.GetDouble(L"S", L"d", 0.0), 0.1);
  EXPECT_EQ(back.GetString(L"S", L"d", L""), L"0.1");
}

TEST(IniFile, ParseBoolReadsTrimmedYesNoWordsElseTheDefault) {
  const struct {
    const wchar_t* text;  // null: no key
    int expected;         // -1: the default
  } rows[] = {
      {nullptr, -1}, {L"", -1},       {L"0", 0},   {L"1", 1},        {L" 1 ", 1}, {L"\t0\r", 0},
      {L"yes", 1},   {L" Yes ", 1},   {L"YES", 1}, {L"no", 0},       {L"No", 0},  {L"true", 1},
      {L"TRUE", 1},  {L"False", 0},   {L"2", -1},  {L"01", -1},      {L"-1", -1}, {L"y", -1},
      {L"   ", -1},  {L"yes no", -1}, {L"on", -1}, {L"n\u00F8", -1},
  };
  for (const auto& row : rows) {
    IniFile ini;
    if (row.text != nullptr) ini.Set(L"BTParam", L"k", row.text);
    const std::string name = row.text == nullptr ? "(missing)" : platform::WideToUtf8(row.text);
    for (const bool defaultValue : {false, true}) {
      const bool expected = row.expected < 0 ? defaultValue : row.expected == 1;
      EXPECT_EQ(ini.ParseBool(L"BTParam", L"k", defaultValue), expected)
          << '"' << name << "\" default " << defaultValue;
    }
  }
}

TEST(IniFile, KeysAreUpperCasedByAsciiRulesWhateverTheLocale) {
  testsupport::ScopedLocale locale(testsupport::kDecimalCommaLocale);
  if (!locale.active()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  EXPECT_EQ(UpperCaseKey(L"00:0a:3a:fe:dc:b9"), L"00:0A:3A:FE:DC:B9");
  EXPECT_EQ(UpperCaseKey(L"\u00E9t\u00E9 \u00DF"), L"\u00E9T\u00E9 \u00DF");
}

}  // namespace
}  // namespace vrn::comm::vrn_ports
