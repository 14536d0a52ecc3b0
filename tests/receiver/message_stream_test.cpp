#include "receiver/message_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/text_codec.h"
#include "ports/serial_port.h"
#include "runtime/receive_stamp.h"
#include "support/bytes.h"
#include "support/counting_clock.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/trace_capture.h"

namespace {

using namespace std::string_literals;
using testsupport::Bytes;
using K = CKVLMessage;

std::string Frame(std::string_view id, K::ECheckSumType kind, std::string_view payload) {
  const auto v = BuildKVLFrame(id, kind, payload);
  return std::string(v.begin(), v.end());
}

std::string TagOf(const CKVLMessage* m) {
  const auto* text = dynamic_cast<const CKVLTextMessage*>(m);
  return text ? std::string(text->getTag().c_str()) : "<not a reply>";
}

bool Append(CKVLMessageStream& stream, const std::string& s) {
  return stream.AppendData(Bytes(s), static_cast<int>(s.size()));
}

// The prototype of the first row with an id text.
CKVLMessage* Prototype(CKVLMessageStream& stream, std::string_view id, int which = 0) {
  for (const auto& d : stream.GetDescriptors())
    if (d.hasId && std::string_view(d.idText, 2) == id && which-- == 0) return d.prototype.get();
  return nullptr;
}

class MessageStreamTest : public ::testing::Test {
 protected:
  bool append(const std::string& s) { return Append(stream_, s); }
  CKVLMessage* next() {
    needMore_ = false;
    return stream_.ParseNextMessage(needMore_);
  }

  CKVLMessageBuffer stream_;
  bool needMore_ = false;
};

// ---- Frame search ----

TEST_F(MessageStreamTest, HeadWithoutAllItsBytesNeedsMore) {
  ASSERT_TRUE(append("RE00"));
  EXPECT_EQ(next(), nullptr);
  EXPECT_TRUE(needMore_);
  EXPECT_EQ(stream_.GetUnreadCount(), 4);

  ASSERT_TRUE(append("3%A"));  // head complete, body not
  EXPECT_EQ(next(), nullptr);
  EXPECT_TRUE(needMore_);
  EXPECT_EQ(stream_.GetUnreadCount(), 7);
  ASSERT_TRUE(append("%"));
  EXPECT_EQ(TagOf(next()), "A");
}

TEST_F(MessageStreamTest, StrayBytesBeforeAReplyAreDroppedAndLineEndsSkipped) {
  ASSERT_TRUE(append("\x01\xfeRE003%A%\r\n"));
  CKVLMessage* m = next();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id(), 2);
  EXPECT_EQ(TagOf(m), "A");
  EXPECT_TRUE(dynamic_cast<CKVLTextMessage*>(m)->getText().IsEmpty());
  EXPECT_FALSE(needMore_);
  EXPECT_EQ(stream_.GetUnreadCount(), 0);

  // Nothing unread: no message, and the caller's flag is left alone.
  bool flag = true;
  EXPECT_EQ(stream_.ParseNextMessage(flag), nullptr);
  EXPECT_TRUE(flag);
}

TEST_F(MessageStreamTest, NonHexLengthDropsOneByteAndSearchesOn) {
  ASSERT_TRUE(append("RE00G"));
  EXPECT_EQ(next(), nullptr);
  EXPECT_TRUE(needMore_);
  ASSERT_EQ(stream_.GetUnreadCount(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream_.GetReadPointer()), 4), "E00G");

  ASSERT_TRUE(append("RE003%B%"));
  EXPECT_EQ(TagOf(next()), "B");
}

TEST_F(MessageStreamTest, IdWithoutARowIsDroppedByteByByte) {
  ASSERT_TRUE(append("EE003abcRE003%A%"));
  EXPECT_EQ(TagOf(next()), "A");
  EXPECT_EQ(next(), nullptr);
  EXPECT_TRUE(needMore_ || stream_.GetUnreadCount() == 0);
}

