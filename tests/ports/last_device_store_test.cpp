#include "ports/last_device_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "platform/stored_value.h"
#include "platform/text_codec.h"
#include "ports/pin_code_store.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace vrn::comm::vrn_ports {
namespace {

using testsupport::Wide;
using Values = std::map<std::wstring, std::wstring>;

const char kDeviceFile[] = "bthistory.ini";
const char kWifiFile[] = "wifihistory.ini";

vrnutils::SettingsImage ReadImage(const std::string& path) {
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, Wide(path), image);
  EXPECT_TRUE(ok) << path;
  return image;
}

void WriteImage(const std::string& path, const std::map<std::wstring, Values>& sections) {
  vrnutils::SettingsImage image;
  for (const auto& [name, values] : sections) image[name] = {name, values};
  bool ok = false;
  vrnutils::WriteSettingsFile(ok, Wide(path), image);
  ASSERT_TRUE(ok) << path;
}

std::map<std::wstring, Values> Sections(const std::string& path) {
  std::map<std::wstring, Values> out;
  for (const auto& [name, section] : ReadImage(path)) out[name] = section.values;
  return out;
}

PortOptionsPart Credentials(std::int32_t brand, std::int32_t model, std::int32_t type, const wchar_t* ssid,
                            const wchar_t* passphrase) {
  PortOptionsPart r;
  r.word0 = brand;
  r.word1 = model;
  r.word2 = type;
  r.word3 = 1;
  r.text = L"Station 7";
  r.entry.text1 = ssid;
  r.entry.word1 = 3;
  r.entry.word2 = passphrase != nullptr ? 1 : 0;
  r.entry.text2 = passphrase != nullptr ? passphrase : L"";
  return r;
}

