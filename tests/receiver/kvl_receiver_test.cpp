/*
 * Exercises the receiver driver against an in-memory port and a manual clock, so pacing, timeouts
 * and retries are checked to the millisecond without real waiting. A test feeds bytes to Port,
 * lets the driver read and dispatch them, and compares the calls that reach a recording sink; what
 * the driver sends is read back through texts() and compared with lines framed by the same framing
 * function. Receiver opens up protected driver state and replaces the daisy-link operation with a
 * record of the rates asked for. Reading and dispatching are separate passes, so a test that feeds
 * bytes usually calls ProcessReceivedData twice. The controller profile and the session sinks
 * outlive a single receiver, so the tests that set them also put them back.
 */
#include "receiver/kvl_receiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "receiver/command_line.h"
#include "receiver/messages.h"
#include "receiver/torvel_receiver.h"
#include "support/recording_receiver_sink.h"
#include "support/scripted_port.h"
#include "support/test_message.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/traffic_recorder.h"

namespace {

using testsupport::TestMessage;

using testsupport::RecordingReceiverSink;
using testsupport::ScriptedPort;
using testsupport::TestOwner;
using vrn::comm::vrn_ports::AsyncTimer;
using Calls = std::vector<std::string>;
using K = CKVLMessage;

// Frames the text with the driver's own framing function, so an expected line carries its check
// digits and line end without the test spelling them out. The length comes from the returned
// count, not from a terminator.
std::string Framed(const std::string& text) {
  char buffer[kvl_command::kLineBufferSize];
  const std::size_t n = kvl_command::FrameCommandLine(text, buffer, sizeof buffer);
  return std::string(buffer, n);
}

// The frame is turned into a string so that several can be joined with + and fed to the port as
// one block.
std::string Frame(std::string_view id, K::ECheckSumType kind, std::string_view payload) {
  const auto v = BuildKVLFrame(id, kind, payload);
  return std::string(v.begin(), v.end());
}

// The payload begins with the tag between percent signs, which is what a reply wait compares. The
// kind is "RE" for an answer and "ER" for an error, which reach the sink as messages 2 and 3.
std::string Reply(const std::string& kind, const std::string& tag, const std::string& text) {
  return Frame(kind, K::CS_NONE, "%" + tag + "%" + text);
}

// The receiver's end of the link: a chosen rate, reads that wait on the
// layer's clock when nothing is there (as a real port's do), and an answer
// to the machine-control probe at a chosen try.
class Port : public ScriptedPort {
 public:
  // With canTell false the port cannot report how many bytes are waiting, which sends the driver
  // down its timed read instead of its quick check.
  explicit Port(int rate = 115200, bool canTell = true) : ScriptedPort(nullptr, canTell), rate_(rate) {}

  int getBaudRate() override { return rate_; }
  // An empty read sleeps out the rest of its timer on the layer's clock. That is what moves the
  // manual clock on: without it a wait for a reply that never comes would poll without ever
  // getting nearer its deadline.
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    const int n = receiveImmediately(buffer, size);
    if (n == 0 && timer.remainingMs() > 0) platform::Sleep(static_cast<std::uint32_t>(timer.remainingMs()));
    return n;
  }
  // The base class handles the write first, so the probe is on record before its answer is queued.
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    const RetCode result = ScriptedPort::send(data, size, timer);
    // The probe goes out raw between line feeds, not as a framed line, so it is matched byte for
    // byte. The count rises only on a match, because && skips the increment for other text.
    if (std::string(reinterpret_cast<const char*>(data), size) == "\n%CON_TEST%\n" &&
        ++probes_ == answerAtProbe)
      feed("xxRE00A%CON_TEST%\r\n");
    return result;
  }

  // Gives one string per write, in the order sent, so a test can check order and count as well as
  // content.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Write& w : writes()) out.push_back(w.bytes);
    return out;
  }

  // Counts from 1: the counter is raised before the comparison, so 2 answers the second probe and
  // 0 never matches.
  int answerAtProbe = 0;

 private:
  int rate_;
  int probes_ = 0;
};

// The driver with its protected state within reach and the daisy-link
// operation recorded.
class Receiver : public CKVLReceiver {
 public:
  // The pointer is kept here as well as handed to the driver, so that port() can return the test's
  // own type with its feeding and recording functions.
  explicit Receiver(std::shared_ptr<Port> port = std::make_shared<Port>()) : port_(std::move(port)) {
    SetPort(port_);
  }

  Port& port() { return *port_; }
  // Command 4 stands in for the raw commands as a whole: it is bound in the full table and absent
  // from the daisy-chain and transfer tables. Command 22 does the same for the transfer table.
  bool RawCommandsRouted() { return Router().IsBound(4); }
  bool TransferAnswersRouted() { return Router().IsBound(22); }
  void setTaggedInput(bool on) { taggedInput = on ? 1 : 0; }
  bool taggedInputFlag() const { return taggedInput != 0; }
  // Writes the stored intervals directly, with no command and nothing sent, so a test can start
  // from any combination.
  void setIntervals(std::int32_t port, std::int32_t raw) {
    portLogInterval = port;
    rawLogInterval = raw;
  }
  std::int32_t portInterval() const { return portLogInterval; }
  bool ready() const { return deviceReady; }
  using CKVLReceiver::SendSecretScriptText;
  using CKVLReceiver::TestDaisyLink;

  // Records the rate index instead of calling the base operation, so nothing of the real operation
  // shows among the sent texts. Calls for the first chain are ignored.
  void EnableDaisyChain(const DaisyPortSettings& settings, bool secondChain) override {
    if (secondChain) daisyRates.push_back(static_cast<int>(settings.baudIndex));
  }

  // These are rate indexes, not baud values: in the daisy-link test 4 is 115200 and 0 is 921600.
  std::vector<int> daisyRates;

 private:
  std::shared_ptr<Port> port_;
};

class KvlReceiverTest : public ::testing::Test {
 protected:
  // The clock must be declared before the scope that installs it: members are destroyed in reverse
  // order, so the scope ends while the clock still exists.
  platform::ManualClock clock;
  platform::ScopedClock useClock{clock};
};

// ---- Router ------------------------------------------------------------------

