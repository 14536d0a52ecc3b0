#include "listeners/almanac_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "platform/byte_writer.h"
#include "platform/clock.h"
#include "receiver/message_stream.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using namespace vrn::comm::vrn_gnss;
using testsupport::DecodedFrame;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;
using Bytes = std::vector<std::uint8_t>;

constexpr double kPi = 3.1415926535898;

RecordingEventSink::Event Almanac(std::uint32_t number, std::uint32_t flag) {
  return Posted(AppMessage(5031), number, flag);
}

// A UTC time in milliseconds since 1970 of 1 June of a year.
std::int64_t JuneFirstMs(int year) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(sys_days(std::chrono::year(year) / June / 1).time_since_epoch()).count();
}

class AlmanacListenerTest : public ::testing::Test {
 protected:
  AlmanacListenerTest() { clock.setUtcMs(JuneFirstMs(2025)); }

  // The frame as the receiver sends it: id, length digits, data, check byte.
  bool Feed(std::int32_t type, std::string_view id, const Bytes& data) {
    const std::unique_ptr<CKVLMessage> message = DecodedFrame(type, id, data);
    return message != nullptr && listener.handle(message.get());
  }
  bool FeedReply(std::string_view tag, std::string_view body) {
    return listener.handle(Reply(tag, body).get());
  }

  platform::ManualClock clock;
  platform::ScopedClock scoped{clock};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CAlmanacListener listener{sink};
};

// ---- Plain almanacs -------------------------------------------------------

Bytes GpsData(std::uint8_t number, std::int16_t week, std::int32_t toa) {
  Bytes b;
  platform::ByteWriter w(b);
  w.u8(number).i16(week).i32(toa).u8(0x3F).u8(0x21).u8(0x0B);
  w.f32(-1.5e-11F).f32(2.5e-4F).f32(5153.75F).f32(0.0075F).f32(0.5F).f32(-0.25F).f32(0.125F).f32(0.01F);
  w.f32(-2.5e-9F);
  return b;
}

struct PlainCase {
  const char* name;
  std::int32_t type;
  const char* id;
  std::uint32_t flag;
  std::uint8_t number;
  std::function<Bytes()> data;
  // Checks the record kept under number.
  std::function<void(CAlmanacListener&, std::uint8_t)> check;
};

