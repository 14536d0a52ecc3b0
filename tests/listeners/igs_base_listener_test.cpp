/*
 * Drives the IGS base listener with reference texts and command replies, then reads the base
 * position back. handle() keeps the newest text and posts an event with the context;
 * ReadBasePosition() finds the antenna in the catalogue and fills three points that share latitude
 * and longitude but can differ in height. Which point the height in the text belongs to depends on
 * the base type letter. A text that cannot be read leaves the caller's record as it was.
 */
#include "listeners/igs_base_listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "receiver/antenna_catalog.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/test_message.h"
#include "support/text_frames.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using testsupport::RpMessage;
using Events = std::vector<RecordingEventSink::Event>;

constexpr std::uint32_t kContext = 1;
constexpr double kTolerance = 1e-9;
constexpr double kLatitude = 55.0 + 45.0 / 60.0 + 1.5 / 3600.0;
constexpr double kLongitude = 37.0 + 37.0 / 60.0;

// A reference text at 150 m with a measured height of 1.5 m.
std::string Text(char baseType, char heightKind, const std::string& antenna) {
  // The tenth field is the base type, the twelfth (17) becomes baseIdentifier, the thirteenth
  // names the antenna and the last (3) becomes lastNumber. Height kind V marks the 1.500 as
  // vertical.
  return std::string("{W84,N55d45m1.5s,E37d37m0s,150.000,") + heightKind + ",1.500,x,0,0," + baseType +
         ",x,17," + antenna + ",x,\"d\",3}";
}

AntennaCatalogRow Row(const wchar_t* identifier, double phaseCentreHeight) {
  AntennaCatalogRow row;
  row.identifier = identifier;
  row.phaseCentreHeight = phaseCentreHeight;
  return row;
}

std::shared_ptr<CMemoryAntennaCatalog> Catalogue(bool withUnknown) {
  auto catalog = std::make_shared<CMemoryAntennaCatalog>();
  catalog->Add(L"ANTNAME", Row(L"ANTNAME", 0.1));
  // The key is the first 20 characters of the long name used below; the row calls itself CUT so
  // that the test can tell which row was found.
  catalog->Add(L"LONGNAMELONGERTHANTW", Row(L"CUT", 0.3));
  AntennaCatalogRow cmr = Row(L"CMR-ANT", 0.2);
  // A base of type C gives its antenna as a number, which is matched with cmrType and not with the
  // key.
  cmr.cmrType = 12;
  catalog->Add(L"CMR-ANT", cmr);
  AntennaCatalogRow marked = Row(L"MARKED", 0.1);
  marked.heightConversion = 0.01;
  catalog->Add(L"MARKED", marked);
  // Fallback for names and numbers without an entry; without this row such a base gets a null
  // antenna.
  if (withUnknown) catalog->Add(CVrnStringW(IAntennaCatalog::kUnknownAntenna), Row(L"UNKNOWN", 0.05));
  return catalog;
}

class IgsBaseListenerTest : public ::testing::Test {
 protected:
  IgsBaseListenerTest() : listener(CreateIgsBaseListener(sink, kContext)) {}

  // The record as the session makes it, before a reading.
  static ReceivedBasePosition Sentinel() {
    // Values that no text here yields, so a field changed by a failed reading, or left alone by a
    // good one, shows up.
    ReceivedBasePosition record;
    record.baseIdentifier = 99;
    record.lastNumber = 98;
    record.baseType = 97;
    record.upperPoint.height = 96;
    return record;
  }
  static void ExpectSentinel(const ReceivedBasePosition& record) {
    EXPECT_EQ(record.baseIdentifier, 99);
    EXPECT_EQ(record.lastNumber, 98);
    EXPECT_EQ(record.baseType, 97);
    EXPECT_EQ(record.upperPoint.height, 96);
    EXPECT_EQ(record.antenna, nullptr);
  }

  // Must stay declared before listener: members are initialised in this order, and the constructor
  // passes sink on.
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CIgsBaseListener> listener;
};