TEST_F(KvlReceiverTest, RouterModeCommandsReachTheDriver) {
  // Watches the mode number and the bound table together, since the number alone does not show
  // which commands are routed; the next test has a mode where the two part.
  Receiver receiver;
  EXPECT_EQ(receiver.GetRouterMode(), 0);
  EXPECT_TRUE(receiver.RawCommandsRouted());
  EXPECT_TRUE(receiver.ExecuteCommand(CReceiverCommand(113)));
  EXPECT_EQ(receiver.GetRouterMode(), 1);
  EXPECT_FALSE(receiver.RawCommandsRouted());
  // Stopping from the daisy chain leaves it first.
  EXPECT_FALSE(receiver.ExecuteCommand(CReceiverCommand(0)));
  // The stop command returned false, yet the mode is back to 0 and the raw commands are bound
  // again, so the table was reloaded and not just the number reset.
  EXPECT_EQ(receiver.GetRouterMode(), 0);
  EXPECT_TRUE(receiver.RawCommandsRouted());
  receiver.SetRouterMode(CCommCmdRouter::kTransferMode);
  EXPECT_TRUE(receiver.TransferAnswersRouted());
  EXPECT_FALSE(receiver.RawCommandsRouted());
}

TEST_F(KvlReceiverTest, UnknownRouterModeIsKeptWithoutLoadingATable) {
  Receiver receiver;
  receiver.SetRouterMode(CCommCmdRouter::kTransferMode);
  // Transfer mode is loaded first so that there is a table to recognise. Afterwards the mode reads
  // 3 while command 22 is still bound and command 4 is not, which is the transfer table left in
  // place.
  receiver.SetRouterMode(3);
  EXPECT_EQ(receiver.GetRouterMode(), 3);
  EXPECT_TRUE(receiver.TransferAnswersRouted());
  EXPECT_FALSE(receiver.RawCommandsRouted());
}

TEST_F(KvlReceiverTest, DeviceTypeComesFromTheOwnersParameters) {
  // The same owner is given to both receiver classes, as both must take their type from its
  // parameters.
  for (int type : {1, 10, 11}) {
    TestOwner owner(type);
    CKVLReceiver receiver;
    receiver.SetModel(&owner);
    EXPECT_EQ(receiver.GetDeviceType(), type);
    CTorvelReceiver machine;
    machine.SetModel(&owner);
    EXPECT_EQ(machine.GetDeviceType(), type);
  }
  // The owner is built with type 10 but offers no parameters, so the answer must be the default of
  // 1, the same as with no owner at all.
  TestOwner withoutParams(10);
  withoutParams.hasParams = false;
  CKVLReceiver receiver;
  EXPECT_EQ(receiver.GetDeviceType(), 1);
  receiver.SetModel(&withoutParams);
  EXPECT_EQ(receiver.GetDeviceType(), 1);
}

TEST_F(KvlReceiverTest, ConnectionTestAndFraming) {
  CKVLReceiver receiver;
  char test[512];
  int answerLength = 0;
  // The call returns the length of the test text and passes back the length of the expected
  // answer. The 19 fits "RE00E%CON_TEST% cmd": 5 characters of header, 10 of tag and 4 of text.
  const int length = receiver.BuildConnectionTest(test, answerLength);
  EXPECT_EQ(std::string(test, static_cast<std::size_t>(length)), kvl_command::kConnectionTestText);
  EXPECT_EQ(answerLength, 19);
  // A return of 0 means the reply was accepted; 1 covers both a reply that does not fit and a null
  // pointer.
  EXPECT_EQ(receiver.CheckConnectionTestReply("RE00E%CON_TEST% cmd"), 0);
  EXPECT_EQ(receiver.CheckConnectionTestReply("RE00A%CON_TEST%"), 1);
  EXPECT_EQ(receiver.CheckConnectionTestReply(nullptr), 1);
  EXPECT_EQ(receiver.FrameCommandLine("%%dm"), Framed("%%dm"));
  // A line too long for the framing buffer comes back as an empty string, not cut short, so a
  // caller can tell it from a framed line.
  EXPECT_STREQ(receiver.FrameCommandLine(std::string(2000, 'x').c_str()), "");
}

// ---- Sending -----------------------------------------------------------------

struct PacingRow {
  const char* name;
  int rate;
  bool asString;  // SendCommandString, else SendMessageToReceiver
  std::size_t length;
  // The whole pause in milliseconds, with the fixed 20 included where it applies.
  std::int64_t pauseMs;
};

// A line waits its transmission time plus 20 ms after it went out.
TEST_F(KvlReceiverTest, EachLineWaitsItsTransmissionTime) {
  // The two ways of sending count differently: a message takes 10 bits a character, a string 8.
  // For 40 characters at 9600 that is 40 * 10000 / 9600 = 41, plus 20 = 61, against 40 * 8000 /
  // 9600 = 33, plus 20 = 53. Division drops the fraction, so at 115200 the parts are 3 and 2.
  const PacingRow rows[] = {
      {"40 at 115200", 115200, false, 40, 23},
      {"40 at 115200 as string", 115200, true, 40, 22},
      {"40 at 9600", 9600, false, 40, 61},
      {"40 at 9600 as string", 9600, true, 40, 53},
      // A port without a rate is paced as 1200 baud, or for a string not at all.
      {"null port", -1, false, 40, 40 * 10000 / 1200 + 20},
      {"null port as string", -1, true, 40, 0},
      {"no rate", 0, false, 40, 40 * 10000 / 1200 + 20},
      {"no rate as string", 0, true, 40, 0},
  };
  for (const PacingRow& row : rows) {
    SCOPED_TRACE(row.name);
    Receiver receiver(std::make_shared<Port>(row.rate));
    // The tag takes 3 characters, so the filler is 3 short of the wanted length and the unframed
    // line is exactly row.length long. The pause is reckoned from that, not from the framed text.
    const std::string line = "%T%" + std::string(row.length - 3, 'x');
    // Each check compares against a reading taken just before, because the manual clock is shared
    // by all the rows and its total keeps growing.
    const std::int64_t before = clock.sleptMs();
    const bool sent = row.asString ? receiver.SendCommandString(line, -1, true, true)
                                   : receiver.SendMessageToReceiver(line.c_str(), -1, true, true);
    EXPECT_TRUE(sent);
    EXPECT_EQ(clock.sleptMs() - before, row.pauseMs);
    EXPECT_EQ(receiver.port().texts(), std::vector<std::string>{Framed(line)});
  }
}

