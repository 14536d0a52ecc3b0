/*
 * Checks the process-wide host values, which are set through platform and read back through
 * vrnutils and qfutils, and the integer settings store behind GetAppSettingsStore. The host-value
 * tests run on a fixture that puts the earlier values back. The store tests each point the data
 * folder at a temporary place, write through the store or straight into the file, and compare the
 * two sides. Save and then a change of folder are what carry a value from memory to disk and back
 * again.
 */
#include "platform/app_settings.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "platform/text_codec.h"
#include "support/temp_dir.h"

namespace {

// Leaves the host values as it found them, whatever a test sets.
class HostValuesTest : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT in the test body, so a test that stops halfway still leaves
  // the next one the earlier values.
  void TearDown() override {
    platform::SetControllerProfile(profile_);
    platform::SetDeviceSettings(device_);
    platform::SetApplicationTitle(title_);
  }

 private:
  // These initialisers take the snapshot. GoogleTest builds a new fixture object for each test
  // before its body runs, so the values are read before the test changes them.
  platform::ControllerProfile profile_ = platform::GetControllerProfile();
  qfutils::DeviceSettings device_ = qfutils::GetDeviceSettings();
  std::wstring title_ = qfutils::GetApplicationTitle();
};

using ControllerProfile = HostValuesTest;
using DeviceSettings = HostValuesTest;
using AppSettingsTitle = HostValuesTest;

TEST_F(ControllerProfile, DefaultsAreTheDocumentedOnes) {
  platform::SetControllerProfile({});
  EXPECT_EQ(vrnutils::GetControllerModelCode(), 0);
  EXPECT_FALSE(vrnutils::HasFixedInternalStationPort());
  EXPECT_FALSE(vrnutils::HasConfigurableInternalStationPort());
  EXPECT_EQ(vrnutils::GetInternalStationPortNumber(), 0);
  EXPECT_EQ(vrnutils::GetInternalStationBaudIndex(), 4);
  EXPECT_FALSE(vrnutils::UsesAlternateBluetoothOffText());
  EXPECT_TRUE(vrnutils::IsRemoteControlUiShown());
  EXPECT_EQ(qfutils::GetConnectionProbeCode(), 0);
}

TEST_F(ControllerProfile, EachReaderReportsItsOwnField) {
  // The four numbers differ from one another and every flag is the opposite of its default, so a
  // reader that returned a neighbouring number or an unset default would be noticed.
  platform::ControllerProfile p;
  p.modelCode = 7;
  p.hasFixedInternalStationPort = true;
  p.hasConfigurableInternalStationPort = true;
  p.internalStationPortNumber = 3;
  p.internalStationBaudIndex = 9;
  p.usesAlternateBluetoothOffText = true;
  p.remoteControlUiShown = false;
  p.connectionProbeCode = 11;
  platform::SetControllerProfile(p);

  EXPECT_EQ(vrnutils::GetControllerModelCode(), 7);
  EXPECT_TRUE(vrnutils::HasFixedInternalStationPort());
  EXPECT_TRUE(vrnutils::HasConfigurableInternalStationPort());
  EXPECT_EQ(vrnutils::GetInternalStationPortNumber(), 3);
  EXPECT_EQ(vrnutils::GetInternalStationBaudIndex(), 9);
  EXPECT_TRUE(vrnutils::UsesAlternateBluetoothOffText());
  EXPECT_FALSE(vrnutils::IsRemoteControlUiShown());
  EXPECT_EQ(qfutils::GetConnectionProbeCode(), 11);
  EXPECT_EQ(platform::GetControllerProfile().internalStationBaudIndex, 9);

  // The flags are independent of each other.
  p.hasFixedInternalStationPort = false;
  platform::SetControllerProfile(p);
  EXPECT_FALSE(vrnutils::HasFixedInternalStationPort());
  EXPECT_TRUE(vrnutils::HasConfigurableInternalStationPort());
}

