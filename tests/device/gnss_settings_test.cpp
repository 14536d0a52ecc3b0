/*
 * Flattens a settings object into named rows and compares those rows with a table of defaults,
 * with a filled fixture, and between a source and its copies. The Add functions and the expected
 * tables list the same fields in the same order, and the Fill functions must set them, so a new
 * field means a change in all three. Comparison goes by position and checks the name at that
 * position, which lets a failure name its field. The copy tests rest on the fixture holding no
 * default value, and a test of its own checks that.
 */
#include "device/gnss_settings.h"

#include <gtest/gtest.h>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

// Every field of the settings as (name, value) rows in declaration order, so
// that defaults and copies are checked field by field and a failure names
// its field.
using Value = std::variant<long long, double, std::wstring>;

// Whole numbers are held as long long, so equal numbers stored as different alternatives, such as
// 1 and 1.0, do not compare equal.
struct Field {
  std::string name;
  Value value;
};

using Fields = std::vector<Field>;

// Appends rows under a name prefix. Writers passed by value still append to the one list, because
// they share the reference.
class FieldWriter {
 public:
  explicit FieldWriter(Fields& rows, std::string prefix = {}) : rows_(rows), prefix_(std::move(prefix)) {}

  // Extends the prefix: from the top-level writer, Nested("receiver").Nested("baseAntenna") turns
  // word0 into receiver.baseAntenna.word0.
  FieldWriter Nested(const std::string& name) const { return FieldWriter(rows_, prefix_ + name + "."); }

  // Widens integers of differing types to long long, so that a row does not depend on the field's
  // declared width.
  template <std::integral T>
  void Add(const std::string& name, T value) {
    Put(name, static_cast<long long>(value));
  }
  void Add(const std::string& name, double value) { Put(name, value); }
  void Add(const std::string& name, const CVrnStringW& value) { Put(name, value.str()); }
  void Add(const std::string& name, const CVrnStringA& value) {
    // Widens character by character without decoding, which is enough for the ASCII texts used
    // here.
    Put(name, std::wstring(value.str().begin(), value.str().end()));
  }
  // A secret is compared through its hash, so a failing test does not print it.
  void AddSecret(const std::string& name, const CVrnStringW& value) {
    // An empty secret stays an empty text, so it can match the L"" in the default rows. Equal
    // secrets give equal hashes within one run, which is as long as the rows live.
    Put(name, value.IsEmpty() ? std::wstring()
                              : L"<secret " + std::to_wstring(std::hash<std::wstring>{}(value.str())) + L">");
  }

 private:
  void Put(const std::string& name, Value value) { rows_.push_back({prefix_ + name, std::move(value)}); }

  Fields& rows_;
  std::string prefix_;
};

std::string Indexed(const std::string& name, std::size_t i) { return name + "[" + std::to_string(i) + "]"; }

// word0 has to stay the first row: a test below replaces expected[0] to set it.
void AddAntenna(FieldWriter w, const AntennaRecord& a) {
  w.Add("word0", a.word0);
  w.Add("word1", a.word1);
  w.Add("word2", a.word2);
  w.Add("word3", a.word3);
  w.Add("word4", a.word4);
  w.Add("name", a.name);
  w.Add("kind", a.kind);
  w.Add("height", a.height);
  w.Add("value", a.value);
  w.Add("text", a.text);
  w.Add("adjustHeight", a.adjustHeight);
  w.Add("useReferenceAsArp", a.useReferenceAsArp);
}

// The order has to match kFileLoggingDefaults, whose rows are compared with these by position.
void AddFileLogging(FieldWriter w, const FileLoggingSettings& f) {
  w.Add("minSatellites", f.minSatellites);
  w.Add("rotation", f.rotation);
  w.Add("rotationPeriod", f.rotationPeriod);
  w.Add("rotationCount", f.rotationCount);
  w.Add("word1", f.word1);
  w.Add("removeOldFiles", f.removeOldFiles);
  w.Add("word2", f.word2);
  w.Add("messageFlags", f.messageFlags);
  w.Add("filePrefix", f.filePrefix);
}