// A secret line is paced as a string, by the text it sends (the added tag
// counted), and its secret is where the tag has moved it.
TEST_F(KvlReceiverTest, ASecretLineIsPacedByTheTextItSends) {
  struct Row {
    const char* name;
    int rate;
    bool tagged;
    // The sent text is what goes on the line in full; the observed one is what an attached reader
    // sees, with the secret starred out.
    std::string sent;
    std::string observed;
    std::int64_t pauseMs;
  };
  // The tagged row sends 14 characters though 12 were passed in: 14 * 8000 / 9600 = 11, plus 20 =
  // 31 ms. The first row sends 15, which gives 12 + 20 = 32 ms.
  const Row rows[] = {
      {"at 9600", 9600, false, "%P%set,pin,1234", "%P%set,pin,****", 15 * 8000 / 9600 + 20},
      {"tagged", 9600, true, "%%set,pin,1234", "%%set,pin,****", 14 * 8000 / 9600 + 20},
      {"no rate", 0, false, "%P%set,pin,1234", "%P%set,pin,****", 0},
      {"null port", -1, false, "%P%set,pin,1234", "%P%set,pin,****", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Receiver receiver(std::make_shared<Port>(row.rate));
    receiver.setTaggedInput(row.tagged);
    auto recorder = std::make_unique<testsupport::TrafficRecorder>();
    // The reference is taken before ownership moves to the receiver. Moving the pointer does not
    // move the recorder, so the reference holds as long as the receiver keeps it.
    const testsupport::TrafficRecorder& seen = *recorder;
    receiver.AttachPortReader(std::move(recorder));
    const std::string line = row.tagged ? "set,pin,1234" : "%P%set,pin,1234";
    const std::int64_t before = clock.sleptMs();
    // The secret is given as a start and a length within the line passed in. For the tagged row it
    // starts at 8, but the added "%%" moves it to 10 in the sent text, and the stars must land
    // there.
    EXPECT_TRUE(receiver.SendSecretScriptText(CVrnStringA(line), line.size() - 4, 4));
    EXPECT_EQ(clock.sleptMs() - before, row.pauseMs);
    EXPECT_EQ(receiver.port().texts(), std::vector<std::string>{Framed(row.sent)});
    // The check digits and the line end are those of the real text.
    EXPECT_EQ(seen.sentText(), row.observed + Framed(row.sent).substr(row.sent.size()));
  }
}

TEST_F(KvlReceiverTest, RefusedLineIsNotPaced) {
  Receiver receiver;
  // The script holds one result, which the first send uses up; the second send then succeeds.
  receiver.port().script({vrn::comm::vrn_ports::IPort::PortError});
  const std::int64_t before = clock.sleptMs();
  EXPECT_FALSE(receiver.SendMessageToReceiver("%T%x", -1, true, true));
  EXPECT_EQ(clock.sleptMs(), before);
  EXPECT_TRUE(receiver.SendCommandString("%T%x", -1, true, true));
  // Four characters at 115200 take 4 * 8000 / 115200 = 0 ms after the division, so only the fixed
  // 20 is left.
  EXPECT_EQ(clock.sleptMs() - before, 20);
}

TEST_F(KvlReceiverTest, TaggedInputGivesAnUntaggedLineTheEmptyTag) {
  Receiver receiver(std::make_shared<Port>(9600));
  receiver.setTaggedInput(true);
  const std::int64_t before = clock.sleptMs();
  EXPECT_TRUE(receiver.SendMessageToReceiver("set,cur/term/rate,115200", -1, true, true));
  // Paced by the length passed in, without the added tag.
  EXPECT_EQ(clock.sleptMs() - before, 24 * 8000 / 9600 + 20);
  EXPECT_TRUE(receiver.SendMessageToReceiver("%ABOUT_MODEL%print,rcv/model", -1, true, true));
  // Percent signs further along do not make a tag: the line does not begin with one, so it still
  // gets the empty tag. The line before it begins with a tag and goes out unchanged.
  EXPECT_TRUE(receiver.SendCommandString("print,a%b%", -1, true, true));
  EXPECT_EQ(receiver.port().texts(),
            (std::vector<std::string>{Framed("%%set,cur/term/rate,115200"),
                                      Framed("%ABOUT_MODEL%print,rcv/model"), Framed("%%print,a%b%")}));
}

TEST_F(KvlReceiverTest, BaudRateChangeNamesTheRateAndWaits) {
  Receiver receiver;
  const std::int64_t before = clock.sleptMs();
  EXPECT_TRUE(receiver.ExecuteCommand(CReceiverCommand(108, 8)));
  EXPECT_EQ(receiver.port().texts(), std::vector<std::string>{Framed("%SETRATE%set,cur/term/rate,9600")});
  // The line is 31 characters, so the pacing is 2 + 20 ms; the further 100 ms are the wait that
  // belongs to the rate change itself.
  EXPECT_EQ(clock.sleptMs() - before, 31 * 8000 / 115200 + 20 + 100);
}

TEST_F(KvlReceiverTest, StopOutputText) {
  Receiver receiver;
  // Set beforehand so that the test can see building the text clear it.
  receiver.setTaggedInput(true);
  const std::vector<unsigned char> full = receiver.BuildStopOutputText(false);
  EXPECT_FALSE(receiver.taggedInputFlag());
  const std::string text(full.begin(), full.end());
  // The full form opens with 128 bytes of value 1, which the brief form leaves out.
  EXPECT_EQ(text.substr(0, 128), std::string(128, '\x01'));
  const std::string burst = "#MOFF#\n#OFF#\n#POFF#\n!QUIT!\n%%set,cur/term/imode,cmd\n%%dm\n";
  EXPECT_EQ(text.substr(128, burst.size()), burst);
  const std::string lines = text.substr(128 + burst.size());
  EXPECT_TRUE(lines.starts_with("%DM1%set,/par/dev/tcp/a/echo,/dev/null\n%DM2%"));
  EXPECT_NE(lines.find("\n%DM90%set,/par/dev/btsvc/a/echo,/dev/null\n%DM101%"), std::string::npos);
  EXPECT_TRUE(lines.ends_with("%DM104%set,/par/dev/ser/d/echo,/dev/null\n"));
  // The tag numbers have gaps, as the jump from DM90 to DM101 shows, so the lines are counted by
  // their line feeds and not by the last number.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 22);

  const std::vector<unsigned char> brief = receiver.BuildStopOutputText(true);
  const std::string briefText(brief.begin(), brief.end());
  EXPECT_TRUE(briefText.starts_with("#MOFF#\n#OFF#\n!QUIT!\n%%set,cur/term/imode,cmd\n%%dm\n%DM1%"));
  // The brief form lacks the 128 leading bytes and the line "#POFF#" with its line feed, which is
  // 7 characters; the rest has the same length.
  EXPECT_EQ(briefText.size(), full.size() - 128 - 7);
}

// ---- Connection status -------------------------------------------------------

TEST_F(KvlReceiverTest, DeviceFoundQuietensTheReceiverThenReports) {
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  // Both intervals start above zero so that the reset on finding the device can be seen.
  receiver.setIntervals(1000, 200);
  EXPECT_TRUE(receiver.OnConnectionStatus(ECS_DEV_FOUND));
  EXPECT_EQ(receiver.port().texts(), std::vector<std::string>{Framed("%AllOff%dm")});
  EXPECT_TRUE(receiver.ready());
  EXPECT_EQ(receiver.GetConnectionStatus(), ECS_DEV_FOUND);
  EXPECT_EQ(receiver.portInterval(), 0);
  EXPECT_EQ(receiver.GetCommonOutputInterval(), CKVLReceiver::kIntervalNotSet);

  // Losing the connection clears the ready flag and is reported to the sink, but unlike finding a
  // device it returns false and sends nothing.
  EXPECT_FALSE(receiver.OnConnectionStatus(ECS_DISCONNECTED));
  EXPECT_FALSE(receiver.ready());
  EXPECT_EQ(receiver.port().texts().size(), 1u);  // nothing more sent
  EXPECT_EQ(sink.calls(), (Calls{"OnMessage 5", "OnMessage 2"}));
}

struct DaisyRow {
  const char* name;
  int answerAtProbe;  // 0: no answer
  // The rate indexes expected in order, including a closing return to 115200 where there is one.
  std::vector<int> rates;
  // Whether the device is expected to be told to change to 115200.
  bool rateLine;
};

// The device behind a daisy link is probed at 115200 first and between every
// other rate; unless it answered at 115200 it is told to use that rate.
TEST_F(KvlReceiverTest, DaisyLinkTestFindsTheRate) {
  // Index 4 comes first and again after each other index, so a device that missed the first probe
  // at 115200 gets another chance before the next rate is tried. That makes 1 + 11 * 2 = 23 tries.
  const std::vector<int> all = {4, 0, 4, 1, 4, 2, 4, 3, 4, 5, 4, 6, 4, 7, 4, 8, 4, 9, 4, 10, 4, 11, 4};
  std::vector<int> allThenBack = all;
  allThenBack.push_back(4);
  // The second and third rows list the same rates for different reasons. In the second the device
  // answers at index 0, is told to use 115200, and the last 4 is the link following it there. In
  // the third the last 4 is itself the try that succeeds, so no rate line is needed. With no
  // answer at all, the rate line is still sent and one more 4 follows the full list.
  const DaisyRow rows[] = {
      {"answers at once", 1, {4}, false},
      {"answers at 921600", 2, {4, 0, 4}, true},
      {"answers at 115200 second time", 3, {4, 0, 4}, false},
      {"never answers", 0, allThenBack, true},
  };
  for (const DaisyRow& row : rows) {
    SCOPED_TRACE(row.name);
    Receiver receiver;
    receiver.port().answerAtProbe = row.answerAtProbe;
    // Starts in daisy-chain mode so that the return to mode 0 after the test of the link can be
    // seen.
    receiver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
    receiver.TestDaisyLink(0);
    EXPECT_EQ(receiver.daisyRates, row.rates);
    EXPECT_EQ(receiver.GetRouterMode(), 0);
    const std::vector<std::string> texts = receiver.port().texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), Framed(std::string(kvl_command::kStopBurst)));
    const bool sawRateLine =
        std::find(texts.begin(), texts.end(), Framed("set,cur/term/rate,115200")) != texts.end();
    EXPECT_EQ(sawRateLine, row.rateLine);
  }
}

