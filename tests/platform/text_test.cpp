/*
 * Checks that the string class and the formatting and codec functions turn text into exact
 * results, whatever the locale or however malformed the bytes. The string tests pin how
 * out-of-range positions and null input behave. The Format tests cover number printing, 64-bit
 * conversions and narrow text placed in wide formats, and the codec tests cover UTF-8 and
 * UTF-16LE. One test changes the process-wide C locale through a guard object, whose destructor
 * puts "C" back before the next test runs.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/vrn_string.h"

namespace {

// A locale whose decimal separator is a comma, when the machine has one.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    // setlocale returns null and changes nothing for a name the machine lacks, so the names are
    // tried in turn and the first one accepted stays in force.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        active_ = true;
        break;
      }
    }
  }
  ~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

TEST(VrnString, FindMidLeftAndEmptyTest) {
  const CVrnStringA s("dev/ser/a");
  EXPECT_EQ(s.Find("ser"), 4);
  EXPECT_EQ(s.Find("x"), -1);
  // The search starts at index 4, past the slash at 3, yet the result 7 is counted from the start
  // of the string.
  EXPECT_EQ(s.Find('/', 4), 7);
  EXPECT_EQ(s.Find('/', 100), -1);
  EXPECT_EQ(s.Mid(4), "ser/a");
  EXPECT_EQ(s.Mid(4, 3), "ser");
  EXPECT_EQ(s.Mid(20), "");
  // A negative start is raised to 0 while the count stays 3; shortening the count by the same
  // amount would give an empty string.
  EXPECT_EQ(s.Mid(-3, 3), "dev");
  EXPECT_EQ(s.Left(3), "dev");
  EXPECT_EQ(s.Left(50), "dev/ser/a");
  EXPECT_TRUE(CVrnStringA().IsEmpty());
  EXPECT_TRUE(CVrnStringA(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_FALSE(s.IsEmpty());
}

TEST(VrnString, TrimAndUpperCase) {
  CVrnStringW w(L" \t abc \r\n");
  EXPECT_EQ(CVrnStringW(w).TrimLeft(), L"abc \r\n");
  EXPECT_EQ(CVrnStringW(w).TrimRight(), L" \t abc");
  EXPECT_EQ(w.Trim(), L"abc");
  EXPECT_EQ(CVrnStringW(L"   ").Trim(), L"");
  EXPECT_EQ(CVrnStringA("xxaxx").TrimLeft('x'), "axx");
  EXPECT_EQ(CVrnStringA("xxaxx").TrimRight('x'), "xxa");
  EXPECT_EQ(CVrnStringW(L"aa:bb:cc:dd:ee:ff, ä").MakeUpper(), L"AA:BB:CC:DD:EE:FF, ä");
}

TEST(VrnString, ComparesAndOrdersLikeItsText) {
  EXPECT_EQ(CVrnStringA("abc"), CVrnStringA("abc"));
  EXPECT_NE(CVrnStringA("abc"), CVrnStringA("abd"));
  EXPECT_LT(CVrnStringA("ab"), CVrnStringA("abc"));
  EXPECT_TRUE(CVrnStringW(L"x") == L"x");
  EXPECT_EQ(CVrnStringA("a") + CVrnStringA("b"), "ab");
}

TEST(VrnString, FormatGrowsPastAnyFixedBuffer) {
  const std::wstring longText(5000, L'q');
  CVrnStringW w;
  // 5000 letters and two brackets make 5002. Below, 3000 letters and "|42" make 3003, and the tail
  // is read back to show that the end was not cut.
  w.Format(L"<%ls>", longText.c_str());
  EXPECT_EQ(w.GetLength(), 5002);
  CVrnStringA a;
  a.Format("%s|%d", std::string(3000, 'z').c_str(), 42);
  EXPECT_EQ(a.GetLength(), 3003);
  EXPECT_EQ(a.Mid(3000), "|42");
}

TEST(Format, NumbersIgnoreTheProcessLocale) {
  DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale on this machine";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Without this check the expectations below could pass under a dot locale and prove nothing.
  ASSERT_STREQ(probe, "1,5") << "the locale did not take";
  EXPECT_EQ(platform::Format("%.2f", 3.25), "3.25");
  EXPECT_EQ(platform::Format(L"%.2f|%ls", 3.25, L"ä"), L"3.25|ä");
}

TEST(Format, SixtyFourBitFormatsOfTheOriginalAreUnderstood) {
  // The largest unsigned 64-bit value shows a wrong width or sign at once: read as signed it would
  // print -1.
  const std::uint64_t big = 18446744073709551615ull;
  EXPECT_EQ(platform::Format(L"%I64u", big), L"18446744073709551615");
  EXPECT_EQ(platform::Format(L"%03I64u|%I64d", std::uint64_t{7}, std::int64_t{-5}), L"007|-5");
  // "%%" has to be passed over as a pair, or the "%I64u" after it would be taken for a second
  // conversion with no argument.
  EXPECT_EQ(platform::Format(L"%I64u %%I64u", big), L"18446744073709551615 %I64u");
}

TEST(Format, NarrowTextInAWideFormatIsUtf8) {
  EXPECT_EQ(platform::Format(L"%s", "gr\xC3\xBC\xC3\x9F"), L"grüß");
}

TEST(Format, NarrowBytesOutsideUtf8InAWideFormatAreLatin1) {
  struct Row {
    const char* narrow;
    const wchar_t* expected;
  };
  // 0xE9 opens a three-byte UTF-8 sequence that 't' cannot continue, so it becomes U+00E9 by
  // itself. The last row shows that the fallback works per byte: the valid four bytes still decode
  // to one character and only 0xFF is taken as Latin-1.
  const Row rows[] = {
      {"\xE9t\xE9", L"\u00E9t\u00E9"},
      {"\xC3", L"\u00C3"},        // a sequence cut short at the end
      {"a\xC3(b", L"a\u00C3(b"},  // and before a byte that cannot continue it
      {"\xC3\xA9", L"\u00E9"},    // valid UTF-8 still decodes
      {"\xF0\x9F\x98\x80\xFF", L"\U0001F600\u00FF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.narrow);
    EXPECT_EQ(platform::Format(L"<%s>", row.narrow), std::wstring(L"<") + row.expected + L">");
  }
}

TEST(Format, NarrowTextKeepsItsWidthPrecisionAndTheArgumentsAround) {
  // There is no closing zero, so "%.2s" must read no more than two bytes.
  const char unterminated[3] = {'\xE9', 't', '\xE9'};
  // Width counts characters of the result, not input bytes: the two bytes C3 A9 become one
  // character, so width 3 adds two spaces. The star also takes an argument of its own, and a
  // miscount there would shift the later ones.
  EXPECT_EQ(platform::Format(L"%d|%-3s|%*s|%.2s|%I64d|%ls|%.1f|%c|%%", 7, "\xE9", 3, "\xC3\xA9", unterminated,
                             std::int64_t{-5}, L"w", 2.5, 'x'),
            L"7|\u00E9  |  \u00E9|\u00E9t|-5|w|2.5|x|%");
}

TEST(Format, WideTextStopsShortOfTheCapAcrossItsPieces) {
  const std::wstring half(platform::kMaxFormattedChars / 2, L'x');
  // With a cap of 10, half is 5 long and under is 9, which fits. One character more, from text or
  // from the literal '|', gives an empty result instead of a cut one.
  const std::wstring under = half + half.substr(1);
  EXPECT_EQ(platform::Format(L"%ls%ls", half.c_str(), half.substr(1).c_str()), under);
  EXPECT_EQ(platform::Format(L"%ls%ls", half.c_str(), half.c_str()), L"");
  EXPECT_EQ(platform::Format(L"%ls%ls|", half.c_str(), half.substr(1).c_str()), L"");
  const std::string narrow(platform::kMaxFormattedChars, '\xE9');
  EXPECT_EQ(platform::Format(L"%s", narrow.c_str()), L"");
}

TEST(Format, PositionalArgumentsInAWideFormatStillFormat) {
  EXPECT_EQ(platform::Format(L"%2$ls-%1$d", 5, L"x"), L"x-5");
}

TEST(TextCodec, Utf8RoundTripAndLatin1Fallback) {
  // The characters take one, two, three and four bytes in UTF-8, so each encoded length is
  // covered.
  const std::wstring text = L"A\u00E9\u4E2D\U0001F600";
  EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(text)), text);
  EXPECT_EQ(platform::WideToUtf8(L"\u00E9"), "\xC3\xA9");
  // Invalid UTF-8 bytes are kept as Latin-1 characters.
  EXPECT_EQ(platform::Utf8ToWide("a\xE9z\xC3"), L"a\u00E9z\u00C3");
  // An overlong form is not UTF-8.
  EXPECT_EQ(platform::Utf8ToWide("\xC0\xAF"), L"\u00C0\u00AF");
}

TEST(TextCodec, Utf16LeUsesSurrogatePairsBeyondTheBasicPlane) {
  const auto bytes = platform::WideToUtf16Le(L"A\U0001F600");
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits 0x200
  // give DE00, each stored low byte first.
  const std::vector<std::uint8_t> expected = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(platform::Utf16LeToWide(bytes.data(), bytes.size()), L"A\U0001F600");
}

TEST(TextCodec, BrokenUtf16LeDecodesWithoutLosingTheRest) {
  // A lone high surrogate, then 'B', then an odd trailing byte.
  const std::uint8_t bytes[] = {0x00, 0xD8, 0x42, 0x00, 0x43};
  // The lone surrogate becomes U+FFFD without swallowing the 'B' after it, and the single last
  // byte is dropped.
  EXPECT_EQ(platform::Utf16LeToWide(bytes, sizeof bytes), L"\uFFFDB");
}

}  // namespace
