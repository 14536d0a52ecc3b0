// The regression logs through the whole path a receiver's data takes: a
// pseudo-terminal opened as a serial port, the receiver driver, the model
// with its caches and listener lists, the application's listeners and a
// recording event sink. What reaches each list, the model's epoch at every
// epoch end, the events posted and what the listeners keep must match the
// text beside each log (<name>.path.txt). With SONDREL_REGEN_PATH_TEXTS set
// to a folder the texts are written there instead; scripts/regen-regression-logs
// does that after a deliberate change.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/app_messages.h"
#include "listeners/command_reply_listener.h"
#include "listeners/position_listener.h"
#include "listeners/setup_listener.h"
#include "receiver/messages.h"
#include "receiver/torvel_receiver.h"
#include "support/fake_receiver.h"
#include "support/message_text.h"
#include "support/pty_receiver_model.h"
#include "support/recording_event_sink.h"
#include "support/regression_logs.h"

namespace {

using testsupport::ExactText;
using testsupport::LogBytes;
using testsupport::Quoted;
using testsupport::TextLines;

constexpr unsigned kComNumber = 97;
constexpr std::int32_t kEpochEnd = 4;
// Sent after a log until it has come through: everything before it has then
// been delivered.
constexpr std::string_view kEndTag = "REPLAY_END";

std::string DataPath(const std::string& name) {
  return std::string(SONDREL_REGRESSION_DATA_DIR) + "/" + name;
}

bool IsEndMarker(const CMessageBase& message) {
  const auto* reply = dynamic_cast<const CKVLTextMessage*>(&message);
  return reply != nullptr &&
         std::string_view(reply->getTag().c_str(), reply->getTag().GetLength()) == kEndTag;
}

// A 32-bit FNV-1a digest, for blocks too long to print.
std::string Digest(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "#%08x", static_cast<unsigned>(hash));
  return text;
}

template <class Range>
std::string Values(const Range& values) {
  std::string out = "[";
  for (const auto& v : values) out += (out.size() > 1 ? "," : "") + ExactText(v);
  return out + "]";
}

template <class Range>
std::string Words(const Range& words) {
  std::string out = "[";
  for (std::uint32_t w : words) {
    char text[16];
    std::snprintf(text, sizeof text, "%s0x%08X", out.size() > 1 ? "," : "", static_cast<unsigned>(w));
    out += text;
  }
  return out + "]";
}

// The model's copy of an epoch: what is valid in it.
std::string DescribeEpoch(const ReceiverData& d, std::int64_t number) {
  std::string line = "epoch " + std::to_string(number);
  if (d.timeValid != 0) line += " time=" + ExactText(d.week) + "/" + ExactText(d.msOfWeek);
  if (d.hasPosition != 0)
    line += " position=" + ExactText(d.positionKind) + ":" + ExactText(d.position.latitude) + "," +
            ExactText(d.position.longitude) + "," + ExactText(d.position.height) + "/" +
            ExactText(d.position.word);
  if (d.velocityValid != 0) line += " velocity=" + Values(d.velocity);
  if (d.accuracyValid != 0) line += " accuracy=" + Values(d.accuracy);
  if (d.dopValid != 0) line += " dop=" + Values(d.dop) + " norm=" + ExactText(d.dopNorm);
  if (d.spValid != 0) line += " sp=" + Values(d.sp);
  if (d.satUsageValid != 0) {
    std::vector<std::uint8_t> usage;
    for (const auto& [satellite, counts] : d.satUsage) {
      for (int shift = 0; shift < 32; shift += 8)
        usage.push_back(static_cast<std::uint8_t>(satellite >> shift));
      usage.insert(usage.end(), counts.begin(), counts.end());
    }
    line += " satUsage=" + std::to_string(d.satUsage.size()) + Digest(usage);
  }
  if (d.lcValid != 0) line += " lc=" + Digest(d.lcBlock);
  if (d.meValid != 0) line += " me=" + Digest(d.meBlock);
  if (d.m1Valid != 0) line += " m1=" + Digest(d.m1Block);
  if (d.m2Valid != 0) line += " m2=" + Digest(d.m2Block);
  if (d.dnValid != 0) line += " dn=" + Digest(d.dnBlock);
  if (d.mwValid != 0) line += " mw=" + Words(d.mwWords);
  if (d.piValid != 0) line += " pi=" + ExactText(d.piFlag);
  if (d.ndValid != 0) {
    line += " nd=" + Words(d.ndWords.words) + "/" + ExactText(d.ndWords.channel) + Digest(d.ndBytes);
  }
  return line;
}

