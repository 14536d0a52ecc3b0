#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "receiver/checksum.h"
#include "receiver/message_stream.h"

// Each figure is printed beside its anchors, measured in the same run over the
// same bytes: memchr (a pass that looks at every byte and does little else)
// and memcpy. "x_memchr" and "x_memcpy" are the figure divided by them.

namespace {

using K = CKVLMessage;
using BenchClock = std::chrono::steady_clock;

double SecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Bytes per second of pass(), which handles `bytes` bytes, over passes that
// fill about 50 ms.
template <class Pass>
double RateOf(std::size_t bytes, Pass&& pass) {
  const auto start = BenchClock::now();
  std::int64_t passes = 0;
  double seconds = 0;
  do {
    pass();
    ++passes;
    seconds = SecondsSince(start);
  } while (seconds < 0.05 || passes < 3);
  return static_cast<double>(passes) * static_cast<double>(bytes) / seconds;
}

// One memchr pass over the bytes, counting line ends.
double MemchrRate(const std::vector<unsigned char>& bytes) {
  return RateOf(bytes.size(), [&] {
    std::size_t count = 0;
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size();
    while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++count;
      p = static_cast<const unsigned char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(count);
  });
}

// The bytes copied in pieces of `piece` into a buffer of the stream's size,
// starting again at its front when the next piece does not fit.
double MemcpyRate(const std::vector<unsigned char>& bytes, std::size_t piece) {
  std::vector<unsigned char> into(CKVLMessageBuffer::kCapacity);
  return RateOf(bytes.size(), [&] {
    std::size_t to = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      if (to + n > into.size()) to = 0;
      std::memcpy(into.data() + to, bytes.data() + at, n);
      to += n;
    }
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  });
}

void ReportAgainstMemcpy(benchmark::State& state, double rate, double memcpyRate) {
  state.counters["memcpy_B/s"] = memcpyRate;
  state.counters["x_memcpy"] = rate / memcpyRate;
}

void ReportAgainstAnchors(benchmark::State& state, double rate, double memchrRate, double memcpyRate) {
  state.counters["memchr_B/s"] = memchrRate;
  state.counters["x_memchr"] = rate / memchrRate;
  ReportAgainstMemcpy(state, rate, memcpyRate);
}

