#include "gnss/ntrip_source_table.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "support/device_settings_scope.h"
#include "support/temp_dir.h"

namespace {

using Entry = NtripSourceTableEntry;

// Every field distinct, so a field in the wrong slot shows.
const wchar_t* const kFullLine =
    L"STR;MNT1;Ident;RTCM 3.2;1004(1),1012(1);2;GPS+GLO;NET;DEU;52.50;13.40;1;0;Gen;none;B;N;9600;misc";

TEST(NtripSourceTableEntry, NewEntryIsEmptyButItsType) {
  const Entry entry;
  for (int slot = 0; slot < Entry::kType; ++slot) EXPECT_TRUE(entry.slot(slot).IsEmpty()) << "slot " << slot;
  EXPECT_EQ(entry.slot(Entry::kType).str(), L"STR");
  EXPECT_FALSE(entry.HasContent());
}

TEST(NtripSourceTableEntry, FullLineFillsEverySlotAndWritesBackTheSameLine) {
  Entry entry;
  ASSERT_TRUE(Entry::Parse(kFullLine, entry));
  const struct {
    int slot;
    const wchar_t* text;
  } rows[] = {
      {Entry::kType, L"STR"},
      {Entry::kMountpoint, L"MNT1"},
      {Entry::kIdentifier, L"Ident"},
      {Entry::kFormat, L"RTCM 3.2"},
      {Entry::kFormatDetails, L"1004(1),1012(1)"},
      {Entry::kCarrier, L"2"},
      {Entry::kNavSystem, L"GPS+GLO"},
      {Entry::kNetwork, L"NET"},
      {Entry::kCountry, L"DEU"},
      {Entry::kLatitude, L"52.50"},
      {Entry::kLongitude, L"13.40"},
      {Entry::kNmea, L"1"},
      {Entry::kSolution, L"0"},
      {Entry::kGenerator, L"Gen"},
      {Entry::kComprEncryp, L"none"},
      {Entry::kAuthentication, L"B"},
      {Entry::kFee, L"N"},
      {Entry::kBitrate, L"9600"},
      {Entry::kMisc, L"misc"},
  };
  for (const auto& row : rows) EXPECT_EQ(entry.slot(row.slot).str(), row.text) << "slot " << row.slot;
  EXPECT_EQ(NtripSourceTableEntryToLine(entry).str(), kFullLine);
  EXPECT_TRUE(entry.RequiresNmea());
  EXPECT_FALSE(entry.IsNetworkSolution());
  EXPECT_TRUE(entry.HasContent());
  EXPECT_EQ(entry.GetMountpoint().str(), L"MNT1");
  EXPECT_EQ(entry.GetFormat().str(), L"RTCM 3.2");
  EXPECT_EQ(entry.GetFormatDetails().str(), L"1004(1),1012(1)");
}

TEST(NtripSourceTableEntry, ShortLineKeepsTheSlotsItDoesNotReach) {
  Entry entry;
  ASSERT_TRUE(Entry::Parse(kFullLine, entry));
  ASSERT_TRUE(Entry::Parse(L"STR;OTHER", entry));
  EXPECT_EQ(entry.GetMountpoint().str(), L"OTHER");
  // Only the identifier is emptied first; the rest is left from the line before.
  EXPECT_TRUE(entry.slot(Entry::kIdentifier).IsEmpty());
  EXPECT_EQ(entry.GetFormat().str(), L"RTCM 3.2");
  EXPECT_EQ(entry.slot(Entry::kMisc).str(), L"misc");
}

TEST(NtripSourceTableEntry, EmptyFieldsAreStoredAndALastFieldIsCutAtItsSeparator) {
  Entry entry;
  ASSERT_TRUE(Entry::Parse(kFullLine, entry));
  ASSERT_TRUE(Entry::Parse(L"STR;M;;;d;;;;;;;;;;;;;;last;dropped;too", entry));
  EXPECT_TRUE(entry.GetFormat().IsEmpty());
  EXPECT_EQ(entry.GetFormatDetails().str(), L"d");
  EXPECT_TRUE(entry.slot(Entry::kBitrate).IsEmpty());
  EXPECT_EQ(entry.slot(Entry::kMisc).str(), L"last");
}

TEST(NtripSourceTableEntry, OtherRecordsAreRefusedAndStillLoseTheIdentifier) {
  for (const wchar_t* line :
       {L"CAS;caster.example;2101;x", L" STR;MNT;Ident", L"str;MNT;Ident", L"STR", L""}) {
    Entry entry;
    ASSERT_TRUE(Entry::Parse(kFullLine, entry));
    EXPECT_FALSE(Entry::Parse(line, entry)) << platform::WideToUtf8(line);
    EXPECT_TRUE(entry.slot(Entry::kIdentifier).IsEmpty());
    EXPECT_EQ(entry.GetMountpoint().str(), L"MNT1");
  }
}

TEST(NtripSourceTableEntry, SummaryListsTheFilledSlotsInSlotOrder) {
  Entry entry;
  entry.setSlot(Entry::kMountpoint, L"M");
  entry.setSlot(Entry::kFormat, L"CMR+");
  EXPECT_EQ(Entry::ToString(entry).str(), L"M;CMR+;STR;");
}

TEST(NtripSourceTableEntry, AbsentEntryWritesTheIgnoreValue) {
  EXPECT_EQ(NtripSourceTableEntryToLine(std::nullopt).str(), L"IGNORE_VALUE");
}

TEST(NtripSourceTableEntry, FlagsLookForTheDigitOne) {
  const struct {
    const wchar_t* solution;
    const wchar_t* nmea;
    bool network;
    bool needsNmea;
  } rows[] = {{L"1", L"1", true, true},
              {L"0", L"0", false, false},
              {L"", L"", false, false},
              {L"x1", L"10", true, true}};
  for (const auto& row : rows) {
    Entry entry;
    entry.setSlot(Entry::kSolution, row.solution);
    entry.setSlot(Entry::kNmea, row.nmea);
    EXPECT_EQ(entry.IsNetworkSolution(), row.network) << platform::WideToUtf8(row.solution);
    EXPECT_EQ(entry.RequiresNmea(), row.needsNmea) << platform::WideToUtf8(row.nmea);
  }
}

TEST(NtripSourceTableEntry, HasContentLooksAtFormatIdentifierAndMountpoint) {
  for (const int slot : {Entry::kFormat, Entry::kIdentifier, Entry::kMountpoint}) {
    Entry entry;
    entry.setSlot(slot, L"x");
    EXPECT_TRUE(entry.HasContent()) << "slot " << slot;
  }
  Entry other;
  other.setSlot(Entry::kCountry, L"DEU");
  EXPECT_FALSE(other.HasContent());
}

TEST(NtripSourceTableEntry, CasterKindFromTheMountpoint) {
  const struct {
    const wchar_t* mountpoint;
    int kind;
  } rows[] = {{L"ILVENT_RTK", 2}, {L"myIlventRtk3", 2}, {L"Ilvent", 1}, {L"RTK_only", 0}, {L"", 0}};
  for (const auto& row : rows) {
    Entry entry;
    entry.setSlot(Entry::kMountpoint, row.mountpoint);
    EXPECT_EQ(entry.GetCasterKind(), row.kind) << platform::WideToUtf8(row.mountpoint);
  }
}

TEST(NtripSourceTableEntry, EqualityAndOrderGoByTheMountpointWithLetterCase) {
  Entry a;
  Entry b;
  a.setSlot(Entry::kMountpoint, L"Abc");
  b.setSlot(Entry::kMountpoint, L"Abc");
  b.setSlot(Entry::kFormat, L"CMR");
  EXPECT_TRUE(a == b);
  b.setSlot(Entry::kMountpoint, L"abc");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
}

TEST(NtripSourceTableEntry, CopiesCarryEveryString) {
  Entry entry;
  ASSERT_TRUE(Entry::Parse(kFullLine, entry));
  entry.extra1 = L"one";
  entry.extra2 = L"two";
  Entry assigned;
  assigned = entry;
  for (const Entry& copy : {Entry(entry), assigned}) {
    EXPECT_EQ(NtripSourceTableEntryToLine(copy).str(), kFullLine);
    EXPECT_EQ(copy.extra1.str(), L"one");
    EXPECT_EQ(copy.extra2.str(), L"two");
  }
}

TEST(NtripSourceTable, MountpointOfALine) {
  const struct {
    const wchar_t* line;
    const wchar_t* mountpoint;
  } rows[] = {
      {L"STR;MNT;Ident;RTCM 3", L"MNT"}, {L"MNT;Ident", L"MNT"}, {L"STR;MNT", L"STR;MNT"},
      {L"NOSEPARATOR", L"NOSEPARATOR"},  {L";MNT;x", L";MNT;x"}, {L"STR;;x", L""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(GetMountpointFromLine(row.line).str(), row.mountpoint) << platform::WideToUtf8(row.line);
}

TEST(NtripSourceTable, CorrectionFormatByTextDetailsAndFirmware) {
  const FirmwareVersion older{5, 4, 9};
  const FirmwareVersion newer{5, 5, 0};
  const struct {
    const wchar_t* text;
    const wchar_t* details;
    FirmwareVersion version;
    std::int32_t code;
  } rows[] = {
      {L"vrn-enc", L"", older, kCorrectionRtcm3},
      {L"VRN-ENC", L"", newer, kCorrectionVrnEnc},
      {L"VRN-ENC RTCM 3", L"", newer, kCorrectionVrnEnc},  // the own format is looked for first
      {L"rtcm 3.2", L"", newer, kCorrectionRtcm3},
      {L"RTCM3", L"", newer, kCorrectionRtcm3},
      {L"Rtcm_3.1", L"", newer, kCorrectionRtcm3},
      {L"CMR+", L"", newer, kCorrectionCmr},
      {L"RTCM CMR", L"22", newer, kCorrectionCmr},
      {L"RTCM 2.3", L"1(1),3(10),22(10)", newer, kCorrectionRtcmType22},
      {L"RTCM 2.3", L"1(1),22(10),24(10)", newer, kCorrectionRtcm},
      {L"RTCM 2.3", L"1(1),3(10)", newer, kCorrectionRtcm},
      {L"RTCM 2", L"", newer, kCorrectionRtcm},
      {L"msm4", L"", newer, kCorrectionRtcm3},
      {L"RAW", L"22", newer, kCorrectionUnknown},
      {L"", L"", newer, kCorrectionUnknown},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ClassifyCorrectionFormat(row.text, row.details, row.version), row.code)
        << platform::WideToUtf8(row.text) << " / " << platform::WideToUtf8(row.details) << " / "
        << row.version.minor;
}

TEST(NtripSourceTable, EntryFormatFallsBackToIdentifierThenMountpoint) {
  const FirmwareVersion version{6, 0, 0};
  Entry entry;
  entry.setSlot(Entry::kMountpoint, L"BASE_MSM");
  EXPECT_EQ(ClassifyEntryCorrectionFormat(entry, version), kCorrectionRtcm3);
  entry.setSlot(Entry::kIdentifier, L"cmr stream");
  EXPECT_EQ(ClassifyEntryCorrectionFormat(entry, version), kCorrectionCmr);
  entry.setSlot(Entry::kFormat, L"RTCM 2.3");
  entry.setSlot(Entry::kFormatDetails, L"22(1)");
  EXPECT_EQ(ClassifyEntryCorrectionFormat(entry, version), kCorrectionRtcmType22);
  EXPECT_EQ(ClassifyEntryCorrectionFormat(Entry(), version), kCorrectionUnknown);
}

TEST(NtripSourceTable, BuiltInCasterComesFromTheSettings) {
  const testsupport::ScopedDeviceSettings caster([](qfutils::DeviceSettings& s) {
    s.defaultCasterHost = L"Caster.Example";
    s.defaultCasterAddress = L"192.0.2.7";
    s.defaultCasterMountpointTag = L"VRS";
  });
  const struct {
    const wchar_t* host;
    const wchar_t* mountpoint;
    bool special;
  } rows[] = {
      {L"ntrip.caster.example", L"my_vrs_3", true},
      {L"192.0.2.7", L"VRS", true},
      {L"caster.example", L"NEAR", false},
      {L"other.example", L"VRS", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsDefaultCasterSpecialMountpoint(row.host, row.mountpoint), row.special)
        << platform::WideToUtf8(row.host) << " " << platform::WideToUtf8(row.mountpoint);
}

TEST(NtripSourceTable, WithoutSettingsNoCasterIsTheBuiltInOne) {
  const testsupport::ScopedDeviceSettings none([](qfutils::DeviceSettings& s) {
    s.defaultCasterHost.clear();
    s.defaultCasterAddress.clear();
    s.defaultCasterMountpointTag.clear();
  });
  EXPECT_FALSE(IsDefaultCasterSpecialMountpoint(L"any.example", L"ANY"));
  EXPECT_FALSE(IsDefaultCasterSpecialMountpoint(L"", L""));
}

TEST(NtripSourceTable, CacheFileStaysInItsFolderWhateverTheHostHolds) {
  const testsupport::ScopedDataFolder data;
  const std::string folder = platform::DataFolder() + "/cache/";
  const struct {
    const wchar_t* host;
    std::int32_t port;
    const char* name;
  } rows[] = {
      {L"caster.example", 2101, "SourceTablecaster.example_2101.ini"},
      {L"../../etc/passwd", 80, "SourceTable.._.._etc_passwd_80.ini"},
      {L"/abs", 1, "SourceTable_abs_1.ini"},
      {L"..", 2101, "SourceTable.._2101.ini"},
      {L"a\\b c\n", 5, "SourceTablea_b_c__5.ini"},
      {L"c\u00e4ster", -1, "SourceTablec_ster_-1.ini"},
  };
  for (const auto& row : rows) {
    const std::string path = platform::WideToUtf8(GetSourceTableCachePath(row.host, row.port).str());
    EXPECT_EQ(path, folder + row.name) << platform::WideToUtf8(row.host);
  }
  EXPECT_TRUE(platform::PathExists(folder));
}

}  // namespace