// The model's listener lists, by field name.
struct ListName {
  const char* field;
  ListId id;
};
constexpr ListName kLists[] = {
#define SONDREL_LISTENER_LIST(field, Name) {#field, ListId::k##Name},
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) {#field, ListId::k##Name},
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
};

// What the path delivered, written on the receiver thread and read by the
// test once the end marker has come.
class PathJournal {
 public:
  void count(std::size_t list, std::int32_t id) {
    std::scoped_lock guard(lock_);
    auto& ids = counts_[list];
    for (auto& [seen, n] : ids) {
      if (seen == id) {
        ++n;
        return;
      }
    }
    ids.emplace_back(id, 1);
  }
  void addEpoch(const ReceiverData& epoch, std::uint32_t sequence) {
    std::scoped_lock guard(lock_);
    if (!firstEpoch_) firstEpoch_ = sequence;
    epochs_.push_back(DescribeEpoch(epoch, std::int64_t{sequence} - *firstEpoch_ + 1));
  }
  void end() {
    std::scoped_lock guard(lock_);
    ended_ = true;
    changed_.notify_all();
  }
  bool waitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return ended_; });
  }

  // One line per list: the ids that reached it with their counts, in the
  // order the ids first came.
  void describeLists(TextLines& out) {
    std::scoped_lock guard(lock_);
    for (std::size_t i = 0; i < std::size(kLists); ++i) {
      std::string line = std::string("list ") + kLists[i].field + ":";
      if (counts_[i].empty()) line += " nothing";
      for (const auto& [id, n] : counts_[i])
        line += " " + testsupport::MessageIdText(id) + "=" + std::to_string(n);
      out.push_back(line);
    }
  }
  void describeEpochs(TextLines& out) {
    std::scoped_lock guard(lock_);
    out.insert(out.end(), epochs_.begin(), epochs_.end());
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::vector<std::vector<std::pair<std::int32_t, int>>> counts_ =
      std::vector<std::vector<std::pair<std::int32_t, int>>>(std::size(kLists));
  std::optional<std::uint32_t> firstEpoch_;
  TextLines epochs_;
};

// Counts what reaches one list; the one in the first reply list also tells
// when the end marker has come.
class ListTap : public CRTListener {
 public:
  ListTap(PathJournal& journal, std::size_t list, bool watchesEnd)
      : journal_(journal), list_(list), watchesEnd_(watchesEnd) {}

  bool handle(CMessageBase* message) override {
    if (message == nullptr) return false;
    if (IsEndMarker(*message)) {
      if (watchesEnd_) journal_.end();
      return true;
    }
    journal_.count(list_, message->id());
    return true;
  }
  bool isOwnedByList() override { return false; }

 private:
  PathJournal& journal_;
  const std::size_t list_;
  const bool watchesEnd_;
};

// At every epoch end, the model's copy of the epoch it has just closed.
class EpochTap : public CRTListener {
 public:
  EpochTap(PathJournal& journal, IReceiverModel& model) : journal_(journal), model_(model) {}

  bool handle(CMessageBase* message) override {
    const auto* end = dynamic_cast<const CKVLMessage_EpochEnd*>(message);
    if (end == nullptr || message->id() != kEpochEnd) return false;
    ReceiverData epoch;
    model_.GetLastEpoch(epoch);
    journal_.addEpoch(epoch, end->getSequenceNumber());
    return true;
  }
  bool isOwnedByList() override { return false; }

 private:
  PathJournal& journal_;
  IReceiverModel& model_;
};

