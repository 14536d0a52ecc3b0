#include "ports/comm_registry_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app_settings.h"
#include "platform/registry.h"
#include "support/device_settings_scope.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

namespace info = vrn::comm::vrn_ports::CommRegistryInfo;
using platform::Registry;
using platform::RegRoot;
using vrn::comm::vrn_ports::CommRegistryService;
using vrn::comm::vrn_ports::ICommRegistryService;
using Ports = std::vector<std::int32_t>;

// A controller's registry as its file seeds it: the vendor's two Bluetooth
// drivers active on COM9: and COM4:, a keyless driver, a serial driver of
// another key, the GPS Intermediate Driver's multiplexer on COM2: and the
// system's Bluetooth serial ports.
constexpr const char* kControllerRegistry = R"([HKLM\Software\VRN\Bluetooth\Driver]
Index = dword:0
[HKLM\Software\VRN\Bluetooth\Driver1]
Index = dword:1
[HKLM\Drivers\Active\01]
Key = sz:Drivers\BuiltIn\Serial
Name = sz:COM1:
[HKLM\Drivers\Active\02]
Key = sz:software\vrn\bluetooth\driver
Name = sz:COM3:
[HKLM\Drivers\Active\03]
Key = sz:Software\VRN\Bluetooth\Driver1
Name = sz:COM4:
[HKLM\Drivers\Active\04]
Key = expand_sz:Software\VRN\Bluetooth\Driver
Name = sz:COM9:
[HKLM\Drivers\Active\05]
Name = sz:COM6:
[HKLM\System\CurrentControlSet\GPS Intermediate Driver\Multiplexer]
DriverInterface = sz:COM2:
[HKLM\System\CurrentControlSet\GPS Intermediate Driver\Drivers]
CurrentDriver = sz:GPSOne
[HKLM\Software\Microsoft\BlueTooth\Serial\Ports\a]
Port = sz:COM8:
[HKLM\Software\Microsoft\BlueTooth\Serial\Ports\b]
Port = sz:not a port
[HKLM\Software\Microsoft\BlueTooth\Serial\Ports\c]
Port = sz:COM5:
)";

class CommRegistryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seed(kControllerRegistry);
    vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
  }
  void TearDown() override {
    info::SetInstance(nullptr);
    Registry::Instance().Clear();
    vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
    platform::SetControllerProfile(platform::ControllerProfile());
  }

  void Seed(const std::string& text) {
    const std::string path = dir.file("registry.ini");
    testsupport::WriteText(path, text);
    ASSERT_TRUE(Registry::Instance().LoadFile(std::wstring(path.begin(), path.end())));
  }
  static void SetControllerCode(int code) {
    platform::ControllerProfile profile;
    profile.modelCode = code;
    platform::SetControllerProfile(profile);
  }

  testsupport::TempDir dir;
};

TEST_F(CommRegistryInfoTest, VendorDriverPortIsTheActiveDriverOfItsExactKey) {
  // Entry 02 names the key in other letters and entry 04 exactly: the
  // comparison is by case, whatever the registry does with key names.
  EXPECT_EQ(info::GetVendorBtDriverPort(), 9);
  EXPECT_EQ(info::GetVendorBtDriver1Port(), 4);
  EXPECT_TRUE(info::HasVendorBtDriver());
  EXPECT_FALSE(info::UsesSystemBluetoothPorts()) << "the vendor's driver is there";
}