TEST_F(KvlReceiverTest, DeviceFoundTestsTheDaisyLinkOnlyWhereTheControllerHasOne) {
  // The profile is shared by the whole process, so it is put back at the end. The checks in
  // between are EXPECT, which carry on after a failure; an ASSERT would return early and leave the
  // changed profile to later tests.
  const platform::ControllerProfile saved = platform::GetControllerProfile();
  for (int model : {7, 3}) {
    SCOPED_TRACE("controller " + std::to_string(model));
    platform::ControllerProfile profile = saved;
    profile.modelCode = model;
    platform::SetControllerProfile(profile);
    TestOwner owner(1);
    // The flag is set for both models, so the controller model is the only difference between the
    // two passes.
    owner.params.port.flag3 = 1;
    Receiver receiver;
    receiver.SetModel(&owner);
    // An answer to the first probe keeps the expected record to the single index 4.
    receiver.port().answerAtProbe = 1;
    receiver.OnConnectionStatus(ECS_DEV_FOUND);
    EXPECT_EQ(receiver.daisyRates, model == 7 ? std::vector<int>{4} : std::vector<int>{});
  }
  platform::SetControllerProfile(saved);
}

// ---- Messages ----------------------------------------------------------------

TEST_F(KvlReceiverTest, EachMessageReachesItsSinkOperation) {
  // Pairs an id with the sink operation it must reach. Some operations serve several ids, such as
  // OnRawChannel for 107 to 110, so the recorded call carries the id too.
  const struct {
    std::int32_t id;
    const char* call;
  } rows[] = {
      {2, "OnReply 2"},          {3, "OnReply 3"},          {4, "OnEpochMarker 4"},
      {5, "OnEpochMarker 5"},    {6, "OnChunkFrame 6"},     {7, "OnEquals 7"},
      {13, "OnDn 13"},           {18, "OnPG 18"},           {25, "OnGT 25"},
      {27, "OnLH 27"},           {28, "OnLH 28"},           {47, "OnMsg47 47"},
      {59, "Onrc 59"},           {78, "OnRC 78"},           {95, "OnPI 95"},
      {105, "OnLC 105"},         {106, "OnSa 106"},         {107, "OnRawChannel 107"},
      {108, "OnRawChannel 108"}, {109, "OnRawChannel 109"}, {110, "OnRawChannel 110"},
  };
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  Calls expected;
  for (const auto& row : rows) {
    std::unique_ptr<CKVLMessage> message = CreateKVLMessage(row.id);
    ASSERT_NE(message, nullptr) << row.id;
    receiver.OnMessage(message.get());
    expected.push_back(row.call);
  }
  // Ids outside 2 to 110 name no operation.
  for (std::int32_t id : {0, 1, 111, 116, 126, 127, -1}) {
    // A stand-alone test message is used here because it can carry any id, including ones with no
    // operation.
    TestMessage message(id);
    receiver.OnMessage(&message);
  }
  receiver.OnMessage(nullptr);
  // The whole list is compared at the end, so a call made for an outside id or for the null
  // message would show up as an extra entry.
  EXPECT_EQ(sink.calls(), expected);
}

