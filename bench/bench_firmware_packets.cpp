// The packet phase of a firmware update over a pseudo-terminal: the
// driver's update against a far end that answers every packet with an ACK,
// from the first packet's bytes at the far end to the last ACK it writes.
// Paced, the far end takes bytes as a 115200 line delivers them, and the
// figure is the fraction of the line's capacity the packets used, beside
// that of a bare writer on a second pseudo-terminal that writes each packet
// and waits for its answer byte against the same far end. Unpaced,
// the driver's packets per second stand beside that bare writer's.
// The set-up and load stages around the packets run in real time and take
// seconds; they are not in the figures.
//
//   sondrel_bench --benchmark_filter=FirmwarePackets
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_pty.h"
#include "platform/serial_device.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kComNumber = 93;
constexpr int kWaitMs = 5000;
constexpr char kAck = 6;
constexpr char kNak = 21;
// 115200 baud, eight data bits with a start and a stop bit.
constexpr double kLineBytesPerSecond = 11520.0;
constexpr std::chrono::nanoseconds kByteTime{static_cast<std::int64_t>(1e9 / kLineBytesPerSecond)};
constexpr std::chrono::microseconds kSpinSpan{1000};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Pty : public BenchPty {
 public:
  Pty() : BenchPty(false) {
    if (ok()) makeSlaveRaw(false);
  }
};

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Some bytes, or 0 after kWaitMs.
std::size_t ReadSome(int fd, char* buffer, std::size_t size) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) <= 0) return 0;
  const ssize_t n = ::read(fd, buffer, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Sleeps close to the point and spins the rest, so that a 3 ms packet is not
// stretched by the timer's slack.
void WaitUntil(Clock::time_point at) {
  if (at - Clock::now() > kSpinSpan) std::this_thread::sleep_until(at - kSpinSpan);
  while (Clock::now() < at) {
  }
}

std::string Reply(const std::string& tag) {
  const std::string body = "%" + tag + "%";
  char head[8];
  std::snprintf(head, sizeof head, "RE%03X", static_cast<unsigned>(body.size()));
  return std::string(head).append(body).append("\r\n");
}

// The receiver's end: it answers the set-up lines, asks for the first packet
// with the put's answer, takes `packets` packets of blockSize + 6 bytes,
// each answered with an ACK, and answers the load line. Paced, bytes count
// as taken only when a 115200 line would have brought them, and an answer
// byte leaves only after its own time on the line.
class FarEnd {
 public:
  FarEnd(int fd, std::size_t blockSize, std::size_t packets, bool paced)
      : fd_(fd), packetSize_(blockSize + 6), packets_(packets), paced_(paced) {}

  // Until the update's closing line, or a quiet of kWaitMs.
  void serveUpdate() {
    std::string line;
    char buffer[4096];
    for (;;) {
      const std::size_t n = ReadSome(fd_, buffer, sizeof buffer);
      if (n == 0) return;
      for (std::size_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        const std::string text = line.substr(0, line.find('@'));
        line.clear();
        if (text.find("%dmStopThenClean%") == 0) {
          answer(Reply("dmStopThenClean"));
        } else if (text.find("%FirmWareClean%") == 0) {
          answer(Reply("FirmWareClean"));
        } else if (text.find("%FirmWareLoading%put") == 0) {
          answer(Reply("FirmWareLoading").append(1, kNak));
          if (!servePackets(std::string(buffer + i + 1, n - i - 1))) return;
          break;
        } else if (text.find("%FirmWareUpdating%fld") == 0) {
          answer(Reply("FirmWareUpdating"));
        } else if (text.find("%FirmWareUpdatingEnd%") == 0) {
          ended_ = true;
          return;
        }
      }
    }
  }

  // The packets alone, each answered with an ACK; `first` holds bytes read already.
  bool servePackets(std::string first = {}) {
    std::vector<char> buffer(packetSize_ * 2);
    std::size_t have = 0;
    Clock::time_point lineFree{};
    bool started = false;
    for (std::size_t taken = 0; taken < packets_;) {
      std::size_t n = 0;
      if (!first.empty()) {
        n = first.copy(buffer.data() + have, buffer.size() - have);
        first.clear();
      } else {
        n = ReadSome(fd_, buffer.data() + have, buffer.size() - have);
      }
      if (n == 0) return false;
      const Clock::time_point now = Clock::now();
      if (!started) {
        start_ = now;
        lineFree = now;
        started = true;
      }
      if (paced_) lineFree = std::max(lineFree, now) + kByteTime * static_cast<std::int64_t>(n);
      have += n;
      if (have < packetSize_) continue;
      if (paced_) WaitUntil(lineFree);
      const bool last = ++taken == packets_;
      const char start = buffer[0];
      have -= packetSize_;
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(packetSize_),
                buffer.begin() + static_cast<std::ptrdiff_t>(packetSize_ + have), buffer.begin());
      if (start != (last ? 4 : 2)) return false;
      // The file is stored: the put's closing reply comes with the last ACK.
      std::string ack(1, kAck);
      if (last) ack.append(Reply("FirmWareLoading"));
      if (!answer(ack)) return false;
      if (last) end_ = Clock::now();
    }
    return have == 0;
  }

  bool ended() const { return ended_; }
  double packetSeconds() const { return Seconds(end_ - start_); }

 private:
  bool answer(const std::string& bytes) {
    if (paced_) WaitUntil(Clock::now() + kByteTime * static_cast<std::int64_t>(bytes.size()));
    return WriteAll(fd_, bytes.data(), bytes.size());
  }

  const int fd_;
  const std::size_t packetSize_;
  const std::size_t packets_;
  const bool paced_;
  bool ended_ = false;
  Clock::time_point start_{};
  Clock::time_point end_{};
};