TEST_F(IgsBaseListenerTest, EachReferenceTextIsAnnouncedWithTheContext) {
  EXPECT_TRUE(listener->handle(RpMessage(Text('R', 'V', "ANT1")).get()));
  EXPECT_TRUE(listener->handle(RpMessage("").get()));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5026), kContext, 0), Posted(AppMessage(5026), kContext, 0)}));
  EXPECT_FALSE(listener->handle(testsupport::TxMessage(Text('R', 'V', "ANT1")).get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(listener->isOwnedByList());
}

TEST_F(IgsBaseListenerTest, TheBaseClassIsTheLastClassAnswer) {
  EXPECT_TRUE(listener->GetBaseClassText().empty());
  EXPECT_TRUE(listener->handle(Reply("ROVER_IGS_BASE", " VRS \r\n").get()));
  EXPECT_EQ(listener->GetBaseClassText(), L"VRS");
  // Neither an error nor a reply to another command replaces the stored class, and neither posts
  // an event. The stored text has lost its blanks and line end.
  EXPECT_FALSE(listener->handle(Error("ROVER_IGS_BASE", "no base").get()));
  EXPECT_FALSE(listener->handle(Reply("ROVER_IGS", "x").get()));
  EXPECT_EQ(listener->GetBaseClassText(), L"VRS");
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5024), kContext, 0)}));
}

TEST_F(IgsBaseListenerTest, BasePositionsFollowTheBaseTypeAndItsAntenna) {
  const struct {
    const char* name;
    char baseType;
    char heightKind;
    std::string antenna;
    // R gives 1, A gives 2, T gives 3 and C gives 4; other letters, lower-case ones too, give 0.
    std::int32_t typeCode;
    const wchar_t* found;  // the identifier of the row
    // For A and T the 150 is the lower point, and upper is 150 + 0.1 = 150.1. For the other
    // letters it is the upper point, and lower is 150 - 0.1 = 149.9. Reduced is 150 - 1.5 = 148.5
    // with V, otherwise the lower height. MARKED on A or T adds 0.01 to the height and to the
    // measured 1.5, so 150.01 - 1.51 is still 148.5.
    double upper, lower, reduced;
  } rows[] = {
      {"brand letter, padded name", 'R', 'V', "sANTNAME", 1, L"ANTNAME", 150.0, 149.9, 148.5},
      {"other brand letter", 'R', 'V', "jANTNAME", 1, L"ANTNAME", 150.0, 149.9, 148.5},
      {"plain name as it stands", 'R', 'V', "ANTNAME", 1, L"ANTNAME", 150.0, 149.9, 148.5},
      {"not vertical: reduced is lower", 'R', 'S', "sANTNAME", 1, L"ANTNAME", 150.0, 149.9, 149.9},
      {"long name cut to 20", 'R', 'V', "jLONGNAMELONGERTHANTWENTY", 1, L"CUT", 150.0, 149.7, 148.5},
      {"unknown name", 'R', 'V', "xANTNAME", 1, L"UNKNOWN", 150.0, 149.95, 148.5},
      {"CMR base by number", 'C', 'V', "12", 4, L"CMR-ANT", 150.0, 149.8, 148.5},
      {"CMR base by leading number", 'C', 'V', "12 ANT", 4, L"CMR-ANT", 150.0, 149.8, 148.5},
      {"CMR base, number not known", 'C', 'V', "99", 4, L"UNKNOWN", 150.0, 149.95, 148.5},
      {"CMR base, a name is number 0", 'C', 'V', "sANTNAME", 4, L"UNKNOWN", 150.0, 149.95, 148.5},
      {"type A: upper from lower", 'A', 'V', "sANTNAME", 2, L"ANTNAME", 150.1, 150.0, 148.5},
      // Both heights measured to the antenna's mark are converted.
      {"type A, heights converted", 'A', 'V', "sMARKED", 2, L"MARKED", 150.11, 150.01, 148.5},
      {"type T, not vertical", 'T', 'S', "sMARKED", 3, L"MARKED", 150.11, 150.01, 150.01},
      // Other types take the height as the upper point's, unconverted.
      {"type R, no conversion", 'R', 'V', "sMARKED", 1, L"MARKED", 150.0, 149.9, 148.5},
      {"unknown type letter", 'Q', 'V', "sANTNAME", 0, L"ANTNAME", 150.0, 149.9, 148.5},
      {"lower-case type letter", 'a', 'V', "sANTNAME", 0, L"ANTNAME", 150.0, 149.9, 148.5},
  };
  listener->setAntennaCatalog(Catalogue(true));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(listener->handle(RpMessage(Text(row.baseType, row.heightKind, row.antenna)).get()));
    ReceivedBasePosition record = Sentinel();
    ASSERT_TRUE(listener->ReadBasePosition(record));
    EXPECT_EQ(record.baseType, row.typeCode);
    EXPECT_EQ(record.baseIdentifier, 17);
    EXPECT_EQ(record.lastNumber, 3);
    ASSERT_NE(record.antenna, nullptr);
    EXPECT_EQ(record.antenna->identifier, row.found);
    EXPECT_NEAR(record.upperPoint.height, row.upper, kTolerance);
    EXPECT_NEAR(record.lowerPoint.height, row.lower, kTolerance);
    EXPECT_NEAR(record.reducedPoint.height, row.reduced, kTolerance);
    for (const ReceivedBasePosition::Point* point :
         {&record.upperPoint, &record.lowerPoint, &record.reducedPoint}) {
      EXPECT_NEAR(point->latitude, kLatitude, kTolerance);
      EXPECT_NEAR(point->longitude, kLongitude, kTolerance);
      EXPECT_EQ(point->word, 7u);
    }
  }
}

