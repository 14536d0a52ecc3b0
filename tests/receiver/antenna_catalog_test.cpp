// The in-memory and file-backed antenna catalogues, and the driver's use of
// the data folder's catalogue when none is given.
#include "receiver/antenna_catalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config_steps_kit.h"
#include "support/recording_port.h"
#include "support/temp_dir.h"

namespace {

using cfgkit::ScopedDecimalComma;
using testsupport::ScopedDataFolder;
using testsupport::TempDir;
using testsupport::WriteText;

// Only the name, which the lookups use, and the height are set; the rest keeps its defaults. The
// height is what the catalogue's offsets are added to.
AntennaRecord Antenna(const wchar_t* name, double height = 0.0) {
  AntennaRecord antenna;
  antenna.name = name;
  antenna.height = height;
  return antenna;
}

TEST(AntennaCatalog, KnownAntennaGivesItsRowAndVerticalOffsets) {
  CMemoryAntennaCatalog catalog;
  AntennaCatalogRow row;
  row.identifier = L"ANT-100";
  row.serial = L"12345";
  row.input = IAntennaCatalog::kInputInternal;
  row.phaseOffsets = {0.001, -0.002, 0.003};
  row.cmrType = 7;
  row.phaseCentreHeight = 0.25;
  row.ownTest = true;
  catalog.Add(L"ANT-100 NONE", row);

  const AntennaRecord antenna = Antenna(L"ANT-100 NONE", 1.5);
  // Input kinds come back as numbers: 1 for internal, 0 for external and -1 for an antenna that
  // isn't listed.
  EXPECT_EQ(catalog.InputKind(antenna), 1);
  const std::optional<AntennaCatalogEntry> entry = catalog.FindAntenna(antenna);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->phaseOffsets, (std::array<double, 3>{0.001, -0.002, 0.003}));
  EXPECT_EQ(entry->cmrType, 7);
  EXPECT_FALSE(entry->noOwnSerial);
  EXPECT_TRUE(entry->ownTest);
  EXPECT_EQ(catalog.IdentifierText(antenna), L"ANT-100");
  EXPECT_EQ(catalog.SerialNumber(antenna), L"12345");
  // The phase centre lies above the reference point by the row's own height: 1.5 + 0.25 = 1.75.
  // The reference point offset is the antenna height alone, 1.5.
  EXPECT_DOUBLE_EQ(catalog.PhaseCentreOffset(antenna), 1.75);
  EXPECT_DOUBLE_EQ(catalog.ReferencePointOffset(antenna), 1.5);

  // The offsets are added to the mark's height, 500 + 1.75 = 501.75 and 500 + 1.5 = 501.5, while
  // latitude and longitude pass through unchanged. The last field is a set of bits, and 7 has the
  // three lowest set.
  const GeodeticPosition mark{-33.5, -70.25, 500.0, 7};
  GeodeticPosition out;
  ASSERT_TRUE(catalog.PhaseCentrePosition(antenna, mark, out));
  EXPECT_EQ(out.latitude, -33.5);
  EXPECT_EQ(out.longitude, -70.25);
  EXPECT_DOUBLE_EQ(out.height, 501.75);
  ASSERT_TRUE(catalog.ReferencePointPosition(antenna, mark, out));
  EXPECT_DOUBLE_EQ(out.height, 501.5);
  // A mark without its height has no position over it.
  EXPECT_FALSE(catalog.PhaseCentrePosition(antenna, {-33.5, -70.25, 500.0, 3}, out));
  // The 3 used above lacks the bit of value 4, and 6 lacks the bit of value 1. Either gap is
  // enough to refuse the position.
  EXPECT_FALSE(catalog.ReferencePointPosition(antenna, {-33.5, -70.25, 500.0, 6}, out));
}

