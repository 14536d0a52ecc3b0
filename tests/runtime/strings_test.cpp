/*
 * Checks the wide-string helpers, mostly with tables whose rows pair an input with its exact
 * result and are run in a loop under a trace that names the row. Output arguments often start with
 * stale text, which shows that a helper replaces its target and does not append to it. Some tests
 * change state shared by the whole process, namely the current number format, the string resources
 * and LC_ALL; they undo this with scope objects or a reset call, so that later tests start from
 * the usual state.
 */
#include "runtime/strings.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <climits>
#include <cstdlib>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/resources.h"

namespace {

using namespace aux_std;

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Trimming stops at the first other character, white space included: with a blank as the
// character, " \ta \t " loses only its outer blanks and the tabs protect what lies between. A text
// made only of the character becomes empty.
TEST(Strings, TrimRemovesOnlyTheGivenCharacterAtTheEnds) {
  struct Row {
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    std::wstring (*trim)(std::wstring);
    const wchar_t* text;
    const wchar_t* expected;
  };
  auto left = [](std::wstring t) { return TrimLeft(t, L' '); };
  auto right = [](std::wstring t) { return TrimRight(t, L' '); };
  auto both = [](std::wstring t) { return Trim(t, L' '); };
  auto quotes = [](std::wstring t) { return Trim(t, L'"'); };
  const Row rows[] = {
      {left, L"  a b  ", L"a b  "},
      {right, L"  a b  ", L"  a b"},
      {both, L"  a b  ", L"a b"},
      {both, L"     ", L""},
      {left, L"   ", L""},
      {right, L"   ", L""},
      {both, L"\ta\t", L"\ta\t"},
      {both, L" \ta \t ", L"\ta \t"},
      {both, L"", L""},
      {quotes, L"\"\"x\"y\"\"", L"x\"y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    EXPECT_EQ(row.trim(row.text), row.expected);
  }
}

// After a replacement the search goes on behind the inserted text. Starting over would shrink
// three backslashes to one instead of two, and would never end for "a" replaced by "aa". An empty
// search text matches nothing and leaves the text as it is.
TEST(Strings, ReplaceAllIsOnePassThatNeverSearchesInsertedText) {
  struct Row {
    const wchar_t* text;
    const wchar_t* what;
    const wchar_t* with;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {L"a\\\\\\b", L"\\\\", L"\\", L"a\\\\b"},  // three backslashes leave two
      {L"aaa", L"a", L"aa", L"aaaaaa"},          // the inserted text is not searched again
      {L"abcabc", L"bc", L"", L"aa"},           {L"x", L"y", L"z", L"x"},
      {L"%s-%s", L"%s", L"%ls", L"%ls-%ls"},    {L"abc", L"", L"z", L"abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    // ReplaceAll works in place, so each row gets its own copy.
    std::wstring text = row.text;
    ReplaceAll(text, row.what, row.with);
    EXPECT_EQ(text, row.expected);
  }
}

// The result is the difference of the first unequal characters, not just a sign. "ab" against
// "abc" compares the end, read as 0, with 'c' and gives -99. The limit n cuts both texts: with 2,
// "abc" and "abd" are equal.
TEST(Strings, CompareReadsPastTheEndAsZeroAndReturnsTheDifference) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    std::size_t n;
    int expected;
  };
  // npos is the largest size value and so means no limit.
  constexpr std::size_t all = std::wstring::npos;
  const Row rows[] = {
      {L"abc", L"abd", all, 'c' - 'd'},
      {L"ab", L"abc", all, -'c'},
      {L"abc", L"ab", all, 'c'},
      {L"abc", L"abd", 2, 0},
      {L"abc", L"abd", 0, 0},
      {L"", L"", all, 0},
      {L"same", L"same", all, 0},
      {L"b", L"a", all, 1},
      // Unsigned: a character at the top of the 16-bit range sorts after ASCII.
      {L"\xFFFF", L"a", all, 0xFFFF - 'a'},
      {L"\x8000", L"\x7FFF", all, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.a) + " / " + Narrow(row.b));
    EXPECT_EQ(Compare(row.a, row.b, row.n), row.expected);
  }
}

