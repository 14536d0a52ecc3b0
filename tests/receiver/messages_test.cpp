/*
 * Checks the message factory, the descriptor table and the decoders with frames that are sound,
 * short, altered or cut off. A frame is two id characters, three hex digits for the body length,
 * then the body, which ends in a check of zero, one or two bytes. The tests pass such bytes
 * through Decode to an object from the factory or from a stream's descriptors, then read its
 * validity, length, contents and trace lines. Decoding changes the object in place, so some tests
 * decode twice on one object to see what the second frame leaves behind.
 */
#include "receiver/messages.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "receiver/data_messages.h"
#include "receiver/link_messages.h"
#include "receiver/machine_messages.h"
#include "receiver/message_stream.h"
#include "receiver/nmea_messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"
#include "support/bytes.h"
#include "support/trace_capture.h"

namespace {

using namespace std::string_literals;
using testsupport::Bytes;
using testsupport::ByteVector;
using K = CKVLMessage;

// BuildKVLFrame adds the head and the check, and the length digits count payload plus check: 29
// bytes with a one-byte check are announced as 01E, which is 30.
std::vector<unsigned char> Frame(std::string_view id, K::ECheckSumType kind, std::size_t payload,
                                 char fill = '\x21') {
  return BuildKVLFrame(id, kind, std::string(payload, fill));
}

// Decodes from a heap block of exactly the frame's size, so that a read past
// it is caught.
void Decode(CKVLMessage& m, const std::vector<unsigned char>& frame) {
  auto exact = std::make_unique<unsigned char[]>(frame.size());
  std::copy(frame.begin(), frame.end(), exact.get());
  m.decodeFrame(exact.get(), frame.size());
}

// An object that has decoded nothing is invalid, with body length 0 and sub-id -1. The loop
// includes 47 and 48, which have no row in the descriptor table, so the factory must know ids that
// the table does not.
TEST(MessagesTest, FactoryMakesAPrototypeForEveryReceiverId) {
  for (std::int32_t id = 2; id <= 110; ++id) {
    auto m = CreateKVLMessage(id);
    ASSERT_NE(m, nullptr) << id;
    EXPECT_EQ(m->id(), id);
    EXPECT_EQ(m->subId(), -1);
    EXPECT_FALSE(m->isValid());
    EXPECT_EQ(m->getBodyLength(), 0);
  }
  for (std::int32_t id : {-1, 0, 1, 111, 400}) EXPECT_EQ(CreateKVLMessage(id), nullptr) << id;
  EXPECT_NE(dynamic_cast<CKVLMessage_RE*>(CreateKVLMessage(2).get()), nullptr);
  EXPECT_NE(dynamic_cast<CKVLMessage_ER*>(CreateKVLMessage(3).get()), nullptr);
  EXPECT_NE(dynamic_cast<CKVLMessage_EpochEnd*>(CreateKVLMessage(4).get()), nullptr);
  EXPECT_NE(dynamic_cast<CKVLFrameMessage*>(CreateKVLMessage(47).get()), nullptr);
}

// Every message of the receiver and NMEA families: one made for each
// receiver id, one of each NMEA class.
std::vector<std::unique_ptr<CKVLMessage>> EveryMessage() {
  std::vector<std::unique_ptr<CKVLMessage>> all;
  for (std::int32_t id = 2; id <= 110; ++id) all.push_back(CreateKVLMessage(id));
  all.push_back(std::make_unique<NmeaTextReply>());
  all.push_back(std::make_unique<NmeaGgaMessage>());
  all.push_back(std::make_unique<NmeaGstMessage>());
  all.push_back(std::make_unique<NmeaGrsMessage>());
  all.push_back(std::make_unique<NmeaGsaMessage>());
  all.push_back(std::make_unique<NmeaGsvMessage>());
  all.push_back(std::make_unique<NmeaRmcMessage>());
  return all;
}

// Compares the run-time type with the answer by id, in both directions: a foreign id that is
// claimed fails, and so does an own id that is not. dynamic_cast also accepts derived classes, so
// a base such as CKVLTextMessage must claim the ids of both RE and ER.
template <class C>
void ExpectTakenExactlyAsItsClass(const char* name, const std::vector<std::unique_ptr<CKVLMessage>>& all) {
  for (const auto& m : all) {
    const bool ofClass = dynamic_cast<const C*>(m.get()) != nullptr;
    EXPECT_EQ(MessageCarries<C>(m->id()), ofClass) << name << " and id " << m->id();
    if (ofClass) {
      EXPECT_EQ(MessageAs<C>(m.get()), m.get()) << name;
    }
  }
}

// A consumer takes a message as its class by the id alone: each class must
// claim exactly the ids whose messages are of that class.
TEST(MessagesTest, EachClassClaimsExactlyTheIdsOfItsMessages) {
  const auto all = EveryMessage();
// #C turns the class name into the text shown on failure, so the name cannot differ from the type
// tested.
#define SONDREL_EXPECT_TAKEN(C) ExpectTakenExactlyAsItsClass<C>(#C, all);
  SONDREL_EXPECT_TAKEN(CKVLTextMessage)
  SONDREL_EXPECT_TAKEN(CKVLGenericFrameMessage)
  SONDREL_EXPECT_TAKEN(CKVLMessage_RE)
  SONDREL_EXPECT_TAKEN(CKVLMessage_ER)
  SONDREL_EXPECT_TAKEN(CKVLMessage_EpochEnd)
  SONDREL_EXPECT_TAKEN(CKVLMessage_Chunk)
  SONDREL_EXPECT_TAKEN(CKVLMessage_XS)
  SONDREL_EXPECT_TAKEN(CKVLMessage_Tilde)
  SONDREL_EXPECT_TAKEN(CKVLMessage_PG)
  SONDREL_EXPECT_TAKEN(CKVLMessage_VG)
  SONDREL_EXPECT_TAKEN(CKVLMessage_DP)
  SONDREL_EXPECT_TAKEN(CKVLMessage_SP)
  SONDREL_EXPECT_TAKEN(CKVLMessage_SG)
  SONDREL_EXPECT_TAKEN(CKVLMessage_GT)
  SONDREL_EXPECT_TAKEN(CKVLMessage_UO)
  SONDREL_EXPECT_TAKEN(CKVLMessage_DO)
  SONDREL_EXPECT_TAKEN(CKVLMessage_BI)
  SONDREL_EXPECT_TAKEN(CKVLMessage_LC)
  SONDREL_EXPECT_TAKEN(CKVLMessage_sA)
  SONDREL_EXPECT_TAKEN(CKVLMessage_PS)
  SONDREL_EXPECT_TAKEN(CKVLMessage_LH)
  SONDREL_EXPECT_TAKEN(CKVLMessage_SI)
  SONDREL_EXPECT_TAKEN(CKVLMessage_WS)
  SONDREL_EXPECT_TAKEN(CKVLMessage_SS)
  SONDREL_EXPECT_TAKEN(CKVLMessage_PI)
  SONDREL_EXPECT_TAKEN(CKVLMessage_rD)
  SONDREL_EXPECT_TAKEN(CKVLMessage_rM)
  SONDREL_EXPECT_TAKEN(CKVLMessage_ME)
  SONDREL_EXPECT_TAKEN(CKVLMessage_DN)
  SONDREL_EXPECT_TAKEN(CKVLMessage_RR)
  SONDREL_EXPECT_TAKEN(CKVLMessage_MW)
  SONDREL_EXPECT_TAKEN(CKVLMessage_ND)
  SONDREL_EXPECT_TAKEN(CKVLMessage_NB)
  SONDREL_EXPECT_TAKEN(CKVLMessage_DL)
  SONDREL_EXPECT_TAKEN(CKVLMessage_DC)
  SONDREL_EXPECT_TAKEN(CKVLMessage_TX)
  SONDREL_EXPECT_TAKEN(CKVLMessage_RP)
  SONDREL_EXPECT_TAKEN(CKVLMessage_LB)
  SONDREL_EXPECT_TAKEN(CKVLMessage_PB)
  SONDREL_EXPECT_TAKEN(CKVLMessage_CT)
  SONDREL_EXPECT_TAKEN(CKVLMessage_BE)
  SONDREL_EXPECT_TAKEN(CKVLMessage_BD)
  SONDREL_EXPECT_TAKEN(CKVLMessage_SD)
  SONDREL_EXPECT_TAKEN(CKVLMessage_Bs)
  SONDREL_EXPECT_TAKEN(NmeaTextReply)
  SONDREL_EXPECT_TAKEN(NmeaGgaMessage)
  SONDREL_EXPECT_TAKEN(NmeaGstMessage)
  SONDREL_EXPECT_TAKEN(NmeaGrsMessage)
  SONDREL_EXPECT_TAKEN(NmeaGsaMessage)
  SONDREL_EXPECT_TAKEN(NmeaGsvMessage)
  SONDREL_EXPECT_TAKEN(NmeaRmcMessage)
#undef SONDREL_EXPECT_TAKEN
}

// The totals fit together: ids 2 to 110 are 109, without 47 and 48 they are 107, the second row of
// id 46 makes 108 and the terminating row 109.
TEST(MessagesTest, DescriptorTableEndsWithItsTerminatingRowAndNamesQeTwice) {
  const auto rows = KVLBuiltInDescriptors();
  ASSERT_EQ(rows.size(), 109u);
  EXPECT_STREQ(rows.back().idText, "");
  EXPECT_EQ(rows.back().numericId, 3);
  std::map<std::string, int> count;
  std::map<int, int> idCount;
  // Stops before the terminating row, whose id 3 also belongs to an ordinary row and would be
  // counted twice.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    ++count[rows[i].idText];
    ++idCount[rows[i].numericId];
  }
  // Read before count["QE"], because operator[] adds a missing key and could raise the size. For
  // the same reason 47 and 48 are looked up with count().
  EXPECT_EQ(count.size(), 107u);
  EXPECT_EQ(count["QE"], 2);
  EXPECT_EQ(idCount.count(47), 0u);
  EXPECT_EQ(idCount.count(48), 0u);
  for (int id = 2; id <= 110; ++id)
    if (id != 47 && id != 48) {
      EXPECT_EQ(idCount[id], id == 46 ? 2 : 1) << id;
    }

