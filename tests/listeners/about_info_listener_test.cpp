/*
 * Hands receiver replies to CAboutInfoListener and checks the record it fills, the events it posts
 * and the trace lines it writes. A reply goes in through handle, which returns whether it was
 * taken; getInfo gives the record, and a recording sink holds the posted events until take empties
 * it. Further tests cover the order of storing and posting, reading from a second thread, and a
 * smaller listener, COxaAvailabilityListener, that only posts events.
 */
#include "listeners/about_info_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "device/receiver_models.h"
#include "receiver/nmea_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;
using Info = ReceiverAboutInfo;

// Differs from 0, so an event that lost its context would not compare equal.
constexpr std::uint32_t kContext = 3;

std::uint32_t About() { return AppMessage(5003); }

NmeaTextReply NmeaText(const std::string& tag, const std::string& body) {
  NmeaTextReply reply;
  reply.tag = tag;
  reply.body = body;
  return reply;
}

class AboutInfoListenerTest : public ::testing::Test {
 protected:
  // Declared before the listener, whose initialiser uses it; members are initialised in order of
  // declaration. The test keeps its own share so that it can read the events.
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CAboutInfoListener> listener{CreateAboutInfoListener(sink, kContext, true)};

  // The reply is a temporary that is gone when the call returns, so whatever the listener keeps
  // must be its own copy.
  bool Take(const std::string& tag, const std::string& body) {
    return listener->handle(Reply(tag, body).get());
  }
};

// Every text field of the record: the tag that fills it, the body as the
// receiver pads or quotes it, what is kept and the event it posts.
TEST_F(AboutInfoListenerTest, EachTagFillsItsOwnFieldAndPostsItsEvent) {
  // Padding is trimmed at both ends for all rows, while blanks inside a text stay, as in the
  // firmware row with its date. The rows share one listener, so the last one finds the receiver id
  // set by the first and has to empty it.
  const struct {
    const char* tag;
    const char* body;
    std::string Info::*field;
    const char* kept;
    std::uint32_t event;  // 0: none
  } rows[] = {
      {"ABOUT_RCVID", " DEMO_VRNRCV\r\n", &Info::receiverId, "DEMO_VRNRCV", 2},
      {"ABOUT_SERNUM", " 00712 ", &Info::serialNumber, "00712", 0},
      {"ABOUT_HW", "\t71", &Info::hardwareVersion, "71", 0},
      {"ABOUT_RV", "WPNKD_7", &Info::boardVersion, "WPNKD_7", 0},
      {"ABOUT_FW", "  4.5 Jan,20,2021 \r", &Info::firmwareVersion, "4.5 Jan,20,2021", 4},
      // Plain texts keep their double quotes; the others lose them.
      {"ABOUT_FW", "\"4.6\"", &Info::firmwareVersion, "\"4.6\"", 4},
      {"ABOUT_EXT_WLAN_NAME", "\"base-7\"", &Info::wlanName, "base-7", 0},
      {"ABOUT_EXT_WLAN_ADDR", "\"192.168.1.5\"", &Info::wlanAddress, "192.168.1.5", 0},
      {"ABOUT_EXT_WLAN_MASK", "255.255.255.0", &Info::wlanMask, "255.255.255.0", 0},
      {"ABOUT_EXT_WLAN_PWD", "\"ap secret\"", &Info::wlanPassword, "ap secret", 0},
      {"ABOUT_EXT_WLAN_TCPPWD", "\"net secret\"", &Info::networkPassword, "net secret", 0},
      {"ABOUT_EXT_WLAN_MODE", "\"ap\"", &Info::wlanMode, "ap", 16},
      {"ABOUT_EXT_WLAN_NETWORK", "\"office\"", &Info::wlanNetwork, "office", 0},
      {"ABOUT_EXT_WLAN_NET_PWD", "\"client secret\"", &Info::wlanNetworkPassword, "client secret", 0},
      {"ABOUT_EXT_WLAN_NET_ADDR", "10.0.0.9", &Info::wlanNetworkAddress, "10.0.0.9", 0},
      {"ABOUT_EXT_WLAN_HIDE_SSID", "off", &Info::wlanHideSsid, "off", 0},
      {"ABOUT_EXT_NET_MAC", "\"00-1c-7e-d3-0a-52\"", &Info::networkMac, "00-1c-7e-d3-0a-52", 0},
      {"ABOUT_MEM_CARD_BLOCKS", "\"1024\"", &Info::memoryCardBlocks, "1024", 0},
      {"ABOUT_MEM_CARD_BLOCKS_SIZE", "512", &Info::memoryCardBlockSize, "512", 0},
      {"ABOUT_CELL_IMEI", "\"356938035643809\"", &Info::cellImei, "356938035643809", 0},
      {"ABOUT_MODEL", " NORVO ", &Info::modelName, "NORVO", 1},
      {"ABOUT_RCVID", "", &Info::receiverId, "", 2},  // an empty body empties the field
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tag);
    EXPECT_TRUE(Take(row.tag, row.body));
    EXPECT_EQ(listener->getInfo().*row.field, row.kept);
    // Taking the events empties the sink, so each row sees only its own. A row with event 0
    // demands that nothing at all was posted.
    EXPECT_EQ(sink->take(), row.event == 0 ? Events{} : Events{Posted(About(), row.event, kContext)});
  }
}