TEST(DeviceKeyText, ChoosesTheNameByRole) {
  const struct {
    std::int32_t role;
    std::int32_t model;
    std::int32_t brand;
    const wchar_t* key;
  } rows[] = {
      {309, 5, 0, L"5"},
      {313, -3, 2, L"-3"},
      {101, 1022, 0, L"NMEA"},
      {102, 1009, 2, L"NORVO"},
      {101, 5, 0, L"default"},
      {201, 3, 0, L"TSmodel_0_003"},
      {203, 10, 2, L"TSmodel_2_010"},
      {103, 1022, 0, L"default"},
      {314, 0, -1, L"default"},
      {202, 16, 0, L"default"},
      {0, 0, 5, L"TSmodel_5_000"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DeviceKeyText(row.role, row.model, row.brand), row.key) << row.role << " " << row.model;
}

TEST(LastDeviceStore, WithoutFilesConnectsTheLastDeviceAndSaysWhatItCouldNotRead) {
  testsupport::ScopedDataFolder data;
  testsupport::TraceCapture trace;
  LastDeviceStore store;
  EXPECT_TRUE(store.GetConnectLastDevice());
  EXPECT_TRUE(trace.contains("Cannot read " + data.file(kDeviceFile)));
  EXPECT_TRUE(trace.contains("Cannot read " + data.file(kWifiFile)));
  std::wstring address = L"stale";
  store.GetDeviceAddress(address, 201, 3, 0, 0);
  EXPECT_EQ(address, L"");
}

TEST(LastDeviceStore, SwitchIsWrittenAtOnceAndReadByTheNextStore) {
  testsupport::ScopedDataFolder data;
  {
    LastDeviceStore store;
    store.SetConnectLastDevice(false);
    EXPECT_FALSE(store.GetConnectLastDevice());
  }
  EXPECT_EQ(Sections(data.file(kDeviceFile))[L"BTParam"][L"ConnectLastDevice"], L"0");
  EXPECT_FALSE(LastDeviceStore().GetConnectLastDevice());
  WriteImage(data.file(kDeviceFile), {{L"BTParam", {{L"ConnectLastDevice", L"  No "}}}});
  EXPECT_FALSE(LastDeviceStore().GetConnectLastDevice());
  WriteImage(data.file(kDeviceFile), {{L"BTParam", {{L"ConnectLastDevice", L"2"}}}});
  EXPECT_TRUE(LastDeviceStore().GetConnectLastDevice());
}

TEST(LastDeviceStore, DeviceRecordStaysInMemoryUntilSaved) {
  testsupport::ScopedDataFolder data;
  LastDeviceStore store;
  store.SetDeviceRecord(309, 5, 0, 0, L"00:11:22:33:44:55", false);
  std::wstring address;
  store.GetDeviceAddress(address, 309, 5, 0, 0);
  EXPECT_EQ(address, L"");
  EXPECT_FALSE(std::filesystem::exists(data.file(kDeviceFile)));

  store.SetDeviceRecord(309, 5, 0, 0, L"00:11:22:33:44:55", true);
  EXPECT_EQ(Sections(data.file(kDeviceFile)),
            (std::map<std::wstring, Values>{{L"DepthSounder", {{L"5", L"00:11:22:33:44:55"}}}}));
  LastDeviceStore later;
  later.GetDeviceAddress(address, 309, 5, 7, 9);
  EXPECT_EQ(address, L"00:11:22:33:44:55");

  // The auto-connection saves a record set earlier; an unknown address saves nothing.
  store.SetDeviceRecord(201, 3, 0, 0, L"AA", false);
  store.SaveDeviceRecord(L"BB");
  store.SaveDeviceRecord(L"AA");
  EXPECT_EQ(Sections(data.file(kDeviceFile))[L"TS"], (Values{{L"TSmodel_0_003", L"AA"}}));
}

// One device is the last device of one key only, except under the GNSS
// session's own role.
TEST(LastDeviceStore, SavingAnAddressTakesItFromEveryOtherKeyExceptForRole103) {
  const std::wstring kAddr = L"00:0A:3A:12:34:56";
  const std::map<std::wstring, Values> kBefore = {
      {L"TS", {{L"TSmodel_0_003", kAddr}, {L"TSmodel_0_004", L"00:0A:3A:00:00:01"}}},
      {L"DL", {{L"TSmodel_0_005", kAddr}}},
      {L"BTAKBase", {{L"default", kAddr}}},
      {L"GPSRover", {{L"NMEA", L"00:0a:3a:12:34:56"}}},
  };
  const struct {
    std::int32_t role;
    std::int32_t model;
    std::map<std::wstring, Values> after;
  } rows[] = {
      {203,
       10,
       {{L"TS", {{L"TSmodel_0_004", L"00:0A:3A:00:00:01"}}},
        {L"DL", {}},
        {L"BTAKBase", {}},
        {L"GPSRover", {{L"NMEA", L"00:0a:3a:12:34:56"}}},
        {L"TSRobot", {{L"TSmodel_0_010", kAddr}}}}},
      {201,
       3,
       {{L"TS", {{L"TSmodel_0_003", kAddr}, {L"TSmodel_0_004", L"00:0A:3A:00:00:01"}}},
        {L"DL", {}},
        {L"BTAKBase", {}},
        {L"GPSRover", {{L"NMEA", L"00:0a:3a:12:34:56"}}}}},
      {103, 1022, kBefore},
      {103, 3,
       [&] {
         auto more = kBefore;
         more[L"BTAKBase"][L"TSmodel_0_003"] = kAddr;
         return more;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.role);
    testsupport::ScopedDataFolder data;
    WriteImage(data.file(kDeviceFile), kBefore);
    LastDeviceStore store;
    store.SetDeviceRecord(row.role, row.model, 0, 0, kAddr, true);
    EXPECT_EQ(Sections(data.file(kDeviceFile)), row.after);
  }
}

TEST(LastDeviceStore, WifiCredentialsReadBackWithThePassPhraseNeverInTheClear) {
  testsupport::ScopedDataFolder data;
  testsupport::TraceCapture trace;
  {
    LastDeviceStore store;
    store.WriteWifiCredentials(Credentials(0, 3, 0, L"site-net", L"pass-735919"));
    store.WriteWifiCredentials(Credentials(0, 1022, 1, L"rover-net", L"gnss-735919"));
  }
  const std::string file = testsupport::ReadText(data.file(kWifiFile));
  EXPECT_EQ(file.find("735919"), std::string::npos) << file;
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("735919"), std::string::npos) << line;
  auto sections = Sections(data.file(kWifiFile));
  ASSERT_EQ(sections.count(L"TSmodel_0_003"), 1u);
  ASSERT_EQ(sections.count(L"NMEA"), 1u);
  EXPECT_EQ(sections[L"TSmodel_0_003"][L"ssid"], L"site-net");
  EXPECT_EQ(sections[L"TSmodel_0_003"][L"security_type"], L"3");
  EXPECT_EQ(sections[L"TSmodel_0_003"][L"display_name"], L"Station 7");

  LastDeviceStore store;
  PortOptionsPart r;
  store.ReadWifiCredentials(r, 0, 3, 0);
  EXPECT_EQ(r.word0, 0);
  EXPECT_EQ(r.word1, 3);
  EXPECT_EQ(r.word2, 0);
  EXPECT_EQ(r.word3, 1);
  EXPECT_EQ(r.text, L"Station 7");
  EXPECT_EQ(r.entry.text1, L"site-net");
  EXPECT_EQ(r.entry.word1, 3);
  EXPECT_EQ(r.entry.word2, 1);
  EXPECT_EQ(r.entry.text2, L"pass-735919");
  store.ReadWifiCredentials(r, 7, 1022, 1);
  EXPECT_EQ(r.entry.text1, L"rover-net");
  EXPECT_EQ(r.entry.text2, L"gnss-735919");
}

TEST(LastDeviceStore, ModelWithoutStoredPassPhraseHasNone) {
  testsupport::ScopedDataFolder data;
  WriteImage(data.file(kWifiFile), {{L"TSmodel_2_020", {{L"ssid", L"net"}, {L"security_type", L"x1"}}}});
  LastDeviceStore store;
  PortOptionsPart r;
  r.entry.word2 = 1;
  r.entry.text2 = L"left over";
  store.ReadWifiCredentials(r, 2, 20, 0);
  EXPECT_EQ(r.entry.text1, L"net");
  EXPECT_EQ(r.entry.word1, 0);
  EXPECT_EQ(r.entry.word2, 0);
  EXPECT_EQ(r.entry.text2, L"");
  // A model never stored reads as empty credentials of that model.
  store.ReadWifiCredentials(r, 0, 16, 0);
  EXPECT_EQ(r.word1, 16);
  EXPECT_EQ(r.entry.text1, L"");
  EXPECT_EQ(r.entry.word2, 0);
}

// Without a usable transform the record is not written at all: no clear-text
// pass phrase, and nothing else of the record either.
TEST(LastDeviceStore, CredentialsWhosePassPhraseCannotBeEncodedAreNotWritten) {
  testsupport::ScopedDataFolder data;
  LastDeviceStore store;
  store.WriteWifiCredentials(Credentials(0, 3, 0, L"old-net", L"old"));
  const std::string before = testsupport::ReadText(data.file(kWifiFile));
  ASSERT_EQ(::chmod(data.path().c_str(), 0770), 0);
  ASSERT_EQ(qfutils::StoredValueTransform::Get(), nullptr);
  testsupport::TraceCapture trace;
  store.WriteWifiCredentials(Credentials(0, 3, 0, L"new-net", L"new-735919"));
  store.WriteWifiCredentials(Credentials(0, 4, 0, L"other-net", nullptr));
  EXPECT_EQ(testsupport::ReadText(data.file(kWifiFile)), before);
  EXPECT_TRUE(trace.contains("TSmodel_0_003"));
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("735919"), std::string::npos) << line;
}

