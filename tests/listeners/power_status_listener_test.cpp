#include "listeners/power_status_listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/byte_writer.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

constexpr std::uint32_t kContext = 3;
const RecordingEventSink::Event kCycle = Posted(AppMessage(5008), kContext, 0);

struct Answer {
  const char* tag;
  const char* body;  // null: an error reply
};

class PowerStatusTest : public ::testing::Test {
 protected:
  void Give(const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      auto message = a.body != nullptr ? Reply(a.tag, a.body) : Error(a.tag, "unknown parameter");
      EXPECT_TRUE(listener->handle(message.get())) << a.tag;
    }
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPowerStatusListener> listener{CreatePowerStatusListener(sink, kContext)};
};

// The query's answers in the order the driver asks them, V_EXT given.
std::vector<Answer> Cycle(const char* external, const char* batteryA, const char* batteryB = nullptr,
                          const char* source = "ext") {
  return {{"V_EXT", external},       {"V_BATTA", batteryA},        {"V_BATTB", batteryB},
          {"V_BATTEXT", nullptr},    {"V_BATTCURRLEVEL", nullptr}, {"V_BATTALEVEL", nullptr},
          {"V_BATTBLEVEL", nullptr}, {"V_SOURCE", source}};
}

std::vector<Answer> WithoutSource(std::vector<Answer> answers) {
  answers.pop_back();
  return answers;
}

struct CycleRow {
  const char* name;
  std::vector<Answer> answers;
  std::int32_t modelCode;
  std::size_t events;
  bool external;
  std::optional<std::int32_t> percent;
};

TEST_F(PowerStatusTest, ACycleGivesOneEventAndTheBatteryPercent) {
  const CycleRow rows[] = {
      {"external above full", Cycle("12.3", "7.3"), 1, 1, true, 100},
      {"external at 0.0", Cycle("0.0", "7.3"), 1, 0, false, 50},
      {"external at 3.0 is not there", Cycle("3.0", "7.3"), 1, 0, false, 50},
      {"external in range", Cycle("10.8", "7.3"), 1028, 1, true, 50},
      {"external unknown", Cycle(nullptr, "7.3"), 1, 1, false, 50},
      {"batteries A and B", Cycle("0", "8.1", "6.5"), 1, 0, false, 50},
      {"single cells", Cycle("0", "4.05", "3.7"), 1032, 0, false, 76},
      {"battery B at 0.0 does not count", Cycle(nullptr, "7.7", "0.0"), 1, 1, false, 75},
      {"no battery with a voltage", Cycle(nullptr, nullptr), 1, 1, false, std::nullopt},
      {"no V_SOURCE", WithoutSource(Cycle("12", "7.3")), 1, 0, true, 100},
  };
  for (const CycleRow& row : rows) {
    listener.reset(CreatePowerStatusListener(sink, kContext));
    Give(row.answers);
    EXPECT_EQ(sink->take(), Events(row.events, kCycle)) << row.name;
    EXPECT_EQ(listener->IsExternalPowerPresent(), row.external) << row.name;
    EXPECT_EQ(listener->GetBatteryPercent(row.modelCode), row.percent) << row.name;
  }
}

TEST_F(PowerStatusTest, SourcePercentFromTheLevelOrTheVoltage) {
  Give({{"V_EXT", "0"}, {"V_BATTA", "3.7"}});
  EXPECT_EQ(listener->GetSourcePercent(1028, 1), 53);
  EXPECT_EQ(listener->GetSourcePercent(1, 1), 0);  // below 6.5 V
  EXPECT_EQ(listener->GetSourcePercent(1, 2), std::nullopt);
  Give({{"V_BATTALEVEL", "87"}});
  EXPECT_EQ(listener->GetSourcePercent(1028, 1), 87);
  EXPECT_EQ(listener->GetSourcePercent(1, 1), 87);
  Give({{"V_BATTBLEVEL", "140"}, {"V_BATTCURRLEVEL", "-4"}});
  EXPECT_EQ(listener->GetSourcePercent(1, 2), 100);
  EXPECT_EQ(listener->GetSourcePercent(1, 1), 0);
  // A level error leaves the level known.
  Give({{"V_BATTBLEVEL", nullptr}});
  EXPECT_EQ(listener->GetSourcePercent(1, 2), 100);
}