TEST_F(AboutInfoListenerTest, TheBluetoothModulesShareOneBlockAndTheLastAnswerWins) {
  const struct {
    const char* tag;
    std::string Info::Bluetooth::*field;
  } rows[] = {
      {"ABOUT_EXT_BT_ADDR", &Info::Bluetooth::address}, {"ABOUT_APP_BT_ADDR", &Info::Bluetooth::address},
      {"ABOUT_BT_ADDR", &Info::Bluetooth::address},     {"ABOUT_BTAK_ADDR", &Info::Bluetooth::address},
      {"ABOUT_EXT_BT_PIN", &Info::Bluetooth::pin},      {"ABOUT_APP_BT_PIN", &Info::Bluetooth::pin},
      {"ABOUT_BT_PIN", &Info::Bluetooth::pin},          {"ABOUT_EXT_BT_NAME", &Info::Bluetooth::name},
      {"ABOUT_APP_BT_NAME", &Info::Bluetooth::name},    {"ABOUT_BT_NAME", &Info::Bluetooth::name},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tag);
    // The value contains the tag, so no two rows write the same text and an answer that was not
    // stored cannot pass for an earlier one.
    const std::string value = std::string("v-") + row.tag;
    EXPECT_TRUE(Take(row.tag, "\"" + value + "\""));
    const Info info = listener->getInfo();
    EXPECT_EQ(info.bluetooth.*row.field, value);
    // The second block has the same fields but must stay empty whichever module answers.
    EXPECT_EQ(info.bluetooth2.*row.field, "");
  }
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(AboutInfoListenerTest, ModelTextsGiveTheCodesOfTheModelTable) {
  // A name sent with ABOUT_MODEL is looked up: a known one gives kind 1 and its code, an unknown
  // one is kept as text with kind and code 0. The tags that carry the model themselves give kind 0
  // with a fixed name and code; two of them ignore the body, while ABOUT_MODEL_NORVOPRO wants a y,
  // which may be padded.
  const struct {
    const char* tag;
    const char* body;
    bool taken;
    const char* name;
    std::uint32_t kind;
    std::uint32_t code;
  } rows[] = {
      {"ABOUT_MODEL", "NORVO", true, "NORVO", 1, 1009},
      {"ABOUT_MODEL", "GNSSmodel_1031", true, "GNSSmodel_1031", 1, 1031},
      {"ABOUT_MODEL", "Norvo Pro", true, "Norvo Pro", 1, 1012},
      {"ABOUT_MODEL", "norvo", true, "norvo", 0, 0},  // names compare exactly
      {"ABOUT_MODEL", "Pathfinder X", true, "Pathfinder X", 0, 0},
      {"ABOUT_MODEL_SELTRAHP", "anything", true, "Seltra HP", 0, 1015},
      {"ABOUT_MODEL_SELTRAR", "", true, "Seltra-R", 0, 1014},
      {"ABOUT_MODEL_NORVOPRO", " y ", true, "Norvo Pro", 0, 1012},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tag) + " " + row.body);
    // A new listener for each row, so that no kind or code is left over from the row before. The
    // sink is shared, and take below empties it.
    listener.reset(CreateAboutInfoListener(sink, kContext, true));
    EXPECT_EQ(Take(row.tag, row.body), row.taken);
    const Info info = listener->getInfo();
    EXPECT_EQ(info.modelName, row.name);
    EXPECT_EQ(info.modelKind, row.kind);
    EXPECT_EQ(info.modelCode, row.code);
    // The event comes for an unknown model as well, because the name in the record has changed.
    EXPECT_EQ(sink->take(), (Events{Posted(About(), 1, kContext)}));
  }
}