TEST_F(MessageStreamTest, LengthDigitsOfEitherCaseAreRead) {
  for (const std::string head : {"RE00A", "RE00a"}) {
    SCOPED_TRACE(head);
    ASSERT_TRUE(append(head + "%TAG%abcde"));
    CKVLMessage* m = next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(TagOf(m), "TAG");
    EXPECT_EQ(std::wstring(dynamic_cast<CKVLTextMessage*>(m)->getText().c_str()), L"abcde");
  }
}

struct IdCase {
  std::string id;
  K::ECheckSumType kind;
  std::size_t payload;
  int numericId;
  // The body filler: a laser-height list of no entries needs zeros.
  char fill = 'z';
};

TEST_F(MessageStreamTest, IdsAreComparedCaseSensitively) {
  const IdCase cases[] = {
      {"LH", K::CS_BINARY, 10, 27, '\0'}, {"Lh", K::CS_BINARY, 10, 28, '\0'}, {"rc", K::CS_NONE, 1, 59},
      {"RC", K::CS_NONE, 1, 78},          {"cc", K::CS_NONE, 1, 60},          {"CC", K::CS_NONE, 1, 71},
      {"c1", K::CS_NONE, 1, 69},          {"C1", K::CS_NONE, 1, 72},          {"1p", K::CS_NONE, 1, 61},
      {"1P", K::CS_NONE, 1, 89},          {"2p", K::CS_NONE, 1, 62},          {"2P", K::CS_NONE, 1, 91},
      {"rS", K::CS_NONE, 1, 96},          {"rP", K::CS_NONE, 1, 97},          {"sA", K::CS_BINARY, 67, 106},
      {"Is", K::CS_TEXT, 7, 44},          {"Dn", K::CS_BINARY, 55, 13},       {"DN", K::CS_BINARY, 55, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(append(Frame(c.id, c.kind, std::string(c.payload, c.fill))));
    CKVLMessage* m = next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id(), c.numericId);
  }
  // No row for these spellings: dropped.
  ASSERT_TRUE(append("IS001zrs001zRE003%A%"));
  EXPECT_EQ(TagOf(next()), "A");
}

// ---- Recovery ----

// What a consumer sees of a message: its id and its frame or reply text.
std::string Describe(const CKVLMessage* m) {
  std::string d = std::to_string(m->id()) + ":";
  if (const auto* text = dynamic_cast<const CKVLTextMessage*>(m))
    return d + text->getTag().c_str() + "|" + platform::WideToUtf8(text->getText().c_str());
  if (const auto* frame = dynamic_cast<const CKVLFrameMessage*>(m))
    return d + std::string(frame->getFrameCopy().begin(), frame->getFrameCopy().end());
  return d + std::to_string(m->getBodyLength());
}

// Feeds the bytes in appends of chunk bytes (0: all at once), taking every
// message after each; after the last byte nothing more arrives.
std::vector<std::string> DecodeAll(CKVLMessageStream& stream, const std::string& bytes,
                                   std::size_t chunk = 0) {
  std::vector<std::string> seen;
  if (chunk == 0) chunk = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    EXPECT_TRUE(Append(stream, bytes.substr(at, chunk)));
    bool needMore = false;
    while (CKVLMessage* m = stream.ParseNextMessage(needMore)) seen.push_back(Describe(m));
  }
  return seen;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MessageStreamRecoveryTest, OneStrayByteOfAnyValueLosesNothingThatFollows) {
  // Replies, and checked frames whose id a stray byte can turn into a false
  // head ("ND" before "DC", "J" before "PB" ...), each followed by epochs.
  const std::string followers[] = {
      "RE003%A%",
      "ER007%E%{2,}",
      "RE00A%TAG%abcde",
      Frame("DC", K::CS_BINARY, "dcdc"),
      Frame("ND", K::CS_BINARY, std::string(49, 'n')),
      Frame("PB", K::CS_BINARY, std::string(40, '\x06')),
      Frame("LB", K::CS_BINARY, std::string(25, 'l')),
      Frame("sA", K::CS_BINARY, std::string(67, 's')),
      Frame("rD", K::CS_CRC16, std::string(16, 'r')),
      Frame("WS", K::CS_TEXT, ",GPS,00,@"),
  };
  const std::string epochs = Repeat("||001F", 20);
  CKVLMessageBuffer stream;
  for (const std::string& follower : followers) {
    const std::vector<std::string> clean = DecodeAll(stream, follower + epochs);
    ASSERT_EQ(clean.size(), 21u) << follower;
    stream.Clear();
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(follower.substr(0, 5) + " after byte " + std::to_string(b));
      testsupport::TraceCapture quiet;  // failed false heads leave their lines
      const std::vector<std::string> seen =
          DecodeAll(stream, std::string(1, static_cast<char>(b)) + follower + epochs);
      EXPECT_EQ(seen.size(), clean.size());
      if (!seen.empty() && !clean.empty()) {
        EXPECT_EQ(seen.front(), clean.front());
      }
      stream.Clear();
    }
  }
}