TEST_F(DeviceSettings, DefaultsToNoneAndReportsWhatWasSet) {
  platform::SetDeviceSettings({});
  EXPECT_EQ(qfutils::GetDeviceSettings().baudRate, 0u);
  EXPECT_TRUE(qfutils::GetDeviceSettings().internalGpsPortName.empty());

  platform::SetDeviceSettings({38400, L"/dev/ttyS5"});
  EXPECT_EQ(qfutils::GetDeviceSettings().baudRate, 38400u);
  EXPECT_EQ(qfutils::GetDeviceSettings().internalGpsPortName, L"/dev/ttyS5");
}

TEST_F(AppSettingsTitle, DefaultsToLibraryNameAndCanBeSet) {
  EXPECT_EQ(qfutils::GetApplicationTitle(), L"sondrel");
  platform::SetApplicationTitle(L"Field Book \u00e9");
  EXPECT_EQ(qfutils::GetApplicationTitle(), L"Field Book \u00e9");
}

std::wstring SettingsPath(const std::string& folder) {
  return platform::Utf8ToWide(folder + "/appsettings.ini");
}

// Uses EXPECT and not ASSERT because GoogleTest's fatal checks need a function returning void.
// After a failed read the caller gets whatever the image holds, hence the count checks before at()
// in the tests.
vrnutils::SettingsImage ReadImage(const std::string& folder) {
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, SettingsPath(folder), image);
  EXPECT_TRUE(ok);
  return image;
}

void WriteImage(const std::string& folder, const vrnutils::SettingsImage& image) {
  bool ok = false;
  vrnutils::WriteSettingsFile(ok, SettingsPath(folder), image);
  // A failure here leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(ok);
}

// Points the data folder elsewhere and back, which makes the store load its file again.
void Reload(const std::string& folder) {
  testsupport::TempDir elsewhere;
  platform::SetDataFolder(elsewhere.path());
  std::int32_t unused = 0;
  // The read makes the store look at the empty folder, and its false result shows that nothing
  // from the previous folder is still held in memory. Without a read in between, the store would
  // not be used while the folder is different.
  EXPECT_FALSE(qfutils::GetAppSettingsStore().Read(L"2002", unused));
  platform::SetDataFolder(folder);
}

TEST(AppSettingsStore, SavedValuesAreReadBackAfterReload) {
  testsupport::ScopedDataFolder data;
  auto& store = qfutils::GetAppSettingsStore();
  store.Write(L"2002", 84, 0);
  store.Write(L"4", -1, 0);
  store.Write(L"8", INT32_MIN, 0);
  store.Write(L"9", INT32_MAX, 0);
  store.Write(L"9", 12, 0);  // a later write replaces the value
  ASSERT_TRUE(store.Save());

  Reload(data.path());
  const struct {
    const wchar_t* key;
    std::int32_t value;
  } expected[] = {{L"2002", 84}, {L"4", -1}, {L"8", INT32_MIN}, {L"9", 12}};
  for (const auto& e : expected) {
    // None of the expected values is 0, so a Read that returned true without filling the output
    // would fail the second check.
    std::int32_t value = 0;
    EXPECT_TRUE(store.Read(e.key, value)) << platform::WideToUtf8(e.key);
    EXPECT_EQ(value, e.value) << platform::WideToUtf8(e.key);
  }

  // Stored as decimal text in section "Settings".
  const auto image = ReadImage(data.path());
  ASSERT_EQ(image.count(L"Settings"), 1u);
  // INT32_MIN is the awkward case for a formatter, as its magnitude 2147483648 does not fit a
  // positive 32-bit integer.
  EXPECT_EQ(image.at(L"Settings").values.at(L"8"), L"-2147483648");
}

TEST(AppSettingsStore, MissingKeyReadsFalseAndLeavesTheOutput) {
  testsupport::ScopedDataFolder data;
  std::int32_t value = 17;
  EXPECT_FALSE(qfutils::GetAppSettingsStore().Read(L"1", value));
  EXPECT_EQ(value, 17);
}

