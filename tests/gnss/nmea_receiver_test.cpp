/*
 * Tests the NMEA receiver driver in two stages. First, commands go through ExecuteCommand on a
 * driver whose operations are overridden to note their calls, which shows how ids and arguments
 * are routed. Then the real operations run against a scripted port, and a journal sink logs the
 * statuses, sentences and text replies that come out, so a test compares whole logs, order
 * included. The sentence decoder keeps epoch state shared by the whole program, so tests that feed
 * sentences put it back to its initial value when they end.
 */
#include "gnss/nmea_receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/location_receiver.h"
#include "gnss/nmea_parser.h"
#include "platform/clock.h"
#include "receiver/nmea_messages.h"
#include "support/scripted_port.h"

namespace {

using Calls = std::vector<std::string>;

// Stands in for the settings payload of command 65. The test compares only its address and never
// reads it as real settings.
class StandInSettings {
 public:
  virtual ~StandInSettings() = default;
};

class CountingJob : public IPortJob {
 public:
  // Counts into the caller's variable, so the total can still be read once the job is gone.
  explicit CountingJob(int& runs) : runs_(runs) {}
  void Run(vrn::comm::vrn_ports::IPort* port) override {
    // A null port is not counted, so a total of 1 also proves that the job was handed a port.
    if (port != nullptr) ++runs_;
  }

 private:
  int& runs_;
};

// Records what the command switch asks of the driver.
template <class Driver>
class Recording : public Driver {
 public:
  void Connect(bool keepPort) override { calls.push_back("Connect(" + Text(keepPort) + ")"); }
  void Disconnect(bool flag) override { calls.push_back("Disconnect(" + Text(flag) + ")"); }
  void QueryReceiverInfo(unsigned char groups) override {
    // to_string takes the unsigned char as an int, so 255 is logged as digits and not as a
    // character.
    calls.push_back("QueryReceiverInfo(" + std::to_string(groups) + ")");
  }
  void Configure(const GnssSettings& settings) override {
    // Compares addresses only: the log tells whether the very object given to the command arrived,
    // whatever it holds.
    calls.push_back(&settings == expectedSettings ? "Configure(payload)" : "Configure(other)");
  }
  static std::string Text(bool on) { return on ? "true" : "false"; }

  // Grows in call order. Tests compare the whole vector, so an extra call fails as surely as a
  // missing one.
  Calls calls;
  const void* expectedSettings = nullptr;
};

struct SwitchRow {
  std::int32_t id;
  std::int32_t intArg;
  const char* call;  // empty: accepted without a call
};

// Each row runs on a fresh driver. The integer argument becomes a bool for commands 1 and 2, so 7
// counts as true, while command 9 keeps the low byte: 0x1FF & 0xFF = 0xFF, logged as 255.
const SwitchRow kSwitch[] = {
    {1, 0, "Connect(false)"},
    {1, 7, "Connect(true)"},
    {2, 1, "Disconnect(true)"},
    {2, 0, "Disconnect(false)"},
    {9, 0x1FF, "QueryReceiverInfo(255)"},
    {3, 1, ""},
    {4, 1, ""},
    {65, 1, ""},  // no payload: nothing to configure
    {214, 1, ""},
    {240, 1, ""},
    {403, 1, ""},
    {-1, 1, ""},
};

template <class Driver>
void CheckSwitch() {
  for (const SwitchRow& row : kSwitch) {
    SCOPED_TRACE("command " + std::to_string(row.id) + " " + std::to_string(row.intArg));
    Recording<Driver> driver;
    EXPECT_TRUE(driver.ExecuteCommand(CReceiverCommand(row.id, row.intArg)));
    // An empty call text stands for an empty log, not for a log that holds one empty string.
    EXPECT_EQ(driver.calls, *row.call == '\0' ? Calls{} : Calls{row.call});
  }
  // One driver takes the next three commands, so the single log check at the end also shows that
  // command 0 and the port job reached none of the recorded operations.
  Recording<Driver> driver;
  EXPECT_FALSE(driver.ExecuteCommand(CReceiverCommand(0)));
  auto* settings = new StandInSettings();
  // Must be set before the command runs, because Configure compares against it during the call.
  driver.expectedSettings = settings;
  EXPECT_TRUE(driver.ExecuteCommand(CReceiverCommand(65, 0, settings)));
  int runs = 0;
  EXPECT_TRUE(driver.ExecuteCommand(CReceiverCommand(214, 0, new CountingJob(runs))));
  EXPECT_EQ(driver.calls, Calls{"Configure(payload)"});
  EXPECT_EQ(runs, 1);
}

TEST(NmeaReceiver, CommandSwitchCallsItsFiveOperations) { CheckSwitch<CNmeaReceiver>(); }

TEST(NmeaReceiver, LocationProviderSharesTheSwitch) {
  CheckSwitch<vrn::comm::nmea_gps::CWinLocationReceiver>();
}

TEST(NmeaReceiver, DeviceTypes) {
  EXPECT_EQ(CNmeaReceiver().GetDeviceType(), 4);
  EXPECT_EQ(vrn::comm::nmea_gps::CWinLocationReceiver().GetDeviceType(), 6);
}

}  // namespace

