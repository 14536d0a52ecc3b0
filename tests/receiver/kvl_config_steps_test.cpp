// Configuration steps on the wire: antenna, base position and keep-position;
// turn-off, masks, satellite systems, signal tracking and multipath; and the
// message-set and system helpers they call.
#include "receiver/kvl_config_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config_steps_kit.h"
#include "platform/app_settings.h"
#include "receiver/receiver_conditions.h"
#include "support/test_owner.h"

namespace {

using cfgkit::ConfigReceiver;
using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using vrn::comm::vrn_ports::IPort;

using ConfigStepsTest = cfgkit::ConfigTest;

// Takes the first n expected lines, mostly to say what the port accepted before a refusal. n must
// not exceed the size of the list, because the end iterator is worked out without a check. The
// refusal loops pass k - 1 with k no larger than the size, which keeps within that.
Lines Head(const Lines& lines, std::size_t n) {
  return Lines(lines.begin(), lines.begin() + static_cast<long>(n));
}

// Looks for an exact match anywhere in the list, so it says nothing about order or about what else
// was sent. Tests that care about the order compare the whole list instead.
bool Holds(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- The position text -----------------------------------------------------------

TEST_F(ConfigStepsTest, PositionTextCarriesTheHemispheresInAnyLocale) {
  // The expected texts are written out by hand, not formatted, so a fault in the formatter cannot
  // hide in them. Both angles carry eleven decimals: 5.5 south becomes "S 5.50000000000", padded
  // with a space, while 7.125 east becomes "E007.12500000000", padded with zeros. The height has
  // five decimals and always shows its sign, so 0.0 gives "+0.00000".
  const struct {
    double latitude, longitude, height;
    const char* text;
  } rows[] = {
      // South and west: the letters carry the signs, the latitude is 14 wide
      // and the longitude zero-padded to 15.
      {-33.5, -70.25, 512.3, "{W84,S33.50000000000d0m0s,W070.25000000000d0m0s,+512.30000}"},
      {12.25, 7.125, -3.5, "{W84,N12.25000000000d0m0s,E007.12500000000d0m0s,-3.50000}"},
      {-5.5, 145.75, 0.0, "{W84,S 5.50000000000d0m0s,E145.75000000000d0m0s,+0.00000}"},
      // Zero, even a negative one, is north and east.
      {0.0, -0.0, 10.0, "{W84,N 0.00000000000d0m0s,E000.00000000000d0m0s,+10.00000}"},
  };
  ScopedDecimalComma comma;
  // Without a locale that writes a decimal comma the rows would pass even if the text followed the
  // locale, so the test reports a skip instead of a pass. GTEST_SKIP returns from the test body,
  // so the antenna name check at the end does not run then either.
  if (!comma.available()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  for (const auto& row : rows)
    EXPECT_EQ(FormatWgs84Position(row.latitude, row.longitude, row.height), row.text) << row.text;
  AntennaRecord antenna;
  antenna.name = L"ANT-1";
  EXPECT_EQ(GetAntennaRecordName(antenna), L"ANT-1");
}

// ---- Reference antenna --------------------------------------------------------------

// A base on a 1019 with an external antenna whose entry passes its own test.
void BaseAntenna(Rig& rig, GnssSettings& s) {
  rig.receiver.setModel(1019);
  // The input code chooses the first line of the step: 0 is the external input and 1 the internal
  // one. With any third value, such as the 2 in a row below, neither the input line nor the L2
  // line is expected.
  rig.catalog->input = 0;
  // The two offsets differ on purpose, so that the expected text shows which one was used. With
  // the entry below the ARP line carries 1.500000, the phase centre offset; once the entry is gone
  // it carries 1.250000, the reference point offset.
  rig.catalog->phaseCentreOffset = 1.5;
  rig.catalog->referencePointOffset = 1.25;
  s.role = 2;
  // The blanks around the name must not reach the wire: the identifier line expects "xBASE-1". The
  // catalogue entry is filed under the name as it stands in the settings, blanks included, so a
  // lookup with a trimmed name would miss it.
  s.antenna.name = L"  BASE-1 ";
  s.antennaSerial = L"SET-SN";
  AntennaCatalogEntry entry;
  entry.phaseOffsets = {0.001, -0.002, 0.03};
  entry.cmrType = 7;
  // While this is false the serial line carries the catalogue's CAT-SN. A row below sets it to
  // true, and then the SET-SN from the settings goes out instead.
  entry.noOwnSerial = false;
  entry.ownTest = true;
  rig.catalog->entries[s.antenna.name.str()] = entry;
}

// The full sequence for the set-up made by BaseAntenna, which the rows below edit by position: 0
// is the input, 1 the L2 switch, 2 the L2-L1 offsets, 3 the identifier, 4 the serial number, 5 the
// CMR type, 6 and 7 the height offsets. A line added or moved here shifts those positions, so the
// edits and the Head counts must be changed with it.
const Lines kBaseAntennaLines = {
    "set,ant/inp,ext",
    "set,dev/rf/l2/,on",
    "%CTrANTENNAL2L1%set,ref/ant/l2_l1,{0.0010,-0.0020,0.0300}",
    "%CTrANTENNAREFID%set,ref/ant/id,xBASE-1",
    "set,ref/ant/sernum,CAT-SN",
    "%CTrANTENNABASE4cmr%set,cmr/base/ant/type,7",
    "%CTrBASEANTOFFS1%set,ref/ant/offs,{0.000000,0.000000,1.500000}",
    "%CTrBASEANTOFFS2%set,ref/ant/arpoffs,{0.000000,0.000000,1.500000}",
};

// Each row makes one change to the base set-up and gives the complete list expected after it.
// Comparing whole lists catches a line too many or in the wrong place as well as a missing one.
TEST_F(ConfigStepsTest, ReferenceAntennaLinesFollowInputModelRoleAndCatalogue) {
  struct Row {
    const char* name;
    std::function<void(Rig&, GnssSettings&)> change;
    Lines lines;
  };
  const Row rows[] = {
      {"base, external, on a 1019", [](Rig&, GnssSettings&) {}, kBaseAntennaLines},
      {"internal on a 1019", [](Rig& r, GnssSettings&) { r.catalog->input = 1; },
       [] {
         Lines l = kBaseAntennaLines;
         // The internal input also turns the L2 switch off, so two lines change together. Both
         // appear because the model is still 1019.
         l[0] = "set,ant/inp,int";
         l[1] = "set,dev/rf/l2/,off";
         return l;
       }()},
      {"external on another model", [](Rig& r, GnssSettings&) { r.receiver.setModel(1030); },
       [] {
         Lines l = kBaseAntennaLines;
         // The L2 switch is expected on a 1019 only; with model 1030 the remaining seven lines
         // stay as they were.
         l.erase(l.begin() + 1);
         return l;
       }()},
      {"neither input: the step goes on", [](Rig& r, GnssSettings&) { r.catalog->input = 2; },
       Lines(kBaseAntennaLines.begin() + 2, kBaseAntennaLines.end())},
      {"station set-up skipped", [](Rig&, GnssSettings& s) { s.skipStationSetup = 1; },
       Head(kBaseAntennaLines, 2)},
      {"second brand", [](Rig&, GnssSettings& s) { s.antenna.kind = 1; },
       [] {
         Lines l = kBaseAntennaLines;
         // The letter before the name follows the antenna kind: x for the default kind and y for
         // kind 1. The name after it is trimmed in the same way.
         l[3] = "%CTrANTENNAREFID%set,ref/ant/id,yBASE-1";
         return l;
       }()},
      {"role 0 takes the catalogue identifier and the CMR step", [](Rig&, GnssSettings& s) { s.role = 0; },
       [] {
         Lines l = kBaseAntennaLines;
         // Only the identifier differs from a base: role 0 takes CAT-ID from the catalogue
         // although the antenna has a name and an entry. The CMR type and both offset lines still
         // follow.
         l[3] = "%CTrANTENNAREFID%set,ref/ant/id,CAT-ID";
         return l;
       }()},
      {"rover", [](Rig&, GnssSettings& s) { s.role = 1; },
       [] {
         // A rover shares the first five lines and then leaves the base's path: the CMR type and
         // height offsets give way to the two lines of SetRoverBaseAntennaOffsets. This set-up
         // names no base antenna, so the offsets there are zeros.
         Lines l = Head(kBaseAntennaLines, 5);
         l[3] = "%CTrANTENNAREFID%set,ref/ant/id,CAT-ID";
         l.push_back("%CTrANTENNARVR3a%set,rover/base/ant/fix/l2_l1,{0.0000,0.0000,0.0000}");
         l.push_back("%RVRANTBASESRC%set,rover/base/ant/cur,got");
         return l;
       }()},
      {"role 3 ends after the serial number", [](Rig&, GnssSettings& s) { s.role = 3; },
       [] {
         Lines l = Head(kBaseAntennaLines, 5);
         l[3] = "%CTrANTENNAREFID%set,ref/ant/id,CAT-ID";
         return l;
       }()},
      {"not in the catalogue",
       [](Rig& r, GnssSettings&) { r.catalog->entries.clear(); },
       {"set,ant/inp,ext", "set,dev/rf/l2/,on", "%CTrANTENNAL2L1%set,ref/ant/l2_l1,{0.0000,0.0000,0.0000}",
        "%CTrANTENNAREFID%set,ref/ant/id,CAT-ID", "set,ref/ant/sernum,SET-SN",
        "%CTrANTENNABASE4cmr%set,cmr/base/ant/type,0",
        "%CTrBASEANTOFFS1%set,ref/ant/offs,{0.000000,0.000000,1.500000}",
        "%CTrBASEANTOFFS2%set,ref/ant/arpoffs,{0.000000,0.000000,1.250000}"}},
      {"no serial anywhere",
       [](Rig& r, GnssSettings& s) {
         // With no entry the serial comes from the settings, and here that is empty too. The
         // serial line is then left out altogether, not sent with an empty value, and the step
         // goes on with the CMR type.
         r.catalog->entries.clear();
         s.antennaSerial = L"";
       },
       {"set,ant/inp,ext", "set,dev/rf/l2/,on", "%CTrANTENNAL2L1%set,ref/ant/l2_l1,{0.0000,0.0000,0.0000}",
        "%CTrANTENNAREFID%set,ref/ant/id,CAT-ID", "%CTrANTENNABASE4cmr%set,cmr/base/ant/type,0",
        "%CTrBASEANTOFFS1%set,ref/ant/offs,{0.000000,0.000000,1.500000}",
        "%CTrBASEANTOFFS2%set,ref/ant/arpoffs,{0.000000,0.000000,1.250000}"}},
      {"entry without a serial of its own",
       [](Rig& r, GnssSettings& s) { r.catalog->entries[s.antenna.name.str()].noOwnSerial = true; },
       [] {
         Lines l = kBaseAntennaLines;
         l[4] = "set,ref/ant/sernum,SET-SN";
         return l;
       }()},
      {"a 1017 base has no CMR type", [](Rig& r, GnssSettings&) { r.receiver.setModel(1017); },
       [] {
         // Five lines are taken first and the L2 switch is removed afterwards, which leaves input,
         // L2-L1 offsets, identifier and serial number. The two height offset lines are missing on
         // a 1017 as well as the CMR type.
         Lines l = Head(kBaseAntennaLines, 5);
         l.erase(l.begin() + 1);
         return l;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    GnssSettings s;
    BaseAntenna(rig, s);
    // The change has to come after BaseAntenna, which sets the model, role, names and catalogue
    // entry itself and would overwrite it. The rig and settings are new in each round, so neither
    // lines nor changes carry over to the next row.
    row.change(rig, s);
    rig.receiver.SetReferenceAntenna(s);
    EXPECT_EQ(rig.lines(), row.lines);
  }
}

// Refuses each line of the full sequence in turn. tried() counts the refused write too, while
// lines() holds the accepted ones: for k = 3 the step makes three attempts and two lines are on
// record.
TEST_F(ConfigStepsTest, ReferenceAntennaEndsAtTheRefusedLine) {
  for (std::size_t k = 1; k <= kBaseAntennaLines.size(); ++k) {
    SCOPED_TRACE(k);
    Rig rig;
    GnssSettings s;
    BaseAntenna(rig, s);
    // Writes are counted from 1, hence the loop from 1 up to and including the size of the list.
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    rig.receiver.SetReferenceAntenna(s);
    EXPECT_EQ(rig.tried(), k);
    EXPECT_EQ(rig.lines(), Head(kBaseAntennaLines, k - 1));
  }
}

// A line end inside a text would cut the command in two, and "ID\nset,pos/elm,0" would reach the
// receiver with a mask command as its second line. All texts therefore have to be checked before
// the first write: tried() is 0, so not even the antenna input line, which holds no such text,
// goes out.
TEST_F(ConfigStepsTest, AntennaTextWithALineEndSendsNothingOfTheStep) {
  struct Row {
    const char* name;
    std::function<void(Rig&, GnssSettings&)> change;
  };
  const Row rows[] = {
      {"catalogue identifier with LF",
       [](Rig& r, GnssSettings& s) {
         // Role 1 is needed for this row because a base with a catalogue entry sends its own
         // antenna name, and the catalogue identifier would never be put into a line.
         s.role = 1;
         r.catalog->identifier = L"ID\nset,pos/elm,0";
       }},
      {"base antenna name with CR",
       [](Rig& r, GnssSettings& s) {
         // The entry is copied, not referred to, since clear() destroys the original. Filing it
         // again under the new name keeps the antenna known, so it is the name with the CR that
         // would be sent as the identifier.
         const AntennaCatalogEntry entry = r.catalog->entries.begin()->second;
         r.catalog->entries.clear();
         s.antenna.name = L"BA\rSE";
         r.catalog->entries[s.antenna.name.str()] = entry;
       }},
      {"settings serial with NUL",
       [](Rig& r, GnssSettings& s) {
         r.catalog->entries.clear();
         // The explicit length keeps all four characters: S, N, NUL and x. Built from the pointer
         // alone, the string would end at the NUL and hold a harmless "SN". The entries are
         // cleared first so that the settings' serial is the one used.
         s.antennaSerial = CVrnStringW(std::wstring(L"SN\0x", 4));
       }},
      {"catalogue serial with LF", [](Rig& r, GnssSettings&) { r.catalog->serial = L"SN\n"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    GnssSettings s;
    BaseAntenna(rig, s);
    row.change(rig, s);
    rig.receiver.SetReferenceAntenna(s);
    EXPECT_EQ(rig.tried(), 0u);
  }
  // A skipped station set-up sends no text, so none is refused.
  Rig rig;
  GnssSettings s;
  BaseAntenna(rig, s);
  s.skipStationSetup = 1;
  rig.catalog->identifier = L"ID\n";
  rig.receiver.SetReferenceAntenna(s);
  EXPECT_EQ(rig.lines(), Head(kBaseAntennaLines, 2));
}

// The base antenna's offsets go out only if they are asked for and both antennas are in the
// catalogue; if one of the three is missing, zeros are sent, so the line itself is still there.
// Whether the second line says got or fix depends on the correction format alone: formats 1 and 3
// give got, 0 and 4 give fix.
TEST_F(ConfigStepsTest, RoverTakesTheBaseAntennaOffsetsOnlyWhenBothAntennasAreKnown) {
  struct Row {
    const char* name;
    std::int32_t model;
    bool setOffsets;
    bool ownKnown;
    bool baseKnown;
    std::int32_t correctionFormat;
    Lines lines;
  };
  const char* zeros = "%CTrANTENNARVR3a%set,rover/base/ant/fix/l2_l1,{0.0000,0.0000,0.0000}";
  const char* base = "%CTrANTENNARVR3a%set,rover/base/ant/fix/l2_l1,{0.5000,0.2500,-0.1250}";
  const char* got = "%RVRANTBASESRC%set,rover/base/ant/cur,got";
  const char* fix = "%RVRANTBASESRC%set,rover/base/ant/cur,fix";
  const Row rows[] = {
      {"both known", 1030, true, true, true, 3, {base, got}},
      {"offsets not asked for", 1030, false, true, true, 3, {zeros, got}},
      {"own antenna unknown", 1030, true, false, true, 3, {zeros, got}},
      {"base antenna unknown", 1030, true, true, false, 3, {zeros, got}},
      {"format 1 is received", 1030, true, true, true, 1, {base, got}},
      {"format 0 is fixed", 1030, true, true, true, 0, {base, fix}},
      {"format 4 is fixed", 1030, true, true, true, 4, {base, fix}},
      {"a 1017 sends nothing", 1017, true, true, true, 3, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.receiver.setModel(row.model);
    GnssSettings s;
    s.antenna.name = L"OWN";
    s.receiver.baseAntenna.name = L"BASE";
    s.receiver.setBaseAntennaOffsets = row.setOffsets ? 1 : 0;
    s.receiver.correctionFormat = row.correctionFormat;
    // The own antenna's offsets are 9.0 throughout, a value no row expects. Should the step ever
    // send the own antenna's offsets in place of the base antenna's, the comparison fails at once.
    if (row.ownKnown) rig.catalog->entries[L"OWN"] = AntennaCatalogEntry{{9.0, 9.0, 9.0}, 0, true, false};
    if (row.baseKnown)
      rig.catalog->entries[L"BASE"] = AntennaCatalogEntry{{0.5, 0.25, -0.125}, 0, true, false};
    rig.receiver.SetRoverBaseAntennaOffsets(s);
    EXPECT_EQ(rig.lines(), row.lines);
  }
  Rig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  // Default settings are enough here, since the offsets line is sent with zeros in any case. Its
  // refusal ends the step, so the line with the source is not tried.
  rig.receiver.SetRoverBaseAntennaOffsets(GnssSettings());
  EXPECT_EQ(rig.tried(), 1u);
}

// ---- Base position and keep-position ----------------------------------------------

const char* const kSouthWest = "S33.50000000000d0m0s,W070.25000000000d0m0s";

// Joins texts that are already formatted and does no number formatting of its own. The first
// argument must hold both latitude and longitude with the comma between them, as kSouthWest does;
// the height needs its sign and five decimals.
std::string Position(const char* where, const char* height) {
  return std::string("{W84,") + where + "," + height + "}";
}

// A mark in the south-west on a receiver of the set with the Bluetooth mark
// point; the catalogue computes no positions.
void BaseMark(Rig& rig, GnssSettings& s) {
  rig.receiver.setModel(1030);
  // The heights are chosen to give three different results over the mark at 500: the reference is
  // 500 + 12.3 = 512.3, the ARP is 500 + 1.5 = 501.5 and the mark stays at 500. A mix-up of the
  // three shows in the text.
  rig.catalog->phaseCentreOffset = 12.3;
  s.antenna.name = L"OWN";
  s.antenna.height = 1.5;
  // The last member holds the flags for the parts that are present: 1 for latitude, 2 for
  // longitude and 4 for height, so 7 means a complete position. The rows below drop one part each
  // with 6, 5 and 3.
  s.base.position = {-33.5, -70.25, 500.0, 7};
}

// Reference, ARP and mark in the order they are sent. The order matters to the rows, which cut the
// list short with Head: one line for a 1017, two for a model without the mark point.
const Lines kBaseMarkLines = {
    "%CTrBASEPOS0%set,ref/pos//geo," + Position(kSouthWest, "+512.30000"),
    "%%set,ref/arp//geo," + Position(kSouthWest, "+501.50000"),
    "%CTrBASEMARKPOINT%set,bt/svc/a/pos/geo," + Position(kSouthWest, "+500.00000"),
};

// The result is true when the step got through, even if the model leaves out some lines. It is
// false with nothing sent when a part of the position is missing or the station set-up is skipped.
// The row for the adjusted height expects 512.31880, which is 0.0188 above the plain 512.30000,
// while the ARP and mark lines do not move.
TEST_F(ConfigStepsTest, BasePositionSendsReferenceArpAndMark) {
  struct Row {
    const char* name;
    std::function<void(Rig&, GnssSettings&)> change;
    bool result;
    Lines lines;
  };
  const Row rows[] = {
      {"computations fail: heights over the mark", [](Rig&, GnssSettings&) {}, true, kBaseMarkLines},
      {"the catalogue computes both",
       [](Rig& r, GnssSettings&) {
         // The computed positions lie in the north-east, far from the mark, so it is plain where
         // each line comes from. Reference and ARP take the catalogue's values whole, latitude and
         // longitude included; the third line still carries the mark from the settings.
         r.catalog->phaseCentre = GeodeticPosition{10.0, 20.0, 30.25, 7};
         r.catalog->referencePoint = GeodeticPosition{10.0, 20.0, 29.0, 7};
       },
       true,
       {"%CTrBASEPOS0%set,ref/pos//geo,{W84,N10.00000000000d0m0s,E020.00000000000d0m0s,+30.25000}",
        "%%set,ref/arp//geo,{W84,N10.00000000000d0m0s,E020.00000000000d0m0s,+29.00000}", kBaseMarkLines[2]}},
      {"adjusted height raises the reference only",
       [](Rig&, GnssSettings& s) { s.antenna.adjustHeight = 1; },
       true,
       {"%CTrBASEPOS0%set,ref/pos//geo," + Position(kSouthWest, "+512.31880"), kBaseMarkLines[1],
        kBaseMarkLines[2]}},
      {"own test: the reference is the ARP too",
       [](Rig& r, GnssSettings&) {
         r.catalog->entries[L"OWN"] = AntennaCatalogEntry{{}, 0, true, true};
       },
       true,
       {kBaseMarkLines[0], "%%set,ref/arp//geo," + Position(kSouthWest, "+512.30000"), kBaseMarkLines[2]}},
      {"entry failing its test",
       [](Rig& r, GnssSettings&) { r.catalog->entries[L"OWN"] = AntennaCatalogEntry{}; }, true,
       kBaseMarkLines},
      {"reference announced as ARP",
       [](Rig&, GnssSettings& s) { s.antenna.useReferenceAsArp = 1; },
       true,
       {kBaseMarkLines[0], "%%set,ref/arp//geo," + Position(kSouthWest, "+512.30000"), kBaseMarkLines[2]}},
      {"a 1017 gets no ARP line", [](Rig& r, GnssSettings&) { r.receiver.setModel(1017); }, true,
       Head(kBaseMarkLines, 1)},
      {"outside the mark-point set", [](Rig& r, GnssSettings&) { r.receiver.setModel(1020); }, true,
       Head(kBaseMarkLines, 2)},
      {"latitude missing", [](Rig&, GnssSettings& s) { s.base.position.flags = 6; }, false, {}},
      {"longitude missing", [](Rig&, GnssSettings& s) { s.base.position.flags = 5; }, false, {}},
      {"height missing", [](Rig&, GnssSettings& s) { s.base.position.flags = 3; }, false, {}},
      {"station set-up skipped", [](Rig&, GnssSettings& s) { s.skipStationSetup = 1; }, false, {}},
  };
  // The scope covers all rows, so the coordinates are formatted under a decimal comma where the
  // locale exists. There is no skip here: the expected lines hold in any locale, and the rows are
  // worth checking without it.
  ScopedDecimalComma comma;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    GnssSettings s;
    BaseMark(rig, s);
    row.change(rig, s);
    EXPECT_EQ(rig.receiver.SetBasePosition(s), row.result);
    EXPECT_EQ(rig.lines(), row.lines);
  }
}

// Unlike the antenna step, this one reports a refusal to its caller. A refusal of the last line
// counts as well: for k = 3 two lines have been accepted and the result is still false.
TEST_F(ConfigStepsTest, BasePositionEndsAtTheRefusedLine) {
  for (std::size_t k = 1; k <= kBaseMarkLines.size(); ++k) {
    SCOPED_TRACE(k);
    Rig rig;
    GnssSettings s;
    BaseMark(rig, s);
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    EXPECT_FALSE(rig.receiver.SetBasePosition(s));
    EXPECT_EQ(rig.tried(), k);
  }
  // Command 69 carries the settings.
  Rig rig;
  auto* s = new GnssSettings;
  BaseMark(rig, *s);
  EXPECT_TRUE(rig.receiver.ExecuteCommand(CReceiverCommand(69, s)));
  // The same three lines as from a direct call, which shows that the command adds nothing of its
  // own before or after them.
  EXPECT_EQ(rig.lines(), kBaseMarkLines);
}

// The height sent is that of the mark plus the phase centre offset, 100.0 + 1.75 = 101.75.
// Switched off, the step sends nothing at all, not even a line that turns the fixed position off;
// TurnOffUnusedFunctions has that line.
TEST_F(ConfigStepsTest, KeepPositionHoldsTheMarkPlusTheAntenna) {
  const Lines keep = {"%CTrKPR1%set,ref/pos//geo,{W84,S12.50000000000d0m0s,E145.75000000000d0m0s,+101.75000}",
                      "%CTrKPR2%set,pos/pd/fixpos,on"};
  const struct {
    const char* name;
    bool on;
    bool skip;
    Lines lines;
  } rows[] = {
      {"on", true, false, keep},
      {"off", false, false, {}},
      {"station set-up skipped", true, true, {}},
  };
  ScopedDecimalComma comma;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.catalog->phaseCentreOffset = 1.75;
    GnssSettings s;
    s.receiver.keepPosition = row.on ? 1 : 0;
    s.skipStationSetup = row.skip ? 1 : 0;
    s.receiver.keepLatitude = -12.5;
    s.receiver.keepLongitude = 145.75;
    s.receiver.keepHeight = 100.0;
    rig.receiver.SetKeepPosition(s);
    EXPECT_EQ(rig.lines(), row.lines);
  }
  Rig rig;
  GnssSettings s;
  s.receiver.keepPosition = 1;
  // The position goes out before the switch that makes the receiver hold it. If the position is
  // refused the switch must not follow, or the receiver would hold whatever position it had
  // before.
  rig.port->refuseWrite(1, IPort::PortError);
  rig.receiver.SetKeepPosition(s);
  EXPECT_EQ(rig.tried(), 1u);
}

// ---- Turn-off ------------------------------------------------------------------------

const char* const kMessageSet =
    "kvl/"
    "{DP,SP,DL,CT,UO:{1,10},PI:{1,5},SI:{1,10.00,0,0x23},SS:{1,10.00,0,0x23},GT:0.20,PG:0.20,SG:0.20,LC:0."
    "20}";

// The first two lines belong to the periodic-message step and the other six to the turn-off
// itself. Rows below leave lines out by their position, counted from 0, and the refusal test
// relies on the split after the second, so a new line here needs both looked at again.
const Lines kTurnOffLines = {
    "dm,,kvl/{RT,EE}",
    std::string("%PORT_UNLOG%dm,,") + kMessageSet,
    "%CTrTURNOFF0%set,cur/term/imode,cmd",
    "%CTrTURNOFF2%set,rover/mode/,off",
    "%CTrTURNOFF3%set,base/mode/,off",
    "%CTrTURNOFF4%set,pos/mode/cur,sp",
    "%%set,dev/modem/a/type,off",
    "%CTrTURNOFF7%set,pos/pd/fixpos,off",
};

// Three of the lines depend on the state of the receiver. The first is left out while raw logging
// runs, the position mode is left to a rover, and the fixed position is turned off only with RTK,
// by flag or counter, on a model other than 1017.
TEST_F(ConfigStepsTest, TurnOffSendsWhatRoleRtkAndLoggingCallFor) {
  struct Row {
    const char* name;
    bool notRover;
    std::function<void(ConfigReceiver&)> change;
    Lines lines;
  };
  // Gives the full list without the positions named, counted from 0. This differs from the k of
  // the refusal tests, which counts writes from 1.
  const auto without = [](std::initializer_list<std::size_t> gone) {
    Lines out;
    for (std::size_t i = 0; i < kTurnOffLines.size(); ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) out.push_back(kTurnOffLines[i]);
    return out;
  };
  const Row rows[] = {
      {"not a rover, RTK flag", true, [](ConfigReceiver& r) { r.capabilities().rtkFlag = 1; }, kTurnOffLines},
      {"RTK counter", true, [](ConfigReceiver& r) { r.capabilities().rtkCounter = 1; }, kTurnOffLines},
      {"no RTK", true, [](ConfigReceiver&) {}, without({7})},
      {"RTK on a 1017", true,
       [](ConfigReceiver& r) {
         r.capabilities().rtkFlag = 1;
         r.setModel(1017);
       },
       without({7})},
      {"a rover", false, [](ConfigReceiver& r) { r.capabilities().rtkFlag = 1; }, without({5})},
      {"raw logging runs", true,
       [](ConfigReceiver& r) {
         r.capabilities().rtkFlag = 1;
         // The first value is the port's interval and the second that of raw logging. A raw
         // interval above zero keeps the first line from being sent, so that the logging is not
         // cut off.
         r.setIntervals(0, 1000);
       },
       without({0})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // The port interval starts above zero so that the 0 checked at the end shows that the step
    // cleared it. The row with raw logging sets it to 0 itself and proves only which lines go out.
    rig.receiver.setIntervals(2000, 0);
    row.change(rig.receiver);
    rig.receiver.TurnOffUnusedFunctions(GnssSettings(), row.notRover);
    EXPECT_EQ(rig.lines(), row.lines);
    EXPECT_EQ(rig.receiver.portInterval(), 0);
  }
}

TEST_F(ConfigStepsTest, TurnOffGoesOnPastThePeriodicMessagesButEndsAtItsOwnRefusal) {
  for (std::size_t k = 1; k <= kTurnOffLines.size(); ++k) {
    SCOPED_TRACE(k);
    Rig rig;
    rig.receiver.capabilities().rtkFlag = 1;
    // The flags must be set beforehand, or the check at the end of the loop could not tell cleared
    // flags from flags that were never set.
    rig.receiver.setProxyFlags(true);
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    rig.receiver.TurnOffUnusedFunctions(GnssSettings(), true);
    if (k <= 2) {
      // A refusal there ends only the periodic-message step.
      const Lines rest(kTurnOffLines.begin() + 2, kTurnOffLines.end());
      const Lines got = rig.lines();
      // Only the tail is compared, because the start depends on k: with the first line refused
      // nothing stands before the six turn-off lines, with the second refused the first one does.
      EXPECT_EQ(Lines(got.end() - static_cast<long>(rest.size()), got.end()), rest);
      // For k = 1 the refusal also drops the second periodic line, which makes 1 + 6 = 7 attempts.
      // For k = 2 both periodic lines have been tried, which makes 2 + 6 = 8.
      EXPECT_EQ(rig.tried(), k == 1 ? 7u : 8u);
    } else {
      EXPECT_EQ(rig.tried(), k);
    }
    // The proxy flags are cleared only after the three turn-off lines.
    EXPECT_EQ(rig.receiver.proxyFlags(), k >= 3 && k <= 5);
  }
}

TEST_F(ConfigStepsTest, DisablingPeriodicMessagesClearsThePeriodFirst) {
  Rig rig;
  rig.receiver.setIntervals(1000, 0);
  rig.port->refuseWrite(1, IPort::PortError);
  rig.receiver.DisablePeriodicMessages();
  EXPECT_EQ(rig.tried(), 1u);
  // The interval is 0 although the only write was refused, so it is cleared before anything is
  // sent and does not depend on the receiver's answer.
  EXPECT_EQ(rig.receiver.portInterval(), 0);
  // Command 36 reaches it.
  Rig other;
  // Raw logging runs here at 500, so the line that stops the raw messages is left out and the
  // port's own set is the only one expected.
  other.receiver.setIntervals(1000, 500);
  EXPECT_TRUE(other.receiver.ExecuteCommand(CReceiverCommand(36)));
  EXPECT_EQ(other.lines(), Lines{std::string("%PORT_UNLOG%dm,,") + kMessageSet});
}

// ---- Masks --------------------------------------------------------------------------

TEST_F(ConfigStepsTest, MasksFollowFirmwareAndTheSettingsModel) {
  // The lines are named once and combined by the rows. The PDOP limit is the same in each row,
  // while the elevation lines carry the 15 from the settings.
  const std::string pdop = "%CTrMASK0%set,pos/pdop,30.000000";
  const std::string m1 = "%CTrMASK1%set,pos/elm,15", m2 = "%CTrMASK2%set,out/elm/cur/term,15",
                    m3 = "%CTrMASK3%set,lock/elm,15", rtk = "%CTrMASK4%set,pos/rtk/elm,15",
                    notvis = "%CTrMASK5%set,lock/notvis,off", log = "%CTrMASK6%set,out/elm/cur/log,15";
  struct Row {
    const char* name;
    FirmwareVersion firmware;
    std::int32_t settingsModel;
    std::int32_t driverModel;
    Lines lines;
  };
  // The versions sit on both sides of each limit: the RTK mask is missing on 3.5.9 and there from
  // 3.6.0, and the line for lock/notvis is there on 5.3.9 and gone from 5.4.0. The log mask
  // depends on the model instead. In the last row the driver's model is 1017, which would drop
  // that line, but the settings say 1030 and it is sent.
  const Row rows[] = {
      {"3.5.9", {3, 5, 9}, 0, 0, {pdop, m1, m2, m3, notvis, log}},
      {"3.6.0", {3, 6, 0}, 0, 0, {pdop, m1, m2, m3, rtk, notvis, log}},
      {"5.3.9", {5, 3, 9}, 0, 0, {pdop, m1, m2, m3, rtk, notvis, log}},
      {"5.4.0", {5, 4, 0}, 0, 0, {pdop, m1, m2, m3, rtk, log}},
      {"6.0.0", {6, 0, 0}, 0, 0, {pdop, m1, m2, m3, rtk, log}},
      {"settings model 1017", {5, 4, 0}, 1017, 0, {pdop, m1, m2, m3, rtk}},
      {"settings model 1019", {5, 4, 0}, 1019, 0, {pdop, m1, m2, m3, rtk}},
      {"settings model 1031", {5, 4, 0}, 1031, 0, {pdop, m1, m2, m3, rtk}},
      {"only the settings' model counts", {5, 4, 0}, 1030, 1017, {pdop, m1, m2, m3, rtk, log}},
  };
  ScopedDecimalComma comma;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.receiver.capabilities().firmware = row.firmware;
    rig.receiver.setModel(row.driverModel);
    GnssSettings s;
    s.elevationMask = 15;
    s.modelCode = row.settingsModel;
    rig.receiver.SetMasks(s);
    EXPECT_EQ(rig.lines(), row.lines);
  }
  for (std::size_t k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    Rig rig;
    // On 3.6.0 all seven lines are sent, since it has the RTK mask already and lock/notvis still.
    // Any other range of versions would leave the last k without a write to refuse.
    rig.receiver.setFirmware(3, 6, 0);
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    GnssSettings s;
    s.elevationMask = 15;
    rig.receiver.SetMasks(s);
    EXPECT_EQ(rig.tried(), k);
  }
}

// ---- Satellite systems ----------------------------------------------------------------

TEST_F(ConfigStepsTest, NavigationSystemsSwitchEachSystemThenPositioning) {
  struct Row {
    const char* name;
    // The two values share no bit: 0x83 is 1000 0011 and 0x3C is 0011 1100. Between them each of
    // the seven systems is seen once switched on and once switched off. The lists differ in
    // length, 15 lines against 14, because GLONASS switched off sends no satellite line after the
    // fcn one.
    int bits;
    Lines lines;
  };
  const Row rows[] = {
      {"GPS, GLONASS and IRNSS",
       0x83,
       {"set,pos/sys,{on,on}", "set,pos/navsys/beidou,off", "set,pos/navsys/sbas,off",
        "set,pos/navsys/qzss,off", "set,pos/navsys/galileo,off", "set,pos/navsys/irnss,on",
        "set,pos/glo/fcn,on", "set,pos/glo/sat,on", "set,pos/gps/sat,on", "set,pos/galileo/sat,off",
        "set,pos/beidou/geo/sat,off", "set,pos/beidou/meo/sat,off", "set,pos/sbas/sat,off",
        "set,pos/qzss/sat,off", "set,pos/irnss/sat,on"}},
      {"SBAS, Galileo, BeiDou and QZSS",
       0x3C,
       {"set,pos/sys,{off,off}", "set,pos/navsys/beidou,on", "set,pos/navsys/sbas,on",
        "set,pos/navsys/qzss,on", "set,pos/navsys/galileo,on", "set,pos/navsys/irnss,off",
        "set,pos/glo/fcn,off", "set,lock/gps/sat,off", "set,pos/galileo/sat,on", "set,pos/beidou/geo/sat,on",
        "set,pos/beidou/meo/sat,on", "set,pos/sbas/sat,on", "set,pos/qzss/sat,on", "set,pos/irnss/sat,off"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    EXPECT_TRUE(rig.receiver.SetNavigationSystems(row.bits));
    EXPECT_EQ(rig.lines(), row.lines);
    // The refusal runs through the whole list, so it covers both the lines that switch the systems
    // and those for positioning after them. Either part must stop at the refused line and bring
    // false back to the caller.
    for (std::size_t k = 1; k <= row.lines.size(); ++k) {
      SCOPED_TRACE(k);
      Rig refused;
      refused.port->refuseWrite(static_cast<int>(k), IPort::PortError);
      EXPECT_FALSE(refused.receiver.SetNavigationSystems(row.bits));
      EXPECT_EQ(refused.tried(), k);
    }
  }
}

TEST_F(ConfigStepsTest, PositioningSendsTheTablesExclusionsOfSystemsSwitchedOn) {
  // Marks one satellite in each of five systems as not used by writing 0 through the pointer to
  // its table entry. The numbers are the ones that appear in the lines, for example 33 for GLONASS
  // and 202 for QZSS.
  const auto exclude = [](ConfigReceiver& r) {
    *r.table().Entry(Constellation::Gps, 5) = 0;
    *r.table().Entry(Constellation::Glonass, 33) = 0;
    *r.table().Entry(Constellation::Beidou, 3) = 0;
    *r.table().Entry(Constellation::Sbas, 131) = 0;
    *r.table().Entry(Constellation::Qzss, 202) = 0;
  };
  {
    Rig rig;
    exclude(rig.receiver);
    // Only the first argument, GPS, is on. The table excludes satellites of four other systems
    // too, but their lines are not expected, because a system that is off as a whole needs no
    // single exclusions.
    EXPECT_TRUE(rig.receiver.EnableSystemsForPositioning(true, false, false, false, false, false, false));
    EXPECT_EQ(rig.lines(),
              (Lines{"set,pos/glo/fcn,off", "set,pos/gps/sat,on", "%GPS_USED_SET%set,pos/gps/sat/5,off",
                     "set,pos/galileo/sat,off", "set,pos/beidou/geo/sat,off", "set,pos/beidou/meo/sat,off",
                     "set,pos/sbas/sat,off", "set,pos/qzss/sat,off", "set,pos/irnss/sat,off"}));
  }
  {
    Rig rig;
    exclude(rig.receiver);
    EXPECT_TRUE(rig.receiver.EnableSystemsForPositioning(true, true, true, true, true, true, true));
    EXPECT_EQ(rig.lines(),
              (Lines{"set,pos/glo/fcn,on", "set,pos/glo/sat,on", "%GLO_USED_SET%set,pos/glo/sat/33,off",
                     "set,pos/gps/sat,on", "%GPS_USED_SET%set,pos/gps/sat/5,off", "set,pos/galileo/sat,on",
                     "set,pos/beidou/geo/sat,on", "set,pos/beidou/meo/sat,on",
                     "%BEIDOU_USED_SET%set,pos/beidou/geo/sat/3,off", "set,pos/sbas/sat,on",
                     "%SBAS_USED_SET%set,pos/sbas/sat/131,off", "set,pos/qzss/sat,on",
                     "%QZSS_USED_SET%set,pos/qzss/sat/202,off", "set,pos/irnss/sat,on"}));
  }
  {
    // A refused exclusion is not looked at; a refused system line ends it.
    Rig rig;
    exclude(rig.receiver);
    // With GPS alone the third write is the exclusion of satellite 5 and the fifth is the BeiDou
    // geo line. The first refusal is passed over and the fourth line still goes out; the second
    // ends the step with false after five attempts.
    rig.port->refuseWrite(3, IPort::PortError);
    rig.port->refuseWrite(5, IPort::PortError);
    EXPECT_FALSE(rig.receiver.EnableSystemsForPositioning(true, false, false, false, false, false, false));
    EXPECT_EQ(rig.tried(), 5u);
    // The refused exclusion stays in the table, so the table keeps what was asked for and not what
    // the receiver accepted.
    EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Gps, 5), 0);
  }
}

TEST_F(ConfigStepsTest, MultipathModeNames) {
  // Only the flag 1 on a newer model gives the new mode; 0 and 2 both fall back to normal. The
  // 1017 counts as a modern model elsewhere, yet it gets normal here.
  const struct {
    std::int32_t model;
    std::int32_t flag;
    const char* name;
  } rows[] = {
      {1017, 1, "normal"}, {1030, 1, "mpnew"}, {1030, 0, "normal"}, {1030, 2, "normal"}, {1005, 1, "normal"}};
  for (const auto& row : rows)
    EXPECT_STREQ(CKVLReceiver::GetMultipathModeName(row.model, row.flag), row.name)
        << row.model << " " << row.flag;
}

TEST_F(ConfigStepsTest, MultipathReductionNeedsTheCapability) {
  const struct {
    const char* name;
    bool capable;
    std::int32_t model;
    int code, carrier;
    Lines lines;
  } rows[] = {
      {"no capability", false, 1030, 1, 1, {}},
      {"code new, carrier normal",
       true,
       1030,
       1,
       0,
       {"%CTrMPRCODE%set,raw/corr/ca/code,mpnew", "%CTrMPRCARRIER%set,raw/corr/ca/carrier,normal"}},
      {"carrier new",
       true,
       1030,
       0,
       1,
       {"%CTrMPRCODE%set,raw/corr/ca/code,normal", "%CTrMPRCARRIER%set,raw/corr/ca/carrier,mpnew"}},
      {"a 1017 has no carrier line", true, 1017, 1, 1, {"%CTrMPRCODE%set,raw/corr/ca/code,normal"}},
      {"an older model",
       true,
       1005,
       1,
       1,
       {"%CTrMPRCODE%set,raw/corr/ca/code,normal", "%CTrMPRCARRIER%set,raw/corr/ca/carrier,normal"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.receiver.capabilities().multipathReduction = row.capable ? 1 : 0;
    rig.receiver.setModel(row.model);
    // Code and carrier are passed separately and must not be swapped, which is why two rows set
    // just one of them. The model can still override a flag: the 1005 sends normal on both lines
    // although both flags are 1.
    rig.receiver.SetMultipathReduction(row.code, row.carrier);
    EXPECT_EQ(rig.lines(), row.lines);
  }
  Rig rig;
  rig.receiver.capabilities().multipathReduction = 1;
  rig.port->refuseWrite(1, IPort::PortError);
  rig.receiver.SetMultipathReduction(1, 1);
  EXPECT_EQ(rig.tried(), 1u);
}

// ---- Signal tracking ----------------------------------------------------------------

// Everything tracked with the modern signals on a 5.4.0 of a newer model;
// excluded satellites 20 (sends nothing), 125 (SBAS) and 190 (QZSS SAIF).
void TrackEverything(Rig& rig, GnssSettingsSetPart& t) {
  rig.receiver.setModel(1030);
  rig.receiver.setFirmware(5, 4, 0);
  // All bits of -1 are set, so every system counts as tracked whatever its bit is.
  t.trackSystems = -1;
  t.modernSignals = 1;
  // Each pair is a satellite number and whether it is used. 130 is in use and sends nothing, and
  // 193 is excluded but sends nothing either, so of the four exclusions only 125 and 190 appear
  // among the lines.
  t.satellites = {{20, 0}, {125, 0}, {130, 1}, {190, 0}, {193, 0}};
}

// The lines for all systems in their order, with the two exclusions right behind the SAIF line and
// before QZSS itself. BeiDou B1C is off even here, because it has a flag of its own that
// TrackEverything does not set. The E5 line is the fifteenth, a position the refusal test below
// depends on.
const Lines kTrackEverything = {
    "%trkGps%set,lock/gps/sat,on",
    "%trkGpsPCode%set,lock/gps/pcode,{on,on}",
    "%trkGpsL2C%set,lock/gps/l2c,{on,on}",
    "%trkGpsL5%set,lock/gps/l5,{off,on}",
    "%trkGlo%set,lock/glo/fcn,on",
    "%trkGloP%set,lock/glo/pcode,{on,on}",
    "%trkGloL2C%set,lock/glo/l2c,on",
    "%trkGloL3C%set,lock/glo/l3,on",
    "%trkBdsSats%set,lock/beidou/sat,on",
    "%trkBdsB2%set,lock/beidou/b1c,off",
    "%trkBdsB2%set,lock/beidou/b2,on",
    "%trkBdsB2%set,lock/beidou/signal/b2,{on,on,off}",
    "%trkBdsB3%set,lock/beidou/b3,on",
    "%trkGal%set,lock/galileo/sat,on",
    "%trkGalE5%set,lock/galileo/E5,{on,on,on}",
    "%trkGalE6%set,lock/galileo/E6,{off,on,off}",
    "%trkWaasSats%set,lock/waas/sat,on",
    "%trkWaasL5%set,lock/waas/l5,on",
    "%trkSaif%set,lock/qzss/saif,on",
    "%SBAS_N%set,lock/waas/sat/125,off",
    "%QZSS_N%set,lock/qzss/saif/190,off",
    "%trkQzss%set,lock/qzss/sat,on",
    "%trkQzssL1C%set,lock/qzss/l1c,{off,on}",
    "%trkQzssL2C%set,lock/qzss/l2c,{on,on}",
    "%trkQzssL5%set,lock/qzss/l5,{off,on}",
    "%trkIrnss%set,lock/irnss/sat,on",
};

TEST_F(ConfigStepsTest, TrackingLinesInOrderWithExclusionsAfterSaif) {
  {
    Rig rig;
    GnssSettingsSetPart t;
    TrackEverything(rig, t);
    EXPECT_TRUE(rig.receiver.SetTrackingSignals(t));
    EXPECT_EQ(rig.lines(), kTrackEverything);
    // The table keeps the E5 choice as bits, one for each place in the line: {on,on,on} is 1 + 2 +
    // 4 = 7.
    EXPECT_EQ(rig.receiver.GetSatelliteUseTable().galileoE5, 7u);
  }
  {
    // Nothing tracked and the GPS P code not chosen: every condition off.
    Rig rig;
    GnssSettingsSetPart t;
    rig.receiver.setModel(1030);
    // The GPS P code follows this option and not the tracked systems. Without the 0 here its line
    // would say on even though no system is tracked, as the last row of the next test shows.
    rig.receiver.capabilities().optionsB.automatic = 0;
    // The table starts with a value other than 0, so the 0 checked after the call shows that the
    // step overwrote it and did not merely leave it alone.
    rig.receiver.table().galileoE5 = 5;
    t.trackSystems = 0;
    t.modernSignals = 0;
    EXPECT_TRUE(rig.receiver.SetTrackingSignals(t));
    // The same lines as with everything tracked, less the two exclusions: 24 instead of 26. A
    // system that is off still gets all its signal lines. The first place of signal/b2 stays on in
    // both lists, so it does not depend on BeiDou being tracked.
    EXPECT_EQ(rig.lines(), (Lines{"%trkGps%set,lock/gps/sat,off",
                                  "%trkGpsPCode%set,lock/gps/pcode,{off,off}",
                                  "%trkGpsL2C%set,lock/gps/l2c,{off,off}",
                                  "%trkGpsL5%set,lock/gps/l5,{off,off}",
                                  "%trkGlo%set,lock/glo/fcn,off",
                                  "%trkGloP%set,lock/glo/pcode,{off,off}",
                                  "%trkGloL2C%set,lock/glo/l2c,off",
                                  "%trkGloL3C%set,lock/glo/l3,off",
                                  "%trkBdsSats%set,lock/beidou/sat,off",
                                  "%trkBdsB2%set,lock/beidou/b1c,off",
                                  "%trkBdsB2%set,lock/beidou/b2,off",
                                  "%trkBdsB2%set,lock/beidou/signal/b2,{on,off,off}",
                                  "%trkBdsB3%set,lock/beidou/b3,off",
                                  "%trkGal%set,lock/galileo/sat,off",
                                  "%trkGalE5%set,lock/galileo/E5,{off,off,off}",
                                  "%trkGalE6%set,lock/galileo/E6,{off,off,off}",
                                  "%trkWaasSats%set,lock/waas/sat,off",
                                  "%trkWaasL5%set,lock/waas/l5,off",
                                  "%trkSaif%set,lock/qzss/saif,off",
                                  "%trkQzss%set,lock/qzss/sat,off",
                                  "%trkQzssL1C%set,lock/qzss/l1c,{off,off}",
                                  "%trkQzssL2C%set,lock/qzss/l2c,{off,off}",
                                  "%trkQzssL5%set,lock/qzss/l5,{off,off}",
                                  "%trkIrnss%set,lock/irnss/sat,off"}));
    EXPECT_EQ(rig.receiver.GetSatelliteUseTable().galileoE5, 0u);
  }
}

TEST_F(ConfigStepsTest, TrackingConditionsTurnSingleLinesOn) {
  struct Row {
    const char* name;
    std::function<void(Rig&, GnssSettingsSetPart&)> change;
    std::string line;
    std::uint32_t e5;
  };
  // The common start for the rows: a 1030 on 5.4.0 with nothing tracked. Each row calls it first
  // and makes its own change afterwards; the other way round it would set the model, firmware and
  // systems back.
  const auto none = [](Rig& r, GnssSettingsSetPart& t) {
    r.receiver.setModel(1030);
    r.receiver.setFirmware(5, 4, 0);
    t.trackSystems = 0;
    t.modernSignals = 0;
  };
  const Row rows[] = {
      {"Galileo without modern signals",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         // The bit 8 is Galileo. Without the modern signals the third E5 place stays off, so the
         // table holds 1 + 2 = 3 instead of 7.
         t.trackSystems = 8;
       },
       "%trkGalE5%set,lock/galileo/E5,{on,on,off}", 3},
      {"IRNSS on 5.3.9 stays off",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         t.trackSystems = 128;
         r.receiver.setFirmware(5, 3, 9);
       },
       "%trkIrnss%set,lock/irnss/sat,off", 0},
      {"IRNSS on 5.4.0",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         t.trackSystems = 128;
       },
       "%trkIrnss%set,lock/irnss/sat,on", 0},
      {"GLONASS P code on an older model",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         r.receiver.setModel(1005);
       },
       "%trkGloP%set,lock/glo/pcode,{on,on}", 0},
      {"GLONASS P code on a 1033",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         r.receiver.setModel(1033);
       },
       "%trkGloP%set,lock/glo/pcode,{on,on}", 0},
      {"QZSS L2C by its own flag",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         t.qzssL2c = 1;
       },
       "%trkQzssL2C%set,lock/qzss/l2c,{on,on}", 0},
      {"QZSS L2C by QZSS tracked",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         t.trackSystems = 32;
       },
       "%trkQzssL2C%set,lock/qzss/l2c,{on,on}", 0},
      {"BeiDou B1C by its flag",
       [&](Rig& r, GnssSettingsSetPart& t) {
         none(r, t);
         t.beidouB1c = 1;
       },
       "%trkBdsB2%set,lock/beidou/b1c,on", 0},
      {"GPS P code follows the option, not GPS", none, "%trkGpsPCode%set,lock/gps/pcode,{on,on}", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    GnssSettingsSetPart t;
    row.change(rig, t);
    EXPECT_TRUE(rig.receiver.SetTrackingSignals(t));
    // Only the line the row is about is looked up; the order and the remaining lines are covered
    // by the full lists of the test before. The E5 value is checked each time, so a condition for
    // another system that touched it would show.
    EXPECT_TRUE(Holds(rig.lines(), row.line));
    EXPECT_EQ(rig.receiver.GetSatelliteUseTable().galileoE5, row.e5);
  }
}

TEST_F(ConfigStepsTest, TrackingEndsAtARefusedLineExceptTheE5One) {
  // Counted from 1 like the writes: the E5 line is the fifteenth of kTrackEverything. A line added
  // before it moves this number.
  const std::size_t e5 = 15;
  for (std::size_t k = 1; k <= kTrackEverything.size(); ++k) {
    SCOPED_TRACE(k);
    Rig rig;
    GnssSettingsSetPart t;
    TrackEverything(rig, t);
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    const bool result = rig.receiver.SetTrackingSignals(t);
    // The result is false for every refusal but that of the E5 line, which is passed over: the
    // other 11 lines still go out, all 26 are tried and the result is true.
    EXPECT_EQ(result, k == e5);
    EXPECT_EQ(rig.tried(), k == e5 ? kTrackEverything.size() : k);
  }
}

// ---- Shared conditions ----------------------------------------------------------------

TEST_F(ConfigStepsTest, ModelSetsAndPppConditions) {
  // The codes sit around the edges of the sets. 1015 is outside the modern models and 1016 inside;
  // 1016 and 1017 are the two that separate the first condition from the second. The three models
  // without a log mask, 1017, 1019 and 1031, are the ones for which SetMasks leaves out its last
  // line.
  const struct {
    std::int32_t code;
    bool modern;
    bool modernNot1016Or1017;
    bool logMask;
  } models[] = {
      {1, false, false, true},    {1001, false, false, true}, {1010, false, false, true},
      {1011, false, false, true}, {1015, false, false, true}, {1016, true, false, true},
      {1017, true, false, false}, {1019, true, true, false},  {1022, false, false, true},
      {1024, false, false, true}, {1025, true, true, true},   {1031, true, true, false},
      {3001, false, false, true}, {1036, true, true, true},
  };
  for (const auto& row : models) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(IsModernReceiverModel(row.code), row.modern);
    EXPECT_EQ(IsModernModelNot1016Or1017(row.code), row.modernNot1016Or1017);
    EXPECT_EQ(HasLogOutputMask(row.code), row.logMask);
  }
  // Capability comes from the word alone, and it is no simple minimum: 9, 10 and 14 pass while 11
  // does not. In the rows that are ready both counters are positive and the second is not below
  // the first, as with 1 and 3. The pairs 2 and 1, 1 and 0, and -1 and 1 are not ready although
  // the word is capable.
  const struct {
    std::int32_t word, counter1, counter2;
    bool capable, ready;
  } ppp[] = {
      {10, 1, 3, true, true},  {9, 1, 1, true, true},    {31, 5, 7, true, true},   {24, 2, 1, true, false},
      {14, 1, 0, true, false}, {15, -1, 1, true, false}, {11, 1, 1, false, false}, {0, 1, 1, false, false},
  };
  for (const auto& row : ppp) {
    SCOPED_TRACE(row.word);
    ReceiverCaps caps;
    caps.pppWord = row.word;
    caps.pppCounter1 = row.counter1;
    caps.pppCounter2 = row.counter2;
    EXPECT_EQ(IsPppCapable(caps), row.capable);
    EXPECT_EQ(IsPppServiceReady(caps), row.ready);
  }
  // The first version is the one tested against the limit in the second, and an equal one passes.
  // The major number decides first: 3.6.0 is at most 4.0.0 although its minor number is larger.
  EXPECT_TRUE(IsVersionAtMost({3, 6, 0}, {3, 6, 0}));
  EXPECT_TRUE(IsVersionAtMost({3, 6, 0}, {4, 0, 0}));
  EXPECT_FALSE(IsVersionAtMost({3, 6, 0}, {3, 5, 9}));
  EXPECT_TRUE(VersionEquals({5, 4, 0}, {5, 4, 0}));
  EXPECT_FALSE(VersionEquals({5, 4, 0}, {5, 4, 1}));
}

// ---- Message sets ---------------------------------------------------------------------

TEST_F(ConfigStepsTest, PeriodicMessageSetByModelDeviceTypeAndController) {
  // The start of the set is the same in every row; model, device type, periods, controller and
  // mode change only what follows it. Without periods the set has XS in place of the SS entry, its
  // last messages carry no interval, and LC is missing.
  const std::string head = "kvl/{DP,SP,DL,CT,UO:{1,10},PI:{1,5},SI:{1,10.00,0,0x23},";
  const std::string ss = "SS:{1,10.00,0,0x23}";
  struct Row {
    const char* name;
    std::int32_t model;
    int deviceType;
    bool periods;
    int controller;
    bool alt;
    std::string set;
  };
  const Row rows[] = {
      {"1036, type 1, no periods", 1036, 1, false, 0, false, head + "XS,ME,DN,Dn,RR,GT,PG,SG}"},
      {"1036, type 11", 1036, 11, false, 0, false, head + "XS,GT,PG,SG}"},
      {"1035, type 10, periods", 1035, 10, true, 0, false,
       head + ss + ",ME,DN,Dn,RR,GT:0.20,PG:0.20,SG:0.20,LC:0.20}"},
      {"1038, type 1, fast controller", 1038, 1, true, 11, false,
       head + ss + ",MV,GT:0.10,PG:0.10,SG:0.10,LC:0.10}"},
      {"1038, type 10", 1038, 10, true, 7, false, head + ss + ",GT:0.20,PG:0.20,SG:0.20,LC:0.20}"},
      {"alternative mode", 1030, 1, true, 0, true, head + ss + ",GT:0.20,PG:0.20,SG:0.20,LC:0.20,ND}"},
  };
  // The profile is shared by the whole process, so it is saved here and put back after the loop;
  // otherwise later tests would run with the last row's controller. The checks inside are EXPECTs,
  // which do not leave the loop when they fail, so the restoring line is still reached.
  const platform::ControllerProfile saved = platform::GetControllerProfile();
  ScopedDecimalComma comma;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::ControllerProfile profile = saved;
    // Only the model code changes and the rest of the profile stays as saved. Code 11 shortens the
    // intervals from 0.20 to 0.10, while 0 and 7 keep 0.20.
    profile.modelCode = row.controller;
    platform::SetControllerProfile(profile);
    // Declared before the receiver, which is given its address, so that it is destroyed after it.
    testsupport::TestOwner owner(row.deviceType);
    ConfigReceiver receiver;
    // Two methods that differ only in the case of one letter: SetModel hands over the owner with
    // its device type, setModel sets the number of the receiver model. Both are needed, since the
    // set depends on the two together: a 1036 sends ME, DN, Dn and RR with type 1 but not with
    // type 11.
    receiver.SetModel(&owner);
    receiver.setModel(row.model);
    receiver.capabilities().periodsAllowed = row.periods ? 1 : 0;
    receiver.SetAltMode(row.alt);
    EXPECT_EQ(receiver.BuildPeriodicMessageSet(), row.set);
  }
  platform::SetControllerProfile(saved);
}

}  // namespace
