// The firmware update against an in-memory receiver that answers what it is
// sent, on a test clock: the lines, the packets with their chained CRC, the
// resends, the reports and every way the update ends early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "receiver/checksum.h"
#include "receiver/firmware_image.h"
#include "receiver/kvl_receiver.h"
#include "receiver/messages.h"
#include "support/fake_receiver.h"
#include "support/fake_transfer.h"
#include "support/recording_port.h"
#include "support/recording_receiver_sink.h"
#include "support/reply_recorder.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReplyFrame;
using testsupport::ReplyKind;
using testsupport::TransferBlock;

constexpr char kAck = 6;
constexpr char kNak = 21;
constexpr std::uint32_t kBlock = 16;
constexpr std::uint32_t kPacketMs = 3000;

class FirmwareReceiver : public CKVLReceiver {
 public:
  bool loading() const { return firmwareLoading.load() != 0; }
};

using Report = testsupport::Reply;

// The driver's reports as the model's reply list would hear them.
class Reports : public testsupport::RecordingReceiverSink {
 public:
  void OnReply(CMessageBase& message) override {
    recorder.handle(&message);
    lastAtMs = platform::Clock().nowNs() / platform::kNsPerMs;
  }
  std::vector<Report> all() const { return recorder.replies(); }
  // The layer's clock when the last report came.
  std::int64_t lastAtMs = 0;

 private:
  testsupport::ReplyRecorder recorder;
};