TEST(MessageStreamRecoveryTest, StrayByteBeforeAReplyAndTwoHundredEpochs) {
  CKVLMessageBuffer stream;
  const std::vector<std::string> seen = DecodeAll(stream, "RRE003%A%" + Repeat("||001F", 200));
  ASSERT_EQ(seen.size(), 201u);
  EXPECT_EQ(seen.front(), "2:A|");
  EXPECT_EQ(seen.back(), "4:1");
  EXPECT_EQ(stream.GetUnreadCount(), 0);
}

TEST(MessageStreamRecoveryTest, FrameFailingItsCheckGivesUpItsHeadOnly) {
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> seen;
    const char* logged;
  };
  // A checked false head whose span holds a reply and an epoch further on.
  std::string falseHead =
      "SS00F"
      "xRE003%A%||001F";
  if (KVLFramePassesCheck(K::CS_BINARY, Bytes(falseHead), falseHead.size())) falseHead[5] = 'y';
  // A chunk frame with a bad check whose payload looks like a reply.
  std::string chunk = Frame(">>", K::CS_TEXT, "cRE003%B%");
  chunk.back() = chunk.back() == '0' ? '1' : '0';
  const Row rows[] = {
      {"false checked head",
       falseHead + "RE003%C%",
       {"2:A|", "4:1", "2:C|"},
       "CheckSum is false Message ID: 82"},
      {"chunk with a bad check", chunk + "RE003%C%", {"2:C|"}, "CheckTextSum is false Message ID: 6"},
      {"checked frame short of its least length, consumed whole",
       Frame("PG", K::CS_BINARY, "RE003%X%" + std::string(20, 'g')) + "RE003%C%",
       {"2:C|"},
       "wrong data length Message ID: 18"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TraceCapture trace;
    CKVLMessageBuffer stream;
    EXPECT_EQ(DecodeAll(stream, row.bytes), row.seen);
    EXPECT_TRUE(trace.contains(row.logged)) << testing::PrintToString(trace.lines());
  }
}

TEST(MessageStreamRecoveryTest, AStreamSaysWhenItHoldsACompleteFrame) {
  struct Row {
    std::string bytes;
    bool holds;
  };
  const Row rows[] = {
      {"RE00", false},         {"RE003%A", false},     {"RE003%A%", true},  {"xyzRE003%A%", true},
      {"||001G", true},        {"abcdefgh", false},    {"RRE003%A", false}, {"RRE003%A%", true},
      {"%X%print\r\n", false}, {"RE003%A%RE00", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    CKVLMessageBuffer stream;
    ASSERT_TRUE(Append(stream, row.bytes));
    EXPECT_EQ(stream.HoldsCompleteFrame(), row.holds);
    EXPECT_EQ(stream.GetUnreadCount(), static_cast<int>(row.bytes.size())) << "asking consumes nothing";
  }
  // Once the last complete frame is taken, nothing more is promised.
  CKVLMessageBuffer stream;
  ASSERT_TRUE(Append(stream, "||001GRE003%A%RE00"));
  testsupport::TraceCapture trace;
  bool needMore = false;
  EXPECT_EQ(TagOf(stream.ParseNextMessage(needMore)), "A");
  EXPECT_FALSE(stream.HoldsCompleteFrame());
}

TEST(MessageStreamRecoveryTest, EchoedLineCutAnywhereWaitsForItsEnd) {
  // The echoed command holds what reads as a reply.
  const std::string echo = "%X%set,RE003%B%@3A\r\n";
  const std::string bytes = echo + "RE003%Z%";
  for (std::size_t cut = 1; cut < echo.size(); ++cut) {
    SCOPED_TRACE(cut);
    CKVLEchoMessageBuffer stream;
    std::vector<std::string> seen = DecodeAll(stream, bytes.substr(0, cut));
    const std::vector<std::string> rest = DecodeAll(stream, bytes.substr(cut));
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"2:Z|"}));
  }
}

