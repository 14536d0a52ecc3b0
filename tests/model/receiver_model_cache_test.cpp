#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_proxy.h"
#include "device/station_data.h"
#include "model/receiver_model_impl.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "support/device_settings_scope.h"
#include "support/pty_receiver_model.h"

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

// The exported block of a decoded ME is the fresh block with the values put
// at their places: the gaps stay zero and the last word holds the 1.
TEST_F(CacheTest, MachineBlockOfAnEpochIsTheFreshLayoutWithTheValues) {
  std::string me(172, '\0');
  const std::uint32_t rttime = 42;
  const double first = 1.5;
  const std::uint32_t last = 0xCAFEF00D;
  std::memcpy(me.data(), &rttime, 4);
  std::memcpy(me.data() + 4, &first, 8);
  std::memcpy(me.data() + 168, &last, 4);
  me[111] = 0x41;  // controller status
  Feed(EpochStart() + Frame("ME", me) + EpochEnd());
  ReceiverData::MachineBlock expected = ReceiverData::ClearedMachineBlock();
  std::memcpy(expected.data(), &rttime, 4);
  std::memcpy(expected.data() + 8, &first, 8);
  expected[115] = 0x41;
  std::memcpy(expected.data() + 172, &last, 4);
  const ReceiverData epoch = Last();
  ASSERT_TRUE(epoch.meValid);
  EXPECT_EQ(std::memcmp(epoch.meBlock.data(), expected.data(), expected.size()), 0);
  EXPECT_EQ(epoch.meBlock, expected);
}

std::string Satellites(const std::vector<std::uint8_t>& numbers) {
  return Frame("SI", std::string(numbers.begin(), numbers.end()));
}

// Statuses, then the byte the receiver ends the list with.
std::string Statuses(const std::vector<std::uint8_t>& codes) {
  std::string p(codes.begin(), codes.end());
  p.push_back('\x5A');
  return Frame("SS", p);
}

TEST_F(CacheTest, SatelliteListsCountOnlyAfterATimeAndWhileYoung) {
  // GPS 5 and 12, GLONASS 45: two used, one not.
  const std::string lists = Satellites({5, 12, 45}) + Statuses({0, 4, 33});
  Feed(EpochStart() + lists + EpochEnd());
  EXPECT_TRUE(Last().satUsage.empty());  // no time seen yet: the lists are ignored

  Feed(Time(100000, 2300) + EpochStart() + lists + EpochEnd());
  ReceiverData epoch = Last();
  ASSERT_TRUE(epoch.satUsageValid);
  EXPECT_EQ(epoch.satUsage.at(1), (ReceiverData::SatUsageCounts{2, 1, 1}));
  EXPECT_EQ(epoch.satUsage.at(2), (ReceiverData::SatUsageCounts{1, 1, 1}));

  // Statuses that come once the list is older than its limit are not added:
  // the counts then disagree with the satellites and the epoch has none.
  Feed(Time(200000, 2300) + Satellites({5, 12, 45}) + Time(215000, 2300) + Statuses({0, 4, 33}) +
       EpochStart() + EpochEnd());
  EXPECT_FALSE(Last().satUsageValid);
}

TEST_F(CacheTest, WithItsOwnSatelliteKindAnEpochTakesNoCountsFromPs) {
  const std::string ps =
      std::string("\x00", 1) + std::string("\x05\x03\x07\x04\x09\x06", 6) + std::string("\x00", 1);
  Feed(EpochStart() + Position(0.1, 0.1, 1.0, 67) + Frame("PS", ps) + EpochEnd());
  EXPECT_TRUE(Last().satUsage.empty());
  Feed(EpochStart() + Position(0.1, 0.1, 1.0, 3) + Frame("PS", ps) + EpochEnd());
  EXPECT_EQ(Last().satUsage.size(), 2u);
}

std::string Tilt(std::uint8_t flag, std::array<std::uint32_t, 3> words, std::uint16_t strength,
                 std::array<float, 3> sigmas) {
  std::string p;
  Put(p, flag);
  for (auto w : words) Put(p, w);
  Put(p, strength);
  for (auto f : sigmas) Put(p, f);
  p.push_back('\0');
  return Frame("LC", p);
}