// ---- The driver at work ----------------------------------------------------------

namespace {

// The model's side: every status and every message, in order.
class NmeaJournalSink : public INmeaDeviceSink {
 public:
  bool OnMessage(CMessageBase* message) override {
    // Messages that are not a connection status fail the cast and are accepted without a log
    // entry.
    if (const auto* status = dynamic_cast<ConnectionStatusMessage*>(message))
      log.push_back("status " + std::to_string(status->GetStatus()));
    return true;
  }
  void OnGGA(CMessageBase& m) override { log.push_back("GGA " + std::to_string(m.id())); }
  void OnGRS(CMessageBase& m) override { log.push_back("GRS " + std::to_string(m.id())); }
  void OnGSA(CMessageBase& m) override { log.push_back("GSA " + std::to_string(m.id())); }
  void OnGSV(CMessageBase& m) override { log.push_back("GSV " + std::to_string(m.id())); }
  void OnRMC(CMessageBase& m) override { log.push_back("RMC " + std::to_string(m.id())); }
  void OnGST(CMessageBase& m) override { log.push_back("GST " + std::to_string(m.id())); }
  void OnText(CMessageBase& m) override {
    // The cast to a reference throws on another message type, so a wrong type cannot slip into the
    // log unnoticed.
    const auto& reply = dynamic_cast<NmeaTextReply&>(m);
    log.push_back(reply.tag + "|" + reply.body);
  }
  std::vector<std::string> log;
};

// Driver, port and sink joined for one test. Members are destroyed in reverse order, so the driver
// goes first, while its sink and port still exist; keep it declared last.
struct Wired {
  Wired() {
    port = std::make_shared<testsupport::ScriptedPort>();
    driver.SetPort(port);
    driver.SetStatusSink(&sink);
  }
  // Detaches the sink before the members are destroyed, so the driver holds no pointer to it while
  // it is torn down.
  ~Wired() { driver.SetStatusSink(nullptr); }
  std::shared_ptr<testsupport::ScriptedPort> port;
  NmeaJournalSink sink;
  CNmeaReceiver driver;
};

TEST(NmeaReceiverDriver, ConnectionTestIsTheFourQueryLines) {
  CNmeaReceiver driver;
  char buffer[512];
  int expected = 0;
  // The text is cut by the returned length, not by a terminator. The two digits after the star are
  // the XOR of the characters between $ and *: for GPSNQ,GGA that gives 0x36.
  const int length = driver.BuildConnectionTest(buffer, expected);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)),
            "$GPSNQ,GGA*36\r\n$GPSNQ,RMC*2B\r\n$GPSNQ,GSA*22\r\n$GPSNQ,GSV*35\r\n");
  EXPECT_EQ(expected, 200);
}