TEST(MessageStreamRecoveryTest, EchoLinesAreSkippedWhereverTheSearchMeetsThem) {
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> seen;
  };
  const Row rows[] = {
      {"after stray bytes", "abcdef%X%set,RE003%B%\nRE003%Z%", {"2:Z|"}},
      {"after a frame", "RE003%A%%X%RE003%B%\rRE003%Z%", {"2:A|", "2:Z|"}},
      {"a long line", "%" + std::string(1000, 'e') + "RE003%B%\nRE003%Z%", {"2:Z|"}},
      {"a \"%\" with no line end in reach starts none", "%" + std::string(1100, 'e') + "RE003%A%", {"2:A|"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::size_t chunk : {0u, 1u, 7u}) {
      SCOPED_TRACE(chunk);
      CKVLEchoMessageBuffer stream;
      EXPECT_EQ(DecodeAll(stream, row.bytes, chunk), row.seen);
    }
  }
}

TEST(MessageStreamRecoveryTest, SplittingTheBytesChangesNothing) {
  std::string failed = Frame("PG", K::CS_BINARY, std::string(29, 'g'));
  failed.back() ^= 0x10;
  const std::string bytes = "\x01RRE003%A%" + Repeat("||001F", 3) + failed + "\r\nN" +
                            Frame("DC", K::CS_BINARY, "dcdc") + "JP002jp" + "%X%print\r\n" +
                            "SS00FxRE003%B%||001F" + Frame("WS", K::CS_TEXT, ",GPS,00,@") + "x1RE003%C%\n";
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    testsupport::TraceCapture quiet;
    std::unique_ptr<CKVLMessageStream> whole;
    if (echo)
      whole = std::make_unique<CKVLEchoMessageBuffer>();
    else
      whole = std::make_unique<CKVLMessageBuffer>();
    std::vector<std::string> expected = DecodeAll(*whole, bytes);
    for (std::string& e : expected)
      if (e.rfind("4:", 0) == 0) e = "4";
    ASSERT_GE(expected.size(), 8u) << testing::PrintToString(expected);
    for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
      SCOPED_TRACE(chunk);
      CKVLEchoMessageBuffer echoStream;
      CKVLMessageBuffer plainStream;
      std::vector<std::string> seen =
          DecodeAll(echo ? static_cast<CKVLMessageStream&>(echoStream) : plainStream, bytes, chunk);
      for (std::string& e : seen)
        if (e.rfind("4:", 0) == 0) e = "4";
      EXPECT_EQ(seen, expected);
    }
  }
}

// ---- Frame check ----

struct CheckCase {
  const char* name;
  std::string frame;
  int numericId;       // 0: the frame fails
  const char* logged;  // the failure line
};

