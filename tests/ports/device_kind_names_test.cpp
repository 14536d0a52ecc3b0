#include "ports/device_kind_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/format.h"
#include "platform/text_codec.h"

namespace vrn::comm::vrn_ports {
namespace {

std::string Utf8(const wchar_t* text) { return platform::WideToUtf8(text); }

TEST(DeviceKindNames, TotalStationModelsHaveTheirRowsAndNoOthers) {
  const struct {
    std::uint32_t brand;
    std::uint32_t model;
    const char* name;
  } rows[] = {
      {0, 0, "TSmodel_0_000"},     {0, 15, "TSmodel_0_015"},  {0, 16, "default"},
      {0, 17, "default"},          {0, 18, "TSmodel_0_018"},  {0, 30, "default"},
      {0, 39, "default"},          {0, 42, "default"},        {0, 43, "TSmodel_0_043"},
      {0, 94, "default"},          {0, 108, "TSmodel_0_108"}, {0, 109, "default"},
      {2, 9, "default"},           {2, 10, "TSmodel_2_010"},  {2, 39, "default"},
      {2, 57, "TSmodel_2_057"},    {2, 58, "default"},        {5, 3, "TSmodel_5_003"},
      {5, 4, "default"},           {8, 0, "TSmodel_8_000"},   {8, 1, "default"},
      {9, 0, "TSmodel_9_000"},     {1, 0, "default"},         {3, 0, "default"},
      {0xFFFFFFFFu, 0, "default"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Utf8(GetTotalStationModelName(row.brand, row.model)), row.name)
        << row.brand << "/" << row.model;
}

// Every named pair follows the naming rule, and each brand has its number of
// rows: a dropped, added or misspelt row shows here.
TEST(DeviceKindNames, EveryTotalStationNameFollowsTheRule) {
  std::map<std::uint32_t, int> rowsOfBrand;
  for (std::uint32_t brand = 0; brand <= 12; ++brand)
    for (std::uint32_t model = 0; model <= 1000; ++model) {
      const std::string name = Utf8(GetTotalStationModelName(brand, model));
      if (name == "default") continue;
      ++rowsOfBrand[brand];
      EXPECT_EQ(name, platform::Format("TSmodel_%u_%03u", brand, model));
    }
  EXPECT_EQ(rowsOfBrand, (std::map<std::uint32_t, int>{{0, 94}, {2, 47}, {5, 4}, {8, 1}, {9, 1}}));
}

TEST(DeviceKindNames, GnssReceiverModels) {
  const struct {
    std::int32_t model;
    const char* name;
  } rows[] = {
      {0, "ModelUnknown"},
      {1, "Legacy"},
      {2, "default"},
      {3, "HalvexGenericNew"},
      {4, "default"},
      {1000, "default"},
      {1001, "GNSSmodel_1001"},
      {1009, "NORVO"},
      {1021, "GNSSmodel_1021"},
      {1022, "NMEA"},
      {1040, "GNSSmodel_1040"},
      {1041, "default"},
      {3001, "SimulationLegacy"},
      {-1, "default"},
  };
  for (const auto& row : rows) EXPECT_EQ(Utf8(GetGnssReceiverModelName(row.model)), row.name) << row.model;
  int named = 0;
  for (std::int32_t model = -10; model <= 4000; ++model)
    named += Utf8(GetGnssReceiverModelName(model)) != "default" ? 1 : 0;
  EXPECT_EQ(named, 44);
}

TEST(DeviceKindNames, DeviceRoles) {
  const struct {
    std::int32_t role;
    const char* name;
  } rows[] = {
      {101, "GPSRover"},
      {102, "GPSBase"},
      {103, "BTAKBase"},
      {104, "AUXGPSRover"},
      {201, "TS"},
      {202, "TSRemote"},
      {203, "TSRobot"},
      {204, "TSReflLess"},
      {205, "DL"},
      {206, "BIM"},
      {207, "BIMRepeater"},
      {208, "TSMotor"},
      {209, "TargetFinder"},
      {210, "TsRobotViaGnssProxy"},
      {302, "SSRadio"},
      {303, "KN6"},
      {304, "LumvarTransmit"},
      {305, "LumvarSensor"},
      {307, "RangeFinder"},
      {308, "WKT4Repeater"},
      {309, "DepthSounder"},
      {310, "ModemDialUp"},
      {311, "BaseExternalModem"},
      {312, "RoverExternalModem"},
      {313, "SmartGlasses"},
      {314, "eBtProxyDestanation"},
      {0, "Periphery"},
      {100, "Periphery"},
      {105, "Periphery"},
      {211, "Periphery"},
      {301, "Periphery"},
      {306, "Periphery"},
      {315, "Periphery"},
      {-101, "Periphery"},
  };
  for (const auto& row : rows) EXPECT_EQ(Utf8(GetDeviceRoleName(row.role)), row.name) << row.role;
}

}  // namespace
}  // namespace vrn::comm::vrn_ports