// Every id from 2 to 110 reaches exactly one operation.
TEST_F(KvlReceiverTest, EveryReceiverMessageIdIsRouted) {
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  for (std::int32_t id = 2; id <= 110; ++id) {
    std::unique_ptr<CKVLMessage> message = CreateKVLMessage(id);
    ASSERT_NE(message, nullptr) << id;
    receiver.OnMessage(message.get());
    const Calls calls = sink.calls();
    // The sink's list keeps growing and the ids start at 2, so after id the total must be id - 1:
    // 1 call after id 2 and 109 after id 110. A larger count would mean that a message reached two
    // operations.
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(id - 1)) << id;
    // The space in front of the number keeps a short id from matching the end of a longer one,
    // such as 7 and 17.
    EXPECT_TRUE(calls.back().ends_with(" " + std::to_string(id))) << calls.back();
  }
}

TEST_F(KvlReceiverTest, ReadBytesAreDispatchedOnTheNextPassInOrder) {
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  // Mixes frames with and without a binary checksum in one block, so the order is tested across
  // frame kinds as well as within one.
  receiver.port().feed(Reply("RE", "A", "one") + Frame("LH", K::CS_BINARY, std::string(10, '\0')) +
                       Reply("ER", "B", "two") + Frame("S1", K::CS_NONE, "s"));
  // The pass that brings bytes in returns false; the next one, which finds nothing more to read
  // and dispatches, returns true.
  EXPECT_FALSE(receiver.ProcessReceivedData(0));  // read, not yet dispatched
  EXPECT_TRUE(sink.calls().empty());
  EXPECT_TRUE(receiver.HoldsUndispatchedInput());
  EXPECT_TRUE(receiver.ProcessReceivedData(0));
  EXPECT_EQ(sink.calls(), (Calls{"OnReply 2", "OnLH 27", "OnReply 3", "OnRawChannel 108"}));
  EXPECT_FALSE(receiver.HoldsUndispatchedInput());
}

// A quiet line is left to the device loop's event wait; a port that cannot
// tell what waits is read with the stream's short deadline.
TEST_F(KvlReceiverTest, QuietLineIsNotReadWithADeadline) {
  for (bool canTell : {true, false}) {
    SCOPED_TRACE(canTell ? "port tells" : "port cannot tell");
    Receiver receiver(std::make_shared<Port>(115200, canTell));
    const std::int64_t before = clock.sleptMs();
    EXPECT_TRUE(receiver.ProcessReceivedData(0));
    // The 10 ms are slept by the port's own timed read, so they show that such a read took place;
    // 0 shows that the quiet port was left alone.
    EXPECT_EQ(clock.sleptMs() - before, canTell ? 0 : 10);
  }
}

TEST_F(KvlReceiverTest, RouterModeThreeLetsBytesWait) {
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  receiver.SetRouterMode(3);
  receiver.port().feed(Reply("RE", "A", "one"));
  receiver.ProcessReceivedData(0);
  receiver.ProcessReceivedData(0);
  // False here does not mean that the bytes are gone: nothing can be dispatched in this mode, so
  // nothing is reported as held.
  EXPECT_FALSE(receiver.HoldsUndispatchedInput());
  EXPECT_TRUE(sink.calls().empty());
  receiver.SetRouterMode(CCommCmdRouter::kFullMode);
  // One pass is enough, where freshly fed bytes need two, because the bytes were already read in
  // while the mode was 3.
  receiver.ProcessReceivedData(0);
  EXPECT_EQ(sink.calls(), Calls{"OnReply 2"});
}