TEST_F(MessageStreamTest, EachChecksumKindAcceptsItsFrameAndRejectsAnAlteredOne) {
  const std::string rd = Frame(
      "rD", K::CS_CRC16, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
  std::string rdAltered = rd;
  rdAltered[10] ^= 0x40;
  std::string pg = Frame("PG", K::CS_BINARY, std::string(29, '\x11'));
  std::string pgAltered = pg;
  pgAltered.back() ^= 0x01;
  const CheckCase cases[] = {
      // Derived: 0x46 makes the fold of "||001F" 0.
      {"binary epoch end", "||001F", 4, nullptr},
      {"binary epoch end, last byte altered", "||001G", 0, "CheckSum is false Message ID: 4"},
      {"binary position", pg, 18, nullptr},
      {"binary position, last byte altered", pgAltered, 0, "CheckSum is false Message ID: 18"},
      // Derived: text check digits of ",GPS,00,@".
      {"text", "WS00B,GPS,00,@B9", 38, nullptr},
      {"text, lower-case check digits", "WS00B,GPS,00,@b9", 38, nullptr},
      {"text, lower-case length digit", "WS00b,GPS,00,@bb", 38, nullptr},
      {"text, digit altered", "WS00B,GPS,00,@B8", 0, "CheckTextSum is false Message ID: 38"},
      {"text, no digits", "WS00B,GPS,00,@xx", 0, "CheckTextSum is false Message ID: 38"},
      // Derived: CRC 0xBD60 of the head and 16 bytes 00 to 0F, low byte first.
      {"crc",
       "rD012" + std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x60\xbd", 18),
       98, nullptr},
      {"crc, body altered", rdAltered, 0, "CheckHexSum is false Message ID: 98"},
      {"none", "RE003%A%", 2, nullptr},
      {"none, body shorter than its least length", "JP000", 0, "wrong data length Message ID: 8"},
      {"binary, body shorter than its least length", Frame("PG", K::CS_BINARY, std::string(28, '\x11')), 0,
       "wrong data length Message ID: 18"},
      {"text, body too short for its digits", "DL001@", 0, "CheckTextSum is false Message ID: 29"},
  };
  EXPECT_EQ(rd, cases[9].frame) << "the frame builder's CRC";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TraceCapture trace;
    ASSERT_TRUE(append(c.frame + "RE003%N%"));
    CKVLMessage* m = next();
    EXPECT_FALSE(needMore_);
    if (c.numericId != 0) {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->id(), c.numericId);
      EXPECT_TRUE(m->isValid());
      EXPECT_TRUE(trace.lines().empty());
      EXPECT_EQ(stream_.GetUnreadCount(), 8);
      m = next();
    } else {
      EXPECT_TRUE(trace.contains("CKVLMessage::getCheckedLength "s + c.logged))
          << testing::PrintToString(trace.lines());
      EXPECT_EQ(trace.lines().size(), 1u);
    }
    // A failed frame is passed over in the same call: the reply after it comes at once.
    EXPECT_EQ(TagOf(m), "N");
    EXPECT_EQ(stream_.GetUnreadCount(), 0);
  }
}

TEST_F(MessageStreamTest, FrameBuilderWritesTheWireForm) {
  EXPECT_EQ(Frame("||", K::CS_BINARY, ""), "||001F");
  EXPECT_EQ(Frame("WS", K::CS_TEXT, ",GPS,00,@"), "WS00B,GPS,00,@B9");
  EXPECT_EQ(Frame("RE", K::CS_NONE, "%A%"), "RE003%A%");
  EXPECT_EQ(Frame("RE", K::CS_NONE, std::string(4095, 'x')).substr(0, 5), "REFFF");
  EXPECT_TRUE(BuildKVLFrame("RE", K::CS_NONE, std::string(4096, 'x')).empty());
  EXPECT_TRUE(BuildKVLFrame("R", K::CS_NONE, "x").empty());
}