// The command replies an application waits for: those the logs carry.
struct ReplyWatch {
  const wchar_t* tag;
  std::uint32_t commandCode;
};
constexpr ReplyWatch kReplyWatches[] = {
    {L"CON_TEST", 1}, {L"GET_RATE", 2}, {L"LOGPERIOD", 3}, {L"DM_KVLPB", 4},
    {L"ELM", 5},      {L"MC_MODE", 6},  {L"", 7},
};
constexpr std::uint32_t kReplyOwner = 2;
constexpr std::uint32_t kContext = 9;

std::string DescribeBestEpoch(CPositionListener& listener) {
  ElcEpochRecord best;
  if (!listener.getBestEpoch(best, nullptr)) return "best epoch: none";
  const ElcData& t = best.tilt;
  return "best epoch: time=" + ExactText(best.time) + " solution=" + ExactText(best.solutionType) +
         " position=" + ExactText(best.position.latitude) + "," + ExactText(best.position.longitude) + "," +
         ExactText(best.position.height) + " rms=" + ExactText(best.horizontalRms) + "," +
         ExactText(best.verticalRms) + " tilt=" + ExactText(t.status) + ":" +
         Values(std::vector<float>{t.angle1, t.angle2, t.angle3, t.angle4, t.angle5, t.angle6}) + "/" +
         ExactText(t.value);
}

// Writes the log in chunks of random sizes, as a line delivers it.
void SendInChunks(testsupport::PtyReceiverModel& road, const LogBytes& log, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t sent = 0; sent < log.size();) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % 512, log.size() - sent);
    road.send(std::string(reinterpret_cast<const char*>(log.data()) + sent, n));
    sent += n;
  }
}

TextLines ReplayThroughTheWholePath(const LogBytes& log, bool machineControl) {
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  PathJournal journal;
  std::vector<std::unique_ptr<CRTListener>> kept;  // outlive the model, which only takes them out
  std::vector<CCommandReplyListener*> replies;

  testsupport::PtyReceiverModel road(kComNumber);
  CReceiverModelImpl& model = road.model;
  if (machineControl) road.model.makeReceiver = [] { return std::make_unique<CTorvelReceiver>(); };
  for (std::size_t i = 0; i < std::size(kLists); ++i) {
    auto tap = std::make_unique<ListTap>(journal, i, kLists[i].id == ListId::kReplyListener);
    model.List(kLists[i].id).Add(tap.get());
    // The model owns whatever its bs list holds.
    if (kLists[i].id == ListId::kBsListener)
      tap.release();
    else
      kept.push_back(std::move(tap));
  }
  kept.push_back(std::make_unique<EpochTap>(journal, model));
  model.AddEpochListener(kept.back().get());
  for (const ReplyWatch& watch : kReplyWatches) {
    kept.emplace_back(CreateCommandReplyListener(sink, watch.tag, watch.commandCode, kReplyOwner, 0));
    replies.push_back(static_cast<CCommandReplyListener*>(kept.back().get()));
    model.AddReplyListener(kept.back().get());
  }
  // Owned by the lists: the model deletes these when it goes.
  CNoteStrListener* notes = CreateNoteStrListener(sink, kContext);
  CSetupListener* setup = CreateSetupListener(sink, kContext);
  CPositionListener* position = CreatePositionListener(sink, kContext);
  model.AddReplyListener(notes);
  model.AddReplyListener(setup);
  model.AddPositionListener(position);

  EXPECT_TRUE(road.start());
  SendInChunks(road, log, static_cast<std::uint32_t>(log.size()));
  const std::string end = testsupport::ReplyFrame(testsupport::ReplyKind::RE, kEndTag, "");
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    road.send(end);
    ended = journal.waitForEnd(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended) << "the end marker never came through";
  model.Stop();

  TextLines text{"# What reached each list: message ids and their counts, in the order the ids first came"};
  journal.describeLists(text);
  text.push_back("# The model's epoch at each epoch end");
  journal.describeEpochs(text);
  text.push_back("# Events posted to the application's sink, in order");
  for (const auto& e : sink->events())
    text.push_back("event WM_APP+" + ExactText(e.message - app_messages::kWmApp) +
                   " wParam=" + ExactText(e.wParam) + " lParam=" + ExactText(e.lParam));
  text.push_back("# What the listeners keep");
  for (std::size_t i = 0; i < replies.size(); ++i) {
    std::wstring reply;
    replies[i]->getReply(reply);
    text.push_back("reply " + Quoted(std::wstring_view(kReplyWatches[i].tag)) + ": " + Quoted(reply));
  }
  std::uint32_t noteCount = 0;
  for (std::wstring note; notes->getNote(noteCount, note);) ++noteCount;
  text.push_back("notes: " + std::to_string(noteCount));
  text.push_back("setup errors: " + Quoted(setup->GetSetupErrorText()));
  text.push_back(DescribeBestEpoch(*position));
  return text;
}