TEST(Strings, CompareNoCaseAndLess) {
  EXPECT_EQ(CompareNoCase(L"Edit", L"EDIT"), 0);
  // Case folding must also cover accented letters, not just ASCII.
  EXPECT_EQ(CompareNoCase(L"\u00C9t\u00E9", L"\u00E9T\u00C9"), 0);
  EXPECT_LT(CompareNoCase(L"Edit", L"EDITS"), 0);
  // Only the first two characters count, so the differing third ones do not matter.
  EXPECT_EQ(CompareNoCase(L"abX", L"ABy", 2), 0);
  EXPECT_TRUE(Less(L"ab", L"abc"));
  EXPECT_FALSE(Less(L"abc", L"ab"));
  EXPECT_FALSE(Less(L"abc", L"abc"));
  // 'B' is 66 and 'a' is 97; an order that ignored case would put them the other way round.
  EXPECT_TRUE(Less(L"B", L"a"));  // case counts
}

// The accented letters are the real check: in the C locale a program starts with, the C library's
// own conversion need not change them.
TEST(Strings, MakeUpperDoesNotDependOnTheProcessLocale) {
  std::wstring text = L"edit \u00e9t\u00e9 1";
  MakeUpper(text);
  EXPECT_EQ(text, L"EDIT \u00C9T\u00C9 1");
}

// I64 is the Microsoft size prefix. The GNU library would read it as a flag followed by a width of
// 64, so without translation the number would be padded to 64 columns.
TEST(Strings, FormatTranslatesTheOriginalsSixtyFourBitConversions) {
  struct Row {
    std::wstring actual;
    const wchar_t* expected;
  };
  auto format = [](const wchar_t* f, auto... args) {
    // Must be gone afterwards, even when the format is empty.
    std::wstring out = L"previous";
    Format(out, f, args...);
    return out;
  };
  const Row rows[] = {
      {format(L"%ls%03I64u", L",", 7ULL), L",007"},
      {format(L"%I64u", 18446744073709551615ULL), L"18446744073709551615"},
      {format(L"%I64d", -9223372036854775807LL - 1), L"-9223372036854775808"},
      {format(L"%d (0x%X)", 12345, 12345u), L"12345 (0x3039)"},
      {format(L"%ls=%.2f", L"x", 1.5), L"x=1.50"},
      {format(L""), L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.expected));
    EXPECT_EQ(row.actual, row.expected);
  }
}

// The brackets add two characters, so an input of 1023 gives a text of 1025. The standard wide
// formatting call reports a short buffer only as a failure, without the size it needs, so the
// lengths step closely past 1024 and then far beyond it.
TEST(Strings, FormatReturnsTextsLongerThanItsFirstBufferWhole) {
  for (std::size_t length : {1023u, 1024u, 1025u, 5000u}) {
    const std::wstring input(length, L'x');
    std::wstring out;
    Format(out, L"<%ls>", input.c_str());
    EXPECT_EQ(out, L"<" + input + L">") << length;
  }
}

TEST(Strings, LoadStringReadsTheLibrarysOwnStrings) {
  struct Row {
    unsigned id;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {101, L"System error"}, {106, L"OK"},     {107, L"Cancel"}, {108, L"Abort"},
      {109, L"Retry"},        {110, L"Ignore"}, {111, L"Yes"},    {112, L"No"},
  };
  for (const Row& row : rows) {
    std::wstring text = L"stale";
    EXPECT_TRUE(LoadString(text, platform::LibraryModule(), row.id)) << row.id;
    EXPECT_EQ(text, row.expected) << row.id;
  }
  // A null module stands for the library itself.
  std::wstring text = L"stale";
  EXPECT_TRUE(LoadString(text, nullptr, 101));
  EXPECT_EQ(text, L"System error");
  // An unknown id gives false and also clears the text, so no stale value can be taken for the
  // string.
  EXPECT_FALSE(LoadString(text, platform::LibraryModule(), 9999));
  EXPECT_EQ(text, L"");
  // Only its address is used, as the handle of a module that has no strings.
  int elsewhere = 0;
  text = L"stale";
  EXPECT_FALSE(LoadString(text, &elsewhere, 101));  // another module has none of our strings
  EXPECT_EQ(text, L"");
}