std::vector<PlainCase> PlainCases() {
  return {
      {"GPS", message_ids::kGA, "GA", 1, 17, [] { return GpsData(17, 247, 503808); },
       [](CAlmanacListener& l, std::uint8_t n) {
         std::shared_ptr<const GPSAlmanac> r;
         ASSERT_TRUE(l.getGpsAlmanac(n, r));
         EXPECT_EQ(+r->prncode, 17);
         EXPECT_EQ(+r->gpsweek, 247);
         EXPECT_EQ(+r->toa, 503808);
         EXPECT_EQ(+r->healthA, 0x3F);
         EXPECT_EQ(+r->healthS, 0x21);
         EXPECT_EQ(+r->config, 0x0B);
         EXPECT_EQ(+r->af1, -1.5e-11F);
         EXPECT_EQ(+r->af0, 2.5e-4F);
         EXPECT_EQ(+r->rootA, 5153.75F);
         EXPECT_EQ(+r->e, 0.0075F);
         EXPECT_EQ(+r->m0, 0.5F);
         EXPECT_EQ(+r->Omega0, -0.25F);
         EXPECT_EQ(+r->omega, 0.125F);
         EXPECT_EQ(+r->i0, 0.01F);
         EXPECT_EQ(+r->Omegadot, -2.5e-9F);
       }},
      {"QZSS", message_ids::kQA, "QA", 32, 193,
       [] {
         Bytes b;
         platform::ByteWriter w(b);
         w.u8(193).i16(-3).i32(262144).u8(1).u8(2).u8(3);
         for (int i = 1; i <= 9; ++i) w.f32(static_cast<float>(i) * 0.5F);
         return b;
       },
       [](CAlmanacListener& l, std::uint8_t n) {
         std::shared_ptr<const QZSSAlmanac> r;
         ASSERT_TRUE(l.getQzssAlmanac(n, r));
         EXPECT_EQ(+r->sv, 193);
         EXPECT_EQ(+r->wna, -3);
         EXPECT_EQ(+r->toa, 262144);
         EXPECT_EQ(+r->config, 3);
         EXPECT_EQ(+r->af1, 0.5F);
         EXPECT_EQ(+r->ecc, 2.0F);
         EXPECT_EQ(+r->omegaDot, 4.5F);
       }},
      {"Galileo", message_ids::kLA, "LA", 8, 12,
       [] {
         Bytes b;
         platform::ByteWriter w(b);
         w.u8(12);
         for (int i = 1; i <= 9; ++i) w.f32(static_cast<float>(i) * -0.25F);
         w.u8(5).i32(600000).u8(7).u8(8).u8(9).i16(-1234);
         return b;
       },
       [](CAlmanacListener& l, std::uint8_t n) {
         std::shared_ptr<const GalileoAlmanac> r;
         ASSERT_TRUE(l.getGalileoAlmanac(n, r));
         EXPECT_EQ(+r->nSVN, 12);
         EXPECT_EQ(+r->fDelRootA, -0.25F);
         EXPECT_EQ(+r->fAf1, -2.25F);
         EXPECT_EQ(+r->nHealS, 5);
         EXPECT_EQ(+r->lToa, 600000);
         EXPECT_EQ(+r->nIODa, 7);
         EXPECT_EQ(+r->nWNa, 8);
         EXPECT_EQ(+r->nSignalFl, 9);
         EXPECT_EQ(+r->xWNaCnt, -1234);
       }},
      {"BeiDou", message_ids::kBA, "BA", 16, 37,
       [] {
         Bytes b;
         platform::ByteWriter w(b);
         w.u8(37).i32(-86400);
         for (int i = 1; i <= 9; ++i) w.f32(static_cast<float>(i) * 1.5F);
         w.u8(200).i16(-2).u8(250);
         return b;
       },
       [](CAlmanacListener& l, std::uint8_t n) {
         std::shared_ptr<const BeiDouAlmanac> r;
         ASSERT_TRUE(l.getBeiDouAlmanac(n, r));
         EXPECT_EQ(+r->Sv, 37);
         EXPECT_EQ(+r->Toa, -86400);
         EXPECT_EQ(+r->RootA, 1.5F);
         EXPECT_EQ(+r->A1, 13.5F);
         EXPECT_EQ(+r->WNa, 200);
         EXPECT_EQ(+r->Hea, -2);
         EXPECT_EQ(+r->WNaCnt, 250);
       }},
      {"SBAS", message_ids::kWA, "WA", 4, 133,
       [] {
         Bytes b;
         platform::ByteWriter w(b);
         w.u8(133).u8(44).u8(2).u8(0x80).i32(86399).i32(-26000000).i32(33000000).i32(-1);
         w.f32(1.25F).f32(-2.5F).f32(3.75F).i32(345600).u16(2300);
         return b;
       },
       [](CAlmanacListener& l, std::uint8_t n) {
         std::shared_ptr<const WAASAlmanac> r;
         ASSERT_TRUE(l.getWaasAlmanac(n, r));
         EXPECT_EQ(+r->WAAS_PRN, 133);
         EXPECT_EQ(+r->GPS_PRN, 44);
         EXPECT_EQ(+r->id, 2);
         EXPECT_EQ(+r->healthS, 0x80);
         EXPECT_EQ(+r->tod, 86399);
         EXPECT_EQ(+r->xg, -26000000);
         EXPECT_EQ(+r->yg, 33000000);
         EXPECT_EQ(+r->zg, -1);
         EXPECT_EQ(+r->vzg, 3.75F);
         EXPECT_EQ(+r->tow, 345600);
         EXPECT_EQ(+r->wn, 2300);
       }},
      {"IRNSS", message_ids::kIA, "IA", 128, 4,
       [] {
         Bytes b;
         platform::ByteWriter w(b);
         w.u8(4).i16(1101).i32(432000);
         for (int i = 1; i <= 10; ++i) w.f32(static_cast<float>(i) * 0.125F);
         return b;
       },
       [](CAlmanacListener& l, std::uint8_t n) {
         std::shared_ptr<const IrnssAlmanac> r;
         ASSERT_TRUE(l.getIrnssAlmanac(n, r));
         EXPECT_EQ(+r->PRN, 4);
         EXPECT_EQ(+r->week, 1101);
         EXPECT_EQ(+r->sow, 432000);
         EXPECT_EQ(+r->af0, 0.125F);
         EXPECT_EQ(+r->incl0, 1.25F);
       }},
  };
}

