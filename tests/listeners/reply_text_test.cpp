/*
 * Checks the helpers that read receiver reply texts: telling replies from other messages, taking a
 * leading whole number, trimming, and reading a double. Most cases feed literal texts and fix what
 * comes back for bad, empty or overlong input.
 */
#include "listeners/reply_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "support/listener_kit.h"
#include "support/scoped_locale.h"

namespace {

using namespace reply_text;

TEST(ReplyText, RepliesAreTextOrErrorRepliesAndNothingElse) {
  const auto text = testsupport::Reply("TAG", "body");
  const auto error = testsupport::Error("TAG", "body");
  CKVLMessage_EpochEnd other;
  EXPECT_EQ(AsReply(text.get()), text.get());
  EXPECT_EQ(AsReply(error.get()), error.get());
  EXPECT_EQ(AsReply(&other), nullptr);
  EXPECT_EQ(AsReply(nullptr), nullptr);
}

// Leading blanks and one sign are taken, then digits up to the first other character. The sign
// must touch its digits, so "- 4" gives 0, and a number too big for 64 bits stops at the limit
// instead of wrapping.
TEST(ReplyText, LeadingNumbersFollowTheWideLongRule) {
  struct Row {
    const char* text;
    std::int64_t value;
  };
  const Row rows[] = {
      {"12", 12},
      {"  -7x", -7},
      {"+3", 3},
      {"", 0},
      {"abc", 0},
      {"- 4", 0},
      {"\t\n9", 9},
      {"2000000000", 2000000000},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(LeadingNumber(std::string_view(row.text)), row.value);
    const std::string narrow(row.text);
    EXPECT_EQ(LeadingNumber(std::wstring(narrow.begin(), narrow.end())), row.value);
  }
}

TEST(ReplyText, TrimmingAndDoublesDoNotDependOnTheLocale) {
  EXPECT_EQ(Trimmed(L" \t a b \r\n"), L"a b");
  EXPECT_EQ(Trimmed(L"   "), L"");
  // Under a locale with a decimal comma the point must still be the decimal sign: " 12.5e1,3"
  // reads as 125 and stops at the comma.
  const testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  double value = -1.0;
  EXPECT_TRUE(ParseDouble(L" 12.5e1,3", value));
  EXPECT_EQ(value, 125.0);
  EXPECT_TRUE(ParseDouble(L"-0.25", value));
  EXPECT_EQ(value, -0.25);
  EXPECT_TRUE(ParseDouble(L"+4", value));
  EXPECT_EQ(value, 4.0);
  // A value no row could give, so the last check shows that a failed parse leaves the output
  // alone.
  value = 9.0;
  EXPECT_FALSE(ParseDouble(L"x1", value));
  EXPECT_FALSE(ParseDouble(L"", value));
  EXPECT_FALSE(ParseDouble(L"+-1", value));
  EXPECT_EQ(value, 9.0);
}

// The used count starts at the text's beginning, blanks included: "  1.5e2s," takes 2 + 5 = 7. An
// exponent without digits is given back, so "1.5e" takes 3. On failure both outputs keep what they
// held, here 0 and 99.
TEST(ReplyText, ADoubleSaysHowMuchOfTheTextItTook) {
  const struct {
    const wchar_t* text;
    bool ok;
    double value;
    std::size_t used;
  } rows[] = {
      {L"55d45m", true, 55.0, 2},  {L"  1.5e2s,", true, 150.0, 7},
      {L"+0.25,x", true, 0.25, 5}, {L"-7", true, -7.0, 2},
      {L"1.5e", true, 1.5, 3},     {L"\u00e97", false, 0, 99},
      {L" d", false, 0, 99},       {L"", false, 0, 99},
  };
  for (const auto& row : rows) {
    double value = 0.0;
    std::size_t used = 99;
    EXPECT_EQ(ParseDouble(row.text, value, used), row.ok) << row.text;
    EXPECT_EQ(value, row.value) << row.text;
    EXPECT_EQ(used, row.used) << row.text;
  }
}

}  // namespace
