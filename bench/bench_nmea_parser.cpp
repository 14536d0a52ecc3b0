#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "gnss/nmea_parser.h"
#include "nmea_sample.h"
#include "receiver/nmea_messages.h"

// The parser over a mixed stream of 20 MB fed in 4096-byte pieces, as the
// receiver's reads hand it over, printed beside memchr over the same bytes
// in the same run ("x_memchr" is the parser's rate divided by memchr's).

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr std::size_t kSampleBytes = 20 * 1024 * 1024;
constexpr std::size_t kPiece = 4096;

struct Sample {
  std::string bytes;
  std::size_t sentences = 0;
  Sample() { bytes = nmea_sample::Generate(kSampleBytes, sentences); }
};

const Sample& TheSample() {
  static const Sample sample;
  return sample;
}

double SecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Bytes per second of one memchr pass for line ends over the sample.
double MemchrRate(const std::string& bytes) {
  const auto start = BenchClock::now();
  int passes = 0;
  do {
    std::size_t count = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++count;
      p = static_cast<const char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(count);
    ++passes;
  } while (passes < 3 || SecondsSince(start) < 0.1);
  return static_cast<double>(passes) * static_cast<double>(bytes.size()) / SecondsSince(start);
}

std::size_t ParseAll(NmeaGpsMessageParser& parser, const std::string& bytes) {
  std::size_t decoded = 0;
  bool needMore = false;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
    parser.Append(bytes.data() + at, n);
    while (parser.NextMessage(needMore) != nullptr) ++decoded;
  }
  return decoded;
}

void BM_NmeaParserMixedStream(benchmark::State& state) {
  const Sample& sample = TheSample();
  GetNmeaEpochState() = NmeaEpochState();
  std::size_t decoded = 0;
  const auto start = BenchClock::now();
  for (auto _ : state) {
    NmeaGpsMessageParser parser;
    decoded = ParseAll(parser, sample.bytes);
  }
  const double seconds = SecondsSince(start);
  if (decoded != sample.sentences) state.SkipWithError("not every sentence decoded");
  const double iterations = static_cast<double>(state.iterations());
  const double rate = iterations * static_cast<double>(sample.bytes.size()) / seconds;
  const double memchrRate = MemchrRate(sample.bytes);
  state.counters["MB/s"] = rate / 1e6;
  state.counters["sentences/s"] = iterations * static_cast<double>(decoded) / seconds;
  state.counters["memchr_MB/s"] = memchrRate / 1e6;
  state.counters["x_memchr"] = rate / memchrRate;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sample.bytes.size()));
}
BENCHMARK(BM_NmeaParserMixedStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stream of "$" without line ends: skipped in time linear in its length.
void BM_NmeaParserDollarFlood(benchmark::State& state) {
  const std::string flood(static_cast<std::size_t>(state.range(0)), '$');
  for (auto _ : state) {
    NmeaGpsMessageParser parser;
    benchmark::DoNotOptimize(ParseAll(parser, flood));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NmeaParserDollarFlood)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
