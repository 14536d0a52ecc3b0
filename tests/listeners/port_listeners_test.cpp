#include "listeners/port_listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

// ---- Receiver ports --------------------------------------------------------------

TEST(ReceiverPortsListener, ThePortOfTheControllerGoesOutWithTheContext) {
  const struct {
    const char* path;
    std::uint32_t id;
  } rows[] = {
      {"/dev/ser/c\r\n", 2},          {"/dev/ser/a", 0}, {"/dev/btsp/a", 300000}, {"/cur/term", 0xFFFFFFFFu},
      {"nothing known", 0xFFFFFFFFu},
  };
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 3));
    EXPECT_TRUE(listener->handle(Reply("PORT_CUR", row.path).get())) << row.path;
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5020), row.id, 3u << 16 | 1)})) << row.path;
  }
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 3));
  EXPECT_TRUE(listener->handle(Error("PORT_CUR", "refused").get()));
  EXPECT_TRUE(sink->take().empty());
}

TEST(ReceiverPortsListener, APortTextInPiecesIsCompleteOnceItCloses) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 0));
  EXPECT_TRUE(listener->handle(Reply("RCVPORTb", "{115200,8,1,none,\r\n").get()));
  EXPECT_TRUE(sink->take().empty());
  EXPECT_TRUE(listener->handle(Reply("RCVPORTb", "off,rtcm3}\r\n").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5090), 1, 1)}));
  std::wstring text;
  ASSERT_TRUE(listener->getPortText(1, text));
  EXPECT_EQ(text, L"{115200,8,1,none,off,rtcm3}");  // line ends gone, nothing trimmed

  // A piece that opens the brace starts the text anew.
  EXPECT_TRUE(listener->handle(Reply("RCVPORTb", "{9600}").get()));
  ASSERT_TRUE(listener->getPortText(1, text));
  EXPECT_EQ(text, L"{9600}");
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5090), 1, 1)}));
}

TEST(ReceiverPortsListener, APieceWithoutTheBraceFirstIsAppendedToWhatWasThere) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 0));
  EXPECT_TRUE(listener->handle(Reply("RCVPORTd", "{4800").get()));
  EXPECT_TRUE(listener->handle(Reply("RCVPORTa", "}").get()));  // "}" at the first character only
  EXPECT_TRUE(listener->handle(Reply("RCVPORTd", ",7").get()));
  std::wstring text;
  ASSERT_TRUE(listener->getPortText(3, text));
  EXPECT_EQ(text, L"{4800,7");
  ASSERT_TRUE(listener->getPortText(0, text));
  EXPECT_EQ(text, L"}");
  EXPECT_TRUE(sink->take().empty());
}

TEST(ReceiverPortsListener, AnErrorReplyEmptiesThePortText) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 0));
  listener->handle(Reply("RCVPORTc", "{38400}").get());
  EXPECT_TRUE(listener->handle(Error("RCVPORTc", "no such port").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5090), 2, 1), Posted(AppMessage(5090), 2, 0)}));
  std::wstring text = L"untouched";
  ASSERT_TRUE(listener->getPortText(2, text));
  EXPECT_EQ(text, L"");
}

