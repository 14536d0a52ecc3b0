#include "device/device_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "demo/demo_receiver.h"
#include "gnss/location_receiver.h"
#include "gnss/nmea_receiver.h"
#include "receiver/kvl_receiver.h"
#include "receiver/torvel_receiver.h"
#include "support/test_owner.h"

namespace {

using testsupport::TestOwner;
using Messages = std::vector<std::string>;

struct DeviceRow {
  int code;
  const std::type_info& driver;
  const char* family;  // the owner's sink the driver reports to
};

const DeviceRow kDevices[] = {
    {1, typeid(CKVLReceiver), "receiver"},
    {10, typeid(CKVLReceiver), "receiver"},
    {2, typeid(CDemoReceiver), "receiver"},
    {4, typeid(CNmeaReceiver), "nmea"},
    {6, typeid(vrn::comm::nmea_gps::CWinLocationReceiver), "nmea"},
    {11, typeid(CTorvelReceiver), "receiver"},
};

TEST(DeviceFactory, MakesTheDriverOfEachTypeWithTheOwnersSinkOfItsFamily) {
  for (const DeviceRow& row : kDevices) {
    SCOPED_TRACE("device type " + std::to_string(row.code));
    TestOwner owner(row.code);
    auto device = DeviceFactory::CreateDevice(row.code, &owner);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(typeid(*device), row.driver);
    EXPECT_EQ(device->GetModel(), &owner);
    EXPECT_EQ(device->GetConnectionStatus(), ECS_DISCONNECTED);
    // The driver tells its type itself (codes 1 and 10 share one driver).
    EXPECT_EQ(device->GetDeviceType(), row.code);
    device->SetConnectionStatus(ECS_CONNECTING);
    EXPECT_EQ(owner.messages, Messages{std::string(row.family) + " " + std::to_string(row.code) + " 4"});
  }
}

TEST(DeviceFactory, WithoutAnOwnerTheDriverHasNoSink) {
  for (const DeviceRow& row : kDevices) {
    SCOPED_TRACE("device type " + std::to_string(row.code));
    auto device = DeviceFactory::CreateDevice(row.code, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(typeid(*device), row.driver);
    EXPECT_EQ(device->GetModel(), nullptr);
    device->SetConnectionStatus(ECS_CONNECTING);  // reported to no one
    EXPECT_EQ(device->GetConnectionStatus(), ECS_CONNECTING);
  }
}

TEST(DeviceFactory, UnknownTypesGiveNothing) {
  for (int code : {3, 5, 7, 8, 9, 12, -1, 404}) {
    SCOPED_TRACE("device type " + std::to_string(code));
    TestOwner owner(code);
    EXPECT_EQ(DeviceFactory::CreateDevice(code, &owner), nullptr);
    EXPECT_EQ(DeviceFactory::CreateDevice(code, nullptr), nullptr);
    EXPECT_TRUE(owner.messages.empty());
  }
}

// A total station is chosen by the owner's connection parameters; no
// instrument family has a driver yet.
TEST(DeviceFactory, TotalStationNeedsTheOwnersParameters) {
  TestOwner owner(0);
  EXPECT_EQ(DeviceFactory::CreateDevice(0, nullptr), nullptr);
  EXPECT_EQ(DeviceFactory::CreateDevice(0, &owner), nullptr);
  owner.hasParams = false;
  EXPECT_EQ(DeviceFactory::CreateDevice(0, &owner), nullptr);
  EXPECT_TRUE(owner.messages.empty());
}

}  // namespace
