// Rover configuration steps on the wire: correction links, input modes and
// network RTK; positioning mode, base receiver, RTK, code-differential,
// ionosphere and SBAS options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "ports/traffic_log.h"
#include "receiver/kvl_correction_lines.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;

using RoverStepsTest = cfgkit::ConfigTest;

// The two link steps, SetupModemRover and SetupSerialRover, send these two lines ahead of their
// own, so the expected lines of a link are Join(kResets, ...). They are also writes 1 and 2 in the
// refusal tests below, the only ones a link step may have refused and still go on.
const Lines kResets = {"%%set,rtcm/rover/reset,y", "%%set,rover/base/reset/manual,y"};

// The first list is taken by value, so appending works on a copy and shared constants such as
// kResets, plain or tail stay as they are for the next row.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Input modes -------------------------------------------------------------------

TEST(InputModeLine, ByCorrectionFormat) {
  // The format picks both the ending of the tag and the value of the command, and the two don't
  // map one to one. Formats 1 and 4 give the same line, while 3 and 5 share the ending RTCMv3 but
  // set rtcm3 and cryp. Format 0 gives a tag with no command after it, which is still a non-empty
  // line. A number outside the table gives an empty string.
  const struct {
    std::int32_t format;
    const char* line;
  } rows[] = {
      {0, "%TNONE%"},
      {1, "%TRTCM%set,dev/ser/a/imode,rtcm"},
      {4, "%TRTCM%set,dev/ser/a/imode,rtcm"},
      {2, "%TCMR%set,dev/ser/a/imode,cmr"},
      {3, "%TRTCMv3%set,dev/ser/a/imode,rtcm3"},
      {5, "%TRTCMv3%set,dev/ser/a/imode,cryp"},
      {101, "%TKVL%set,dev/ser/a/imode,kvl"},
      {6, ""},
      {-1, ""},
      {100, ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(BuildInputModeLine(row.format, "T", "dev/ser/a"), row.line) << row.format;
}

// ---- Correction links --------------------------------------------------------------

GnssSettings::ListEntry Modem(std::int32_t port) {
  // Baseline entry for the modem rows: modemType 1 comes out as ssin and modemAntenna 1 as int.
  // Rows that need other values change this entry, so a new default here changes the expected
  // lines of several tests.
  GnssSettings::ListEntry e;
  e.linkDevice = 0;
  e.modemPort = port;
  e.modemType = 1;
  e.modemAntenna = 1;
  return e;
}

// Ports count from 0 and become letters in the path, so port 2 is dev/ser/c. The link device and
// phone mode keep their defaults, and with those no phone lines are sent.
GnssSettings::ListEntry SerialLink(std::int32_t port) {
  GnssSettings::ListEntry e;
  e.port = port;
  e.rateIndex = 4;  // 115200
  return e;
}

GnssSettingsReceiverPart Rover(std::int32_t format) {
  GnssSettingsReceiverPart r;
  r.correctionFormat = format;
  return r;
}

// The internal modem is addressed by two paths: the dm line names the serial port, /dev/ser/a for
// port 0, while type, antenna and input mode go to dev/modem/a. An expected list that used one
// path for both would not match.
TEST_F(RoverStepsTest, ModemLinkLines) {
  struct Row {
    const char* name;
    GnssSettings::ListEntry link;
    std::int32_t format;
    Lines lines;
  };
  const Row rows[] = {
      {"internal modem on port 0, spread spectrum, internal antenna, RTCM 3",
       Modem(0),
       3,
       {"%CTrMODEMRVR0%dm,/dev/ser/a", "%CTrMODEMRVR3%set,dev/modem/a/type,ssin",
        "%CTrMODEMRVR4%set,dev/modem/a/ant,int", "%CTrMODEMRVR2RTCMv3%set,dev/modem/a/imode,rtcm3"}},
      {"frequency hopping, external antenna, CMR, on port 1",
       [] {
         GnssSettings::ListEntry e = Modem(1);
         e.modemType = 0;
         e.modemAntenna = 0;
         return e;
       }(),
       2,
       {"%CTrMODEMRVR0%dm,/dev/ser/b", "%CTrMODEMRVR3%set,dev/modem/b/type,fhin",
        "%CTrMODEMRVR4%set,dev/modem/b/ant,ext", "%CTrMODEMRVR2CMR%set,dev/modem/b/imode,cmr"}},
      {"modem values outside their tables",
       [] {
         // A type or antenna value outside its table drops just that line. Here modemType 2 and
         // modemAntenna -1 remove both the type and antenna lines, and the step still goes on to
         // the input mode.
         GnssSettings::ListEntry e = Modem(100000);
         e.modemType = 2;
         e.modemAntenna = -1;
         return e;
       }(),
       101,
       {"%CTrMODEMRVR0%dm,/dev/modem/a", "%CTrMODEMRVR2KVL%set,dev/modem/c/imode,kvl"}},
      {"a format without an input mode sends the empty line",
       Modem(0),
       7,
       {"%CTrMODEMRVR0%dm,/dev/ser/a", "%CTrMODEMRVR3%set,dev/modem/a/type,ssin",
        "%CTrMODEMRVR4%set,dev/modem/a/ant,int", ""}},
      {"external radio 2 on port 2, RTCM 2",
       [] {
         // With an external radio the modem's type and antenna are not sent, although Modem()
         // fills them in. The input mode goes to the serial port instead of dev/modem, and an RT
         // line ending in a newline closes the step. Radio 2 gives the same RT:1 as radio 1 does
         // in the tests below.
         GnssSettings::ListEntry e = Modem(2);
         e.externalRadio = 2;
         return e;
       }(),
       1,
       {"%CTrMODEMRVR0%dm,/dev/ser/c", "%CTrMODEMRVR2RTCM%set,dev/ser/c/imode,rtcm",
        "%%em,/dev/ser/c,kvl/RT:1\n"}},
  };
  for (const Row& row : rows) {
    // Each row gets a new Rig, because lines() returns what was written to that rig's port and a
    // shared one would carry the lines of earlier rows into the comparison.
    Rig rig;
    rig.receiver.SetupModemRover(row.link, Rover(row.format));
    EXPECT_EQ(rig.lines(), Join(kResets, row.lines)) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;
  }
}

// The RT line carries its own newline, which could be mistaken for the end of the command. It has
// to stay inside the framed text, so the '@' that follows a command on the wire must come after
// the newline and the checksum must still match.
TEST_F(RoverStepsTest, RtLineOfAnExternalRadioGoesOutAsOneBlock) {
  Rig rig;
  GnssSettings::ListEntry e = Modem(2);
  e.externalRadio = 1;
  rig.receiver.SetupModemRover(e, Rover(3));
  const auto writes = rig.port->writes();
  // Two resets, the dm line, the input mode and the RT line make five writes. If the RT line were
  // split at its newline there would be more.
  ASSERT_EQ(writes.size(), 5u);
  const std::string& block = writes.back().bytes;
  // rfind with position 0 can match at the start only, so this is a "starts with" check. What
  // follows the '@' is left to checkOk.
  EXPECT_EQ(block.rfind("%%em,/dev/ser/c,kvl/RT:1\n@", 0), 0u) << block;
  EXPECT_TRUE(writes.back().framed);
  EXPECT_TRUE(writes.back().checkOk);
}

TEST_F(RoverStepsTest, SerialLinkLines) {
  // The five lines of a serial link on port 2 with format 3 and nothing else set. The rows below
  // either extend this list or replace single elements of it by index, so its order matters to
  // them as well.
  const Lines plain = {"%CTrSERRVR0%dm,/dev/ser/c", "%%set,dev/ser/c/rate,115200",
                       "%CTrSERRVR2RTCMv3%set,dev/ser/c/imode,rtcm3", "set,dev/ser/c/ewrap,off",
                       "set,dev/ser/c/echo,/dev/null"};
  struct Row {
    const char* name;
    // The Rig is passed along with the two settings structures because some rows depend on the
    // receiver's model, which is set on the receiver and not in the settings.
    std::function<void(Rig&, GnssSettings::ListEntry&, GnssSettingsReceiverPart&)> change;
    Lines lines;
  };
  const auto none = [](Rig&, GnssSettings::ListEntry&, GnssSettingsReceiverPart&) {};
  const Row rows[] = {
      {"a serial port", none, plain},
      {"the Bluetooth service port takes no rate",
       [](Rig&, GnssSettings::ListEntry& e, GnssSettingsReceiverPart&) { e.port = 300101; },
       {"%CTrSERRVR0%dm,/dev/btsvc/a", "%CTrSERRVR2RTCMv3%set,dev/btsvc/a/imode,rtcm3",
        "set,dev/btsvc/a/ewrap,off", "set,dev/btsvc/a/echo,/dev/null"}},
      {"corrections logged on a model with a log mask",
       [](Rig& rig, GnssSettings::ListEntry&, GnssSettingsReceiverPart& r) {
         // Logging changes two lines on this model: ewrap turns from off to on, and echo points to
         // /cur/log instead of /dev/null. On model 1019 in the next row ewrap still turns on, but
         // the echo line is left out altogether, not sent with /dev/null.
         rig.receiver.setModel(1030);
         r.logCorrections = 1;
       },
       {plain[0], plain[1], plain[2], "set,dev/ser/c/ewrap,on", "set,dev/ser/c/echo,/cur/log"}},
      {"corrections logged on a 1019: no echo line",
       [](Rig& rig, GnssSettings::ListEntry&, GnssSettingsReceiverPart& r) {
         rig.receiver.setModel(1019);
         r.logCorrections = 1;
       },
       {plain[0], plain[1], plain[2], "set,dev/ser/c/ewrap,on"}},
      {"telephone modem, phone mode 3, link device 1: RT, PIN, master",
       [](Rig&, GnssSettings::ListEntry& e, GnssSettingsReceiverPart&) {
         // The link device is not set here, so this row relies on the default being the 1 its name
         // states. Phone mode 3 adds the RT line before the PIN and master lines. Phone mode 2 in
         // the next row adds the last two only.
         e.phoneMode = 3;
         e.entryText.pin = L"0815";
       },
       Join(plain, {"%CTrMODEMRVR3%em,/dev/ser/c,kvl/RT:1", "%%set,dev/phone/c/pin,0815",
                    "%%set,dev/phone/c/mode,master"})},
      {"phone mode 2, link device 1: PIN and master",
       [](Rig&, GnssSettings::ListEntry& e, GnssSettingsReceiverPart&) {
         e.phoneMode = 2;
         e.entryText.pin = L"0815";
       },
       Join(plain, {"%%set,dev/phone/c/pin,0815", "%%set,dev/phone/c/mode,master"})},
      {"phone mode 2, link device 2: neither",
       [](Rig&, GnssSettings::ListEntry& e, GnssSettingsReceiverPart&) {
         // The PIN is filled in on purpose: with link device 2 it must stay unsent even when there
         // is one. The row after this shows that the RT line depends on phone mode 3 alone and not
         // on the link device.
         e.phoneMode = 2;
         e.linkDevice = 2;
         e.entryText.pin = L"0815";
       },
       plain},
      {"phone mode 3, link device 2: the RT line only",
       [](Rig&, GnssSettings::ListEntry& e, GnssSettingsReceiverPart&) {
         e.phoneMode = 3;
         e.linkDevice = 2;
       },
       Join(plain, {"%CTrMODEMRVR3%em,/dev/ser/c,kvl/RT:1"})},
  };
  for (const Row& row : rows) {
    Rig rig;
    GnssSettings::ListEntry e = SerialLink(2);
    GnssSettingsReceiverPart r = Rover(3);
    // The change has to run before the step, since it may set the model on the receiver as well as
    // edit the entry and the rover settings.
    row.change(rig, e, r);
    rig.receiver.SetupSerialRover(e, r);
    EXPECT_EQ(rig.lines(), Join(kResets, row.lines)) << row.name;
  }
}

// Every correction format on an internal modem, an external radio and a
// serial port: the input-mode line on the link's own path.
TEST_F(RoverStepsTest, EachFormatOnEachKindOfLink) {
  // The expected line comes from BuildInputModeLine itself, so this loop checks which tag and path
  // each kind of link passes to it. The texts are pinned by the InputModeLine test above.
  for (const std::int32_t f : {0, 1, 2, 3, 4, 5, 101}) {
    Rig internal;
    internal.receiver.SetupModemRover(Modem(3), Rover(f));
    const Lines internalLines = internal.lines();
    // Two resets, then dm, type, antenna and input mode make six lines, which puts the input mode
    // at index 5. On the serial link below, it follows the resets, dm and rate, so it sits at
    // index 4 of seven.
    ASSERT_EQ(internalLines.size(), 6u) << f;
    EXPECT_EQ(internalLines[5], BuildInputModeLine(f, "CTrMODEMRVR2", "dev/modem/d").str()) << f;

    Rig external;
    GnssSettings::ListEntry radio = Modem(3);
    radio.externalRadio = 1;
    external.receiver.SetupModemRover(radio, Rover(f));
    EXPECT_EQ(external.lines(), Join(kResets, {"%CTrMODEMRVR0%dm,/dev/ser/d",
                                               BuildInputModeLine(f, "CTrMODEMRVR2", "dev/ser/d").str(),
                                               "%%em,/dev/ser/d,kvl/RT:1\n"}))
        << f;

    Rig serial;
    serial.receiver.SetupSerialRover(SerialLink(0), Rover(f));
    const Lines serialLines = serial.lines();
    ASSERT_EQ(serialLines.size(), 7u) << f;
    EXPECT_EQ(serialLines[4], BuildInputModeLine(f, "CTrSERRVR2", "dev/ser/a").str()) << f;
    EXPECT_FALSE(serialLines[4].empty()) << f;
  }
}

// The last argument lists the writes, counted from 1, whose refusal does not end the step. Here
// these are the two resets. A refusal of any later line must leave the rest unsent.
TEST_F(RoverStepsTest, LinkStepsGoOnPastTheResetsAndEndAtAnyLaterRefusal) {
  cfgkit::ExpectEndsAtEachRefusal("internal modem",
                                  [](Rig& r) { r.receiver.SetupModemRover(Modem(0), Rover(3)); }, {1, 2});
  cfgkit::ExpectEndsAtEachRefusal("external radio",
                                  [](Rig& r) {
                                    GnssSettings::ListEntry e = Modem(2);
                                    e.externalRadio = 1;
                                    r.receiver.SetupModemRover(e, Rover(1));
                                  },
                                  {1, 2});
  const Lines serial = cfgkit::ExpectEndsAtEachRefusal("serial with a telephone modem",
                                                       [](Rig& r) {
                                                         r.receiver.setModel(1030);
                                                         GnssSettings::ListEntry e = SerialLink(1);
                                                         e.phoneMode = 3;
                                                         e.entryText.pin = L"2222";
                                                         GnssSettingsReceiverPart rover = Rover(2);
                                                         rover.logCorrections = 1;
                                                         r.receiver.SetupSerialRover(e, rover);
                                                       },
                                                       {1, 2});
  // Makes sure the run above took the longest path: two resets, the five serial lines, then RT,
  // PIN and master. Without this count, a setup that skipped the phone lines would still satisfy
  // the refusal check while covering less.
  EXPECT_EQ(serial.size(), 10u);
}

// The PIN reaches the wire, but neither the trace nor the port's observers
// nor the traffic recording.
class SentBytes : public vrn::comm::vrn_ports::IPortObserver {
 public:
  // Appends to one string, so a search finds a line even if the port reports it in several pieces.
  void onDataSent(const unsigned char* data, unsigned int size) override {
    sent.append(reinterpret_cast<const char*>(data), size);
  }
  void onDataReceived(const unsigned char*, unsigned int) override {}
  std::string sent;
};

// Each absence check is paired with a presence check: the real PIN on the wire, four asterisks for
// the observer and in the trace, and the neighbouring master line in the recording. Otherwise an
// observer, log or trace that received nothing at all would pass.
TEST_F(RoverStepsTest, RoverPinIsMaskedEverywhereButOnTheWire) {
  testsupport::ScopedDataFolder folder;
  vrn::comm::vrn_ports::PortTrafficLogOptions options;
  options.path = L"traffic.log";
  options.append = 0;
  testsupport::TraceCapture trace;
  SentBytes observer;
  std::string wire;
  {
    // The inner block ends the life of the recording before the file is read further down. The
    // observer and the wire string are declared outside it because they are examined afterwards.
    Rig rig;
    // Tracing is switched on before the step runs. With no trace output, the search for the masked
    // bytes at the end would fail.
    rig.port->setTraceEnabled(true);
    vrn::comm::vrn_ports::CommTrafficLog recording(options);
    ASSERT_TRUE(recording.isOpen());
    rig.port->addObserver(&recording);
    rig.port->addObserver(&observer);
    GnssSettings::ListEntry e = SerialLink(0);
    e.phoneMode = 3;
    e.entryText.pin = L"8642";
    rig.receiver.SetupSerialRover(e, Rover(3));
    // Both observers were registered by address, so they are removed before the block ends. The
    // recording is destroyed ahead of the rig, being declared after it, and the port would
    // otherwise be left holding a dangling pointer.
    rig.port->removeObserver(&observer);
    rig.port->removeObserver(&recording);
    for (const auto& w : rig.port->writes()) wire += w.bytes;
    EXPECT_EQ(rig.port->badChecksums(), 0);
  }
  EXPECT_NE(wire.find("%%set,dev/phone/a/pin,8642@"), std::string::npos);
  // The mask is as long as the PIN, four characters for 8642, and only the value is replaced. The
  // rest of the command stays readable.
  EXPECT_NE(observer.sent.find("%%set,dev/phone/a/pin,****@"), std::string::npos) << observer.sent;
  EXPECT_NE(observer.sent.find("%%set,dev/phone/a/mode,master"), std::string::npos);
  EXPECT_EQ(observer.sent.find("8642"), std::string::npos);
  const std::string recorded = testsupport::ReadText(folder.file("traffic.log"));
  EXPECT_EQ(recorded.find("8642"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("set,dev/phone/a/mode,master"), std::string::npos) << recorded;
  EXPECT_FALSE(trace.contains("8642"));
  // The trace may show data as hex bytes, so the PIN is searched for in that form too: 38 36 34 32
  // are the ASCII codes of 8642, and 2A is the asterisk.
  EXPECT_FALSE(trace.contains("38 36 34 32"));
  EXPECT_TRUE(trace.contains("2A 2A 2A 2A"));
}

// A line break or a zero character inside the PIN could end the command early and let the rest be
// read as a new one. Such a PIN stops the step before its first write, so not even the resets go
// out, and its text must not show up in the trace either.
TEST_F(RoverStepsTest, PinThatCouldStartAnotherCommandSendsNothing) {
  testsupport::TraceCapture trace;
  // The third string needs its explicit length of 7. Built from the pointer alone it would end at
  // the zero character and become the plain PIN "1".
  for (const std::wstring& pin :
       {std::wstring(L"1\r\nset,x"), std::wstring(L"1\nset,x"), std::wstring(L"1\0set,x", 7)}) {
    Rig rig;
    GnssSettings::ListEntry e = SerialLink(0);
    e.phoneMode = 2;
    e.entryText.pin = pin;
    rig.receiver.SetupSerialRover(e, Rover(3));
    EXPECT_EQ(rig.tried(), 0u);
  }
  EXPECT_FALSE(trace.contains("set,x"));
  // Unused, the PIN is not looked at.
  Rig unused;
  // The phone mode stays at its default here, so no PIN line is due and the same kind of PIN does
  // not stop the step: two resets and five serial lines make the seven.
  GnssSettings::ListEntry e = SerialLink(0);
  e.entryText.pin = L"1\nset,x";
  unused.receiver.SetupSerialRover(e, Rover(3));
  EXPECT_EQ(unused.lines().size(), 7u);
}

// ---- Network RTK -------------------------------------------------------------------

TEST_F(RoverStepsTest, NetworkRtkByKind) {
  // Both off lines go out first whatever the kind, so a mode left on from an earlier setup is
  // cleared before at most one is turned on. Kind 0 and an unknown kind such as 4 stop after them.
  const Lines offs = {"%SETUPVRSMODE0%set,pos/pd/netrtk,off", "%SETUPVRSMODE2%set,pos/pd/fkp,off"};
  const Lines gga = {"%SETUPVRSGGA0%out,dev/ser/b,/msg/nmea/GGA",
                     "%SETUPVRSGGA1%em,/dev/ser/b,/msg/nmea/GGA:10"};
  // The GGA pair depends on three things: the kind must be 1 or 3, noVrsGga must be 0 and the port
  // must be valid. Kind 2 turns fkp on but gets no GGA, and port -1 drops the pair without
  // affecting the lines before it.
  const struct {
    const char* name;
    std::int32_t kind;
    std::int32_t port;
    std::uint8_t noGga;
    Lines lines;
  } rows[] = {
      {"none", 0, 1, 0, offs},
      {"virtual reference station", 1, 1, 0, Join(offs, gga)},
      {"virtual reference station without GGA", 1, 1, 1, offs},
      {"virtual reference station on port -1", 1, -1, 0, offs},
      {"FKP: no GGA", 2, 1, 0, Join(offs, {"%SETUPVRSMODE3%set,pos/pd/fkp,on"})},
      {"network RTK", 3, 1, 0, Join(Join(offs, {"%SETUPVRSMODE3%set,pos/pd/netrtk,on"}), gga)},
      {"another kind", 4, 1, 0, offs},
  };
  for (const auto& row : rows) {
    Rig rig;
    GnssSettings s;
    s.receiver.networkKind = row.kind;
    s.noVrsGga = row.noGga;
    rig.receiver.SetupNetworkRtk(s, SerialLink(row.port));
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
  // The GGA output can also be set up by itself with a port number, and it then sends the same two
  // tagged lines: port 2 gives dev/ser/c.
  Rig command;
  command.receiver.SetupVrsGgaOutput(2);
  EXPECT_EQ(command.lines(), (Lines{"%SETUPVRSGGA0%out,dev/ser/c,/msg/nmea/GGA",
                                    "%SETUPVRSGGA1%em,/dev/ser/c,/msg/nmea/GGA:10"}));
  // Kind 3 is used because it has the longest sequence in the table: two off lines, one on line
  // and the GGA pair. No list of tolerated writes is passed, so a refusal of any line has to end
  // the step.
  cfgkit::ExpectEndsAtEachRefusal("network RTK", [](Rig& r) {
    GnssSettings s;
    s.receiver.networkKind = 3;
    r.receiver.SetupNetworkRtk(s, SerialLink(0));
  });
}

TEST_F(RoverStepsTest, RtkNetworkOptionsByFirmware) {
  struct Row {
    const char* name;
    FirmwareVersion firmware;
    bool flags;
    Lines lines;
  };
  // The rows sit on both sides of each firmware boundary. Up to 3.6.0 the vrs line says off even
  // with vrsOn set, the PDOP limit is not sent and the ionosphere factor goes to pos/pd/ionr. From
  // 3.6.1 vrs follows its flag and the factor moves to pos/rtk/ifr. The QZSS bias is added from
  // 5.2.3.
  const Row rows[] = {
      {"3.6.0 takes the old branch",
       {3, 6, 0},
       true,
       {"%SETUPVRSMODE1%set,pos/pd/vrs,off", "set,pos/pd/ionr,0.750000"}},
      {"3.6.0 without flags", {3, 6, 0}, false, {"%SETUPVRSMODE1%set,pos/pd/vrs,off"}},
      {"3.6.1 the new one",
       {3, 6, 1},
       true,
       {"set,pos/pd/vrs,on", "set,pos/rtk/pdop,4.500000", "set,pos/rtk/ifr,0.750000"}},
      {"3.6.1 without flags", {3, 6, 1}, false, {"set,pos/pd/vrs,off"}},
      {"5.2.2: no QZSS bias",
       {5, 2, 2},
       true,
       {"set,pos/pd/vrs,on", "set,pos/rtk/pdop,4.500000", "set,pos/rtk/ifr,0.750000"}},
      {"5.2.3: the bias",
       {5, 2, 3},
       true,
       {"set,pos/pd/vrs,on", "set,pos/rtk/pdop,4.500000", "set,pos/rtk/ifr,0.750000",
        "set,/par/rtcm3/rover/qzss_l2c_bias,-0.250000"}},
      {"5.2.3 without flags", {5, 2, 3}, false, {"set,pos/pd/vrs,off"}},
  };
  // A comma also separates the arguments of a command, so a value printed as 4,500000 under such a
  // locale would break the line apart.
  ScopedDecimalComma comma;  // where available: the numbers keep their point
  for (const Row& row : rows) {
    Rig rig;
    rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    GnssSettings s;
    // vrsOn chooses between on and off within a line that is always sent in these rows, while the
    // other three flags decide whether their line exists at all. For the QZSS bias only the flag
    // is set, so the expected -0.250000 is not a value from this test.
    s.receiver.vrsOn = row.flags ? 1 : 0;
    s.receiver.rtkPdopOn = row.flags ? 1 : 0;
    s.receiver.rtkPdop = 4.5;
    s.receiver.ionoFactorOn = row.flags ? 1 : 0;
    s.receiver.ionoFactor = 0.75;
    s.receiver.qzssL2cBiasOn = row.flags ? 1 : 0;
    rig.receiver.SetRtkNetworkOptions(s);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

// ---- Positioning mode --------------------------------------------------------------

TEST_F(RoverStepsTest, BaseReceiverClassNamesByFirmware) {
  // Makers 1 to 14 have an entry, and numbers outside that range, such as 20 and -3, are sent as
  // UNKNOWN like maker 13. Maker 14 has its own name from firmware 5.2.0. On 5.1.9 it is sent
  // under the name of maker 1.
  const struct {
    int maker;
    FirmwareVersion firmware;
    const char* id;
  } rows[] = {
      {1, {5, 2, 0}, "VRN"},      {2, {5, 2, 0}, "TVK"},      {3, {5, 2, 0}, "KVL"},
      {4, {5, 2, 0}, "TRIMBLE"},  {5, {5, 2, 0}, "2TRIMBLE"}, {6, {5, 2, 0}, "ASHTECH"},
      {7, {5, 2, 0}, "SEPT"},     {8, {5, 2, 0}, "MAGELLAN"}, {9, {5, 2, 0}, "NOV"},
      {10, {5, 2, 0}, "2NOV"},    {11, {5, 2, 0}, "LEICA"},   {12, {5, 2, 0}, "OTHER"},
      {13, {5, 2, 0}, "UNKNOWN"}, {14, {5, 1, 9}, "VRN"},     {14, {5, 2, 0}, "TVQ"},
      {14, {6, 0, 0}, "TVQ"},     {20, {5, 2, 0}, "UNKNOWN"}, {-3, {5, 2, 0}, "UNKNOWN"},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    EXPECT_TRUE(rig.receiver.SetRoverBaseReceiver(row.maker));
    EXPECT_EQ(rig.lines(),
              (Lines{"set,rover/base/rcv/cur,fix", std::string("set,rover/base/rcv/fix/id,") + row.id}))
        << row.maker << " on " << row.firmware.major << "." << row.firmware.minor << "."
        << row.firmware.build;
  }
  // Maker 0 is not an unknown class: it tells the rover to use the class it has got, with one line
  // and no id.
  Rig got;
  EXPECT_TRUE(got.receiver.SetRoverBaseReceiver(0));
  EXPECT_EQ(got.lines(), Lines{"set,rover/base/rcv/cur,got"});
  Rig refused;
  // Write numbers count from 1. With the cur line refused the call returns false and the id line
  // is not tried, hence one attempt.
  refused.port->refuseWrite(1, vrn::comm::vrn_ports::IPort::PortError);
  EXPECT_FALSE(refused.receiver.SetRoverBaseReceiver(3));
  EXPECT_EQ(refused.tried(), 1u);

  Rig forest;
  EXPECT_TRUE(forest.receiver.SetPositionEnvironment(true));
  EXPECT_TRUE(forest.receiver.SetPositionEnvironment(false));
  EXPECT_EQ(forest.lines(), (Lines{"set,pos/pd/env,forest", "set,pos/pd/env,open"}));
}

// A rover on a PPP-capable 1033 with RTK, firmware 5.1.0.
void PppRover(Rig& rig) {
  // Rows call this first and then change single values, for example the model to 1030 or 1031.
  // Called after such a change, it would overwrite it.
  rig.receiver.setModel(1033);
  rig.receiver.setFirmware(5, 1, 0);
  // The reference matters: the assignments below must reach the receiver's own capabilities and
  // not a copy.
  ReceiverCaps& caps = rig.receiver.capabilities();
  caps.rtkFlag = 1;
  caps.pppWord = 14;
  // Both counters are odd here, which lets PPP service 2 start. The row that sets the second one
  // to 2 shows that an even value keeps the rover in plain RTK.
  caps.pppCounter1 = 3;
  caps.pppCounter2 = 1;
}

TEST_F(RoverStepsTest, RoverModeLines) {
  struct Row {
    const char* name;
    std::function<void(Rig&, GnssSettingsReceiverPart&)> change;
    Lines lines;
  };
  // These two lines follow the mode lines in every row but the last, where mode 0 on a 1017 sends
  // the base receiver lines alone. In some rows the Bluetooth or PPP source line still comes after
  // them.
  const Lines tail = {"%CTrROVERMODE1%set,rover/base/pos/cur,got", "set,rover/base/rcv/cur,got"};
  const Row rows[] = {
      {"RTK", [](Rig& r, GnssSettingsReceiverPart&) { r.receiver.setModel(1029); },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,pd", "set,pos/pd/env,open"}, tail)},
      {"RTK of the second kind, forest, on 4.9.0",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         // On 4.9.0 the ionosphere step of RTK sends its smoothing pair before the mode line. On
         // the 5.4.0 that the loop sets by default it sends nothing, which is why the first row
         // starts directly with the mode.
         r.receiver.setModel(1029);
         r.receiver.setFirmware(4, 9, 0);
         m.mode = 4;
         m.forestEnvironment = 1;
       },
       Join({"set,pos/ruvo/mode,smooth", "set,pos/ruvo/switch,on", "%CTrROVERMODE0%set,pos/mode/cur,pd",
             "set,pos/pd/env,forest"},
            tail)},
      {"RTK without the capability: only the ionosphere line of step 1",
       [](Rig& r, GnssSettingsReceiverPart&) {
         // Without the RTK capability the mode and environment lines disappear, but the ionosphere
         // line and the tail are still sent. 4.7.0 is set so that the ionosphere step has a line
         // to send.
         r.receiver.setModel(1029);
         r.receiver.setFirmware(4, 7, 0);
         r.receiver.capabilities().rtkFlag = 0;
       },
       Join({"set,pos/ruvo/mode,off"}, tail)},
      {"RTK with PPP",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         PppRover(r);
         m.pppService = 1;
       },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,pr", "%PRECISION_BASE_1%set,pos/pppb/contbaseproc,on",
             "%PRECISION_BASE_2%set,pos/pppb/basemode,est", "set,pos/pd/env,open"},
            tail)},
      {"PPP service 2 when its counters are ready, on a model of set B",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         PppRover(r);
         r.receiver.setModel(1030);
         m.pppService = 2;
       },
       Join(Join({"%CTrROVERMODE0%set,pos/mode/cur,pr", "%PRECISION_BASE_1%set,pos/pppb/contbaseproc,on",
                  "%PRECISION_BASE_2%set,pos/pppb/basemode,est", "set,pos/pd/env,open"},
                 tail),
            {"set,bt/svc/a/type,none", "%SET_PPP_SOURCE%set,pos/ppp/source,orbane"})},
      {"PPP service 2 with an even counter: no PPP",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         PppRover(r);
         // An even counter changes the mode from pr back to pd and drops the precision base lines.
         // The PPP source line is still sent, because it follows the chosen service and not
         // whether PPP was started.
         r.receiver.capabilities().pppCounter2 = 2;
         m.pppService = 2;
       },
       Join(Join({"%CTrROVERMODE0%set,pos/mode/cur,pd", "set,pos/pd/env,open"}, tail),
            {"%SET_PPP_SOURCE%set,pos/ppp/source,orbane"})},
      {"PPP capable but on a model without it",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         PppRover(r);
         r.receiver.setModel(1031);
         m.pppService = 1;
       },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,pd", "set,pos/pd/env,open"}, tail)},
      {"code differential with CMR: ionosphere off",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         r.receiver.setModel(1029);
         m.mode = 2;
         m.correctionFormat = 2;
       },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,cd", "set,pos/ruvo/mode,off"}, tail)},
      {"code differential with RTCM 3 on 4.0.0: smoothing",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         // Format 3 turns smoothing on where CMR in the row above turned it off. On 4.0.0 the
         // ionosphere step adds the smt line, while the forced case below runs on 5.0.0 and gets
         // only the first two lines.
         r.receiver.setModel(1029);
         r.receiver.setFirmware(4, 0, 0);
         m.mode = 2;
         m.correctionFormat = 3;
       },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,cd", "set,pos/ruvo/mode,smooth", "set,pos/ruvo/switch,on",
             "set,pos/ruvo/smt,600"},
            tail)},
      {"code differential with the ionosphere forced on 5.0.0",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         r.receiver.setModel(1029);
         r.receiver.setFirmware(5, 0, 0);
         m.mode = 2;
         m.correctionFormat = 2;
         m.ionosphereForced = 1;
       },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,cd", "set,pos/ruvo/mode,smooth", "set,pos/ruvo/switch,on"},
            tail)},
      {"SBAS on a PPP 1033 with SBAS-assisted PPP allowed",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         PppRover(r);
         // The setting is held by the rig, so it ends with this row. The next row has the same
         // rover without it: the bmode and externsuppl lines are missing, yet the mode is still
         // pp.
         r.settings.emplace([](qfutils::DeviceSettings& d) { d.sbasAssistedPpp = true; });
         m.mode = 3;
         m.pppService = 1;
         m.correctionFormat = 2;
       },
       Join({"%SBAS_POS_BMODE%set,/par/pos/bmode/cur,cd", "%SBAS_PPP_ASSIST%set,pos/ppp/externsuppl,on",
             "%CTrROVERMODE0%set,pos/mode/cur,pp", "set,pos/ruvo/mode,off"},
            tail)},
      {"SBAS with PPP but not allowed to assist",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         PppRover(r);
         m.mode = 3;
         m.pppService = 1;
         m.correctionFormat = 2;
       },
       Join({"%CTrROVERMODE0%set,pos/mode/cur,pp", "set,pos/ruvo/mode,off"}, tail)},
      {"another mode, on a 1017 with a fixed base receiver",
       [](Rig& r, GnssSettingsReceiverPart& m) {
         r.receiver.setModel(1017);
         m.mode = 0;
         m.baseReceiverClass = 9;
       },
       {"set,rover/base/rcv/cur,fix", "set,rover/base/rcv/fix/id,NOV"}},
  };
  for (const Row& row : rows) {
    Rig rig;
    // Defaults for the rows: firmware 5.4.0, RTK capability and mode 1. They are set before
    // row.change so that a row can override any of them.
    rig.receiver.setFirmware(5, 4, 0);
    rig.receiver.capabilities().rtkFlag = 1;
    GnssSettingsReceiverPart rover;
    rover.mode = 1;
    row.change(rig, rover);
    rig.receiver.SetRoverMode(rover);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(RoverStepsTest, RoverModeEndsAtItsOwnRefusalsOnly) {
  // Model 1030 on 4.7.0, RTK: ionosphere, mode, environment, base position,
  // the two base receiver lines, the Bluetooth line.
  const auto run = [](Rig& r) {
    r.receiver.setModel(1030);
    r.receiver.setFirmware(4, 7, 0);
    r.receiver.capabilities().rtkFlag = 1;
    GnssSettingsReceiverPart rover;
    rover.baseReceiverClass = 3;
    r.receiver.SetRoverMode(rover);
  };
  Rig full;
  run(full);
  ASSERT_EQ(full.lines().size(), 7u);
  // Where tried equals refused the step stopped at that line, as for 2 and 4. Seven attempts mean
  // it carried on. With write 5 refused, only the id line that belongs to it is skipped, so the
  // Bluetooth line still follows and six writes are tried.
  const struct {
    int refused;
    std::size_t tried;
  } rows[] = {
      {1, 7},  // the ionosphere step's own line
      {2, 2},  // the mode line
      {3, 7},  // the environment
      {4, 4},  // the base position source
      {5, 6},  // the base receiver: its id line is not sent, the rest is
      {7, 7},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.port->refuseWrite(row.refused, vrn::comm::vrn_ports::IPort::PortError);
    run(rig);
    EXPECT_EQ(rig.tried(), row.tried) << "line " << row.refused << " refused";
  }
}

TEST_F(RoverStepsTest, Rtcm2VersionOfTheRover) {
  // Versions 0, 1 and 2 map to v2.1, v2.2 and v2.3, and 3 sends nothing. The line goes out for
  // formats 1 and 4, the two that also share the rtcm input mode. Format 3 and model 1017 send
  // nothing.
  const struct {
    std::int32_t model, format, version;
    Lines lines;
  } rows[] = {
      {1030, 1, 0, {"%CTrRTKRVR0%set,rtcm/rover/ver,v2.1"}},
      {1030, 4, 2, {"%CTrRTKRVR0%set,rtcm/rover/ver,v2.3"}},
      {1030, 4, 1, {"%CTrRTKRVR0%set,rtcm/rover/ver,v2.2"}},
      {1030, 1, 3, {}},
      {1030, 3, 0, {}},
      {1017, 1, 0, {}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setModel(row.model);
    GnssSettingsReceiverPart r = Rover(row.format);
    r.rtcm2Version = row.version;
    rig.receiver.SetRoverRtcm2Version(r);
    EXPECT_EQ(rig.lines(), row.lines)
        << row.model << ", format " << row.format << ", version " << row.version;
  }
}

// ---- RTK and code-differential options -------------------------------------------------

TEST_F(RoverStepsTest, RtkOptionsByFixLevelSynchronisationAndFirmware) {
  const Lines extrap = {"%CTrRTKRVR2%set,pos/pd/mode,extrap", "%CTrRTKRVR5%set,pos/pd/textr,10"};
  // Sync mode 0 sends the extrapolation pair, 1 the single delay line and 2 neither. Fix level 3
  // has its own value, on a path starting with /par, from firmware 3.6.1 and falls back to low
  // before that. Level 4 sends no level line, and the step goes on. The l2c line appears on 5.4.0
  // but not yet on 5.3.9.
  const struct {
    const char* name;
    FirmwareVersion firmware;
    std::int32_t fixLevel, sync;
    Lines lines;
  } rows[] = {
      {"high, extrapolation, 5.4.0",
       {5, 4, 0},
       0,
       0,
       Join(Join({"%CTrRTKRVR1%set,pos/pd/aflevel,high"}, extrap),
            {"set,pos/rtk/measures/gps/l2c,on", "set,pos/rtk/measures/glo/l3,on"})},
      {"medium, delay, 5.3.9: no l2c",
       {5, 3, 9},
       1,
       1,
       {"%CTrRTKRVR1%set,pos/pd/aflevel,medium", "%CTrRTKRVR2%set,pos/pd/mode,delay",
        "set,pos/rtk/measures/glo/l3,on"}},
      {"low", {5, 3, 9}, 2, 2, {"%CTrRTKRVR1%set,pos/pd/aflevel,low", "set,pos/rtk/measures/glo/l3,on"}},
      {"extra low on 3.6.0 is low",
       {3, 6, 0},
       3,
       2,
       {"%CTrRTKRVR1%set,pos/pd/aflevel,low", "set,pos/rtk/measures/glo/l3,on"}},
      {"extra low on 3.6.1",
       {3, 6, 1},
       3,
       2,
       {"%CTrRTKRVR1%set,/par/pos/pd/aflevel,extralow", "set,pos/rtk/measures/glo/l3,on"}},
      {"a level outside the table", {5, 3, 9}, 4, 2, {"set,pos/rtk/measures/glo/l3,on"}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setModel(1030);
    rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    rig.receiver.capabilities().rtkFlag = 1;
    GnssSettingsReceiverPart r;
    r.fixLevel = row.fixLevel;
    r.syncMode = row.sync;
    rig.receiver.SetRtkRoverOptions(r);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
  // A new rig has no RTK capability, and the step then returns before trying any line.
  Rig noRtk;
  noRtk.receiver.SetRtkRoverOptions(GnssSettingsReceiverPart{});
  EXPECT_EQ(noRtk.tried(), 0u);
}

TEST_F(RoverStepsTest, CodeDifferentialOptionsByModelAndMultiBaseKind) {
  // Turning multi-base on first switches off nearest, mix and best, and only then switches on the
  // chosen kind. This way a kind chosen earlier does not stay active beside the new one.
  const Lines multi = {"%CTrCDRVR1%set,pos/cd/mult/mode,on", "%CTrCDRVR2%set,pos/cd/mult/nearest,off",
                       "%CTrCDRVR3%set,pos/cd/mult/mix,off", "%CTrCDRVR4%set,pos/cd/mult/best,off"};
  const struct {
    const char* name;
    std::int32_t model;
    std::uint8_t multiOn;
    std::int32_t kind, sync;
    Lines lines;
  } rows[] = {
      {"an older model, nearest, extrapolation", 1005, 1, 0, 0,
       Join(Join({"%CTrCDRVR0%set,pos/cd/maxage,45"}, multi),
            {"%CTrCDRVR5%set,pos/cd/mult/nearest,on", "%CTrCDRVR6%set,pos/pd/mode,extrap",
             "%CTrCDRVR7%set,pos/pd/textr,45"})},
      {"mix, delay", 1005, 1, 1, 1,
       Join(Join({"%CTrCDRVR0%set,pos/cd/maxage,45"}, multi),
            {"%CTrCDRVR5%set,pos/cd/mult/mix,on", "%CTrCDRVR8%set,pos/pd/mode,delay"})},
      {"best", 1023, 1, 2, 2,
       Join(Join({"%CTrCDRVR0%set,pos/cd/maxage,45"}, multi), {"%CTrCDRVR5%set,pos/cd/mult/best,on"})},
      {"a kind outside the table: the bare line", 1005, 1, 3, 2,
       Join(Join({"%CTrCDRVR0%set,pos/cd/maxage,45"}, multi), {"%CTrCDRVR5%set,pos/cd/mult/"})},
      {"multi-base off",
       1005,
       0,
       0,
       2,
       {"%CTrCDRVR0%set,pos/cd/maxage,45", "%CTrCDRVR1%set,pos/cd/mult/mode,off"}},
      {"a newer model: no multi-base lines",
       1030,
       1,
       0,
       1,
       {"%CTrCDRVR0%set,pos/cd/maxage,45", "%CTrCDRVR8%set,pos/pd/mode,delay"}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setModel(row.model);
    GnssSettingsReceiverPart r;
    // With extrapolation this one value shows up twice, in pos/cd/maxage and in pos/pd/textr. With
    // delay or no synchronisation line only the first is sent.
    r.maxAge = 45;
    r.multiBaseOn = row.multiOn;
    r.multiBaseKind = row.kind;
    r.syncMode = row.sync;
    rig.receiver.SetCodeDiffRoverOptions(r);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(RoverStepsTest, IonosphereByFirmwareAndTheSmoothingFlag) {
  const Lines smooth = {"set,pos/ruvo/mode,smooth", "set,pos/ruvo/switch,on"};
  // The smt line is not tied to a minimum version: 3.6.1 and 4.0.0 get it, 3.6.2 and 4.0.1 do not,
  // and 3.6.0 sends nothing at all for on. The suppression flag removes every line of turning
  // smoothing on but leaves the off line alone.
  const struct {
    const char* name;
    FirmwareVersion firmware;
    bool on, suppressed;
    Lines lines;
  } rows[] = {
      {"off", {5, 0, 0}, false, false, {"set,pos/ruvo/mode,off"}},
      {"off, suppressed all the same", {5, 0, 0}, false, true, {"set,pos/ruvo/mode,off"}},
      {"on, 3.6.0: none", {3, 6, 0}, true, false, {}},
      {"on, 3.6.1: three", {3, 6, 1}, true, false, Join(smooth, {"set,pos/ruvo/smt,600"})},
      {"on, 4.0.0: three", {4, 0, 0}, true, false, Join(smooth, {"set,pos/ruvo/smt,600"})},
      {"on, 4.0.1: two", {4, 0, 1}, true, false, smooth},
      {"on, 3.6.2: two", {3, 6, 2}, true, false, smooth},
      {"on, smoothing suppressed", {4, 0, 0}, true, true, {}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    // The override lasts until the end of the loop body, so it is in force during the call below
    // and gone before the next row.
    testsupport::ScopedDeviceSettings flags(
        [&](qfutils::DeviceSettings& d) { d.noIonosphereSmoothing = row.suppressed; });
    rig.receiver.SetIonosphereMode(row.on);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
  // In RTK the firmware alone decides: off below 4.8.0, smoothing for the 4.8 and 4.9 versions
  // tried here, and nothing from 5.0.0 on.
  const struct {
    FirmwareVersion firmware;
    Lines lines;
  } rtk[] = {
      {{4, 7, 9}, {"set,pos/ruvo/mode,off"}},
      {{4, 8, 0}, smooth},
      {{4, 9, 9}, smooth},
      {{5, 0, 0}, {}},
  };
  for (const auto& row : rtk) {
    Rig rig;
    rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    rig.receiver.SetRtkIonosphere();
    EXPECT_EQ(rig.lines(), row.lines)
        << row.firmware.major << "." << row.firmware.minor << "." << row.firmware.build;
  }
}

// ---- SBAS ------------------------------------------------------------------------------

TEST_F(RoverStepsTest, SbasLinesByModeModelAndFirmware) {
  const Lines modern = {"%CTrWAAS25%set,waas/1/ion,2", "%CTrWAAS26%set,waas/1/trop,on",
                        "%CTrWAAS27%set,waas/1/alp,0.5", "%CTrWAAS28%set,waas/1/zrate,on"};
  struct Row {
    const char* name;
    std::int32_t model;
    FirmwareVersion firmware;
    std::function<void(GnssSettingsReceiverPart&)> change;
    Lines lines;
  };
  const auto none = [](GnssSettingsReceiverPart&) {};
  // The satellite value joins the number and a two-digit suffix, so 133 with 5 becomes 13305 and
  // 120 with 11 becomes 12011. Tags don't identify a line by themselves: CTrWAAS8 marks both the
  // ionosphere of the first channel and the numbering line. Models like 1030 get the short modern
  // list instead, with no satellite, raw or numbering lines.
  const Row rows[] = {
      {"an older model in SBAS mode on 5.3.0",
       1005,
       {5, 3, 0},
       none,
       {"%CTrWAAS1%set,lock/notvis,on", "%CORRSBAS%set,pos/cd/src/sbas,on", "%CTrWAAS3%set,waas/1/sat,13305",
        "%CTrWAAS5%set,waas/2/sat,12011", "%CTrWAAS8%set,waas/1/ion,2", "%CTrWAAS9%set,waas/2/ion,3",
        "%CTrWAAS10%set,waas/raw,on", "%CTrWAAS8%set,waas/numb,off"}},
      {"an older model, no second satellite, raw off, numbering on, on 5.4.0",
       1005,
       {5, 4, 0},
       [](GnssSettingsReceiverPart& r) {
         // Number 0 means no second satellite: the line says 0 and ignores the suffix, which is
         // still 11. On 5.4.0 in SBAS mode the lock/notvis line is gone and the msg0as line
         // appears.
         r.sbas2Number = 0;
         r.sbasRaw = 0;
         r.sbasNumbering = 1;
       },
       {"%CORRSBAS%set,pos/cd/src/sbas,on", "%CTrWAAS11%set,waas/1/msg0as,1",
        "%CTrWAAS3%set,waas/1/sat,13305", "%CTrWAAS4%set,waas/2/sat,0", "%CTrWAAS8%set,waas/1/ion,2",
        "%CTrWAAS9%set,waas/2/ion,3", "%CTrWAAS7%set,waas/raw,off", "%CTrWAAS8%set,waas/numb,on"}},
      {"an older model outside SBAS mode: no satellites",
       1005,
       {5, 3, 0},
       [](GnssSettingsReceiverPart& r) { r.mode = 2; },
       {"%CTrWAAS0%set,lock/notvis,off", "%CORRSBAS%set,pos/cd/src/sbas,off", "%CTrWAAS2%set,waas/1/sat,0",
        "%CTrWAAS4%set,waas/2/sat,0", "%CTrWAAS8%set,waas/1/ion,2", "%CTrWAAS9%set,waas/2/ion,3",
        "%CTrWAAS10%set,waas/raw,on", "%CTrWAAS8%set,waas/numb,off"}},
      {"a newer model in SBAS mode on 5.4.0",
       1030,
       {5, 4, 0},
       none,
       Join({"%CORRSBAS%set,pos/cd/src/sbas,on", "%CTrWAAS11%set,waas/1/msg0as,1"}, modern)},
      {"a newer model outside SBAS mode on 5.3.0",
       1030,
       {5, 3, 0},
       [](GnssSettingsReceiverPart& r) { r.mode = 1; },
       Join({"%CTrWAAS0%set,lock/notvis,off", "%CORRSBAS%set,pos/cd/src/sbas,off"}, modern)},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.receiver.setModel(row.model);
    rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    // The step needs this capability. The rig after the loop lacks it and must not try a single
    // line.
    rig.receiver.capabilities().sbas = 1;
    GnssSettings s;
    s.receiver.mode = 3;
    s.receiver.sbas1Number = 133;
    s.receiver.sbas1Suffix = 5;
    s.receiver.sbas2Number = 120;
    s.receiver.sbas2Suffix = 11;
    s.receiver.sbasMessage0As = 1;
    s.receiver.sbasIono1 = 2;
    s.receiver.sbasIono2 = 3;
    s.receiver.sbasRaw = 1;
    row.change(s.receiver);
    rig.receiver.SetSbasOptions(s);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
  Rig noSbas;
  noSbas.receiver.SetSbasOptions(GnssSettings{});
  EXPECT_EQ(noSbas.tried(), 0u);
}

// Each setup picks a model, firmware and flags that give its step several lines, since a step with
// one line would show nothing about stopping. For instance, ionosphere on 3.6.1 sends three lines
// and the network options on 5.2.3 send four. No write is listed as tolerated, unlike the resets
// of the link steps.
TEST_F(RoverStepsTest, OptionStepsEndAtTheirRefusedLine) {
  cfgkit::ExpectEndsAtEachRefusal("RTK options", [](Rig& r) {
    r.receiver.setFirmware(5, 4, 0);
    r.receiver.capabilities().rtkFlag = 1;
    GnssSettingsReceiverPart rover;
    rover.fixLevel = 1;
    rover.syncMode = 0;
    r.receiver.SetRtkRoverOptions(rover);
  });
  cfgkit::ExpectEndsAtEachRefusal("code-differential options", [](Rig& r) {
    r.receiver.setModel(1005);
    GnssSettingsReceiverPart rover;
    rover.multiBaseOn = 1;
    rover.syncMode = 0;
    r.receiver.SetCodeDiffRoverOptions(rover);
  });
  cfgkit::ExpectEndsAtEachRefusal("SBAS options", [](Rig& r) {
    r.receiver.setModel(1005);
    r.receiver.setFirmware(5, 3, 0);
    r.receiver.capabilities().sbas = 1;
    GnssSettings s;
    s.receiver.mode = 3;
    s.receiver.sbas1Number = 133;
    r.receiver.SetSbasOptions(s);
  });
  cfgkit::ExpectEndsAtEachRefusal("ionosphere", [](Rig& r) {
    r.receiver.setFirmware(3, 6, 1);
    r.receiver.SetIonosphereMode(true);
  });
  cfgkit::ExpectEndsAtEachRefusal("RTK network options", [](Rig& r) {
    r.receiver.setFirmware(5, 2, 3);
    GnssSettings s;
    s.receiver.rtkPdopOn = 1;
    s.receiver.ionoFactorOn = 1;
    s.receiver.qzssL2cBiasOn = 1;
    r.receiver.SetRtkNetworkOptions(s);
  });
}

}  // namespace
