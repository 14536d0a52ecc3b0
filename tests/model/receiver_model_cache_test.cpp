#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/receiver_model_impl.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"

namespace {

using K = CKVLMessage;

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

std::string Frame(std::string_view id, const std::string& payload) {
  const auto v = BuildKVLFrame(id, K::CS_BINARY, payload);
  return std::string(v.begin(), v.end());
}

std::string EpochStart() {
  std::string p;
  Put<std::uint32_t>(p, 1);
  return Frame("~~", p);
}

std::string Position(double latitudeRad, double longitudeRad, double height, std::uint8_t type) {
  std::string p;
  Put(p, latitudeRad);
  Put(p, longitudeRad);
  Put(p, height);
  Put(p, 0.02f);
  Put(p, type);
  return Frame("PG", p);
}

std::string Velocity(float e, float n, float u) {
  std::string p;
  Put(p, e);
  Put(p, n);
  Put(p, u);
  Put(p, 0.0f);
  Put<std::uint8_t>(p, 0);
  return Frame("VG", p);
}

std::string Time(std::uint32_t msOfWeek, std::uint16_t week) {
  std::string p;
  Put(p, msOfWeek);
  Put(p, week);
  return Frame("GT", p);
}

std::string EpochEnd() { return Frame("||", ""); }

// The model with its messages handed straight to its receiver sink, as the
// driver does, decoded by the driver's own stream.
class CacheTest : public ::testing::Test {
 protected:
  void Feed(const std::string& bytes) {
    ASSERT_TRUE(stream.AppendData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size())));
    bool needMore = false;
    IReceiverDeviceSink& sink = model;
    while (CKVLMessage* message = stream.ParseNextMessage(needMore)) {
      const MessageHandler<IReceiverDeviceSink> handler =
          ReceiverSinkHandlers()[static_cast<std::size_t>(message->id())];
      ASSERT_NE(handler, nullptr);
      handler(sink, *message);
    }
  }
  ReceiverData Last() {
    ReceiverData out;
    model.GetLastEpoch(out);
    return out;
  }

  CKVLMessageBuffer stream;
  CReceiverModelImpl model;
};

constexpr double kPi = 3.141592653589793;

TEST_F(CacheTest, AnEpochIsPublishedAtItsEnd) {
  Feed(EpochStart() + Position(kPi / 4, kPi / 6, 123.5, 3) + Velocity(1.0f, 2.0f, -0.5f) +
       Time(345000, 2300));
  EXPECT_EQ(Last().epochSequence, -1);  // nothing until the end
  Feed(EpochEnd());
  const ReceiverData epoch = Last();
  EXPECT_TRUE(epoch.hasPosition);
  EXPECT_EQ(epoch.positionKind, 3u);
  EXPECT_DOUBLE_EQ(epoch.position.latitude, 45.0);
  EXPECT_DOUBLE_EQ(epoch.position.longitude, 30.0);
  EXPECT_DOUBLE_EQ(epoch.position.height, 123.5);
  EXPECT_TRUE(epoch.velocityValid);
  EXPECT_EQ(epoch.velocity, (std::array<double, 3>{1.0, 2.0, -0.5}));
  EXPECT_TRUE(epoch.timeValid);
  EXPECT_EQ(epoch.msOfWeek, 345000u);
  EXPECT_EQ(epoch.week, 2300u);
  EXPECT_GE(epoch.epochSequence, 1);
}

TEST_F(CacheTest, OutsideAnEpochOnlyTheAlwaysKeptValuesCount) {
  Feed(Position(0.5, 0.5, 10.0, 1) + Velocity(3.0f, 0.0f, 0.0f) + Time(1000, 1) + EpochStart() + EpochEnd());
  const ReceiverData epoch = Last();
  EXPECT_FALSE(epoch.hasPosition);
  EXPECT_FALSE(epoch.timeValid);
  EXPECT_TRUE(epoch.velocityValid);
}

TEST_F(CacheTest, ASecondEndPublishesAnEmptyEpochWithItsOwnNumber) {
  Feed(EpochStart() + Position(0.5, 0.5, 10.0, 1) + EpochEnd());
  const std::int32_t first = Last().epochSequence;
  Feed(EpochEnd());
  const ReceiverData second = Last();
  EXPECT_FALSE(second.hasPosition);
  EXPECT_GT(second.epochSequence, first);
}