// Nested records are written where they are declared, between plain fields; DefaultFields
// therefore adds the receiver's rows in several pieces that have to meet in this order.
void AddReceiver(FieldWriter w, const GnssSettings::ReceiverPart& r) {
  w.Add("mode", r.mode);
  w.Add("correctionFormat", r.correctionFormat);
  w.Add("rtcm2Version", r.rtcm2Version);
  w.Add("syncMode", r.syncMode);
  w.Add("baseReceiverClass", r.baseReceiverClass);
  w.Add("forestEnvironment", r.forestEnvironment);
  w.Add("fixLevel", r.fixLevel);
  w.Add("maxAge", r.maxAge);
  w.Add("multiBaseOn", r.multiBaseOn);
  w.Add("multiBaseKind", r.multiBaseKind);
  w.Add("keepPosition", r.keepPosition);
  w.Add("keepLatitude", r.keepLatitude);
  w.Add("keepLongitude", r.keepLongitude);
  w.Add("keepHeight", r.keepHeight);
  w.Add("proxyPort", r.proxyPort);
  w.Add("networkKind", r.networkKind);
  w.Add("sbas1Number", r.sbas1Number);
  w.Add("sbas1Suffix", r.sbas1Suffix);
  w.Add("sbas2Number", r.sbas2Number);
  w.Add("sbas2Suffix", r.sbas2Suffix);
  w.Add("sbasMessage0As", r.sbasMessage0As);
  w.Add("sbasIono1", r.sbasIono1);
  w.Add("sbasIono2", r.sbasIono2);
  w.Add("sbasRaw", r.sbasRaw);
  w.Add("sbasNumbering", r.sbasNumbering);
  w.Add("logCorrections", r.logCorrections);
  w.Add("flag1", r.flag1);
  w.Add("flag2", r.flag2);
  w.Add("vrsOn", r.vrsOn);
  w.Add("ionoFactorOn", r.ionoFactorOn);
  w.Add("ionoFactor", r.ionoFactor);
  w.Add("rtkPdopOn", r.rtkPdopOn);
  w.Add("rtkPdop", r.rtkPdop);
  w.Add("qzssL2cBiasOn", r.qzssL2cBiasOn);
  w.Add("qzssL2cBias", r.qzssL2cBias);
  w.Add("fixPeriod", r.fixPeriod);
  w.Add("positionPeriod", r.positionPeriod);
  w.Add("positionPeriodOn", r.positionPeriodOn);
  w.Add("setBaseAntennaOffsets", r.setBaseAntennaOffsets);
  AddAntenna(w.Nested("baseAntenna"), r.baseAntenna);
  w.Add("pppService", r.pppService);
  FieldWriter l = w.Nested("lbandService");
  l.Add("satellite", r.lbandService.satellite);
  l.Add("frequency", r.lbandService.frequency);
  l.Add("symbolRate", r.lbandService.symbolRate);
  l.Add("serviceId", r.lbandService.serviceId);
  l.Add("scramblingVector", r.lbandService.scramblingVector);
  w.Add("flarixEnabled", r.flarixEnabled);
  FieldWriter f = w.Nested("flarix");
  f.Add("port", r.flarix.port);
  f.Add("id", r.flarix.id);
  f.Add("gain", r.flarix.gain);
  f.Add("tcor", r.flarix.tcor);
  f.Add("threshold", r.flarix.threshold);
  f.Add("weighting", r.flarix.weighting);
  f.Add("autoFix", r.flarix.autoFix);
  f.Add("zOffset", r.flarix.zOffset);
  w.Add("ionosphereForced", r.ionosphereForced);
  AddFileLogging(w.Nested("fileLogging"), r.fileLogging);
  w.Add("proxyKind", r.proxyKind);
}

void AddBase(FieldWriter w, const GnssSettings::SecondPart& b) {
  w.Add("position.latitude", b.position.latitude);
  w.Add("position.longitude", b.position.longitude);
  w.Add("position.height", b.position.height);
  w.Add("position.flags", b.position.flags);
  w.Add("word", b.word);
  w.Add("textS", b.textS);
  w.Add("textL", b.textL);
  w.Add("textC", b.textC);
  w.Add("stationId", b.stationId);
  w.Add("correctionFormat", b.correctionFormat);
  w.Add("rtcm2Version", b.rtcm2Version);
  w.Add("outputPeriod", b.outputPeriod);
  w.Add("outputSuffix", b.outputSuffix);
  w.Add("multiBase.enabled", b.multiBase.enabled);
  w.Add("multiBase.count", b.multiBase.count);
  w.Add("multiBase.delay", b.multiBase.delay);
  w.Add("maxSatellites", b.maxSatellites);
  AddFileLogging(w.Nested("fileLogging"), b.fileLogging);
}

