// The raw-data log: frames per second through its handler beside a bare
// copy of the same frames into one buffer, and the stop's final write of N
// MB of finished epochs beside one write() of the same bytes to a new file
// in the same folder (no fsync in either). The goal for the write is at
// least 0.8 of the bare write; compare the ratios more than the rates.
//
//   sondrel_bench --benchmark_filter=RawDataLog
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "listeners/raw_data_log.h"
#include "platform/text_codec.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double SecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

std::unique_ptr<CKVLMessage> Decoded(std::int32_t id, std::string_view text, const std::string& payload,
                                     CKVLMessage::ECheckSumType kind = CKVLMessage::CS_NONE) {
  const std::vector<unsigned char> frame = BuildKVLFrame(text, kind, payload);
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(id);
  message->decodeFrame(frame.data(), frame.size());
  return message;
}

// One epoch as a receiver logs it: a date, a dozen measurement frames of a
// few hundred bytes, the satellites and the epoch end.
struct Epoch {
  std::vector<std::unique_ptr<CKVLMessage>> messages;
  std::size_t frameBytes = 0;  // the frames' bytes, CR LF included

  Epoch() {
    messages.push_back(Decoded(message_ids::kRD, "RD", "2024,05,01,12"));
    const std::int32_t ids[] = {message_ids::k1R, message_ids::k1P, message_ids::k2R, message_ids::k2P,
                                message_ids::krc, message_ids::kr1, message_ids::kr2, message_ids::kcp,
                                message_ids::k1p, message_ids::k2p, message_ids::kCC, message_ids::kC1};
    const char* texts[] = {"1R", "1P", "2R", "2P", "rc", "r1", "r2", "cp", "1p", "2p", "CC", "C1"};
    for (std::size_t i = 0; i < std::size(ids); ++i)
      messages.push_back(Decoded(ids[i], texts[i], std::string(400, static_cast<char>('a' + i))));
    messages.push_back(
        Decoded(message_ids::kSS, "SS", std::string(20, '\0') + "\x01", CKVLMessage::CS_BINARY));
    for (const auto& m : messages)
      frameBytes += static_cast<const CKVLFrameMessage&>(*m).getFrameCopy().size() + 2;
    messages.push_back(Decoded(message_ids::kEpochEnd, "||", "5", CKVLMessage::CS_BINARY));
  }
};

std::string TempFolder() {
  char pattern[] = "/tmp/sondrel-rawlog-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made != nullptr ? made : "/tmp";
}

void BM_RawDataLog_Handler(benchmark::State& state) {
  const std::string folder = TempFolder();
  const Epoch epoch;
  CrlRawData log(nullptr);
  if (!log.start(platform::Utf8ToWide(folder + "/handler.log"), 1000, 0, false)) {
    state.SkipWithError("no log file");
    return;
  }
  // With the header written, each epoch end queues its epoch for the writer.
  const auto jp = Decoded(message_ids::kJP, "JP", "0a,BENCH");
  const auto mf = Decoded(message_ids::kMF, "MF", "NORVO");
  log.handle(jp.get());
  log.handle(mf.get());
  std::int64_t frames = 0;
  double handlerSeconds = 0;
  double copySeconds = 0;
  std::vector<unsigned char> copy;
  for (auto _ : state) {
    auto start = BenchClock::now();
    for (int n = 0; n < 100; ++n)
      for (const auto& m : epoch.messages) log.handle(m.get());
    handlerSeconds += SecondsSince(start);
    // The bare copy: the same frames, CR LF after each, into one buffer.
    start = BenchClock::now();
    for (int n = 0; n < 100; ++n) {
      copy.clear();
      for (const auto& m : epoch.messages) {
        if (m->id() == message_ids::kEpochEnd) continue;
        const auto& frame = static_cast<const CKVLFrameMessage&>(*m).getFrameCopy();
        copy.insert(copy.end(), frame.begin(), frame.end());
        copy.push_back('\r');
        copy.push_back('\n');
      }
      benchmark::DoNotOptimize(copy.data());
    }
    copySeconds += SecondsSince(start);
    frames += 100 * static_cast<std::int64_t>(epoch.messages.size());
  }
  log.terminate();
  std::filesystem::remove_all(folder);
  state.counters["frames_s"] = static_cast<double>(frames) / handlerSeconds;
  state.counters["copy_frames_s"] = static_cast<double>(frames) / copySeconds;
  state.counters["x_copy"] = copySeconds / handlerSeconds;
}
BENCHMARK(BM_RawDataLog_Handler)->Iterations(60)->Unit(benchmark::kMillisecond);