// The driver's whole update; the packet phase's seconds come back.
bool TimeDriver(std::size_t blockSize, std::size_t packets, bool paced, double& seconds) {
  Pty pty;
  const auto port = pty.openAsComPort(kComNumber);
  if (!port) return false;
  FarEnd far(pty.master(), blockSize, packets, paced);
  std::thread farThread([&] { far.serveUpdate(); });
  FirmwareUpdateRequest request;
  for (std::size_t i = 0; i < blockSize * packets; ++i)
    request.image.push_back(static_cast<std::uint8_t>((i * 131 + i / 977) & 0xFF));
  request.target = "ldr";
  request.fileName = "fw.bin";
  request.blockSize = static_cast<std::uint32_t>(blockSize);
  request.timeout = 3000;
  {
    CKVLReceiver receiver;
    receiver.SetPort(port);
    receiver.UpdateFirmware(request);
    receiver.SetPort(nullptr);
  }
  farThread.join();
  port->close();
  platform::SetComPortPath(kComNumber, "");
  seconds = far.packetSeconds();
  return far.ended();
}

// A bare writer on the slave of a second pty: each packet, then its answer byte.
bool TimeAnchor(std::size_t blockSize, std::size_t packets, bool paced, double& seconds) {
  Pty pty;
  if (!pty.ok()) return false;
  FarEnd far(pty.master(), blockSize, packets, paced);
  bool farOk = false;
  std::thread farThread([&] { farOk = far.servePackets(); });
  std::vector<char> packet(blockSize + 6, 0x55);
  bool ok = true;
  for (std::size_t i = 0; i < packets && ok; ++i) {
    packet[0] = i + 1 == packets ? 4 : 2;
    char answer[64];
    ok = WriteAll(pty.slave(), packet.data(), packet.size()) &&
         ReadSome(pty.slave(), answer, i + 1 == packets ? sizeof answer : 1) > 0 && answer[0] == kAck;
  }
  farThread.join();
  seconds = far.packetSeconds();
  return ok && farOk;
}

// range(0): block size; range(1): packets.
void BM_FirmwarePackets_Paced(benchmark::State& state) {
  const auto blockSize = static_cast<std::size_t>(state.range(0));
  const auto packets = static_cast<std::size_t>(state.range(1));
  double total = 0, anchor = 0;
  for (auto _ : state) {
    double s = 0, a = 0;
    if (!TimeDriver(blockSize, packets, true, s) || !TimeAnchor(blockSize, packets, true, a)) {
      state.SkipWithError("the update did not complete");
      return;
    }
    total += s;
    anchor += a;
    state.SetIterationTime(s);
  }
  const double lineSeconds = static_cast<double>(packets * (blockSize + 6)) / kLineBytesPerSecond *
                             static_cast<double>(state.iterations());
  state.counters["packets_s"] = static_cast<double>(packets * state.iterations()) / total;
  state.counters["line_fraction"] = lineSeconds / total;
  state.counters["bare_line_fraction"] = lineSeconds / anchor;
}

// range(0): block size; range(1): the driver's packets; the anchor writes more.
void BM_FirmwarePackets_Unthrottled(benchmark::State& state) {
  const auto blockSize = static_cast<std::size_t>(state.range(0));
  const auto packets = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kAnchorPackets = 2000;
  double driver = 0, anchor = 0;
  for (auto _ : state) {
    double d = 0, a = 0;
    if (!TimeDriver(blockSize, packets, false, d) || !TimeAnchor(blockSize, kAnchorPackets, false, a)) {
      state.SkipWithError("the update did not complete");
      return;
    }
    driver += d;
    anchor += a;
    state.SetIterationTime(d);
  }
  const auto n = static_cast<double>(state.iterations());
  const double driverRate = static_cast<double>(packets) * n / driver;
  const double anchorRate = static_cast<double>(kAnchorPackets) * n / anchor;
  state.counters["driver_packets_s"] = driverRate;
  state.counters["bare_packets_s"] = anchorRate;
  state.counters["driver_x_bare"] = driverRate / anchorRate;
}

BENCHMARK(BM_FirmwarePackets_Paced)
    ->Args({32, 30})
    ->Args({1024, 30})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirmwarePackets_Unthrottled)
    ->Args({32, 50})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
