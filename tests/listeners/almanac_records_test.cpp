/*
 * Checks how raw almanac payloads become records and how records become the items derived from
 * them. GpsPayloadBytes builds the wire bytes, DecodeAlmanacPayload copies them into a record, and
 * ToGpsAlmanacItem or ToGlonassAlmanacItem then widens, scales or narrows the fields. The layout
 * checks underpin the rest, because decoding depends on exact packed sizes and the GLONASS block
 * is compared byte by byte. Every test builds its own records, so their order does not matter.
 */
#include "listeners/almanac_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_writer.h"

namespace {

using namespace vrn::comm::vrn_gnss;

// The GPS payload in wire order, each field a value that shows a swap.
std::vector<std::uint8_t> GpsPayloadBytes() {
  // The parts add up to the 46 bytes that the decoder insists on: 1 + 2 + 4 + 1 + 1 + 1 is 10, and
  // nine floats add 36. A field added or dropped here makes the decode fail on size.
  std::vector<std::uint8_t> bytes;
  platform::ByteWriter w(bytes);
  w.u8(17).i16(-2).i32(503808).u8(1).u8(2).u8(3);
  w.f32(3.5e-12F).f32(1.5e-5F).f32(5153.5F).f32(0.0125F).f32(-0.5F).f32(0.25F).f32(0.75F).f32(0.0031F);
  w.f32(-2.5e-9F);
  return bytes;
}

TEST(AlmanacRecords, PayloadsHoldTheWireSizes) {
  EXPECT_EQ(sizeof(GPSAlmanacPayload), 46u);
  EXPECT_EQ(sizeof(QZSSAlmanacPayload), 46u);
  EXPECT_EQ(sizeof(GLONASSAlmanacPayload), 81u);
  EXPECT_EQ(sizeof(GalileoAlmanacPayload), 47u);
  EXPECT_EQ(sizeof(BeiDouAlmanacPayload), 45u);
  EXPECT_EQ(sizeof(WAASAlmanacPayload), 38u);
  EXPECT_EQ(sizeof(IrnssAlmanacPayload), 47u);
  EXPECT_EQ(sizeof(GlonassAlmanacItem), 78u);
  EXPECT_EQ(sizeof(GlonassAlmanacBlock), 94u);
  EXPECT_EQ(offsetof(GlonassAlmanacItem, health), 13u);
  // The block is the 78-byte item followed by two doubles, so i0 starts at 78 and the whole takes
  // 78 + 8 + 8 = 94 bytes.
  EXPECT_EQ(offsetof(GlonassAlmanacBlock, i0), 78u);
}

TEST(AlmanacRecords, GpsPayloadDecodesFieldByFieldInWireOrder) {
  GPSAlmanac record;
  ASSERT_TRUE(DecodeAlmanacPayload(GpsPayloadBytes(), record));
  // The unary plus makes a temporary copy, since EXPECT_EQ takes its arguments by reference and a
  // reference must not bind to an unaligned packed field. It also promotes one-byte fields to int,
  // so a failure prints a plain number.
  EXPECT_EQ(+record.prncode, 17);
  EXPECT_EQ(+record.gpsweek, -2);
  EXPECT_EQ(+record.toa, 503808);
  EXPECT_EQ(+record.healthA, 1);
  EXPECT_EQ(+record.healthS, 2);
  EXPECT_EQ(+record.config, 3);
  EXPECT_EQ(+record.af1, 3.5e-12F);
  EXPECT_EQ(+record.af0, 1.5e-5F);
  EXPECT_EQ(+record.rootA, 5153.5F);
  EXPECT_EQ(+record.e, 0.0125F);
  EXPECT_EQ(+record.m0, -0.5F);
  EXPECT_EQ(+record.Omega0, 0.25F);
  EXPECT_EQ(+record.omega, 0.75F);
  EXPECT_EQ(+record.i0, 0.0031F);
  EXPECT_EQ(+record.Omegadot, -2.5e-9F);
}

TEST(AlmanacRecords, PayloadOfAnyOtherSizeLeavesTheRecordAlone) {
  std::vector<std::uint8_t> bytes = GpsPayloadBytes();
  GPSAlmanac record;
  record.prncode = 9;
  // One byte short gives 45, and the two pushes below make 47, one too many. The size has to match
  // exactly, so a trailing byte is not ignored.
  bytes.pop_back();
  EXPECT_FALSE(DecodeAlmanacPayload(bytes, record));
  bytes.push_back(0);
  bytes.push_back(0);
  EXPECT_FALSE(DecodeAlmanacPayload(bytes, record));
  EXPECT_FALSE(DecodeAlmanacPayload({}, record));
  EXPECT_EQ(+record.prncode, 9);
  EXPECT_EQ(+record.toa, 0);
}

TEST(AlmanacRecords, ClearZeroesEveryPayloadByte) {
  GPSAlmanac record;
  ASSERT_TRUE(DecodeAlmanacPayload(GpsPayloadBytes(), record));
  record.Clear();
  const GPSAlmanacPayload& p = record.payload();
  const auto* raw = reinterpret_cast<const unsigned char*>(&p);
  for (std::size_t i = 0; i < sizeof(p); ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;

  LbandAlmanac lband;
  lband.SatId = L"SAT";
  lband.longitude = kUnknownLbandLongitude;
  lband.Clear();
  EXPECT_EQ(lband.SatId, L"");
  EXPECT_EQ(lband.longitude, 0.0F);
}

TEST(AlmanacRecords, SharedCopyTakesThePayload) {
  GPSAlmanac record;
  ASSERT_TRUE(DecodeAlmanacPayload(GpsPayloadBytes(), record));
  const std::shared_ptr<GPSAlmanac> copy = std::make_shared<GPSAlmanac>(record);
  record.Clear();
  EXPECT_EQ(+copy->prncode, 17);
  EXPECT_EQ(+copy->Omegadot, -2.5e-9F);
}

TEST(AlmanacRecords, UnknownLbandLongitudeIsTheLargestFiniteFloat) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kUnknownLbandLongitude), 0x7F7FFFFFu);
}