// A resource must come back whole at any length, with 255, 256 and 511 lying next to powers of two
// where a fixed buffer would cut it.
TEST(Strings, LoadStringLoadsLongTextsWhole) {
  for (std::size_t length : {255u, 256u, 511u, 600u}) {
    const std::wstring longText(length, L'w');
    platform::SetStringResourceForTest(4000, longText);
    std::wstring text;
    EXPECT_TRUE(LoadString(text, platform::LibraryModule(), 4000));
    EXPECT_EQ(text, longText) << length;
  }
  // An empty string counts as missing: the load returns false.
  platform::SetStringResourceForTest(4000, L"");
  std::wstring text;
  EXPECT_FALSE(LoadString(text, platform::LibraryModule(), 4000));
  // The replaced strings are shared by the process, so they are reset for the tests that follow.
  platform::ResetStringResourcesForTest();
}

// A length of -1 reads up to the terminator, a positive length takes exactly that many bytes, and
// 0, other negative values and a null pointer give an empty text. Bytes that are not valid UTF-8
// fall back to Latin-1. In Windows-1252 the bytes 80 and 9F map to U+20AC and U+0178, while 81 has
// no character there and keeps its value.
TEST(Strings, A2WKeepsTheLengthRules) {
  struct Row {
    const char* text;
    int length;
    unsigned codePage;
    std::wstring expected;
  };
  const Row rows[] = {
      {"abc", -1, 0, L"abc"},  // terminator not part of the result
      {"abc", 2, 0, L"ab"},
      {"a\0b", 3, 0, std::wstring(L"a\0b", 3)},  // an explicit length keeps a NUL
      {"abc", 0, 0, L""},
      {"abc", -2, 0, L""},
      {nullptr, -1, 0, L""},
      {"", -1, 0, L""},
      {"\xC3\xA9t\xC3\xA9", -1, kCodePageUtf8, L"\u00E9t\u00E9"},
      {"\xC3\xA9", -1, 0, L"\u00E9"},                // the system code page is UTF-8
      {"caf\xE9", -1, kCodePageUtf8, L"caf\u00E9"},  // not UTF-8: taken as Latin-1
      {"caf\xE9", -1, kCodePageLatin1, L"caf\u00E9"},
      {"\x80\xE9", -1, kCodePageLatin1, L"\u0080\u00E9"},
      {"\x80\x9F\x81\xE9", -1, kCodePageWindows1252, L"\u20AC\u0178\u0081\u00E9"},
      {"\xF0\x9F\x98\x80", -1, 936, L"\U0001F600"},  // an unknown code page reads as UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.expected));
    EXPECT_EQ(A2W(row.text, row.length, row.codePage, 0), row.expected);
  }
  // The string overload goes by the size of the string, so the NUL inside survives.
  EXPECT_EQ(A2W(std::string("x\0y", 3)), std::wstring(L"x\0y", 3));
}

