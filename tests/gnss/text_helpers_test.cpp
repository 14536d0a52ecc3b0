#include "gnss/text_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(TextHelpers, FormatWithoutConversionsIsTheFormatItself) {
  EXPECT_EQ(vrn_printf("no conversions here").str(), "no conversions here");
  EXPECT_EQ(vrn_printf("%s:%d %02X", "host", 2101, 0xA).str(), "host:2101 0A");
}

TEST(TextHelpers, WideTextIsWrittenAsUtf8WhateverTheLocale) {
  // In the "C" locale a bare snprintf fails the whole text on "ä".
  EXPECT_EQ(vrn_printf("Host: %ls:%d", L"c\u00e4ster", 80).str(), "Host: c\xc3\xa4ster:80");
}

TEST(TextHelpers, ConcatenationsCopyTheirOperands) {
  const CVrnStringW left(L"ab");
  const CVrnStringW right(L"cd");
  EXPECT_EQ((left + L"cd").str(), L"abcd");
  EXPECT_EQ((L"cd" + left).str(), L"cdab");
  EXPECT_EQ((left + right).str(), L"abcd");
  EXPECT_EQ(left.str(), L"ab");
  EXPECT_EQ(right.str(), L"cd");
  // With an empty text each gives a copy of the other operand.
  EXPECT_EQ((left + L"").str(), L"ab");
  EXPECT_EQ((L"" + left).str(), L"ab");
  EXPECT_EQ((CVrnStringW() + right).str(), L"cd");
}

}  // namespace