TEST(AntennaCatalog, UnknownAntennaIsItsOwnNameWithoutInputOrEntry) {
  CMemoryAntennaCatalog catalog;
  const AntennaRecord antenna = Antenna(L"NOT-LISTED", 2.0);
  // An unlisted antenna must give -1, because 0 already means an external input. The text and
  // offset queries still answer from the record itself: its name, and its height of 2.0 with
  // nothing added.
  EXPECT_EQ(catalog.InputKind(antenna), -1);
  EXPECT_FALSE(catalog.FindAntenna(antenna).has_value());
  EXPECT_EQ(catalog.IdentifierText(antenna), L"NOT-LISTED");
  EXPECT_TRUE(catalog.SerialNumber(antenna).IsEmpty());
  EXPECT_DOUBLE_EQ(catalog.PhaseCentreOffset(antenna), 2.0);
  // Names match exactly.
  catalog.Add(L"not-listed", AntennaCatalogRow{});
  EXPECT_FALSE(catalog.FindAntenna(antenna).has_value());
}

TEST(AntennaCatalog, ReceivedBasesFindTheirAntennasByNameOrCmrType) {
  CMemoryAntennaCatalog catalog;
  AntennaCatalogRow named;
  named.identifier = L"NAMED";
  named.cmrType = 12;
  catalog.Add(L"ANT-100 NONE", named);
  AntennaCatalogRow untyped;
  untyped.identifier = L"UNTYPED";
  catalog.Add(L"ANT-200", untyped);
  // Stored with its trailing blanks, to show that these belong to the catalogue name and are not
  // stripped when the row is added.
  AntennaCatalogRow padded;
  padded.identifier = L"PADDED";
  catalog.Add(L"ANT-300   ", padded);

  // Extra blanks are forgiven at the end of the name searched for, never in the stored one.
  // "ANT-100 NONE" followed by blanks finds its row, but "ANT-300" doesn't find the row stored as
  // "ANT-300   ". A leading blank, another case or a mere beginning of a name finds nothing.
  const struct {
    const wchar_t* name;
    const wchar_t* found;  // null: none
  } byName[] = {
      {L"ANT-100 NONE", L"NAMED"}, {L"ANT-100 NONE        ", L"NAMED"},  // padded to the received width
      {L"ANT-300   ", L"PADDED"},  {L"ANT-300", nullptr},
      {L" ANT-200", nullptr},      {L"ant-200", nullptr},
      {L"ANT-100", nullptr},       {L"", nullptr},
      {L"UNKNOWN", nullptr},
  };
  for (const auto& row : byName) {
    // The name is put in quotes so that leading and trailing blanks can be seen in a failure
    // message.
    SCOPED_TRACE(std::wstring(L"'") + row.name + L"'");
    const AntennaCatalogRow* found = catalog.FindByName(row.name);
    if (row.found == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->identifier, row.found);
  }
  ASSERT_NE(catalog.FindByNumber(12), nullptr);
  EXPECT_EQ(catalog.FindByNumber(12)->identifier, L"NAMED");
  // A row without a CMR type of its own is found by no number.
  EXPECT_EQ(catalog.FindByNumber(0), nullptr);
  EXPECT_EQ(catalog.FindByNumber(7), nullptr);

  // A catalogue that holds no antennas for received bases.
  cfgkit::FakeAntennaCatalog none;
  EXPECT_EQ(none.FindByName(L"ANT-100 NONE"), nullptr);
  EXPECT_EQ(none.FindByNumber(12), nullptr);
}

