#include "device/message_base.h"

#include <gtest/gtest.h>

namespace {

// A message class that keeps the root's decode.
class PlainMessage : public CMessageBase {
 public:
  std::int32_t id() const override { return 42; }
  int payload = 7;
};

// A message class that decodes, and so becomes valid.
class DecodingMessage : public CMessageBase {
 public:
  std::int32_t id() const override { return message_ids::kNmeaGga; }
  void decode(const unsigned char* frame) override {
    first = frame[0];
    valid = true;
  }
  unsigned char first = 0;
};

TEST(MessageBase, AFreshMessageIsInvalidWithoutASubId) {
  const PlainMessage plain;
  const DecodingMessage decoding;
  EXPECT_FALSE(plain.isValid());
  EXPECT_FALSE(decoding.isValid());
  EXPECT_EQ(plain.subId(), -1);
  EXPECT_EQ(decoding.subId(), -1);
}

TEST(MessageBase, DecodeOfTheRootLeavesTheMessageUnchanged) {
  PlainMessage message;
  const unsigned char frame[] = {'$', 'G', 'P'};
  CMessageBase& base = message;
  base.decode(frame);
  EXPECT_FALSE(message.isValid());
  EXPECT_EQ(message.payload, 7);
  EXPECT_EQ(message.id(), 42);
}

TEST(MessageBase, ADecodingClassSetsItsValidFlag) {
  DecodingMessage message;
  const unsigned char frame[] = {0xB5};
  CMessageBase& base = message;
  base.decode(frame);
  EXPECT_TRUE(message.isValid());
  EXPECT_EQ(message.first, 0xB5);
  EXPECT_EQ(base.id(), 117);
}

}  // namespace