  // The stream gives every row, the terminating one too, its own object.
  CKVLMessageBuffer stream;
  const auto& d = stream.GetDescriptors();
  ASSERT_EQ(d.size(), rows.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    ASSERT_NE(d[i].prototype, nullptr) << i;
    EXPECT_EQ(d[i].prototype->id(), rows[i].numericId) << i;
  }
  EXPECT_FALSE(d.back().hasId);
}

struct CheckRow {
  const char* id;
  K::ECheckSumType kind;
  // Counts the body with its check but without the five bytes of head.
  int minLength;
  // The body filler; some contents need a value of their own to be valid.
  char fill = '\x21';
};

// The check of each decoded id, by behaviour: a frame of the least length
// with its checksum passes; one byte shorter, or altered, fails.
TEST(MessagesTest, EachIdChecksItsKindAndLeastLength) {
  const CheckRow rows[] = {
      {"||", K::CS_BINARY, 1},
      {"~~", K::CS_BINARY, 5},
      {">>", K::CS_TEXT, 3},
      {"PG", K::CS_BINARY, 30},
      {"VG", K::CS_BINARY, 18},
      {"DP", K::CS_BINARY, 14},
      {"SP", K::CS_BINARY, 42},
      {"PS", K::CS_BINARY, 9},
      {"SG", K::CS_BINARY, 18},
      {"GT", K::CS_BINARY, 7},
      {"UO", K::CS_BINARY, 24},
      // No entries (LH, Lh); kind 6, the short form (PB). A data-link text
      // needs its record count, so DL is checked with its decoder.
      {"LH", K::CS_BINARY, 11, '\0'},
      {"Lh", K::CS_BINARY, 11, '\0'},
      {"DO", K::CS_BINARY, 5},
      {"DC", K::CS_BINARY, 5},
      {"SI", K::CS_BINARY, 1},
      {"BI", K::CS_BINARY, 28},
      {"TX", K::CS_TEXT, 10},
      {"RP", K::CS_TEXT, 12},
      {"WS", K::CS_TEXT, 7},
      {"QS", K::CS_TEXT, 7},
      {"LS", K::CS_TEXT, 7},
      {"BS", K::CS_TEXT, 7},
      {"GS", K::CS_TEXT, 7},
      {"NS", K::CS_TEXT, 7},
      {"Is", K::CS_TEXT, 7},
      {"SS", K::CS_BINARY, 1},
      {"PI", K::CS_BINARY, 1},
      {"rD", K::CS_CRC16, 18},
      {"rM", K::CS_CRC16, 18},
      {"LC", K::CS_BINARY, 28},
      {"sA", K::CS_BINARY, 68},
      {"LB", K::CS_BINARY, 26},
      {"PB", K::CS_BINARY, 41, '\x06'},
      {"==", K::CS_NONE, 1},
      {"JP", K::CS_NONE, 1},
      {"QE", K::CS_NONE, 1},
      {"S1", K::CS_NONE, 1},
  };
  CKVLMessageBuffer stream;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    CKVLMessage* m = nullptr;
    // The stream owns the prototypes, so m is good only while the stream lives. QE has two rows
    // and the search ends at the first. hasId is asked before the text, as the terminating row has
    // no two characters to compare.
    for (const auto& d : stream.GetDescriptors())
      if (d.hasId && std::string_view(d.idText, 2) == row.id) {
        m = d.prototype.get();
        break;
      }
    ASSERT_NE(m, nullptr);
    // Bytes taken by the check: one for CS_BINARY, none for CS_NONE, two for CS_TEXT and CS_CRC16.
    // For rD that leaves a payload of 18 - 2 = 16.
    const int check = row.kind == K::CS_BINARY ? 1 : row.kind == K::CS_NONE ? 0 : 2;
    const auto good = Frame(row.id, row.kind, static_cast<std::size_t>(row.minLength - check), row.fill);
    testsupport::TraceCapture trace;
    Decode(*m, good);
    EXPECT_TRUE(m->isValid());
    EXPECT_EQ(m->getBodyLength(), row.minLength);
    // A body that is only its check cannot lose a payload byte: for SS, 1 - 1 - 1 is -1, which as
    // a size_t would ask for a huge string.
    if (row.minLength - check >= 1) {
      Decode(*m, Frame(row.id, row.kind, static_cast<std::size_t>(row.minLength - check - 1), row.fill));
      EXPECT_FALSE(m->isValid());
    }
    if (row.kind != K::CS_NONE) {
      auto altered = good;
      // The last byte belongs to the check, so length and payload stay as in the good frame and
      // only the check can fail.
      altered[altered.size() - 1] ^= 0x04;
      Decode(*m, altered);
      EXPECT_FALSE(m->isValid());
    }
  }
}