TEST_F(AlmanacListenerTest, EachConstellationsFrameGivesItsRecordAndEvent) {
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Feed(c.type, c.id, c.data()));
    EXPECT_EQ(sink->take(), (Events{Almanac(c.number, c.flag)}));
    c.check(listener, c.number);
  }
}

TEST_F(AlmanacListenerTest, FrameOfAnyOtherSizeIsIgnoredWithATraceLine) {
  for (const PlainCase& c : PlainCases()) {
    for (const int change : {-1, +1}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << change);
      Bytes data = c.data();
      if (change < 0)
        data.pop_back();
      else
        data.push_back(0);
      testsupport::TraceCapture trace;
      EXPECT_TRUE(Feed(c.type, c.id, data));
      EXPECT_TRUE(trace.contains("almanac: a frame of type")) << c.name;
      EXPECT_EQ(sink->count(), 0u);
    }
  }
  std::shared_ptr<const GPSAlmanac> gps;
  EXPECT_FALSE(listener.getGpsAlmanac(17, gps));
  std::shared_ptr<const WAASAlmanac> waas;
  EXPECT_FALSE(listener.getWaasAlmanac(133, waas));
}

TEST_F(AlmanacListenerTest, NewerAlmanacReplacesTheOlderAndLeavesTakenCopiesAlone) {
  ASSERT_TRUE(Feed(message_ids::kGA, "GA", GpsData(9, 100, 1000)));
  std::shared_ptr<const GPSAlmanac> first;
  ASSERT_TRUE(listener.getGpsAlmanac(9, first));
  ASSERT_TRUE(Feed(message_ids::kGA, "GA", GpsData(9, 101, 2000)));
  std::shared_ptr<const GPSAlmanac> second;
  ASSERT_TRUE(listener.getGpsAlmanac(9, second));
  EXPECT_EQ(+second->toa, 2000);
  EXPECT_EQ(+first->toa, 1000);
  EXPECT_EQ(sink->take(), (Events{Almanac(9, 1), Almanac(9, 1)}));
}

TEST_F(AlmanacListenerTest, EveryMessageIsTakenEvenWhenItIsNotAnAlmanac) {
  EXPECT_TRUE(listener.handle(nullptr));
  EXPECT_TRUE(FeedReply("OTHER", "{1,2,3,4,SATX,-15.5}"));
  EXPECT_TRUE(listener.handle(testsupport::Error("LB_SAT_LIST", "{1,2,3,4,SATX,-15.5}").get()));
  const auto gps = DecodedFrame(message_ids::kGA, "GA", GpsData(17, 247, 0));
  EXPECT_EQ(listener.decodeMessage(99, gps.get()), -1);
  EXPECT_EQ(listener.decodeMessage(message_ids::kGA, nullptr), -1);
  EXPECT_EQ(sink->count(), 0u);
}

// ---- GLONASS --------------------------------------------------------------

struct GlonassFields {
  std::uint8_t slot = 3;
  std::int16_t day = 1;
  float nodeTime = 0.0F;
  std::uint8_t flags = 0x01;
  float tau = -1.25e-4F;
  float e = 0.0015F;
  float lambda = -0.5F;
  float omega = 0.25F;
  float periodCorrection = -2.5F;
  float periodRate = 0.0625F;
  float inclinationCorrection = 0.015625F;
};

Bytes GlonassData(const GlonassFields& f) {
  Bytes b;
  platform::ByteWriter w(b);
  w.u8(f.slot).u8(0xEE).i16(f.day).f32(f.nodeTime).u8(f.flags).f32(f.tau);
  w.u64(0xDDDDDDDDDDDDDDDDull);
  w.f32(f.e)
      .f32(f.lambda)
      .f32(f.omega)
      .f32(f.periodCorrection)
      .f32(f.periodRate)
      .f32(f.inclinationCorrection);
  return b;
}

