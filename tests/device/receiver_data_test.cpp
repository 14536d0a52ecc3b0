#include "device/receiver_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Counts = ReceiverData::SatUsageCounts;
using UsageMap = ReceiverData::SatUsageMap;

// Every field of a record as (name, text) rows, so that copies are checked
// field by field: the record has no equality of its own.
using FieldRows = std::vector<std::pair<std::string, std::string>>;

std::string Text(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", v);
  return buffer;
}

template <class Container>
std::string Text(const Container& values) {
  std::string text;
  for (const auto& v : values) {
    if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) {
      text += Text(static_cast<double>(v));
    } else {
      text += std::to_string(v);
    }
    text += ' ';
  }
  return text;
}

std::string Text(const UsageMap& map) {
  std::string text;
  for (const auto& [flag, counts] : map) text += std::to_string(flag) + ":" + Text(counts) + ";";
  return text;
}

FieldRows Fields(const ReceiverData& d) {
  auto integer = [](long long v) { return std::to_string(v); };
  return {
      {"positionKind", integer(d.positionKind)},
      {"hasPosition", integer(d.hasPosition)},
      {"position.latitude", Text(d.position.latitude)},
      {"position.longitude", Text(d.position.longitude)},
      {"position.height", Text(d.position.height)},
      {"position.word", integer(d.position.word)},
      {"epochSequence", integer(d.epochSequence)},
      {"lcValid", integer(d.lcValid)},
      {"lcBlock", Text(d.lcBlock)},
      {"reserved1", Text(d.reserved1)},
      {"meValid", integer(d.meValid)},
      {"meBlock", Text(d.meBlock)},
      {"m1Valid", integer(d.m1Valid)},
      {"m1Block", Text(d.m1Block)},
      {"m2Valid", integer(d.m2Valid)},
      {"m2Block", Text(d.m2Block)},
      {"dnValid", integer(d.dnValid)},
      {"dnBlock", Text(d.dnBlock)},
      {"mwValid", integer(d.mwValid)},
      {"mwWords", Text(d.mwWords)},
      {"velocityValid", integer(d.velocityValid)},
      {"velocity", Text(d.velocity)},
      {"satUsageValid", integer(d.satUsageValid)},
      {"satUsage", Text(d.satUsage)},
      {"timeValid", integer(d.timeValid)},
      {"week", integer(d.week)},
      {"msOfWeek", integer(d.msOfWeek)},
      {"accuracyValid", integer(d.accuracyValid)},
      {"accuracy", Text(d.accuracy)},
      {"piValid", integer(d.piValid)},
      {"piFlag", integer(d.piFlag)},
      {"dopValid", integer(d.dopValid)},
      {"dop", Text(d.dop)},
      {"dopNorm", Text(d.dopNorm)},
      {"spValid", integer(d.spValid)},
      {"sp", Text(d.sp)},
      {"reserved2", Text(d.reserved2)},
      {"ndValid", integer(d.ndValid)},
      {"ndWords.words", Text(d.ndWords.words)},
      {"ndWords.channel", integer(d.ndWords.channel)},
      {"ndBytes", Text(d.ndBytes)},
  };
}

template <class Block>
void FillBlock(Block& block, int seed) {
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<typename Block::value_type>(seed + i);
}

