#include "bluetooth/bt_device_info_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/dev_api.h"
#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace vrn::comm::btm {
namespace {

using testsupport::Wide;

const char kFile[] = "btdeviceinfo.ini";

BtDeviceInfoStore& Store() { return BtDeviceInfoStore::Instance(); }

std::uint64_t FileSize(const testsupport::ScopedDataFolder& data) {
  return std::filesystem::file_size(data.file(kFile));
}

// The store keeps its image while the data folder stays; a visit to
// another folder makes it read the file again on the way back.
void ReadFileAgain(const std::string& folder) {
  testsupport::TempDir elsewhere;
  platform::SetDataFolder(elsewhere.path());
  Store().GetString(L"X");
  platform::SetDataFolder(folder);
}

TEST(BtDeviceInfoStore, UnknownDeviceHasNoNameAndClassZeroAndTheFileIsMade) {
  testsupport::ScopedDataFolder data;
  EXPECT_EQ(Store().GetString(L"00:0A:3A:12:34:56"), L"");
  EXPECT_EQ(Store().GetInt(L"00:0A:3A:12:34:56"), 0u);
  EXPECT_TRUE(std::filesystem::exists(data.file(kFile)));
}

TEST(BtDeviceInfoStore, ChangesReachTheFileAtFlushKeyedByTheUpperCasedAddress) {
  testsupport::ScopedDataFolder data;
  Store().SetString(L"00:0a:3a:fe:dc:b9", L"Rover 12");
  Store().SetInt(L"00:0a:3a:fe:dc:b9", 0xFFFFFFFFu);
  EXPECT_EQ(testsupport::ReadText(data.file(kFile)).find("Rover 12"), std::string::npos);
  Store().Flush();
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, Wide(data.file(kFile)), image);
  ASSERT_TRUE(ok);
  EXPECT_EQ(image[L"FriendlyName"].values[L"00:0A:3A:FE:DC:B9"], L"Rover 12");
  EXPECT_EQ(image[L"DeviceClass"].values[L"00:0A:3A:FE:DC:B9"], L"4294967295");

  ReadFileAgain(data.path());
  for (const wchar_t* address : {L"00:0A:3A:FE:DC:B9", L"00:0a:3a:fe:dc:b9"}) {
    EXPECT_EQ(Store().GetString(address), L"Rover 12");
    EXPECT_EQ(Store().GetInt(address), 0xFFFFFFFFu);
  }
}

// A set that changes nothing leaves the store clean: the next flush writes
// nothing, which shows as the file staying away after it was removed.
TEST(BtDeviceInfoStore, SettingWhatIsStoredAlreadyWritesNothing) {
  testsupport::ScopedDataFolder data;
  Store().SetString(L"AA", L"Name");
  Store().SetInt(L"AA", 7936);
  Store().Flush();
  std::filesystem::remove(data.file(kFile));
  Store().SetString(L"aa", L"Name");
  Store().SetInt(L"aa", 7936);
  Store().Flush();
  EXPECT_FALSE(std::filesystem::exists(data.file(kFile)));
  Store().SetString(L"aa", L"name");
  Store().Flush();
  EXPECT_TRUE(std::filesystem::exists(data.file(kFile)));
}

TEST(BtDeviceInfoStore, ClassThatIsNotANumberReadsAsZero) {
  testsupport::ScopedDataFolder data;
  testsupport::WriteText(data.file(kFile), "[DeviceClass]\nAA=12abc\nBB=-1\nCC=+5\n");
  EXPECT_EQ(Store().GetInt(L"AA"), 0u);
  EXPECT_EQ(Store().GetInt(L"BB"), 0u);
  EXPECT_EQ(Store().GetInt(L"CC"), 5u);
}

// The store is a cache: a flush that leaves the file past 32768 bytes
// forgets every name and class at once. The size is the written file's.
TEST(BtDeviceInfoStore, FlushPastTheSizeCapEmptiesFileAndStore) {
  // Names whose file is exactly 32768 bytes, measured by the writer itself.
  vrnutils::SettingsImage image;
  auto& names = image[L"FriendlyName"];
  names.name = L"FriendlyName";
  int n = 0;
  std::string text;
  bool ok = false;
  for (;; ++n) {
    names.values[L"ADDR" + std::to_wstring(n)] = std::wstring(100, L'n');
    vrnutils::WriteSettingsText(ok, image, text);
    ASSERT_TRUE(ok);
    if (text.size() > BtDeviceInfoStore::kMaxFileBytes) break;
  }
  std::wstring& last = names.values[L"ADDR" + std::to_wstring(n)];
  last.resize(last.size() - (text.size() - BtDeviceInfoStore::kMaxFileBytes));
  vrnutils::WriteSettingsText(ok, image, text);
  ASSERT_EQ(text.size(), BtDeviceInfoStore::kMaxFileBytes);

  testsupport::ScopedDataFolder data;
  for (const auto& [address, name] : names.values) Store().SetString(address, name);
  Store().Flush();
  ASSERT_EQ(FileSize(data), BtDeviceInfoStore::kMaxFileBytes);
  EXPECT_EQ(Store().GetString(L"ADDR0"), std::wstring(100, L'n'));

  Store().SetString(L"ADDR0", std::wstring(101, L'n'));  // one byte more
  Store().Flush();
  EXPECT_EQ(FileSize(data), 0u);
  EXPECT_EQ(Store().GetString(L"ADDR0"), L"");
  EXPECT_EQ(Store().GetString(L"ADDR1"), L"");
  ReadFileAgain(data.path());
  EXPECT_EQ(Store().GetString(L"ADDR1"), L"");
}

TEST(BtDeviceInfoStore, LibraryCleanUpWritesWhatChanged) {
  testsupport::ScopedDataFolder data;
  Store().SetString(L"CC", L"Total station 5");
  DevApi::Cleanup();
  EXPECT_NE(testsupport::ReadText(data.file(kFile)).find("Total station 5"), std::string::npos);
}

// What was not flushed belongs to the folder it was set in.
TEST(BtDeviceInfoStore, DataFolderChangeKeepsEachFoldersDevices) {
  testsupport::ScopedDataFolder first;
  Store().SetString(L"AA", L"first");
  {
    testsupport::ScopedDataFolder second;
    EXPECT_EQ(Store().GetString(L"AA"), L"");
    EXPECT_NE(testsupport::ReadText(first.file(kFile)).find("first"), std::string::npos);
  }
  platform::SetDataFolder(first.path());
  EXPECT_EQ(Store().GetString(L"AA"), L"first");
}

TEST(BtDeviceInfoStore, ThreadsStoringDevicesAtOnceAllLand) {
  testsupport::ScopedDataFolder data;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        const std::wstring address = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        Store().SetString(address, address + L" name");
        Store().SetInt(address, static_cast<std::uint32_t>(t * 100 + i));
        if (i % 10 == 0) Store().Flush();
      }
    });
  for (auto& thread : threads) thread.join();
  Store().Flush();
  ReadFileAgain(data.path());
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 50; ++i) {
      const std::wstring address = L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i);
      EXPECT_EQ(Store().GetString(address), L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i) + L" name");
      EXPECT_EQ(Store().GetInt(address), static_cast<std::uint32_t>(t * 100 + i));
    }
}

}  // namespace
}  // namespace vrn::comm::btm
