#include "platform/qf_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/app_settings.h"
#include "platform/data_folder.h"
#include "platform/text_codec.h"
#include "support/temp_dir.h"

namespace {

// Leaves the host's answers as it found them.
class ProductAnswers : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetProductAnswers(answers_);
    platform::SetControllerProfile(profile_);
    platform::SetDeviceSettings(device_);
  }

 private:
  platform::ProductAnswers answers_ = platform::GetProductAnswers();
  platform::ControllerProfile profile_ = platform::GetControllerProfile();
  qfutils::DeviceSettings device_ = qfutils::GetDeviceSettings();
};

TEST_F(ProductAnswers, FoldersComeFromTheOneDataFolder) {
  testsupport::ScopedDataFolder data;
  const std::wstring folder = platform::Utf8ToWide(data.path());
  EXPECT_EQ(qfutils::GetAppFolder(), folder);
  EXPECT_EQ(qfutils::GetDataFolder(), folder);
  EXPECT_EQ(qfutils::GetSimulatorFolder(), folder + L"/sim");
  EXPECT_FALSE(std::filesystem::exists(data.path() + "/sim"));  // named, not made
}

TEST_F(ProductAnswers, MeasurementModeIsTheControllersModeCode) {
  EXPECT_EQ(qfutils::GetMeasurementModeCode(), qfutils::GetConnectionProbeCode());
  platform::ControllerProfile profile = platform::GetControllerProfile();
  profile.connectionProbeCode = 9;
  platform::SetControllerProfile(profile);
  EXPECT_EQ(qfutils::GetMeasurementModeCode(), 9);
}

TEST_F(ProductAnswers, ReferenceTextIsOffUntilTheHostSetsIt) {
  platform::SetProductAnswers({});
  EXPECT_FALSE(qfutils::UsesReferenceText());
  platform::ProductAnswers answers;
  answers.referenceText = true;
  platform::SetProductAnswers(answers);
  EXPECT_TRUE(qfutils::UsesReferenceText());
}

TEST_F(ProductAnswers, RemoteUnitGenerationFollowsTheReportedVersion) {
  platform::SetProductAnswers({});
  struct Row {
    qfutils::RemoteUnitVersion version;
    bool newer;
  };
  const Row rows[] = {
      {{}, false},                       // nothing reported yet
      {{5, 1.99, 'a'}, false},
      {{5, 2.0, 0}, true},
      {{5, 3.1, 'b'}, true},
      {{0, 3.1, 'b'}, false},            // no model: not a report
      {{5, std::nan(""), 'b'}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.version.model << " " << row.version.version);
    EXPECT_EQ(qfutils::IsNewRemoteUnitGeneration(row.version), row.newer);
    EXPECT_EQ(qfutils::IsNewRemoteUnitGeneration(row.version), row.newer);  // the same answer again
  }
  platform::ProductAnswers answers;
  answers.firstNewRemoteUnitVersion = 3.0;
  platform::SetProductAnswers(answers);
  EXPECT_FALSE(qfutils::IsNewRemoteUnitGeneration({5, 2.5, 0}));
}

TEST_F(ProductAnswers, SettingsBlockIsAllOffOrEmptyByDefault) {
  const qfutils::DeviceSettings s;
  EXPECT_EQ(s.scannerTraceChannel, 0);
  EXPECT_EQ(s.wifi1Item8, 0);
  EXPECT_LT(s.wifi1SecurityMode, 0);  // interface 1 security is not pushed
  EXPECT_TRUE(s.wifi1Key.empty());
  EXPECT_TRUE(s.wifi2NetworkName.empty());  // nothing of interface 2 is pushed
  for (const std::uint8_t option : {s.SimEvents, s.SimTilt, s.SimCompassField, s.SimStatusA, s.SimStatusB,
                                    s.SimStatusC, s.SimStatusD, s.SimStatusE, s.SimLinkQuality, s.SimLinkAge})
    EXPECT_EQ(option, 0);
  // What the host sets is what the drivers read.
  qfutils::DeviceSettings set;
  set.SimEvents = 1;
  set.SimStatusD = 1;
  set.wifi2NetworkName = L"site-net";
  set.wifi2Key = L"k3y";
  platform::SetDeviceSettings(set);
  const qfutils::DeviceSettings got = qfutils::GetDeviceSettings();
  EXPECT_EQ(got.SimEvents, 1);
  EXPECT_EQ(got.SimStatusD, 1);
  EXPECT_EQ(got.SimStatusE, 0);
  EXPECT_EQ(got.wifi2NetworkName, L"site-net");
  EXPECT_EQ(got.wifi2Key, L"k3y");
}

}  // namespace
