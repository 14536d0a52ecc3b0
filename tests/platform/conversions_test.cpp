#include "platform/conversions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scoped_locale.h"

namespace {

using namespace vrnutils;

TEST(Conversions, HexDigitsAndPairs) {
  EXPECT_EQ(HexDigitValue(L'7'), 7);
  EXPECT_EQ(HexDigitValue(L'a'), 10);
  EXPECT_EQ(HexDigitValue(L'F'), 15);
  EXPECT_EQ(HexDigitValue(L'g'), -1);
  EXPECT_FALSE(IsHexDigit(L' '));
  std::uint32_t v = 99;
  EXPECT_TRUE(ParseHex(L"3Fzz", v, 2));
  EXPECT_EQ(v, 0x3Fu);
  EXPECT_TRUE(ParseHex("deadBEEF", v, 8));
  EXPECT_EQ(v, 0xDEADBEEFu);
  v = 99;
  EXPECT_FALSE(ParseHex(L"3", v, 2));  // the terminator is no digit
  EXPECT_FALSE(ParseHex(L"x1", v, 2));
  EXPECT_FALSE(ParseHex(L"123456789", v, 9));
  EXPECT_EQ(v, 99u);
}

TEST(Conversions, IntegerParsersTakeTheWholeText) {
  struct Row {
    const wchar_t* text;
    bool ok;
    std::int32_t value;
  };
  const Row rows[] = {
      {L"0", true, 0},
      {L"-17", true, -17},
      {L"+5", true, 5},
      {L"2147483647", true, 2147483647},
      {L"-2147483648", true, -2147483647 - 1},
      {L"2147483648", false, 0},
      {L"12abc", false, 0},
      {L" 1", false, 0},
      {L"1 ", false, 0},
      {L"", false, 0},
      {L"-", false, 0},
      {L"+-1", false, 0},
      {L"\u0661", false, 0},  // a non-ASCII digit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "text #" << (&row - rows));
    std::int32_t v = 123;
    EXPECT_EQ(ParseInt(row.text, v), row.ok);
    EXPECT_EQ(v, row.ok ? row.value : 123);
  }
  std::uint32_t u = 0;
  EXPECT_TRUE(ParseUnsigned(L"4294967295", u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(ParseUnsigned(L"-1", u));
  EXPECT_FALSE(ParseUnsigned(L"4294967296", u));
}

TEST(Conversions, DoublesReadAndWriteTheSameInAnyLocale) {
  const testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  double d = 0;
  EXPECT_TRUE(ParseDouble(L"12.5", d));
  EXPECT_EQ(d, 12.5);
  EXPECT_TRUE(ParseDouble(L"-1e3", d));
  EXPECT_EQ(d, -1000.0);
  EXPECT_FALSE(ParseDouble(L"12,5", d));
  EXPECT_FALSE(ParseDouble(L"inf", d));
  EXPECT_FALSE(ParseDouble(L"nan", d));
  EXPECT_EQ(DoubleToWideString(0.1), L"0.1");
  EXPECT_EQ(DoubleToWideString(-33.5), L"-33.5");
  double back = 0;
  EXPECT_TRUE(ParseDouble(DoubleToWideString(M_PI), back));
  EXPECT_EQ(back, M_PI);
}

TEST(Conversions, DecimalTextsAndEmptyTest) {
  EXPECT_EQ(IntToWideString(-2147483647 - 1), L"-2147483648");
  EXPECT_EQ(UnsignedToWideString(4294967295u), L"4294967295");
  EXPECT_EQ(ToWideString("COM5:"), L"COM5:");
  EXPECT_EQ(ToWideString(nullptr), L"");
  EXPECT_TRUE(IsEmptyText(L""));
  EXPECT_TRUE(IsEmptyText(nullptr));
  EXPECT_FALSE(IsEmptyText(L" "));
}

}  // namespace