// The receiver's side of the update: it answers the set-up lines, asks for
// the first packet, checks every packet's CRC against the chain and answers
// ACK, or NAK where the test says so, or stops answering.
class FirmwareFarEnd : public testsupport::RecordingPort {
 public:
  enum class Answer { RE, ER, None };
  // What packet sends from `quietFrom` on get instead of an answer.
  enum class Quiet { Silence, Chatter };

  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    const RetCode result = RecordingPort::send(data, size, timer);
    if (result == Ok) react(std::string(reinterpret_cast<const char*>(data), size));
    return result;
  }

  // Knobs a test turns before the run.
  Answer cleanAnswer = Answer::RE;
  bool chatterAfterClean = false;
  Answer putAnswer = Answer::RE;
  bool askForFirstPacket = true;
  // When set, the request for the first packet comes at this read of the
  // wait for it instead of with the put's answer.
  int firstPacketAtRead = 0;
  std::set<int> nakSends;  // packet sends (from 0) answered with NAK
  bool nakEverything = false;
  Answer fldAnswer = Answer::RE;
  // After the load line the receiver talks of other things at every read,
  // each such read taking this long on `clock` (when set).
  bool chatterAfterFld = false;
  std::int64_t chatterReadMs = 0;
  int cancelAtSend = -1;
  int quietFrom = -1;
  Quiet quiet = Quiet::Silence;
  // Each packet's answer comes only after this many reads brought nothing.
  int answerAfterEmptyReads = 0;
  // When set (with `clock`), each packet's answer comes this long after the
  // packet on the clock, as on a line: a read that waits for the first
  // bytes ends when they come, one that waits for more than has come ends
  // at its deadline.
  std::int64_t answerAfterMs = 0;
  // When set, a read that brings nothing takes its deadline on this clock,
  // as on a real line.
  platform::ManualClock* clock = nullptr;
  FirmwareReceiver* receiver = nullptr;

  // What the test reads afterwards.
  std::vector<std::string> packets;
  std::vector<std::int64_t> packetAtMs;
  std::int64_t lastPacketAtMs = 0;
  int badCrcs = 0;
  bool loadingDuringPackets = true;

  int receive(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    if (arrive(timer, true)) return RecordingPort::receiveFast(buffer, size, timer);
    return receiveFast(buffer, size, timer);
  }

  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    if (arrive(timer, false)) return RecordingPort::receiveFast(buffer, size, timer);
    if (chatterAfterClean && cleaned_) feed("$GPGGA,chatter\r\n");
    if (quietChatter_ || fldChatter_) feed("$GPGGA,chatter\r\n");
    if (fldChatter_ && clock != nullptr) clock->advanceMs(chatterReadMs);
    if (!held_.empty() && heldReads_-- <= 0) {
      feed(held_);
      held_.clear();
    }
    const int n = RecordingPort::receiveFast(buffer, size, timer);
    if (n == 0 && clock != nullptr) clock->advanceNs(timer.deadlineNs() - timer.startNs());
    return n;
  }

 private:
  void react(const std::string& bytes) {
    if (inPackets_ && (bytes[0] == 2 || bytes[0] == 4) && bytes.size() == kBlock + 6) {
      takePacket(bytes);
      return;
    }
    const testsupport::ReceivedLine line = testsupport::UnframeLine(bytes.substr(0, bytes.find('\r')));
    if (line.text.rfind('%', 0) != 0) return;
    const std::string tag = line.text.substr(1, line.text.find('%', 1) - 1);
    if (tag == "dmStopThenClean") {
      answer(cleanAnswer, tag);
      cleaned_ = true;
    } else if (tag == "FirmWareClean") {
      answer(Answer::RE, tag);
    } else if (tag == "FirmWareLoading") {
      answer(putAnswer, tag);
      if (askForFirstPacket && firstPacketAtRead > 0) {
        // The put's answer takes the first read after the put line.
        held_ = std::string(1, kNak);
        heldReads_ = firstPacketAtRead;
      } else if (askForFirstPacket) {
        feed(std::string(1, kNak));
      }
      inPackets_ = true;
    } else if (tag == "FirmWareUpdating") {
      answer(fldAnswer, tag);
      fldChatter_ = chatterAfterFld;
    }
  }

  // Moves the clock through a read while an answer is on its way; false
  // when none is.
  bool arrive(const AsyncTimer& timer, bool firstBytes) {
    if (delayed_.empty() || clock == nullptr || bytesWaiting() > 0) return false;
    const std::int64_t now = clock->nowNs();
    const std::int64_t end = firstBytes && dueNs_ < timer.deadlineNs() ? dueNs_ : timer.deadlineNs();
    if (end > now) clock->advanceNs(end - now);
    if (clock->nowNs() >= dueNs_) {
      feed(delayed_);
      delayed_.clear();
    }
    return true;
  }

  void answer(Answer kind, const std::string& tag) {
    if (kind != Answer::None) feed(ReplyFrame(kind == Answer::RE ? ReplyKind::RE : ReplyKind::ER, tag, ""));
  }

  void takePacket(const std::string& bytes) {
    const int send = sends_++;
    packets.push_back(bytes);
    lastPacketAtMs = platform::Clock().nowNs() / platform::kNsPerMs;
    packetAtMs.push_back(lastPacketAtMs);
    if (receiver != nullptr && !receiver->loading()) loadingDuringPackets = false;
    if (send == cancelAtSend && receiver != nullptr) receiver->RequestCancel();
    // The CRC covers everything before it, chained from the last packet taken.
    const std::uint16_t crc =
        ReceiverCrc16(reinterpret_cast<const unsigned char*>(bytes.data()), kBlock + 3, chain_);
    const auto low = static_cast<unsigned char>(bytes[kBlock + 3]);
    const auto high = static_cast<unsigned char>(bytes[kBlock + 4]);
    if (crc != (low | (high << 8)) || bytes[kBlock + 5] != 3) ++badCrcs;
    if (quietFrom >= 0 && send >= quietFrom) {
      quietChatter_ = quiet == Quiet::Chatter;
      return;
    }
    if (nakEverything || nakSends.count(send) != 0) {
      feed(std::string(1, kNak));
      return;
    }
    chain_ = crc;
    // The file is stored: the last ACK and the put's closing reply come together.
    const std::string ack = bytes[0] == 4
                                ? std::string(1, kAck) + ReplyFrame(ReplyKind::RE, "FirmWareLoading", "")
                                : std::string(1, kAck);
    if (bytes[0] == 4) inPackets_ = false;
    if (answerAfterEmptyReads > 0) {
      held_ = ack;
      heldReads_ = answerAfterEmptyReads;
    } else if (answerAfterMs > 0) {
      delayed_ = ack;
      dueNs_ = platform::Clock().nowNs() + answerAfterMs * platform::kNsPerMs;
    } else {
      feed(ack);
    }
  }

  bool cleaned_ = false;
  bool quietChatter_ = false;
  bool fldChatter_ = false;
  std::string held_;
  int heldReads_ = 0;
  std::string delayed_;
  std::int64_t dueNs_ = 0;
  bool inPackets_ = false;
  int sends_ = 0;
  std::uint16_t chain_ = 0;
};