TEST(ReceiverPortsListener, OnlyItsOwnTagsAndPortsAreTaken) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 0));
  EXPECT_FALSE(listener->handle(Reply("RCVPORTA", "{x}").get()));  // the letters are small
  EXPECT_FALSE(listener->handle(Reply("RCVPORTe", "{x}").get()));
  EXPECT_FALSE(listener->handle(Reply("PORT_CUR2", "/dev/ser/a").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  std::wstring text = L"untouched";
  EXPECT_FALSE(listener->getPortText(4, text));
  EXPECT_EQ(text, L"untouched");
  EXPECT_TRUE(sink->take().empty());
}

TEST(ReceiverPortsListener, PiecesThatNeverStartAnewStopAtTheCap) {
  testsupport::TraceCapture trace;
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverPortsListener> listener(CreateReceiverPortsListener(sink, 0));
  const std::string piece(250, 'x');  // replies carry at most 255 characters
  for (int n = 0; n < 300; ++n) listener->handle(Reply("RCVPORTa", piece).get());
  std::wstring text;
  ASSERT_TRUE(listener->getPortText(0, text));
  EXPECT_EQ(text.size(), 262u * 250u);  // what fits below the cap
  EXPECT_LE(text.size(), PiecedText::kCap);
  EXPECT_EQ(trace.count("[CReceiverPortsListener] text at its cap"), 1);
  // A new text starts again below the cap.
  listener->handle(Reply("RCVPORTa", "{ok}").get());
  ASSERT_TRUE(listener->getPortText(0, text));
  EXPECT_EQ(text, L"{ok}");
}

// ---- Radio port ------------------------------------------------------------------

TEST(RadioPortListener, ThePathNamesTheKindAndThePort) {
  const struct {
    const char* tag;
    const char* body;
    std::uint32_t message;
    std::uint32_t kind;
    std::uint32_t port;
  } rows[] = {
      {"RADIOB", "/dev/ser/c", 5076, 1, 'c'},
      {"RADIOB", " /dev/ser/d \r\n", 5076, 1, 'd'},  // trimmed before the last character is taken
      {"RADIOB", "/dev/modem/a", 5076, 0, 'A'},
      {"RADIOR", "/dev/ser/b", 5107, 1, 'b'},
      {"RADIOR", "/dev/modem/b", 5107, 0, 'A'},
      {"RADIOB", "off", 5076, 0xFFFFFFFFu, 0},  // nothing known yet
      {"RADIOR", "", 5107, 0xFFFFFFFFu, 0},
  };
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CRadioPortListener> listener(CreateRadioPortListener(sink));
    EXPECT_TRUE(listener->handle(Reply(row.tag, row.body).get())) << row.body;
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(row.message), row.kind, row.port)})) << row.body;
  }
}

TEST(RadioPortListener, AnAnswerThatNamesNeitherRepeatsWhatWasKnown) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CRadioPortListener> listener(CreateRadioPortListener(sink));
  listener->handle(Reply("RADIOB", "/dev/ser/b").get());
  listener->handle(Reply("RADIOR", "/dev/modem/a").get());
  EXPECT_TRUE(listener->handle(Reply("RADIOB", "off").get()));
  EXPECT_TRUE(listener->handle(Reply("RADIOR", "none").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5076), 1, 'b'), Posted(AppMessage(5107), 0, 'A'),
                                  Posted(AppMessage(5076), 1, 'b'), Posted(AppMessage(5107), 0, 'A')}));
  const RadioPortState state = listener->getState();
  EXPECT_EQ(state.baseKind, 1);
  EXPECT_EQ(state.basePort, 'b');
  EXPECT_EQ(state.roverKind, 0);
  EXPECT_EQ(state.roverPort, 'A');
}

TEST(RadioPortListener, APortCharacterAbove127IsSignExtended) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CRadioPortListener> listener(CreateRadioPortListener(sink));
  // U+00E9 arrives as one wide character; its low byte is 0xE9.
  EXPECT_TRUE(listener->handle(Reply("RADIOB", "/dev/ser/\xC3\xA9").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5076), 1, 0xFFFFFFE9u)}));
}

TEST(RadioPortListener, TheRadioModemIsThereUnlessItSaysNone) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CRadioPortListener> listener(CreateRadioPortListener(sink));
  EXPECT_TRUE(listener->handle(Reply("RADIOM", "none").get()));
  EXPECT_TRUE(listener->handle(Reply("RADIOM", "HVX-RDM 2.1").get()));
  EXPECT_TRUE(listener->handle(Reply("RADIOM", "").get()));
  EXPECT_FALSE(listener->handle(Error("RADIOM", "none").get()));  // text replies only
  EXPECT_FALSE(listener->handle(Error("RADIOB", "/dev/ser/a").get()));
  EXPECT_FALSE(listener->handle(Reply("RADIO", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5106), 0, 0), Posted(AppMessage(5106), 1, 0),
                                  Posted(AppMessage(5106), 1, 0)}));
  EXPECT_EQ(listener->getState().baseKind, -1);
}

// ---- Modem settings --------------------------------------------------------------

