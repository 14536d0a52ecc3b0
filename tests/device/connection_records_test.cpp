/*
 * Checks the connection, transfer and position records as plain values: what a default record
 * holds, whether copies are complete, what equality counts, and how a record is refilled, judged
 * plausible, placed in raw memory and destroyed through its base. A flattening helper turns a
 * connection record into named rows, and one fixture record differs from the defaults in each of
 * those rows, so copies can be compared row by row. One table of single changes with their
 * expected verdicts drives two of the equality tests. The last two tests cover shared services,
 * where an installed provider must be taken out again before it goes out of scope.
 */
#include "device/connection_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "device/data_transfer_params.h"
#include "device/record_services.h"
#include "support/field_rows.h"

namespace {

// Copies are checked field by field, the fields that equality leaves out
// included.
using testsupport::Add;
using testsupport::FieldRows;

// Flattens a record into name and value pairs, so that two records can be compared without their
// own operator==, which skips some fields. Rows are matched by index, which works because both
// sides come from this one function. A field added to the record needs a row here and a
// non-default value in Filled(), or a copy that loses it goes unnoticed.
FieldRows Fields(const ConnectionParams& p) {
  FieldRows r;
  Add(r, "deviceType", p.deviceType);
  const PortSettings& s = p.port;
  Add(r, "portNumber", s.portNumber);
  Add(r, "baudIndex", s.baudIndex);
  Add(r, "flowControl", s.flowControl);
  Add(r, "dataBits", s.dataBits);
  Add(r, "stopBits", s.stopBits);
  Add(r, "parity", s.parity);
  Add(r, "flag0", s.flag0);
  Add(r, "flag1", s.flag1);
  Add(r, "flag2", s.flag2);
  Add(r, "flag3", s.flag3);
  Add(r, "address.addressText", s.address.addressText);
  Add(r, "address.hasText2", s.address.hasText2);
  Add(r, "address.text2", s.address.text2);
  Add(r, "address.flag", s.address.flag);
  Add(r, "options.word0", s.options.word0);
  Add(r, "options.word1", s.options.word1);
  Add(r, "options.word2", s.options.word2);
  Add(r, "options.word3", s.options.word3);
  Add(r, "options.text", s.options.text);
  Add(r, "options.entry.text1", s.options.entry.text1);
  Add(r, "options.entry.word1", s.options.entry.word1);
  Add(r, "options.entry.word2", s.options.entry.word2);
  Add(r, "options.entry.text2", s.options.entry.text2);
  Add(r, "flag4", s.flag4);
  Add(r, "activePort", s.activePort);
  Add(r, "activeBaudIndex", s.activeBaudIndex);
  Add(r, "extra", p.extra);
  const InstrumentParams& i = p.instrument;
  Add(r, "instrument.family", i.family);
  Add(r, "instrument.modelCode", i.modelCode);
  Add(r, "instrument.linkKind", i.linkKind);
  Add(r, "instrument.word3", i.word3);
  Add(r, "instrument.word4", i.word4);
  Add(r, "instrument.flag", i.flag);
  Add(r, "instrument.networkName", i.networkName);
  Add(r, "instrument.networkAddress", i.networkAddress);
  Add(r, "instrument.networkPort", i.networkPort);
  Add(r, "instrument.text", i.text);
  Add(r, "instrument.lastFlag", i.lastFlag);
  const RemoteLinkParams& l = p.link;
  Add(r, "link.flag0", l.flag0);
  Add(r, "link.requireLogin", l.requireLogin);
  Add(r, "link.useWifi", l.useWifi);
  Add(r, "link.loginFlag", l.loginFlag);
  Add(r, "link.address", l.address);
  Add(r, "link.text2", l.text2);
  Add(r, "link.portText", l.portText);
  // The password is compared as a fact, never printed by a failing test.
  Add(r, "link.password", CVrnStringW(l.password == L"Pw-1" ? L"<set>" : L"<other>"));
  Add(r, "flags.machineControl", p.flags.machineControl);
  Add(r, "flags.lbandHeading", p.flags.lbandHeading);
  Add(r, "flags.flag2", p.flags.flag2);
  Add(r, "flags.word", p.flags.word);
  return r;
}

// A record in which no field holds its default.
ConnectionParams Filled() {
  ConnectionParams p;
  p.deviceType = 10;
  PortSettings& s = p.port;
  // The values must differ from the defaults pinned further down: baudIndex 8 against 4, dataBits
  // 8 against 7, parity 2 against 1.
  s.portNumber = 3;
  s.baudIndex = 8;
  s.flowControl = 1;
  s.dataBits = 8;
  s.stopBits = 2;
  s.parity = 2;
  s.flag0 = 1;
  s.flag1 = 1;
  s.flag2 = 1;
  s.flag3 = 1;
  s.address = {L"00:11:22", 1, L"Second", 1};
  // Values are matched by position: word0 to word3 get 5 to 8, then comes the text, then the
  // nested entry with its words 9 and 10. Zero would do as a non-default for word0 and word1,
  // which start at -1, but not for the other words.
  s.options = {5, 6, 7, 8, L"Opt", {L"E1", 9, 10, L"E2"}};
  s.flag4 = 1;
  // The active pair, 21 and 22, differs from portNumber 3 and baudIndex 8 on purpose. A copy that
  // derived the active values again from the port settings, instead of taking them over, would
  // give 3 and 8 and be caught.
  s.activePort = 21;
  s.activeBaudIndex = 22;
  p.extra = 23;
  p.instrument = {4, 5, 8, 6, 7, 1, L"Station", L"10.0.0.2", 9000, L"Last", 1};
  // The fourth value, loginFlag, is 0 because its default is 1. The password must stay the literal
  // that Fields() looks for: with another text its row would read "<other>" here as it does for a
  // default record, and the fixture check in the copy test would fail.
  p.link = {1, 1, 1, 0, L"10.0.0.9", L"Two", L"8002", L"Pw-1"};
  p.flags.machineControl = 1;
  p.flags.lbandHeading = 1;
  p.flags.flag2 = 1;
  p.flags.word = 77;
  return p;
}

// One numeric expectation. The type long long takes int and byte fields without a narrowing
// conversion, which brace initialization would reject; a container size has to be cast by the
// caller.
struct IntRow {
  const char* name;
  long long actual;
  long long expected;
};

// Uses EXPECT and not ASSERT, so one run reports each wrong row. The name is streamed because the
// reported source line is the same for all rows.
void ExpectRows(const std::vector<IntRow>& rows) {
  for (const IntRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(ConnectionRecords, PortSettingsDefaultIsSerial115200SevenEvenOneNoFlow) {
  const PortSettings s;
  ExpectRows({
      {"portNumber", s.portNumber, 0},
      {"baudIndex", s.baudIndex, 4},
      {"flowControl", s.flowControl, 0},
      {"dataBits", s.dataBits, 7},
      {"stopBits", s.stopBits, 0},
      {"parity", s.parity, 1},
      {"flag0", s.flag0, 0},
      {"flag1", s.flag1, 0},
      {"flag2", s.flag2, 0},
      {"flag3", s.flag3, 0},
      {"address.hasText2", s.address.hasText2, 0},
      {"address.flag", s.address.flag, 0},
      {"options.word0", s.options.word0, -1},
      {"options.word1", s.options.word1, -1},
      {"options.word2", s.options.word2, 0},
      {"options.word3", s.options.word3, 0},
      {"options.entry.word1", s.options.entry.word1, 0},
      {"options.entry.word2", s.options.entry.word2, 0},
      {"flag4", s.flag4, 0},
      {"activePort", s.activePort, 0},
      {"activeBaudIndex", s.activeBaudIndex, 12},
  });
  // The rows above carry numbers only, so the texts are checked on their own.
  EXPECT_TRUE(s.address.addressText.IsEmpty());
  EXPECT_TRUE(s.address.text2.IsEmpty());
  EXPECT_TRUE(s.options.text.IsEmpty());
  EXPECT_TRUE(s.options.entry.text1.IsEmpty());
  EXPECT_TRUE(s.options.entry.text2.IsEmpty());
}

TEST(ConnectionRecords, ConnectionParamsDefaultCopiesPortAndRateIntoActiveOnes) {
  const ConnectionParams p;
  ExpectRows({
      {"deviceType", p.deviceType, 1},
      {"port.portNumber", p.port.portNumber, 0},
      {"port.baudIndex", p.port.baudIndex, 4},
      {"port.activePort", p.port.activePort, 0},
      // The port record alone says 12; the connection record copies baudIndex.
      {"port.activeBaudIndex", p.port.activeBaudIndex, 4},
      {"extra", p.extra, 0},
      {"instrument.family", p.instrument.family, 0},
      {"instrument.modelCode", p.instrument.modelCode, 1},
      {"instrument.linkKind", p.instrument.linkKind, 0},
      {"instrument.word3", p.instrument.word3, 1},
      {"instrument.word4", p.instrument.word4, 1},
      {"instrument.flag", p.instrument.flag, 0},
      {"instrument.networkPort", p.instrument.networkPort, 0},
      {"instrument.lastFlag", p.instrument.lastFlag, 0},
      {"link.flag0", p.link.flag0, 0},
      {"link.requireLogin", p.link.requireLogin, 0},
      {"link.useWifi", p.link.useWifi, 0},
      {"link.loginFlag", p.link.loginFlag, 1},
      {"flags.machineControl", p.flags.machineControl, 0},
      {"flags.lbandHeading", p.flags.lbandHeading, 0},
      {"flags.flag2", p.flags.flag2, 0},
      {"flags.word", p.flags.word, 0},
  });
  EXPECT_TRUE(p.instrument.networkName.IsEmpty());
  EXPECT_TRUE(p.instrument.networkAddress.IsEmpty());
  EXPECT_TRUE(p.instrument.text.IsEmpty());
  EXPECT_TRUE(p.link.address.IsEmpty());
  EXPECT_TRUE(p.link.text2.IsEmpty());
  EXPECT_TRUE(p.link.portText.IsEmpty());
  EXPECT_TRUE(p.link.password.IsEmpty());
  // Follows from the default deviceType 1, which is one of the three kinds the predicate accepts.
  EXPECT_TRUE(p.isKind1or10or11());
}

TEST(ConnectionRecords, OtherRecordDefaults) {
  const DataTransferParams t;
  const PositionRecord position;
  ExpectRows({
      {"transfer.mode", t.mode, 0},
      {"transfer.files", static_cast<long long>(t.files.size()), 0},
      {"transfer.blockSize", t.blockSize, 2048},
      {"transfer.word1", t.word1, 10},
      {"transfer.word2", t.word2, 0},
  });
  EXPECT_TRUE(t.localFolder.empty());
  // An exact comparison fits here, since the zeros are stored and not calculated.
  for (double v : position.values) EXPECT_EQ(v, 0.0);
}

TEST(ConnectionRecords, CopyAndAssignmentTakeEveryField) {
  const ConnectionParams original = Filled();
  const FieldRows defaults = Fields(ConnectionParams());
  const FieldRows filled = Fields(original);
  // Must stop the test on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(filled.size(), defaults.size());
  // Proves the fixture before it is used. A field that held its default in the fixture would look
  // right in a copy that had forgotten it, since the new record starts with the same default.
  for (std::size_t i = 0; i < filled.size(); ++i)
    EXPECT_NE(filled[i].second, defaults[i].second)
        << filled[i].first << " still holds its default in the fixture";

  const ConnectionParams copied(original);
  EXPECT_EQ(Fields(copied), Fields(original));

  // Assignment is tested apart from copy construction, over a record that already holds defaults.
  // A skipped field would keep its default and differ from the fixture.
  ConnectionParams assigned;
  assigned = original;
  EXPECT_EQ(Fields(assigned), Fields(original));

  // Assigning back a default record replaces every field again.
  assigned = ConnectionParams();
  // This direction catches what the first one cannot, such as an assignment that skips empty texts
  // or zeros: the old fixture value would then remain.
  EXPECT_EQ(Fields(assigned), Fields(ConnectionParams()));

  // The flags are also assigned on their own, outside a connection record, and compared with their
  // own operator.
  ConnectionFlags flags;
  flags = original.flags;
  EXPECT_EQ(flags, original.flags);
}

TEST(ConnectionRecords, TransferAndPositionCopiesTakeEveryField) {
  DataTransferParams t;
  t.mode = 1;
  // The first path is repeated at the end, so a copy that folded equal entries or changed their
  // order would differ.
  t.files = {"/log/a.jps", "/log/b.jps", "/log/a.jps"};
  t.localFolder = "/data/in";
  t.blockSize = 512;
  t.word1 = 30;
  // The value has bits in two bytes: a copy that went through a single byte would come out as 1.
  t.word2 = 0x101;
  // Runs the same checks on two objects, one made by the copy constructor and one filled by
  // assignment inside the lambda. The braced list lives until the loop ends, so the reference
  // stays valid.
  for (const DataTransferParams& c : {DataTransferParams(t), [&] {
                                        DataTransferParams a;
                                        a = t;
                                        return a;
                                      }()}) {
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.files, t.files);
    EXPECT_EQ(c.localFolder, t.localFolder);
    EXPECT_EQ(c.blockSize, 512);
    EXPECT_EQ(c.word1, 30);
    EXPECT_EQ(c.word2, 0x101);
  }

  PositionRecord p;
  // Gives six different values, 0.5 to 5.5, so that a copy with swapped or repeated elements fails
  // too.
  for (int i = 0; i < 6; ++i) p.values[i] = 0.5 + i;
  PositionRecord assigned;
  assigned = p;
  const PositionRecord copied(p);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(copied.values[i], p.values[i]) << i;
    EXPECT_EQ(assigned.values[i], p.values[i]) << i;
  }
}

// One change to a copy of the fixture and the verdict that == must then give. The change has to
// set a value the fixture does not hold. For a row that expects a difference a mistake shows up as
// a failure, but a row with stillEqual set would pass without testing anything.
struct EqualityRow {
  const char* name;
  std::function<void(ConnectionParams&)> change;
  bool stillEqual;
};

// One change made to the right-hand record; the comparison must hold either
// way round for every field except the optional address text.
const std::vector<EqualityRow>& EqualityRows() {
  // Built once and shared by two tests. Several text rows differ from the fixture only in letter
  // case, such as "Second" against "second", which fixes the comparison as case-sensitive. The
  // flag hasText2 has no row, because its effect depends on which side holds it; a separate test
  // covers that.
  static const std::vector<EqualityRow> rows = {
      {"deviceType", [](ConnectionParams& p) { p.deviceType = 0; }, false},
      {"portNumber", [](ConnectionParams& p) { p.port.portNumber = 4; }, false},
      {"baudIndex", [](ConnectionParams& p) { p.port.baudIndex = 7; }, false},
      {"flowControl", [](ConnectionParams& p) { p.port.flowControl = 0; }, false},
      {"dataBits", [](ConnectionParams& p) { p.port.dataBits = 7; }, false},
      {"stopBits", [](ConnectionParams& p) { p.port.stopBits = 0; }, false},
      {"parity", [](ConnectionParams& p) { p.port.parity = 0; }, false},
      {"flag0", [](ConnectionParams& p) { p.port.flag0 = 0; }, false},
      {"flag1", [](ConnectionParams& p) { p.port.flag1 = 0; }, false},
      {"flag3", [](ConnectionParams& p) { p.port.flag3 = 0; }, false},
      {"flag4", [](ConnectionParams& p) { p.port.flag4 = 0; }, false},
      {"address.addressText", [](ConnectionParams& p) { p.port.address.addressText = L"00:11:23"; }, false},
      {"address.addressText case", [](ConnectionParams& p) { p.port.address.addressText = L"00:11:22 "; },
       false},
      {"address.text2", [](ConnectionParams& p) { p.port.address.text2 = L"second"; }, false},
      {"address.flag", [](ConnectionParams& p) { p.port.address.flag = 0; }, false},
      {"instrument.family", [](ConnectionParams& p) { p.instrument.family = 0; }, false},
      {"instrument.modelCode", [](ConnectionParams& p) { p.instrument.modelCode = 1; }, false},
      {"instrument.linkKind", [](ConnectionParams& p) { p.instrument.linkKind = 9; }, false},
      {"instrument.word3", [](ConnectionParams& p) { p.instrument.word3 = 1; }, false},
      {"instrument.word4", [](ConnectionParams& p) { p.instrument.word4 = 1; }, false},
      {"instrument.flag", [](ConnectionParams& p) { p.instrument.flag = 0; }, false},
      {"instrument.networkName", [](ConnectionParams& p) { p.instrument.networkName = L"STATION"; }, false},
      {"instrument.networkAddress", [](ConnectionParams& p) { p.instrument.networkAddress = L"10.0.0.3"; },
       false},
      {"instrument.networkPort", [](ConnectionParams& p) { p.instrument.networkPort = 9001; }, false},
      {"instrument.text", [](ConnectionParams& p) { p.instrument.text = L"last"; }, false},
      {"instrument.lastFlag", [](ConnectionParams& p) { p.instrument.lastFlag = 0; }, false},
      {"link.flag0", [](ConnectionParams& p) { p.link.flag0 = 0; }, false},
      {"link.requireLogin", [](ConnectionParams& p) { p.link.requireLogin = 0; }, false},
      {"link.useWifi", [](ConnectionParams& p) { p.link.useWifi = 0; }, false},
      {"link.loginFlag", [](ConnectionParams& p) { p.link.loginFlag = 1; }, false},
      {"link.address", [](ConnectionParams& p) { p.link.address = L"10.0.0.8"; }, false},
      {"link.text2", [](ConnectionParams& p) { p.link.text2 = L"two"; }, false},
      {"link.portText", [](ConnectionParams& p) { p.link.portText = L"8003"; }, false},
      {"link.password case", [](ConnectionParams& p) { p.link.password = L"pw-1"; }, false},
      {"flags.machineControl", [](ConnectionParams& p) { p.flags.machineControl = 0; }, false},
      {"flags.lbandHeading", [](ConnectionParams& p) { p.flags.lbandHeading = 0; }, false},
      {"flags.flag2", [](ConnectionParams& p) { p.flags.flag2 = 0; }, false},
      {"flags.word", [](ConnectionParams& p) { p.flags.word = 78; }, false},
      // Filled in by a connection, or not part of what selects one.
      {"extra", [](ConnectionParams& p) { p.extra = 0; }, true},
      {"port.flag2", [](ConnectionParams& p) { p.port.flag2 = 0; }, true},
      {"port.activePort", [](ConnectionParams& p) { p.port.activePort = 1; }, true},
      {"port.activeBaudIndex", [](ConnectionParams& p) { p.port.activeBaudIndex = 4; }, true},
      {"options.word0", [](ConnectionParams& p) { p.port.options.word0 = -1; }, true},
      {"options.word1", [](ConnectionParams& p) { p.port.options.word1 = -1; }, true},
      {"options.word2", [](ConnectionParams& p) { p.port.options.word2 = 0; }, true},
      {"options.word3", [](ConnectionParams& p) { p.port.options.word3 = 0; }, true},
      {"options.text", [](ConnectionParams& p) { p.port.options.text = L"other"; }, true},
      {"options.entry.text1", [](ConnectionParams& p) { p.port.options.entry.text1 = L"x"; }, true},
      {"options.entry.word1", [](ConnectionParams& p) { p.port.options.entry.word1 = 0; }, true},
      {"options.entry.word2", [](ConnectionParams& p) { p.port.options.entry.word2 = 0; }, true},
      {"options.entry.text2", [](ConnectionParams& p) { p.port.options.entry.text2 = L"y"; }, true},
  };
  return rows;
}

TEST(ConnectionRecords, EqualityCountsEverySettingAndIgnoresWhatAConnectionFillsIn) {
  const ConnectionParams left = Filled();
  // The starting point has to be equal, or each row that expects a difference would pass whatever
  // its change did.
  ASSERT_TRUE(left == Filled());
  for (const EqualityRow& row : EqualityRows()) {
    // A fresh record for each row keeps changes from adding up, so a wrong verdict points to one
    // field.
    ConnectionParams right = Filled();
    row.change(right);
    EXPECT_EQ(left == right, row.stillEqual) << row.name << " (left == right)";
    EXPECT_EQ(right == left, row.stillEqual) << row.name << " (right == left)";
    EXPECT_EQ(left != right, !row.stillEqual) << row.name << " (left != right)";
  }
}

TEST(ConnectionRecords, RecordsDifferingOnlyInIgnoredFieldsCompareEqual) {
  ConnectionParams right = Filled();
  // Applies all the ignored changes to one record. The rows touch different fields, so their order
  // does not matter, and equality must hold with all of them changed at once.
  for (const EqualityRow& row : EqualityRows())
    if (row.stillEqual) row.change(right);
  EXPECT_TRUE(Filled() == right);
  EXPECT_TRUE(right == Filled());
}

// The two sides of an address comparison, which otherwise share the same addressText and flag. The
// texts are filled in even where the flag is 0, because some rows show that they are then ignored.
struct AddressRow {
  const char* name;
  std::uint8_t leftHas;
  const wchar_t* leftText;
  std::uint8_t rightHas;
  const wchar_t* rightText;
  bool leftEqualsRight;
};

// Together the rows fix this rule: with the left flag clear, the sides are equal only if the right
// flag is clear too, and the texts are ignored. With the left flag set, only the texts count, and
// the right flag is ignored. So swapping the sides can change the answer: flag 1 with "a" equals
// flag 0 with "a", but not the other way round. A flag of 2 counts as set.
TEST(ConnectionRecords, OptionalAddressTextIsJudgedByTheLeftRecordsFlag) {
  const AddressRow rows[] = {
      {"both clear, texts differ", 0, L"a", 0, L"b", true},
      {"both set, texts equal", 1, L"a", 1, L"a", true},
      {"both set, texts differ", 1, L"a", 1, L"b", false},
      {"both set, case differs", 1, L"a", 1, L"A", false},
      {"left set, right clear, texts equal", 1, L"a", 0, L"a", true},
      {"left set, right clear, texts differ", 1, L"a", 0, L"b", false},
      {"left clear, right set, texts equal", 0, L"a", 1, L"a", false},
      {"left clear, right set flag 2", 0, L"a", 2, L"a", false},
      {"flags 1 and 2, texts equal", 1, L"a", 2, L"a", true},
  };
  for (const AddressRow& row : rows) {
    PortAddressPart left{L"AA:BB", row.leftHas, row.leftText, 0};
    PortAddressPart right{L"AA:BB", row.rightHas, row.rightText, 0};
    EXPECT_EQ(left == right, row.leftEqualsRight) << row.name;

    // The same answer reaches the whole connection record.
    ConnectionParams l;
    ConnectionParams r;
    // Both records are otherwise default, so the verdict can only come from the address part.
    l.port.address = left;
    r.port.address = right;
    EXPECT_EQ(l == r, row.leftEqualsRight) << row.name << " (ConnectionParams)";
    EXPECT_EQ(l.port == r.port, row.leftEqualsRight) << row.name << " (PortSettings)";
  }
}

TEST(ConnectionRecords, FillSetsActivePortAndRateAndKeepsMissingParts) {
  ConnectionParams p = Filled();
  PortSettings settings;
  settings.portNumber = 5;
  settings.baudIndex = 6;
  // These two values must not survive: assign() overwrites them with the record's own portNumber 5
  // and baudIndex 6, as the checks below show.
  settings.activePort = 40;
  settings.activeBaudIndex = 41;
  InstrumentParams instrument;
  instrument.family = 9;

  // Device type and port settings are always given, while the three parts passed by pointer are
  // optional. The record starts as the fixture, so a kept part can be told from one reset to its
  // defaults. The field extra was 23 and goes back to 0.
  p.assign(0, settings, &instrument, nullptr, nullptr);
  EXPECT_EQ(p.deviceType, 0);
  EXPECT_EQ(p.port.portNumber, 5);
  EXPECT_EQ(p.port.activePort, 5);
  EXPECT_EQ(p.port.activeBaudIndex, 6);
  EXPECT_EQ(p.extra, 0);
  EXPECT_EQ(p.port.flag2, 0) << "the port record is replaced as a whole";
  EXPECT_EQ(p.instrument.family, 9);
  EXPECT_TRUE(p.link == Filled().link) << "a missing link part keeps its value";
  EXPECT_EQ(p.flags, Filled().flags) << "missing flags keep their value";

  const RemoteLinkParams link;
  const ConnectionFlags flags;
  // The reverse case: now the instrument is missing and the other two parts are given. The family
  // is still the 9 from the first call, not the fixture's 4.
  p.assign(11, settings, nullptr, &link, &flags);
  EXPECT_EQ(p.instrument.family, 9) << "a missing instrument part keeps its value";
  EXPECT_TRUE(p.link == link);
  EXPECT_EQ(p.flags, flags);
}

TEST(ConnectionRecords, GnssReceiverKindsAre1And10And11) {
  // The range takes in the neighbours of each accepted value, namely 0, 2, 9 and 12, and a
  // negative type.
  for (int type = -1; type <= 12; ++type) {
    ConnectionParams p;
    p.deviceType = type;
    EXPECT_EQ(p.isKind1or10or11(), type == 1 || type == 10 || type == 11) << type;
  }
}

// Only the value at this index is set, and the others stay 0. The last check of the test shows
// that all zeros are plausible, so the verdict rests on that one value.
struct PlausibleRow {
  const char* name;
  int index;
  double value;
  bool plausible;
};

TEST(ConnectionRecords, PositionPlausibilityUsesWidenedBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bounds depend on the index: plus or minus 7000000 for 0 to 2, plus or minus 1 for 3 and 4,
  // and zero to two pi for 5. Each is widened by a tolerance between 0.0000005, which passes, and
  // 0.00001, which does not. The value 6.2832 lies about 0.000015 above two pi and fails. Every
  // ordered comparison with a NaN is false, so a check that only looked for values outside the
  // bounds would let it through.
  const PlausibleRow rows[] = {
      {"coordinate at the upper bound", 0, 7000000.0, true},
      {"coordinate within the tolerance", 1, -7000000.0000005, true},
      {"coordinate beyond the tolerance", 2, 7000000.00001, false},
      {"coordinate beyond the lower tolerance", 0, -7000000.00001, false},
      {"ratio within the tolerance", 3, 1.0000005, true},
      {"ratio beyond the tolerance", 3, 1.00001, false},
      {"second ratio beyond the lower tolerance", 4, -1.00001, false},
      {"angle just below zero within tolerance", 5, -0.0000005, true},
      {"angle below zero", 5, -0.00001, false},
      {"angle at two pi", 5, 6.283185307179586, true},
      {"angle beyond two pi", 5, 6.2832, false},
      {"not a number", 4, nan, false},
  };
  for (const PlausibleRow& row : rows) {
    PositionRecord p;
    p.values[row.index] = row.value;
    EXPECT_EQ(p.isPlausible(), row.plausible) << row.name;
  }
  EXPECT_TRUE(PositionRecord().isPlausible());
}

TEST(ConnectionRecords, RecordsAreDestroyedThroughTheirBase) {
  std::unique_ptr<CRecordBase> transfer = std::make_unique<DataTransferParams>();
  // The paths are too long for the buffer inside a string, so each has its own heap memory.
  // Without that, a skipped destructor might leave nothing to notice.
  static_cast<DataTransferParams&>(*transfer).files.assign(3, "/a/long/enough/path/to/need/the/heap.jps");
  std::unique_ptr<CRecordBase> position = std::make_unique<PositionRecord>();
  // The sanitizer reports a leak or a size mismatch if the base's destructor is not virtual.
  transfer.reset();
  position.reset();
}

TEST(ConnectionRecords, AllocatedRecordBlockHoldsARecordAndGoesBack) {
  // The block is raw memory, so construction and destruction are the caller's work: placement new
  // first, then an explicit destructor call before the block goes back. Without that call the
  // texts inside the record would never be released. The null check comes first because placement
  // new needs real storage. Giving back a null block must do nothing.
  void* block = DevApi::AllocateRecord(sizeof(ConnectionParams));
  ASSERT_NE(block, nullptr);
  auto* p = new (block) ConnectionParams(Filled());
  EXPECT_TRUE(*p == Filled());
  p->~ConnectionParams();
  DevApi::FreeRecord(block);
  DevApi::FreeRecord(nullptr);
}

}  // namespace