TEST(AntennaCatalog, RowsSayHowHeightsConvertAndPointsLie) {
  const CMemoryAntennaCatalog catalog;
  AntennaCatalogRow row;
  row.phaseCentreHeight = 0.0664;
  // The phase centre height doesn't count as a height conversion. Without one the height comes
  // back unchanged, which is why it is compared exactly; with 0.034 set, 1.5 becomes 1.534.
  EXPECT_FALSE(catalog.NeedsHeightConversion(row));
  EXPECT_EQ(catalog.ConvertHeight(row, 1.5), 1.5);
  row.heightConversion = 0.034;
  EXPECT_TRUE(catalog.NeedsHeightConversion(row));
  EXPECT_DOUBLE_EQ(catalog.ConvertHeight(row, 1.5), 1.534);
  // The vertical offset is the phase centre height and isn't affected by the conversion set just
  // above.
  EXPECT_EQ(catalog.VerticalOffset(row), 0.0664);

  AntennaPoint lower;
  lower.latitude = -33.5;
  lower.longitude = 151.25;
  lower.height = 20.0;
  AntennaPoint upper;
  // This catalogue copies the point as it is. The height stays 20.0 although the row has both a
  // phase centre height and a conversion, and the result's word is set to 7. The way down copies
  // too, so 25.0 replaces the 20.0 in lower.
  catalog.DeriveUpperPoint(row, lower, upper);
  EXPECT_EQ(upper.latitude, -33.5);
  EXPECT_EQ(upper.longitude, 151.25);
  EXPECT_EQ(upper.height, 20.0);
  EXPECT_EQ(upper.word, 7u);
  upper.height = 25.0;
  catalog.DeriveLowerPoint(row, upper, lower);
  EXPECT_EQ(lower.height, 25.0);
}

TEST(AntennaCatalog, IdentifierPrefixesHaveDefaultsAndCanBeSet) {
  CMemoryAntennaCatalog catalog;
  EXPECT_EQ(catalog.IdentifierPrefix(0), CMemoryAntennaCatalog::kMakerPrefix);
  EXPECT_EQ(catalog.IdentifierPrefix(1), CMemoryAntennaCatalog::kSecondBrandPrefix);
  catalog.SetIdentifierPrefixes('a', 'b');
  // Index 2 shares the first prefix with index 0, while index 1 has the second one. Setting the
  // prefixes replaces both defaults.
  EXPECT_EQ(catalog.IdentifierPrefix(2), 'a');
  EXPECT_EQ(catalog.IdentifierPrefix(1), 'b');
}