TEST_F(IgsBaseListenerTest, WithoutAnAntennaThePointsAreOneExceptTheReduction) {
  listener->setAntennaCatalog(Catalogue(false));
  for (const char* antenna : {"xANTNAME", ""}) {
    SCOPED_TRACE(antenna);
    // The shorter text stops after the identifier 17: it has no antenna name and no last number,
    // which then reads as -1. Its S and W make latitude and longitude negative.
    const std::string text =
        *antenna != 0 ? Text('A', 'V', antenna) : "{W84,S55d45m1.5s,W37d37m0s,150.000,V,1.500,x,0,0,A,x,17";
    ASSERT_TRUE(listener->handle(RpMessage(text).get()));
    ReceivedBasePosition record = Sentinel();
    ASSERT_TRUE(listener->ReadBasePosition(record));
    EXPECT_EQ(record.antenna, nullptr);
    // Without a phase centre height both points keep the height of the text; the reduction needs
    // no antenna, 150 - 1.5 = 148.5.
    EXPECT_EQ(record.upperPoint.height, 150.0);
    EXPECT_EQ(record.lowerPoint.height, 150.0);
    EXPECT_DOUBLE_EQ(record.reducedPoint.height, 148.5);
    EXPECT_EQ(record.lastNumber, *antenna != 0 ? 3 : -1);
    const double sign = *antenna != 0 ? 1.0 : -1.0;
    EXPECT_NEAR(record.lowerPoint.latitude, sign * kLatitude, kTolerance);
    EXPECT_NEAR(record.lowerPoint.longitude, sign * kLongitude, kTolerance);
  }
}

TEST_F(IgsBaseListenerTest, NoPositionWithoutAReadableTextAndTheRecordIsUntouched) {
  listener->setAntennaCatalog(Catalogue(true));
  ReceivedBasePosition record = Sentinel();
  EXPECT_FALSE(listener->ReadBasePosition(record)) << "no text yet";
  ExpectSentinel(record);
  // Among these are a text without its opening brace, one that ends before the identifier, a
  // latitude of 95 degrees and a height that is not a number.
  const std::string refused[] = {
      "",
      "{W84,",
      "W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,17,ANT1,x,\"d\",3}",
      "{W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,",
      "{W84,N95d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,17,ANT1,x,\"d\",3}",
      "{W84,N55d45m1.5s,E37d37m0s,nan,V,1.500,x,0,0,R,x,17,ANT1,x,\"d\",3}",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    // handle() takes these texts too; only ReadBasePosition() tells whether one can be read.
    ASSERT_TRUE(listener->handle(RpMessage(text).get()));
    EXPECT_FALSE(listener->ReadBasePosition(record));
    ExpectSentinel(record);
  }
}