TEST_F(MessageStreamTest, QeFramesGoToTheFirstQeRow) {
  CKVLMessage* first = Prototype(stream_, "QE", 0);
  CKVLMessage* second = Prototype(stream_, "QE", 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  ASSERT_TRUE(append("QE002qe"));
  EXPECT_EQ(next(), first);
  EXPECT_EQ(first->id(), 46);
  EXPECT_FALSE(second->isValid());
  EXPECT_TRUE(dynamic_cast<CKVLFrameMessage*>(second)->getFrameCopy().empty());
}

TEST(MessageStreamSeparateTest, StreamsOwnSeparatePrototypes) {
  CKVLMessageBuffer a;
  CKVLMessageBuffer b;
  ASSERT_TRUE(Append(a, Frame("PG", K::CS_BINARY, std::string(29, '\x22'))));
  bool needMore = false;
  CKVLMessage* m = a.ParseNextMessage(needMore);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, Prototype(a, "PG"));
  auto* other = dynamic_cast<CKVLFrameMessage*>(Prototype(b, "PG"));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, m);
  EXPECT_FALSE(other->isValid());
  EXPECT_TRUE(other->getFrameCopy().empty());
}

// ---- Epoch numbers and time stamp ----

std::uint32_t EpochNumber(CKVLMessageStream& stream) {
  bool needMore = false;
  EXPECT_TRUE(Append(stream, "||001F"));
  auto* epoch = dynamic_cast<CKVLMessage_EpochEnd*>(stream.ParseNextMessage(needMore));
  EXPECT_NE(epoch, nullptr);
  return epoch ? epoch->getSequenceNumber() : 0;
}

TEST(MessageStreamSeparateTest, EpochEndsTakeTheNextSharedSequenceNumber) {
  CKVLMessageBuffer a;
  const std::uint32_t first = EpochNumber(a);
  EXPECT_EQ(EpochNumber(a), first + 1);
  CKVLMessageBuffer b;  // its epoch prototype takes a number too
  auto* fresh = dynamic_cast<CKVLMessage_EpochEnd*>(Prototype(b, "||"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getSequenceNumber(), first + 2);
  EXPECT_EQ(EpochNumber(b), first + 3);
  EXPECT_EQ(EpochNumber(a), first + 4);
}

TEST(MessageStreamSeparateTest, SequenceNumbersStayUniqueAcrossThreads) {
  constexpr int kFrames = 3000;
  std::vector<std::uint32_t> seen[2];
  auto run = [&](int which) {
    CKVLMessageBuffer stream;
    for (int i = 0; i < kFrames; ++i) seen[which].push_back(EpochNumber(stream));
  };
  std::thread t0(run, 0);
  std::thread t1(run, 1);
  t0.join();
  t1.join();
  std::set<std::uint32_t> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), 2u * kFrames);
}

TEST(MessageStreamSeparateTest, EveryDecodeStampsTheTickCount) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  CKVLMessageBuffer stream;
  bool needMore = false;
  ASSERT_TRUE(Append(stream, "RE003%A%"));
  ASSERT_NE(stream.ParseNextMessage(needMore), nullptr);
  EXPECT_EQ(CKVLMessageStream::GetLastMessageTickCount(), platform::GetTickCount());
  EXPECT_EQ(GetReceiveTick(), platform::GetTickCount());  // the process-wide receive stamp too
  clock.advanceMs(250);
  ASSERT_TRUE(Append(stream, "||001G"));  // a failed frame is stamped too
  EXPECT_EQ(stream.ParseNextMessage(needMore), nullptr);
  EXPECT_EQ(CKVLMessageStream::GetLastMessageTickCount(), platform::GetTickCount());
}

// ---- Buffer ----

TEST_F(MessageStreamTest, AppendTakesAtMostCapacityLessOne) {
  const std::vector<unsigned char> data(CKVLMessageBuffer::kCapacity, 'x');
  EXPECT_FALSE(stream_.AppendData(data.data(), 32767));
  EXPECT_EQ(stream_.GetUnreadCount(), 0);
  EXPECT_FALSE(stream_.AppendData(data.data(), 0));
  EXPECT_FALSE(stream_.AppendData(data.data(), -1));
  EXPECT_TRUE(stream_.AppendData(data.data(), 32766));
  EXPECT_EQ(stream_.GetFreeSpace(), 0);
  EXPECT_FALSE(stream_.AppendData(data.data(), 1));
  EXPECT_EQ(stream_.GetUnreadCount(), 32766);
}