TEST_F(AboutInfoListenerTest, TheNorvoProAnswerCountsOnlyAsY) {
  ASSERT_TRUE(Take("ABOUT_MODEL", "NORVO"));
  // Drops the event of the first model, so that the count at the end covers only the refused
  // answers.
  sink->take();
  for (const char* body : {"n", "", "yes", "Y"}) {
    SCOPED_TRACE(body);
    // Refusal shows in the result of handle too: false, and the model set before keeps its name
    // and code. Y fails because case matters, yes because the whole body has to match.
    EXPECT_FALSE(Take("ABOUT_MODEL_NORVOPRO", body));
    EXPECT_EQ(listener->getInfo().modelName, "NORVO");
    EXPECT_EQ(listener->getInfo().modelCode, 1009u);
  }
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(AboutInfoListenerTest, TheNmeaReceiversOwnRepliesAreTakenToo) {
  // These replies are of another type than the ones Take builds, yet go through the same tags,
  // trimming and events.
  NmeaTextReply model = NmeaText("ABOUT_MODEL", "NMEA");
  EXPECT_TRUE(listener->handle(&model));
  NmeaTextReply firmware = NmeaText("ABOUT_FW", " 2.1\r\n");
  EXPECT_TRUE(listener->handle(&firmware));
  const Info info = listener->getInfo();
  EXPECT_EQ(info.modelName, "NMEA");
  EXPECT_EQ(info.modelCode, static_cast<std::uint32_t>(receiver_models::kNmea));
  EXPECT_EQ(info.firmwareVersion, "2.1");
  EXPECT_EQ(sink->take(), (Events{Posted(About(), 1, kContext), Posted(About(), 4, kContext)}));
}

TEST_F(AboutInfoListenerTest, OtherAnswersAndMessagesChangeNothing) {
  // Puts a known version in first, so that a wrongly taken 9.9 would show at the end.
  ASSERT_TRUE(Take("ABOUT_FW", "4.5"));
  sink->take();
  // Answers of the same script that the record has no place for, tags of
  // other listeners, an error reply, and messages that are no replies.
  EXPECT_FALSE(Take("ABOUT_POWER", "8.0"));
  EXPECT_FALSE(Take("ABOUT_TEMP", "43.3"));
  // The whole tag has to match, in its exact case: the bare prefix, a lower-case prefix, a missing
  // prefix and extra text in front are all refused.
  EXPECT_FALSE(Take("ABOUT_", "x"));
  EXPECT_FALSE(Take("about_FW", "9.9"));
  EXPECT_FALSE(Take("FW", "9.9"));
  EXPECT_FALSE(Take("X_ABOUT_FW", "9.9"));
  // The tag is one the listener knows; being an error reply is enough to have it refused.
  EXPECT_FALSE(listener->handle(Error("ABOUT_FW", "9.9").get()));
  testsupport::TestMessage gt(25);
  EXPECT_FALSE(listener->handle(&gt));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(listener->getInfo().firmwareVersion, "4.5");
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(AboutInfoListenerTest, TheScriptsEndsPostTheirEvents) {
  EXPECT_TRUE(Take("ABOUT_ALL", ""));
  EXPECT_TRUE(Take("ABOUT_FINISH_SETTINGS_PARAMS", ""));
  // Also fixes the order: 7 for ABOUT_ALL, then 32 for the end of the settings.
  EXPECT_EQ(sink->take(), (Events{Posted(About(), 7, kContext), Posted(About(), 32, kContext)}));
}

TEST_F(AboutInfoListenerTest, ListingsTakeALinePerAnswerAndEachRunStartsEmpty) {
  ASSERT_TRUE(Take("ABOUT_EXT_WLAN_NAME", "base-7"));
  ASSERT_TRUE(Take("ABOUT_FW", "4.5"));
  sink->take();
  // The second run would find a\nb\nc twice over if the reset did not empty the listings.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(Take("ABOUT_RESET_SETTINGS_PARAMS", ""));
    // Each answer loses its padding and quotes before it is appended, and the line break goes only
    // between answers, so three answers give two breaks and none at the end.
    for (const char* line : {"a", "\"b\"", " c "}) EXPECT_TRUE(Take("ABOUT_PAR_ALL", line));
    EXPECT_TRUE(Take("ABOUT_HD", "h1"));
    EXPECT_TRUE(Take("ABOUT_HD", "h2"));
    EXPECT_TRUE(Take("ABOUT_MSG", "m"));
    EXPECT_TRUE(Take("ABOUT_APP", "\"app\""));
    EXPECT_TRUE(Take("ABOUT_MEM_CARD_BLOCKS", "9"));
    EXPECT_TRUE(Take("ABOUT_MEM_CARD_BLOCKS", "10"));  // replaced, not appended
    EXPECT_TRUE(Take("ABOUT_MEM_CARD_BLOCKS_SIZE", "512"));
    const Info info = listener->getInfo();
    EXPECT_EQ(info.parameterListing, "a\nb\nc");
    EXPECT_EQ(info.headingListing, "h1\nh2");
    EXPECT_EQ(info.messageListing, "m");
    EXPECT_EQ(info.applicationListing, "app");
    EXPECT_EQ(info.memoryCardBlocks, "10");
    EXPECT_EQ(info.memoryCardBlockSize, "512");
  }
  // The reset empties the six settings fields and nothing else.
  EXPECT_TRUE(Take("ABOUT_RESET_SETTINGS_PARAMS", ""));
  const Info info = listener->getInfo();
  for (const std::string* field :
       {&info.parameterListing, &info.headingListing, &info.messageListing, &info.applicationListing,
        &info.memoryCardBlocks, &info.memoryCardBlockSize})
    EXPECT_EQ(*field, "");
  EXPECT_EQ(info.wlanName, "base-7");
  EXPECT_EQ(info.firmwareVersion, "4.5");
  // Neither the listings nor the reset post an event; the one from the firmware answer was taken
  // before the runs.
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(AboutInfoListenerTest, AListingStopsAtItsLimitWithOneTraceLineUntilTheNextRun) {
  testsupport::TraceCapture trace;
  const std::string line(255, 'p');
  // n lines of 255 characters with breaks between them take 256 * n - 1 bytes, so this is the
  // largest n that stays within the limit. With a limit of 1023 it would be 1024 / 256 = 4 lines,
  // exactly 1023 bytes.
  const std::size_t fitting = (CAboutInfoListener::kListingLimit + 1) / (line.size() + 1);
  // The ten answers too many are still reported as taken; they are only not kept.
  for (std::size_t n = 0; n < fitting + 10; ++n) ASSERT_TRUE(Take("ABOUT_PAR_ALL", line));
  ASSERT_TRUE(Take("ABOUT_MSG", "m"));
  Info info = listener->getInfo();
  EXPECT_EQ(info.parameterListing.size(), fitting * (line.size() + 1) - 1);
  EXPECT_LE(info.parameterListing.size(), CAboutInfoListener::kListingLimit);
  EXPECT_EQ(info.messageListing, "m");  // the other listings are not held back
  // Ten answers were dropped, but the trace tells of it once.
  EXPECT_EQ(trace.count("ABOUT_PAR_ALL"), 1);
  // A short answer that would still fit is not taken once the listing is ended.
  ASSERT_TRUE(Take("ABOUT_PAR_ALL", "x"));
  // Compared with the copy made before the short answer, which later changes to the record do not
  // touch.
  EXPECT_EQ(listener->getInfo().parameterListing.size(), info.parameterListing.size());

  // The reset ends the cut-off as well as emptying the text, so the listing takes answers again.
  ASSERT_TRUE(Take("ABOUT_RESET_SETTINGS_PARAMS", ""));
  ASSERT_TRUE(Take("ABOUT_PAR_ALL", "fresh"));
  EXPECT_EQ(listener->getInfo().parameterListing, "fresh");
  EXPECT_EQ(trace.count("ABOUT_PAR_ALL"), 1);
}

TEST_F(AboutInfoListenerTest, TheBlockSizeReadsAsADecimalAndOneThatDoesNotFitIsRefused) {
  // The value before any answer has come.
  EXPECT_EQ(listener->getInfo().maxBlockSize, 512);
  // Reading skips quotes and leading blanks, takes a sign and digits, and stops at the first other
  // character, so -7x gives -7. A body without digits gives 0 and overwrites the old value. The
  // order of the rows matters: the three numbers outside 32 bits are checked against the 4096
  // stored just before them.
  const struct {
    const char* body;
    std::int32_t kept;
  } rows[] = {
      {"1024", 1024},
      {"\"2048\"", 2048},
      {"  -7x", -7},
      {"+16 bytes", 16},
      {"abc", 0},
      {"", 0},
      {"4096", 4096},
      {"2147483648", 4096},  // refused: the last value stays
      {"-2147483649", 4096},
      {"99999999999999999999", 4096},
      {"2147483647", 2147483647},
  };
  testsupport::TraceCapture trace;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    // A number that does not fit still counts as taken; only the stored value and the trace show
    // the refusal.
    EXPECT_TRUE(Take("ABOUT_DTP_MAXBLOCK_SIZE", row.body));
    EXPECT_EQ(listener->getInfo().maxBlockSize, row.kept);
  }
  EXPECT_EQ(trace.count("does not fit"), 3);
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(AboutInfoListenerTest, PasswordsAndPinsReachNoTraceLine) {
  testsupport::TraceCapture trace;
  ASSERT_TRUE(Take("ABOUT_MODEL", "NORVO"));
  ASSERT_TRUE(Take("ABOUT_MODEL_SELTRAHP", "y"));
  ASSERT_TRUE(Take("ABOUT_EXT_WLAN_PWD", "\"s3cret-ap\""));
  ASSERT_TRUE(Take("ABOUT_EXT_WLAN_TCPPWD", "s3cret-net"));
  ASSERT_TRUE(Take("ABOUT_EXT_WLAN_NET_PWD", "s3cret-client"));
  ASSERT_TRUE(Take("ABOUT_BT_PIN", "s3cret-pin"));
  ASSERT_TRUE(Take("ABOUT_EXT_BT_PIN", "s3cret-pin2"));
  // Compares the complete trace, so any additional line fails, whatever it says. The model answers
  // are traced with the body as sent, not with the name it leads to.
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"ABOUT_MODEL: NORVO", "ABOUT_MODEL_SELTRAHP: y"}));
  EXPECT_FALSE(trace.contains("s3cret"));
  // Shows that the answer was stored, so the silent trace does not come from an answer that was
  // ignored.
  EXPECT_EQ(listener->getInfo().wlanPassword, "s3cret-ap");
}