TEST(ModemSettingsListener, OneRunKeepsTheModemsOfThePortsItNamed) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CModemSettingsListener> listener(CreateModemSettingsListener(sink, 1));
  listener->handle(Reply("MODEM_ID_B", "Satel|EASy-35W@9600;").get());  // a run before
  EXPECT_TRUE(listener->handle(Reply("MODEM_ID_STARTED", "").get()));
  EXPECT_TRUE(listener->getModems().empty());
  EXPECT_TRUE(listener->handle(Reply("MODEM_ID_A", "Satel|EASy-35W_SURV@115200;").get()));
  EXPECT_TRUE(listener->handle(Reply("MODEM_ID_C", "Halvex|Rdm-A@19200;Motorola|G24@38400\r\n").get()));
  EXPECT_TRUE(sink->take().empty());
  EXPECT_TRUE(listener->handle(Reply("MODEM_ID_FINISHED", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5077), 1, 0)}));

  const CModemSettingsListener::ModemMap modems = listener->getModems();
  ASSERT_EQ(modems.size(), 2u);
  ASSERT_TRUE(modems.contains(0));
  ASSERT_TRUE(modems.contains(2));
  EXPECT_EQ(modems.at(0).valid, 1);
  EXPECT_EQ(modems.at(0).radioModemType, 9u);
  EXPECT_EQ(modems.at(0).radioModemNumber, 115200);
  EXPECT_EQ(modems.at(0).cellularModemType, 0u);
  EXPECT_EQ(modems.at(2).radioModemType, 3u);
  EXPECT_EQ(modems.at(2).cellularModemType, 5u);
  EXPECT_EQ(modems.at(2).cellularModemNumber, 38400);

  // A later answer for a port replaces the earlier one.
  EXPECT_TRUE(listener->handle(Reply("MODEM_ID_A", "").get()));
  EXPECT_EQ(listener->getModems().at(0).valid, 0);
}

TEST(ModemSettingsListener, AnUnknownSuffixWritesTwoGuardLines) {
  testsupport::TraceCapture trace;
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CModemSettingsListener> listener(CreateModemSettingsListener(sink, 0));
  for (const char* tag : {"MODEM_ID_E", "MODEM_ID_", "MODEM_ID_a", "MODEM_ID_AB"}) {
    trace.clear();
    EXPECT_TRUE(listener->handle(Reply(tag, "Satel|EASy-35W@9600").get())) << tag;
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 2u) << tag;
    EXPECT_NE(lines[0].find("[RTListeners\\ModemSettingsListener @ "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("] GUARD ERROR: (\"Fail to identify prefix.\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] GUARD ERROR: (port_verified) should be true."), std::string::npos) << lines[1];
  }
  EXPECT_TRUE(listener->getModems().empty());
  EXPECT_TRUE(sink->take().empty());
}

TEST(ModemSettingsListener, TheTagMayCarryTheFamilyAnywhereButErrorRepliesAreNotTaken) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CModemSettingsListener> listener(CreateModemSettingsListener(sink, 2));
  EXPECT_TRUE(listener->handle(Reply("X_MODEM_ID_D", "Satel|EASy-35W@9600").get()));
  EXPECT_TRUE(listener->getModems().contains(3));
  EXPECT_FALSE(listener->handle(Error("MODEM_ID_FINISHED", "").get()));
  EXPECT_FALSE(listener->handle(Reply("MODEM_IDA", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
}

// ---- Modem power -----------------------------------------------------------------

TEST(ModemPowerMonitorListener, PoweredOnlyWhenTheModeIsExactlyOn) {
  const struct {
    const char* body;
    bool powered;
  } rows[] = {{"on", true}, {" on\r\n", true}, {"off", false}, {"on2", false}, {"ON", false}, {"", false}};
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CModemPowerMonitorListener> listener(CreateModemPowerMonitorListener(sink));
    EXPECT_FALSE(listener->isPowered());
    listener->handle(Reply("MODEM_POWER", "on").get());  // a later answer overrides
    EXPECT_TRUE(listener->handle(Reply("MODEM_POWER", row.body).get())) << row.body;
    EXPECT_EQ(listener->isPowered(), row.powered) << row.body;
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5130), 0, 0), Posted(AppMessage(5130), 0, 0)}));
  }
}

TEST(ModemPowerMonitorListener, OtherMessagesAreNotItsOwnAndANullOneIsGuarded) {
  testsupport::TraceCapture trace;
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CModemPowerMonitorListener> listener(CreateModemPowerMonitorListener(sink));
  EXPECT_FALSE(listener->handle(Error("MODEM_POWER", "on").get()));
  EXPECT_FALSE(listener->handle(Reply("MODEM_POWER_X", "on").get()));
  EXPECT_FALSE(listener->isPowered());
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_TRUE(trace.contains("[RTListeners\\ModemPowerMonitorListener @ "));
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (message) is null."));
  EXPECT_TRUE(sink->take().empty());
}

}  // namespace