std::string Image(std::size_t n) {
  std::string image;
  for (std::size_t i = 0; i < n; ++i) image += static_cast<char>('A' + i % 26);
  return image;
}

FirmwareUpdateRequest Request(const std::string& image, std::uint32_t blockSize = kBlock) {
  FirmwareUpdateRequest request;
  request.image.assign(image.begin(), image.end());
  request.target = "ldr";
  request.fileName = "fw.bin";
  request.blockSize = blockSize;
  request.timeout = kPacketMs;
  return request;
}

// The packets a receiver must get for an image, each resend included.
std::vector<std::string> ExpectedPackets(const std::string& image, const std::set<int>& nakSends) {
  std::vector<std::string> out;
  std::uint16_t chain = 0;
  std::uint16_t number = 0;
  int send = 0;
  for (std::size_t offset = 0; offset < image.size();) {
    const bool last = offset + kBlock >= image.size();
    const std::string data = image.substr(offset, kBlock);
    std::uint16_t crc = 0;
    const std::string packet = TransferBlock(
        last ? 4 : 2, last ? static_cast<std::uint16_t>(data.size()) : number, data, kBlock, chain, &crc);
    out.push_back(packet);
    if (nakSends.count(send++) != 0) continue;
    chain = crc;
    ++number;
    offset += kBlock;
  }
  return out;
}

// One receiver over its own far end, reporting to its own sink.
struct Rig {
  Rig() : port(std::make_shared<FirmwareFarEnd>()) {
    port->receiver = &receiver;
    receiver.SetPort(port);
    receiver.SetStatusSink(&reports);
  }
  ~Rig() { receiver.SetStatusSink(nullptr); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& w : port->writes())
      if (w.framed && w.result == FirmwareFarEnd::Ok) out.push_back(w.text);
    return out;
  }
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const Report& r : reports.all())
      if (r.tag.rfind("FirmWareLoadingProgress", 0) == 0) out.push_back(r.tag.substr(24));
    return out;
  }
  Report lastReport() const {
    const std::vector<Report> all = reports.all();
    return all.empty() ? Report{} : all.back();
  }

  std::shared_ptr<FirmwareFarEnd> port;
  Reports reports;
  FirmwareReceiver receiver;
};

// Pauses and read deadlines pass on the test clock at once.
class FirmwareUpdateTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  platform::ScopedClock useClock{clock};
};

const Report kLoadingError{"ER", "FirmWareLoadingError", "%FirmWareLoadingError%"};

TEST_F(FirmwareUpdateTest, StoresTheImageInChainedPacketsResendsANakedOneAndLoadsIt) {
  const std::string image = Image(70);  // four full packets and one of 6 bytes
  Rig rig;
  FirmwareFarEnd& far = *rig.port;
  far.nakSends = {2};
  rig.receiver.UpdateFirmware(Request(image));

  EXPECT_EQ(rig.lines(),
            (std::vector<std::string>{"%dmStopThenClean%dm", "%FirmWareClean%remove,/log/fw.bin",
                                      "%FirmWareLoading%put,/log/fw.bin:{3000,16},0", "%dmUpdate%dm",
                                      "%FirmWareUpdating%fld,ldr,/log/fw.bin", "%FirmWareUpdatingEnd%"}));
  EXPECT_EQ(far.packets, ExpectedPackets(image, {2}));
  ASSERT_EQ(far.packets.size(), 6u);
  EXPECT_EQ(far.packets[2], far.packets[3]) << "a NAKed packet goes again byte for byte";
  EXPECT_EQ(far.badCrcs, 0);
  for (const auto& w : far.writes()) {
    if (!w.framed) {
      EXPECT_EQ(w.deadlineMs, kPacketMs);
    }
  }
  EXPECT_EQ(rig.progress(), (std::vector<std::string>{"11", "11", "25", "39", "39", "53", "67"}));
  EXPECT_EQ(rig.lastReport(), (Report{"RE", "FirmWareUpdating", "%FirmWareUpdating%"}));
  EXPECT_TRUE(far.loadingDuringPackets);
  EXPECT_FALSE(rig.receiver.loading());
}

