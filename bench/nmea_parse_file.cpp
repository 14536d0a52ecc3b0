// Writes the benchmark's mixed NMEA stream to a file, or parses a file the
// way the receiver does, in 4096-byte pieces, for timing beside other tools.
//   nmea_parse_file write <path> [megabytes]
//   nmea_parse_file parse <path>
// "parse" prints "<sentences> sentences <bytes> bytes <seconds> s".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gnss/nmea_parser.h"
#include "nmea_sample.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s write <path> [megabytes] | parse <path>\n", argv[0]);
    return 1;
  }
  const std::string mode = argv[1];
  if (mode == "write") {
    const std::size_t megabytes = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 20;
    std::size_t sentences = 0;
    const std::string bytes = nmea_sample::Generate(megabytes * 1024 * 1024, sentences);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 2;
    std::fclose(f);
    std::printf("%zu sentences %zu bytes\n", sentences, bytes.size());
    return 0;
  }
  if (mode != "parse") return 1;
  const auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(argv[2], "rb");
  if (f == nullptr) return 2;
  NmeaGpsMessageParser parser;
  std::vector<char> piece(4096);
  std::size_t total = 0, decoded = 0;
  bool needMore = false;
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), f);
    if (n == 0) break;
    total += n;
    parser.Append(piece.data(), n);
    while (parser.NextMessage(needMore) != nullptr) ++decoded;
  }
  std::fclose(f);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu sentences %zu bytes %.6f s\n", decoded, total, seconds);
  return 0;
}