TEST(PowerPercent, RoundsToTheNearestPercentInTheRange) {
  struct Row {
    float volts;
    std::int32_t model;
    bool external;
    std::int32_t percent;
  };
  const Row rows[] = {{6.5f, 1, false, 0},       {8.1f, 1, false, 100},   {7.3f, 1, false, 50},
                      {6.516f, 1, false, 1},     {6.505f, 1, false, 0},   {3.3f, 1028, false, 0},
                      {4.05f, 1032, false, 100}, {3.7f, 1028, false, 53}, {9.8f, 1028, true, 0},
                      {10.81f, 1, true, 51},     {20.0f, 1, true, 100},   {-1.0f, 1, false, 0}};
  for (const Row& row : rows) {
    PowerSourceRecord record;
    record.voltage = row.volts;
    EXPECT_EQ(CPowerStatusListener::PercentOfRecord(record, row.model, row.external), row.percent)
        << row.volts << " V, model " << row.model;
  }
  PowerSourceRecord none;
  EXPECT_EQ(CPowerStatusListener::PercentOfRecord(none, 1, false), 0);
}

TEST_F(PowerStatusTest, SourceTextsAreExact) {
  Give(Cycle("12.0", "7.5", "7.9", "mix"));
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), 7.5f);  // mixed: battery A
  Give(Cycle("12.0", "7.5", "7.9", "b"));
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), 7.9f);
  Give(Cycle("12.0", "7.5", "7.9", "MIX"));
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), 12.0f);  // unknown: external
  Give(Cycle("12.0", "7.5", "7.9", "extbat"));
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), std::nullopt);  // reported with no voltage
  EXPECT_EQ(sink->take(), Events(4, kCycle));
}

TEST_F(PowerStatusTest, AnErrorToTheSourcePicksTheFirstSourceWithAVoltage) {
  std::vector<Answer> answers = Cycle("0", "7.5", "7.9");
  answers.back().body = nullptr;
  Give(answers);
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), std::nullopt);  // external not reported: no cycle
  answers[0].body = "11.0";
  answers[1].body = nullptr;
  Give(answers);
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), 11.0f);
  answers[0].body = nullptr;
  Give(answers);
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), 7.9f);  // battery B, the first with a voltage
  EXPECT_EQ(sink->take(), Events(2, kCycle));
}

TEST_F(PowerStatusTest, VExtStartsANewCycleEvenWhenItDoesNotRead) {
  Give(Cycle("12.0", "7.5", "7.9"));
  EXPECT_EQ(listener->GetSourceVoltage(1), 7.5f);
  Give({{"V_EXT", "n/a"}});
  EXPECT_FALSE(listener->IsExternalPowerPresent());
  EXPECT_EQ(listener->GetSourceVoltage(0), std::nullopt);
  EXPECT_EQ(listener->GetSourceVoltage(1), std::nullopt);
  EXPECT_EQ(listener->GetBatteryPercent(1), std::nullopt);
  EXPECT_EQ(listener->GetCurrentSourceVoltage(), std::nullopt);
  // A battery reply that does not read leaves its record as it was.
  Give({{"V_BATTA", "7.1"}, {"V_BATTA", "x"}});
  EXPECT_EQ(listener->GetSourceVoltage(1), 7.1f);
  // An error reply reports the source without a voltage.
  Give({{"V_BATTA", nullptr}});
  EXPECT_EQ(listener->GetSourceVoltage(1), std::nullopt);
  EXPECT_EQ(listener->GetSourcePercent(1, 1), 0);
  EXPECT_EQ(sink->take(), Events{kCycle});
}

TEST_F(PowerStatusTest, OnlyItsOwnRepliesAreTaken) {
  EXPECT_FALSE(listener->handle(Reply("V_UNKNOWN", "1").get()));
  EXPECT_FALSE(listener->handle(Reply("V", "12.0").get()));
  EXPECT_FALSE(listener->handle(Error("MODEM_POWER", "x").get()));
  std::vector<std::uint8_t> body;
  platform::ByteWriter(body).u8(0).u32(0).u8(0).u8(0).u16(0).u16(0).u16(0).u16(0).u8(0).u8(0).u8(0);
  EXPECT_FALSE(listener->handle(testsupport::DecodedFrame(message_ids::kNB, "NB", body).get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

// A sink that asks the listener back while it is told of the cycle.
class AskingSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
    percent = listener->GetBatteryPercent(1);
    return true;
  }
  CPowerStatusListener* listener = nullptr;
  std::optional<std::int32_t> percent;
};

TEST(PowerStatusListener, TheSinkMayAskBackWhileItIsTold) {
  auto sink = std::make_shared<AskingSink>();
  std::unique_ptr<CPowerStatusListener> listener(CreatePowerStatusListener(sink, kContext));
  sink->listener = listener.get();
  for (const Answer& a : Cycle(nullptr, "7.3", "8.1")) {
    auto message = a.body != nullptr ? Reply(a.tag, a.body) : Error(a.tag, "");
    listener->handle(message.get());
  }
  EXPECT_EQ(sink->percent, 75);
}

}  // namespace
