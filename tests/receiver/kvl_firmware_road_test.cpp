// A firmware update as the application runs it: the model's command over a
// pseudo-terminal to the scripted receiver, which stores the packets it is
// sent, refuses one of them once, and the reports that come back through the
// model's reply list. The receiver's own pauses run in real time here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "receiver/checksum.h"
#include "support/fake_transfer.h"
#include "support/receiver_road.h"
#include "support/reply_recorder.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::ReplyFrame;
using testsupport::ReplyKind;

constexpr unsigned kComNumber = 79;
constexpr std::uint32_t kBlock = 32;
constexpr std::chrono::milliseconds kUpdateLimit{40000};
constexpr char kAck = 6;
constexpr char kNak = 21;

// The receiver's end of the packet exchange, on the fake's hooks: after the
// put line it asks for the first packet, then takes packets, checking each
// CRC against the chain, and answers ACK, or NAK once for the packet the
// test names. The other set-up lines get their RE from the fake itself.
class FirmwareStore {
 public:
  // quietAfter: packets from this one on get no ACK or NAK, only the
  // bytes of instead (nothing by default).
  FirmwareStore(testsupport::FakeReceiver& far, int nakOnce, int quietAfter = -1, std::string instead = {})
      : far_(far), nakOnce_(nakOnce), quietAfter_(quietAfter), instead_(std::move(instead)) {
    far_.answer("dmStopThenClean", "");
    far_.answer("FirmWareClean", "");
    far_.answer("FirmWareUpdating", "");
    far_.setLineHook([this](const std::string& text) {
      if (text.rfind("%FirmWareLoading%put,", 0) != 0) return;
      std::scoped_lock guard(lock_);
      inPackets_ = true;
      far_.post(ReplyFrame(ReplyKind::RE, "FirmWareLoading", "") + kNak);
    });
    far_.setRawHook([this](std::string_view bytes) { return take(bytes); });
  }
  ~FirmwareStore() {
    far_.setRawHook({});
    far_.setLineHook({});
  }
  FirmwareStore(const FirmwareStore&) = delete;
  FirmwareStore& operator=(const FirmwareStore&) = delete;

  std::vector<std::string> packets() const {
    std::scoped_lock guard(lock_);
    return packets_;
  }
  std::string image() const {
    std::scoped_lock guard(lock_);
    return image_;
  }
  int badPackets() const {
    std::scoped_lock guard(lock_);
    return bad_;
  }

 private:
  std::size_t take(std::string_view bytes) {
    std::scoped_lock guard(lock_);
    // A line where a packet would start ends the packets (a reset, say).
    if (inPackets_ && inbox_.empty() && !bytes.empty() && bytes[0] != 2 && bytes[0] != 4) inPackets_ = false;
    if (!inPackets_) return 0;
    inbox_.append(bytes);
    while (inPackets_ && inbox_.size() >= kBlock + 6) {
      const std::string packet = inbox_.substr(0, kBlock + 6);
      inbox_.erase(0, kBlock + 6);
      takePacket(packet);
    }
    return bytes.size();
  }

  void takePacket(const std::string& packet) {
    const int send = static_cast<int>(packets_.size());
    packets_.push_back(packet);
    const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
    const std::uint16_t crc = ReceiverCrc16(p, kBlock + 3, chain_);
    if ((p[kBlock + 3] | (p[kBlock + 4] << 8)) != crc || p[kBlock + 5] != 3 || (p[0] != 2 && p[0] != 4)) {
      ++bad_;
      far_.post(std::string(1, kNak));
      return;
    }
    if (quietAfter_ >= 0 && send >= quietAfter_) {
      if (!instead_.empty()) far_.post(instead_);
      return;
    }
    if (send == nakOnce_) {
      far_.post(std::string(1, kNak));
      return;
    }
    chain_ = crc;
    if (p[0] == 2) {
      image_.append(packet, 3, kBlock);
      far_.post(std::string(1, kAck));
      return;
    }
    image_.append(packet, 3, p[1] | (p[2] << 8));
    inPackets_ = false;
    far_.post(std::string(1, kAck) + ReplyFrame(ReplyKind::RE, "FirmWareLoading", ""));
  }

  testsupport::FakeReceiver& far_;
  const int nakOnce_;
  const int quietAfter_;
  const std::string instead_;
  mutable std::mutex lock_;
  bool inPackets_ = false;
  std::string inbox_;
  std::vector<std::string> packets_;
  std::string image_;
  std::uint16_t chain_ = 0;
  int bad_ = 0;
};

class FirmwareRoad : public testsupport::ReplyRoad {
 protected:
  FirmwareRoad() : ReplyRoad(kComNumber) {}

  bool WaitForReport(const std::string& tag) {
    return Eventually(
        [&] {
          for (const auto& r : recorder.replies())
            if (r.tag == tag) return true;
          return false;
        },
        kUpdateLimit);
  }
};

