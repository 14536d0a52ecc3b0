// The modem screen as the application follows it: the model's receiver
// driver over a pseudo-terminal, a scripted receiver answering the modem,
// SIM, mobile-base and network queries, and the listeners on the list the
// model routes the replies to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/modem_status_listeners.h"
#include "listeners/sim_status_listeners.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 165;
constexpr int kPortC = 2;

class ModemStatusRoad : public testsupport::ReceiverRoad {
 protected:
  ModemStatusRoad() : ReceiverRoad(kComNumber) {}

  void SetUp() override {
    far.answer("GSMSTATE", "ready");
    far.answer("SIM1STATUS", "off");
    far.answer("SIM2STATUS", "on");
    far.answer("ACTIVESIM", "2");
    far.answer("TCPIPADDRESS", "{10.1.2.3,2101,\"base-pw\"}");
    ASSERT_TRUE(StartModel());
    // The model owns them and deletes them when it ends.
    gsm = CreateGsmStatusListener(sink);
    net = CreateInternetStatusListener(sink);
    sim = CreateSimStatusListener(sink);
    base = CreateTcpIpAddressListener(sink);
    ASSERT_TRUE(model.List(CGsmStatusListener::kList).Add(gsm));
    ASSERT_TRUE(model.List(CInternetStatusListener::kList).Add(net));
    ASSERT_TRUE(model.List(CSimStatusListener::kList).Add(sim));
    ASSERT_TRUE(model.List(CTcpIpAddressListener::kList).Add(base));
    ASSERT_TRUE(Open());
  }

  Events Await(std::size_t n) {
    EXPECT_TRUE(sink->waitForCount(n)) << "of " << n << " events " << sink->count() << " came";
    return sink->take();
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CGsmStatusListener* gsm = nullptr;
  CInternetStatusListener* net = nullptr;
  CSimStatusListener* sim = nullptr;
  CTcpIpAddressListener* base = nullptr;
};

TEST_F(ModemStatusRoad, TheModemSimBaseAndNetworkAnswersReachTheApplication) {
  ASSERT_TRUE(model.QueryModemState(kPortC));
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5048), 13, 0)}));
  EXPECT_EQ(gsm->getStatusText(), L"GSM Status: Waiting for Rover to dial.");

  ASSERT_TRUE(model.QuerySimStatus());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5122), 0, 0)}));
  const SimStatus cards = sim->getStatus();
  EXPECT_FALSE(cards.sim1On);
  EXPECT_TRUE(cards.sim2On);
  EXPECT_EQ(cards.activeSim, 2);

  ASSERT_TRUE(model.QueryMobileBaseAddress());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5018), 0, 0)}));
  const MobileBaseAddress address = base->getAddress();
  EXPECT_EQ(address.address, L"10.1.2.3");
  EXPECT_EQ(address.port, L"2101");
  EXPECT_EQ(address.password, L"base-pw");

  // The NTRIP and mobile replies carry the query's number, which the model chooses.
  far.answerAllTags("data");
  ASSERT_TRUE(model.QueryNetworkStatus(kPortC));
  const Events network = Await(2);
  ASSERT_EQ(network.size(), 2u);
  EXPECT_EQ(network[0].message, AppMessage(5019));
  EXPECT_EQ(network[0].lParam, 2u);
  EXPECT_EQ(network[1].lParam, 2u | 4u << 16);
  EXPECT_EQ(network[1].wParam, network[0].wParam);
  EXPECT_EQ(net->getState().mobileStatus, EMobileData);
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
