// The almanac as the receiver sends it: the model's receiver driver over a
// pseudo-terminal, a scripted receiver sending almanac frames and answering
// the L-band satellite list query, and the almanac listener on the list the
// model routes them to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_messages.h"
#include "device/app_messages.h"
#include "listeners/almanac_listener.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"

namespace {

using namespace vrn::comm::vrn_gnss;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 166;

class AlmanacRoad : public testsupport::ReceiverRoad {
 protected:
  AlmanacRoad() : ReceiverRoad(kComNumber) {}

  void SetUp() override {
    far.answer("LB_SAT_LIST", "{0,1,2,3,AORE,-15.5}");
    ASSERT_TRUE(StartModel());
    listener = CreateAlmanacListener(sink);  // the model's list owns it
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(model.List(CAlmanacListener::kList).Add(listener));
    ASSERT_TRUE(Open());
  }

  Events Await(std::size_t n) {
    EXPECT_TRUE(sink->waitForCount(n)) << "of " << n << " events " << sink->count() << " came";
    return sink->take();
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CAlmanacListener* listener = nullptr;
};

TEST_F(AlmanacRoad, ReceiverAlmanacsAndTheLbandListReachTheListener) {
  listener->setYear(2021);
  // Index 16 is GPS satellite 17, index 2 GLONASS slot 3.
  const std::vector<unsigned char> gps = demo_messages::GpsAlmanacFrame(16);
  const std::vector<unsigned char> glonass = demo_messages::GlonassAlmanacFrame(2);
  ASSERT_TRUE(far.send(std::string(gps.begin(), gps.end()) + std::string(glonass.begin(), glonass.end())));
  EXPECT_EQ(Await(2), (Events{Posted(AppMessage(5031), 17, 1), Posted(AppMessage(5031), 40, 2)}));
  std::shared_ptr<const GPSAlmanac> gpsRecord;
  ASSERT_TRUE(listener->getGpsAlmanac(17, gpsRecord));
  EXPECT_EQ(+gpsRecord->gpsweek, 247);
  EXPECT_EQ(+gpsRecord->toa, 503808);
  EXPECT_EQ(+gpsRecord->rootA, 5153.6F);
  std::shared_ptr<const GLONASSAlmanac> glonassRecord;
  ASSERT_TRUE(listener->getGlonassAlmanac(40, glonassRecord));
  EXPECT_EQ(+glonassRecord->health, 1);
  EXPECT_EQ(+glonassRecord->dtr, 43200.0 - 2.6F);

  ASSERT_TRUE(model.QueryLbandSatelliteList());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5031), 0, 256)}));
  std::shared_ptr<const LbandAlmanac> lband;
  ASSERT_TRUE(listener->getLbandAlmanac(0, lband));
  EXPECT_EQ(lband->SatId, L"AORE");
  EXPECT_EQ(lband->longitude, -15.5F);
}

}  // namespace
