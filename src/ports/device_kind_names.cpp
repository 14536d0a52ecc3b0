#include "ports/device_kind_names.h"

#include <cstdint>
#include <iterator>

namespace vrn::comm::vrn_ports {
namespace {

struct StationModelRow {
  std::uint32_t brand;
  std::uint32_t model;
  const wchar_t* name;
};

struct CodeRow {
  std::int32_t code;
  const wchar_t* name;
};

// These names are keys in stored files: never change a spelling.
constexpr StationModelRow kStationModels[] = {
    {0, 0, L"TSmodel_0_000"},   {0, 1, L"TSmodel_0_001"},   {0, 2, L"TSmodel_0_002"},
    {0, 3, L"TSmodel_0_003"},   {0, 4, L"TSmodel_0_004"},   {0, 5, L"TSmodel_0_005"},
    {0, 6, L"TSmodel_0_006"},   {0, 7, L"TSmodel_0_007"},   {0, 8, L"TSmodel_0_008"},
    {0, 9, L"TSmodel_0_009"},   {0, 10, L"TSmodel_0_010"},  {0, 11, L"TSmodel_0_011"},
    {0, 12, L"TSmodel_0_012"},  {0, 13, L"TSmodel_0_013"},  {0, 14, L"TSmodel_0_014"},
    {0, 15, L"TSmodel_0_015"},  {0, 18, L"TSmodel_0_018"},  {0, 19, L"TSmodel_0_019"},
    {0, 20, L"TSmodel_0_020"},  {0, 21, L"TSmodel_0_021"},  {0, 22, L"TSmodel_0_022"},
    {0, 23, L"TSmodel_0_023"},  {0, 24, L"TSmodel_0_024"},  {0, 25, L"TSmodel_0_025"},
    {0, 26, L"TSmodel_0_026"},  {0, 27, L"TSmodel_0_027"},  {0, 28, L"TSmodel_0_028"},
    {0, 29, L"TSmodel_0_029"},  {0, 31, L"TSmodel_0_031"},  {0, 32, L"TSmodel_0_032"},
    {0, 33, L"TSmodel_0_033"},  {0, 34, L"TSmodel_0_034"},  {0, 35, L"TSmodel_0_035"},
    {0, 36, L"TSmodel_0_036"},  {0, 37, L"TSmodel_0_037"},  {0, 38, L"TSmodel_0_038"},
    {0, 43, L"TSmodel_0_043"},  {0, 44, L"TSmodel_0_044"},  {0, 45, L"TSmodel_0_045"},
    {0, 46, L"TSmodel_0_046"},  {0, 47, L"TSmodel_0_047"},  {0, 49, L"TSmodel_0_049"},
    {0, 51, L"TSmodel_0_051"},  {0, 52, L"TSmodel_0_052"},  {0, 53, L"TSmodel_0_053"},
    {0, 54, L"TSmodel_0_054"},  {0, 55, L"TSmodel_0_055"},  {0, 56, L"TSmodel_0_056"},
    {0, 57, L"TSmodel_0_057"},  {0, 59, L"TSmodel_0_059"},  {0, 60, L"TSmodel_0_060"},
    {0, 61, L"TSmodel_0_061"},  {0, 62, L"TSmodel_0_062"},  {0, 63, L"TSmodel_0_063"},
    {0, 64, L"TSmodel_0_064"},  {0, 65, L"TSmodel_0_065"},  {0, 66, L"TSmodel_0_066"},
    {0, 67, L"TSmodel_0_067"},  {0, 68, L"TSmodel_0_068"},  {0, 69, L"TSmodel_0_069"},
    {0, 70, L"TSmodel_0_070"},  {0, 71, L"TSmodel_0_071"},  {0, 72, L"TSmodel_0_072"},
    {0, 73, L"TSmodel_0_073"},  {0, 74, L"TSmodel_0_074"},  {0, 75, L"TSmodel_0_075"},
    {0, 76, L"TSmodel_0_076"},  {0, 77, L"TSmodel_0_077"},  {0, 79, L"TSmodel_0_079"},
    {0, 80, L"TSmodel_0_080"},  {0, 81, L"TSmodel_0_081"},  {0, 82, L"TSmodel_0_082"},
    {0, 83, L"TSmodel_0_083"},  {0, 84, L"TSmodel_0_084"},  {0, 86, L"TSmodel_0_086"},
    {0, 87, L"TSmodel_0_087"},  {0, 88, L"TSmodel_0_088"},  {0, 89, L"TSmodel_0_089"},
    {0, 90, L"TSmodel_0_090"},  {0, 92, L"TSmodel_0_092"},  {0, 95, L"TSmodel_0_095"},
    {0, 96, L"TSmodel_0_096"},  {0, 97, L"TSmodel_0_097"},  {0, 98, L"TSmodel_0_098"},
    {0, 99, L"TSmodel_0_099"},  {0, 100, L"TSmodel_0_100"}, {0, 101, L"TSmodel_0_101"},
    {0, 102, L"TSmodel_0_102"}, {0, 103, L"TSmodel_0_103"}, {0, 104, L"TSmodel_0_104"},
    {0, 105, L"TSmodel_0_105"}, {0, 106, L"TSmodel_0_106"}, {0, 107, L"TSmodel_0_107"},
    {0, 108, L"TSmodel_0_108"}, {2, 10, L"TSmodel_2_010"},  {2, 11, L"TSmodel_2_011"},
    {2, 12, L"TSmodel_2_012"},  {2, 13, L"TSmodel_2_013"},  {2, 14, L"TSmodel_2_014"},
    {2, 15, L"TSmodel_2_015"},  {2, 16, L"TSmodel_2_016"},  {2, 17, L"TSmodel_2_017"},
    {2, 18, L"TSmodel_2_018"},  {2, 19, L"TSmodel_2_019"},  {2, 20, L"TSmodel_2_020"},
    {2, 21, L"TSmodel_2_021"},  {2, 22, L"TSmodel_2_022"},  {2, 23, L"TSmodel_2_023"},
    {2, 24, L"TSmodel_2_024"},  {2, 25, L"TSmodel_2_025"},  {2, 26, L"TSmodel_2_026"},
    {2, 27, L"TSmodel_2_027"},  {2, 28, L"TSmodel_2_028"},  {2, 29, L"TSmodel_2_029"},
    {2, 30, L"TSmodel_2_030"},  {2, 31, L"TSmodel_2_031"},  {2, 32, L"TSmodel_2_032"},
    {2, 33, L"TSmodel_2_033"},  {2, 34, L"TSmodel_2_034"},  {2, 35, L"TSmodel_2_035"},
    {2, 36, L"TSmodel_2_036"},  {2, 37, L"TSmodel_2_037"},  {2, 38, L"TSmodel_2_038"},
    {2, 40, L"TSmodel_2_040"},  {2, 41, L"TSmodel_2_041"},  {2, 42, L"TSmodel_2_042"},
    {2, 43, L"TSmodel_2_043"},  {2, 44, L"TSmodel_2_044"},  {2, 45, L"TSmodel_2_045"},
    {2, 46, L"TSmodel_2_046"},  {2, 47, L"TSmodel_2_047"},  {2, 48, L"TSmodel_2_048"},
    {2, 49, L"TSmodel_2_049"},  {2, 50, L"TSmodel_2_050"},  {2, 51, L"TSmodel_2_051"},
    {2, 52, L"TSmodel_2_052"},  {2, 53, L"TSmodel_2_053"},  {2, 54, L"TSmodel_2_054"},
    {2, 55, L"TSmodel_2_055"},  {2, 56, L"TSmodel_2_056"},  {2, 57, L"TSmodel_2_057"},
    {5, 0, L"TSmodel_5_000"},   {5, 1, L"TSmodel_5_001"},   {5, 2, L"TSmodel_5_002"},
    {5, 3, L"TSmodel_5_003"},   {8, 0, L"TSmodel_8_000"},   {9, 0, L"TSmodel_9_000"},
};

constexpr CodeRow kGnssModels[] = {
    {0, L"ModelUnknown"},      {1, L"Legacy"},
    {3, L"HalvexGenericNew"},  {1001, L"GNSSmodel_1001"},
    {1002, L"GNSSmodel_1002"}, {1003, L"GNSSmodel_1003"},
    {1004, L"GNSSmodel_1004"}, {1005, L"GNSSmodel_1005"},
    {1006, L"GNSSmodel_1006"}, {1007, L"GNSSmodel_1007"},
    {1008, L"GNSSmodel_1008"}, {1009, L"NORVO"},
    {1010, L"GNSSmodel_1010"}, {1011, L"GNSSmodel_1011"},
    {1012, L"GNSSmodel_1012"}, {1013, L"GNSSmodel_1013"},
    {1014, L"GNSSmodel_1014"}, {1015, L"GNSSmodel_1015"},
    {1016, L"GNSSmodel_1016"}, {1017, L"GNSSmodel_1017"},
    {1018, L"GNSSmodel_1018"}, {1019, L"GNSSmodel_1019"},
    {1020, L"GNSSmodel_1020"}, {1021, L"GNSSmodel_1021"},
    {1022, L"NMEA"},           {1023, L"GNSSmodel_1023"},
    {1024, L"GNSSmodel_1024"}, {1025, L"GNSSmodel_1025"},
    {1026, L"GNSSmodel_1026"}, {1027, L"GNSSmodel_1027"},
    {1028, L"GNSSmodel_1028"}, {1029, L"GNSSmodel_1029"},
    {1030, L"GNSSmodel_1030"}, {1031, L"GNSSmodel_1031"},
    {1032, L"GNSSmodel_1032"}, {1033, L"GNSSmodel_1033"},
    {1034, L"GNSSmodel_1034"}, {1035, L"GNSSmodel_1035"},
    {1036, L"GNSSmodel_1036"}, {1037, L"GNSSmodel_1037"},
    {1038, L"GNSSmodel_1038"}, {1039, L"GNSSmodel_1039"},
    {1040, L"GNSSmodel_1040"}, {3001, L"SimulationLegacy"},
};

constexpr CodeRow kDeviceRoles[] = {
    {101, L"GPSRover"},
    {102, L"GPSBase"},
    {103, L"BTAKBase"},
    {104, L"AUXGPSRover"},
    {201, L"TS"},
    {202, L"TSRemote"},
    {203, L"TSRobot"},
    {204, L"TSReflLess"},
    {205, L"DL"},
    {206, L"BIM"},
    {207, L"BIMRepeater"},
    {208, L"TSMotor"},
    {209, L"TargetFinder"},
    {210, L"TsRobotViaGnssProxy"},
    {302, L"SSRadio"},
    {303, L"KN6"},
    {304, L"LumvarTransmit"},
    {305, L"LumvarSensor"},
    {307, L"RangeFinder"},
    {308, L"WKT4Repeater"},
    {309, L"DepthSounder"},
    {310, L"ModemDialUp"},
    {311, L"BaseExternalModem"},
    {312, L"RoverExternalModem"},
    {313, L"SmartGlasses"},
    {314, L"eBtProxyDestanation"},
};

const wchar_t kDefaultModel[] = L"default";
const wchar_t kDefaultRole[] = L"Periphery";

const wchar_t* NameOf(const CodeRow* first, const CodeRow* last, std::int32_t code, const wchar_t* fallback) {
  for (const CodeRow* row = first; row != last; ++row)
    if (row->code == code) return row->name;
  return fallback;
}

}  // namespace

const wchar_t* GetTotalStationModelName(std::uint32_t brand, std::uint32_t model) {
  for (const StationModelRow& row : kStationModels)
    if (row.brand == brand && row.model == model) return row.name;
  return kDefaultModel;
}

const wchar_t* GetGnssReceiverModelName(std::int32_t model) {
  return NameOf(std::begin(kGnssModels), std::end(kGnssModels), model, kDefaultModel);
}

const wchar_t* GetDeviceRoleName(std::int32_t role) {
  return NameOf(std::begin(kDeviceRoles), std::end(kDeviceRoles), role, kDefaultRole);
}

}  // namespace vrn::comm::vrn_ports
