#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/bt_devices.h"
#include "runtime/port_library.h"

namespace {

using vrn::comm::btm::BtDeviceInfo;
using vrn::comm::btm::BtDevices;

std::shared_ptr<portlib::ILocator> Found(std::uint64_t address, const wchar_t* name, std::uint32_t cod = 0) {
  return std::make_shared<portlib::CAddressLocator>(address, cod, name, L"", 0, 0);
}

TEST(DescribeClassOfDevice, NamesServicesAndMajorClass) {
  const struct {
    std::uint32_t cod;
    const wchar_t* text;
    int category;
  } rows[] = {
      {0x000104, L"Computer ", 1},
      {0x010000 | 0x001F00, L"Positioning", 0},
      {0x001F00, L"Other ", 4},
      {0x500200, L"Phone (Telephony, Obex)", 2},
      {0x000C00, L"Unsupported ", 4},
      {0x000000, L"Miscellaneous ", 3},
      {0x412504, L"Peripheral (Positioning, Telephony, Limited)", 2},
      {0xFF2000 | 0x0400,
       L"Audio (Positioning, Telephony, Obex, Audio, Networking, Rendering, Capturing, "
       L"Information, Limited)",
       2},
      {0x200000, L"Miscellaneous (Audio)", 3},
  };
  for (const auto& row : rows) {
    std::wstring text;
    int category = -1;
    vrn::comm::btm::DescribeClassOfDevice(text, row.cod, category);
    EXPECT_EQ(text, row.text) << std::hex << row.cod;
    EXPECT_EQ(category, row.category) << std::hex << row.cod;
  }
}

class BtDeviceListTest : public ::testing::Test {
 protected:
  void TearDown() override { manager_->release(); }
  std::shared_ptr<BtDevices> manager_ = BtDevices::Instance();
};

TEST_F(BtDeviceListTest, IdsFollowFirstSightAndTheFilterTurnsDevicesAway) {
  for (std::uint64_t i = 0; i < 5; ++i)
    EXPECT_EQ(manager_->addDevice(Found(0x100 + i, L"GNSS")), static_cast<int>(i));
  EXPECT_EQ(manager_->addDevice(Found(0x102, L"GNSS")), 2);
  EXPECT_EQ(manager_->addDevice(Found(0x200, L"Station")), 5);

  manager_->setFilter(3, L"Rover;Base");
  EXPECT_EQ(manager_->addDevice(Found(0x300, L"My Base 2")), 6);
  EXPECT_EQ(manager_->addDevice(Found(0x301, L"Phone")), -1);
  EXPECT_EQ(manager_->addDevice(Found(0x302, L"rover")), -1);  // case counts
  BtDeviceInfo info;
  EXPECT_FALSE(manager_->getDeviceInfo(7, info));
  for (const wchar_t* passAll : {L"", L"Rover;;Base", L";"}) {
    manager_->setFilter(0, passAll);
    EXPECT_GE(manager_->addDevice(Found(0x301, L"Phone")), 0) << passAll;
  }
}

TEST_F(BtDeviceListTest, ADeviceFirstReportedWithoutItsNameKeepsItsIdAndGainsIt) {
  const std::uint64_t address = 0x00AABBCC0001;
  EXPECT_EQ(manager_->addDevice(Found(address, L"")), 0);
  EXPECT_EQ(manager_->addDevice(Found(address, L"Late Name", 0x1F00)), 0);
  BtDeviceInfo info;
  info.name = L"untouched";
  EXPECT_FALSE(manager_->getDeviceInfo(1, info));
  EXPECT_EQ(info.name, L"untouched");
  ASSERT_TRUE(manager_->getDeviceInfo(0, info));
  EXPECT_EQ(info.address, L"00:AA:BB:CC:00:01");
  EXPECT_EQ(info.name, L"Late Name");
  EXPECT_EQ(info.description, L"Other ");
}

TEST_F(BtDeviceListTest, UnnamedDeviceGetsTheNameAndClassStoredForItsAddress) {
  vrn::comm::btm::BtDeviceInfoStore::Instance().SetString(L"00:AA:BB:CC:00:02", L"Known Receiver");
  vrn::comm::btm::BtDeviceInfoStore::Instance().SetInt(L"00:AA:BB:CC:00:02", 0x010000 | 0x001F00);
  ASSERT_EQ(manager_->addDevice(Found(0x00AABBCC0002, L"")), 0);
  BtDeviceInfo info;
  ASSERT_TRUE(manager_->getDeviceInfo(0, info));
  EXPECT_EQ(info.name, L"Known Receiver");
  EXPECT_EQ(info.description, L"Positioning");
  EXPECT_EQ(info.category, 0);
}

}  // namespace
