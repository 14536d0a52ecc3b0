// A receiver file download over a pseudo-terminal: the driver's own loop
// takes blocks from a far end that serves them as a receiver does (one
// block, then wait for the answer byte), beside a bare reader on a second
// pseudo-terminal that takes the same blocks the same way in the same run
// and writes them to a file. Unthrottled, the driver's rate is printed
// beside the bare reader's; with the far end paced as a 115200 line, each
// is printed as a fraction of the line's pace.
// The machines are shared and noisy: compare the ratio more than the rates.
//
//   sondrel_bench --benchmark_filter=FileTransfer
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_pty.h"
#include "device/receiver_driver.h"
#include "platform/serial_device.h"
#include "ports/serial_port.h"
#include "receiver/checksum.h"
#include "receiver/data_transfer.h"
#include "receiver/kvl_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kComNumber = 92;
constexpr std::uint32_t kBlock = 2048;
constexpr std::size_t kFileBytes = 1 << 20;
// A 115200 line carries 10 bits a byte; the paced file is a few seconds of it.
constexpr double kLineBytesPerSecond = 115200.0 / 10;
constexpr std::size_t kPacedFileBytes = 12 * kBlock + 700;
constexpr std::size_t kLineChunk = 64;
constexpr int kWaitMs = 5000;
constexpr std::int32_t kStartTransferCommand = 21;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Opened raw on the slave, as a receiver's line is.
class Pty : public BenchPty {
 public:
  Pty() : BenchPty(false) {
    if (ok()) makeSlaveRaw(false);
  }
};

bool WriteAll(int fd, const unsigned char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, kWaitMs);
      continue;
    }
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Bytes leave no faster than a line of the given rate carries them; a rate
// of 0 is no line at all.
class Line {
 public:
  explicit Line(double bytesPerSecond) : rate_(bytesPerSecond) {}
  bool write(int fd, const unsigned char* data, std::size_t n) {
    if (rate_ <= 0) return WriteAll(fd, data, n);
    while (n > 0) {
      const std::size_t chunk = std::min(n, kLineChunk);
      freeAt_ = std::max(freeAt_, Clock::now());
      std::this_thread::sleep_until(freeAt_);
      if (!WriteAll(fd, data, chunk)) return false;
      freeAt_ += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(chunk) / rate_));
      data += chunk;
      n -= chunk;
    }
    return true;
  }

 private:
  double rate_;
  Clock::time_point freeAt_ = Clock::now();
};

// One byte, or -1 after kWaitMs.
int ReadByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) <= 0) return -1;
  unsigned char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

// The blocks of the file, each with its chained CRC, as a receiver sends them.
std::vector<std::vector<unsigned char>> Blocks(const std::vector<unsigned char>& file) {
  std::vector<std::vector<unsigned char>> out;
  std::uint16_t chain = 0;
  for (std::size_t at = 0, n = 0;; ++n) {
    const std::size_t rest = file.size() - at;
    const bool last = rest <= kBlock;
    const std::size_t count = last ? rest : kBlock;
    const std::uint16_t field = static_cast<std::uint16_t>(last ? count : n);
    std::vector<unsigned char> block = {static_cast<unsigned char>(last ? 4 : 2),
                                        static_cast<unsigned char>(field & 0xFF),
                                        static_cast<unsigned char>(field >> 8)};
    block.insert(block.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + count));
    block.resize(3 + kBlock, 0);
    chain = ReceiverCrc16(block.data(), block.size(), chain);
    block.push_back(static_cast<unsigned char>(chain & 0xFF));
    block.push_back(static_cast<unsigned char>(chain >> 8));
    block.push_back(3);
    out.push_back(std::move(block));
    at += count;
    if (last) break;
  }
  return out;
}