// A character the code page lacks becomes '?'. The euro sign has no Latin-1 byte but is 80 in
// Windows-1252, and since that byte is taken, U+0080 becomes '?'. U+0081 goes back to the byte 81,
// which matches the way A2W reads it.
TEST(Strings, W2AKeepsTheLengthRules) {
  struct Row {
    const wchar_t* text;
    int length;
    unsigned codePage;
    std::string expected;
  };
  const Row rows[] = {
      {L"abc", -1, 0, "abc"},
      {L"abc", 1, 0, "a"},
      {L"abc", 0, 0, ""},
      {nullptr, -1, 0, ""},
      {L"\u00E9", -1, 0, "\xC3\xA9"},
      {L"\u00E9\u20AC", -1, kCodePageUtf8, "\xC3\xA9\xE2\x82\xAC"},
      {L"\u00E9\u20AC", -1, kCodePageLatin1, "\xE9?"},
      {L"\u00E9\u20AC\u0080", -1, kCodePageWindows1252, "\xE9\x80?"},
      {L"\u0081", -1, kCodePageWindows1252, "\x81"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(W2A(row.text, row.length, row.codePage, 0), row.expected);
  }
  EXPECT_EQ(W2A(std::wstring(L"x\0y", 3)), std::string("x\0y", 3));
  // Goes out and back through the default code page, which can hold characters beyond the 16-bit
  // range.
  EXPECT_EQ(A2W(W2A(L"\U0001F600 \u00E9")), L"\U0001F600 \u00E9");
}

// Without keepEmpty just one empty element is dropped, the one after a final separator; those at
// the front or in the middle stay. So ";" gives one empty element, or two with keepEmpty. An empty
// text gives no elements either way, and an empty separator gives the whole text as one.
TEST(Strings, SplitYieldsEmptyElementsAsSpecified) {
  struct Row {
    const wchar_t* text;
    const wchar_t* separator;
    bool keepEmpty;
    std::vector<std::wstring> expected;
  };
  const Row rows[] = {
      {L"a,,b", L",", false, {L"a", L"", L"b"}},
      {L"a,b,", L",", false, {L"a", L"b"}},
      {L"a,b,", L",", true, {L"a", L"b", L""}},
      {L",a", L",", false, {L"", L"a"}},
      {L";", L";", false, {L""}},
      {L";", L";", true, {L"", L""}},
      {L"a;b", L";", false, {L"a", L"b"}},
      {L"", L";", false, {}},
      {L"", L";", true, {}},
      {L"abc", L";", true, {L"abc"}},
      {L"1::2::", L"::", true, {L"1", L"2", L""}},
      {L"1:2", L"::", false, {L"1:2"}},
      {L"abc", L"", false, {L"abc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text) + " at " + Narrow(row.separator) + (row.keepEmpty ? " keep" : ""));
    // Split must clear the container before filling it.
    std::vector<std::wstring> vec{L"stale"};
    Split(row.text, row.separator, vec, row.keepEmpty);
    EXPECT_EQ(vec, row.expected);
    std::list<std::wstring> list{L"stale"};
    Split(row.text, row.separator, list, row.keepEmpty);
    EXPECT_EQ(std::vector<std::wstring>(list.begin(), list.end()), row.expected);
    // The overload that takes a character can only be compared where the separator is exactly one
    // character; "::" and the empty one are left out.
    if (std::wstring(row.separator).size() == 1) {
      std::vector<std::wstring> byChar{L"stale"};
      Split(row.text, row.separator[0], byChar, row.keepEmpty);
      EXPECT_EQ(byChar, row.expected);
    }
  }
}

// Sets just the two values that grouping needs; the other fields keep their defaults.
CNumberFormat Grouped(const wchar_t* separator, int grouping) {
  CNumberFormat format;
  format.thousandSeparator = separator;
  format.grouping = grouping;
  return format;
}

// Digits are cut into equal pieces from the right, and pieces behind the first keep their zeros:
// 1000001 by threes gives 1, 000 and 001. A group size of 0 or below turns grouping off. The
// largest 64-bit value has 20 digits, so a size of 19 splits off one digit and 25 splits nothing,
// although ten to that power does not fit in 64 bits.
TEST(Strings, FormatGroupedNumberBuildsPiecesFromTheRight) {
  struct Row {
    const wchar_t* separator;
    int grouping;
    std::uint64_t value;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {L",", 3, 0, L"0"},
      {L",", 3, 999, L"999"},
      {L",", 3, 1000, L"1,000"},
      {L",", 3, 1234567, L"1,234,567"},
      {L",", 3, 1000001, L"1,000,001"},
      {L",", 3, 18446744073709551615ULL, L"18,446,744,073,709,551,615"},
      {L",", 0, 18446744073709551615ULL, L"18446744073709551615"},
      {L",", 0, 0, L"0"},
      {L".", 3, 1000000, L"1.000.000"},
      {L"\u202F", 3, 12345, L"12\u202F345"},
      {L"", 3, 1234567, L"1234567"},
      // Pieces after the first have as many digits as the group.
      {L",", 2, 12345, L"1,23,45"},
      {L",", 1, 12, L"1,2"},
      {L",", 4, 10000500, L"1000,0500"},
      {L",", 19, 18446744073709551615ULL, L"1,8446744073709551615"},
      {L",", 25, 18446744073709551615ULL, L"18446744073709551615"},
      {L",", -1, 1234, L"1234"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.expected));
    // Becomes the current format for this row only; FormatGroupedNumber takes no format and reads
    // the current one.
    ScopedNumberFormat format(Grouped(row.separator, row.grouping));
    EXPECT_EQ(FormatGroupedNumber(row.value), row.expected);
  }
}

// Scopes nest: leaving the inner one brings back the outer format, and leaving that one brings
// back the very object that was current at the start, which the comparison of addresses shows.
TEST(Strings, ScopedNumberFormatRestoresTheGlobalOne) {
  const CNumberFormat& user = GetNumberFormat();
  const std::wstring separator = user.GetThousandSeparator();
  {
    ScopedNumberFormat outer(Grouped(L",", 3));
    {
      ScopedNumberFormat inner(Grouped(L"'", 3));
      EXPECT_EQ(FormatGroupedNumber(1000), L"1'000");
    }
    EXPECT_EQ(FormatGroupedNumber(1000), L"1,000");
    EXPECT_EQ(GetNumberFormat().GetGrouping(), 3);
  }
  EXPECT_EQ(&GetNumberFormat(), &user);
  EXPECT_EQ(GetNumberFormat().GetThousandSeparator(), separator);
}

// Sets LC_ALL for the scope and restores it.
class ScopedLcAll {
 public:
  explicit ScopedLcAll(const char* value) {
    // Copied before setenv runs, because the pointer from getenv may no longer be valid after the
    // variable changes.
    if (const char* old = std::getenv("LC_ALL")) previous_ = old;
    ::setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (previous_) {
      ::setenv("LC_ALL", previous_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }

 private:
  // Empty means the variable was not set, which differs from set to an empty text; the destructor
  // then removes it again.
  std::optional<std::string> previous_;
};

TEST(Strings, NumberFormatComesFromTheUsersLocale) {
  {
    // Lives in an inner block so that the variable is restored before the German scope saves it.
    ScopedLcAll c("C");
    const CNumberFormat format = CNumberFormat::FromUserLocale();
    EXPECT_EQ(format.decimalSeparator, L".");
    EXPECT_EQ(format.GetThousandSeparator(), L"");
    EXPECT_EQ(format.GetGrouping(), 0);
    EXPECT_EQ(format.negativeSign, L"-");
    EXPECT_EQ(format.negativeNumberMode, 1);
    // The C locale itself states no number of digits (its field holds CHAR_MAX), so 2 has to come
    // from a default.
    EXPECT_EQ(format.digits, 2);
    EXPECT_EQ(format.leadingZero, 1);
  }
  ScopedLcAll german("de_DE.UTF-8");
  // Finds out whether the system has the locale. If it does not, the test is skipped, since the
  // values below could not be right; the scope object still restores LC_ALL on that early return.
  const locale_t probe = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (probe == static_cast<locale_t>(0))
    GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  ::freelocale(probe);
  const CNumberFormat format = CNumberFormat::FromUserLocale();
  EXPECT_EQ(format.decimalSeparator, L",");
  EXPECT_EQ(format.GetThousandSeparator(), L".");
  EXPECT_EQ(format.GetGrouping(), 3);
}

}  // namespace