// The daisy-chain mode hands messages on as the full mode does; mode 3
// leaves them waiting.
TEST_F(KvlReceiverTest, TheFullAndDaisyChainModesDispatch) {
  struct Row {
    std::int32_t mode;
    bool dispatches;
  };
  const Row rows[] = {{CCommCmdRouter::kFullMode, true}, {CCommCmdRouter::kDaisyChainMode, true}, {3, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    Receiver receiver;
    RecordingReceiverSink sink;
    receiver.SetStatusSink(&sink);
    receiver.SetRouterMode(row.mode);
    receiver.port().feed(Reply("RE", "A", "one"));
    receiver.ProcessReceivedData(0);
    // After the reading pass the held input is reported only in the modes that will dispatch it.
    EXPECT_EQ(receiver.HoldsUndispatchedInput(), row.dispatches);
    receiver.ProcessReceivedData(0);
    EXPECT_EQ(sink.calls(), row.dispatches ? Calls{"OnReply 2"} : Calls{});
    // The sink is declared after the receiver and so is destroyed before it; detaching it first
    // keeps the receiver from holding a pointer to a dead sink.
    receiver.SetStatusSink(nullptr);
  }
}

TEST_F(KvlReceiverTest, WithoutASinkThePortIsKeptDrained) {
  Receiver receiver;
  receiver.port().feed(Reply("RE", "A", "one") + Reply("RE", "B", "two"));
  receiver.ProcessReceivedData(0);
  // Fed after the first block was read, so one reply is in the stream and this one still in the
  // port when the dispatch starts.
  receiver.port().feed(Reply("RE", "C", "three"));
  const std::int64_t before = clock.sleptMs();
  // The first message takes one more read and then everything is cleared.
  EXPECT_TRUE(receiver.DispatchStreamMessages());
  EXPECT_EQ(clock.sleptMs() - before, 50);
  EXPECT_FALSE(receiver.HoldsUndispatchedInput());
  // The port is checked as well as the stream, since clearing only the stream would leave the
  // third reply behind.
  EXPECT_EQ(receiver.port().bytesWaiting(), 0);
}

// ---- Waiting for a reply -----------------------------------------------------

TEST_F(KvlReceiverTest, ReplyWaitHandsOtherMessagesOnAndEndsAtItsTag) {
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  // The reply that is waited for sits in the middle: three messages before it that must be handed
  // on, and one after it that must be left alone.
  receiver.port().feed(Reply("RE", "OTHER", "x") + Reply("ER", "ELSE", "y") + Frame("S1", K::CS_NONE, "s") +
                       Reply("RE", "WAIT", "ok") + Reply("RE", "LATER", "z"));
  EXPECT_TRUE(receiver.SendAndWaitReply("%WAIT%print,a", "WAIT", 500));
  EXPECT_EQ(receiver.port().texts(), std::vector<std::string>{Framed("%WAIT%print,a")});
  // Four calls: the three earlier messages and the awaited reply itself, which also goes to the
  // sink.
  EXPECT_EQ(sink.calls(), (Calls{"OnReply 2", "OnReply 3", "OnRawChannel 108", "OnReply 2"}));
  // What came after the reply stays for the loop.
  EXPECT_TRUE(receiver.HoldsUndispatchedInput());
}

TEST_F(KvlReceiverTest, ErrorReplyWithTheTagEndsTheWaitAndIsNotHandedOn) {
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  // The first error differs from the awaited tag only in case, so it counts as another message: it
  // is handed on and the wait goes on. The second matches and ends the wait with false.
  receiver.port().feed(Reply("ER", "wait", "case differs") + Reply("ER", "WAIT", "no"));
  EXPECT_FALSE(receiver.SendAndWaitReply("%WAIT%print,a", "WAIT", 500));
  EXPECT_EQ(sink.calls(), Calls{"OnReply 3"});
}

TEST_F(KvlReceiverTest, ReplyWaitTimesOutOnTheLayersClock) {
  Receiver receiver;
  const std::int64_t start = clock.nowNs();
  EXPECT_FALSE(receiver.SendAndWaitReply("%WAIT%print,a", "WAIT", 500));
  const std::int64_t waitedMs = (clock.nowNs() - start) / platform::kNsPerMs;
  EXPECT_GE(waitedMs, 500);
  // The deadline can be passed by the last step of waiting, so a small overrun is allowed.
  EXPECT_LT(waitedMs, 500 + 60);
}

TEST_F(KvlReceiverTest, ReplyWaitRetries) {
  Receiver receiver;
  // With no attempts allowed the call fails without sending anything.
  EXPECT_FALSE(receiver.SendAndWaitReplyRetry("%W%x", "W", 100, 0));
  EXPECT_TRUE(receiver.port().texts().empty());
  receiver.port().feed(Reply("ER", "W", "no"));
  EXPECT_FALSE(receiver.SendAndWaitReplyRetry("%W%x", "W", 100, 2));
  // One error was queued, so the first attempt ends on it and the second runs out of time; each
  // attempt sends the line again.
  EXPECT_EQ(receiver.port().texts().size(), 2u);
  // The first attempt meets the error, the second the reply.
  receiver.port().feed(Reply("ER", "W", "no") + Reply("RE", "W", "yes"));
  EXPECT_TRUE(receiver.SendAndWaitReplyRetry("%W%x", "W", 100, 3));
  // Three attempts were allowed but the second succeeds, so this call adds 2 lines to the 2
  // already sent.
  EXPECT_EQ(receiver.port().texts().size(), 4u);
}

// ---- Intervals and measurement rate ------------------------------------------

TEST_F(KvlReceiverTest, PeriodsRoundToTheMeasurementInterval) {
  Receiver receiver;
  receiver.StoreMeasurementInterval(100);
  const struct {
    std::int32_t period;
    std::int32_t rounded;
  } rows[] = {{250, 300}, {249, 200}, {300, 300}, {50, 100}, {49, 0}, {0, 0}, {1001, 1000}};
  // Rounds to the nearest multiple, with a half going up: at an interval of 100, 250 becomes 300
  // and 249 becomes 200. A period under half the interval becomes 0, as 49 does.
  for (const auto& row : rows)
    EXPECT_EQ(receiver.RoundToMeasurementInterval(row.period), row.rounded) << row.period;
  // An interval of 0 is refused: the stored one stays.
  receiver.StoreMeasurementInterval(0);
  EXPECT_EQ(receiver.GetMeasurementInterval(), 100);
  // Storing the interval only changes the driver's own state; no line goes to the receiver.
  EXPECT_TRUE(receiver.port().texts().empty());
}

TEST_F(KvlReceiverTest, CommonOutputInterval) {
  // The result is the greatest common divisor of the two output intervals, as 200 for 1000 and
  // 600. One that is 0 is left out, and with both at 0 the measurement interval is the answer. It
  // does not fall below that interval: 300 and 1000 share 100, but with an interval of 200 the
  // result is 200.
  const struct {
    std::int32_t port, raw;
    std::uint16_t interval;
    std::int32_t common;
  } rows[] = {
      {1000, 300, 100, 100}, {1000, 600, 100, 200}, {1000, 0, 100, 1000},  {0, 500, 100, 500},
      {0, 0, 100, 100},      {700, 700, 100, 700},  {300, 1000, 200, 200}, {900, 300, 100, 300},
  };
  for (const auto& row : rows) {
    Receiver receiver;
    receiver.StoreMeasurementInterval(row.interval);
    receiver.setIntervals(row.port, row.raw);
    EXPECT_EQ(receiver.GetCommonOutputInterval(), row.common) << row.port << " " << row.raw;
  }
  Receiver receiver;
  receiver.StoreMeasurementInterval(200);
  EXPECT_EQ(receiver.GcdOfIntervals(1000, 300), 200);
}

TEST_F(KvlReceiverTest, MeasurementRateNeverGoesBelowTheReceiversShortest) {
  Receiver receiver;
  ReceiverCaps caps;
  caps.updateRate1 = 10;
  caps.updateRate2 = 20;  // the smaller rate, 10 Hz, gives 100 ms
  // The capabilities go in as a heap copy handed over with the command; the test does not delete
  // it.
  receiver.ExecuteCommand(CReceiverCommand(199, 0, new ReceiverCaps(caps)));
  // The request for 50 ms is raised to 1000 / 10 = 100 ms, so 100 is both sent and stored. The
  // repeated request is raised the same way and then matches the stored value.
  receiver.SetMeasurementRate(50);
  EXPECT_EQ(receiver.GetMeasurementInterval(), 100);
  receiver.SetMeasurementRate(50);  // already set: nothing sent
  receiver.SetMeasurementRate(250);
  EXPECT_EQ(
      receiver.port().texts(),
      (std::vector<std::string>{Framed("%RawRate%set,raw/msint,100"), Framed("%PosRate%set,pos/msint,100"),
                                Framed("%RawRate%set,raw/msint,250"), Framed("%PosRate%set,pos/msint,250")}));
  // A refused second line leaves the interval as it was.
  receiver.port().script({vrn::comm::vrn_ports::IPort::Ok, vrn::comm::vrn_ports::IPort::PortError});
  // The raw-data line gets through and the position line does not. The interval is stored only
  // when both succeed, so it stays at 250.
  receiver.SetMeasurementRate(500);
  EXPECT_EQ(receiver.GetMeasurementInterval(), 250);
}

TEST_F(KvlReceiverTest, CapabilitiesDecideTheLogHeaderForm) {
  // The upper-case form is not a matter of one cut-off: it holds up to 4.7.1, stops from 4.7.2,
  // comes back for 5.0.0 to 5.1.0 and stops again from 5.1.1. The rows sit on both sides of these
  // edges.
  const struct {
    FirmwareVersion version;
    bool upper;
  } rows[] = {
      {{4, 7, 1}, true}, {{0, 0, 0}, true}, {{4, 7, 2}, false}, {{4, 9, 9}, false},
      {{5, 0, 0}, true}, {{5, 1, 0}, true}, {{5, 1, 1}, false}, {{6, 0, 0}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.version.major) + "." + std::to_string(row.version.minor) + "." +
                 std::to_string(row.version.build));
    Receiver receiver;
    RecordingReceiverSink sink;
    receiver.SetStatusSink(&sink);
    ReceiverCaps caps;
    caps.firmware = row.version;
    // Setting the capabilities also moves the connection status on and reports it, which the later
    // checks in this loop rely on.
    receiver.SetCapabilities(caps);
    EXPECT_EQ(receiver.IsLogHeaderUpperCase(), row.upper);
    EXPECT_EQ(receiver.GetConnectionStatus(), ECS_GOT_CAPS);
    EXPECT_EQ(sink.calls(), Calls{"OnMessage 6"});
  }
}