// Unlike the ids in the table above, XS survives a wrong check: the fault is traced, but the
// message stays valid and its frame is copied.
TEST(MessagesTest, EpochDataWithABadCheckIsLoggedByteByByteAndStillTaken) {
  auto m = CreateKVLMessage(23);
  auto* frameMessage = dynamic_cast<CKVLFrameMessage*>(m.get());
  ASSERT_NE(frameMessage, nullptr);
  auto frame = BuildKVLFrame("XS", K::CS_BINARY, "\x05\x06");
  {
    testsupport::TraceCapture trace;
    Decode(*m, frame);
    EXPECT_TRUE(m->isValid());
    EXPECT_TRUE(trace.lines().empty());
  }
  // Two payload bytes and the check give the length 3 in the trace. The indexes start at the head,
  // not at the body: 88, 83 and 48 are X, S and the first length digit.
  frame.back() ^= 0x04;
  testsupport::TraceCapture trace;
  Decode(*m, frame);
  EXPECT_TRUE(m->isValid());
  EXPECT_EQ(frameMessage->getFrameCopy(), frame);
  // L, then index and value of the first L bytes of the frame.
  EXPECT_EQ(trace.lines(),
            (std::vector<std::string>{"Incorrect checksum on epoch data! 3", "0 88", "1 83", "2 48"}));

  Decode(*m, ByteVector("XS002ab"));  // shorter than its least length
  EXPECT_FALSE(m->isValid());
}

