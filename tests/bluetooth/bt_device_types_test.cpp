#include "bluetooth/bt_device_types.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/app_settings.h"

namespace vrn::comm::btm {
namespace {

TEST(BluetoothDeviceTypes, NamesByCode) {
  const struct {
    std::int32_t code;
    const char* name;
  } rows[] = {
      {101, "Rover Receiver"},
      {102, "Receiver"},
      {103, "Bluetooth Base"},
      {104, "Aux Rover Receiver"},
      {201, "Optical Device"},
      {202, "Remote Controller"},
      {203, "Robotic Device"},
      {204, "Reflectorless Device"},
      {205, "Digital Level"},
      {206, "BIM"},
      {207, "BIM Repeater"},
      {208, "Motorized Device"},
      {209, "Target Finder"},
      {210, "Robotic Device"},
      {301, "Periphery Device"},
      {302, "SS Radio"},
      {303, "KN6"},
      {304, "Trelmo Transmitter"},
      {305, "Trelmo Sensor"},
      {306, "Bluetooth Device"},
      {307, "Rangefinder"},
      {308, "WK-T4 Repeater"},
      {309, "Depth Finder"},
      {310, "Modem Dial-up Device"},
      {311, "Base Modem Device"},
      {312, "Rover Modem Device"},
      {313, "Smart Glasses"},
      // Shown as it stands, marker and all, wherever the name appears.
      {314, "Proxy Destination@@Bluetooth_Device_Type"},
      {0, "Bluetooth Device"},
      {999, "Bluetooth Device"},
      {-1, "Bluetooth Device"},
      {105, "Bluetooth Device"},
      {211, "Bluetooth Device"},
      {315, "Bluetooth Device"},
  };
  for (const auto& row : rows) EXPECT_STREQ(GetBluetoothDeviceTypeName(row.code), row.name) << row.code;
}

TEST(BluetoothDeviceTypes, StationKindsMapToDeviceTypes) {
  const struct {
    std::int32_t kind;
    std::int32_t type;
  } rows[] = {{0, 201}, {1, 201}, {2, 203}, {3, 205}, {4, 208}, {5, 201}, {-1, 201}, {203, 201}};
  for (const auto& row : rows) EXPECT_EQ(DeviceTypeForStationKind(row.kind), row.type) << row.kind;
}

TEST(BluetoothDeviceTypes, DisabledTextFollowsTheController) {
  const platform::ControllerProfile saved = platform::GetControllerProfile();
  for (const bool alternate : {false, true}) {
    platform::ControllerProfile profile = saved;
    profile.usesAlternateBluetoothOffText = alternate;
    platform::SetControllerProfile(profile);
    std::wstring out = L"old";
    const std::wstring& result = GetBluetoothDisabledText(out);
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(out, alternate ? L"Bluetooth hardware is disabled."
                             : L"Bluetooth hardware is disabled or is not supported.");
  }
  platform::SetControllerProfile(saved);
}

}  // namespace
}  // namespace vrn::comm::btm
