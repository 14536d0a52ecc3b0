#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "receiver/message_stream.h"

namespace {

using K = CKVLMessage;

void Put(std::vector<unsigned char>& out, const std::vector<unsigned char>& frame) {
  out.insert(out.end(), frame.begin(), frame.end());
}

std::string Binary(std::mt19937& random, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

// A receiver's output at 10 Hz, epoch after epoch: positions and other binary
// messages, satellite status texts, CRC-checked raw data, the epoch end, now
// and then a reply to a command and an NMEA sentence the stream skips.
const std::vector<unsigned char>& RecordedStream() {
  static const std::vector<unsigned char> bytes = [] {
    std::mt19937 random(20240601);
    std::vector<unsigned char> out;
    const std::string status = ",GPS,08," + std::string(8 * 24, '1') + "@";
    for (int epoch = 0; out.size() < (4u << 20); ++epoch) {
      Put(out, BuildKVLFrame("PG", K::CS_BINARY, Binary(random, 29)));
      Put(out, BuildKVLFrame("VG", K::CS_BINARY, Binary(random, 17)));
      Put(out, BuildKVLFrame("SP", K::CS_BINARY, Binary(random, 41)));
      Put(out, BuildKVLFrame("SG", K::CS_BINARY, Binary(random, 17)));
      Put(out, BuildKVLFrame("PS", K::CS_BINARY, Binary(random, 8)));
      Put(out, BuildKVLFrame("SS", K::CS_BINARY, Binary(random, 30)));
      Put(out, BuildKVLFrame("rD", K::CS_CRC16, Binary(random, 600 + random() % 400)));
      for (const char* id : {"WS", "QS", "LS", "BS", "GS"}) Put(out, BuildKVLFrame(id, K::CS_TEXT, status));
      Put(out, BuildKVLFrame("||", K::CS_BINARY, ""));
      if (epoch % 10 == 0) {
        Put(out, BuildKVLFrame("RE", K::CS_NONE, "%GET_POS%" + std::to_string(epoch)));
        out.push_back('\r');
        out.push_back('\n');
      }
      if (epoch % 50 == 0) {
        const std::string nmea = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
        out.insert(out.end(), nmea.begin(), nmea.end());
      }
    }
    return out;
  }();
  return bytes;
}

// Port-sized appends, each followed by taking every message out.
void BM_CutRecordedStream(benchmark::State& state) {
  const auto& bytes = RecordedStream();
  const int chunk = static_cast<int>(state.range(0));
  CKVLMessageBuffer stream;
  std::int64_t messages = 0;
  for (auto _ : state) {
    stream.Clear();
    for (std::size_t at = 0; at < bytes.size();) {
      const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), bytes.size() - at));
      if (!stream.AppendData(bytes.data() + at, n)) state.SkipWithError("buffer full");
      at += static_cast<std::size_t>(n);
      bool needMore = false;
      while (CKVLMessage* m = stream.ParseNextMessage(needMore)) {
        benchmark::DoNotOptimize(m);
        ++messages;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CutRecordedStream)->Arg(4096);

// The floor: one memchr pass over the same bytes, counting line ends.
void BM_MemchrSameBytes(benchmark::State& state) {
  const auto& bytes = RecordedStream();
  for (auto _ : state) {
    std::size_t count = 0;
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size();
    while (p < end) {
      const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (hit == nullptr) break;
      ++count;
      p = static_cast<const unsigned char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MemchrSameBytes);

}  // namespace