TEST_F(CacheTest, TiltIsKeptInsideAnEpochInItsRecordLayout) {
  const std::string tilt = Tilt(5, {0x11223344u, 2, 3}, 0xBEEF, {0.5f, 0.25f, 2.0f});
  Feed(tilt + EpochStart() + EpochEnd());
  EXPECT_FALSE(Last().lcValid);  // outside an epoch
  Feed(EpochStart() + tilt + EpochEnd());
  const ReceiverData epoch = Last();
  ASSERT_TRUE(epoch.lcValid);
  const auto& b = epoch.lcBlock;
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ((std::array<std::uint8_t, 3>{b[1], b[2], b[3]}), (std::array<std::uint8_t, 3>{}));
  std::uint32_t word = 0;
  std::memcpy(&word, b.data() + 4, 4);
  EXPECT_EQ(word, 0x11223344u);
  std::uint16_t strength = 0;
  std::memcpy(&strength, b.data() + 16, 2);
  EXPECT_EQ(strength, 0xBEEF);
  float sigmas[3];
  std::memcpy(sigmas, b.data() + 20, 12);
  EXPECT_EQ(sigmas[2], 2.0f);
}

TEST_F(CacheTest, AnEpochOfTiltWithoutPositionGetsNeutralValuesOnlyWhenSetSo) {
  const std::string tiltOnly = EpochStart() + Tilt(1, {}, 0, {1.0f, 1.0f, 1.0f}) + EpochEnd();
  Feed(tiltOnly);
  EXPECT_FALSE(Last().hasPosition);  // off by default

  testsupport::ScopedDeviceSettings neutral([](qfutils::DeviceSettings& d) { d.neutralEpochValues = true; });
  Feed(tiltOnly);
  ReceiverData epoch = Last();
  EXPECT_TRUE(epoch.hasPosition);
  EXPECT_EQ(epoch.positionKind, 1u);
  EXPECT_EQ(epoch.dop, (std::array<double, 3>{1.0, 1.0, 1.0}));
  EXPECT_EQ(epoch.accuracy, (std::array<double, 2>{0.01, 0.01}));
  EXPECT_TRUE(epoch.velocityValid);
  EXPECT_EQ(epoch.sp, (std::array<double, 6>{1.0, 1.0, 1.0, 0.0, 0.0, 0.0}));

  // A real position is left as it is.
  Feed(EpochStart() + Tilt(1, {}, 0, {1.0f, 1.0f, 1.0f}) + Position(0.5, 0.5, 7.0, 4) + EpochEnd());
  epoch = Last();
  EXPECT_EQ(epoch.positionKind, 4u);
  EXPECT_FALSE(epoch.dopValid);
}

std::string Laser(double trHt, std::uint8_t chan) {
  std::string p;
  Put(p, 0.7);    // lat
  Put(p, 0.2);    // lon
  Put(p, 412.5);  // height
  Put(p, trHt);
  Put(p, 0.02f);  // sigma
  Put<std::uint8_t>(p, 4);
  Put<std::uint8_t>(p, 80);
  Put<std::uint8_t>(p, 90);
  Put<std::uint8_t>(p, 0);  // no error
  Put(p, 0.001);            // vertical angle
  Put(p, chan);
  p.push_back('\0');
  return Frame("ND", p);
}

// A model over a receiver driver that is never started: its mode is what
// the laser-height handler asks.
class LaserModel : public CReceiverModelImpl {
 public:
  LaserModel() { deviceProxy->SetDevice(new CKVLReceiver()); }
};