TEST_F(KvlReceiverTest, AttachedDeviceIsLookedForExceptOnTwoModels) {
  // The first two models are the exceptions, for which the command sends nothing; the third is a
  // model that is asked.
  for (std::int32_t model : {1017, 1019, 1036}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Receiver receiver;
    RecordingReceiverSink sink;
    receiver.SetStatusSink(&sink);
    ReceiverCaps caps;
    caps.modelCode = model;
    receiver.SetCapabilities(caps);
    receiver.SetAltMode(true);
    EXPECT_TRUE(receiver.ExecuteCommand(CReceiverCommand(194)));
    // Nothing answers: no device, and the mode word says so.
    EXPECT_EQ(receiver.GetModeWord(), -1);
    const bool looked = model == 1036;
    EXPECT_EQ(!receiver.port().texts().empty(), looked);
    EXPECT_EQ(sink.calls(), looked ? (Calls{"OnMessage 6", "OnMessage 8"}) : Calls{"OnMessage 6"});
  }
}

TEST_F(KvlReceiverTest, SmallHelpers) {
  std::int32_t low = 10, high = 20, value = 5;
  // Addresses are compared because the function returns a reference to one of its arguments and
  // not a copy. A caller must therefore keep those arguments alive while using the result.
  EXPECT_EQ(&ClampToRange(value, low, high), &low);
  value = 25;
  EXPECT_EQ(&ClampToRange(value, low, high), &high);
  value = 15;
  EXPECT_EQ(&ClampToRange(value, low, high), &value);
  // The match is in the last place, so the search must cover all eight entries.
  const std::int32_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 1036};
  EXPECT_TRUE(IsOneOf8(1036, eight));
  EXPECT_FALSE(IsOneOf8(1035, eight));
  ReceiverCaps caps;
  EXPECT_EQ(GetLogIntervalSeconds(caps), 1000);
  caps.updateRate2 = 0;
  EXPECT_EQ(GetLogIntervalSeconds(caps), 100);
}

// ---- Port jobs and the GNSS session -----------------------------------------

class SessionSink : public GnssHelperDriverSink {
 public:
  // The log is held by reference and shared by both sinks, so one list shows which sink was called
  // and in what order.
  explicit SessionSink(Calls& log, const char* name) : log_(log), name_(name) {}
  bool OnLinkLost() override {
    log_.push_back(name_ + " OnLinkLost");
    return true;
  }
  void MarkPending() override { log_.push_back(name_ + " MarkPending"); }
  void ClearSecondPending() override { log_.push_back(name_ + " ClearSecondPending"); }
  void OnOutputResumed() override { log_.push_back(name_ + " OnOutputResumed"); }