TEST_F(FirmwareUpdateTest, CutsTheImageIntoPacketsByItsLength) {
  struct Row {
    std::size_t size;
    std::vector<std::uint8_t> starts;
    std::uint16_t lastField;
  };
  const Row rows[] = {
      {48, {2, 2, 4}, 16},  // an exact multiple: the last packet is full, with no fill
      {5, {4}, 5},          // shorter than a block: one last packet, zero filled
      {17, {2, 4}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    Rig rig;
    const auto& far = rig.port;
    const std::string image = Image(row.size);
    rig.receiver.UpdateFirmware(Request(image));
    ASSERT_EQ(far->packets.size(), row.starts.size());
    for (std::size_t i = 0; i < row.starts.size(); ++i) EXPECT_EQ(far->packets[i][0], row.starts[i]);
    const std::string& last = far->packets.back();
    EXPECT_EQ(static_cast<unsigned char>(last[1]) | (static_cast<unsigned char>(last[2]) << 8),
              row.lastField);
    EXPECT_EQ(far->packets, ExpectedPackets(image, {}));
    EXPECT_EQ(far->badCrcs, 0);
  }
}

TEST_F(FirmwareUpdateTest, ARequestThatCannotGoOutWritesNothing) {
  struct Row {
    const char* name;
    void (*edit)(FirmwareUpdateRequest&);
  };
  const Row rows[] = {
      {"block size 0", [](FirmwareUpdateRequest& r) { r.blockSize = 0; }},
      {"block size past 32767", [](FirmwareUpdateRequest& r) { r.blockSize = 32768; }},
      {"empty image", [](FirmwareUpdateRequest& r) { r.image.clear(); }},
      {"digest mismatch", [](FirmwareUpdateRequest& r) { r.sha256 = std::string(64, '0'); }},
      {"digest not hex", [](FirmwareUpdateRequest& r) { r.sha256 = "not a digest"; }},
      {"file name with a path", [](FirmwareUpdateRequest& r) { r.fileName = "../boot/fw.bin"; }},
      {"file name with a comma", [](FirmwareUpdateRequest& r) { r.fileName = "fw,bin"; }},
      {"file name with a line end", [](FirmwareUpdateRequest& r) { r.fileName = "fw\r\nset,reset,yes"; }},
      {"empty file name", [](FirmwareUpdateRequest& r) { r.fileName = ""; }},
      {"target with a comma", [](FirmwareUpdateRequest& r) { r.target = "ldr,x"; }},
      {"target with a path", [](FirmwareUpdateRequest& r) { r.target = "/boot/ldr"; }},
      {"target inside a folder", [](FirmwareUpdateRequest& r) { r.target = "boot/ldr"; }},
      {"target with a backslash", [](FirmwareUpdateRequest& r) { r.target = "boot\\ldr"; }},
      {"target up a folder", [](FirmwareUpdateRequest& r) { r.target = "../ldr"; }},
      {"target that is the folder above", [](FirmwareUpdateRequest& r) { r.target = ".."; }},
      {"empty target", [](FirmwareUpdateRequest& r) { r.target = ""; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    FirmwareUpdateRequest request = Request(Image(40));
    row.edit(request);
    rig.receiver.UpdateFirmware(request);
    EXPECT_TRUE(rig.port->writes().empty());
    EXPECT_EQ(rig.port->purges(), 0);
    EXPECT_EQ(rig.reports.all(), std::vector<Report>{kLoadingError});
  }
}

TEST_F(FirmwareUpdateTest, TheDigestBesideTheImageDecidesWhetherItGoes) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/fw.bin";
  testsupport::WriteText(path, "firmware bytes");
  // As sha256sum writes it.
  testsupport::WriteText(path + ".sha256",
                         "dbf1bce8c5e41be6f0c17880b1ed3033714b384b2c2232b1c7b4f3fda822b6ce  fw.bin\n");
  FirmwareUpdateRequest request = Request("");
  ASSERT_TRUE(ReadFirmwareImage(path, request));
  EXPECT_EQ(request.image.size(), 14u);
  EXPECT_EQ(CheckFirmwareDigest(request), FirmwareDigestCheck::kMatches);
  Rig rig;
  rig.receiver.UpdateFirmware(request);
  EXPECT_EQ(rig.port->packets.size(), 1u);
  EXPECT_EQ(rig.lastReport().tag, "FirmWareUpdating");

  // One byte changed: refused, nothing sent.
  testsupport::WriteText(path, "firmware bytez");
  ASSERT_TRUE(ReadFirmwareImage(path, request));
  EXPECT_EQ(CheckFirmwareDigest(request), FirmwareDigestCheck::kMismatch);

  // A digest file that holds no digest refuses the image; no file leaves it unverified.
  testsupport::WriteText(path + ".sha256", "not a digest\n");
  EXPECT_FALSE(ReadFirmwareImage(path, request));
  std::remove((path + ".sha256").c_str());
  ASSERT_TRUE(ReadFirmwareImage(path, request));
  EXPECT_EQ(CheckFirmwareDigest(request), FirmwareDigestCheck::kNoDigest);
  // An empty image is not read.
  testsupport::WriteText(path, "");
  EXPECT_FALSE(ReadFirmwareImage(path, request));
}

TEST_F(FirmwareUpdateTest, EachWayToEndEarlyIsReported) {
  struct Row {
    const char* name;
    void (*setUp)(FirmwareFarEnd&);
    Report last;
    bool resets;
  };
  const Row rows[] = {
      {"no answer to the clean line",
       [](FirmwareFarEnd& f) { f.cleanAnswer = FirmwareFarEnd::Answer::None; },
       {"ER", "FirmWareLoadingError. Cannot store firmware. Receiver is busy.", "%FirmWareLoadingError%"},
       false},
      {"still talking after the clean line",
       [](FirmwareFarEnd& f) { f.chatterAfterClean = true; },
       {"ER", "FirmWareLoadingError. Cannot store firmware. Receiver is busy.", "%FirmWareLoadingError%"},
       false},
      // The remove line's RE is read in the same read as the put's ER.
      {"put refused",
       [](FirmwareFarEnd& f) { f.putAnswer = FirmwareFarEnd::Answer::ER; },
       {"ER", "FirmWareLoadingError. Cannot store firmware", "%FirmWareLoadingError%"},
       false},
      {"put unanswered",
       [](FirmwareFarEnd& f) { f.putAnswer = FirmwareFarEnd::Answer::None; },
       {"ER", "FirmWareLoadingError. Cannot store firmware", "%FirmWareLoadingError%"},
       false},
      {"no request for the first packet",
       [](FirmwareFarEnd& f) { f.askForFirstPacket = false; },
       {"ER", "FirmWareLoadingError. Failed to initialize data transfer process", "%FirmWareLoadingError%"},
       false},
      {"every packet refused",
       [](FirmwareFarEnd& f) { f.nakEverything = true; },
       {"ER", "FirmWareLoadingError. Cannot resend via dtp", "%FirmWareLoadingError%"},
       true},
      {"load refused",
       [](FirmwareFarEnd& f) { f.fldAnswer = FirmwareFarEnd::Answer::ER; },
       {"ER", "FirmWareUpdatingEnd", "%FirmWareUpdatingEnd%"},
       false},
      {"remove line refused by the port",
       [](FirmwareFarEnd& f) { f.refuseWrite(2, FirmwareFarEnd::WriteFailed); }, kLoadingError, false},
      {"put line refused by the port",
       [](FirmwareFarEnd& f) { f.refuseWrite(3, FirmwareFarEnd::WriteFailed); }, kLoadingError, false},
      {"fld line refused by the port",
       [](FirmwareFarEnd& f) { f.refuseWrite(8, FirmwareFarEnd::WriteFailed); }, kLoadingError, false},
      {"a packet refused by the port",
       [](FirmwareFarEnd& f) { f.refuseWrite(5, FirmwareFarEnd::Timeout); },
       {"ER", "FirmWareLoadingError. Port error 3", "%FirmWareLoadingError%"},
       true},
      {"the last packet refused by the port",
       [](FirmwareFarEnd& f) { f.refuseWrite(6, FirmwareFarEnd::Timeout); }, kLoadingError, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    row.setUp(*rig.port);
    rig.receiver.UpdateFirmware(Request(Image(40)));  // three packets: writes 4 to 6
    EXPECT_EQ(rig.lastReport(), row.last);
    const std::vector<std::string> sent = rig.lines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "%RESET%set,reset,yes"), row.resets ? 1 : 0);
    EXPECT_FALSE(rig.receiver.loading());
  }
}

// The request for the first packet is looked for in nine reads after the
// put's answer; one that comes at the tenth is not seen.
TEST_F(FirmwareUpdateTest, TheRequestForTheFirstPacketCountsUpToTheNinthRead) {
  struct Row {
    int read;
    bool sent;
  };
  const Row rows[] = {{1, true}, {9, true}, {10, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.read);
    Rig rig;
    rig.port->firstPacketAtRead = row.read;
    const std::string image = Image(40);
    rig.receiver.UpdateFirmware(Request(image));
    if (row.sent) {
      EXPECT_EQ(rig.port->packets, ExpectedPackets(image, {}));
      EXPECT_EQ(rig.lastReport(), (Report{"RE", "FirmWareUpdating", "%FirmWareUpdating%"}));
    } else {
      EXPECT_TRUE(rig.port->packets.empty());
      EXPECT_EQ(rig.lastReport(),
                (Report{"ER", "FirmWareLoadingError. Failed to initialize data transfer process",
                        "%FirmWareLoadingError%"}));
    }
  }
}

// The driver's limit for the answer to one packet, on the layer's clock.
constexpr std::int64_t kAnswerLimitMs = 10000;

// Only an ACK confirms a packet. A receiver that stops answering after k
// packets is not sent the rest, and the file is neither stored nor loaded:
// silence ends the update after the time limit, bytes that hold neither ACK
// nor NAK end it after a count of answer waits even while the clock stands.
TEST_F(FirmwareUpdateTest, AReceiverThatStopsAnsweringEndsTheUpdateUnloaded) {
  const std::string image = Image(70);  // four full packets and the last one
  const std::vector<std::string> expected = ExpectedPackets(image, {});
  for (const auto quiet : {FirmwareFarEnd::Quiet::Silence, FirmwareFarEnd::Quiet::Chatter}) {
    for (int k = 0; k < 5; ++k) {
      const bool silent = quiet == FirmwareFarEnd::Quiet::Silence;
      SCOPED_TRACE(std::string(silent ? "silent" : "chatter") + " after " + std::to_string(k) + " packets");
      Rig rig;
      FirmwareFarEnd& far = *rig.port;
      far.quietFrom = k;
      far.quiet = quiet;
      if (silent) far.clock = &clock;
      rig.receiver.UpdateFirmware(Request(image));

      EXPECT_EQ(far.packets, std::vector<std::string>(expected.begin(), expected.begin() + k + 1))
          << "an unanswered packet is neither sent again nor followed";
      EXPECT_EQ(rig.lastReport(),
                (Report{"ER", "FirmWareLoadingError. Cannot store firmware", "%FirmWareLoadingError%"}));
      const std::int64_t waited = rig.reports.lastAtMs - far.lastPacketAtMs;
      if (silent) {
        EXPECT_GE(waited, kAnswerLimitMs);
        EXPECT_LE(waited, kAnswerLimitMs + 1000);
      } else {
        EXPECT_EQ(waited, 0);
      }
      const std::vector<std::string> sent = rig.lines();
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "%dmUpdate%dm"), 0);
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "%FirmWareUpdating%fld,ldr,/log/fw.bin"), 0);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back(), "%RESET%set,reset,yes");
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "%RESET%set,reset,yes"), 1);
      EXPECT_FALSE(rig.receiver.loading());
    }
  }
}