TEST_F(CommRegistryInfoTest, ActiveDriverWithoutKeyCountsAsTheVendorsDriver) {
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Drivers\\Active\\03");
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Drivers\\Active\\04");
  EXPECT_EQ(info::GetVendorBtDriverPort(), 6);
  EXPECT_EQ(info::GetVendorBtDriver1Port(), 6);

  // A key that is no text, or too long to read, is no key either.
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Drivers\\Active\\05");
  platform::RegValue number{platform::RegType::Dword, {}, 7};
  Registry::Instance().SetValue(RegRoot::LocalMachine, L"Drivers\\Active\\06", L"Key", number);
  Registry::Instance().SetValue(RegRoot::LocalMachine, L"Drivers\\Active\\06", L"Name",
                                {platform::RegType::String, L"COM11:", 0});
  EXPECT_EQ(info::GetVendorBtDriverPort(), 11);
  Registry::Instance().SetValue(RegRoot::LocalMachine, L"Drivers\\Active\\06", L"Key",
                                {platform::RegType::String, std::wstring(128, L'k'), 0});
  EXPECT_EQ(info::GetVendorBtDriverPort(), 11);
  Registry::Instance().SetValue(RegRoot::LocalMachine, L"Drivers\\Active\\06", L"Key",
                                {platform::RegType::String, std::wstring(127, L'k'), 0});
  EXPECT_EQ(info::GetVendorBtDriverPort(), 0) << "a readable key of another driver";
}

TEST_F(CommRegistryInfoTest, PortListsAreSortedAndSkipNamesThatAreNoPort) {
  Ports ports{99};
  EXPECT_TRUE(info::GetBluetoothSerialPorts(ports));
  EXPECT_EQ(ports, (Ports{5, 8}));
  EXPECT_TRUE(info::GetActiveDriverPorts(ports));
  EXPECT_EQ(ports, (Ports{1, 3, 4, 6, 9}));

  Registry::Instance().Clear();
  ports = {99};
  EXPECT_FALSE(info::GetBluetoothSerialPorts(ports));
  EXPECT_TRUE(ports.empty());
  EXPECT_FALSE(info::GetActiveDriverPorts(ports));
  EXPECT_EQ(info::GetVendorBtDriverPort(), 0);
  EXPECT_FALSE(info::HasVendorBtDriver());
}

TEST_F(CommRegistryInfoTest, SystemBluetoothPortsAreUsedOnlyWithoutTheVendorsDriver) {
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Software\\VRN");
  EXPECT_TRUE(info::UsesSystemBluetoothPorts());
  EXPECT_FALSE(info::HasVendorBtDriver());
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\a");
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\c");
  EXPECT_FALSE(info::UsesSystemBluetoothPorts()) << "the list names no port";
}

TEST_F(CommRegistryInfoTest, InternalGpsPortIsValidatedByTheControllerCode) {
  const struct {
    const char* name;
    int code;
    std::int32_t port;
    bool logged;
  } rows[] = {
      {"code 4 refuses COM2", 4, 0, true},
      {"code 7 takes it", 7, 2, false},
      {"code 8 takes it", 8, 2, false},
      {"an unknown code takes it", 0, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetControllerCode(row.code);
    vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
    testsupport::TraceCapture trace;
    EXPECT_EQ(info::GetInternalGpsPort(), row.port);
    EXPECT_EQ(trace.contains("InternalGPS port is invalid at COM2:"), row.logged);
  }
}

TEST_F(CommRegistryInfoTest, InternalGpsPortIsReadOnceAndASettingsPortSkipsTheValidation) {
  SetControllerCode(4);
  {
    testsupport::ScopedDeviceSettings settings(
        [](qfutils::DeviceSettings& s) { s.internalGpsPortName = L"COM3:"; });
    EXPECT_EQ(info::GetInternalGpsPort(), 3) << "3 is no valid port on code 4, but the settings name it";
  }
  // Kept for the process: neither the settings nor the registry are read again.
  Registry::Instance().Clear();
  EXPECT_EQ(info::GetInternalGpsPort(), 3);
  vrn::comm::vrn_ports::ForgetCommRegistryValuesForTest();
  EXPECT_EQ(info::GetInternalGpsPort(), 0) << "no multiplexer";
}

TEST_F(CommRegistryInfoTest, InternalGpsPortNeedsTheRegistryServiceToFindTheIntermediateDriver) {
  SetControllerCode(7);
  EXPECT_FALSE(info::HasGpsIntermediateDriver()) << "the default service object";
  EXPECT_FALSE(info::IsInternalGpsPort(2));
  {
    CommRegistryService service;
    EXPECT_EQ(info::GetInstance(), &service);
    EXPECT_TRUE(info::HasGpsIntermediateDriver());
    EXPECT_TRUE(info::IsInternalGpsPort(2));
    EXPECT_FALSE(info::IsInternalGpsPort(3));
    EXPECT_TRUE(info::IsInternalGpsPortName(CVrnStringW(L"COM2:")));
    EXPECT_FALSE(info::IsInternalGpsPortName(CVrnStringW(L"USB2:")));
    // Read once: a driver taken away later still counts.
    Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"System");
    EXPECT_TRUE(info::HasGpsIntermediateDriver());
  }
  EXPECT_FALSE(info::HasGpsIntermediateDriver()) << "the service put the default back";

  struct Yes : ICommRegistryService {
    bool hasGpsIntermediateDriver() override { return true; }
  } yes;
  info::SetInstance(&yes);
  EXPECT_TRUE(info::HasGpsIntermediateDriver());
  info::SetInstance(nullptr);
  EXPECT_FALSE(info::HasGpsIntermediateDriver());
}

