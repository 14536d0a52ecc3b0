#include "bluetooth/bt_device_types.h"

#include "platform/app_settings.h"

namespace vrn::comm::btm {
namespace {

struct TypeRow {
  std::int32_t code;
  const char* name;
};

constexpr TypeRow kDeviceTypes[] = {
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
    {307, "Rangefinder"},
    {308, "WK-T4 Repeater"},
    {309, "Depth Finder"},
    {310, "Modem Dial-up Device"},
    {311, "Base Modem Device"},
    {312, "Rover Modem Device"},
    {313, "Smart Glasses"},
    {314, "Proxy Destination@@Bluetooth_Device_Type"},
};

const char kOtherDevice[] = "Bluetooth Device";

struct KindRow {
  std::int32_t kind;
  std::int32_t deviceType;
};

constexpr KindRow kStationKinds[] = {{2, 203}, {3, 205}, {4, 208}};
constexpr std::int32_t kOpticalDevice = 201;

}  // namespace

const char* GetBluetoothDeviceTypeName(std::int32_t code) {
  for (const TypeRow& row : kDeviceTypes)
    if (row.code == code) return row.name;
  return kOtherDevice;
}

std::int32_t DeviceTypeForStationKind(std::int32_t kind) {
  for (const KindRow& row : kStationKinds)
    if (row.kind == kind) return row.deviceType;
  return kOpticalDevice;
}

const std::wstring& GetBluetoothDisabledText(std::wstring& out) {
  out = vrnutils::UsesAlternateBluetoothOffText() ? L"Bluetooth hardware is disabled."
                                                  : L"Bluetooth hardware is disabled or is not supported.";
  return out;
}

}  // namespace vrn::comm::btm