struct PathLog {
  const char* name;
  // Read by the machine-control receiver's driver instead of the GNSS receiver's.
  bool machineControl;
};

void PrintTo(const PathLog& log, std::ostream* out) { *out << log.name; }

class RegressionLogPath : public ::testing::TestWithParam<PathLog> {};

TEST_P(RegressionLogPath, ReachesTheListenersAndTheSinkAsItsTextSays) {
  const std::string name = GetParam().name;
  const LogBytes log = testsupport::ReadLogBytes(DataPath(name + ".log"));
  ASSERT_FALSE(log.empty()) << "no log at " << DataPath(name + ".log");
  const TextLines actual = ReplayThroughTheWholePath(log, GetParam().machineControl);
  if (const char* folder = std::getenv("SONDREL_REGEN_PATH_TEXTS"); folder != nullptr && *folder != '\0') {
    ASSERT_TRUE(testsupport::WriteTextLines(std::string(folder) + "/" + name + ".path.txt", actual));
    return;
  }
  const TextLines expected = testsupport::ReadTextLines(DataPath(name + ".path.txt"));
  ASSERT_FALSE(expected.empty()) << "no text at " << DataPath(name + ".path.txt");
  const std::string difference = testsupport::FirstDifference(expected, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

INSTANTIATE_TEST_SUITE_P(ReceiverLogs, RegressionLogPath,
                         ::testing::Values(PathLog{"rover_10hz", false}, PathLog{"machine_5hz", true},
                                           PathLog{"damaged", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A text regenerated from a broken path would pass the replay; each must
// still hold every epoch end and every watched reply that decoding the log
// gives.
TEST(RegressionLogPathTexts, HoldEveryEpochEndAndEveryWatchedReplyOfTheDecode) {
  std::set<std::string> watched;
  for (const ReplyWatch& watch : kReplyWatches) watched.insert(Quoted(std::wstring_view(watch.tag)));
  for (const char* name : {"rover_10hz", "machine_5hz", "damaged"}) {
    SCOPED_TRACE(name);
    std::size_t epochEnds = 0;
    std::size_t replies = 0;
    for (const std::string& line : testsupport::ReadTextLines(DataPath(std::string(name) + ".txt"))) {
      if (line.starts_with("|| ")) ++epochEnds;
      const std::size_t tag = line.find(" tag=");
      if ((line.starts_with("RE ") || line.starts_with("ER ")) && tag != std::string::npos) {
        const std::size_t close = line.find('"', tag + 6);
        if (watched.contains(line.substr(tag + 5, close - tag - 4))) ++replies;
      }
    }
    std::size_t epochs = 0;
    std::size_t events = 0;
    for (const std::string& line : testsupport::ReadTextLines(DataPath(std::string(name) + ".path.txt"))) {
      if (line.starts_with("epoch ")) ++epochs;
      if (line.starts_with("event WM_APP+5047 ")) ++events;
    }
    EXPECT_GT(epochEnds + replies, 0u);
    EXPECT_EQ(epochs, epochEnds);
    EXPECT_EQ(events, replies);
  }
}

}  // namespace