TEST_F(AlmanacListenerTest, GlonassIsDatedAndConvertedIntoTheGpsFrame) {
  listener.setYear(2021);
  ASSERT_TRUE(Feed(message_ids::kNA, "NA", GlonassData({})));
  EXPECT_EQ(sink->take(), (Events{Almanac(40, 2)}));
  std::shared_ptr<const GLONASSAlmanac> r;
  ASSERT_TRUE(listener.getGlonassAlmanac(40, r));
  // Day 1 of 2020, 0 h Moscow: 2019-12-31 21:00 in the week that began 2019-12-29.
  EXPECT_EQ(+r->prncode, 40);
  EXPECT_EQ(+r->gpsweek, 2086);
  EXPECT_DOUBLE_EQ(+r->toa, 248400.0);
  EXPECT_EQ(+r->health, 1);
  EXPECT_EQ(+r->e, static_cast<double>(0.0015F));
  EXPECT_EQ(+r->i0, (0.015625 + 0.35) * kPi);
  EXPECT_EQ(+r->tlambda, 0.0);
  EXPECT_EQ(+r->lambda, -0.5 * kPi);
  EXPECT_EQ(+r->omega, 0.25 * kPi);
  EXPECT_EQ(+r->dtr, 43197.5);
  EXPECT_EQ(+r->deltatdot, 0.0625);
  EXPECT_EQ(+r->tau, static_cast<double>(-1.25e-4F));
}

TEST_F(AlmanacListenerTest, GlonassTimePastTheWeekMovesIntoTheNextWeek) {
  listener.setYear(2021);
  GlonassFields f;
  f.nodeTime = 400000.5F;
  f.flags = 0x02;  // bit 0 clear: unhealthy
  ASSERT_TRUE(Feed(message_ids::kNA, "NA", GlonassData(f)));
  std::shared_ptr<const GLONASSAlmanac> r;
  ASSERT_TRUE(listener.getGlonassAlmanac(40, r));
  EXPECT_EQ(+r->gpsweek, 2087);
  EXPECT_DOUBLE_EQ(+r->toa, 248400.0 + 400000.5 - 604800.0);
  EXPECT_EQ(+r->tlambda, 400000.5);
  EXPECT_EQ(+r->health, 0);
}

TEST_F(AlmanacListenerTest, GlonassSlotOutsideTheConstellationIsReportedButNotKept) {
  listener.setYear(2021);
  for (const std::uint8_t slot : {0, 25, 255}) {
    SCOPED_TRACE(+slot);
    GlonassFields f;
    f.slot = slot;
    ASSERT_TRUE(Feed(message_ids::kNA, "NA", GlonassData(f)));
    EXPECT_EQ(sink->take(), (Events{Almanac(slot + 37u, 2)}));
    std::shared_ptr<const GLONASSAlmanac> r;
    EXPECT_FALSE(listener.getGlonassAlmanac(slot + 37, r));
  }
  GlonassFields edge;
  edge.slot = 24;
  ASSERT_TRUE(Feed(message_ids::kNA, "NA", GlonassData(edge)));
  std::shared_ptr<const GLONASSAlmanac> r;
  EXPECT_TRUE(listener.getGlonassAlmanac(61, r));
}

TEST_F(AlmanacListenerTest, GlonassFrameOfAnyOtherSizeIsIgnored) {
  listener.setYear(2021);
  Bytes shorter = GlonassData({});
  shorter.pop_back();
  Bytes longer = GlonassData({});
  longer.push_back(0);
  testsupport::TraceCapture trace;
  EXPECT_TRUE(Feed(message_ids::kNA, "NA", shorter));
  EXPECT_TRUE(Feed(message_ids::kNA, "NA", longer));
  EXPECT_EQ(trace.count("almanac: a GLONASS frame has"), 2);
  EXPECT_EQ(sink->count(), 0u);
}

// The GPS week of day 1, 0 h Moscow, of the leap year that starts a year's
// four-year period, as the listener dates a GLONASS almanac.
std::int32_t WeekOfPeriod(std::int32_t year) {
  return GpsWeekOfJulianDate(JulianDateOfYearDay(year / 4 * 4, 1) - 0.125);
}

