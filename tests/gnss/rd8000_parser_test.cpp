/*
 * Feeds text messages to SPXRD8000MessageParser as byte chunks and compares the depth records it
 * hands back. Message and TypeTwo build input with a matching checksum; FeedAll pushes in the
 * chunks before it takes any record, so records have to pile up across Feed calls. Split, damaged,
 * unknown and oversized messages follow, and the pattern matcher's failure table is checked on its
 * own.
 */
#include "gnss/rd8000_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/trace_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "$" + body + "*" + the body's XOR in hex.
std::string Message(const std::string& body, bool upper = false) {
  // The cast keeps a character above 0x7F from being sign-extended, so the XOR stays within one
  // byte and fits the two digits.
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", sum);
  return "$" + body + "*" + digits;
}

// Counted from 0, the unit lands in field 11 and the value in field 12.
std::string TypeTwo(const std::string& unit, const std::string& value) {
  return "RD8K,2,a,b,c,d,e,f,g,h,i," + unit + "," + value;
}

std::vector<Rd8000DepthRecord> FeedAll(SPXRD8000MessageParser& parser,
                                       const std::vector<std::string>& chunks) {
  for (const std::string& chunk : chunks) parser.Feed(B(chunk));
  std::vector<Rd8000DepthRecord> values;
  parser.TakeValues(values);
  return values;
}

// Each entry tells where to go on after a mismatch at that position, -1 meaning with the next
// input byte; the extra last one serves after a full match. In ABAB a mismatch at position 2 gives
// -1, since falling back to position 0 would compare the same A again, and after a full match the
// final AB already counts as 2 matched bytes.
TEST(BytePatternMatcher, FailureTableIsTheOptimisedOne) {
  EXPECT_EQ(BytePatternMatcher(B("$RD8K")).failureTable(), (std::vector<std::int32_t>{-1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(BytePatternMatcher(B("AAAA")).failureTable(), (std::vector<std::int32_t>{-1, -1, -1, -1, 3}));
  EXPECT_EQ(BytePatternMatcher(B("ABAB")).failureTable(), (std::vector<std::int32_t>{-1, 0, -1, 0, 2}));
}

TEST(SPXRD8000MessageParser, DecodesTheTableOfMessages) {
  const std::string cm = Message(TypeTwo("cm", "250"));
  const std::string inches105 = Message(TypeTwo("inches", "105"));
  // 250 cm gives 2.5 and 50 inches 50 * 0.0254 = 1.27. The text 105 has two readings: 105 inches
  // (2.667), or 10 feet 5 inches, which is 125 inches (3.175). The text 125 gives only the second
  // kind, 12 feet 5 inches: 149 * 0.0254 = 3.7846.
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Rd8000DepthRecord> expected;
  } rows[] = {
      {"cm 250", {cm}, {{2.5, 0, 0, 0}}},
      {"inches below 100", {Message(TypeTwo("INCHES", "50"))}, {{1.27, 0, 0, 3}}},
      {"inches 105 with its feet-and-inches reading", {inches105}, {{2.667, 3.175, 1, 3}}},
      {"inches 125 as feet and inches only", {Message(TypeTwo("inches", "125"))}, {{3.7846, 0, 0, 3}}},
      {"type 1 reads field 8", {Message("RD8K,1,a,b,c,d,e,f,1.25")}, {{1.25, 0, 0, 0}}},
      {"split after $RD and inside the checksum",
       {cm.substr(0, 3), cm.substr(3, cm.size() - 4), cm.substr(cm.size() - 1)},
       {{2.5, 0, 0, 0}}},
      {"split between the * and its digits",
       {cm.substr(0, cm.size() - 2), cm.substr(cm.size() - 2)},
       {{2.5, 0, 0, 0}}},
      {"two in one chunk, garbage around",
       {"xx" + cm + "\r\n" + inches105 + "$RD"},
       {{2.5, 0, 0, 0}, {2.667, 3.175, 1, 3}}},
      {"upper-case checksum", {Message(TypeTwo("cm", "250"), true)}, {{2.5, 0, 0, 0}}},
      {"a false start before the marker", {"$RD$R", "D8" + cm.substr(4)}, {{2.5, 0, 0, 0}}},
      {"a bad checksum drops only its message", {cm.substr(0, cm.size() - 2) + "00" + cm}, {{2.5, 0, 0, 0}}},
      {"a message cut by the next one", {cm.substr(0, 12) + cm}, {{2.5, 0, 0, 0}}},
      {"an unknown type", {Message("RD8K,3,a,b,c,d,e,f,1.25")}, {}},
      {"an unknown unit", {Message(TypeTwo("mm", "250"))}, {}},
      {"an empty value", {Message(TypeTwo("cm", ""))}, {}},
      {"inches with a fraction past 100", {Message(TypeTwo("inches", "105.5"))}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new parser for each row, so that unfinished bytes such as a trailing $RD do not reach the
    // next one.
    SPXRD8000MessageParser parser;
    const std::vector<Rd8000DepthRecord> got = FeedAll(parser, row.chunks);
    ASSERT_EQ(got.size(), row.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].depth, row.expected[i].depth, 1e-9);
      EXPECT_NEAR(got[i].alternate, row.expected[i].alternate, 1e-9);
      EXPECT_EQ(got[i].hasAlternate, row.expected[i].hasAlternate);
      EXPECT_EQ(got[i].unit, row.expected[i].unit);
    }
  }
}

TEST(SPXRD8000MessageParser, OversizedMessageIsDroppedAndTheNextOneRead) {
  testsupport::TraceCapture trace;
  SPXRD8000MessageParser parser;
  const std::string longBody = TypeTwo("cm", std::string(600, '1'));
  const std::string good = Message(TypeTwo("cm", "250"));
  // In pieces, so that the bound holds for what is kept across chunks too.
  const std::string stream = "$" + longBody + "*00" + good;
  for (std::size_t at = 0; at < stream.size(); at += 37) parser.Feed(B(stream.substr(at, 37)));
  EXPECT_LE(parser.buffered(), SPXRD8000MessageParser::kMessageLimit);
  std::vector<Rd8000DepthRecord> values;
  ASSERT_TRUE(parser.TakeValues(values));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_DOUBLE_EQ(values[0].depth, 2.5);
  EXPECT_TRUE(trace.contains("SPXRD8000MessageParser: Message is too big."));
  EXPECT_FALSE(parser.TakeValues(values)) << "taken values are not handed out twice";
}

TEST(SPXRD8000MessageParser, MessageOfExactlyTheLimitIsRead) {
  // "$" + body + "*hh" is 512 bytes.
  const std::string head = TypeTwo("cm", "2");
  // The 4 covers the $, the * and two digits. The 29 bytes of head leave 479 zeros to add, a value
  // past the range of a double, and the test checks only the number of records.
  const std::string body = head + std::string(512 - 4 - head.size(), '0');
  const std::string message = Message(body);
  ASSERT_EQ(message.size(), 512u);
  SPXRD8000MessageParser parser;
  const auto values = FeedAll(parser, {message.substr(0, 100), message.substr(100)});
  ASSERT_EQ(values.size(), 1u);
  // One more zero makes 513 bytes. Message computes the checksum anew, so length is the only thing
  // wrong with it.
  SPXRD8000MessageParser longer;
  EXPECT_TRUE(FeedAll(longer, {Message(body + "0")}).empty());
}

}  // namespace