TEST(AlmanacRecords, GpsItemExpandsTheWeek) {
  struct Row {
    std::int16_t received;
    std::int32_t expanded;
  };
  // Expansion adds whole cycles of 1024 weeks: 1000 + 2 * 1024 = 3048 and 30 + 3 * 1024 = 3102,
  // while 1500, already beyond one cycle, stays as it is.
  const Row rows[] = {{1000, 3048}, {30, 3102}, {1500, 1500}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.received);
    GPSAlmanac record;
    record.gpsweek = row.received;
    EXPECT_EQ(ToGpsAlmanacItem(record).week, row.expanded);
  }
}

TEST(AlmanacRecords, GpsItemScalesAnglesByTheInterfacePi) {
  GPSAlmanac record;
  ASSERT_TRUE(DecodeAlmanacPayload(GpsPayloadBytes(), record));
  const GpsAlmanacItem item = ToGpsAlmanacItem(record);
  EXPECT_EQ(item.satellite, 17);
  EXPECT_EQ(item.reserved, 0u);
  EXPECT_EQ(item.toa, 503808);
  EXPECT_EQ(item.health, 2);  // satellite health, not almanac health
  // Widened first, and the addition done in double.
  EXPECT_EQ(item.i0, (static_cast<double>(0.0031F) + 0.3) * 3.1415926535898);
  EXPECT_EQ(item.Omegadot, static_cast<double>(-2.5e-9F) * 3.1415926535898);
  EXPECT_EQ(item.Omega0, 0.25 * 3.1415926535898);
  EXPECT_EQ(item.omega, 0.75 * 3.1415926535898);
  EXPECT_EQ(item.m0, -0.5 * 3.1415926535898);
  EXPECT_EQ(item.e, static_cast<double>(0.0125F));
  EXPECT_EQ(item.rootA, 5153.5);
  EXPECT_EQ(item.af0, static_cast<double>(1.5e-5F));
  EXPECT_EQ(item.af1, static_cast<double>(3.5e-12F));

  // A zero in the payload still stands for 0.3 half-turns of inclination: 0.3 * 3.1415926535898 =
  // 0.94247779607694.
  record.i0 = 0.0F;
  EXPECT_DOUBLE_EQ(ToGpsAlmanacItem(record).i0, 0.94247779607694);
  EXPECT_NE(kAlmanacPi, 3.14159265358979323846);
}

GLONASSAlmanac SampleGlonass() {
  GLONASSAlmanac record;
  // Both this number and the week overflow their narrower targets: 260 is 256 + 4, and 65543 is
  // 65536 + 7.
  record.prncode = 260;
  record.gpsweek = 65536 + 7;
  record.health = 1;
  record.e = 0.001;
  record.toa = 248400.5;
  record.i0 = 1.1;
  record.tlambda = 33000.25;
  record.lambda = -2.2;
  record.omega = 0.7;
  record.dtr = 43190.5;
  record.deltatdot = 1e-4;
  record.tau = -1.2e-4;
  return record;
}

TEST(AlmanacRecords, GlonassItemCutsWeekAndSatelliteToTheirLowBits) {
  const GlonassAlmanacItem item = ToGlonassAlmanacItem(SampleGlonass());
  EXPECT_EQ(+item.satellite, 4);
  EXPECT_EQ(+item.week, 7);
  EXPECT_EQ(+item.reserved[0], 0);
  EXPECT_EQ(+item.reserved[1], 0);
  EXPECT_EQ(+item.health, 1);
  EXPECT_EQ(+item.toa, 248400.5);
  EXPECT_EQ(+item.tlambda, 33000.25);
  EXPECT_EQ(+item.lambda, -2.2);
  EXPECT_EQ(+item.i0, 1.1);
  EXPECT_EQ(+item.e, 0.001);
  EXPECT_EQ(+item.omega, 0.7);
  EXPECT_EQ(+item.dtr, 43190.5);
  EXPECT_EQ(+item.deltatdot, 1e-4);
  EXPECT_EQ(+item.tau, -1.2e-4);

  GLONASSAlmanac wrapped = SampleGlonass();
  // With 65536 the low 16 bits are all zero, so the week becomes 0 and is not reported as an
  // error.
  wrapped.gpsweek = 65536;
  EXPECT_EQ(+ToGlonassAlmanacItem(wrapped).week, 0);
}

TEST(AlmanacRecords, GlonassBlockRepeatsInclinationAndPeriodInItsLastBytes) {
  const GlonassAlmanacBlock block = ToGlonassAlmanacBlock(SampleGlonass());
  unsigned char raw[sizeof(block)];
  std::memcpy(raw, &block, sizeof(block));
  double i0 = 0;
  double dtr = 0;
  // Copied out with memcpy because offsets 78 and 86 are not multiples of 8, so a double must not
  // be read there in place.
  std::memcpy(&i0, raw + 78, 8);
  std::memcpy(&dtr, raw + 86, 8);
  EXPECT_EQ(i0, 1.1);
  EXPECT_EQ(dtr, 43190.5);
  const GlonassAlmanacItem item = ToGlonassAlmanacItem(SampleGlonass());
  // The first 78 bytes of the block must equal the item built from the same record, so the two
  // conversions cannot drift apart.
  EXPECT_EQ(std::memcmp(raw, &item, sizeof(item)), 0);
}

}  // namespace