TEST_F(MessageStreamTest, DrainedBufferStartsAgainAtTheFront) {
  const unsigned char* front = stream_.GetReadPointer();
  ASSERT_TRUE(append("RE003%A%\r\n"));
  ASSERT_NE(next(), nullptr);
  EXPECT_EQ(stream_.GetReadPointer(), front + 10);
  EXPECT_TRUE(stream_.IsEmpty());
  ASSERT_TRUE(append("RE003%B%"));
  EXPECT_EQ(stream_.GetReadPointer(), front);
  EXPECT_EQ(stream_.GetUnreadCount(), 8);
}

TEST_F(MessageStreamTest, CompactsOnceTheWritePositionPassesFourFifths) {
  const unsigned char* front = stream_.GetReadPointer();
  const std::string frame = Frame("JP", K::CS_NONE, std::string(995, 'j'));  // 1000 bytes
  for (int i = 0; i < 26; ++i) ASSERT_TRUE(append(frame));                   // 26000: below 26213
  ASSERT_NE(next(), nullptr);
  EXPECT_EQ(stream_.GetReadPointer(), front + 1000) << "no compaction below the mark";
  ASSERT_TRUE(append(frame));  // 27000
  ASSERT_NE(next(), nullptr);
  EXPECT_EQ(stream_.GetReadPointer(), front);
  EXPECT_EQ(stream_.GetUnreadCount(), 25000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream_.GetReadPointer()), 5), "JP3E3");
}

// Without compaction on "need more", the dropped bytes would hold the room
// the rest of the frame needs, and the stream would stall for good.
TEST_F(MessageStreamTest, DroppedBytesDoNotKeepTheRoomAFrameNeeds) {
  const std::string body = "%T%" + std::string(4092, 'b');
  const std::string frame = "REFFF" + body;
  ASSERT_TRUE(append(std::string(30000, 'x') + frame.substr(0, 2000)));
  EXPECT_EQ(next(), nullptr);
  EXPECT_TRUE(needMore_);
  EXPECT_EQ(stream_.GetUnreadCount(), 2000);
  ASSERT_TRUE(append(frame.substr(2000)));
  EXPECT_EQ(TagOf(next()), "T");
}

TEST(MessageStreamSeparateTest, HeadTooLongForTheBufferIsNotAFrame) {
  CKVLBlockQueueStream stream(64);
  ASSERT_TRUE(Append(stream, "REFFFRE003%A%"));
  bool needMore = false;
  EXPECT_EQ(TagOf(stream.ParseNextMessage(needMore)), "A");
}

TEST_F(MessageStreamTest, FillersWriteAndReadersConsumeInPlace) {
  const std::string frame = "RE003%W%";
  std::copy(frame.begin(), frame.end(), stream_.GetWritePointer());
  EXPECT_FALSE(stream_.CommitWrite(stream_.GetFreeSpace() + 1));
  ASSERT_TRUE(stream_.CommitWrite(8));
  EXPECT_FALSE(stream_.Consume(9));
  EXPECT_EQ(stream_.GetUnreadCount(), 8);
  ASSERT_TRUE(stream_.Consume(2));
  EXPECT_EQ(next(), nullptr) << "\"003%W%\" is no frame";
  stream_.Clear();
  EXPECT_TRUE(stream_.IsEmpty());
  ASSERT_TRUE(append(frame));
  EXPECT_EQ(TagOf(next()), "W");
}

TEST(MessageStreamSeparateTest, EchoBufferSkipsEchoedCommandLines) {
  CKVLEchoMessageBuffer stream;
  ASSERT_TRUE(Append(stream, "%X%print,rcv/model@3A\r\n%Y%dm\nRE003%X%"));
  bool needMore = false;
  EXPECT_EQ(TagOf(stream.ParseNextMessage(needMore)), "X");
}

// ---- Block queue ----

