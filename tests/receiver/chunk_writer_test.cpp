/*
 * Wraps payloads into chunk frames and reads them back through the receiver's own message stream,
 * so that the writer and the decoder are held to the same format. Totals and length fields written
 * out as numbers, and a comparison with BuildKVLFrame(), catch a mistake that both sides might
 * share. Further tests damage the check digits, decode the shortest bodies and reuse one writer
 * for several payloads.
 */
#include "receiver/chunk_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "support/bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every byte value, and runs that look like frames of the receiver's own,
// so that a payload is never taken for anything but payload.
Bytes Payload(unsigned n) {
  const std::string frameLike = "\r\nRE003%A%||001>>004cAB\n";
  Bytes out(n);
  // Runs of 64 bytes alternate: 0 to 63 come from the formula (3, 10, 17 and so on, wrapping at
  // 256), 64 to 127 from the frame-like text, and so forth. A payload needs more than 64 bytes to
  // contain any of that text.
  for (unsigned i = 0; i < n; ++i)
    out[i] = (i / 64) % 2 == 0 ? static_cast<unsigned char>(i * 7 + 3) : frameLike[i % frameLike.size()];
  return out;
}

struct Chunk {
  char channel;
  Bytes payload;
};

// The chunk messages the receiver stream decodes from the bytes; a message
// of another id fails the test.
std::vector<Chunk> ReadBack(const Bytes& frames) {
  CKVLMessageBuffer stream;
  std::vector<Chunk> chunks;
  if (frames.empty()) return chunks;
  EXPECT_TRUE(stream.AppendData(frames.data(), static_cast<int>(frames.size())));
  bool needMore = false;
  // The stream is local, so each payload is copied out before it goes. A foreign message is
  // reported without stopping the loop, which lets the remaining frames still be read.
  while (CKVLMessage* m = stream.ParseNextMessage(needMore)) {
    const auto* chunk = dynamic_cast<const CKVLMessage_Chunk*>(m);
    EXPECT_EQ(m->id(), 6);
    if (chunk == nullptr) {
      ADD_FAILURE() << "not a chunk message: id " << m->id();
      continue;
    }
    chunks.push_back({chunk->GetChannel(), Bytes(chunk->GetPayload().begin(), chunk->GetPayload().end())});
  }
  // Holds for damaged frames too: the stream must have used up or dropped every byte, not kept
  // some back while waiting for more.
  EXPECT_EQ(stream.GetUnreadCount(), 0);
  return chunks;
}

// The field is the three hex digits that follow the two characters ">>".
std::string LengthField(const Bytes& out, std::size_t frameStart) {
  return std::string(out.begin() + static_cast<std::ptrdiff_t>(frameStart) + 2,
                     out.begin() + static_cast<std::ptrdiff_t>(frameStart) + 5);
}

TEST(ChunkWriterTest, FramesReadBackThroughTheStreamToTheSameChannelAndPayload) {
  struct Row {
    unsigned length;
    std::size_t total;
    std::vector<std::string> lengthFields;
  };
  // Each frame adds 9 bytes to its payload: 2 for ">>", 3 for the length, 1 for the channel, 2
  // check digits and a line feed. So 300 bytes split into 128 + 128 + 44 and take 137 + 137 + 53 =
  // 327. The length field counts channel, payload and check digits: 128 + 3 = 131 is 083 in hex,
  // and 44 + 3 = 47 is 02F.
  const Row rows[] = {
      {0, 0, {}},
      {1, 10, {"004"}},
      {128, 137, {"083"}},
      {129, 147, {"083", "004"}},
      {300, 327, {"083", "083", "02F"}},
  };
  for (const char channel : {'O', 'c'}) {
    CKVLChunkWriter writer(channel, CKVLChunkWriter::kChunkPayload);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string("channel ") + channel + ", " + std::to_string(row.length) + " bytes");
      const Bytes payload = Payload(row.length);
      const Bytes& out = writer.Wrap(row.length, payload.data());
      ASSERT_EQ(out.size(), row.total);
      EXPECT_EQ(CKVLChunkWriter::WrappedLength(row.length), row.total);

      std::vector<std::string> fields;
      // A full frame is 137 bytes and only the last one may be shorter, so steps of 137 land on
      // the start of each frame.
      for (std::size_t at = 0; at < out.size(); at += 137) {
        fields.push_back(LengthField(out, at));
        EXPECT_EQ(out[at + 5], static_cast<unsigned char>(channel));
      }
      EXPECT_EQ(fields, row.lengthFields);

      const std::vector<Chunk> chunks = ReadBack(out);
      ASSERT_EQ(chunks.size(), row.lengthFields.size());
      Bytes joined;
      for (const Chunk& c : chunks) {
        EXPECT_EQ(c.channel, channel);
        EXPECT_LE(c.payload.size(), CKVLChunkWriter::kChunkPayload);
        joined.insert(joined.end(), c.payload.begin(), c.payload.end());
      }
      EXPECT_EQ(joined, payload);
    }
  }
}

