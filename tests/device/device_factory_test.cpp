/*
 * Creates devices by type code through a registry of makers and checks the driver, the owner and
 * the status sink that come out, then the answers of the type table for known and unknown codes.
 * The registry outlives a single test, so a scope object puts the former maker back when it ends.
 * The test maker is a plain function and hands the owner it received to the test through a global,
 * which has to be cleared before a creation for the comparison to mean something.
 */
#include "device/device_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "device/device_types.h"
#include "support/test_driver.h"
#include "support/test_owner.h"

namespace {

using testsupport::TestDriver;
using testsupport::TestOwner;
using Messages = std::vector<std::string>;
namespace types = device_types;

CReceiverModel* g_ownerSeen = nullptr;

std::unique_ptr<CComDevice> MakeTestDriver(CReceiverModel* owner) {
  g_ownerSeen = owner;
  return std::make_unique<TestDriver>();
}

// Gives a code another maker while it lives, then the one it had.
class MakerScope {
 public:
  // saved_ is read in the initialiser list, before the body registers the new maker; the other
  // order would save the test's own maker and put that back.
  MakerScope(int code, DeviceMaker maker) : code_(code), saved_(DeviceFactory::MakerOf(code)) {
    EXPECT_TRUE(DeviceFactory::RegisterMaker(code, maker));
  }
  ~MakerScope() { DeviceFactory::RegisterMaker(code_, saved_); }
  // A copy would register the saved maker a second time, perhaps over one set since.
  MakerScope(const MakerScope&) = delete;
  MakerScope& operator=(const MakerScope&) = delete;

 private:
  int code_;
  DeviceMaker saved_;
};

// The sink comes from the type's row, whatever driver its maker gives.
TEST(DeviceFactoryRegistry, ARegisteredMakersDriverGetsTheOwnerAndTheSinkOfItsTypesFamily) {
  const struct {
    int code;
    const char* family;  // null: no sink
  } rows[] = {
      {types::kTotalStation, "station"},     {types::kGnssReceiver, "receiver"},
      {types::kDemoReceiver, "receiver"},    {types::kNmeaReceiver, "nmea"},
      {types::kDepthSounder, nullptr},       {types::kLocationReceiver, "nmea"},
      {types::kDeviceType8, nullptr},        {types::kSecondGnssReceiver, "receiver"},
      {types::kMachineReceiver, "receiver"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("device type " + std::to_string(row.code));
    const MakerScope scope(row.code, &MakeTestDriver);
    TestOwner owner(row.code);
    g_ownerSeen = nullptr;
    auto device = DeviceFactory::CreateDevice(row.code, &owner);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(typeid(*device), typeid(TestDriver));
    EXPECT_EQ(g_ownerSeen, &owner);
    EXPECT_EQ(device->GetModel(), &owner);
    device->SetConnectionStatus(ECS_CONNECTING);
    // 42 is expected whichever code the row has, so this part of the text does not come from the
    // code the device was created with.
    const Messages expected =
        row.family != nullptr ? Messages{std::string(row.family) + " 42 4"} : Messages{};
    EXPECT_EQ(owner.messages, expected);
  }
}

TEST(DeviceFactoryRegistry, ARemovedMakerLeavesItsTypeWithoutADeviceUntilItIsBack) {
  TestOwner owner(types::kGnssReceiver);
  {
    // Null is accepted as a maker for a known code (MakerScope expects true) and means that
    // creation returns null.
    const MakerScope scope(types::kGnssReceiver, nullptr);
    EXPECT_EQ(DeviceFactory::CreateDevice(types::kGnssReceiver, &owner), nullptr);
    EXPECT_TRUE(owner.messages.empty());
  }
  // The driver registered at library start-up.
  EXPECT_NE(DeviceFactory::CreateDevice(types::kGnssReceiver, &owner), nullptr);
}

TEST(DeviceFactoryRegistry, ACodeWithoutARowTakesNoMaker) {
  for (int code : {3, 7, 9, 12, -1, TestDriver::kType}) {
    SCOPED_TRACE("device type " + std::to_string(code));
    EXPECT_FALSE(DeviceFactory::RegisterMaker(code, &MakeTestDriver));
    EXPECT_EQ(DeviceFactory::MakerOf(code), nullptr);
    EXPECT_EQ(DeviceFactory::CreateDevice(code, nullptr), nullptr);
  }
}

TEST(DeviceTypes, EveryRowIsFoundByItsCodeAndAnUnknownCodeGetsTheDefaults) {
  // Addresses are compared, so two rows sharing a code would fail for one of them.
  for (const DeviceTypeRow& row : types::Rows()) EXPECT_EQ(types::Find(row.code), &row) << row.name;
  for (int code : {-2, types::kNoDevice, 3, 7, 9, 12, TestDriver::kType}) {
    SCOPED_TRACE("device type " + std::to_string(code));
    EXPECT_EQ(types::Find(code), nullptr);
    EXPECT_EQ(types::SlotOf(code), ModelSlot::kCurrentReceiver);
    EXPECT_EQ(types::ReceiverIndexOf(code), 0);
    EXPECT_FALSE(types::AnnouncesDisconnect(code));
    EXPECT_FALSE(types::IsAutoConnectReceiver(code));
    EXPECT_FALSE(types::UsesRemoteControlLinks(code));
  }
}

}  // namespace