TEST(ReceiverModelLaser, HeightIsCachedOnlyInTheAlternateMode) {
  LaserModel model;
  CKVLMessageBuffer stream;
  const auto feed = [&](const std::string& bytes) {
    ASSERT_TRUE(stream.AppendData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size())));
    bool needMore = false;
    IReceiverDeviceSink& sink = model;
    while (CKVLMessage* m = stream.ParseNextMessage(needMore))
      ReceiverSinkHandlers()[static_cast<std::size_t>(m->id())](sink, *m);
  };
  const auto last = [&] {
    ReceiverData out;
    model.GetLastEpoch(out);
    return out;
  };
  // Kind 3 is one that a usable laser height confirms.
  const std::string position = Position(0.7, 0.2, 412.5, 3);
  feed(EpochStart() + position + Laser(1.5, 3) + EpochEnd());
  EXPECT_FALSE(last().ndValid);
  EXPECT_EQ(last().positionKind, 3u);

  model.SetDeviceAltMode(true);
  feed(EpochStart() + position + Laser(1.5, 3) + EpochEnd());
  ReceiverData epoch = last();
  ASSERT_TRUE(epoch.ndValid);
  EXPECT_EQ(epoch.positionKind, 3u | 0x80u);
  EXPECT_DOUBLE_EQ(epoch.ndWords.Lon(), 0.2);
  EXPECT_DOUBLE_EQ(epoch.ndWords.VAngle(), 0.001);
  EXPECT_EQ(epoch.ndWords.channel, 2);
  // transmitter height, vertical angle, channel, position, usable.
  EXPECT_EQ((std::array<std::uint8_t, 5>{epoch.ndBytes[0], epoch.ndBytes[1], epoch.ndBytes[2], epoch.ndBytes[3],
                                          epoch.ndBytes[4]}),
            (std::array<std::uint8_t, 5>{1, 1, 1, 1, 1}));
}

// ---- Total-station snapshots ---------------------------------------------------

TEST(ReceiverModelStation, SnapshotsAreKeptByKeyAndTheLastOneWhole) {
  platform::ManualClock clock(5000 * platform::kNsPerMs);
  platform::SetClock(&clock);
  CReceiverModelImpl model;
  IStationDeviceSink& sink = model;
  CStationDataMessage block;
  block.block.values = {1.5, 2.5, 3.5, 4.5, 5.5};
  block.block.valuesPresent = {true, false, true, false, false};
  block.block.word2 = 77;
  block.block.word2Present = true;
  block.block.word1 = 99;  // not present: not copied
  block.block.mode = 1;
  block.block.modePresent = true;
  block.block.word5 = 12;
  block.block.word5Present = true;
  block.block.status = {1, 2, 3, 4, 5, 6, 7};
  block.block.word11 = 40;
  for (std::int32_t key : {30, 10, 20}) {
    block.block.sequenceNumber = key;
    sink.OnStationData(block);
  }
  ReceiverStateRecord last;
  model.GetStationState(last);
  EXPECT_EQ(last.key, 20);
  EXPECT_EQ(last.values, (std::array<double, 5>{1.5, 0.0, 3.5, 0.0, 0.0}));
  EXPECT_EQ(last.valuesPresent, (std::array<std::uint8_t, 5>{1, 0, 1, 0, 0}));
  EXPECT_EQ(last.word1, 0u);
  EXPECT_FALSE(last.word1Present);
  EXPECT_EQ(last.word2, 77u);
  EXPECT_TRUE(last.flag);
  EXPECT_TRUE(last.flagPresent);
  EXPECT_EQ(last.word4, 1u);  // its default, not present
  EXPECT_EQ(last.word5, 12);
  EXPECT_EQ((std::array<std::uint8_t, 7>{last.statusA, last.statusB, last.statusC, last.statusD, last.statusE,
                                          last.statusF, last.statusG}),
            (std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(last.word11, 40u);
  EXPECT_EQ(last.receivedTick, 5000u);

  // The same key replaces its snapshot; a new block starts from the defaults.
  CStationDataMessage again;
  again.block.sequenceNumber = 10;
  again.block.mode = 2;
  again.block.modePresent = true;
  clock.advanceMs(250);
  sink.OnStationData(again);
  ReceiverStateRecord byKey;
  ASSERT_TRUE(model.GetStationStateByKey(10, byKey));
  EXPECT_FALSE(byKey.flag);
  EXPECT_TRUE(byKey.flagPresent);
  EXPECT_EQ(byKey.word2, 0u);
  EXPECT_EQ(byKey.receivedTick, 5250u);
  ASSERT_TRUE(model.GetStationStateByKey(30, byKey));
  EXPECT_EQ(byKey.word2, 77u);
  EXPECT_FALSE(model.GetStationStateByKey(15, byKey));
  model.EraseStationState(20);
  EXPECT_FALSE(model.GetStationStateByKey(20, byKey));
  EXPECT_TRUE(model.GetStationStateByKey(30, byKey));
  platform::SetClock(nullptr);
}

// ---- NMEA sources ----------------------------------------------------------------

class EpochRecorder : public CRTListener {
 public:
  explicit EpochRecorder(std::vector<std::uint32_t>& ends) : ends_(ends) {}
  bool handle(CMessageBase* message) override {
    if (const auto* end = dynamic_cast<CKVLMessage_EpochEnd*>(message)) ends_.push_back(end->getSequenceNumber());
    return true;
  }

 private:
  std::vector<std::uint32_t>& ends_;
};

class NmeaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetNmeaEpochState() = NmeaEpochState();
    g_uoValueValid = 0;
    model.AddEpochListener(new EpochRecorder(ends));
  }
  void TearDown() override { GetNmeaEpochState() = NmeaEpochState(); }

  NmeaEpochState& Parser() { return GetNmeaEpochState(); }
  // The parser at a time of week, in seconds, with its windows open.
  void At(double seconds) {
    Parser().gpsWeek = 2300;
    Parser().timeOfWeek = seconds * 1000.0;
    Parser().fixValidUntil = seconds + 10;
  }
  void AllDecoded() { Parser().gsvDecoded = Parser().ggaDecoded = Parser().rmcDecoded = 1; }
  ReceiverData Last() {
    ReceiverData out;
    model.GetLastEpoch(out);
    return out;
  }

  std::vector<std::uint32_t> ends;
  CReceiverModelImpl model;
  INmeaDeviceSink& sink = model;
};