TEST_F(AlmanacListenerTest, GlonassYearComesFromTheSetYearAGpsAlmanacOrTheClock) {
  struct Row {
    const char* name;
    std::int32_t setYear;
    // GPS almanacs fed first: (number, week as received, toa).
    std::vector<std::array<std::int32_t, 3>> gps;
    std::int32_t clockYear;
    std::int32_t usedYear;
  };
  const Row rows[] = {
      {"set year wins", 2021, {{1, 247, 503808}}, 2031, 2021},
      {"no GPS almanac: the clock", -1, {}, 2031, 2031},
      // Week 247 expands to 2295, which begins on 31 December 2023.
      {"a GPS almanac's year", -1, {{5, 247, 503808}}, 2031, 2024},
      {"a GPS almanac's time of week counts", -1, {{5, 247, 0}}, 2031, 2023},
      // Only the first found counts: 3 lies in 1999, so 5 is not looked at.
      {"first GPS almanac out of range: the clock", -1, {{5, 247, 503808}, {3, 1024, 0}}, 2031, 2031},
      {"a GPS almanac past 61 is not looked at", -1, {{62, 247, 503808}}, 2031, 2031},
      // Week 1500 is in October 2008.
      {"2008 is trusted", -1, {{7, 1500, 0}}, 2031, 2008},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clock.setUtcMs(JuneFirstMs(row.clockYear));
    CAlmanacListener fresh(sink);
    fresh.setYear(row.setYear);
    for (const auto& g : row.gps) {
      const auto message =
          DecodedFrame(message_ids::kGA, "GA",
                       GpsData(static_cast<std::uint8_t>(g[0]), static_cast<std::int16_t>(g[1]), g[2]));
      fresh.handle(message.get());
    }
    const auto message = DecodedFrame(message_ids::kNA, "NA", GlonassData({}));
    fresh.handle(message.get());
    std::shared_ptr<const GLONASSAlmanac> r;
    ASSERT_TRUE(fresh.getGlonassAlmanac(40, r));
    EXPECT_EQ(+r->gpsweek, WeekOfPeriod(row.usedYear));
    EXPECT_EQ(fresh.getYear(), row.setYear);  // a derived year is not kept
    sink->take();
  }
}

TEST(AlmanacDates, JulianDatesAndGpsWeeksOfTheGlonassDating) {
  EXPECT_EQ(JulianDateOfYearDay(2020, 1), 2458849.5);
  EXPECT_EQ(JulianDateOfYearDay(1980, 6), 2444244.5);    // the GPS epoch
  EXPECT_EQ(JulianDateOfYearDay(2020, 367), 2459215.5);  // runs on into 2021
  EXPECT_EQ(GpsWeekOfJulianDate(2458849.375), 2086);
  EXPECT_EQ(GpsWeekOfJulianDate(2444244.5), 0);
  EXPECT_EQ(GpsWeekOfJulianDate(2444244.5 - 3.5), 0);  // truncated toward zero
  EXPECT_EQ(GpsSecondsOfWeek(2458849.375, 0, 0, 0), 248400.0);
  EXPECT_EQ(GpsSecondsOfWeek(2458849.375, 1, 2, 3.5), 248400.0 + 3723.5);
  // An absurd year gives an absurd but defined week.
  EXPECT_EQ(GpsWeekOfJulianDate(JulianDateOfYearDay(2147483647, 1)), 2147483647);
  EXPECT_EQ(GpsWeekOfJulianDate(std::nan("")), 0);
}

// ---- L-band ---------------------------------------------------------------

TEST_F(AlmanacListenerTest, LbandListGivesNamedRecordsUnderFreshIds) {
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATX,-15.5}"));
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATY,98.25}\r\n"));
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATX,-15.75}"));
  EXPECT_EQ(sink->take(), (Events{Almanac(0, 256), Almanac(1, 256), Almanac(2, 256)}));

  struct Row {
    std::int32_t id;
    const wchar_t* name;
    float longitude;
  };
  const Row rows[] = {{0, L"SATX", -15.75F}, {1, L"SATY", 98.25F}, {2, L"SATX", -15.75F}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    std::wstring name;
    ASSERT_TRUE(listener.getLbandName(row.id, name));
    EXPECT_EQ(name, row.name);
    std::shared_ptr<const LbandAlmanac> r;
    ASSERT_TRUE(listener.getLbandAlmanac(row.id, r));
    EXPECT_EQ(r->SatId, row.name);
    EXPECT_EQ(r->longitude, row.longitude);
  }
}