TEST(ChunkWriterTest, FrameIsTheReceiversOwnTextCheckedFrame) {
  CKVLChunkWriter writer('O', CKVLChunkWriter::kChunkPayload);
  const std::string text = "ab";
  const Bytes& out = writer.Wrap(testsupport::Size(text), testsupport::Bytes(text));
  // BuildKVLFrame() ends with the check digits, so the line feed that the writer adds is appended
  // by hand. The length 005 is the channel, two letters and two check digits.
  Bytes expected = BuildKVLFrame(">>", CKVLMessage::CS_TEXT, "Oab");
  expected.push_back('\n');
  EXPECT_EQ(out, expected);
  EXPECT_EQ(std::string(out.begin(), out.end()).substr(0, 6), ">>005O");
}

TEST(ChunkWriterTest, FrameWithWrongCheckDigitsDoesNotDecode) {
  CKVLChunkWriter writer('c', CKVLChunkWriter::kChunkPayload);
  const Bytes payload = Payload(40);
  const Bytes good = writer.Wrap(static_cast<unsigned>(payload.size()), payload.data());
  // The last byte is the line feed, and the two check digits stand just before it. Each is damaged
  // by itself, and the swap below always gives a different digit.
  for (const std::size_t digit : {good.size() - 3, good.size() - 2}) {
    SCOPED_TRACE("check digit at " + std::to_string(digit));
    Bytes bad = good;
    bad[digit] = bad[digit] == '0' ? '1' : '0';

    auto message = CreateKVLMessage(6);
    ASSERT_NE(dynamic_cast<CKVLMessage_Chunk*>(message.get()), nullptr);
    // The message decoder takes the frame without its line feed, hence the size less one; the
    // stream further down gets the bytes complete.
    message->decodeFrame(bad.data(), bad.size() - 1);
    EXPECT_FALSE(message->isValid());
    const auto& chunk = static_cast<const CKVLMessage_Chunk&>(*message);
    EXPECT_TRUE(chunk.GetPayload().empty());

    EXPECT_TRUE(ReadBack(bad).empty());
    // The same prototype takes the good frame afterwards.
    message->decodeFrame(good.data(), good.size() - 1);
    EXPECT_TRUE(message->isValid());
    EXPECT_EQ(chunk.GetChannel(), 'c');
  }
}

TEST(ChunkWriterTest, ChunkMessageNeedsAtLeastItsChannel) {
  // A body of the two check digits only names no channel.
  const Bytes tooShort = BuildKVLFrame(">>", CKVLMessage::CS_TEXT, "");
  auto message = CreateKVLMessage(6);
  message->decodeFrame(tooShort.data(), tooShort.size());
  EXPECT_FALSE(message->isValid());

  // A channel and no payload is a frame of its own.
  const Bytes empty = BuildKVLFrame(">>", CKVLMessage::CS_TEXT, "O");
  // The same message object has just refused a frame, so this also shows that the earlier failure
  // leaves nothing behind.
  message->decodeFrame(empty.data(), empty.size());
  ASSERT_TRUE(message->isValid());
  const auto& chunk = static_cast<const CKVLMessage_Chunk&>(*message);
  EXPECT_EQ(chunk.GetChannel(), 'O');
  EXPECT_TRUE(chunk.GetPayload().empty());
}

TEST(ChunkWriterTest, EachWrapReplacesTheLastOne) {
  CKVLChunkWriter writer('O', CKVLChunkWriter::kChunkPayload);
  // 200 bytes make two frames, 128 + 72. If anything of them were left after the next call, more
  // than the one chunk expected below would be read back.
  const Bytes first = Payload(200);
  writer.Wrap(static_cast<unsigned>(first.size()), first.data());
  const std::string second = "xyz";
  const Bytes& out = writer.Wrap(testsupport::Size(second), testsupport::Bytes(second));
  const std::vector<Chunk> chunks = ReadBack(out);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].payload, testsupport::ByteVector(second));
  // With a length of zero the data pointer may be null, and no frame is made, not even an empty
  // one.
  EXPECT_TRUE(writer.Wrap(0, nullptr).empty());
}

}  // namespace