void AddLink(FieldWriter w, const GnssSettings::ListEntry& e) {
  w.Add("modemType", e.modemType);
  w.Add("modemPower", e.modemPower);
  w.Add("modemAntenna", e.modemAntenna);
  w.Add("externalRadio", e.externalRadio);
  w.Add("modemPort", e.modemPort);
  // The size gets a row of its own, ahead of the items. The defaults have no texts, so this row is
  // what shows a difference between none and two where the item rows have no counterpart.
  w.Add("entryText.texts.size", e.entryText.texts.size());
  for (std::size_t i = 0; i < e.entryText.texts.size(); ++i)
    w.Add(Indexed("entryText.texts", i), e.entryText.texts[i]);
  w.Add("entryText.text", e.entryText.text);
  w.AddSecret("entryText.pin", e.entryText.pin);
  w.Add("entryText.flag", e.entryText.flag);
  w.Add("entryText.word", e.entryText.word);
  w.Add("port", e.port);
  w.Add("rateIndex", e.rateIndex);
  w.Add("phoneMode", e.phoneMode);
  w.Add("linkDevice", e.linkDevice);
  w.Add("flag", e.flag);
}

void AddTracking(FieldWriter w, const GnssSettings::SetPart& t) {
  w.Add("navSystems", t.navSystems);
  w.Add("modernSignals", t.modernSignals);
  w.Add("satellites.size", t.satellites.size());
  // Counted by hand next to a range loop, so the container needs no index access; the number is
  // the position in the walk.
  std::size_t i = 0;
  for (const GnssSettings::SetPart::Satellite& s : t.satellites) {
    w.Add(Indexed("satellites", i) + ".number", s.number);
    w.Add(Indexed("satellites", i) + ".used", s.used);
    ++i;
  }
  w.Add("trackSystems", t.trackSystems);
  w.Add("qzssL2c", t.qzssL2c);
  w.Add("beidouB1c", t.beidouB1c);
}

void AddButtons(FieldWriter w, const ButtonSettings& b) {
  w.Add("loggingPeriod", b.loggingPeriod);
  w.Add("filePrefix", b.filePrefix);
  w.Add("buttonFile", b.buttonFile);
  w.Add("action", b.action);
  w.Add("dynamics", b.dynamics);
  w.Add("elevationMask", b.elevationMask);
  w.Add("automaticMode", b.automaticMode);
}

// The complete list that the tests see. A field left out here is not compared, so a copy that
// loses it would pass; a new field needs a row here, one in the expected defaults and a value in
// Filled.
Fields AllFields(const GnssSettings& s) {
  Fields rows;
  FieldWriter w(rows);
  w.Add("role", s.role);
  w.Add("elevationMask", s.elevationMask);
  w.Add("skipStationSetup", s.skipStationSetup);
  AddAntenna(w.Nested("antenna"), s.antenna);
  w.Add("modelCode", s.modelCode);
  AddReceiver(w.Nested("receiver"), s.receiver);
  AddBase(w.Nested("base"), s.base);
  w.Add("links.size", s.links.size());
  for (std::size_t i = 0; i < s.links.size(); ++i) AddLink(w.Nested(Indexed("links", i)), s.links[i]);
  w.Add("flag", s.flag);
  w.Add("noVrsGga", s.noVrsGga);
  w.Add("linkCount", s.linkCount);
  w.Add("roverLinkIndex", s.roverLinkIndex);
  w.Add("multipathCode", s.multipathCode);
  w.Add("multipathCarrier", s.multipathCarrier);
  w.Add("qllOn", s.qllOn);
  AddTracking(w.Nested("tracking"), s.tracking);
  AddButtons(w.Nested("buttonSettings"), s.buttonSettings);
  w.Add("antennaSerial", s.antennaSerial);
  w.Add("audioVolume", s.audioVolume);
  w.Add("chargerMode", s.chargerMode);
  return rows;
}

// Size and name are asserted, since after a shifted row the remaining comparisons would mean
// nothing; values are merely expected, so one run lists each wrong field. An ASSERT ends this
// function and not the test that called it.
void ExpectFields(const Fields& actual, const Fields& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].name, expected[i].name) << what << ": row " << i;
    EXPECT_EQ(actual[i].value, expected[i].value) << what << ": " << actual[i].name;
  }
}