 private:
  Calls& log_;
  std::string name_;
};

class SessionScope {
 public:
  // The sinks are handed over in the constructor body, when both members are already built. The
  // destructor withdraws them before the members go, so the helper is not left pointing at dead
  // objects.
  SessionScope() { GnssHelper::SetDriverSinks(&first, &second); }
  ~SessionScope() { GnssHelper::SetDriverSinks(nullptr, nullptr); }
  // Must stay above the two sinks, which take a reference to it when they are built.
  Calls log;
  SessionSink first{log, "first"};
  SessionSink second{log, "second"};
};

class PortJob : public IPortJob {
 public:
  explicit PortJob(Calls& log) : log_(log) {}
  void Run(vrn::comm::vrn_ports::IPort* port) override {
    // Records whether a port was passed in, so the log shows more than that the job ran.
    log_.push_back(port != nullptr ? "job" : "job without port");
  }

 private:
  Calls& log_;
};

TEST_F(KvlReceiverTest, PortJobRunsWithOutputSuspendedAndTheReceiverQuiet) {
  SessionScope session;
  Receiver receiver;
  RecordingReceiverSink sink;
  receiver.SetStatusSink(&sink);
  // Accounts for the "OnMessage 9" that heads the sink's calls at the end.
  receiver.SetConnectionStatus(ECS_DEVICE_READY);
  // What the receiver still sent before it went quiet reaches the model.
  receiver.port().feed(Reply("RE", "LATE", "x") + "%prepareDataPortDM%");
  Calls jobLog;
  // This job is allocated and handed over with the command, whereas RunWithBusyFlag in the next
  // test takes a job the caller still owns.
  EXPECT_TRUE(receiver.ExecuteCommand(CReceiverCommand(214, 0, new PortJob(jobLog))));
  EXPECT_EQ(jobLog, Calls{"job"});
  // The raw-data logging and the periodic messages go off, then the rest of
  // the output; after the job the periodic messages' measurement rate is set
  // again (they were off, so nothing more).
  EXPECT_EQ(receiver.port().texts(),
            (std::vector<std::string>{
                Framed("%EVENT_FILE_LOGGING_FINISHED%"), Framed("dm,,kvl/{RT,EE,DP,SG,LC,UO}"),
                Framed("dm,,kvl/{SI,SS,WS,QS,LS,BS,GS,NS,S1,S2,LB,PB}"),
                Framed("dm,,kvl/{EV,XA,XB,NN,RD,TO,FC,TC,CC,C1,C2,PV,IO,EL,AZ,SE,WE,QE,DE,LE,GE,NE,IE,CL,XX,rM,rD}"),
                Framed("em,,kvl/{SI,SS}:{1,10.00,0,0x23}"), Framed("dm,,kvl/{RT,EE}"),
                Framed("%PORT_UNLOG%dm,,kvl/{DP,SP,DL,CT,UO:{1,10},PI:{1,5},"
                       "SI:{1,10.00,0,0x23},SS:{1,10.00,0,0x23},GT:0.20,PG:0.20,SG:0.20,"
                       "LC:0.20}"),
                Framed("%%dm"), Framed("%prepareDataPortDM%dm"), Framed("%RawRate%set,raw/msint,1000"),
                Framed("%PosRate%set,pos/msint,1000")}));
  EXPECT_EQ(receiver.port().purges(), 1);
  // With no owner set the device type is the default 1, so only the first sink hears of the
  // suspension and the resumption.
  EXPECT_EQ(session.log, (Calls{"first MarkPending", "first ClearSecondPending", "first OnOutputResumed"}));
  receiver.ProcessReceivedData(0);  // the pushed block comes before the port
  receiver.ProcessReceivedData(0);
  // The late reply was read while the driver was looking for the tag, so its arrival here shows
  // that those bytes were put back for dispatch and not dropped.
  EXPECT_EQ(sink.calls(), (Calls{"OnMessage 9", "OnReply 2"}));
}

TEST_F(KvlReceiverTest, QuietReceiverIsAwaitedLongerOverBluetooth) {
  for (bool bluetooth : {false, true}) {
    SCOPED_TRACE(bluetooth ? "bluetooth" : "serial");
    testsupport::TraceCapture trace;
    TestOwner owner(1);
    // The only difference between the two passes: with this flag set the limit is 3500 ms, without
    // it 2000.
    owner.params.port.flag1 = bluetooth ? 1 : 0;
    Receiver receiver;
    receiver.SetModel(&owner);
    Calls jobLog;
    PortJob job(jobLog);
    const std::int64_t start = clock.nowNs();
    // Nothing is fed to the port, so the tag never comes and the wait runs to its limit.
    receiver.RunWithBusyFlag(job);
    const std::int64_t waitedMs = (clock.nowNs() - start) / platform::kNsPerMs;
    const std::int64_t limit = bluetooth ? 3500 : 2000;
    EXPECT_GE(waitedMs, limit);
    // The wait may pass its limit by its last step, hence the margin of 100 ms.
    EXPECT_LT(waitedMs, limit + 100);
    EXPECT_EQ(jobLog, Calls{"job"});  // the job runs all the same
    EXPECT_TRUE(trace.contains("GUARD ERROR: (key_found) should be true."));
  }
}

TEST_F(KvlReceiverTest, SessionHearsOfTheReceiverOfItsIndex) {
  for (int type : {1, 10}) {
    SessionScope session;
    TestOwner owner(type);
    Receiver receiver;
    receiver.SetModel(&owner);
    receiver.OnLinkReset();
    // The device type picks the sink: type 10 reports to the second and type 1 to the first.
    // Comparing the whole log also shows that the other sink heard nothing.
    EXPECT_EQ(session.log, Calls{std::string(type == 10 ? "second" : "first") + " OnLinkLost"});
  }
  // The scopes of the loop have ended and set both sinks to null, so this reset must pass without
  // a sink to call.
  Receiver withoutSession;
  withoutSession.OnLinkReset();  // nothing to tell
}

}  // namespace