TEST_F(NmeaTest, FixQualitiesAndModesMapToPositionKinds) {
  struct Row {
    std::int32_t quality;
    std::uint32_t kind;
  };
  for (const Row row : {Row{1, 1}, Row{5, 1}, Row{7, 1}, Row{2, 2}, Row{9, 2}, Row{3, 3}, Row{4, 4}, Row{6, 0},
                        Row{0, 0}}) {
    SCOPED_TRACE(row.quality);
    NmeaGgaMessage gga;
    gga.solutionType = row.quality;
    gga.latitude = 47.5;
    gga.longitude = 8.25;
    gga.height = 512.0;
    AllDecoded();
    sink.OnGGA(gga);
    const ReceiverData epoch = Last();
    EXPECT_EQ(epoch.positionKind, row.kind);
    EXPECT_DOUBLE_EQ(epoch.position.latitude, row.kind == 0 ? 0.0 : 47.5);
  }
  struct ModeRow {
    std::uint32_t mode;
    std::uint32_t kind;
  };
  for (const ModeRow row : {ModeRow{0, 1}, ModeRow{2, 1}, ModeRow{3, 1}, ModeRow{4, 1}, ModeRow{1, 2},
                            ModeRow{5, 0}}) {
    SCOPED_TRACE(row.mode);
    NmeaRmcMessage rmc;
    rmc.modeCode = row.mode;
    rmc.latitude = 10.0;
    rmc.height = 3.0;
    rmc.heightValid = 1;
    rmc.northVelocity = 4.0;
    sink.OnRMC(rmc);
    const ReceiverData epoch = Last();
    EXPECT_EQ(epoch.positionKind, row.kind);
    EXPECT_EQ(epoch.velocity[0], 4.0);
  }
}

TEST_F(NmeaTest, AnRmcWithoutHeightHasNoKindAndOneWithHeightKeepsTheBetterKind) {
  AllDecoded();
  At(1000.0);
  NmeaGgaMessage gga;
  gga.solutionType = 4;
  sink.OnGGA(gga);
  NmeaRmcMessage rmc;
  rmc.modeCode = 1;  // kind 2
  rmc.latitude = 1.0;
  rmc.longitude = 2.0;
  rmc.height = 9.0;
  rmc.heightValid = 1;
  // The GGA's dilution window lets RMC keep the GGA's kind.
  Parser().gsaValidUntil = 1006.0;
  {
    NmeaGsaMessage gsa;
    gsa.fixType = 3;
    gsa.satellitesUsed = 6;
    gsa.hdop = 1.2F;
    gsa.vdop = 2.0F;
    gsa.pdop = 2.3F;
    gsa.dopValid = 1;
    sink.OnGSA(gsa);
  }
  sink.OnRMC(rmc);
  EXPECT_EQ(Last().positionKind, 4u);
  EXPECT_EQ(Last().position.height, 9.0);
  rmc.heightValid = 0;
  sink.OnRMC(rmc);
  EXPECT_EQ(Last().positionKind, 0u);
  EXPECT_EQ(Last().position.latitude, 1.0);
  EXPECT_EQ(Last().position.height, 0.0);
}