// The antenna library's own word stays with the object a copy is made into.
const std::set<std::string> kNotCopied = {"antenna.word0", "receiver.baseAntenna.word0"};

// What a copy of source made into a new object holds.
Fields CopiedFields(const GnssSettings& source) {
  Fields rows = AllFields(source);
  // A new object's word0 is 0. The LL suffix selects the long long alternative, which is what the
  // row for word0 holds; another alternative would not compare equal.
  for (Field& f : rows)
    if (kNotCopied.count(f.name)) f.value = 0LL;
  return rows;
}

// Long enough that no text fits in the string object itself, so a shared
// buffer would show as the same address.
CVrnStringW Long(const wchar_t* text) {
  return CVrnStringW(std::wstring(text) + L" with a tail past any small buffer");
}
CVrnStringA LongA(const char* text) {
  return CVrnStringA(std::string(text) + " with a tail past any small buffer");
}

// seed is 0 for settings.antenna and 1 for receiver.baseAntenna, so the two records differ and a
// copy that mixes them up is caught: height is 1.25 in one and 2.25 in the other.
void FillAntenna(AntennaRecord& a, int seed) {
  a.word0 = 100 + seed;
  a.word1 = 101 + seed;
  a.word2 = 102 + seed;
  a.word3 = 103 + seed;
  a.word4 = 104 + seed;
  a.name = Long(seed ? L"BASE ANT" : L"OWN ANT");
  a.kind = 1;
  a.height = 1.25 + seed;
  a.value = 0.5 + seed;
  a.text = Long(seed ? L"base text" : L"own text");
  a.adjustHeight = 1;
  a.useReferenceAsArp = 1;
}

// seed is 0 for the receiver part and 1 for the base part, which gives rotationPeriod 600 and 601.
void FillFileLogging(FileLoggingSettings& f, int seed) {
  f.minSatellites = 7 + seed;
  f.rotation = 1;
  f.rotationPeriod = 600 + seed;
  f.rotationCount = 3 + seed;
  f.word1 = 2 + seed;
  f.removeOldFiles = 1;
  f.word2 = 500 + seed;
  f.messageFlags = 5 + seed;
  f.filePrefix = LongA(seed ? "base" : "rover");
}

// Steps of ten keep the links apart: link 0 has port 5, link 2 has port 25. The offsets also avoid
// the defaults, so linkDevice is 0 in link 0, where a new link holds 1.
GnssSettings::ListEntry FilledLink(int i) {
  GnssSettings::ListEntry e;
  e.modemType = 1 + 10 * i;
  e.modemPower = 2 + 10 * i;
  e.modemAntenna = 1 + 10 * i;
  e.externalRadio = 1 + 10 * i;
  e.modemPort = 3 + 10 * i;
  e.entryText.texts = {Long(L"first"), Long(std::to_wstring(i).c_str())};
  e.entryText.text = Long(L"text");
  e.entryText.pin = CVrnStringW(L"12" + std::to_wstring(i));
  e.entryText.flag = 1;
  e.entryText.word = 4 + 10 * i;
  e.port = 5 + 10 * i;
  e.rateIndex = 7 + 10 * i;
  e.phoneMode = 2 + 10 * i;
  e.linkDevice = 10 * i;
  e.flag = 1;
  return e;
}

