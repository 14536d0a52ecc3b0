// An NMEA receiver on the main road, as an application drives it: the
// exported API connects device type 4 by a COM name mapped to a
// pseudo-terminal, the receiver is recognised by its query sentences, and
// the sentences it then streams reach the model's listeners as positions,
// satellites and statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/dev_api.h"
#include "device/connection_records.h"
#include "device/device_base.h"
#include "device/listener.h"
#include "device/receiver_data.h"
#include "device/receiver_model.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "support/pty.h"
#include "support/recording_event_sink.h"
#include "support/scoped_com_port.h"
#include "support/temp_dir.h"

namespace {

constexpr unsigned kComNumber = 44;
constexpr int kNmeaReceiver = 4;

// What each list was handed, for the test to read on its own thread.
class Heard {
 public:
  void add(const std::string& entry) {
    std::scoped_lock lock(lock_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::scoped_lock lock(lock_);
    return entries_;
  }
  // Bounded in real time: the far end is a real line.
  bool waitFor(const std::string& entry) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Writes what reaches its list into the journal, under the list's name.
class Ear : public CRTListener {
 public:
  Ear(std::shared_ptr<vrn::msgs::IEventSink> sink, std::shared_ptr<Heard> heard, const char* list)
      : CRTListener(std::move(sink)), heard_(std::move(heard)), list_(list) {}
  bool handle(CMessageBase* message) override {
    std::string entry = std::string(list_) + " " + std::to_string(message->id());
    if (const auto* status = dynamic_cast<ConnectionStatusMessage*>(message))
      entry += " status " + std::to_string(status->GetStatus());
    if (const auto* gga = dynamic_cast<NmeaGgaMessage*>(message)) {
      char text[64];
      std::snprintf(text, sizeof text, " %.6f %.6f %.2f", gga->latitude, gga->longitude, gga->height);
      entry += text;
    }
    if (const auto* gsv = dynamic_cast<NmeaGsvMessage*>(message))
      entry += " in view " + std::to_string(gsv->gps.inView);
    if (const auto* reply = dynamic_cast<NmeaTextReply*>(message))
      entry += " " + reply->tag + "|" + reply->body;
    heard_->add(entry);
    return false;
  }

 private:
  std::shared_ptr<Heard> heard_;
  const char* list_;
};

std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "*%02X\r\n", sum);
  return "$" + body + trailer;
}

TEST(NmeaRoad, QueriedReceiverFeedsPositionsSatellitesAndStatusesToTheListeners) {
  GetNmeaEpochState() = NmeaEpochState();
  testsupport::ScopedDataFolder folder;
  testsupport::Pty pty;
  testsupport::ScopedComPort com(kComNumber, pty.path());
  ASSERT_TRUE(DevApi::Startup());
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  auto heard = std::make_shared<Heard>();
  model->AddDataListener(new Ear(sink, heard, "data"));
  model->AddSatStatusListener(new Ear(sink, heard, "satellites"));
  model->AddEpochListener(new Ear(sink, heard, "epoch"));
  model->AddDeviceEventListener(new Ear(sink, heard, "device"));
  model->AddReplyListener(new Ear(sink, heard, "reply"));

  PortSettings port;
  port.portNumber = static_cast<std::int32_t>(kComNumber);
  port.dataBits = 8;
  port.parity = 0;
  RemoteLinkParams link;
  ConnectionFlags flags;
  DevApi::ConnectByDeviceType(kNmeaReceiver, port, nullptr, &link, &flags);
  EXPECT_EQ(model->GetDeviceType(), kNmeaReceiver);
  model->OpenConnection(0);

  // Exactly the four query lines, then an answer that looks like NMEA.
  const std::string queries = "$GPSNQ,GGA*36\r\n$GPSNQ,RMC*2B\r\n$GPSNQ,GSA*22\r\n$GPSNQ,GSV*35\r\n";
  EXPECT_EQ(pty.receive(queries.size()), queries);
  pty.send(Sentence("GPTXT,01,01,02,NMEA unknown msg"));
  ASSERT_TRUE(heard->waitFor("device 0 status 9")) << "the receiver was not found";

  const std::string epoch = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                            Sentence("GNGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1") +
                            Sentence("GPGSV,2,1,06,04,40,083,46,05,17,308,41,09,07,344,39,12,22,228,45") +
                            Sentence("GPGSV,2,2,06,70,40,083,46,71,17,308,41") +
                            Sentence("GPGST,123519,1.2,0.5,0.4,45.0,0.6,0.7,1.1") +
                            Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W,A") +
                            Sentence("GPGRS,123519,1,-1.1,0.2,0.0,3.5,,,,,,,,");
  pty.send(epoch);
  ASSERT_TRUE(heard->waitFor("data 119"));
  ASSERT_TRUE(heard->waitFor("epoch 4")) << testing::PrintToString(heard->entries());

  std::vector<std::string> data;
  for (const std::string& e : heard->entries())
    if (e.rfind("data ", 0) == 0 || e.rfind("satellites ", 0) == 0) data.push_back(e);
  EXPECT_EQ(data,
            (std::vector<std::string>{"data 117 48.117300 11.516667 592.30", "data 120", "data 121 in view 6",
                                      "satellites 121 in view 6", "data 121 in view 6",
                                      "satellites 121 in view 6", "data 118", "data 122", "data 119"}));

  ReceiverData last;
  model->GetLastEpoch(last);
  EXPECT_EQ(last.hasPosition, 1);
  EXPECT_NEAR(last.position.latitude, 48.1173, 1e-6);
  EXPECT_NEAR(last.position.longitude, 11.0 + 31.0 / 60.0, 1e-6);
  EXPECT_NEAR(last.position.height, 592.3, 1e-3);
  ASSERT_EQ(last.satUsageValid, 1);
  // GPS: four used of six in view (two of them GLONASS numbers).
  EXPECT_EQ(last.satUsage[1][2], 4);
  EXPECT_EQ(last.satUsage[1][0], 4);
  EXPECT_EQ(last.satUsage[2][0], 2);

  // The receiver's own replies reach the reply list.
  model->QueryAboutInfo(3);
  EXPECT_TRUE(heard->waitFor("reply 116 ABOUT_RCVID| N/A"));

  model->Disconnect(0);
  EXPECT_TRUE(heard->waitFor("device 0 status 2"));
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();
  GetNmeaEpochState() = NmeaEpochState();
}

}  // namespace