TEST_F(NmeaTest, DilutionAccuracyAndTimeAreCarriedIntoTheNextFixWhileValid) {
  At(2000.0);
  Parser().gsaValidUntil = 2006.0;
  NmeaGsaMessage gsa;
  gsa.fixType = 3;
  gsa.satellitesUsed = 7;
  gsa.hdop = 1.2F;
  gsa.vdop = 2.0F;
  gsa.pdop = 2.3F;
  gsa.dopValid = 1;
  sink.OnGSA(gsa);
  NmeaGgaMessage gga;
  gga.solutionType = 1;
  sink.OnGGA(gga);  // takes the time, keeps the dilution and accuracy
  AllDecoded();
  sink.OnGGA(gga);  // ends an epoch: what the application sees
  ReceiverData epoch = Last();
  EXPECT_TRUE(epoch.timeValid);
  EXPECT_EQ(epoch.msOfWeek, 2000000u);
  EXPECT_EQ(epoch.week, 2300u);
  ASSERT_TRUE(epoch.dopValid);
  EXPECT_NEAR(epoch.dop[0], 1.2, 1e-6);
  ASSERT_TRUE(epoch.accuracyValid);
  EXPECT_NEAR(epoch.accuracy[0], 3.0, 1e-6);
  EXPECT_NEAR(epoch.accuracy[1], 8.0, 1e-6);
  EXPECT_EQ(g_uoValue, 16);
  EXPECT_TRUE(g_uoValueValid);

  // Past the dilution window the next fix starts without it; accuracy stays.
  At(2007.0);
  sink.OnGGA(gga);
  epoch = Last();
  EXPECT_FALSE(epoch.dopValid);
  EXPECT_TRUE(epoch.accuracyValid);
  EXPECT_EQ(epoch.msOfWeek, 2007000u);
}