// Settings in which no field holds its default, with six distinct links.
GnssSettings Filled() {
  GnssSettings s;
  s.role = 2;
  s.elevationMask = 7;
  s.skipStationSetup = 1;
  FillAntenna(s.antenna, 0);
  s.modelCode = 1026;

  GnssSettings::ReceiverPart& r = s.receiver;
  r.mode = 4;
  r.correctionFormat = 5;
  r.rtcm2Version = 2;
  r.syncMode = 1;
  r.baseReceiverClass = 2;
  r.forestEnvironment = 1;
  r.fixLevel = 2;
  r.maxAge = 60;
  r.multiBaseOn = 1;
  r.multiBaseKind = 2;
  r.keepPosition = 1;
  r.keepLatitude = 50.125;
  r.keepLongitude = -8.5;
  r.keepHeight = 212.75;
  r.proxyPort = 4;
  r.networkKind = 3;
  r.sbas1Number = 120;
  r.sbas1Suffix = 1;
  r.sbas2Number = 124;
  r.sbas2Suffix = 2;
  r.sbasMessage0As = 2;
  // 0 is the value away from the default here, as new settings hold 1. The same holds for
  // positionPeriodOn below, and for maxSatellites, which starts at 6.
  r.sbasIono1 = 0;
  r.sbasIono2 = 2;
  r.sbasRaw = 1;
  r.sbasNumbering = 1;
  r.logCorrections = 1;
  r.flag1 = 1;
  r.flag2 = 1;
  r.vrsOn = 1;
  r.ionoFactorOn = 1;
  r.ionoFactor = 15000.5;
  r.rtkPdopOn = 1;
  r.rtkPdop = 6.25;
  r.qzssL2cBiasOn = 1;
  r.qzssL2cBias = 0.125;
  r.fixPeriod = 0.2;
  r.positionPeriod = 0.5;
  r.positionPeriodOn = 0;
  r.setBaseAntennaOffsets = 1;
  FillAntenna(r.baseAntenna, 1);
  r.pppService = 2;
  r.lbandService.satellite = 8;
  r.lbandService.frequency = 1545;
  r.lbandService.symbolRate = 1200;
  r.lbandService.serviceId = 0xABCD;
  r.lbandService.scramblingVector = 0x1234;
  r.flarixEnabled = 1;
  // Filled by position, so a member inserted or moved in this record shifts the values that
  // follow.
  r.flarix = {3, 9, 4.5, 9000.0, 0.7, 1, 1, 0.25};
  r.ionosphereForced = 1;
  FillFileLogging(r.fileLogging, 0);
  r.proxyKind = 2;

  GnssSettings::SecondPart& b = s.base;
  b.position = {48.5, 11.25, 512.5, 3};
  b.word = 9;
  b.textS = Long(L"S");
  b.textL = Long(L"L");
  b.textC = Long(L"C");
  b.stationId = 1023;
  b.correctionFormat = 6;
  b.rtcm2Version = 2;
  b.outputPeriod = 2.0;
  b.outputSuffix = 1;
  b.multiBase = {1, 3, 0.05};
  b.maxSatellites = 0;
  FillFileLogging(b.fileLogging, 1);

  // New settings already hold five links; without the clear the fixture would end up with eleven.
  // Six differs from the default count, so a copy has to bring the size along too.
  s.links.clear();
  for (int i = 0; i < 6; ++i) s.links.push_back(FilledLink(i));
  s.flag = 1;
  s.noVrsGga = 1;
  s.linkCount = 3;
  s.roverLinkIndex = 2;
  s.multipathCode = 1;
  s.multipathCarrier = 1;
  s.qllOn = 1;
  s.tracking.navSystems = 0x3F;
  s.tracking.modernSignals = 1;
  s.tracking.satellites = {{125, 0}, {20, 1}, {190, 0}};
  s.tracking.trackSystems = 0xBF;
  s.tracking.qzssL2c = 1;
  s.tracking.beidouB1c = 1;
  s.buttonSettings.loggingPeriod = 0.1;
  s.buttonSettings.filePrefix = Long(L"btn");
  s.buttonSettings.buttonFile = Long(L"button.file");
  s.buttonSettings.action = 1;
  s.buttonSettings.dynamics = 1;
  s.buttonSettings.elevationMask = -1;
  s.buttonSettings.automaticMode = 2;
  s.antennaSerial = Long(L"SN-0042");
  s.audioVolume = 1;
  s.chargerMode = 2;
  return s;
}

// One expected row; the constructors keep the table free of casts.
struct Expected {
  Expected(const char* name, long long v) : name(name), value(v) {}
  // Table literals without a point are int and become long long here, as FieldWriter::Add stores
  // them. A row for a double field must therefore be written 0.0; a plain 0 would hold another
  // alternative and fail the comparison.
  Expected(const char* name, int v) : name(name), value(static_cast<long long>(v)) {}
  Expected(const char* name, double v) : name(name), value(v) {}
  // Narrow text fields are compared as wide text too, so their default rows, such as filePrefix,
  // also use L literals.
  Expected(const char* name, const wchar_t* v) : name(name), value(std::wstring(v)) {}
  std::string name;
  Value value;
};

void Append(Fields& rows, const std::string& prefix, const std::vector<Expected>& table) {
  for (const Expected& e : table) rows.push_back({prefix + e.name, e.value});
}