// A record in which no field holds its initial value, nor the value it has
// in a record of another seed.
ReceiverData Filled(int seed) {
  const std::uint8_t on = seed == 0 ? 1 : 2;
  const auto word = [seed](std::uint32_t v) { return v + static_cast<std::uint32_t>(seed); };
  ReceiverData d;
  d.positionKind = word(4);
  d.hasPosition = on;
  d.position = {47.5 + seed, 8.25 + seed, 412.0 + seed, word(9)};
  d.epochSequence = 33 + seed;
  d.lcValid = on;
  FillBlock(d.lcBlock, seed + 1);
  FillBlock(d.reserved1, seed + 2);
  d.meValid = on;
  FillBlock(d.meBlock, seed + 3);
  d.m1Valid = on;
  FillBlock(d.m1Block, seed + 4);
  d.m2Valid = on;
  FillBlock(d.m2Block, seed + 5);
  d.dnValid = on;
  FillBlock(d.dnBlock, seed + 6);
  d.mwValid = on;
  d.mwWords = {word(11), word(12), word(13), word(14)};
  d.velocityValid = on;
  d.velocity = {0.5 + seed, -0.25 + seed, 0.125 + seed};
  d.satUsageValid = on;
  d.satUsage = {{1, {9, 8, 7}}, {2, {3, 2, static_cast<std::uint8_t>(1 + seed)}}};
  d.timeValid = on;
  d.week = word(2300);
  d.msOfWeek = word(123456);
  d.accuracyValid = on;
  d.accuracy = {0.02 + seed, 0.03 + seed};
  d.piValid = on;
  d.piFlag = on;
  d.dopValid = on;
  d.dop = {1.1 + seed, 1.2 + seed, 1.3 + seed};
  d.dopNorm = 1.6 + seed;
  d.spValid = on;
  d.sp = {1.0 + seed, 2.0 + seed, 3.0 + seed, 4.0 + seed, 5.0 + seed, 6.0 + seed};
  d.reserved2 = {word(21), word(22), word(23)};
  d.ndValid = on;
  d.ndWords.words = {word(31), word(32), word(33), word(34)};
  d.ndWords.channel = 5 + seed;
  FillBlock(d.ndBytes, seed + 7);
  return d;
}

void ExpectSameFields(const FieldRows& actual, const FieldRows& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_EQ(actual[i].second, expected[i].second) << actual[i].first;
}

std::vector<std::uint8_t> MemoryBytes(const std::array<std::uint32_t, 4>& words) {
  const auto bytes = std::bit_cast<std::array<std::uint8_t, 16>>(words);
  return {bytes.begin(), bytes.end()};
}

template <class Container>
bool AllZero(const Container& values) {
  return std::ranges::all_of(values, [](auto v) { return v == 0; });
}

struct IntRow {
  const char* name;
  long long actual;
  long long expected;
};

