#include "device/command_payloads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/gnss_settings.h"
#include "device/receiver_command.h"
#include "support/field_rows.h"

namespace {

using testsupport::Add;
using testsupport::FieldRows;

// Compared as a fact, so that a failing test never prints it.
void AddSecret(FieldRows& rows, const std::string& name, const CVrnStringA& value, const char* filled) {
  rows.emplace_back(name, value == filled ? "<filled>" : value.str().empty() ? "<empty>" : "<other>");
}
// The antenna's first word belongs to the object and is not copied.
void Add(FieldRows& rows, const std::string& name, const AntennaRecord& a) {
  Add(rows, name + ".word1", a.word1);
  Add(rows, name + ".word2", a.word2);
  Add(rows, name + ".word3", a.word3);
  Add(rows, name + ".word4", a.word4);
  Add(rows, name + ".name", a.name);
  Add(rows, name + ".kind", a.kind);
  Add(rows, name + ".height", a.height);
  Add(rows, name + ".value", a.value);
  Add(rows, name + ".text", a.text);
  Add(rows, name + ".adjustHeight", a.adjustHeight);
  Add(rows, name + ".useReferenceAsArp", a.useReferenceAsArp);
}
void Add(FieldRows& rows, const std::string& name, const FlarixSensorSettings& s) {
  Add(rows, name + ".port", s.port);
  Add(rows, name + ".id", s.id);
  Add(rows, name + ".gain", s.gain);
  Add(rows, name + ".tcor", s.tcor);
  Add(rows, name + ".threshold", s.threshold);
  Add(rows, name + ".weighting", s.weighting);
  Add(rows, name + ".autoFix", s.autoFix);
  Add(rows, name + ".zOffset", s.zOffset);
}
void Add(FieldRows& rows, const std::string& name, const LogEventRecord::OptionalFlag& f) {
  Add(rows, name + ".present", f.present);
  Add(rows, name + ".value", f.value);
}
void Add(FieldRows& rows, const std::string& name, const LogEventRecord::OptionalText& t) {
  Add(rows, name + ".present", t.present);
  Add(rows, name + ".text", t.text);
}

// Per record: its fields, and a filled record in which no field holds its
// default.
template <typename T>
struct Record;

template <>
struct Record<DaisyPortSettings> {
  static FieldRows Fields(const DaisyPortSettings& r) {
    FieldRows f;
    Add(f, "portIndex", r.portIndex);
    Add(f, "baudIndex", r.baudIndex);
    Add(f, "flag0", r.flag0);
    Add(f, "flag1", r.flag1);
    Add(f, "word", r.word);
    return f;
  }
  static DaisyPortSettings Filled() {
    DaisyPortSettings r;
    r.portIndex = 3;
    r.baudIndex = 7;
    r.flag0 = 0;
    r.flag1 = 1;
    r.word = 12;
    return r;
  }
};

template <>
struct Record<PppSeedPosition> {
  static FieldRows Fields(const PppSeedPosition& r) {
    FieldRows f;
    Add(f, "x", r.x);
    Add(f, "y", r.y);
    Add(f, "z", r.z);
    Add(f, "fourth", r.fourth);
    return f;
  }
  static PppSeedPosition Filled() {
    PppSeedPosition r;
    r.x = 4027893.125;
    r.y = 307045.5;
    r.z = 4919475.25;
    r.fourth = 0.75;
    return r;
  }
};

template <>
struct Record<LbandServiceSettings> {
  static FieldRows Fields(const LbandServiceSettings& r) {
    FieldRows f;
    Add(f, "satellite", r.satellite);
    Add(f, "frequency", r.frequency);
    Add(f, "symbolRate", r.symbolRate);
    Add(f, "serviceId", r.serviceId);
    Add(f, "scramblingVector", r.scramblingVector);
    return f;
  }
  static LbandServiceSettings Filled() {
    LbandServiceSettings r;
    r.satellite = 8;
    r.frequency = 1545865;
    r.symbolRate = 1200;
    r.serviceId = 0x1A2;
    r.scramblingVector = 0x6969;
    return r;
  }
};

template <>
struct Record<ReceiverPortSetup> {
  static FieldRows Fields(const ReceiverPortSetup& r) {
    FieldRows f;
    Add(f, "baudIndex", r.baudIndex);
    Add(f, "dataBits", r.dataBits);
    Add(f, "stopBits", r.stopBits);
    Add(f, "parity", r.parity);
    Add(f, "handshake", r.handshake);
    Add(f, "portId", r.portId);
    Add(f, "inputMode", r.inputMode);
    Add(f, "messageFormat", r.messageFormat);
    Add(f, "period", r.period);
    Add(f, "echoTarget", r.echoTarget);
    return f;
  }
  static ReceiverPortSetup Filled() {
    ReceiverPortSetup r;
    r.baudIndex = 4;
    r.dataBits = 8;
    r.stopBits = 2;
    r.parity = 1;
    r.handshake = 1;
    r.portId = -1;
    r.inputMode = 3;
    r.messageFormat = 5;
    r.period = 0.5;
    r.echoTarget = 6;
    return r;
  }
};

template <>
struct Record<WlanSettings> {
  static FieldRows Fields(const WlanSettings& r) {
    FieldRows f;
    Add(f, "mode", r.mode);
    Add(f, "macAddress", r.macAddress);
    Add(f, "accessPointAddress", r.accessPointAddress);
    Add(f, "accessPointName", r.accessPointName);
    AddSecret(f, "accessPointPassword", r.accessPointPassword, "ap-secret-01");
    Add(f, "accessPointMask", r.accessPointMask);
    Add(f, "hideNetworkName", r.hideNetworkName);
    AddSecret(f, "tcpPassword", r.tcpPassword, "tcp-secret-02");
    Add(f, "extraText", r.extraText);
    Add(f, "clientNetwork", r.clientNetwork);
    AddSecret(f, "clientPassword", r.clientPassword, "client-secret-03");
    return f;
  }
  static WlanSettings Filled() {
    WlanSettings r;
    r.mode = "ap";
    r.macAddress = "00:0a:95:9d:68:16";
    r.accessPointAddress = "192.168.4.1";
    r.accessPointName = "rover-17";
    r.accessPointPassword = "ap-secret-01";
    r.accessPointMask = "255.255.255.0";
    r.hideNetworkName = true;
    r.tcpPassword = "tcp-secret-02";
    r.extraText = "extra";
    r.clientNetwork = "site-office";
    r.clientPassword = "client-secret-03";
    return r;
  }
};

template <>
struct Record<FlarixSitePosition> {
  static FieldRows Fields(const FlarixSitePosition& r) {
    FieldRows f;
    Add(f, "index", r.index);
    Add(f, "latitude", r.latitude);
    Add(f, "longitude", r.longitude);
    Add(f, "height", r.height);
    Add(f, "extra1", r.extra1);
    Add(f, "heightOffset", r.heightOffset);
    Add(f, "extra2", r.extra2);
    Add(f, "sigma", r.sigma);
    Add(f, "word", r.word);
    Add(f, "site", r.site);
    return f;
  }
  static FlarixSitePosition Filled() {
    FlarixSitePosition r;
    r.index = 2;
    r.latitude = -33.5;
    r.longitude = 151.25;
    r.height = 20.0;
    r.extra1 = 7.5;
    r.heightOffset = 1.5;
    r.extra2 = 8.25;
    r.sigma = 0.004;
    r.word = 9;
    r.site = 4;
    return r;
  }
};

template <>
struct Record<FlarixTransmitterSetup> {
  static FieldRows Fields(const FlarixTransmitterSetup& r) {
    FieldRows f;
    Add(f, "word", r.word);
    Add(f, "sensor", *r.sensor);
    Add(f, "selfResection", r.selfResection);
    Add(f, "transmitterInUse", r.transmitterInUse);
    return f;
  }
  static FlarixTransmitterSetup Filled() {
    FlarixTransmitterSetup r;
    r.word = 5;
    *r.sensor = {2, 1, 2.5, 9000.0, 0.45, 1, 1, 0.2};
    r.selfResection = 1;
    r.transmitterInUse = {1, 1, 1, 1};
    return r;
  }
};

template <>
struct Record<NtripServerSettings> {
  static FieldRows Fields(const NtripServerSettings& r) {
    FieldRows f;
    Add(f, "casterAddress", r.casterAddress);
    Add(f, "casterPort", r.casterPort);
    Add(f, "user", r.user);
    AddSecret(f, "password", r.password, "caster-secret-04");
    Add(f, "mountPoint", r.mountPoint);
    return f;
  }
  static NtripServerSettings Filled() {
    NtripServerSettings r;
    r.casterAddress = "caster.example.net";
    r.casterPort = 2101;
    r.user = "base7";
    r.password = "caster-secret-04";
    r.mountPoint = "BASE7_RTCM3";
    return r;
  }
};

template <>
struct Record<SessionSchedule> {
  static FieldRows Fields(const SessionSchedule& r) {
    FieldRows f;
    Add(f, "word", r.word);
    for (int j = 0; j < SessionSchedule::kJobCount; ++j) {
      const SessionSchedule::Job& job = r.jobs[j];
      const std::string name = "jobs[" + std::to_string(j) + "]";
      Add(f, name + ".value", job.value);
      Add(f, name + ".days", job.days);
      Add(f, name + ".hours", job.hours);
      Add(f, name + ".minutes", job.minutes);
      Add(f, name + ".seconds", job.seconds);
      Add(f, name + ".valid", job.valid);
    }
    for (int c = 0; c < SessionSchedule::kCommandCount; ++c) {
      const SessionSchedule::Command& command = r.commands[c];
      const std::string name = "commands[" + std::to_string(c) + "]";
      // The whole buffer, bytes after the terminator too.
      f.emplace_back(name + ".text", std::string(command.text.begin(), command.text.end()));
      Add(f, name + ".valid", command.valid);
    }
    Add(f, "active", r.active);
    return f;
  }
  static SessionSchedule Filled() {
    SessionSchedule r;
    r.word = 3;
    for (int j = 0; j < SessionSchedule::kJobCount; ++j) {
      const auto b = static_cast<std::uint8_t>(j);
      r.jobs[j] = {100 + j,
                   1 + j,
                   static_cast<std::uint8_t>(b + 1),
                   static_cast<std::uint8_t>(b + 2),
                   static_cast<std::uint8_t>(b + 3),
                   1};
      r.active[j] = static_cast<std::uint8_t>(b + 1);
    }
    for (int c = 0; c < SessionSchedule::kCommandCount; ++c) {
      r.commands[c].text.fill(static_cast<char>('a' + c));
      r.commands[c].text.back() = '\0';
      r.commands[c].valid = 1;
    }
    return r;
  }
};

template <>
struct Record<EventInputSettings> {
  static FieldRows Fields(const EventInputSettings& r) {
    FieldRows f;
    Add(f, "port", r.port);
    Add(f, "input", r.input);
    Add(f, "edge", r.edge);
    Add(f, "referenceTime", r.referenceTime);
    return f;
  }
  static EventInputSettings Filled() {
    EventInputSettings r;
    r.port = 1;
    r.input = 1;
    r.edge = 1;
    r.referenceTime = 3;
    return r;
  }
};

template <>
struct Record<PpsOutputSettings> {
  static FieldRows Fields(const PpsOutputSettings& r) {
    FieldRows f;
    Add(f, "port", r.port);
    Add(f, "output", r.output);
    Add(f, "edge", r.edge);
    Add(f, "referenceTime", r.referenceTime);
    Add(f, "periodMs", r.periodMs);
    Add(f, "offsetMs", r.offsetMs);
    Add(f, "offsetNs", r.offsetNs);
    Add(f, "markedPeriod", r.markedPeriod);
    return f;
  }
  static PpsOutputSettings Filled() {
    PpsOutputSettings r;
    r.port = 1;
    r.output = 1;
    r.edge = 1;
    r.referenceTime = 2;
    r.periodMs = 1000;
    r.offsetMs = 3;
    r.offsetNs = 500;
    r.markedPeriod = 7;
    return r;
  }
};

template <>
struct Record<NmeaOutputSettings> {
  static FieldRows Fields(const NmeaOutputSettings& r) {
    FieldRows f;
    Add(f, "sentenceStates", r.sentenceStates);
    Add(f, "portId", r.portId);
    Add(f, "rate", r.rate);
    Add(f, "periodMs", r.periodMs);
    Add(f, "resetFirst", r.resetFirst);
    return f;
  }
  static NmeaOutputSettings Filled() {
    NmeaOutputSettings r;
    for (int i = 0; i < NmeaOutputSettings::kSentenceCount; ++i) r.sentenceStates[i] = i % 2;
    r.portId = 0;
    r.rate = 115200;
    r.periodMs = 200;
    r.resetFirst = 0;
    return r;
  }
};

template <>
struct Record<LogEventRecord> {
  static FieldRows Fields(const LogEventRecord& r) {
    FieldRows f;
    Add(f, "hasAntenna", r.hasAntenna);
    Add(f, "antenna", *r.antenna);
    Add(f, "antennaHeightKind", r.antennaHeightKind);
    Add(f, "antennaHeight", r.antennaHeight);
    Add(f, "antennaCMark", r.antennaCMark);
    Add(f, "dynamics", r.dynamics);
    Add(f, "site", r.site);
    Add(f, "siteCMark", r.siteCMark);
    Add(f, "login", r.login);
    Add(f, "description", r.description);
    Add(f, "timePerPoint.present", r.timePerPoint.present);
    Add(f, "timePerPoint.mode", r.timePerPoint.mode);
    Add(f, "timePerPoint.hasTime", r.timePerPoint.hasTime);
    Add(f, "timePerPoint.time", r.timePerPoint.time);
    Add(f, "save", r.save);
    Add(f, "cancel", r.cancel);
    return f;
  }
  static LogEventRecord Filled() {
    LogEventRecord r;
    r.hasAntenna = 1;
    AntennaRecord& a = *r.antenna;
    a.word1 = 11;
    a.word2 = 12;
    a.word3 = 13;
    a.word4 = 14;
    a.name = L"ANT-POLE-2M";
    a.kind = 1;
    a.height = 1.8;
    a.value = 0.25;
    a.text = L"serial 7781";
    a.adjustHeight = 1;
    a.useReferenceAsArp = 1;
    r.antennaHeightKind = 1;
    r.antennaHeight = 1.5;
    r.antennaCMark = {1, 1};
    r.dynamics = {1, 1};
    r.site = {1, L"A12"};
    r.siteCMark = {1, 1};
    r.login = {1, L"surveyor"};
    r.description = {1, L"fence corner"};
    r.timePerPoint = {1, 1, 1, 5.0};
    r.save = {1, L"saved"};
    r.cancel = {1, L"cancelled"};
    return r;
  }
};

template <>
struct Record<FirmwareUpdateRequest> {
  static FieldRows Fields(const FirmwareUpdateRequest& r) {
    FieldRows f;
    Add(f, "word", r.word);
    Add(f, "image", r.image);
    Add(f, "target", r.target);
    Add(f, "fileName", r.fileName);
    Add(f, "blockSize", r.blockSize);
    Add(f, "timeout", r.timeout);
    return f;
  }
  static FirmwareUpdateRequest Filled() {
    FirmwareUpdateRequest r;
    r.word = 1;
    r.image = {0x7F, 0x45, 0x4C, 0x46, 0x00, 0x21, 0x06, 0xFF};
    r.target = "/dev/fw/main";
    r.fileName = "fw_5_4_1.ldp";
    r.blockSize = 512;
    r.timeout = 3000;
    return r;
  }
};

template <typename T>
class CommandPayloadCopy : public ::testing::Test {};

using PayloadRecords =
    ::testing::Types<DaisyPortSettings, PppSeedPosition, LbandServiceSettings, ReceiverPortSetup,
                     WlanSettings, FlarixSitePosition, FlarixTransmitterSetup, NtripServerSettings,
                     SessionSchedule, EventInputSettings, PpsOutputSettings, NmeaOutputSettings,
                     LogEventRecord, FirmwareUpdateRequest>;
TYPED_TEST_SUITE(CommandPayloadCopy, PayloadRecords);

TYPED_TEST(CommandPayloadCopy, FilledRecordSetsEveryFieldAwayFromItsDefault) {
  // Otherwise a copy that drops a field would still match.
  const FieldRows defaults = Record<TypeParam>::Fields(TypeParam());
  const FieldRows filled = Record<TypeParam>::Fields(Record<TypeParam>::Filled());
  ASSERT_EQ(filled.size(), defaults.size());
  for (std::size_t i = 0; i < filled.size(); ++i)
    EXPECT_NE(filled[i].second, defaults[i].second) << filled[i].first;
}

TYPED_TEST(CommandPayloadCopy, CopyTakesEveryFieldAndOutlivesTheOriginal) {
  static_assert(std::has_virtual_destructor_v<TypeParam>);
  const FieldRows expected = Record<TypeParam>::Fields(Record<TypeParam>::Filled());

  auto original = std::make_unique<TypeParam>(Record<TypeParam>::Filled());
  const auto constructed = std::make_unique<TypeParam>(*original);
  auto assigned = std::make_unique<TypeParam>();
  *assigned = *original;
  original.reset();

  EXPECT_EQ(Record<TypeParam>::Fields(*constructed), expected);
  EXPECT_EQ(Record<TypeParam>::Fields(*assigned), expected);
}

// Every default is a small integer or an exact double, so one type holds them all.
struct DefaultRow {
  template <typename A, typename E>
  DefaultRow(const char* name, A actual, E expected)
      : name(name), actual(static_cast<double>(actual)), expected(static_cast<double>(expected)) {}
  const char* name;
  double actual;
  double expected;
};

TEST(CommandPayloads, NewRecordsHoldTheirDefaults) {
  const DaisyPortSettings daisy;
  const LbandServiceSettings lband;
  const NmeaOutputSettings nmea;
  const FlarixTransmitterSetup flarix;
  const LogEventRecord event;
  const SessionSchedule sessions;
  const FirmwareUpdateRequest firmware;
  const std::vector<DefaultRow> rows = {
      {"DaisyPortSettings.portIndex", daisy.portIndex, 2},
      {"DaisyPortSettings.baudIndex", daisy.baudIndex, 4},
      {"DaisyPortSettings.flag0", daisy.flag0, 1},
      {"DaisyPortSettings.flag1", daisy.flag1, 0},
      {"DaisyPortSettings.word", daisy.word, -1},
      {"LbandServiceSettings.satellite", lband.satellite, 0},
      {"LbandServiceSettings.frequency", lband.frequency, 0},
      {"LbandServiceSettings.symbolRate", lband.symbolRate, 2438},
      {"LbandServiceSettings.serviceId", lband.serviceId, 0},
      {"LbandServiceSettings.scramblingVector", lband.scramblingVector, 0},
      {"NmeaOutputSettings.sentenceStates[0]", nmea.sentenceStates[0], -1},
      {"NmeaOutputSettings.sentenceStates[13]", nmea.sentenceStates[13], -1},
      {"NmeaOutputSettings.sentenceStates[14]", nmea.sentenceStates[14], -1},
      {"NmeaOutputSettings.portId", nmea.portId, 2},
      {"NmeaOutputSettings.rate", nmea.rate, 4},
      {"NmeaOutputSettings.periodMs", nmea.periodMs, 1000},
      {"NmeaOutputSettings.resetFirst", nmea.resetFirst, 1},
      {"FlarixTransmitterSetup.sensor.id", flarix.sensor->id, 4},
      {"FlarixTransmitterSetup.sensor.zOffset", flarix.sensor->zOffset, 0.1059},
      {"FlarixTransmitterSetup.selfResection", flarix.selfResection, 0},
      {"FlarixTransmitterSetup.transmitterInUse[3]", flarix.transmitterInUse[3], 0},
      {"LogEventRecord.hasAntenna", event.hasAntenna, 0},
      {"LogEventRecord.antennaCMark.present", event.antennaCMark.present, 0},
      {"LogEventRecord.dynamics.present", event.dynamics.present, 0},
      {"LogEventRecord.site.present", event.site.present, 0},
      {"LogEventRecord.siteCMark.present", event.siteCMark.present, 0},
      {"LogEventRecord.login.present", event.login.present, 0},
      {"LogEventRecord.description.present", event.description.present, 0},
      {"LogEventRecord.timePerPoint.present", event.timePerPoint.present, 0},
      {"LogEventRecord.timePerPoint.hasTime", event.timePerPoint.hasTime, 0},
      {"LogEventRecord.save.present", event.save.present, 0},
      {"LogEventRecord.cancel.present", event.cancel.present, 0},
      {"SessionSchedule.jobs[15].valid", sessions.jobs[15].valid, 0},
      {"SessionSchedule.commands[7].valid", sessions.commands[7].valid, 0},
      {"SessionSchedule.commands[7].text[0]", sessions.commands[7].text[0], 0},
      {"SessionSchedule.active[15]", sessions.active[15], 0},
      {"FirmwareUpdateRequest.image.size", static_cast<double>(firmware.image.size()), 0},
      {"FirmwareUpdateRequest.timeout", firmware.timeout, 0},
      {"FirmwareUpdateRequest.blockSize", firmware.blockSize, 0},
  };
  for (const DefaultRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
  for (int i = 0; i < NmeaOutputSettings::kSentenceCount; ++i) EXPECT_EQ(nmea.sentenceStates[i], -1) << i;
}

TEST(CommandPayloads, HeldRecordCopiesAreIndependent) {
  LogEventRecord first;
  first.antenna->name = L"FIRST";
  LogEventRecord second(first);
  second.antenna->name = L"SECOND";
  LogEventRecord third;
  third = first;
  first.antenna->name = L"CHANGED";

  EXPECT_EQ(second.antenna->name, L"SECOND");
  EXPECT_EQ(third.antenna->name, L"FIRST");
}

TEST(CommandPayloads, QueuedCommandKeepsItsPayloadAfterTheCallersRecordIsGone) {
  using R = Record<LogEventRecord>;
  auto caller = std::make_unique<LogEventRecord>(R::Filled());
  CReceiverCommand queued;
  {
    // As a command operation does: copy the record, hand the copy over.
    const CReceiverCommand built(30, new LogEventRecord(*caller));
    caller.reset();
    queued = built;
  }
  const auto* payload = static_cast<const LogEventRecord*>(queued.GetValueArg());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(R::Fields(*payload), R::Fields(R::Filled()));
}

}  // namespace
