// What the status bar shows, as the application hears it: the model's
// receiver driver over a pseudo-terminal, a scripted receiver answering the
// power, tilt-sensor, calibration and Flarix queries and sending its L-band,
// tilt and laser-height messages, and the listeners on the lists the model
// routes them to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/flarix_listeners.h"
#include "listeners/power_status_listener.h"
#include "listeners/ready_status_listener.h"
#include "listeners/tilt_sensor_listeners.h"
#include "platform/byte_writer.h"
#include "receiver/message_stream.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 164;
// Four of the listeners get this index when they are created. It comes back as the first parameter
// of the power, tilt and L-band events, and in the high 16 bits of the calibration event.
constexpr std::uint32_t kIndex = 1;

// The body goes in with an explicit size, so its zero bytes survive the trip through a
// string_view. CR LF is added after the finished frame and is no part of it.
std::string Frame(std::string_view id, CKVLMessage::ECheckSumType kind,
                  const std::vector<std::uint8_t>& body) {
  const std::vector<unsigned char> frame =
      BuildKVLFrame(id, kind, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  return std::string(frame.begin(), frame.end()) + "\r\n";
}

class StatusBarRoad : public testsupport::ReceiverRoad {
 protected:
  StatusBarRoad() : ReceiverRoad(kComNumber) {}

  // The script is complete before the model starts, and the listeners are on their lists before
  // Open(), so no message can come in ahead of the listener meant for it.
  void SetUp() override {
    far.refuse("V_EXT", "unknown parameter");
    far.answer("V_BATTA", "7.30");
    far.answer("V_BATTB", "8.10");
    far.refuse("V_BATTEXT", "unknown parameter");
    far.refuse("V_BATTCURRLEVEL", "unknown parameter");
    far.answer("V_BATTALEVEL", "87");
    // With the level of battery B refused, the 93 percent expected in the test counts B as 100
    // beside the 87 answered for A.
    far.refuse("V_BATTBLEVEL", "unknown parameter");
    far.answer("V_SOURCE", "a");
    far.answer("ELCPOWER", "");
    far.answer("GETCOMPASSFLAG", "y");
    // In decimal degrees the latitude is 35 + 30/60 + 36/3600 = 35.51 and the longitude 139 +
    // 45/60 = 139.75, the values the test compares with.
    far.answer("FLARIX_GET_POS", "{W84,N35d30m36.0s,E139d45m0.0s,42.5}");
    far.answer("FLARIX_GET_HRMS", "0.012");
    far.answer("FLARIX_GET_VRMS", "0.020");
    far.answerAllTags("");
    // The receiver answers the L-band request with its four messages.
    far.setLineHook([this](const std::string& line) {
      // A search within the line, not a comparison, since the request may stand among other text
      // of the command.
      if (line.find("RC_GET_LBAND_INFO") != std::string::npos) far.post(LbandMessages());
    });
    ASSERT_TRUE(StartModel());
    // The model owns them and deletes them when it ends.
    power = CreatePowerStatusListener(sink, kIndex);
    tilt = CreateELCListener(sink, kIndex);
    calibration = CreateELCCalibrationListener(sink, kIndex);
    ready = CreateReadyStatusListener(sink, kIndex);
    flarix = CreateFlarixListener(sink);
    nb = CreateMessageNBListener(sink);
    ASSERT_TRUE(model.List(CPowerStatusListener::kList).Add(power));
    ASSERT_TRUE(model.List(CELCListener::kList).Add(tilt));
    ASSERT_TRUE(model.List(CELCCalibrationListener::kList).Add(calibration));
    ASSERT_TRUE(model.List(CReadyStatusListener::kList).Add(ready));
    ASSERT_TRUE(model.List(CFlarixListener::kList).Add(flarix));
    ASSERT_TRUE(model.List(CMessageNBListener::kList).Add(nb));
    ASSERT_TRUE(Open());
  }

  // Gives the four frames as one string in the order S2, S1, S1, PB, so that one request brings
  // them all in a single run of bytes.
  static std::string LbandMessages() {
    std::vector<std::uint8_t> s2, s1First, s1Later, pb;
    // A length byte stands before each text: 4 before "TERR", 2 before "OK". The 32-bit 12 is the
    // number that shows up as "12 seconds" in the status text.
    platform::ByteWriter(s2).u8(0).u8(1).u8(0).u16(0x8001).u32(12).u8(4).text("TERR").u8(2).text("OK");
    platform::ByteWriter(s1First).u8(0).u8(1).u8(0).u32(1).u16(2).u16(3).u16(500).u8(4);
    // Differs from the first S1 in the 16-bit 511 alone, where that one has 500. Both must post.
    platform::ByteWriter(s1Later).u8(0).u8(1).u8(0).u32(1).u16(2).u16(3).u16(511).u8(4);
    // The 16-bit 21 near the end is what the test reads back as baseId.
    platform::ByteWriter(pb).u32(99).u8(0).u8(6).u32(0).f64(1).f64(2).f64(3).u8(0).u16(21).u16(0).u8(1);
    return Frame("S2", CKVLMessage::CS_NONE, s2) + Frame("S1", CKVLMessage::CS_NONE, s1First) +
           Frame("S1", CKVLMessage::CS_NONE, s1Later) + Frame("PB", CKVLMessage::CS_BINARY, pb);
  }

  // The events of one query, once n have come.
  Events Await(std::size_t n) {
    // Taking the events empties the sink, so the next step compares its own events alone. An event
    // beyond the n that has come by then is taken too and makes the comparison fail.
    EXPECT_TRUE(sink->waitForCount(n)) << "of " << n << " events " << sink->count() << " came";
    return sink->take();
  }

  // One sink for all six listeners, so events from different lists land in a single sequence and
  // their order can be compared.
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CPowerStatusListener* power = nullptr;
  CELCListener* tilt = nullptr;
  CELCCalibrationListener* calibration = nullptr;
  CReadyStatusListener* ready = nullptr;
  CFlarixListener* flarix = nullptr;
  CMessageNBListener* nb = nullptr;
};

TEST_F(StatusBarRoad, TheReceiversStatusReachesTheStatusBar) {
  ASSERT_TRUE(model.QueryPowerStatus());
  // The whole power query, refused parameters included, is expected to end in one event. The
  // values are then fetched through the getters.
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5008), kIndex, 0)}));
  EXPECT_FALSE(power->IsExternalPowerPresent());
  EXPECT_EQ(power->GetSourcePercent(1, 1), 87);
  EXPECT_EQ(power->GetBatteryPercent(1), 93);  // (87 + 100) / 2
  // The source reply is "a", so the voltage is the 7.30 answered for battery A and not the 8.10 of
  // B.
  EXPECT_EQ(power->GetCurrentSourceVoltage(), 7.3f);

  ASSERT_TRUE(model.SetTiltSensorPower(1));
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5124), kIndex, 0)}));
  EXPECT_TRUE(tilt->getPowerReplyOk());
  ASSERT_TRUE(model.QueryCalibrationNeeded(2));
  // The 2 asks for the compass flag. The first parameter is 1 << 16 | 2 = 65538, and the second is
  // 1 because the scripted reply is "y".
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5128), kIndex << 16 | 2, 1)}));

  std::vector<std::uint8_t> lc, nbBody;
  // 27 bytes: the status, three floats, the 16-bit value, three more floats. The 0.25 is thus the
  // first float behind the 16-bit value and comes back as angle4.
  platform::ByteWriter(lc).u8(3).f32(0.5f).f32(0).f32(0).u16(9).f32(0.25f).f32(0.5f).f32(0.75f);
  platform::ByteWriter(nbBody).u8(1).u32(4242).u8(0).u8(6).u16(0).u16(0).u16(0).u16(0).u8(0).u8(0).u8(0);
  ASSERT_TRUE(
      far.send(Frame("LC", CKVLMessage::CS_BINARY, lc) + Frame("NB", CKVLMessage::CS_BINARY, nbBody)));
  // Both frames travel in one send, yet go to listeners on different lists; the events must keep
  // the order of the frames. The second one carries the 6 and the 32-bit 4242 of the NB body.
  EXPECT_EQ(Await(2), (Events{Posted(AppMessage(5123), kIndex, 0), Posted(AppMessage(5052), 6, 4242)}));
  ElcTiltRecord record;
  tilt->getTiltData(record);
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.tilt.angle1, 0.5f);
  EXPECT_EQ(record.tilt.angle4, 0.25f);

  ASSERT_TRUE(model.RequestLbandInfo());
  // One event for each of the four messages, all with the same parameters, so nothing in the event
  // tells which message came. The listener has to be asked.
  EXPECT_EQ(Await(4), Events(4, Posted(AppMessage(5029), kIndex, 0)));
  std::wstring text;
  EXPECT_EQ(ready->getStatusText(text), L"READY :  12 seconds");
  PbStatusBlock pb;
  ready->getPbRecord(pb);
  EXPECT_EQ(pb.received, 1);
  EXPECT_EQ(pb.record.statusText(), L"No Base Data");
  EXPECT_EQ(pb.record.baseId, 21);

  ASSERT_TRUE(model.QueryFlarixPosition(0));
  ASSERT_TRUE(model.QueryFlarixRms());
  // Two queries lead to one event, after which the state holds both the position and the RMS
  // values.
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5050), 0, 0)}));
  const FlarixState s = flarix->getState();
  // The degrees are put together from minutes and seconds, so a tiny rounding difference is
  // allowed, unlike for the RMS value below.
  EXPECT_NEAR(s.latitude, 35.51, 1e-12);
  EXPECT_NEAR(s.longitude, 139.75, 1e-12);
  EXPECT_EQ(s.verticalRms, 0.020);
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