// An application that reads the record when the event comes, on the thread
// that posts it, finds the change the event tells of.
TEST(AboutInfoListener, TheRecordAlreadyHoldsWhatItsEventAnnounces) {
  // Calls back into the listener from inside PostEvent, on the thread that is still in handle. The
  // listener therefore has to store first and post afterwards, and must not hold a non-recursive
  // lock that getInfo needs, or this call would never return.
  class ReadingSink : public vrn::msgs::IEventSink {
   public:
    CAboutInfoListener* listener = nullptr;
    std::vector<std::string> seen;
    bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
      seen.push_back(listener->getInfo().firmwareVersion);
      return true;
    }
  };
  auto sink = std::make_shared<ReadingSink>();
  std::unique_ptr<CAboutInfoListener> listener(CreateAboutInfoListener(sink, 0, false));
  // The sink has to exist before the listener, so the pointer is filled in afterwards. It must be
  // set before the first handle, since PostEvent uses it without a check.
  sink->listener = listener.get();
  ASSERT_TRUE(listener->handle(Reply("ABOUT_FW", "5.1").get()));
  EXPECT_EQ(sink->seen, std::vector<std::string>{"5.1"});
}

// Asks only for the flag set by the last argument of the factory; no list takes part, so both
// listeners are freed by their unique_ptr.
TEST(AboutInfoListener, AListRemovingItDeletesItOnlyWhenCreatedSo) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CAboutInfoListener> kept(CreateAboutInfoListener(sink, 0, false));
  EXPECT_FALSE(kept->isOwnedByList());
  std::unique_ptr<CAboutInfoListener> owned(CreateAboutInfoListener(sink, 0, true));
  EXPECT_TRUE(owned->isOwnedByList());
}