TEST_F(CacheTest, DilutionSpreadFlagAndOffsetAreKeptWhateverTheEpoch) {
  std::string dp, sp, pi, uo(23, '\0');
  for (float v : {1.5f, 2.5f, 3.5f}) Put(dp, v);
  Put<std::uint8_t>(dp, 0);
  for (int i = 1; i <= 10; ++i) Put(sp, static_cast<float>(i));
  Put<std::uint8_t>(sp, 0);
  Put<std::uint8_t>(pi, 3);
  uo[18] = static_cast<char>(0xFE);
  Feed(Frame("DP", dp) + Frame("SP", sp) + Frame("PI", pi) + Frame("UO", uo) + EpochStart() + EpochEnd());
  const ReceiverData epoch = Last();
  EXPECT_TRUE(epoch.dopValid);
  EXPECT_EQ(epoch.dop, (std::array<double, 3>{1.5, 2.5, 3.5}));
  // The 1st, 2nd, 3rd, 5th, 6th and 8th of the ten spread values.
  EXPECT_EQ(epoch.sp, (std::array<double, 6>{1, 2, 3, 5, 6, 8}));
  EXPECT_TRUE(epoch.piValid);
  EXPECT_EQ(epoch.piFlag, 1);
  // The offset byte is signed.
  EXPECT_EQ(g_uoValue, -2);
  EXPECT_EQ(g_uoValueValid, 1);
}

TEST_F(CacheTest, SatelliteCountsAndMachineBlocksAreKept) {
  // Systems 1 and 2 interleaved: used, tracked, visible.
  const std::string ps =
      std::string("\x00", 1) + std::string("\x05\x03\x07\x04\x09\x06", 6) + std::string("\x00", 1);
  std::string me(172, '\0');
  me[0] = 0x2A;  // rttime 42
  std::string m1(172, '\0');
  m1[0] = 0x07;
  Feed(EpochStart() + Frame("PS", ps) + Frame("ME", me) + Frame("M1", m1) + EpochEnd());
  const ReceiverData epoch = Last();
  ASSERT_EQ(epoch.satUsage.size(), 2u);
  EXPECT_EQ(epoch.satUsage.at(1), (ReceiverData::SatUsageCounts{5, 7, 9}));
  EXPECT_EQ(epoch.satUsage.at(2), (ReceiverData::SatUsageCounts{3, 4, 6}));
  EXPECT_TRUE(epoch.meValid);
  EXPECT_EQ(epoch.meBlock[0], 0x2A);
  EXPECT_TRUE(epoch.m1Valid);
  EXPECT_EQ(epoch.m1Block[0], 0x07);
  EXPECT_FALSE(epoch.m2Valid);
}

// The whole road: bytes on a pseudo-terminal, the receiver driver's loop,
// its dispatch, the model's cache, the application's copy.
TEST(ReceiverModelCache, EpochFromAPseudoTerminalReachesTheAccessor) {
  testsupport::Pty pty;
  testsupport::ScopedComPort com(95, pty.path());
  auto port = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
  ASSERT_TRUE(port->open(com.name().c_str(), false, nullptr));
  pty.releaseSlave();

  class Model : public CReceiverModelImpl {
   public:
    std::shared_ptr<vrn::comm::vrn_ports::IPort> link;
    CKVLReceiver* receiver = nullptr;
    std::unique_ptr<CComDevice> MakeDevice(int) override {
      auto device = std::make_unique<CKVLReceiver>();
      device->SetPort(link);
      device->SetStatusSink(static_cast<IReceiverDeviceSink*>(this));
      device->SetModel(this);
      receiver = device.get();
      return device;
    }
  } model;
  model.link = port;
  ASSERT_TRUE(model.Start());
  model.receiver->SetConnectionStatus(ECS_DEV_FOUND);
  pty.send(EpochStart() + Position(kPi / 2, -kPi / 2, 5.0, 4) + Time(600000, 2301) + EpochEnd());
  ReceiverData epoch;
  for (int i = 0; i < 400 && epoch.epochSequence == -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    model.GetLastEpoch(epoch);
  }
  model.Stop();
  EXPECT_NE(epoch.epochSequence, -1);
  EXPECT_EQ(epoch.positionKind, 4u);
  EXPECT_DOUBLE_EQ(epoch.position.latitude, 90.0);
  EXPECT_DOUBLE_EQ(epoch.position.longitude, -90.0);
  EXPECT_EQ(epoch.msOfWeek, 600000u);
}

}  // namespace