// A receiver slower than one answer wait is waited for, not sent the packet
// again or the next one.
TEST_F(FirmwareUpdateTest, ALateAckIsWaitedFor) {
  const std::string image = Image(40);
  Rig rig;
  rig.port->clock = &clock;
  rig.port->answerAfterEmptyReads = 25;  // 2.5 s on the clock
  rig.receiver.UpdateFirmware(Request(image));
  EXPECT_EQ(rig.port->packets, ExpectedPackets(image, {}));
  EXPECT_EQ(rig.lastReport(), (Report{"RE", "FirmWareUpdating", "%FirmWareUpdating%"}));
  const std::vector<std::string> sent = rig.lines();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "%dmUpdate%dm"), 1);
}

// The next packet goes as soon as the answer to the last one has come, not
// at the end of the answer read; a read that brings nothing still lasts to
// its deadline.
TEST_F(FirmwareUpdateTest, TheNextPacketGoesWhenTheAnswerHasCome) {
  struct Row {
    std::int64_t answerAfterMs;
    std::int64_t gapMs;
  };
  const Row rows[] = {
      {3, 3},      // within the first read
      {99, 99},    // just before its deadline
      {250, 250},  // after two reads that brought nothing
  };
  const std::string image = Image(40);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answerAfterMs);
    Rig rig;
    FirmwareFarEnd& far = *rig.port;
    far.clock = &clock;
    far.answerAfterMs = row.answerAfterMs;
    rig.receiver.UpdateFirmware(Request(image));
    EXPECT_EQ(far.packets, ExpectedPackets(image, {}));
    ASSERT_EQ(far.packetAtMs.size(), 3u);
    EXPECT_EQ(far.packetAtMs[1] - far.packetAtMs[0], row.gapMs);
    EXPECT_EQ(far.packetAtMs[2] - far.packetAtMs[1], row.gapMs);
    EXPECT_EQ(rig.lastReport(), (Report{"RE", "FirmWareUpdating", "%FirmWareUpdating%"}));
  }
}