std::shared_ptr<const std::vector<unsigned char>> Block(const std::string& s) {
  return std::make_shared<const std::vector<unsigned char>>(s.begin(), s.end());
}

TEST(BlockQueueStreamTest, QueuedBlocksAreTakenInPortionsThatFit) {
  CKVLBlockQueueStream stream(16);  // 15 bytes of room
  auto* port = vrn::comm::vrn_ports::NullPort::getInstance();
  stream.PushBlock(Block("RE003%A%RE003%B%RE003%C%"));
  stream.PushBlock(Block(""));
  std::string tags;
  bool needMore = false;
  for (int pass = 0; pass < 10; ++pass) {
    if (!stream.ReadFromPort(*port)) break;
    while (CKVLMessage* m = stream.ParseNextMessage(needMore)) tags += TagOf(m);
  }
  EXPECT_EQ(tags, "ABC");
  EXPECT_FALSE(stream.ReadFromPort(*port)) << "queue used up, the port gives nothing";
}

TEST(BlockQueueStreamTest, PushedBlockComesBeforeThePortsBytes) {
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(41, pty.path());
  vrn::comm::vrn_ports::CWCE_RS232Port port;
  std::uint32_t error = 0;
  ASSERT_TRUE(port.open(com.name().c_str(), false, &error));
  pty.send("RE003%P%");

  CKVLBlockQueueStream stream(4096);
  stream.PushBlock(Block("RE003%B%"));
  bool needMore = false;
  ASSERT_TRUE(stream.ReadFromPort(port));
  EXPECT_EQ(TagOf(stream.ParseNextMessage(needMore)), "B");
  std::string tags;
  for (int pass = 0; pass < 200 && tags.empty(); ++pass) {  // 10 ms a read: 2 s at most
    if (!stream.ReadFromPort(port)) continue;
    while (CKVLMessage* m = stream.ParseNextMessage(needMore)) tags += TagOf(m);
  }
  EXPECT_EQ(tags, "P");
  port.close();
}

// The clock is read once per read, however many frames it completes, and the
// frames carry the tick of the read that brought them.
TEST(BlockQueueStreamTest, DecodingManyFramesFromOneReadReadsTheClockOnce) {
  std::string bytes;
  constexpr int kFrames = 40;
  for (int i = 0; i < kFrames / 2; ++i)
    bytes += Frame("RE", K::CS_NONE, "%T" + std::to_string(i) + "%") + Frame("||", K::CS_BINARY, "");
  using Fill = bool (*)(CKVLBlockQueueStream&, const std::string&);
  const struct {
    const char* way;
    Fill fill;
  } ways[] = {
      {"AppendData", [](CKVLBlockQueueStream& s, const std::string& b) { return Append(s, b); }},
      {"CommitWrite",
       [](CKVLBlockQueueStream& s, const std::string& b) {
         std::copy(b.begin(), b.end(), s.GetWritePointer());
         return s.CommitWrite(static_cast<int>(b.size()));
       }},
      {"ReadFromPort",
       [](CKVLBlockQueueStream& s, const std::string& b) {
         s.PushBlock(Block(b));
         return s.ReadFromPort(*vrn::comm::vrn_ports::NullPort::getInstance());
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    testsupport::CountingClock clock;
    platform::ScopedClock scoped(clock);
    CKVLBlockQueueStream stream(4096);
    const std::uint32_t filledAt = platform::GetTickCount();
    const int beforeFill = clock.reads();
    ASSERT_TRUE(w.fill(stream, bytes));
    EXPECT_EQ(clock.reads(), beforeFill + 1);
    clock.advanceMs(250);
    const int beforeDecode = clock.reads();
    bool needMore = false;
    int decoded = 0;
    while (stream.ParseNextMessage(needMore) != nullptr) ++decoded;
    EXPECT_EQ(decoded, kFrames);
    EXPECT_EQ(clock.reads(), beforeDecode);
    EXPECT_EQ(CKVLMessageStream::GetLastMessageTickCount(), filledAt);
  }
}

}  // namespace