const std::vector<Expected> kAntennaDefaults = {
    {"word0", 0},   {"word1", 0},  {"word2", 0},        {"word3", 0},
    {"word4", 0},   {"name", L""}, {"kind", 0},         {"height", 0.0},
    {"value", 0.0}, {"text", L""}, {"adjustHeight", 0}, {"useReferenceAsArp", 0},
};

const std::vector<Expected> kFileLoggingDefaults = {
    {"minSatellites", 5},  {"rotation", 0}, {"rotationPeriod", 3600}, {"rotationCount", 1},   {"word1", 1},
    {"removeOldFiles", 0}, {"word2", 1000}, {"messageFlags", 0},      {"filePrefix", L"log"},
};

// Fifteen rows per link, appended once for each of the five default links, so 75 rows. With
// texts.size at 0 no item rows follow it.
const std::vector<Expected> kLinkDefaults = {
    {"modemType", 0},        {"modemPower", 1},      {"modemAntenna", 0},
    {"externalRadio", 0},    {"modemPort", 2},       {"entryText.texts.size", 0},
    {"entryText.text", L""}, {"entryText.pin", L""}, {"entryText.flag", 0},
    {"entryText.word", 0},   {"port", -1},           {"rateIndex", 6},
    {"phoneMode", 0},        {"linkDevice", 1},      {"flag", 0},
};

// Rebuilds the order of AllFields. The receiver table is cut where a nested record comes, whose
// shared table is appended in between.
Fields DefaultFields() {
  Fields rows;
  Append(rows, "", {{"role", 0}, {"elevationMask", 13}, {"skipStationSetup", 0}});
  Append(rows, "antenna.", kAntennaDefaults);
  Append(rows, "", {{"modelCode", 0}});
  Append(rows, "receiver.",
         {
             {"mode", 1},
             {"correctionFormat", 3},
             {"rtcm2Version", 3},
             {"syncMode", 0},
             {"baseReceiverClass", 0},
             {"forestEnvironment", 0},
             {"fixLevel", 4},
             {"maxAge", 30},
             {"multiBaseOn", 0},
             {"multiBaseKind", 0},
             {"keepPosition", 0},
             {"keepLatitude", 0.0},
             {"keepLongitude", 0.0},
             {"keepHeight", 0.0},
             {"proxyPort", 2},
             {"networkKind", 0},
             {"sbas1Number", 0},
             {"sbas1Suffix", 0},
             {"sbas2Number", 0},
             {"sbas2Suffix", 0},
             {"sbasMessage0As", 0},
             {"sbasIono1", 1},
             {"sbasIono2", 1},
             {"sbasRaw", 0},
             {"sbasNumbering", 0},
             {"logCorrections", 0},
             {"flag1", 0},
             {"flag2", 0},
             {"vrsOn", 0},
             {"ionoFactorOn", 0},
             {"ionoFactor", 20000.0},
             {"rtkPdopOn", 0},
             {"rtkPdop", 3.5},
             {"qzssL2cBiasOn", 0},
             {"qzssL2cBias", -0.25},
             {"fixPeriod", 1.0},
             {"positionPeriod", 1.0},
             {"positionPeriodOn", 1},
             {"setBaseAntennaOffsets", 0},
         });
  Append(rows, "receiver.baseAntenna.", kAntennaDefaults);
  Append(rows, "receiver.",
         {
             {"pppService", 0},
             {"lbandService.satellite", 0},
             {"lbandService.frequency", 0},
             {"lbandService.symbolRate", 2438},
             {"lbandService.serviceId", 0},
             {"lbandService.scramblingVector", 0},
             {"flarixEnabled", 0},
             {"flarix.port", 0},
             {"flarix.id", 4},
             {"flarix.gain", 3.0},
             {"flarix.tcor", 10000.0},
             {"flarix.threshold", 0.3},
             {"flarix.weighting", 0},
             {"flarix.autoFix", 0},
             {"flarix.zOffset", 0.1059},
             {"ionosphereForced", 0},
         });
  Append(rows, "receiver.fileLogging.", kFileLoggingDefaults);
  Append(rows, "receiver.", {{"proxyKind", 0}});
  Append(rows, "base.",
         {
             {"position.latitude", 0.0},
             {"position.longitude", 0.0},
             {"position.height", 0.0},
             {"position.flags", 7},
             {"word", 0},
             {"textS", L""},
             {"textL", L""},
             {"textC", L""},
             {"stationId", 0},
             {"correctionFormat", 5},
             {"rtcm2Version", 3},
             {"outputPeriod", 1.0},
             {"outputSuffix", 0},
             {"multiBase.enabled", 0},
             {"multiBase.count", 1},
             {"multiBase.delay", 0.03},
             {"maxSatellites", 6},
         });
  Append(rows, "base.fileLogging.", kFileLoggingDefaults);
  Append(rows, "", {{"links.size", 5}});
  for (std::size_t i = 0; i < 5; ++i) Append(rows, Indexed("links", i) + ".", kLinkDefaults);
  Append(rows, "",
         {
             {"flag", 0},
             {"noVrsGga", 0},
             {"linkCount", 1},
             {"roverLinkIndex", 0},
             {"multipathCode", 0},
             {"multipathCarrier", 0},
             {"qllOn", 0},
             {"tracking.navSystems", 27},
             {"tracking.modernSignals", 0},
             {"tracking.satellites.size", 0},
             {"tracking.trackSystems", -1},
             {"tracking.qzssL2c", 0},
             {"tracking.beidouB1c", 0},
             {"buttonSettings.loggingPeriod", 1.0},
             {"buttonSettings.filePrefix", L""},
             {"buttonSettings.buttonFile", L""},
             {"buttonSettings.action", 0},
             {"buttonSettings.dynamics", 0},
             {"buttonSettings.elevationMask", 0},
             {"buttonSettings.automaticMode", 0},
             {"antennaSerial", L""},
             {"audioVolume", 5},
             {"chargerMode", 0},
         });
  return rows;
}