// The wait for the load's answer ends even while the receiver keeps
// talking: after a count of reads when they come at once, after a time on
// the clock when they come slowly.
TEST_F(FirmwareUpdateTest, AReceiverThatKeepsTalkingCannotHoldTheLoadOpen) {
  for (const std::int64_t readMs : {std::int64_t{0}, std::int64_t{400}}) {
    SCOPED_TRACE(readMs);
    Rig rig;
    FirmwareFarEnd& far = *rig.port;
    far.fldAnswer = FirmwareFarEnd::Answer::None;
    far.chatterAfterFld = true;
    far.chatterReadMs = readMs;
    far.clock = &clock;
    rig.receiver.UpdateFirmware(Request(Image(40)));
    EXPECT_EQ(rig.lastReport(), (Report{"ER", "FirmWareUpdatingEnd", "%FirmWareUpdatingEnd%"}));
    // 20 passes of at most about 5 s and the pauses between them.
    EXPECT_LE(rig.reports.lastAtMs - far.lastPacketAtMs, 160000);
    EXPECT_FALSE(rig.receiver.loading());
  }
}

TEST_F(FirmwareUpdateTest, TheNakLimitIsTwoHundredAndFiftyInARow) {
  Rig rig;
  rig.port->nakEverything = true;
  const std::int64_t before = clock.sleptMs();
  rig.receiver.UpdateFirmware(Request(Image(40)));
  EXPECT_EQ(rig.port->packets.size(), 250u);
  EXPECT_EQ(rig.lastReport().tag, "FirmWareLoadingError. Cannot resend via dtp");
  EXPECT_GE(clock.sleptMs() - before, 250 * 1000);
}

// Also while the update waits for an answer that does not come.
TEST_F(FirmwareUpdateTest, ACancelInThePacketLoopResetsAndDisconnects) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "waiting for the answer");
    Rig rig;
    rig.port->cancelAtSend = 1;
    if (!answered) {
      rig.port->quietFrom = 1;
      rig.port->clock = &clock;
    }
    rig.receiver.UpdateFirmware(Request(Image(70)));
    EXPECT_EQ(rig.port->packets.size(), 2u);
    const std::vector<std::string> sent = rig.lines();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "%RESET%set,reset,yes");
    EXPECT_NE(rig.lastReport().tag, "FirmWareUpdating");
    EXPECT_NE(rig.lastReport().kind, "ER") << "a cancel is not reported as a failure";
    EXPECT_LT(clock.nowNs() / platform::kNsPerMs - rig.port->lastPacketAtMs, kAnswerLimitMs);
    EXPECT_FALSE(rig.receiver.loading());
  }
}

}  // namespace