// The log's writer never passes while the test clock would be needed, so
// the epochs wait for the stop: its final write carries all N MB at once.
void BM_RawDataLog_FinalWrite(benchmark::State& state) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  const std::string folder = TempFolder();
  const Epoch epoch;
  const std::size_t epochs = (megabytes << 20) / epoch.frameBytes;
  const auto jp = Decoded(message_ids::kJP, "JP", "0a,BENCH");
  const auto mf = Decoded(message_ids::kMF, "MF", "NORVO");
  if (epochs > CrlRawData::kWaitingEpochLimit) {
    state.SkipWithError("more epochs than wait for the writer");
    return;
  }
  double logSeconds = 0;
  double bareSeconds = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string logPath = folder + "/final.log";
    const std::string barePath = folder + "/bare.log";
    std::filesystem::remove(logPath);
    std::filesystem::remove(barePath);
    CrlRawData log(nullptr);
    if (!log.start(platform::Utf8ToWide(logPath), 1000, 0, false)) {
      state.SkipWithError("no log file");
      return;
    }
    // The header first; the writer's first pass takes it, if it has not passed yet.
    log.handle(jp.get());
    log.handle(mf.get());
    log.handle(epoch.messages.back().get());
    for (int wait = 0; wait < 100 && log.waitingEpochs() != 0; ++wait) ::usleep(1000);
    for (std::size_t n = 0; n < epochs; ++n) {
      for (const auto& m : epoch.messages) log.handle(m.get());
    }
    // The bare writer's bytes, built outside its timing as the log's were.
    std::vector<unsigned char> bare;
    bare.reserve(epochs * epoch.frameBytes + 64);
    for (const auto* m : {jp.get(), mf.get()}) {
      const auto& frame = static_cast<const CKVLFrameMessage&>(*m).getFrameCopy();
      bare.insert(bare.end(), frame.begin(), frame.end());
      bare.push_back('\r');
      bare.push_back('\n');
    }
    for (std::size_t n = 0; n < epochs; ++n)
      for (const auto& m : epoch.messages)
        if (m->id() != message_ids::kEpochEnd) {
          const auto& frame = static_cast<const CKVLFrameMessage&>(*m).getFrameCopy();
          bare.insert(bare.end(), frame.begin(), frame.end());
          bare.push_back('\r');
          bare.push_back('\n');
        }
    auto start = BenchClock::now();
    if (!log.terminate()) state.SkipWithError("the final write failed");
    logSeconds += SecondsSince(start);

    start = BenchClock::now();
    const int fd = ::open(barePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::size_t done = 0;
    while (fd >= 0 && done < bare.size()) {
      const ssize_t n = ::write(fd, bare.data() + done, bare.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    bareSeconds += SecondsSince(start);
    bytes += bare.size();
    if (std::filesystem::file_size(logPath) != bare.size()) state.SkipWithError("the log lost bytes");
  }
  std::filesystem::remove_all(folder);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  state.counters["log_MiB_s"] = mib / logSeconds;
  state.counters["write_MiB_s"] = mib / bareSeconds;
  state.counters["x_write"] = bareSeconds / logSeconds;
}
BENCHMARK(BM_RawDataLog_FinalWrite)->Arg(8)->Arg(32)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