TEST_F(AlmanacListenerTest, LbandBodyIsCutAtCommasAndQuotesKeepingEmptyPieces) {
  struct Row {
    const char* body;
    bool taken;
    const wchar_t* name;
    float longitude;
  };
  const Row rows[] = {
      {"{1,2,3,4,SATX,-15.5}", true, L"SATX", -15.5F},
      {"  ,{1,2,3,4,SATX,-15.5,7,8}}, ", true, L"SATX", -15.5F},
      // A quoted first field: an empty piece before it and after it.
      {"{\"A\",2,3,4,SATX,-15.5}", true, L"3", 4.0F},
      {"{1,2,,4,SATX,-15.5}", true, L"SATX", -15.5F},
      {"{1,2,3,4,SAT Z,5.5}", true, L"SAT Z", 5.5F},
      // A quoted name leaves an empty piece where the longitude was looked for.
      {"{1,2,3,\"SAT Z\",5.5}", false, nullptr, 0},
      {"{1,2,3,SATX,1545.5}", false, nullptr, 0},
      {"{1,2,3,4,SATX,east}", false, nullptr, 0},
      {"{1,2,3,4,SATX,1e60}", false, nullptr, 0},
      {"{}", false, nullptr, 0},
      {"", false, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    CAlmanacListener fresh(sink);
    const auto reply = Reply("LB_SAT_LIST", row.body);
    EXPECT_EQ(fresh.decodeMessage(message_ids::kRE, reply.get()), row.taken ? 0 : -1);
    EXPECT_EQ(sink->take().size(), row.taken ? 1u : 0u);
    std::shared_ptr<const LbandAlmanac> r;
    EXPECT_EQ(fresh.getLbandAlmanac(0, r), row.taken);
    if (row.taken && r != nullptr) {
      EXPECT_EQ(r->SatId, row.name);
      EXPECT_EQ(r->longitude, row.longitude);
    }
  }
}

TEST_F(AlmanacListenerTest, ForgottenIdIsUnknownAndItsRecordStays) {
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATX,-15.5}"));
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATX,-15.5}"));
  listener.forgetLbandId(0);
  std::wstring name = L"untouched";
  EXPECT_FALSE(listener.getLbandName(0, name));
  EXPECT_EQ(name, L"untouched");
  std::shared_ptr<const LbandAlmanac> r;
  EXPECT_FALSE(listener.getLbandAlmanac(0, r));
  EXPECT_EQ(r, nullptr);
  ASSERT_TRUE(listener.getLbandAlmanac(1, r));
  EXPECT_EQ(r->SatId, L"SATX");
  // Ids are never given twice.
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATY,1}"));
  EXPECT_EQ(sink->take().back(), Almanac(2, 256));
}

TEST_F(AlmanacListenerTest, LbandIdsNobodyForgetsAreCapped) {
  testsupport::TraceCapture trace;
  const auto most = static_cast<std::int32_t>(CAlmanacListener::kMostLbandIds);
  for (std::int32_t i = 0; i <= most; ++i) ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATX,-15.5}"));
  EXPECT_EQ(sink->take().size(), static_cast<std::size_t>(most + 1));
  EXPECT_TRUE(trace.contains("L-band ids not forgotten"));
  std::wstring name;
  EXPECT_FALSE(listener.getLbandName(0, name));
  EXPECT_TRUE(listener.getLbandName(1, name));
  EXPECT_TRUE(listener.getLbandName(most, name));
}

TEST_F(AlmanacListenerTest, LbandNamesAreCapped) {
  testsupport::TraceCapture trace;
  const auto most = static_cast<int>(CAlmanacListener::kMostLbandSatellites);
  for (int i = 0; i < most; ++i)
    ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SAT" + std::to_string(i) + ",1}"));
  EXPECT_EQ(sink->take().size(), static_cast<std::size_t>(most));
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,NEWSAT,1}"));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(trace.contains("L-band satellites kept already"));
  // A name already kept is still renewed.
  ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SAT0,2}"));
  EXPECT_EQ(sink->take(), (Events{Almanac(static_cast<std::uint32_t>(most), 256)}));
}

// ---- Threads --------------------------------------------------------------

TEST_F(AlmanacListenerTest, YearSetAndGettersRaceDecodingSafely) {
  std::atomic<bool> stop{false};
  std::thread application([&] {
    std::int32_t year = 2020;
    while (!stop.load()) {
      listener.setYear(year);
      year = year == 2020 ? 2024 : 2020;
      std::shared_ptr<const GLONASSAlmanac> r;
      listener.getGlonassAlmanac(40, r);
      std::wstring name;
      listener.getLbandName(0, name);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Feed(message_ids::kNA, "NA", GlonassData({})));
    ASSERT_TRUE(FeedReply("LB_SAT_LIST", "{1,2,3,4,SATX,-15.5}"));
    listener.forgetLbandId(i);
  }
  stop.store(true);
  application.join();
  std::shared_ptr<const GLONASSAlmanac> r;
  ASSERT_TRUE(listener.getGlonassAlmanac(40, r));
  EXPECT_TRUE(r->gpsweek == WeekOfPeriod(2020) || r->gpsweek == WeekOfPeriod(2024));
}

}  // namespace