TEST_F(IgsBaseListenerTest, TheNewestTextIsReadAsOftenAsAsked) {
  listener->setAntennaCatalog(Catalogue(true));
  ASSERT_TRUE(listener->handle(RpMessage(Text('R', 'V', "sANTNAME")).get()));
  ASSERT_TRUE(listener->handle(RpMessage(Text('A', 'V', "sANTNAME")).get()));
  // Reading does not use the text up: the second round must give the same type A record, 150 +
  // 0.1, and nothing of the R text before it.
  for (int i = 0; i < 2; ++i) {
    ReceivedBasePosition record;
    ASSERT_TRUE(listener->ReadBasePosition(record));
    EXPECT_EQ(record.baseType, 2);
    EXPECT_NEAR(record.upperPoint.height, 150.1, kTolerance);
  }
  // A third text goes into the slot the first one left.
  ASSERT_TRUE(listener->handle(RpMessage(Text('T', 'V', "sANTNAME")).get()));
  ReceivedBasePosition record;
  ASSERT_TRUE(listener->ReadBasePosition(record));
  EXPECT_EQ(record.baseType, 3);
  ASSERT_TRUE(listener->handle(RpMessage("").get()));
  EXPECT_FALSE(listener->ReadBasePosition(record));
}

TEST_F(IgsBaseListenerTest, ARecordKeepsItsAntennaAfterTheListenerAndItsCatalogueGo) {
  // The test keeps no pointer to the catalogue, so after the reset the record's own hold on the
  // row must keep it alive.
  listener->setAntennaCatalog(Catalogue(true));
  ASSERT_TRUE(listener->handle(RpMessage(Text('R', 'V', "sANTNAME")).get()));
  ReceivedBasePosition record;
  ASSERT_TRUE(listener->ReadBasePosition(record));
  listener.reset();
  ASSERT_NE(record.antenna, nullptr);
  EXPECT_EQ(record.antenna->identifier, L"ANTNAME");
  EXPECT_EQ(record.antenna->phaseCentreHeight, 0.1);
}

TEST_F(IgsBaseListenerTest, TheDataFoldersCatalogueIsReadWhenNoneIsGiven) {
  testsupport::ScopedDataFolder folder;
  // The fixture has already made the listener when this file is written, so the catalogue has to
  // be loaded later than construction, at the latest when a position is read.
  testsupport::WriteText(
      folder.file("antennas.ini"),
      "[ANTNAME]\nphase = 0.25\n[UNKNOWN]\nphase = 0.5\n[MARKED]\nphase = 0.1\nconvert = 0.02\n");
  const struct {
    char baseType;
    const char* antenna;
    // ANTNAME gives 150 - 0.25 = 149.75. OTHER has no section and takes UNKNOWN, 150 - 0.5 =
    // 149.5. MARKED on type A gives 150 + 0.02 = 150.02 for lower and 0.1 more for upper.
    double upper, lower;
  } rows[] = {
      {'R', "sANTNAME", 150.0, 149.75},
      {'R', "sOTHER", 150.0, 149.5},
      {'A', "sMARKED", 150.12, 150.02},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.antenna);
    ASSERT_TRUE(listener->handle(RpMessage(Text(row.baseType, 'V', row.antenna)).get()));
    ReceivedBasePosition record;
    ASSERT_TRUE(listener->ReadBasePosition(record));
    EXPECT_NEAR(record.upperPoint.height, row.upper, kTolerance);
    EXPECT_NEAR(record.lowerPoint.height, row.lower, kTolerance);
    EXPECT_NEAR(record.reducedPoint.height, 148.5, kTolerance);
  }
}

}  // namespace