// Run under ThreadSanitizer: the application copies the record while the
// receiver thread fills it.
TEST(AboutInfoListener, TheApplicationReadsWhileTheReceiverThreadWrites) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CAboutInfoListener> listener(CreateAboutInfoListener(sink, 1, true));
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int n = 0; n < 300; ++n) {
      listener->handle(Reply("ABOUT_FW", "fw " + std::to_string(n)).get());
      listener->handle(Reply("ABOUT_PAR_ALL", "line").get());
      // Runs at n = 0, 50 and so on up to 250, so the reader also meets listings that are being
      // emptied. The firmware version is not among the fields a reset clears.
      if (n % 50 == 0) listener->handle(Reply("ABOUT_RESET_SETTINGS_PARAMS", "").get());
    }
    done = true;
  });
  std::size_t reads = 0;
  while (!done) {
    const Info info = listener->getInfo();
    // Empty is allowed because the first read can come before the first answer. EXPECT rather than
    // ASSERT matters here: an ASSERT would leave the function with the thread still joinable, and
    // its destructor would end the program.
    EXPECT_TRUE(info.firmwareVersion.empty() || info.firmwareVersion.starts_with("fw "));
    ++reads;
  }
  receiver.join();
  EXPECT_GT(reads, 0u);
  // Read after the join, so the last write, n = 299, is certain to be there.
  EXPECT_EQ(listener->getInfo().firmwareVersion, "fw 299");
}

