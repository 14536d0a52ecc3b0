// A receiver file download over a pseudo-terminal: the driver's own loop
// takes blocks from a far end that serves them as a receiver does (one
// block, then wait for the answer byte), beside a bare reader on a second
// pseudo-terminal that takes the same blocks the same way in the same run.
// The machines are shared and noisy: compare the ratio more than the rates.
//
//   sondrel_bench --benchmark_filter=FileTransfer
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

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
using vrn::comm::vrn_ports::CWCE_RS232Port;

constexpr unsigned kComNumber = 92;
constexpr std::uint32_t kBlock = 2048;
constexpr std::size_t kFileBytes = 1 << 20;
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
// the first goes on the start byte. False on anything else.
bool ServeBlocks(int fd, const std::vector<std::vector<unsigned char>>& blocks) {
  std::size_t i = 0;
  int first = ReadByte(fd);
  while (first == '\r' || first == '\n') first = ReadByte(fd);  // the get line's end
  if (first != 21) return false;
  while (i < blocks.size()) {
    if (!WriteAll(fd, blocks[i].data(), blocks[i].size())) return false;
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

// The driver's download of the file: from the get line's reply to the
// final ACK at the far end.
bool TimeDriver(const std::vector<std::vector<unsigned char>>& blocks, std::size_t size, double& seconds) {
  Pty pty;
  if (!pty.ok()) return false;
  platform::SetComPortPath(kComNumber, pty.path());
  auto port = std::make_shared<CWCE_RS232Port>();
  if (!port->open(L"COM92:", false, nullptr)) return false;
  pty.closeSlave();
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
  const std::string reply = "RE00E%DTP_DOWNLOAD%";
  ok = ok && WriteAll(pty.master(), reinterpret_cast<const unsigned char*>(reply.data()), reply.size()) &&
       ServeBlocks(pty.master(), blocks);
  seconds = Seconds(Clock::now() - start);
  ok = ok && sink.waitEnd();
  ok = ok && std::filesystem::file_size(folder / "bench") == size;
  receiver.PostCommand(CReceiverCommand(0));
  loop.join();
  receiver.SetStatusSink(nullptr);
  platform::SetComPortPath(kComNumber, "");
  std::filesystem::remove_all(folder);
  return ok;
}

// The same blocks to a bare reader on the slave that answers each with an ACK.
bool TimeAnchor(const std::vector<std::vector<unsigned char>>& blocks, double& seconds) {
  Pty pty;
  if (!pty.ok()) return false;
  std::atomic<bool> readerOk{true};
  std::thread reader([&] {
    const unsigned char start = 21, ack = 6;
    std::vector<unsigned char> frame(kBlock + 6);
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
      if (!WriteAll(pty.slave(), &ack, 1)) readerOk = false;
    }
  });
  const Clock::time_point start = Clock::now();
  const bool ok = ServeBlocks(pty.master(), blocks);
  seconds = Seconds(Clock::now() - start);
  reader.join();
  return ok && readerOk;
}

void BM_FileTransfer_Download(benchmark::State& state) {
  std::vector<unsigned char> file(kFileBytes);
  for (std::size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<unsigned char>((i * 131 + i / 977) & 0xFF);
  const auto blocks = Blocks(file);
  double driver = 0, anchor = 0;
  for (auto _ : state) {
    double d = 0, a = 0;
    if (!TimeDriver(blocks, file.size(), d) || !TimeAnchor(blocks, a)) {
      state.SkipWithError("the transfer did not complete");
      return;
    }
    driver += d;
    anchor += a;
    state.SetIterationTime(d);
  }
  const double mib = static_cast<double>(file.size()) * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["driver_MiB_s"] = mib / driver;
  state.counters["raw_pty_MiB_s"] = mib / anchor;
  state.counters["driver_x_raw"] = anchor > 0 ? (mib / driver) / (mib / anchor) : 0;
}

BENCHMARK(BM_FileTransfer_Download)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
