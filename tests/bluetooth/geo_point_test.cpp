#include "bluetooth/geo_point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrn::comm::btm {
namespace {

GeoPoint Point(double latitude, double longitude, double height, std::uint32_t flags = 7) {
  GeoPoint p;
  p.latitude = latitude;
  p.longitude = longitude;
  p.height = height;
  p.flags = flags;
  return p;
}

void ExpectPoint(const GeoPoint& actual, const GeoPoint& expected) {
  EXPECT_DOUBLE_EQ(actual.latitude, expected.latitude);
  EXPECT_DOUBLE_EQ(actual.longitude, expected.longitude);
  EXPECT_DOUBLE_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.flags, expected.flags);
}

// Converts by shifting every coordinate, adjusts by raising the height,
// and notes each call with the point it was given.
class ShiftingAntenna : public IAntennaModel {
 public:
  void convert(const GeoPoint& from, GeoPoint& to) override {
    calls.push_back("convert " + std::to_string(from.height));
    to = Point(from.latitude + 0.5, from.longitude + 0.25, from.height + 10.0, from.flags);
  }
  void adjust(const GeoPoint& from, GeoPoint& to) override {
    calls.push_back(&from == &to ? "adjust in place" : "adjust");
    to = from;
    to.height += 0.125;
  }
  double offset() override { return 2.0; }
  std::vector<std::string> calls;
};

TEST(GeoPointSet, StartsAllZeroWithoutAntenna) {
  const GeoPointSet set;
  ExpectPoint(set.reference, GeoPoint{});
  ExpectPoint(set.converted, GeoPoint{});
  ExpectPoint(set.ground, GeoPoint{});
  EXPECT_EQ(set.word1, 0u);
  EXPECT_EQ(set.word2, 0u);
  EXPECT_EQ(set.antenna, nullptr);
}

TEST(GeoPointSet, SetWithoutAntennaLowersTheGroundByTheAntennaHeight) {
  GeoPointSet set;
  set.set(Point(50.0, 14.0, 300.0), nullptr, 1.5, 11, 22);
  ExpectPoint(set.reference, Point(50.0, 14.0, 300.0));
  ExpectPoint(set.converted, Point(50.0, 14.0, 300.0));
  ExpectPoint(set.ground, Point(50.0, 14.0, 298.5));
  EXPECT_EQ(set.word1, 11u);
  EXPECT_EQ(set.word2, 22u);
  EXPECT_DOUBLE_EQ(set.heightDelta(), 1.5);
}

// The ground takes the converted position but its height from the reference.
TEST(GeoPointSet, SetWithAntennaConvertsTheReference) {
  ShiftingAntenna antenna;
  GeoPointSet set;
  set.set(Point(50.0, 14.0, 300.0), &antenna, 1.5, 0, 0);
  EXPECT_EQ(set.antenna, &antenna);
  ExpectPoint(set.reference, Point(50.0, 14.0, 300.0));
  ExpectPoint(set.converted, Point(50.5, 14.25, 308.0));
  ExpectPoint(set.ground, Point(50.5, 14.25, 298.5));
  EXPECT_EQ(antenna.calls, (std::vector<std::string>{"convert 300.000000"}));
}

TEST(GeoPointSet, UpdateKeepsTheReferenceItsHeightAboveTheNewGround) {
  GeoPointSet plain;
  plain.set(Point(50.0, 14.0, 300.0), nullptr, 1.5, 0, 0);
  plain.update(Point(51.0, 15.0, 200.0));
  ExpectPoint(plain.ground, Point(51.0, 15.0, 200.0));
  ExpectPoint(plain.reference, Point(51.0, 15.0, 201.5));
  ExpectPoint(plain.converted, Point(51.0, 15.0, 201.5));
  EXPECT_DOUBLE_EQ(plain.heightDelta(), 1.5);

  ShiftingAntenna antenna;
  GeoPointSet set;
  set.set(Point(50.0, 14.0, 300.0), &antenna, 1.5, 0, 0);
  antenna.calls.clear();
  set.update(Point(51.0, 15.0, 200.0));
  ExpectPoint(set.ground, Point(51.0, 15.0, 200.0));
  ExpectPoint(set.reference, Point(51.0, 15.0, 201.625));
  ExpectPoint(set.converted, Point(51.5, 15.25, 209.625));
  EXPECT_EQ(antenna.calls, (std::vector<std::string>{"adjust in place", "convert 201.625000"}));
}

TEST(GeoPointSet, UpdateWithoutValidHeightsKeepsNoDelta) {
  const struct {
    std::uint32_t referenceFlags;
    std::uint32_t groundFlags;
    double delta;
  } rows[] = {{7, 7, 1.5}, {3, 7, 0.0}, {7, 3, 0.0}, {4, 4, 1.5}, {0, 0, 0.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.referenceFlags << " " << row.groundFlags);
    GeoPointSet set;
    set.set(Point(50.0, 14.0, 300.0, row.referenceFlags), nullptr, 1.5, 0, 0);
    set.ground.flags = row.groundFlags;
    EXPECT_DOUBLE_EQ(set.heightDelta(), row.delta);
    set.update(Point(51.0, 15.0, 200.0));
    EXPECT_DOUBLE_EQ(set.reference.height, 200.0 + row.delta);
  }
}

TEST(GeoPoint, ValidityTests) {
  const struct {
    std::uint32_t flags;
    bool horizontal;
    bool all;
  } rows[] = {{0, false, false}, {1, false, false}, {2, false, false}, {3, true, false},
              {4, false, false}, {5, false, false}, {7, true, true},   {0xFFFFFFFFu, true, true}};
  for (const auto& row : rows) {
    EXPECT_EQ(GeoPoint::hasHorizontal(row.flags), row.horizontal) << row.flags;
    EXPECT_EQ(GeoPoint::hasAll(row.flags), row.all) << row.flags;
  }
}

}  // namespace
}  // namespace vrn::comm::btm