TEST_F(NmeaTest, ATimeBeyondTheWeekIsNotTaken) {
  NmeaGgaMessage gga;
  gga.solutionType = 1;
  for (const double ms : {604800000.0, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(ms);
    Parser().gpsWeek = 2300;
    Parser().timeOfWeek = ms;
    AllDecoded();
    sink.OnGGA(gga);
    EXPECT_FALSE(Last().timeValid);
  }
}

TEST_F(NmeaTest, AGsaWithoutFixDoesNothingAtAll) {
  AllDecoded();
  Parser().gsvGroupComplete = 1;
  NmeaGsaMessage gsa;  // fix type 1
  gsa.satellitesUsed = 5;
  gsa.hdop = gsa.vdop = gsa.pdop = 1.0F;
  gsa.dopValid = 1;
  sink.OnGSA(gsa);
  NmeaGgaMessage gga;
  gga.solutionType = 1;
  // The epoch the GGA ends carries no dilution from that GSA.
  sink.OnGGA(gga);
  EXPECT_FALSE(Last().dopValid);
  EXPECT_EQ(ends.size(), 1u);
}

// Counts the messages a list hands it.
class CountingListener : public CRTListener {
 public:
  explicit CountingListener(int& count) : count_(count) {}
  bool handle(CMessageBase*) override {
    ++count_;
    return true;
  }

 private:
  int& count_;
};

TEST_F(NmeaTest, OnlyAGsaWithAFixReachesTheDataListeners) {
  int data = 0;
  model.AddDataListener(new CountingListener(data));
  NmeaGsaMessage noFix;  // fix type 1
  noFix.satellitesUsed = 5;
  sink.OnGSA(noFix);
  EXPECT_EQ(data, 0);
  NmeaGsaMessage fix;
  fix.fixType = 3;
  fix.satellitesUsed = 5;
  sink.OnGSA(fix);
  EXPECT_EQ(data, 1);
}

TEST_F(NmeaTest, GstGivesTheAccuracyOfBothAxes) {
  NmeaGstMessage gst;
  gst.latitudeError = 0.3;
  gst.longitudeError = 0.4;
  gst.altitudeError = 0.9;
  sink.OnGST(gst);
  AllDecoded();
  NmeaGgaMessage gga;
  sink.OnGGA(gga);
  EXPECT_NEAR(Last().accuracy[0], 0.5, 1e-12);
  EXPECT_EQ(Last().accuracy[1], 0.9);
}

TEST_F(NmeaTest, AnEpochEndsOnceEverySentenceCameAndCountsTheSatellites) {
  // GPS 3 and 5 in view, 3 used; SBAS 40 in view; GLONASS 70 and 71 used and in view.
  for (std::uint32_t n : {3u, 5u, 40u, 70u, 71u}) Parser().slots[n - 1].inView = 1;
  for (std::uint32_t n : {3u, 70u, 71u}) Parser().slots[n - 1].used = 1;
  NmeaGsvMessage gsv;
  sink.OnGSV(gsv);
  EXPECT_TRUE(ends.empty());  // nothing decoded yet
  AllDecoded();
  sink.OnGSV(gsv);
  EXPECT_TRUE(ends.empty());  // a GSV ends an epoch only with its group complete
  NmeaTextReply text;
  sink.OnText(text);
  EXPECT_TRUE(ends.empty());
  Parser().gsvGroupComplete = 1;
  sink.OnGSV(gsv);
  ASSERT_EQ(ends.size(), 1u);
  const ReceiverData epoch = Last();
  ASSERT_TRUE(epoch.satUsageValid);
  EXPECT_EQ(epoch.satUsage.at(1), (ReceiverData::SatUsageCounts{2, 2, 1}));
  EXPECT_EQ(epoch.satUsage.at(2), (ReceiverData::SatUsageCounts{2, 2, 2}));
  EXPECT_EQ(epoch.satUsage.at(4), (ReceiverData::SatUsageCounts{1, 1, 0}));
  EXPECT_EQ(epoch.satUsage.at(8), (ReceiverData::SatUsageCounts{0, 0, 0}));
  // The parser's per-epoch flags are cleared; the group is complete, so in view goes too.
  EXPECT_EQ(Parser().slots[2].used, 0);
  EXPECT_EQ(Parser().slots[2].inView, 0);
  EXPECT_EQ(Parser().gsvGroupComplete, 0);

  // The numbers count up across epochs.
  NmeaGgaMessage gga;
  sink.OnGGA(gga);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1], ends[0] + 1);
}

TEST(NmeaEpochStateTest, SatellitesInViewStayWhileTheirGroupIsOpenAndValid) {
  NmeaEpochState& state = GetNmeaEpochState();
  state = NmeaEpochState();
  EXPECT_EQ(state.slots[0].number, 1u);
  EXPECT_EQ(state.slots[95].number, 96u);
  state.timeOfWeek = 100000.0;  // 100 s
  state.gsvValidUntil = 106.0;
  state.slots[4].inView = 1;
  state.slots[4].used = 1;
  ResetNmeaSatelliteFlags();
  EXPECT_EQ(state.slots[4].used, 0);
  EXPECT_EQ(state.slots[4].inView, 1);
  state.timeOfWeek = 106000.0;  // the window has closed
  ResetNmeaSatelliteFlags();
  EXPECT_EQ(state.slots[4].inView, 0);
  state = NmeaEpochState();
}

// The whole road: bytes on a pseudo-terminal, the receiver driver's loop,
// its dispatch, the model's cache, the application's copy.
TEST(ReceiverModelCache, EpochFromAPseudoTerminalReachesTheAccessor) {
  testsupport::PtyReceiverModel road(95);
  CReceiverModelImpl& model = road.model;
  ASSERT_TRUE(road.start());
  road.send(EpochStart() + Position(kPi / 2, -kPi / 2, 5.0, 4) + Time(600000, 2301) + EpochEnd());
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