std::vector<unsigned char> RandomBytes(std::mt19937& random, std::size_t n) {
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

std::string Binary(std::mt19937& random, std::size_t n) {
  const auto bytes = RandomBytes(random, n);
  return std::string(bytes.begin(), bytes.end());
}

// Printable text that ends in the "@" of a text-checked payload.
std::string Text(std::mt19937& random, std::size_t n) {
  std::string s(n, '@');
  for (std::size_t i = 0; i + 1 < n; ++i) s[i] = static_cast<char>(' ' + random() % 94);
  return s;
}

struct MixedSample {
  std::vector<unsigned char> bytes;
  std::int64_t frames = 0;
};

// A receiver's mixed output: binary frames with the 8-bit check, text frames
// with its hex form, CRC-checked raw data, each 64 B to 4 KB long and spread
// evenly on a log scale, and a reply to a command after every eighth frame.
const MixedSample& MixedStream() {
  static const MixedSample sample = [] {
    std::mt19937 random(20240601);
    std::uniform_real_distribution<double> logSize(std::log(64.0), std::log(4096.0));
    MixedSample s;
    auto put = [&s](const std::vector<unsigned char>& frame) {
      s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
      ++s.frames;
    };
    for (int i = 0; s.bytes.size() < (4u << 20); ++i) {
      const auto size = static_cast<std::size_t>(std::exp(logSize(random)));  // the whole frame
      const std::size_t head = K::kHeadLength;
      switch (i % 3) {
        case 0:
          put(BuildKVLFrame("SS", K::CS_BINARY, Binary(random, size - head - 1)));
          break;
        case 1:
          put(BuildKVLFrame("WS", K::CS_TEXT, Text(random, size - head - 2)));
          break;
        default:
          put(BuildKVLFrame("rD", K::CS_CRC16, Binary(random, size - head - 2)));
          break;
      }
      if (i % 8 == 7) {
        put(BuildKVLFrame("RE", K::CS_NONE, "%GET_POS%" + std::to_string(i)));
        s.bytes.push_back('\r');
        s.bytes.push_back('\n');
      }
    }
    return s;
  }();
  return sample;
}

// A message that checks its frame as every decode begins and reads none of
// its fields: a stream of these does the framing alone.
class CheckOnlyMessage final : public CKVLMessage {
 public:
  explicit CheckOnlyMessage(std::int32_t numericId) : numericId(numericId) {}
  std::int32_t id() const override { return numericId; }
  void decode(const unsigned char* frame) override { valid = checkedBody(frame).has_value(); }

 private:
  std::int32_t numericId;
};

// The listeners' stream with every prototype replaced by a check-only one.
class FramingOnlyBuffer final : public CKVLMessageBuffer {
 public:
  FramingOnlyBuffer() {
    for (Descriptor& d : descriptors)
      if (d.prototype) d.prototype = std::make_unique<CheckOnlyMessage>(d.numericId);
  }
};

// Reads of range(0) bytes, each followed by taking every message out.
template <class Stream>
void ParseMixedStream(benchmark::State& state) {
  const MixedSample& sample = MixedStream();
  const auto& bytes = sample.bytes;
  const auto read = static_cast<std::size_t>(state.range(0));
  Stream stream;
  const auto start = BenchClock::now();
  for (auto _ : state) {
    stream.Clear();
    std::int64_t messages = 0;
    for (std::size_t at = 0; at < bytes.size(); at += read) {
      const int n = static_cast<int>(std::min(read, bytes.size() - at));
      if (!stream.AppendData(bytes.data() + at, n)) state.SkipWithError("buffer full");
      bool needMore = false;
      while (CKVLMessage* m = stream.ParseNextMessage(needMore)) {
        benchmark::DoNotOptimize(m);
        ++messages;
      }
    }
    if (messages != sample.frames) {
      state.SkipWithError("not every frame taken");
      break;
    }
  }
  const double rate =
      static_cast<double>(state.iterations()) * static_cast<double>(bytes.size()) / SecondsSince(start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  ReportAgainstAnchors(state, rate, MemchrRate(bytes), MemcpyRate(bytes, read));
}

// The framing alone: frames found, cut out and checked, no field decoded.
void BM_FrameMixedStream(benchmark::State& state) { ParseMixedStream<FramingOnlyBuffer>(state); }
BENCHMARK(BM_FrameMixedStream)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime();

// The framing and the decoding of every message, as a listener's stream does both.
void BM_DecodeMixedStream(benchmark::State& state) { ParseMixedStream<CKVLMessageBuffer>(state); }
BENCHMARK(BM_DecodeMixedStream)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime();

// A check over blocks of range(0) bytes, against memcpy of the same blocks.
template <class Check>
void CheckOverBlocks(benchmark::State& state, Check check) {
  std::mt19937 random(5);
  const auto block = static_cast<std::size_t>(state.range(0));
  const auto bytes = RandomBytes(random, block);
  const auto start = BenchClock::now();
  for (auto _ : state) benchmark::DoNotOptimize(check(bytes.data(), block));
  const double rate =
      static_cast<double>(state.iterations()) * static_cast<double>(block) / SecondsSince(start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
  // Enough blocks per anchor pass that the pass loop is not what is measured.
  std::vector<unsigned char> blocks;
  while (blocks.size() < (256u << 10)) blocks.insert(blocks.end(), bytes.begin(), bytes.end());
  ReportAgainstMemcpy(state, rate, MemcpyRate(blocks, block));
}

void BM_Checksum8(benchmark::State& state) { CheckOverBlocks(state, VrnChecksum8); }
BENCHMARK(BM_Checksum8)->Arg(64)->Arg(4096)->UseRealTime();

void BM_Crc16(benchmark::State& state) {
  CheckOverBlocks(state, [](const unsigned char* data, std::size_t n) { return ReceiverCrc16(data, n, 0); });
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace
