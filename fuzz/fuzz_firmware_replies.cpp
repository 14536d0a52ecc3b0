// The receiver's answers during a firmware update, read by read, on a manual
// clock: every pause and read deadline passes at once. The update must end,
// and the load line must go out only after every packet was acknowledged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "ports/port.h"
#include "receiver/kvl_receiver.h"

namespace {

using AsyncTimer = vrn::comm::vrn_ports::AsyncTimer;

constexpr char kAck = 6;
constexpr char kNak = 21;

// Answers a script op can name; any other op copies bytes as they are.
const std::string_view kCanned[] = {
    "",  // a read that brings nothing
    "RE011%dmStopThenClean%\r\n",
    "RE015%FirmWareLoading%\r\n",
    std::string_view("\x15", 1),
    std::string_view("\x06", 1),
    "\x06RE015%FirmWareLoading%\r\n",
    "RE016%FirmWareUpdating%\r\n",
    "ER015%FirmWareLoading%\r\n",
    "$GPGGA,chatter\r\n",
    "RE011%FirmWareClean%\r\n",
    "RE015%FirmWareLoading%\r\n\x15",
};

platform::ManualClock& FuzzClock() {
  static platform::ManualClock clock;
  static platform::ScopedClock use(clock);
  return clock;
}

// The receiver's end: each read hands out the next scripted answer (what
// does not fit stays for the next read; a purge drops it). It keeps the
// answer to each packet as the driver must read it.
class FarEnd : public vrn::comm::vrn_ports::RSPort {
 public:
  FarEnd(std::vector<std::string> answers, std::uint32_t blockSize, std::int64_t readMs)
      : answers_(std::move(answers)), blockSize_(blockSize), readMs_(readMs) {}

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override {
    return receiveFast(byte, 1, timer) == 1;
  }
  int receiveImmediately(unsigned char* buffer, unsigned int size) override { return take(buffer, size); }
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    const int n = take(buffer, size);
    if (n == 0) {
      FuzzClock().advanceNs(timer.deadlineNs() - timer.startNs());
      return 0;
    }
    FuzzClock().advanceMs(readMs_);
    if (outstanding_) {
      const std::string_view got(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      if (got.find(kNak) != std::string_view::npos) {
        outstanding_ = false;
      } else if (got.find(kAck) != std::string_view::npos) {
        outstanding_ = false;
        ++acked_;
      }
    }
    return n;
  }
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer&) override {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size == blockSize_ + 6 && (data[0] == 2 || data[0] == 4)) {
      outstanding_ = true;
      lastWasFinal_ = data[0] == 4;
    } else if (bytes.find("%FirmWareUpdating%fld,") != std::string_view::npos) {
      fldSent_ = true;
      fldAfterAllAcked_ = lastWasFinal_ && !outstanding_ && acked_ == expected_;
    }
    notifySent(data, size);
    return Ok;
  }
  RetCode purge() override {
    rest_.clear();
    return Ok;
  }
  void close() override {}
  bool isOpen() override { return true; }
  int bytesWaiting() override { return static_cast<int>(rest_.size()); }

  std::size_t expected_ = 0;
  bool fldSent_ = false;
  bool fldAfterAllAcked_ = false;

 private:
  int take(unsigned char* buffer, unsigned int size) {
    if (rest_.empty()) {
      if (next_ >= answers_.size()) return 0;
      rest_ = answers_[next_++];
    }
    const std::size_t n = std::min<std::size_t>(size, rest_.size());
    std::copy_n(rest_.begin(), n, buffer);
    rest_.erase(0, n);
    return static_cast<int>(n);
  }

  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  std::string rest_;
  const std::uint32_t blockSize_;
  const std::int64_t readMs_;
  bool outstanding_ = false;
  bool lastWasFinal_ = false;
  std::size_t acked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 4096) return 0;
  FuzzClock();
  // Byte 0 sets the image length, byte 1 the block size, byte 2 how long a
  // read that brings bytes takes. The rest is the script, one read per op: a
  // byte with the top bit set is a canned answer, any other byte n copies the
  // next n bytes as one read (0: a read that brings nothing).
  const std::size_t length = 1 + data[0] % 64;
  const std::uint32_t blockSize = 1 + data[1] % 16;
  const std::int64_t readMs = data[2];
  std::vector<std::string> answers;
  for (std::size_t at = 3; at < size;) {
    const std::uint8_t op = data[at++];
    if ((op & 0x80) != 0) {
      answers.emplace_back(kCanned[(op & 0x7F) % std::size(kCanned)]);
    } else {
      const std::size_t n = std::min<std::size_t>(op, size - at);
      answers.emplace_back(reinterpret_cast<const char*>(data + at), n);
      at += n;
    }
  }
  auto port = std::make_shared<FarEnd>(std::move(answers), blockSize, readMs);
  port->expected_ = (length + blockSize - 1) / blockSize;
  FirmwareUpdateRequest request;
  for (std::size_t i = 0; i < length; ++i) request.image.push_back(static_cast<std::uint8_t>('A' + i % 26));
  request.target = "ldr";
  request.fileName = "fw.bin";
  request.blockSize = blockSize;
  request.timeout = 3000;
  {
    CKVLReceiver receiver;
    receiver.SetPort(port);
    receiver.UpdateFirmware(request);
    receiver.SetPort(nullptr);
  }
  if (port->fldSent_ && !port->fldAfterAllAcked_) std::abort();
  return 0;
}