TEST(NmeaReceiverDriver, AcceptsAnswersThatLookLikeNmea) {
  struct Row {
    std::string answer;
    int result;
  };
  // Result 0 means the answer was taken as NMEA, 1 that it was not. The last two rows pin the
  // search limit: after 509 dollar signs GGA fills positions 509 to 511, the last of the 512
  // characters looked at, while after 512 of them GPGGA starts one too late.
  const Row rows[] = {
      {"\r\n$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", 0},
      {"$PSRF150,1*3E\r\n", 0},
      {"$GPTXT,01,01,02,ANTENNA OK*36", 0},
      {"  ERR", 0},
      {"$GPRMC", 0},
      {"ab", 1},
      {"   \r\n   ", 1},
      {"", 1},
      {"$GPZDA,123519,23,03,2024,00,00*43", 1},
      {std::string(512, '$') + "GPGGA", 1},  // no letter within 512 characters
      {std::string(509, '$') + "GGA", 0},
  };
  CNmeaReceiver driver;
  for (const Row& row : rows)
    EXPECT_EQ(driver.CheckConnectionTestReply(row.answer.c_str()), row.result) << "'" << row.answer << "'";
}

TEST(NmeaReceiverDriver, AboutInformationAnswersTheGroupsAskedFor) {
  const std::vector<std::string> model = {"ABOUT_MODEL|NMEA"};
  const std::vector<std::string> id = {"ABOUT_RCVID| N/A"};
  const std::vector<std::string> four = {"ABOUT_SERNUM| N/A", "ABOUT_HW| N/A", "ABOUT_RV| N/A",
                                         "ABOUT_FW| N/A"};
  const std::vector<std::string> seven = {"ABOUT_MEM| N/A",   "ABOUT_MSIZE| N/A",  "ABOUT_FREE| N/A",
                                          "ABOUT_FREQ| N/A",  "ABOUT_TEMP| N/A",   "ABOUT_RBOOT| N/A",
                                          "ABOUT_POWER| N/A", "ABOUT_POWER2| N/A", "ABOUT_ALL| N/A"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Row {
    std::int32_t flags;
    std::vector<std::string> replies;
  };
  // Bit 1 asks for the model, bit 2 for the id and bit 4 for the group of four. The long last
  // group comes only when the low byte is exactly 7: 0x107 & 0xFF = 7 brings it, but 15 does not,
  // although it contains the same three bits.
  const Row rows[] = {
      {3, join({model, id})},
      {5, join({model, four})},
      {7, join({model, id, four, seven})},
      {0x107, join({model, id, four, seven})},  // the low byte only
      {15, join({model, id, four})},
      {0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flags " + std::to_string(row.flags));
    Wired w;
    EXPECT_TRUE(w.driver.ExecuteCommand(CReceiverCommand(9, row.flags)));
    EXPECT_EQ(w.sink.log, row.replies);
  }
}

TEST(NmeaReceiverDriver, ConfigurationNamesTheModelAndReportsSuccess) {
  Wired w;
  // Without a payload Configure is not called, yet the command still sets the model name and sends
  // a success reply, whose body is empty.
  EXPECT_TRUE(w.driver.ExecuteCommand(CReceiverCommand(65, 0)));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"CTrSUCCESSFULL|"}));
  EXPECT_EQ(w.driver.GetModelName(), "NMEA Generic");
  w.sink.log.clear();
  // The model line now carries the name set by the configuration; on a new driver it reads plain
  // NMEA.
  w.driver.ExecuteCommand(CReceiverCommand(9, 1));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"ABOUT_MODEL|NMEA Generic"}));
}