TEST(AppSettingsStore, WriteWithoutSaveIsNotKept) {
  testsupport::ScopedDataFolder data;
  auto& store = qfutils::GetAppSettingsStore();
  store.Write(L"1", 5);
  std::int32_t value = 0;
  EXPECT_TRUE(store.Read(L"1", value));  // the write is seen in memory
  EXPECT_EQ(value, 5);

  Reload(data.path());
  // The folder is the same as before the reload, but Save was not called, so there is nothing on
  // disk to bring the 5 back.
  EXPECT_FALSE(store.Read(L"1", value));
}

TEST(AppSettingsStore, ValueThatIsNotA32BitDecimalReadsAsMissing) {
  testsupport::ScopedDataFolder data;
  const struct {
    const wchar_t* text;
    bool valid;
    std::int32_t value;
  } cases[] = {
      {L"0", true, 0},
      {L"-7", true, -7},
      {L"007", true, 7},
      {L"2147483647", true, INT32_MAX},
      {L"-2147483648", true, INT32_MIN},
      {L"2147483648", false, 0},
      {L"-2147483649", false, 0},
      {L"", false, 0},
      {L"12abc", false, 0},
      {L"+5", false, 0},
      {L"0x10", false, 0},
      {L"1.5", false, 0},
      {L"1,5", false, 0},
      {L"--1", false, 0},
      {L"-", false, 0},
      {L"1-2", false, 0},
      {L"\u0661", false, 0},  // a digit, but not an ASCII one
  };
  vrnutils::SettingsImage image;
  image[L"Settings"].name = L"Settings";
  // Each text gets its own key from its index, k0, k1 and so on; the loop below builds the same
  // keys to pair a result with its row.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    image[L"Settings"].values[L"k" + std::to_wstring(i)] = cases[i].text;
  // The texts go into the file directly because Write takes only integers and could not produce
  // the malformed ones.
  WriteImage(data.path(), image);

  auto& store = qfutils::GetAppSettingsStore();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(platform::WideToUtf8(cases[i].text));
    // 99 is not the value of any row, so finding it afterwards proves that a refused text left the
    // output alone. For example, 2147483648 is one above INT32_MAX and must give false and 99, not
    // a wrapped or clamped number.
    std::int32_t value = 99;
    EXPECT_EQ(store.Read(L"k" + std::to_wstring(i), value), cases[i].valid);
    EXPECT_EQ(value, cases[i].valid ? cases[i].value : 99);
  }
}

TEST(AppSettingsStore, SaveKeepsWhatTheStoreDoesNotOwn) {
  testsupport::ScopedDataFolder data;
  vrnutils::SettingsImage image;
  image[L"Other"] = {L"Other", {{L"name", L"kept"}}};
  image[L"Settings"] = {L"Settings", {{L"1", L"3"}, {L"odd", L"text"}}};
  WriteImage(data.path(), image);

  auto& store = qfutils::GetAppSettingsStore();
  // The store writes a key the file does not have, without a Read first. Save must therefore merge
  // key 2 into the existing content: a file built from the written keys alone would lose section
  // Other as well as keys 1 and odd.
  store.Write(L"2", 4);
  ASSERT_TRUE(store.Save());

  const auto saved = ReadImage(data.path());
  ASSERT_EQ(saved.count(L"Other"), 1u);
  EXPECT_EQ(saved.at(L"Other").values.at(L"name"), L"kept");
  ASSERT_EQ(saved.count(L"Settings"), 1u);
  const auto& values = saved.at(L"Settings").values;
  EXPECT_EQ(values.at(L"1"), L"3");
  EXPECT_EQ(values.at(L"odd"), L"text");
  EXPECT_EQ(values.at(L"2"), L"4");
}

TEST(AppSettingsStore, SaveToUnwritableDataFolderFails) {
  testsupport::TempDir dir;
  // A regular file stands where a parent directory would be needed, so the data folder below it
  // cannot be created, whatever rights the user running the test has.
  testsupport::WriteText(dir.file("plain"), "x");
  platform::SetDataFolder(dir.file("plain") + "/data");
  auto& store = qfutils::GetAppSettingsStore();
  store.Write(L"1", 2);
  EXPECT_FALSE(store.Save());
  // The folder setting outlives this test while dir is removed at its end, so it must not keep
  // pointing there.
  platform::SetDataFolder("");
}

}  // namespace