FirmwareUpdateRequest Request(const std::string& image) {
  FirmwareUpdateRequest request;
  request.image.assign(image.begin(), image.end());
  request.target = "ldr";
  request.fileName = "fw.bin";
  request.blockSize = kBlock;
  request.timeout = 2000;
  return request;
}

TEST_F(FirmwareRoad, TheImageReachesTheReceiverInAcknowledgedPacketsAndIsLoaded) {
  std::string image;
  for (int i = 0; i < 100; ++i) image += static_cast<char>(i * 7);  // three full packets and 4 bytes
  FirmwareStore store(far, 2);
  const FirmwareUpdateRequest request = Request(image);
  recorder.clear();
  const std::size_t mark = far.lines().size();

  model.UpdateFirmware(request);
  ASSERT_TRUE(WaitForReport("FirmWareUpdating"));

  EXPECT_EQ(store.image(), image);
  const std::vector<std::string> packets = store.packets();
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[2], packets[3]) << "the refused packet goes again byte for byte";
  EXPECT_EQ(store.badPackets(), 0);

  std::vector<std::string> progress;
  for (const auto& r : recorder.replies())
    if (r.tag.rfind("FirmWareLoadingProgress ", 0) == 0) progress.push_back(r.tag.substr(24));
  EXPECT_EQ(progress, (std::vector<std::string>{"11", "11", "28", "46", "46", "63"}));
  const testsupport::Reply last = recorder.replies().back();
  EXPECT_EQ(last, (testsupport::Reply{"RE", "FirmWareUpdating", "%FirmWareUpdating%"}));

  // The closing line goes out after the report that the test waited for.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> now = far.lines();
    return now.size() > mark && now.back() == "%FirmWareUpdatingEnd%";
  }));
  const std::vector<std::string> all = far.lines();
  const std::vector<std::string> lines(all.begin() + static_cast<long>(mark), all.end());
  const std::vector<std::string> expected = {"%dmStopThenClean%dm",
                                             "%FirmWareClean%remove,/log/fw.bin",
                                             "%FirmWareLoading%put,/log/fw.bin:{2000,32},0",
                                             "%dmUpdate%dm",
                                             "%FirmWareUpdating%fld,ldr,/log/fw.bin",
                                             "%FirmWareUpdatingEnd%"};
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
            expected);
  EXPECT_EQ(far.badChecksums(), 0);
}

// A receiver that stops confirming packets and talks of other things
// instead is sent nothing more: the update ends with an error report, the
// receiver is reset, and the file is neither stored nor loaded.
TEST_F(FirmwareRoad, AReceiverThatStopsConfirmingIsNotToldToLoadTheImage) {
  std::string chatter;
  while (chatter.size() < 16384) chatter += "$GPGGA,chatter\r\n";
  FirmwareStore store(far, -1, 2, chatter);
  recorder.clear();
  const std::size_t mark = far.lines().size();

  model.UpdateFirmware(Request(std::string(6 * kBlock, 'x')));
  ASSERT_TRUE(WaitForReport("FirmWareLoadingError. Cannot store firmware"));

  EXPECT_EQ(store.packets().size(), 3u);
  const auto sentSinceMark = [&](const char* line) {
    const std::vector<std::string> all = far.lines();
    return std::find(all.begin() + static_cast<long>(mark), all.end(), line) != all.end();
  };
  ASSERT_TRUE(Eventually([&] { return sentSinceMark("%RESET%set,reset,yes"); }));
  EXPECT_FALSE(sentSinceMark("%dmUpdate%dm"));
  EXPECT_FALSE(sentSinceMark("%FirmWareUpdating%fld,ldr,/log/fw.bin"));
  for (const auto& r : recorder.replies()) EXPECT_NE(r.tag, "FirmWareUpdating");
}

// Stopping the model cancels the update at its next packet: the receiver
// is reset and the link closed, and the stop does not wait for the rest.
TEST_F(FirmwareRoad, StoppingTheModelCancelsAnUpdateUnderWay) {
  FirmwareStore store(far, -1, 1);
  model.UpdateFirmware(Request(std::string(20 * kBlock, 'x')));
  ASSERT_TRUE(Eventually([&] { return store.packets().size() >= 2; }, kUpdateLimit));
  model.Stop();

  EXPECT_LT(store.packets().size(), 20u);
  const auto has = [&](const char* line) {
    const std::vector<std::string> lines = far.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ASSERT_TRUE(Eventually([&] { return has("%DISCONNECT1%dm"); }));
  const std::vector<std::string> lines = far.lines();
  const auto reset = std::find(lines.begin(), lines.end(), "%RESET%set,reset,yes");
  ASSERT_NE(reset, lines.end());
  EXPECT_NE(std::find(reset, lines.end(), "%DISCONNECT1%dm"), lines.end());
  for (const auto& r : recorder.replies()) EXPECT_NE(r.tag, "FirmWareUpdating");
}

}  // namespace