TEST(NmeaReceiverDriver, FoundAndWaitingBothMeanReady) {
  struct Row {
    int status;
    std::vector<std::string> log;
  };
  // A found device is reported as itself and then as ready, so it gives two entries, while waiting
  // gives the ready entry alone.
  const Row rows[] = {
      {ECS_DEV_FOUND, {"status 5", "status 9"}},
      {ECS_WAITING, {"status 9"}},
      {ECS_DISCONNECTED, {"status 2"}},
      {ECS_GOT_CAPS, {"status 6"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("status " + std::to_string(row.status));
    Wired w;
    EXPECT_TRUE(w.driver.OnConnectionStatus(row.status));
    EXPECT_EQ(w.sink.log, row.log);
  }
}

TEST(NmeaReceiverDriver, ConnectKeepsAnOpenPortAndDisconnectKeepsItWhenAsked) {
  Wired w;
  // Without an attached model the connect command does nothing, and the log below would stay
  // empty.
  w.driver.SetModelAttached(true);
  w.driver.ExecuteCommand(CReceiverCommand(1, 1));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4", "status 5", "status 9"}));
  w.sink.log.clear();
  w.driver.ExecuteCommand(CReceiverCommand(1, 1));  // already connected: nothing
  EXPECT_TRUE(w.sink.log.empty());
  w.driver.ExecuteCommand(CReceiverCommand(2, 1));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 2"}));
  EXPECT_TRUE(w.port->isOpen());
  w.sink.log.clear();
  // The driver is already disconnected here but its port is still open, so this second command has
  // work left: it closes the port and reports again.
  w.driver.ExecuteCommand(CReceiverCommand(2, 0));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 1", "status 2"}));
  EXPECT_FALSE(w.port->isOpen());
}

TEST(NmeaReceiverDriver, AMessageBeforeTheModelsSinkPausesInstead) {
  // The pause runs on this clock, so the test reads its length without waiting. The clock is
  // installed before the driver is created.
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  CNmeaReceiver driver;
  NmeaTextReply reply;
  driver.OnMessage(&reply);
  EXPECT_EQ(clock.sleptMs(), 50);
  driver.OnMessage(nullptr);
  // sleptMs is a running total, so an unchanged 50 means that the null message added no pause.
  EXPECT_EQ(clock.sleptMs(), 50);
}

TEST(NmeaReceiverDriver, ConnectWithoutAModelDoesNothing) {
  Wired w;
  // The sink is set, so the empty log is due to the model that was never attached.
  w.driver.ExecuteCommand(CReceiverCommand(1, 1));
  EXPECT_TRUE(w.sink.log.empty());
}

TEST(NmeaReceiverDriver, ReceivedSentencesReachTheSinkInOrder) {
  // Earlier tests in the same program may have left epoch flags set, which would change what is
  // decoded here.
  GetNmeaEpochState() = NmeaEpochState();
  Wired w;
  EXPECT_FALSE(w.driver.ProcessReceivedData(0));  // nothing came, nothing waits
  w.port->feed(
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
      "$GPGSV,1,1,01,05,40,083,46*40\r\n$GPGSA,A,3,05");
  // Both complete sentences are delivered in this one call. The unfinished GSA stays behind and
  // makes the next call, which reads nothing new, return true.
  EXPECT_FALSE(w.driver.ProcessReceivedData(0));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"GGA 117", "GSV 121"}));
  // Nothing came and the bytes end inside a sentence.
  EXPECT_TRUE(w.driver.ProcessReceivedData(0));
  GetNmeaEpochState() = NmeaEpochState();
}

// Two receivers at once, each on its own thread, as a model would end its
// epochs meanwhile: a thread sanitizer run finds any unguarded access to the
// shared epoch state.
TEST(NmeaReceiverDriver, TwoReceiversDecodeAtOnce) {
  class ResettingSink : public NmeaJournalSink {
   public:
    void OnGSV(CMessageBase&) override {
      ++sentences;
      // Writes the shared state from inside the callback, while the other thread may be decoding.
      ResetNmeaSatelliteFlags();
    }
    void OnGGA(CMessageBase&) override { ++sentences; }
    // Needs no lock: each thread has its own sink, and the test reads the count after both joins.
    int sentences = 0;
  };
  const std::string second =
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
      "$GPGSV,1,1,01,05,40,083,46*40\r\n";
  // Port and driver are local to the thread, so the two runs share only the constant input text
  // and the decoder's epoch state.
  auto run = [&](ResettingSink& sink) {
    auto port = std::make_shared<testsupport::ScriptedPort>();
    CNmeaReceiver driver;
    driver.SetPort(port);
    driver.SetStatusSink(&sink);
    for (int i = 0; i < 300; ++i) {
      port->feed(second);
      driver.ProcessReceivedData(0);
    }
    driver.SetStatusSink(nullptr);
  };
  ResettingSink a, b;
  std::thread first(run, std::ref(a));
  std::thread other(run, std::ref(b));
  first.join();
  other.join();
  // 300 rounds of one GGA and one GSV make 600; a lower count means a lost sentence.
  EXPECT_EQ(a.sentences, 600);
  EXPECT_EQ(b.sentences, 600);
  GetNmeaEpochState() = NmeaEpochState();
}

}  // namespace
