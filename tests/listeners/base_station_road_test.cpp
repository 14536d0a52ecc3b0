// What a receiver says of its base, as the application hears it: the
// model's receiver driver over a pseudo-terminal, a scripted receiver
// answering the base set-up queries and sending RP, TX and BI messages, and
// the base listeners on the lists the model routes them to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/base_station_listeners.h"
#include "listeners/igs_base_listener.h"
#include "platform/byte_writer.h"
#include "receiver/antenna_catalog.h"
#include "receiver/message_stream.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"
#include "support/text_frames.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

// Handed to the shared fixture, which sets up the connection under this port number.
constexpr unsigned kComNumber = 163;
// Given to the RP and TX listeners when they are made and handed back as the first parameter of
// their events.
constexpr std::uint32_t kIndex = 1;

class BaseStationRoad : public testsupport::ReceiverRoad {
 protected:
  BaseStationRoad() : ReceiverRoad(kComNumber) {}

  void SetUp() override {
    // Answers must be in place before the port opens and the queries go out. The values are chosen
    // so that neighbouring settings differ, which shows an answer that reached the wrong one.
    far.answer("BASEPOS", "{S33d52m0s,W151d12m30s,20.0}");
    far.answer("BASERTCM", "on");
    far.answer("BASECMR", "off");
    far.answer("BASERTCMVER", "v2.3");
    far.answer("BASECMRDESC", "Hill top");
    far.answer("BASECMRID", "0017");
    far.answer("BASECMRL1", "on");
    far.answer("BASECMRL2", "ON");
    far.answer("BASEPOSR", "W84,N55d45m12.5s,E037d37m0.0s,150.25");
    far.answer("BASEPOSB", "{N55d45m12.5s,E037d37m0.0s,150.25}");
    far.answerAllTags("");
    // The order matters: the lists exist once the model has started, and the listeners join them
    // before Open, so nothing the receiver sends can arrive before there is a listener for it.
    ASSERT_TRUE(StartModel());
    // The model owns them and deletes them when it ends.
    setup = CreateBaseSetupListener(sink);
    ASSERT_TRUE(model.List(CBaseSetupListener::kList).Add(setup));
    igs = CreateIgsBaseListener(sink, kIndex);
    // The test puts no antennas into this catalog, so the name in the RP message is not one it was
    // given.
    igs->setAntennaCatalog(std::make_shared<CMemoryAntennaCatalog>());
    ASSERT_TRUE(model.List(CIgsBaseListener::kList).Add(igs));
    tx = CreateTxMessageListener(sink, kIndex);
    ASSERT_TRUE(model.List(CTxMessageListener::kList).Add(tx));
    bi = CreateBiMessageListener(sink);
    ASSERT_TRUE(model.List(CBiMessageListener::kList).Add(bi));
    ASSERT_TRUE(Open());
  }

  // Shared, because the fixture's own members are destroyed before its base class, while the
  // listeners belong to the model.
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  // Plain pointers for reading results, valid only while the model lives.
  CBaseSetupListener* setup = nullptr;
  CIgsBaseListener* igs = nullptr;
  CTxMessageListener* tx = nullptr;
  CBiMessageListener* bi = nullptr;
};

TEST_F(BaseStationRoad, TheBasesAnswersAndMessagesReachTheirListeners) {
  ASSERT_TRUE(model.QueryBaseSettings());
  // The answers come in from the receiver connection over time, so the test waits for the count
  // instead of checking at once. The comparison that follows still fails if extra events came by
  // then.
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 8; }));
  // The events follow the order in which the settings are asked for. The last one carries 0
  // because the answer was "ON" and BASECMRL2 accepts only lower-case letters.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5059), 'S', 0), Posted(AppMessage(5060), 1, 0),
                                  Posted(AppMessage(5061), 0, 0), Posted(AppMessage(5062), 2, 0),
                                  Posted(AppMessage(5063), 0, 0), Posted(AppMessage(5064), 0, 0),
                                  Posted(AppMessage(5065), 1, 0), Posted(AppMessage(5066), 0, 0)}));
  EXPECT_NEAR(setup->getConfiguredBase().latitude, -33.8666666667, 1e-9);
  EXPECT_NEAR(setup->getConfiguredBase().longitude, -151.2083333333, 1e-9);
  EXPECT_EQ(setup->getCmrDescription(), L"Hill top");
  EXPECT_EQ(setup->getCmrStationId(), L"0017");

  // Asks for the other two positions, which have their own tags, so one query gives two events.
  // The configured position read above is not asked for again.
  ASSERT_TRUE(model.QueryBasePosition());
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 2; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5059), 'R', 0), Posted(AppMessage(5059), 'B', 0)}));
  EXPECT_NEAR(setup->getReceivedBase().latitude, 55.7534722222, 1e-9);
  EXPECT_DOUBLE_EQ(setup->getSecondBase().height, 150.25);

  std::vector<std::uint8_t> biBody;
  // Three doubles, a 16-bit and an 8-bit number, 27 bytes in the order the BI listener reads them.
  platform::ByteWriter(biBody).f64(1.5).f64(-2.5).f64(4.0).u16(513).u8(7);
  const std::vector<unsigned char> biFrame =
      BuildKVLFrame("BI", CKVLMessage::CS_BINARY,
                    std::string_view(reinterpret_cast<const char*>(biBody.data()), biBody.size()));
  // The three messages go out in a single send, two as text and one as binary, so the driver has
  // to find the frame borders itself and route each message to its own list.
  ASSERT_TRUE(far.send(
      testsupport::TextFrame("RP", testsupport::kRpHead,
                             R"({W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,17,sANTNAME,x,"d",3})") +
      "\r\n" + testsupport::TextFrame("TX", testsupport::kTxHead, R"(1,{9,"S:Rome,C:IT,L:Lazio",N})") +
      "\r\n" + std::string(biFrame.begin(), biFrame.end()) + "\r\n"));
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 3; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5026), kIndex, 0), Posted(AppMessage(5025), kIndex, 0),
                                  Posted(AppMessage(5058), 0, 0)}));

  ReceivedBasePosition base;
  ASSERT_TRUE(igs->ReadBasePosition(base));
  // The text carries the letter R, which this listener delivers as the number 1.
  EXPECT_EQ(base.baseType, 1);
  EXPECT_EQ(base.baseIdentifier, 17);
  EXPECT_EQ(base.lastNumber, 3);
  EXPECT_EQ(base.upperPoint.height, 150.0);
  // The measured height is taken off the upper point: 150.0 - 1.5 = 148.5.
  EXPECT_DOUBLE_EQ(base.reducedPoint.height, 148.5);
  std::wstring first, second, third;
  ASSERT_TRUE(tx->getTextRecord(first, second, third));
  EXPECT_EQ(first + L"/" + second + L"/" + third, L"Rome/IT/Lazio");
  double a = 0, b = 0, c = 0;
  std::uint32_t small16 = 0, small8 = 0;
  ASSERT_TRUE(bi->getValues(a, b, c, small16, small8));
  EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{1.5, -2.5, 4.0}));
  EXPECT_EQ(small16, 513u);
  EXPECT_EQ(small8, 7u);
  // Checked last so that it covers the commands sent during the whole exchange.
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