TEST(ReceiverDataRecord, NewRecordHoldsTheInitialValues) {
  const ReceiverData d;
  const IntRow rows[] = {
      {"positionKind", d.positionKind, 0},
      {"hasPosition", d.hasPosition, 0},
      {"position.word", d.position.word, 7},
      {"epochSequence", d.epochSequence, -1},
      {"lcValid", d.lcValid, 0},
      {"meValid", d.meValid, 0},
      {"m1Valid", d.m1Valid, 0},
      {"m2Valid", d.m2Valid, 0},
      {"dnValid", d.dnValid, 0},
      {"mwValid", d.mwValid, 0},
      {"velocityValid", d.velocityValid, 0},
      {"satUsageValid", d.satUsageValid, 0},
      {"timeValid", d.timeValid, 0},
      {"week", d.week, 0},
      {"msOfWeek", d.msOfWeek, 0},
      {"accuracyValid", d.accuracyValid, 0},
      {"piValid", d.piValid, 0},
      {"piFlag", d.piFlag, 0},
      {"dopValid", d.dopValid, 0},
      {"spValid", d.spValid, 0},
      {"ndValid", d.ndValid, 0},
      {"ndWords.channel", d.ndWords.channel, -1},
      {"satUsage.size", static_cast<long long>(d.satUsage.size()), 0},
  };
  for (const IntRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;

  const struct {
    const char* name;
    bool zero;
  } zeroRows[] = {
      {"position", AllZero(std::array{d.position.latitude, d.position.longitude, d.position.height})},
      {"lcBlock", AllZero(d.lcBlock)},
      {"reserved1", AllZero(d.reserved1)},
      {"dnBlock", AllZero(d.dnBlock)},
      {"velocity", AllZero(d.velocity)},
      {"accuracy", AllZero(d.accuracy)},
      {"dop", AllZero(d.dop)},
      {"dopNorm", d.dopNorm == 0.0},
      {"sp", AllZero(d.sp)},
      {"reserved2", AllZero(d.reserved2)},
      {"ndWords.words", AllZero(d.ndWords.words)},
      {"ndBytes", AllZero(d.ndBytes)},
  };
  for (const auto& row : zeroRows) EXPECT_TRUE(row.zero) << row.name;
}

TEST(ReceiverDataRecord, MachineBlocksStartClearedWithTheLastWordOne) {
  const ReceiverData d;
  ReceiverData::MachineBlock expected{};
  expected[180] = 1;
  EXPECT_EQ(ReceiverData::ClearedMachineBlock(), expected);
  EXPECT_EQ(d.meBlock, expected);
  EXPECT_EQ(d.m1Block, expected);
  EXPECT_EQ(d.m2Block, expected);
}

TEST(ReceiverDataRecord, MwWordsStartWithThreeOneBytesInTheSecondWord) {
  const ReceiverData d;
  const std::vector<std::uint8_t> expected{0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(MemoryBytes(d.mwWords), expected);
}

TEST(ReceiverDataRecord, FilledFixtureDiffersFromANewRecordInEveryField) {
  // Guards the copy tests below: a field left at its initial value there
  // would pass whether or not a copy took it.
  const FieldRows fresh = Fields(ReceiverData());
  const FieldRows filled = Fields(Filled(0));
  const FieldRows other = Fields(Filled(100));
  ASSERT_EQ(fresh.size(), filled.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_NE(filled[i].second, fresh[i].second) << fresh[i].first;
    EXPECT_NE(filled[i].second, other[i].second) << fresh[i].first;
  }
}

TEST(ReceiverDataRecord, CopiesTakeEveryField) {
  const ReceiverData source = Filled(0);
  const ReceiverData constructed(source);
  ExpectSameFields(Fields(constructed), Fields(source));

  ReceiverData assigned = Filled(100);
  assigned = source;
  ExpectSameFields(Fields(assigned), Fields(source));

  // The map is copied, not shared.
  assigned.satUsage[1][0] = 200;
  EXPECT_EQ(source.satUsage.at(1)[0], 9);
}

TEST(ReceiverDataRecord, ResetRestoresEveryInitialValue) {
  ReceiverData d = Filled(0);
  d.Reset();
  ExpectSameFields(Fields(d), Fields(ReceiverData()));
}

TEST(ReceiverDataRecord, SetPositionKeepsTheTrailingWordAndFollowsTheKind) {
  const struct {
    std::uint32_t kind;
    bool hasPosition;
  } rows[] = {{0, false}, {1, true}, {4, true}, {0x83, true}};
  for (const auto& row : rows) {
    ReceiverData d;
    d.position.word = 42;
    d.hasPosition = row.hasPosition ? 0 : 1;
    d.SetPosition(row.kind, 47.25, -8.5, 512.75);
    EXPECT_EQ(d.positionKind, row.kind);
    EXPECT_EQ(d.hasPosition != 0, row.hasPosition) << row.kind;
    EXPECT_EQ(d.position.latitude, 47.25);
    EXPECT_EQ(d.position.longitude, -8.5);
    EXPECT_EQ(d.position.height, 512.75);
    EXPECT_EQ(d.position.word, 42u);
  }
}

TEST(ReceiverDataRecord, SetPositionBlockCopiesTheWholeBlock) {
  ReceiverData d;
  d.SetPositionBlock(2, {1.5, 2.5, 3.5, 99});
  EXPECT_EQ(d.positionKind, 2u);
  EXPECT_EQ(d.hasPosition, 1);
  EXPECT_EQ(Text(std::array{d.position.latitude, d.position.longitude, d.position.height}),
            Text(std::array{1.5, 2.5, 3.5}));
  EXPECT_EQ(d.position.word, 99u);

  d.SetPositionBlock(0, ReceiverData::PositionBlock{});
  EXPECT_EQ(d.hasPosition, 0);
  EXPECT_EQ(d.position.word, 7u);
}

TEST(ReceiverDataRecord, SetDopStoresTheValuesAndReturnsTheNormOfTheFirstTwo) {
  ReceiverData d;
  EXPECT_EQ(d.SetDop(3.0, 4.0, 12.0), 5.0);
  EXPECT_EQ(d.dop, (std::array{3.0, 4.0, 12.0}));
  EXPECT_EQ(d.dopNorm, 5.0);
  EXPECT_EQ(d.dopValid, 1);
  EXPECT_DOUBLE_EQ(d.SetDop(1.2, -0.5, 0.0), 1.3);
}

TEST(ReceiverDataRecord, SetSpStoresSixValues) {
  ReceiverData d;
  d.SetSp(1.0, 2.0, 3.0, 5.0, 6.0, 8.0);
  EXPECT_EQ(d.sp, (std::array{1.0, 2.0, 3.0, 5.0, 6.0, 8.0}));
  EXPECT_EQ(d.spValid, 1);
}

TEST(ReceiverDataRecord, MachineDataMeansMeDnOrMw) {
  const struct {
    const char* name;
    std::uint8_t ReceiverData::*flag;
    bool expected;
  } rows[] = {
      {"me", &ReceiverData::meValid, true},  {"dn", &ReceiverData::dnValid, true},
      {"mw", &ReceiverData::mwValid, true},  {"m1", &ReceiverData::m1Valid, false},
      {"m2", &ReceiverData::m2Valid, false}, {"lc", &ReceiverData::lcValid, false},
  };
  EXPECT_FALSE(ReceiverData().HasMachineData());
  for (const auto& row : rows) {
    ReceiverData d;
    d.*row.flag = 1;
    EXPECT_EQ(d.HasMachineData(), row.expected) << row.name;
  }
}

TEST(ReceiverDataRecord, AccuracyWithAZeroAxisChangesNothing) {
  const struct {
    double h;
    double v;
    bool taken;
  } rows[] = {
      {0.0, 5.0, false}, {5.0, 0.0, false}, {0.0, 0.0, false},      {-0.0, 1.0, false},
      {0.25, 0.5, true}, {-1.0, 2.0, true}, {1e-300, 1e-300, true},
  };
  for (const auto& row : rows) {
    ReceiverData d;
    d.SetAccuracy(0.02, 0.04);
    d.SetAccuracy(row.h, row.v);
    const std::array expected = row.taken ? std::array{row.h, row.v} : std::array{0.02, 0.04};
    EXPECT_EQ(d.accuracy, expected) << row.h << ", " << row.v;
    EXPECT_EQ(d.accuracyValid, 1);

    ReceiverData fresh;
    fresh.SetAccuracy(row.h, row.v);
    EXPECT_EQ(fresh.accuracyValid != 0, row.taken) << row.h << ", " << row.v;
  }
}

TEST(ReceiverDataRecord, SatUsageOnceKeepsTheFirstMap) {
  ReceiverData d;
  const UsageMap first{{1, {5, 4, 3}}};
  d.SetSatUsageOnce(first);
  d.SetSatUsageOnce({{2, {9, 9, 9}}});
  EXPECT_EQ(d.satUsage, first);
  EXPECT_EQ(d.satUsageValid, 1);

  // An empty first map still counts as the epoch's map.
  ReceiverData empty;
  empty.SetSatUsageOnce({});
  empty.SetSatUsageOnce(first);
  EXPECT_TRUE(empty.satUsage.empty());
}

TEST(ReceiverDataRecord, NdStatusKeepsLonVAngleAndChannel) {
  LaserHeightStatus status;
  status.lon = 0.1495;
  status.vAngle = -0.0031;
  status.chan = 5;
  status.usable = 1;
  ReceiverData d;
  d.SetNdStatus(status);
  const auto lon = std::bit_cast<std::array<std::uint32_t, 2>>(0.1495);
  const auto vAngle = std::bit_cast<std::array<std::uint32_t, 2>>(-0.0031);
  EXPECT_EQ(d.ndWords.words, (std::array{lon[0], lon[1], vAngle[0], vAngle[1]}));
  EXPECT_EQ(d.ndWords.Lon(), 0.1495);
  EXPECT_EQ(d.ndWords.VAngle(), -0.0031);
  EXPECT_EQ(d.ndWords.channel, 4);

  status.chan = 0;
  d.SetNdStatus(status);
  EXPECT_EQ(d.ndWords.channel, -1);
  status.chan = 255;
  d.SetNdStatus(status);
  EXPECT_EQ(d.ndWords.channel, 254);
}

TEST(ReceiverDataRecord, NdStatusBytesFollowTheFlagOrderAndTheFirstFiveMakeItValid) {
  const struct {
    const char* name;
    std::uint8_t LaserHeightStatus::*flag;
    bool valid;
  } rows[] = {
      {"transmitterHeight", &LaserHeightStatus::transmitterHeight, true},
      {"verticalAngle", &LaserHeightStatus::verticalAngle, true},
      {"channel", &LaserHeightStatus::channel, true},
      {"position", &LaserHeightStatus::position, true},
      {"usable", &LaserHeightStatus::usable, true},
      {"heightDifferenceError", &LaserHeightStatus::heightDifferenceError, false},
      {"distanceError", &LaserHeightStatus::distanceError, false},
      {"cornerError", &LaserHeightStatus::cornerError, false},
      {"otherError", &LaserHeightStatus::otherError, false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    LaserHeightStatus status;
    status.*rows[i].flag = 1;
    ReceiverData d;
    d.ndValid = rows[i].valid ? 0 : 1;
    d.SetNdStatus(status);
    std::array<std::uint8_t, 9> expected{};
    expected[i] = 1;
    EXPECT_EQ(d.ndBytes, expected) << rows[i].name;
    EXPECT_EQ(d.ndValid != 0, rows[i].valid) << rows[i].name;
  }
}

TEST(ReceiverDataRecord, NdPositionAndUsableMarkSpecialKindsWithBit7) {
  const struct {
    std::uint32_t kind;
    bool position;
    bool usable;
    std::uint32_t expected;
  } rows[] = {
      {3, true, true, 0x83},
      {4, true, true, 0x84},
      {13, true, true, 0x8D},
      {14, true, true, 0x8E},
      {16, true, true, 0x90},
      {17, true, true, 0x91},
      // Only the low five bits choose.
      {0x23, true, true, 0xA3},
      {0x83, true, true, 0x83},
      {0x100 | 4, true, true, 0x184},
      {0, true, true, 0},
      {1, true, true, 1},
      {2, true, true, 2},
      {5, true, true, 5},
      {15, true, true, 15},
      {18, true, true, 18},
      {0x1F, true, true, 0x1F},
      {3, true, false, 3},
      {3, false, true, 3},
  };
  for (const auto& row : rows) {
    LaserHeightStatus status;
    status.position = row.position;
    status.usable = row.usable;
    ReceiverData d;
    d.positionKind = row.kind;
    d.SetNdStatus(status);
    EXPECT_EQ(d.positionKind, row.expected) << row.kind << " " << row.position << row.usable;
  }
}

TEST(ReceiverDataSystemFlag, RangesGiveTheirConstellationAndGapsGiveZero) {
  const struct {
    std::int32_t number;
    std::uint32_t flag;
  } rows[] = {
      {-1, 0},   {0, 0},    {1, 1},    {37, 1},   {38, 2},  {70, 2},    {71, 8},    {106, 8},    {107, 0},
      {119, 0},  {120, 4},  {158, 4},  {159, 0},  {168, 0}, {169, 128}, {182, 128}, {183, 64},   {192, 64},
      {193, 32}, {202, 32}, {203, 16}, {244, 16}, {245, 0}, {255, 0},   {256, 0},   {100000, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(SatelliteSystemFlagOf(row.number), row.flag) << row.number;
}

TEST(ReceiverDataStatusCategory, CodesFallIntoTheirCategories) {
  const struct {
    int code;
    int category;
  } rows[] = {
      {0, 0},  {3, 0},  {4, 1},  {12, 1}, {13, 2},  {14, 2},   {15, 1},   {16, 2}, {17, 1}, {18, 1},
      {19, 2}, {20, 2}, {21, 0}, {22, 1}, {24, 1},  {25, 3},   {26, 1},   {27, 2}, {28, 1}, {29, 1},
      {30, 2}, {31, 2}, {32, 1}, {33, 0}, {34, 3},  {40, 3},   {41, 0},   {49, 0}, {50, 3}, {51, 0},
      {60, 0}, {61, 2}, {62, 3}, {63, 4}, {64, -1}, {200, -1}, {255, -1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SatelliteStatusCategory(static_cast<std::uint8_t>(row.code)), row.category) << row.code;
  }
}

TEST(ReceiverDataSatelliteUsage, NewRecordHoldsTheInitialValues) {
  const SatelliteUsage u;
  EXPECT_EQ(u.startTime, 0u);
  EXPECT_EQ(u.age, 0u);
  EXPECT_EQ(u.ageLimit, 10000u);
  EXPECT_TRUE(u.satellites.empty());
  EXPECT_TRUE(u.statuses.empty());
}

TEST(ReceiverDataSatelliteUsage, AgeRunsFromTheListStartAndWrapsOverTheWeek) {
  const struct {
    std::uint32_t start;
    std::uint32_t time;
    std::uint32_t age;
  } rows[] = {
      {1000, 3500, 2500}, {604799000, 1000, 2000},   {604799000, 300, 1300},
      {5000, 5000, 0},    {0, 604799999, 604799999}, {1, 0, 604799999},
  };
  for (const auto& row : rows) {
    SatelliteUsage u;
    u.age = 77;
    u.StartList(row.start);
    EXPECT_EQ(u.startTime, row.start);
    EXPECT_EQ(u.age, 0u);
    u.UpdateAge(row.time);
    EXPECT_EQ(u.age, row.age) << row.start << " -> " << row.time;
  }
}

TEST(ReceiverDataSatelliteUsage, NewSatelliteListEmptiesTheStatuses) {
  SatelliteUsage u;
  const std::uint8_t first[] = {1, 2};
  u.SetSatellites(first);
  u.AppendStatuses(std::vector<std::uint8_t>{0, 0}, 2);
  const std::uint8_t second[] = {5, 6, 7};
  u.SetSatellites(second);
  EXPECT_EQ(u.satellites, (std::vector<std::uint8_t>{5, 6, 7}));
  EXPECT_TRUE(u.statuses.empty());
}

TEST(ReceiverDataSatelliteUsage, StatusesAreCollectedOnlyWhileTheListIsYoungEnough) {
  const struct {
    std::uint32_t limit;
    std::uint32_t age;
    bool appended;
  } rows[] = {{10000, 0, true}, {10000, 10000, true}, {10000, 10001, false}, {500, 501, false}, {0, 0, true}};
  for (const auto& row : rows) {
    SatelliteUsage u;
    u.SetSatellites(std::vector<std::uint8_t>{1, 2, 3});
    u.SetAgeLimit(row.limit);
    EXPECT_EQ(u.ageLimit, row.limit);
    u.StartList(1000);
    u.UpdateAge(1000 + row.age);
    u.AppendStatuses(std::vector<std::uint8_t>{0, 13, 63}, 3);
    EXPECT_EQ(u.statuses.size(), row.appended ? 3u : 0u) << row.limit << " " << row.age;
  }
}

TEST(ReceiverDataSatelliteUsage, AppendTakesCountBytesAndRefusesACountBeyondThem) {
  const std::vector<std::uint8_t> bytes{7, 8, 9, 10};
  const struct {
    std::int64_t count;
    std::vector<std::uint8_t> expected;
  } rows[] = {
      {2, {7, 8}}, {4, {7, 8, 9, 10}}, {0, {}}, {5, {}}, {-1, {}}, {-4294967296LL, {}},
  };
  for (const auto& row : rows) {
    SatelliteUsage u;
    u.SetSatellites(std::vector<std::uint8_t>(8, 1));
    u.AppendStatuses(bytes, row.count);
    EXPECT_EQ(u.statuses, row.expected) << row.count;
  }
}

TEST(ReceiverDataSatelliteUsage, AppendsInPiecesUntilTheListMatches) {
  SatelliteUsage u;
  u.SetSatellites(std::vector<std::uint8_t>{1, 40, 75});
  u.AppendStatuses(std::vector<std::uint8_t>{0, 13}, 2);
  EXPECT_FALSE(u.IsConsistent());
  u.AppendStatuses(std::vector<std::uint8_t>{41}, 1);
  EXPECT_TRUE(u.IsConsistent());
  EXPECT_EQ(u.statuses, (std::vector<std::uint8_t>{0, 13, 41}));
}

TEST(ReceiverDataSatelliteUsage, SurplusStatusesKeepTheListInconsistentWithoutGrowingIt) {
  SatelliteUsage u;
  u.SetSatellites(std::vector<std::uint8_t>{1, 2});
  const std::vector<std::uint8_t> many(1000, 0);
  for (int i = 0; i < 100; ++i) u.AppendStatuses(many, static_cast<std::int64_t>(many.size()));
  EXPECT_FALSE(u.IsConsistent());
  EXPECT_LE(u.statuses.size(), 3u);
  UsageMap map;
  EXPECT_FALSE(u.CountUsed(map));
}

TEST(ReceiverDataSatelliteUsage, ConsistencyNeedsMatchingListsAndAnAgeUpTo30000) {
  const struct {
    std::size_t statuses;
    std::uint32_t age;
    bool consistent;
  } rows[] = {{2, 30000, true}, {2, 30001, false}, {1, 0, false}, {3, 0, false}, {2, 0, true}};
  for (const auto& row : rows) {
    SatelliteUsage u;
    u.satellites = {1, 2};
    u.statuses.assign(row.statuses, 0);
    u.age = row.age;
    EXPECT_EQ(u.IsConsistent(), row.consistent) << row.statuses << " " << row.age;
  }
}

TEST(ReceiverDataSatelliteUsage, AnInconsistentListCountsNothing) {
  SatelliteUsage u;
  u.satellites = {1, 2};
  u.statuses = {0};
  UsageMap map{{1, {1, 1, 1}}};
  EXPECT_FALSE(u.CountUsed(map));
  EXPECT_EQ(map, (UsageMap{{1, {1, 1, 1}}}));
}

TEST(ReceiverDataSatelliteUsage, AnEmptyListCountsAsDoneWithNoEntries) {
  SatelliteUsage u;
  UsageMap map;
  EXPECT_TRUE(u.CountUsed(map));
  EXPECT_TRUE(map.empty());
}

TEST(ReceiverDataSatelliteUsage, CountsPerConstellationByStatusCategory) {
  SatelliteUsage u;
  // GPS with codes 63 (listed only), 13 (partly), 41 (fully), 64 (no
  // category); GLONASS fully; a number in a gap, skipped; 185 counts as SBAS.
  u.satellites = {5, 6, 7, 8, 40, 110, 0, 185, 125};
  u.statuses = {63, 13, 41, 64, 0, 0, 0, 16, 25};
  UsageMap map;
  ASSERT_TRUE(u.CountUsed(map));
  const UsageMap expected{{1, {4, 2, 1}}, {2, {1, 1, 1}}, {4, {2, 1, 0}}};
  EXPECT_EQ(map, expected);
}

TEST(ReceiverDataSatelliteUsage, CountsAddToTheMapGivenAndWrapAt256) {
  SatelliteUsage u;
  u.satellites.assign(256, 12);
  u.statuses.assign(256, 0);
  u.satellites.push_back(210);
  u.statuses.push_back(21);
  UsageMap map{{16, {250, 0, 255}}};
  ASSERT_TRUE(u.CountUsed(map));
  EXPECT_EQ(map.at(1), (Counts{0, 0, 0}));
  EXPECT_EQ(map.at(16), (Counts{251, 1, 0}));
}

// Leaves the process-wide flag as it found it.
class DepthSounderRunning {
 public:
  explicit DepthSounderRunning(bool running) : before_(IsDepthSounderRunning()) {
    SetDepthSounderRunning(running);
  }
  ~DepthSounderRunning() { SetDepthSounderRunning(before_); }
  DepthSounderRunning(const DepthSounderRunning&) = delete;
  DepthSounderRunning& operator=(const DepthSounderRunning&) = delete;

 private:
  bool before_;
};

TEST(ReceiverDataDepth, ANewValueIsNotValid) {
  const DepthValue depth;
  double out = 3.0;
  EXPECT_EQ(depth.value, 0.0);
  EXPECT_EQ(depth.valid, 0);
  EXPECT_FALSE(depth.Get(out));
  EXPECT_EQ(out, 3.0);
}

TEST(ReceiverDataDepth, SetWhileTheSounderIsStoppedStoresButGetStillFails) {
  const DepthSounderRunning stopped(false);
  DepthValue depth;
  EXPECT_TRUE(depth.Set(12.5));
  EXPECT_EQ(depth.value, 12.5);
  double out = 0.0;
  EXPECT_FALSE(depth.Get(out));
  EXPECT_TRUE(depth.RefreshValidity());
  EXPECT_EQ(depth.valid, 0);
}

TEST(ReceiverDataDepth, SetWhileTheSounderRunsMakesTheValueValid) {
  const DepthSounderRunning running(true);
  DepthValue depth;
  EXPECT_TRUE(depth.Set(7.25));
  double out = 0.0;
  EXPECT_TRUE(depth.Get(out));
  EXPECT_EQ(out, 7.25);
}

TEST(ReceiverDataDepth, ValidityStaysOnceTakenAfterTheSounderStops) {
  DepthValue depth;
  {
    const DepthSounderRunning running(true);
    EXPECT_TRUE(depth.RefreshValidity());
    EXPECT_EQ(depth.valid, 1);
  }
  const DepthSounderRunning stopped(false);
  EXPECT_TRUE(depth.RefreshValidity());
  EXPECT_TRUE(depth.Set(4.0));
  double out = 0.0;
  EXPECT_TRUE(depth.Get(out));
  EXPECT_EQ(out, 4.0);
}

TEST(ReceiverDataDepth, RunningFlagSetOnTheSounderThreadIsSeenByTheReader) {
  const DepthSounderRunning stopped(false);
  std::thread sounder([] { SetDepthSounderRunning(true); });
  DepthValue depth;
  // Reads race the write on purpose; the flag must be safe to read meanwhile.
  for (int i = 0; i < 1000 && depth.valid == 0; ++i) depth.RefreshValidity();
  sounder.join();
  EXPECT_TRUE(IsDepthSounderRunning());
  depth.RefreshValidity();
  EXPECT_EQ(depth.valid, 1);
}

}  // namespace