namespace {

TEST(RecordServices, DefaultDispatcherRunsNothingAndSaysSo) {
  bool ran = false;
  DefaultTaskDispatcher& dispatcher = DefaultTaskDispatcher::instance();
  // A result of 0 means that the task was not taken. The flag is read only after the cancel call,
  // which names an id that no post has returned and must have no effect.
  EXPECT_EQ(dispatcher.post([&ran](const DefaultTaskDispatcher::Record&) { ran = true; }), 0);
  dispatcher.cancel(1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(&DefaultTaskDispatcher::instance(), &dispatcher);
}

TEST(RecordServices, InstalledProviderServesUntilNullBringsTheDefaultBack) {
  struct HostProvider : RecordProvider {
    ProvidedRecord* fill(ProvidedRecord* record) override {
      record->words[0] = 7;
      return record;
    }
  } host;
  RecordProvider& fallback = RecordProvider::instance();
  // From here on instance() hands out a local object, so it has to be uninstalled before the test
  // returns. The checks in between use EXPECT, which does not leave the test early and so cannot
  // skip that step.
  RecordProvider::setInstance(&host);
  EXPECT_EQ(&RecordProvider::instance(), &host);
  RecordProvider::setInstance(nullptr);
  EXPECT_EQ(&RecordProvider::instance(), &fallback);
  ProvidedRecord record;
  // The nonzero start shows that the default provider really writes all three words: their sum
  // goes from 27 to 0.
  record.words[0] = record.words[1] = record.words[2] = 9;
  EXPECT_EQ(fallback.fill(&record), &record);
  EXPECT_EQ(record.words[0] + record.words[1] + record.words[2], 0);
}

}  // namespace