TEST(AntennaCatalog, FileIsReadWithDotDecimalsAndBadSectionsLeftOut) {
  TempDir dir;
  // Nine sections, of which the six named BAD must drop out and three remain. One unreadable value
  // costs the whole section: two or four offsets instead of three, a decimal comma, or a word
  // other than those known. An unknown key such as "future", or a line before the first section,
  // is skipped and does no harm to the rest.
  WriteText(dir.file("antennas.ini"),
            "; test antennas\n"
            "stray = before any section\n"
            "[ANT-100 NONE]\n"
            "id = ANT-100\n"
            "serial = 12345\n"
            "input = int\n"
            "l2l1 = 0.001,-0.002,0.0030\n"
            "cmr = 7\n"
            "phase = 0.0664\n"
            "test = 1\n"
            "future = ignored\n"
            "[ANT-200]\n"
            "input = ext\n"
            "[BAD-L2L1]\n"
            "l2l1 = 0.001,0.002\n"
            "[BAD-L2L1-FOUR]\n"
            "l2l1 = 1,2,3,4\n"
            "[BAD-COMMA]\n"
            "phase = 0,5\n"
            "[BAD-INPUT]\n"
            "input = external\n"
            "[BAD-TEST]\n"
            "test = yes\n"
            "[MARKED]\n"
            "cmr = 9\n"
            "convert = 0.034\n"
            "[BAD-CONVERT]\n"
            "convert = 0,034\n");
  // Must be in force before the catalogue is built, since the file is to be read under it. Number
  // parsing that follows the locale would stop at the dot and read 0.0664 as 0.
  ScopedDecimalComma comma;
  const CFileAntennaCatalog catalog(dir.file("antennas.ini"));
  EXPECT_EQ(catalog.Size(), 3u);

  const AntennaRecord first = Antenna(L"ANT-100 NONE", 1.0);
  EXPECT_EQ(catalog.InputKind(first), 1);
  const std::optional<AntennaCatalogEntry> entry = catalog.FindAntenna(first);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->phaseOffsets, (std::array<double, 3>{0.001, -0.002, 0.003}));
  EXPECT_EQ(entry->cmrType, 7);
  EXPECT_FALSE(entry->noOwnSerial);
  EXPECT_TRUE(entry->ownTest);
  EXPECT_EQ(catalog.IdentifierText(first), L"ANT-100");
  EXPECT_DOUBLE_EQ(catalog.PhaseCentreOffset(first), 1.0664);

  // Keys left out keep their defaults; the identifier is the section name.
  const AntennaRecord second = Antenna(L"ANT-200");
  EXPECT_EQ(catalog.InputKind(second), 0);
  ASSERT_TRUE(catalog.FindAntenna(second).has_value());
  // The section has no serial key, so the entry reports an antenna without a serial of its own;
  // ANT-100 NONE has one and reports false.
  EXPECT_TRUE(catalog.FindAntenna(second)->noOwnSerial);
  EXPECT_FALSE(catalog.FindAntenna(second)->ownTest);
  EXPECT_EQ(catalog.IdentifierText(second), L"ANT-200");
  EXPECT_FALSE(catalog.FindAntenna(Antenna(L"BAD-COMMA")).has_value());

  // What a received base's antenna is found by.
  const AntennaCatalogRow* marked = catalog.FindByName(L"MARKED              ");
  ASSERT_NE(marked, nullptr);
  // Pointers are compared, so both lookups must lead to the same stored row and not merely to
  // equal ones.
  EXPECT_EQ(catalog.FindByNumber(9), marked);
  EXPECT_EQ(catalog.FindByNumber(7), catalog.FindByName(L"ANT-100 NONE"));
  EXPECT_TRUE(catalog.NeedsHeightConversion(*marked));
  EXPECT_DOUBLE_EQ(catalog.ConvertHeight(*marked, 1.0), 1.034);
  EXPECT_FALSE(catalog.NeedsHeightConversion(*catalog.FindByName(L"ANT-200")));
  EXPECT_DOUBLE_EQ(catalog.VerticalOffset(*catalog.FindByName(L"ANT-100 NONE")), 0.0664);
  EXPECT_EQ(catalog.FindByName(L"BAD-CONVERT"), nullptr);
}

TEST(AntennaCatalog, MissingFileGivesAnEmptyCatalogue) {
  TempDir dir;
  const CFileAntennaCatalog catalog(dir.file("none.ini"));
  // A file that can't be found isn't an error for the constructor. Lookups simply find nothing, as
  // for any unlisted antenna.
  EXPECT_EQ(catalog.Size(), 0u);
  EXPECT_EQ(catalog.InputKind(Antenna(L"ANT-200")), -1);
}

TEST(AntennaCatalog, DriverReadsTheDataFoldersCatalogueWhenGivenNone) {
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  ScopedDataFolder folder;
  EXPECT_EQ(CFileAntennaCatalog::DefaultPath(), folder.file("antennas.ini"));
  // The file is written before the receiver exists, so the test holds whether the catalogue is
  // read on construction or at first use. The receiver is given a port but no catalogue.
  WriteText(folder.file("antennas.ini"), "[ANT-200]\ninput = ext\n[ANT-300]\ninput = int\n");
  auto port = std::make_shared<testsupport::RecordingPort>();
  CKVLReceiver receiver;
  receiver.SetPort(port);
  EXPECT_TRUE(receiver.SetAntennaInput(Antenna(L"ANT-300")));
  EXPECT_TRUE(receiver.SetAntennaInput(Antenna(L"ANT-200")));
  EXPECT_FALSE(receiver.SetAntennaInput(Antenna(L"ANT-400")));
  // Exactly two lines, in the order of the calls: the unlisted ANT-400 returned false and sent
  // nothing to the port.
  EXPECT_EQ(port->lines(), (cfgkit::Lines{"%S4A%set,ant/inp,int", "%S4A%set,ant/inp,ext"}));
}

}  // namespace