TEST(MessagesTest, FrameCopyHoldsTheLastAcceptedFrame) {
  auto m = CreateKVLMessage(20);
  auto* frameMessage = dynamic_cast<CKVLFrameMessage*>(m.get());
  ASSERT_NE(frameMessage, nullptr);
  const auto first = BuildKVLFrame("DP", K::CS_BINARY, std::string(13, 'a'));
  Decode(*m, first);
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(frameMessage->getFrameCopy(), first);

  // The filler differs from the first frame's, so a copy taken before the check is judged would
  // show.
  auto bad = BuildKVLFrame("DP", K::CS_BINARY, std::string(13, 'b'));
  bad.back() ^= 1;
  testsupport::TraceCapture trace;
  Decode(*m, bad);
  EXPECT_FALSE(m->isValid());
  EXPECT_EQ(frameMessage->getFrameCopy(), first);
}

struct LimitCase {
  const char* name;
  std::string bytes;
};

// Lengths come from the wire: a decode never trusts them beyond the bytes at hand.
TEST(MessagesTest, DecodeNeverReadsPastTheBytesAtHand) {
  // RE0 ends inside the head. 0FF announces 255 bytes where 3 follow, 01E announces 30 where 29
  // follow, and the x in 0x3 is no hex digit, though a general number parser might read 0x3 as 3.
  const LimitCase cases[] = {
      {"no head", "RE0"},
      {"empty", ""},
      {"length past the end", "RE0FF%A%"},
      {"one byte short", "PG01E" + std::string(29, 'a')},
      {"length not hex", "RE0x3%A%"},
  };
  // Objects of other ids get the same bytes: the length is refused whatever id text the frame has,
  // and the trace line names the id of the object, not that of the bytes.
  for (std::int32_t id : {2, 4, 18, 38, 98}) {
    auto m = CreateKVLMessage(id);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " id " + std::to_string(id));
      testsupport::TraceCapture trace;
      Decode(*m, ByteVector(c.bytes));
      EXPECT_FALSE(m->isValid());
      EXPECT_TRUE(trace.contains("CKVLMessage::getCheckedLength wrong data length Message ID: " +
                                 std::to_string(id)));
    }
  }
  auto reply = CreateKVLMessage(2);
  Decode(*reply, ByteVector("RE0x3%A%"));
  // A length that cannot be read leaves -1, which differs from the 0 of an object that has decoded
  // nothing.
  EXPECT_EQ(reply->getBodyLength(), -1);
}

