/*
 * Checks how one field of a sentence is read as a real number or a 32-bit integer, and how a
 * sentence is cut into fields. Both number readers run through tables of field, verdict and value,
 * with -99 put in the target first so that a refused field can be seen to leave it alone. In the
 * tokenizer tests one FieldTokenizer walks through a text: each read starts where the last one
 * ended, and its flag picks the end character, false for the comma and true for the asterisk.
 */
#include "gnss/field_tokenizer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "support/scoped_locale.h"

namespace {

// value counts only where ok is true; a refused row is compared with the -99 set before the call.
struct RealRow {
  const char* field;
  bool ok;
  double value;
};

// The grammar exactly: blanks, an optional "-", digits, a fraction, and an
// exponent whose first character is always its sign.
const RealRow kReals[] = {
    {"", true, 0.0},
    {"12.5", true, 12.5},
    {"-3.25", true, -3.25},
    {" \t7", true, 7.0},
    {"4807.038", true, 4807.038},
    {".5", true, 0.5},
    {"5.", true, 5.0},
    {"-", true, 0.0},
    {"1e-2", true, 0.01},
    {"2E+3", true, 2000.0},
    {"1e5", true, 1.0},  // "5" is the sign; no exponent digits follow
    {"1e55", true, 1e5},
    {"1e", true, 1.0},
    {"1234567890.1234567", true, 1234567890.1234567},  // more digits than are exact
    {"0.00000000000000001", true, 1e-17},
    {"-0.1", true, -0.1},
    {"+1", false, 0.0},
    {"1x", false, 0.0},
    {"1.2.3", false, 0.0},
    {"1 ", false, 0.0},
    {"1,5", false, 0.0},
    {"1.5,1", false, 0.0},
    {"0x10", false, 0.0},
    {"nan", false, 0.0},
};

TEST(ParseRealNumber, FollowsTheGrammarAndLeavesTheTargetOnFailure) {
  for (const RealRow& row : kReals) {
    SCOPED_TRACE(std::string("field '") + row.field + "'");
    double value = -99.0;
    EXPECT_EQ(ParseRealNumber(row.field, value), row.ok);
    EXPECT_DOUBLE_EQ(value, row.ok ? row.value : -99.0);
  }
}

TEST(ParseRealNumber, ShortDecimalsRoundExactlyAsFromChars) {
  // The fast path must give the very same double, bit for bit.
  std::uint32_t seed = 44;
  // The fixed seed gives the same 20000 texts on every run, and the unsigned products wrap by
  // definition.
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int whole = static_cast<int>(seed % 100000);
    // The top four bits give 0 to 15, so this yields 1 to 9 digits: 15 % 9 + 1 = 7.
    const int digits = static_cast<int>(seed >> 28) % 9 + 1;
    seed = seed * 1664525u + 1013904223u;
    std::string text = (seed & 1) != 0 ? "-" : "";
    // With whole 4807, a remainder of 38120045 and 3 digits, the text is "4807.381". A short
    // remainder just gives a shorter fraction.
    text += std::to_string(whole) + "." +
            std::to_string(seed % 1000000000u).substr(0, static_cast<std::size_t>(digits));
    double expected = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    double value = 0.0;
    ASSERT_TRUE(ParseRealNumber(text, value)) << text;
    // Compared with ==, without the few units of slack that EXPECT_DOUBLE_EQ allows.
    ASSERT_EQ(value, expected) << text;
  }
}

TEST(ParseRealNumber, ReadsTheSameUnderACommaLocale) {
  // Only where such a locale is installed; the C locale needs no check.
  const testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  if (!comma.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  double value = 0.0;
  EXPECT_TRUE(ParseRealNumber("1234.5", value));
  EXPECT_DOUBLE_EQ(value, 1234.5);
  // strtod would follow the locale and take this comma as the decimal point.
  EXPECT_FALSE(ParseRealNumber("1234,5", value));
}

struct IntRow {
  const char* field;
  bool ok;
  std::int32_t value;
};

// Unlike a real number, an integer has its sign before the blanks: "- 5" is -5 but " -5" fails.
// The limit depends on the sign, so 2147483648 fails while -2147483648 passes, and leading zeros
// do not count towards it.
const IntRow kInts[] = {
    {"", true, 0},
    {"42", true, 42},
    {"-7", true, -7},
    {" \t5", true, 5},
    {"- 5", true, -5},
    {" -5", false, 0},
    {"4.0", false, 0},
    {"+3", false, 0},
    {"12a", false, 0},
    {"-", true, 0},
    {"2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"0000000000042", true, 42},
    {"2147483648", false, 0},
    {"99999999999999999999", false, 0},
};

TEST(ParseInteger, FollowsTheGrammarAndLeavesTheTargetOnFailure) {
  for (const IntRow& row : kInts) {
    SCOPED_TRACE(std::string("field '") + row.field + "'");
    std::int32_t value = -99;
    EXPECT_EQ(ParseInteger(row.field, value), row.ok);
    EXPECT_EQ(value, row.ok ? row.value : -99);
  }
}

// Makes one read per entry of terminators and copies each view, so the result does not depend on
// text staying alive.
std::vector<std::string> Fields(const std::string& text, const std::vector<bool>& terminators) {
  FieldTokenizer t(text.data(), text.size());
  std::vector<std::string> out;
  for (bool last : terminators) out.emplace_back(FieldTokenizer::ReadView(t, last));
  return out;
}

TEST(FieldTokenizer, SplitsAtTheEndCharacterAskedForAndRunsToTheEndWithoutOne) {
  EXPECT_EQ(Fields("$GPGSA,A,,3*1C", {false, false, false, true, false}),
            (std::vector<std::string>{"$GPGSA", "A", "", "3", "1C"}));
  // A last field read up to "*" keeps its commas.
  EXPECT_EQ(Fields("a,1.5,1*2F", {false, true}), (std::vector<std::string>{"a", "1.5,1"}));
  // No end character: the field takes the rest and nothing is left.
  EXPECT_EQ(Fields("abc", {false, false}), (std::vector<std::string>{"abc", ""}));
}

TEST(FieldTokenizer, QuotedFieldRunsToTheClosingQuoteAndDropsOneEndCharacter) {
  EXPECT_EQ(Fields("\"a,b\",c", {false, false}), (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(Fields("\"a\"x,c", {false, false}), (std::vector<std::string>{"a", "x"}));
  // No closing quote: an ordinary field.
  EXPECT_EQ(Fields("\"a,b", {false, false}), (std::vector<std::string>{"\"a", "b"}));
}

TEST(FieldTokenizer, ReadersStoreOnlyWhatParsesAndTextIsCutToItsBuffer) {
  const std::string text = "x1,2.5,abcdef";
  FieldTokenizer t(text.data(), text.size());
  std::int32_t i = 7;
  double d = 0.0;
  // Filled with 'q' so that the string comparison below holds only if ReadText writes the closing
  // zero itself: three characters of "abcdef" and the zero fill the four bytes.
  char buffer[4] = {'q', 'q', 'q', 'q'};
  EXPECT_FALSE(FieldTokenizer::ReadInt(t, i, false));
  EXPECT_EQ(i, 7);
  // The refused "x1" was still consumed, or this read would meet it again.
  EXPECT_TRUE(FieldTokenizer::ReadDouble(t, d, false));
  EXPECT_DOUBLE_EQ(d, 2.5);
  EXPECT_TRUE(FieldTokenizer::ReadText(t, buffer, sizeof buffer, false));
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
