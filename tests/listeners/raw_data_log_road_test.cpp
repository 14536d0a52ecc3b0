// The receiver's frames on their whole road into the raw-data log: bytes on
// a pseudo-terminal, the model's receiver driver and message stream, the
// model's data list, and the log's file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "listeners/raw_data_log.h"
#include "receiver/message_stream.h"
#include "support/bytes.h"
#include "support/receiver_road.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

constexpr unsigned kComNumber = 62;

std::string Frame(std::string_view id, CKVLMessage::ECheckSumType kind, const std::string& payload) {
  const std::vector<unsigned char> frame = BuildKVLFrame(id, kind, payload);
  return {frame.begin(), frame.end()};
}

// Counts the epoch ends of the list it sits on; the test keeps it.
class EpochEndCounter : public CRTListener {
 public:
  bool handle(CMessageBase* message) override {
    if (message != nullptr && message->id() == message_ids::kEpochEnd) ++ends;
    return true;
  }
  bool isOwnedByList() override { return false; }
  std::atomic<int> ends{0};
};

class RawDataRoad : public testsupport::ReceiverRoad {
 protected:
  RawDataRoad() : ReceiverRoad(kComNumber) {}
};

TEST_F(RawDataRoad, TheReceiversFramesReachTheFileAsSent) {
  ASSERT_TRUE(Connect());
  // The model owns it and deletes it when it ends.
  auto* log = CreateCrlRawData(nullptr);
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(model.List(CrlRawData::kList).Add(log));
  testsupport::TempDir dir;
  const std::string path = dir.file("road.log");
  ASSERT_TRUE(log->start(testsupport::Wide(path), 1000, 1, false));
  // After the log on the list, so it hears each epoch end after the log.
  EpochEndCounter counter;
  ASSERT_TRUE(model.List(CrlRawData::kList).Add(&counter));

  const std::string jp = Frame("JP", CKVLMessage::CS_NONE, "0a,ROAD");
  const std::string mf = Frame("MF", CKVLMessage::CS_NONE, "NORVO");
  const std::string rd = Frame("RD", CKVLMessage::CS_NONE, "2024,05,01");
  const std::string pm = Frame("PM", CKVLMessage::CS_NONE, "meta");
  const std::string ss = Frame("SS", CKVLMessage::CS_BINARY, std::string(3, '\0') + "\x01");
  const std::string end = Frame("||", CKVLMessage::CS_BINARY, "5");
  ASSERT_TRUE(far.send(jp + mf + ss + rd + pm + end));
  const std::string rd2 = Frame("RD", CKVLMessage::CS_NONE, "2024,05,02");
  ASSERT_TRUE(far.send(rd2 + end));
  const bool bothEnded = testsupport::Eventually([&] { return counter.ends.load() == 2; });
  model.List(CrlRawData::kList).Remove(&counter);
  ASSERT_TRUE(bothEnded);
  ASSERT_TRUE(log->terminate());
  EXPECT_EQ(testsupport::ReadText(path),
            jp + "\r\n" + mf + "\r\n" + pm + "\r\n" + rd + "\r\n" + ss + "\r\n" + rd2 + "\r\n");
}

}  // namespace