TEST(GnssSettings, NewSettingsHoldEveryDefault) {
  ExpectFields(AllFields(GnssSettings()), DefaultFields(), "new settings");
}

// Backs up the copy tests: a field that kept its default in the fixture would look copied even if
// the copy had skipped it.
TEST(GnssSettings, FixtureSetsEveryFieldAwayFromItsDefault) {
  // By name and not by position, because the fixture has more rows than the defaults: a sixth
  // link, texts and satellites.
  std::map<std::string, Value> defaults;
  for (const Field& f : AllFields(GnssSettings())) defaults[f.name] = f.value;
  for (const Field& f : AllFields(Filled())) {
    const auto d = defaults.find(f.name);
    // Rows without a default, such as links[5].port or satellites[0].number, have nothing to
    // differ from; the size rows cover them.
    if (d == defaults.end()) continue;
    EXPECT_NE(f.value, d->second) << f.name << " still holds its default in the fixture";
  }
}

TEST(GnssSettings, CopyTakesEveryFieldButTheAntennaLibrarysWord) {
  const GnssSettings original = Filled();
  const GnssSettings copied(original);
  // The fixture's antenna words are 100 and 101, while the copy is expected to hold 0 in both
  // places.
  ExpectFields(AllFields(copied), CopiedFields(original), "copy");
}

TEST(GnssSettings, AssignmentTakesEveryFieldAndKeepsTheTargetsAntennaWord) {
  const GnssSettings original = Filled();
  GnssSettings assigned;
  // 41 and 42 differ from the source's 100 and 101, from the default 0 and from each other, so a
  // word that was copied, reset or swapped would show.
  assigned.antenna.word0 = 41;
  assigned.receiver.baseAntenna.word0 = 42;
  assigned = original;

  // Starts from the source's rows, not from CopiedFields: the target already exists and keeps its
  // own two words instead of starting at 0.
  Fields expected = AllFields(original);
  for (Field& f : expected) {
    if (f.name == "antenna.word0") f.value = 41LL;
    if (f.name == "receiver.baseAntenna.word0") f.value = 42LL;
  }
  ExpectFields(AllFields(assigned), expected, "assigned");

  // Assigning new settings back replaces every field again, the five links
  // included.
  assigned = GnssSettings();
  // The source is now new settings with 0 in both words, and the target is still expected to hold
  // 41 and 42. The link list shrinks from six to five.
  expected = DefaultFields();
  for (Field& f : expected) {
    if (f.name == "antenna.word0") f.value = 41LL;
    if (f.name == "receiver.baseAntenna.word0") f.value = 42LL;
  }
  ExpectFields(AllFields(assigned), expected, "assigned back");
}

