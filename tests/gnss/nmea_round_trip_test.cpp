// The generator's GGA, RMC, GSA and GSV read back by our own sentence
// parser: what each epoch went in with comes out of the decoded messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gnss/nmea_output.h"
#include "gnss/nmea_output_epochs.h"
#include "gnss/nmea_parser.h"

namespace {

using nmea_output_epochs::Epoch;
using nmea_output_epochs::kEpochs;

// What the parser made of one epoch's sentences, copied as each came (the
// parser reuses its messages).
struct Decoded {
  std::vector<NmeaGgaMessage> gga;
  std::vector<NmeaRmcMessage> rmc;
  std::vector<NmeaGsaMessage> gsa;
  // Keyed by satellite number, so the several GSV sentences of one epoch merge into one view and a
  // repeated number overwrites its earlier entry.
  std::map<std::int32_t, NmeaGsvMessage::Satellite> inView;
};

// Uses a new parser for each call, so bytes left over from one epoch cannot reach the next.
Decoded Parse(const std::vector<std::string>& sentences) {
  NmeaGpsMessageParser parser;
  Decoded out;
  // Append returns how many bytes it took; a short count would mean that part of a sentence was
  // dropped.
  for (const std::string& s : sentences) EXPECT_EQ(parser.Append(s.data(), s.size()), s.size());
  bool needMore = false;
  while (NmeaMessage* m = parser.NextMessage(needMore)) {
    if (auto* gga = MessageAs<NmeaGgaMessage>(*m)) out.gga.push_back(*gga);
    if (auto* rmc = MessageAs<NmeaRmcMessage>(*m)) out.rmc.push_back(*rmc);
    if (auto* gsa = MessageAs<NmeaGsaMessage>(*m)) out.gsa.push_back(*gsa);
    if (auto* gsv = MessageAs<NmeaGsvMessage>(*m)) {
      // Bounded twice: by the count the sentence reports and by the size of the array, so a large
      // count cannot read past its end.
      for (std::uint32_t i = 0; i < gsv->satellitesInSentence && i < gsv->satellites.size(); ++i)
        out.inView[gsv->satellites[i].number] = gsv->satellites[i];
    }
  }
  // The generated text must end on a complete sentence, with nothing left waiting for more bytes.
  EXPECT_FALSE(needMore);
  return out;
}

// Degrees-minutes with seven decimals of a minute.
constexpr double kDegreeTolerance = 1e-8;

TEST(NmeaRoundTrip, OurParserReadsBackEveryEpochAsItWasGiven) {
  // One generator writes all the epochs, so anything it carried over from one to the next would
  // show up as a mismatch.
  const std::shared_ptr<vrn::comm::NmeaGenerator> generator = CreateNmeaGenerator();
  ASSERT_NE(generator, nullptr);
  for (const Epoch& e : kEpochs) {
    SCOPED_TRACE(testing::Message() << e.hour << ":" << e.minute << ":" << e.second);
    const Decoded d = Parse(nmea_output_epochs::EpochSentences(*generator, e));
    std::vector<std::int32_t> used;
    for (const auto& s : e.satellites)
      if (s.used) used.push_back(s.number);

    ASSERT_EQ(d.gga.size(), 1u);
    const NmeaGgaMessage& gga = d.gga[0];
    // Rounding to seven decimals of a minute is off by at most 5e-8 minutes, about 8e-10 degrees,
    // well inside the tolerance.
    EXPECT_NEAR(gga.latitude, e.latitude, kDegreeTolerance);
    EXPECT_NEAR(gga.longitude, e.longitude, kDegreeTolerance);
    // The sentence carries altitude and geoid separation as two fields; the parser returns their
    // sum.
    EXPECT_NEAR(gga.height, e.altitude + e.geoidSeparation, 1e-3);
    EXPECT_EQ(gga.satellitesUsed, static_cast<std::int32_t>(used.size()));
    EXPECT_EQ(gga.solutionType, NmeaQualityToSolutionType(e.quality));
    // The parser gives seconds of the week, so whole days are taken off first: 12:35:19 on
    // whatever day leaves 45319.
    EXPECT_NEAR(std::fmod(gga.timeOfWeek, 86400.0), e.hour * 3600 + e.minute * 60 + e.second, 1e-6);

    ASSERT_EQ(d.rmc.size(), 1u);
    const NmeaRmcMessage& rmc = d.rmc[0];
    EXPECT_EQ(rmc.statusValid, 1u);
    EXPECT_NEAR(rmc.latitude, e.latitude, kDegreeTolerance);
    EXPECT_NEAR(rmc.longitude, e.longitude, kDegreeTolerance);
    EXPECT_NEAR(rmc.speedKnots, e.speedKnots, 1e-6);
    EXPECT_NEAR(rmc.course, e.course, 1e-6);
    EXPECT_NEAR(rmc.variation, e.variation, 1e-6);
    EXPECT_EQ(rmc.day, e.day);
    EXPECT_EQ(rmc.month, e.month);
    EXPECT_EQ(rmc.year, e.year);

    ASSERT_EQ(d.gsa.size(), 1u);
    const NmeaGsaMessage& gsa = d.gsa[0];
    // Has to stop the test on a mismatch, since the loop below indexes by the size of used. Order
    // counts too.
    ASSERT_EQ(gsa.satellitesUsed, used.size());
    for (std::size_t i = 0; i < used.size(); ++i) EXPECT_EQ(gsa.satellites[i], used[i]) << i;
    EXPECT_FLOAT_EQ(gsa.pdop, static_cast<float>(e.pdop));
    EXPECT_FLOAT_EQ(gsa.hdop, static_cast<float>(e.hdop));
    EXPECT_FLOAT_EQ(gsa.vdop, static_cast<float>(e.vdop));

    // With equal sizes and each number found below, the view holds no satellite beyond those
    // given.
    ASSERT_EQ(d.inView.size(), e.satellites.size());
    for (const auto& s : e.satellites) {
      SCOPED_TRACE(s.number);
      ASSERT_EQ(d.inView.count(s.number), 1u);
      const NmeaGsvMessage::Satellite& got = d.inView.at(s.number);
      // GSV carries whole numbers, so the expected value is rounded half away from zero: 45.5
      // becomes 46.
      EXPECT_EQ(got.elevation, std::lround(s.elevation));
      EXPECT_EQ(got.azimuth, std::lround(s.azimuth));
      EXPECT_EQ(got.snr, std::lround(s.snr));
    }
  }
}

}  // namespace
