#include "device/message_base.h"

#include <gtest/gtest.h>

#include <vector>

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

// A family of two ids and one class of a single id within it.
class PairMessage : public CMessageBase {
 public:
  static bool HasId(std::int32_t id) { return id == 60 || id == 61; }
  explicit PairMessage(std::int32_t id) : own(id) {}
  std::int32_t id() const override { return own; }

 private:
  std::int32_t own;
};

class SixtyOne final : public PairMessage {
 public:
  static constexpr std::int32_t kId = 61;
  SixtyOne() : PairMessage(kId) {}
};

class Sixty final : public PairMessage {
 public:
  static constexpr std::int32_t kId = 60;
  Sixty() : PairMessage(kId) {}
};

struct Taken {
  bool pair, sixty, sixtyOne;
};

TEST(MessageBase, AMessageIsTakenAsEveryClassItsIdNamesAndNoOther) {
  PlainMessage plain;
  Sixty sixty;
  SixtyOne sixtyOne;
  const struct {
    const char* name;
    CMessageBase* message;
    Taken taken;
  } rows[] = {
      {"42", &plain, {false, false, false}},
      {"60", &sixty, {true, true, false}},
      {"61", &sixtyOne, {true, false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MessageAs<PairMessage>(row.message) != nullptr, row.taken.pair);
    EXPECT_EQ(MessageAs<Sixty>(row.message) != nullptr, row.taken.sixty);
    EXPECT_EQ(MessageAs<SixtyOne>(row.message) != nullptr, row.taken.sixtyOne);
    // The same object, through a reference and through a pointer to const.
    const CMessageBase& constant = *row.message;
    if (row.taken.pair) {
      EXPECT_EQ(MessageAs<PairMessage>(*row.message), row.message);
      EXPECT_EQ(MessageAs<PairMessage>(&constant), row.message);
    }
  }
  EXPECT_EQ(MessageAs<Sixty>(static_cast<CMessageBase*>(nullptr)), nullptr);
  // A message taken by one of its own bases keeps its own object.
  PairMessage& asPair = *MessageAs<PairMessage>(sixtyOne);
  EXPECT_EQ(MessageAs<SixtyOne>(asPair), &sixtyOne);
}

#ifndef NDEBUG
// A message that carries an id of a class it is not.
class Impostor : public CMessageBase {
 public:
  std::int32_t id() const override { return Sixty::kId; }
};

TEST(MessageBaseDeathTest, TakingAMessageWhoseIdNamesAnotherClassStopsTheDebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Impostor impostor;
  CMessageBase* message = &impostor;
  EXPECT_DEATH(MessageAs<Sixty>(message), "names another class");
}
#endif

}  // namespace