TEST(GnssSettings, AntennaRecordCopiedAloneLeavesItsFirstWord) {
  AntennaRecord source;
  FillAntenna(source, 0);

  const AntennaRecord copied(source);
  AntennaRecord assigned;
  assigned.word0 = 7;
  assigned = source;
  AntennaRecord self = source;
  // Set after the copy, which leaves word0 at 0. Self-assignment must keep this word and the
  // texts; an assignment that cleared its target before reading the source would lose them.
  self.word0 = 8;
  // Written so that no compiler takes it for a typing slip.
  self = *&self;

  struct Row {
    const char* what;
    // A reference, so the row shows the record itself; copying a record into the row would lose
    // its word0.
    const AntennaRecord& record;
    long long word0;
  };
  const Row rows[] = {{"copied", copied, 0}, {"assigned", assigned, 7}, {"self-assigned", self, 8}};
  for (const Row& row : rows) {
    Fields actual;
    Fields expected;
    AddAntenna(FieldWriter(actual), row.record);
    AddAntenna(FieldWriter(expected), source);
    expected[0].value = row.word0;
    ExpectFields(actual, expected, row.what);
  }
}

TEST(GnssSettings, CloneIsAnEqualCopyThatSharesNoStorageAndOutlivesItsSource) {
  auto source = std::make_unique<GnssSettings>(Filled());
  // Taken while the source is alive; rows own their values, so they stay valid after it is gone.
  const Fields expected = CopiedFields(*source);
  // Clone hands back a raw pointer through the base type; the unique_ptr takes over its deletion.
  std::unique_ptr<GnssSettingsBase> clone(source->Clone());
  ASSERT_NE(clone, nullptr);
  // Shows that the clone is a whole GnssSettings and not just its base part, and gives access to
  // the fields.
  auto* copy = dynamic_cast<GnssSettings*>(clone.get());
  ASSERT_NE(copy, nullptr);
  ExpectFields(AllFields(*copy), expected, "clone");
  // Stops here if links are missing, as links[5] is indexed below.
  ASSERT_EQ(copy->links.size(), 6u);

  // Storage addresses in source and clone, in that order, from different depths of the object.
  // They are taken while both are alive, since freed memory could be handed out again. Equal
  // addresses would mean a shared buffer.
  const std::vector<std::pair<const char*, std::pair<const void*, const void*>>> buffers = {
      {"antenna.name", {source->antenna.name.c_str(), copy->antenna.name.c_str()}},
      {"receiver.baseAntenna.text",
       {source->receiver.baseAntenna.text.c_str(), copy->receiver.baseAntenna.text.c_str()}},
      {"receiver.fileLogging.filePrefix",
       {source->receiver.fileLogging.filePrefix.c_str(), copy->receiver.fileLogging.filePrefix.c_str()}},
      {"base.textC", {source->base.textC.c_str(), copy->base.textC.c_str()}},
      {"links", {source->links.data(), copy->links.data()}},
      {"links[5].entryText.texts",
       {source->links[5].entryText.texts.data(), copy->links[5].entryText.texts.data()}},
      {"links[5].entryText.texts[1]",
       {source->links[5].entryText.texts[1].c_str(), copy->links[5].entryText.texts[1].c_str()}},
      {"buttonSettings.buttonFile",
       {source->buttonSettings.buttonFile.c_str(), copy->buttonSettings.buttonFile.c_str()}},
      {"antennaSerial", {source->antennaSerial.c_str(), copy->antennaSerial.c_str()}},
  };
  for (const auto& [name, addresses] : buffers) EXPECT_NE(addresses.first, addresses.second) << name;

  // A clone that still pointed into the source would now read freed memory, and its rows could no
  // longer be relied on to match.
  source.reset();
  ExpectFields(AllFields(*copy), expected, "clone after its source is gone");
}

TEST(GnssSettings, PartsAreReachedThroughTheBase) {
  GnssSettings settings;
  GnssSettingsBase& base = settings;
  // Addresses are compared: the base must hand out the parts inside the object, not copies, so
  // that changes made through it reach the settings. settings.base is the member, not the
  // reference named base above.
  EXPECT_EQ(base.GetReceiverPart(), &settings.receiver);
  EXPECT_EQ(base.GetSecondPart(), &settings.base);
}

}  // namespace