TEST_F(CommRegistryInfoTest, PermanentAddressGoesToTheLinkKeyOfTheDriversIndex) {
  Seed(std::string(kControllerRegistry) +
       "[HKLM\\Software\\VRN\\Bluetooth\\Driver3]\nIndex = dword:1\n"
       "[HKLM\\Software\\VRN\\Bluetooth\\Driver5]\nName = sz:no index\n");
  testsupport::TraceCapture trace;
  EXPECT_TRUE(info::HasVendorDriverIndex(0));
  EXPECT_TRUE(info::HasVendorDriverIndex(1));
  EXPECT_FALSE(info::HasVendorDriverIndex(2));
  EXPECT_EQ(trace.count("GUARD ERROR: (query_index_result) does not match (ERROR_SUCCESS)."), 1)
      << "Driver5 has no index";

  // Index 1 is Driver1's and Driver3's: the later key wins.
  EXPECT_TRUE(info::SetPermanentDriverAddress(CVrnStringW(L"00:0A:3A:12:34:56"), 1));
  platform::RegValue address;
  platform::RegValue permanent;
  EXPECT_TRUE(Registry::Instance().GetValue(RegRoot::LocalMachine, L"Software\\VRN\\Bluetooth\\Driver3\\Link",
                                            L"Address", address));
  EXPECT_EQ(address.text, L"00:0A:3A:12:34:56");
  EXPECT_TRUE(Registry::Instance().GetValue(RegRoot::LocalMachine, L"Software\\VRN\\Bluetooth\\Driver3\\Link",
                                            L"fPermanent", permanent));
  EXPECT_EQ(permanent.type, platform::RegType::Dword);
  EXPECT_EQ(permanent.dword, 1u);
  EXPECT_FALSE(
      Registry::Instance().KeyExists(RegRoot::LocalMachine, L"Software\\VRN\\Bluetooth\\Driver1\\Link"));

  EXPECT_FALSE(info::SetPermanentDriverAddress(CVrnStringW(L"00:0A:3A:12:34:56"), 2));
  EXPECT_TRUE(trace.contains("GUARD ERROR: (it != info.end()) should be true."));
  // The map was built once: a key gone since fails to open.
  Registry::Instance().DeleteKey(RegRoot::LocalMachine, L"Software\\VRN\\Bluetooth\\Driver");
  EXPECT_FALSE(info::SetPermanentDriverAddress(CVrnStringW(L"00:0A:3A:12:34:56"), 0));
  EXPECT_TRUE(trace.contains("GUARD ERROR: (open_root_key_result) does not match (ERROR_SUCCESS)."));
}

}  // namespace