TEST(LastDeviceStore, FirstReadAlsoFillsTheLastUsedCredentials) {
  testsupport::ScopedDataFolder data;
  {
    LastDeviceStore writer;
    writer.WriteWifiCredentials(Credentials(0, 3, 0, L"first-net", L"1"));
    writer.WriteWifiCredentials(Credentials(0, 4, 0, L"second-net", L"2"));
  }
  LastDeviceStore store;
  PortOptionsPart last;
  store.GetLastUsedWifiCredentials(last);
  EXPECT_EQ(last.word0, -1);
  testsupport::TraceCapture trace;
  PortOptionsPart r;
  store.ReadWifiCredentials(r, 0, 3, 0);
  EXPECT_EQ(trace.count("Setting lastUsedWifiCredentials_"), 1);
  store.ReadWifiCredentials(r, 0, 4, 0);
  EXPECT_EQ(trace.count("Setting lastUsedWifiCredentials_"), 1);
  store.GetLastUsedWifiCredentials(last);
  EXPECT_EQ(last.word1, 3);
  EXPECT_EQ(last.entry.text1, L"first-net");

  // The last-used credentials are saved under their own model.
  last.entry.text1 = L"changed-net";
  store.SetLastUsedWifiCredentials(last);
  store.SaveLastUsedWifiCredentials();
  EXPECT_EQ(Sections(data.file(kWifiFile))[L"TSmodel_0_003"][L"ssid"], L"changed-net");
  EXPECT_EQ(Sections(data.file(kWifiFile))[L"TSmodel_0_004"][L"ssid"], L"second-net");
}

TEST(LastDeviceStore, FilesAreReadAgainWhenTheDataFolderChanges) {
  testsupport::ScopedDataFolder first;
  WriteImage(first.file(kDeviceFile), {{L"TS", {{L"TSmodel_0_003", L"FIRST"}}}});
  LastDeviceStore store;
  std::wstring address;
  store.GetDeviceAddress(address, 201, 3, 0, 0);
  EXPECT_EQ(address, L"FIRST");
  testsupport::ScopedDataFolder second;
  WriteImage(second.file(kDeviceFile), {{L"TS", {{L"TSmodel_0_003", L"SECOND"}}}});
  store.GetDeviceAddress(address, 201, 3, 0, 0);
  EXPECT_EQ(address, L"SECOND");
  store.SetConnectLastDevice(false);
  EXPECT_EQ(Sections(second.file(kDeviceFile)),
            (std::map<std::wstring, Values>{{L"BTParam", {{L"ConnectLastDevice", L"0"}}},
                                            {L"TS", {{L"TSmodel_0_003", L"SECOND"}}}}));
  EXPECT_EQ(Sections(first.file(kDeviceFile)).count(L"BTParam"), 0u);
}

}  // namespace
}  // namespace vrn::comm::vrn_ports
