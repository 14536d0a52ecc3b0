// The receiver screen's questions as the application asks them: the model's
// receiver driver over a pseudo-terminal, a scripted receiver answering the
// role, port and modem queries, and the listeners on the list the model
// routes the answers to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/port_listeners.h"
#include "listeners/port_settings_listener.h"
#include "listeners/receiver_role_listener.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 64;
constexpr std::uint32_t kIndex = 1;  // the second receiver

class PortRoleRoad : public testsupport::ReceiverRoad {
 protected:
  PortRoleRoad() : ReceiverRoad(kComNumber) {}

  void SetUp() override {
    // A base sending RTCM 2.3 on port C.
    far.answer("RR1B", "{on,off}");
    far.answer("RR1R", "{off}");
    far.answer("RRR", "pd");
    far.answer("RRBC", "{rtcm/3={10.00,0},rtcm/18={1.00,0},rtcm/19={1.00,0},rtcm/22={10.00,0}}");
    // Port b.
    far.answer("GET_PORT_BAUD_b", "57600");
    far.answer("GET_PORT_BITS_b", "8");
    far.answer("GET_PORT_STOP_b", "2");
    far.answer("GET_PORT_PARITY_b", "even");
    far.answer("GET_PORT_IMODE_b", "cmr");
    far.answer("GET_PORT_HANDSHAKE_b", "on");
    far.answer("GET_PORT_ECHO_b", "/dev/ser/a");
    far.answer("GET_PORT_MESSAGES_b", "{cmr/10={1.00,0},cmr/0={0.50,0},cmr/1={10.00,0}}");
    far.answer("PORT_CUR", "/dev/ser/d");
    far.answer("RCVPORTb", "{57600,8,2,even,");
    far.answer("RCVPORTb", "on,cmr}");
    far.answer("RADIOB", "/dev/ser/c");
    far.answer("RADIOR", "/dev/modem/a");
    far.answer("RADIOM", "none");
    far.answer("MODEM_ID_A", "Satel|EASy-35W_SURV@115200;");
    far.answer("MODEM_ID_C", "Halvex|Rdm-A@19200;Motorola|G24@38400");
    far.answer("MODEM_POWER", "on");
    far.answerAllTags("");
    ASSERT_TRUE(StartModel());
    // The model owns them and deletes them when it ends.
    role = CreateReceiverRoleListener(sink, kIndex);
    ports = CreateReceiverPortsListener(sink, kIndex);
    settings = CreatePortSettingsListener(sink);
    radio = CreateRadioPortListener(sink);
    modems = CreateModemSettingsListener(sink, kIndex);
    power = CreateModemPowerMonitorListener(sink);
    ASSERT_TRUE(model.List(CReceiverRoleListener::kList).Add(role));
    ASSERT_TRUE(model.List(CReceiverPortsListener::kList).Add(ports));
    ASSERT_TRUE(model.List(CPortSettingsListener::kList).Add(settings));
    ASSERT_TRUE(model.List(CRadioPortListener::kList).Add(radio));
    ASSERT_TRUE(model.List(CModemSettingsListener::kList).Add(modems));
    ASSERT_TRUE(model.List(CModemPowerMonitorListener::kList).Add(power));
    ASSERT_TRUE(Open());
  }

  // The events of one query, once n have come.
  Events Await(std::size_t n) {
    EXPECT_TRUE(sink->waitForCount(n)) << "of " << n << " events " << sink->count() << " came";
    return sink->take();
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CReceiverRoleListener* role = nullptr;
  CReceiverPortsListener* ports = nullptr;
  CPortSettingsListener* settings = nullptr;
  CRadioPortListener* radio = nullptr;
  CModemSettingsListener* modems = nullptr;
  CModemPowerMonitorListener* power = nullptr;
};

TEST_F(PortRoleRoad, TheReceiversAnswersReachTheApplication) {
  ASSERT_TRUE(model.QueryReceiverRole());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5021), kIndex << 16 | 2, 4)}));
  EXPECT_EQ(role->getState().portFormats[2], 4);

  ASSERT_TRUE(model.QueryPortSettings(1));
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5104), 1, 0)}));
  const ReceiverPortSettings s = settings->getSettings();
  EXPECT_EQ(s.baudIndex, 5);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, 2);
  EXPECT_EQ(s.parity, 1);
  EXPECT_EQ(s.handshake, 1);
  EXPECT_EQ(s.inputMode, 5);
  EXPECT_EQ(s.echoTarget, 1);
  EXPECT_EQ(s.messageFormat, 5);
  EXPECT_DOUBLE_EQ(s.period, 0.5);

  // Both listeners of the current port answer, each in its own form.
  ASSERT_TRUE(model.QueryCurrentPort());
  EXPECT_EQ(Await(2),
            (Events{Posted(AppMessage(5020), 3, kIndex << 16 | 1), Posted(AppMessage(5020), 3, 1)}));

  // The port's text comes in two replies, and the second completes it.
  ASSERT_TRUE(model.QuerySerialPortSettings('b'));
  ASSERT_TRUE(model.QuerySerialPortSettings('b'));
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5090), 1, 1)}));
  std::wstring text;
  ASSERT_TRUE(ports->getPortText(1, text));
  EXPECT_EQ(text, L"{57600,8,2,even,on,cmr}");

  ASSERT_TRUE(model.QueryRadioPorts());
  EXPECT_EQ(Await(3), (Events{Posted(AppMessage(5076), 1, 'c'), Posted(AppMessage(5107), 0, 'A'),
                              Posted(AppMessage(5106), 0, 0)}));

  ASSERT_TRUE(model.QueryModemIds());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5077), kIndex, 0)}));
  const CModemSettingsListener::ModemMap found = modems->getModems();
  ASSERT_EQ(found.size(), 4u);  // every port answered, b and d with no modem
  EXPECT_EQ(found.at(0).radioModemType, 9u);
  EXPECT_EQ(found.at(1).valid, 0);
  EXPECT_EQ(found.at(2).cellularModemType, 5u);

  ASSERT_TRUE(model.QueryModemPowerMode());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5130), 0, 0)}));
  EXPECT_TRUE(power->isPowered());
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