// Sends the blocks one by one, each after an ACK (a NAK sends it again);
// the first goes on the start byte, whose arrival goes into started. False
// on anything else.
bool ServeBlocks(int fd, const std::vector<std::vector<unsigned char>>& blocks, double pace,
                 Clock::time_point& started) {
  Line line(pace);
  std::size_t i = 0;
  int first = ReadByte(fd);
  while (first == '\r' || first == '\n') first = ReadByte(fd);  // the get line's end
  if (first != 21) return false;
  started = Clock::now();
  while (i < blocks.size()) {
    if (!line.write(fd, blocks[i].data(), blocks[i].size())) return false;
    const int answer = ReadByte(fd);
    if (answer == 6)
      ++i;
    else if (answer != 21)
      return false;
  }
  return true;
}

// Reads lines from the master until one starts with the text after its tag.
bool AwaitLine(int fd, const std::string& start) {
  std::string line;
  for (;;) {
    const int c = ReadByte(fd);
    if (c < 0) return false;
    if (c == '\n' || c == '\r') {
      if (line.find(start) != std::string::npos) return true;
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
}

class EndSink : public IReceiverDeviceSink {
 public:
  bool OnMessage(CMessageBase*) override { return true; }
  void OnTransferEvent(CMessageBase& message) override {
    const auto& event = static_cast<const CDataTransferEvent&>(message);
    if (event.kind != CDataTransferEvent::kCompleted && event.kind != CDataTransferEvent::kInformation)
      return;
    std::scoped_lock guard(lock_);
    ended_ = true;
    completed_ = event.kind == CDataTransferEvent::kCompleted;
    signal_.notify_all();
  }
  bool waitEnd() {
    std::unique_lock guard(lock_);
    return signal_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return ended_; }) && completed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  bool ended_ = false;
  bool completed_ = false;
};

// Seconds of a download: the whole of it, and its blocks alone (from the
// start byte the taker sends).
struct Span {
  double whole = 0;
  double blocks = 0;
};

// The driver's download of the file: from the get line's reply to the
// final ACK at the far end.
bool TimeDriver(const std::vector<std::vector<unsigned char>>& blocks, std::size_t size, double pace,
                Span& span) {
  Pty pty;
  const auto port = pty.openAsComPort(kComNumber);
  if (!port) return false;
  EndSink sink;
  CKVLReceiver receiver;
  receiver.SetPort(port);
  receiver.SetStatusSink(&sink);
  receiver.SetConnectionStatus(ECS_DEV_FOUND);
  std::thread loop([&] { receiver.Run(); });

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("sondrel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  DataTransferParams params;
  params.files = {"/bench"};
  params.localFolder = folder;
  params.blockSize = kBlock;
  params.word2 = 1;
  receiver.PostCommand(CReceiverCommand(kStartTransferCommand, new DataTransferParams(params)));
  bool ok = AwaitLine(pty.master(), "get,/log/bench:");
  const Clock::time_point start = Clock::now();
  Clock::time_point started = start;
  const std::string reply = "RE00E%DTP_DOWNLOAD%";
  ok = ok && WriteAll(pty.master(), reinterpret_cast<const unsigned char*>(reply.data()), reply.size()) &&
       ServeBlocks(pty.master(), blocks, pace, started);
  const Clock::time_point end = Clock::now();
  span.whole = Seconds(end - start);
  span.blocks = Seconds(end - started);
  ok = ok && sink.waitEnd();
  ok = ok && std::filesystem::file_size(folder / "bench") == size;
  receiver.PostCommand(CReceiverCommand(0));
  loop.join();
  receiver.SetStatusSink(nullptr);
  platform::SetComPortPath(kComNumber, "");
  std::filesystem::remove_all(folder);
  return ok;
}

// The same blocks to a bare reader on the slave that answers each with an
// ACK and writes what the block carries to a file, flushed at the end.
bool TimeAnchor(const std::vector<std::vector<unsigned char>>& blocks, std::size_t size, double pace,
                Span& span) {
  Pty pty;
  if (!pty.ok()) return false;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("sondrel-bench-anchor-" + std::to_string(::getpid()));
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  std::atomic<bool> readerOk{true};
  std::thread reader([&] {
    const unsigned char start = 21, ack = 6;
    std::vector<unsigned char> frame(kBlock + 6);
    std::size_t left = size;
    if (!WriteAll(pty.slave(), &start, 1)) readerOk = false;
    for (std::size_t i = 0; i < blocks.size() && readerOk; ++i) {
      std::size_t got = 0;
      while (got < frame.size()) {
        pollfd p{pty.slave(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) {
          readerOk = false;
          return;
        }
        const ssize_t n = ::read(pty.slave(), frame.data() + got, frame.size() - got);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      const std::size_t count = std::min<std::size_t>(left, kBlock);
      if (!WriteAll(out, frame.data() + 3, count)) readerOk = false;
      left -= count;
      if (i + 1 == blocks.size() && ::fsync(out) != 0) readerOk = false;
      if (!WriteAll(pty.slave(), &ack, 1)) readerOk = false;
    }
  });
  const Clock::time_point start = Clock::now();
  Clock::time_point started = start;
  const bool ok = ServeBlocks(pty.master(), blocks, pace, started);
  const Clock::time_point end = Clock::now();
  span.whole = Seconds(end - start);
  span.blocks = Seconds(end - started);
  reader.join();
  const bool closed = ::close(out) == 0;
  const bool whole = std::filesystem::file_size(path) == size;
  std::filesystem::remove(path);
  return ok && readerOk && closed && whole;
}

std::vector<unsigned char> FileOf(std::size_t size) {
  std::vector<unsigned char> file(size);
  for (std::size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<unsigned char>((i * 131 + i / 977) & 0xFF);
  return file;
}

std::size_t LineBytes(const std::vector<std::vector<unsigned char>>& blocks) {
  std::size_t n = 0;
  for (const auto& block : blocks) n += block.size();
  return n;
}

void BM_FileTransfer_Download(benchmark::State& state) {
  const std::vector<unsigned char> file = FileOf(kFileBytes);
  const auto blocks = Blocks(file);
  double driver = 0, anchor = 0, driverBlocks = 0, anchorBlocks = 0;
  for (auto _ : state) {
    Span d, a;
    if (!TimeDriver(blocks, file.size(), 0, d) || !TimeAnchor(blocks, file.size(), 0, a)) {
      state.SkipWithError("the transfer did not complete");
      return;
    }
    driver += d.whole;
    anchor += a.whole;
    driverBlocks += d.blocks;
    anchorBlocks += a.blocks;
    state.SetIterationTime(d.whole);
  }
  const double mib = static_cast<double>(file.size()) * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["driver_MiB_s"] = mib / driver;
  state.counters["file_pty_MiB_s"] = mib / anchor;
  state.counters["driver_x_file_pty"] = driver > 0 ? anchor / driver : 0;
  // The whole file holds the paced gap between the get line and the start
  // byte, which the bare reader does not keep; the blocks alone leave it out.
  state.counters["blocks_x_file_pty"] = driverBlocks > 0 ? anchorBlocks / driverBlocks : 0;
}

// The far end paced as a 115200 line: the time the line needs for the
// frames alone, over the time the download took.
void BM_FileTransfer_Download115200(benchmark::State& state) {
  const std::vector<unsigned char> file = FileOf(kPacedFileBytes);
  const auto blocks = Blocks(file);
  double driver = 0, anchor = 0;
  for (auto _ : state) {
    Span d, a;
    if (!TimeDriver(blocks, file.size(), kLineBytesPerSecond, d) ||
        !TimeAnchor(blocks, file.size(), kLineBytesPerSecond, a)) {
      state.SkipWithError("the transfer did not complete");
      return;
    }
    driver += d.whole;
    anchor += a.whole;
    state.SetIterationTime(d.whole);
  }
  const double line = static_cast<double>(LineBytes(blocks)) / kLineBytesPerSecond *
                      static_cast<double>(state.iterations());
  state.counters["driver_x_line"] = driver > 0 ? line / driver : 0;
  state.counters["file_pty_x_line"] = anchor > 0 ? line / anchor : 0;
}

BENCHMARK(BM_FileTransfer_Download)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTransfer_Download115200)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