struct ReplyCase {
  std::string frame;
  std::string tag;
  std::wstring text;
};

TEST(MessagesTest, RepliesCarryTagAndWideText) {
  // The tag stands between two percent signs and the text is what follows; a body without them is
  // valid but yields neither. Lengths are hex: 00E is 14, ten for %CON_TEST% and four for the
  // text. A degree sign is taken both as the UTF-8 pair C2 B0 and as a lone B0. The 1 after the
  // lone B0 is written \x31, because \xb01 would be read as a single escape.
  const ReplyCase cases[] = {
      {"RE00E%CON_TEST% cmd", "CON_TEST", L" cmd"},
      {"RE005abcde", "", L""},
      {"RE002%%", "", L""},
      {"RE007%%abcde", "", L"abcde"},
      {"RE000", "", L""},
      {"RE009%T%47\xc2\xb0\r\n", "T", L"47\u00b0\r\n"},
      {"RE005%T%\xb0\x31", "T",
       L"\u00b0"
       L"1"},
      {"ER017%E%{2,,wrong file name}", "E", L"{2,,wrong file name}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // decodeFrame does not choose a class, so the object must be made to suit the frame
    // beforehand.
    auto m = CreateKVLMessage(c.frame[0] == 'E' ? 3 : 2);
    Decode(*m, ByteVector(c.frame));
    ASSERT_TRUE(m->isValid());
    auto* reply = dynamic_cast<CKVLTextMessage*>(m.get());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply->getTag().c_str()), c.tag);
    EXPECT_EQ(std::wstring(reply->getText().c_str()), c.text);
  }
}

TEST(MessagesTest, ChecksumHelpersOfTheMessageBase) {
  const std::string text = "123456789";
  // 0x31C3 is the well-known result for these nine digits of the CRC-16 with polynomial 0x1021 and
  // start value 0.
  EXPECT_EQ(K::Crc16(Bytes(text), text.size()), 0x31C3);
  const std::string epoch = "||001F";
  // This is a whole frame: length 001, and the one body byte, F, is its check. Running over the
  // check as well brings the result to 0.
  EXPECT_EQ(K::computeChecksum(Bytes(epoch), epoch.size()), 0);
  // The digits have no terminator, so only three characters may be read. FFF is 15 * 256 + 15 * 16
  // + 15 = 4095, the longest body a head can announce. Lower case is accepted; a leading space is
  // not skipped but gives -1.
  const unsigned char digits[][3] = {
      {'0', '0', '0'}, {'F', 'F', 'F'}, {'a', 'b', 'c'}, {'1', '2', 'g'}, {' ', '1', '2'}};
  const int values[] = {0, 4095, 0xABC, -1, -1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(K::ReadLength(digits[i]), values[i]) << i;
}

}  // namespace