// ---- Terminal input availability -------------------------------------------------

TEST(OxaAvailabilityListener, EveryReplyIsTakenAndOnlyItsOwnTagPosts) {
  auto sink = std::make_shared<RecordingEventSink>();
  // Created without a context, so its events carry 0 in that place.
  std::unique_ptr<COxaAvailabilityListener> listener(CreateOxaAvailabilityListener(sink));
  EXPECT_TRUE(listener->handle(Reply("OXA_AVAILABILITY", "on").get()));
  EXPECT_TRUE(listener->handle(Error("OXA_AVAILABILITY", "").get()));
  EXPECT_TRUE(listener->handle(Reply("ABOUT_FW", "4.5").get()));
  // Replies with foreign tags are reported as taken, even errors, but post nothing. A longer tag
  // that merely begins with the right one counts as foreign.
  EXPECT_TRUE(listener->handle(Error("PDOP", "").get()));
  EXPECT_TRUE(listener->handle(Reply("OXA_AVAILABILITY_X", "").get()));
  NmeaTextReply nmea = NmeaText("OXA_AVAILABILITY", "");
  // The right tag does not help here: a reply of this type is not taken, and neither is a null
  // message.
  EXPECT_FALSE(listener->handle(&nmea));
  EXPECT_FALSE(listener->handle(nullptr));
  // A normal reply posts 1 and an error reply 0. The body plays no part in the five calls that
  // posted nothing.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5022), 1, 0), Posted(AppMessage(5022), 0, 0)}));
}

}  // namespace
