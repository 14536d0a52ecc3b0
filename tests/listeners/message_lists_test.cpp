/*
 * Checks a text that is gathered from pieces under a cap, and the choice of a rule by the
 * substrings a message contains. Once a piece has been refused the text takes no more until
 * replace() or clear() starts it anew, so it never has a gap.
 */
#include "listeners/message_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "support/trace_capture.h"

namespace {

TEST(PiecedText, PiecesPastTheCapArePassedOverWithOneTraceLine) {
  testsupport::TraceCapture trace;
  PiecedText text("Owner", 10);
  EXPECT_TRUE(text.append(L"{1234"));
  EXPECT_TRUE(text.append(L"5678"));
  EXPECT_FALSE(text.append(L"90"));  // 11 characters would not fit
  EXPECT_FALSE(text.append(L"x"));   // would fit, but a piece before it is missing
  // Even an empty piece is refused while one is missing.
  EXPECT_FALSE(text.append(L""));
  EXPECT_EQ(text.text(), L"{12345678");
  EXPECT_EQ(trace.count("[Owner] text at its cap of 10 characters"), 1);

  // Starting anew takes pieces again, and traces again at the next fill.
  text.replace(L"{ab");
  // 3 + 6 = 9 of 10 characters; the "hi" that follows would make 11.
  EXPECT_TRUE(text.append(L"cdefg}"));
  EXPECT_EQ(text.text(), L"{abcdefg}");
  EXPECT_FALSE(text.append(L"hi"));
  EXPECT_EQ(trace.count("[Owner] text at its cap of 10 characters"), 2);
  text.clear();
  // Exactly the cap still fits.
  EXPECT_TRUE(text.append(L"0123456789"));
  EXPECT_EQ(text.text().size(), 10u);
}

TEST(PiecedText, APieceThatStartsAnewIsCutToTheCap) {
  testsupport::TraceCapture trace;
  PiecedText text("Owner", 4);
  text.replace(L"{abcdef}");
  EXPECT_EQ(text.text(), L"{abc");
  EXPECT_TRUE(trace.contains("[Owner] a piece of 8 characters is cut to the text's cap of 4"));
}

TEST(MatchMessageSets, TheFirstRuleWhoseSetsAllOccurAfterTheFirstCharacterWins) {
  constexpr MessageSetRule rules[] = {{1, {L"a=", L"b="}}, {2, {L"a="}}, {3, {}}};
  // The order of the sets within the text does not matter.
  EXPECT_EQ(MatchMessageSets(L"{b=,a=}", rules, 9), 1);
  EXPECT_EQ(MatchMessageSets(L"{a=}", rules, 9), 2);
  // The "a=" at position 0 does not count, so rules 1 and 2 both fail.
  EXPECT_EQ(MatchMessageSets(L"a=,b=", rules, 9), 3);  // a rule without sets always holds
  constexpr MessageSetRule none[] = {{1, {L"a="}}};
  // No rule holds, so the fallback passed as the last argument is returned.
  EXPECT_EQ(MatchMessageSets(L"a=", none, 9), 9);
  EXPECT_EQ(MatchMessageSets(L"", none, 9), 9);
}

}  // namespace
