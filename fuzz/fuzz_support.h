// What the fuzz targets share: a temporary folder of their own, and the split
// of an input into pieces as a line would deliver it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// A folder made once per process (in memory where the system has it, so that
// writes cost little) and removed with what is in it when the process ends.
inline const std::string& TempFolder() {
  static const std::string folder = [] {
    static std::string made;
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/sondrel-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }();
  return folder;
}

// Piece lengths from 1 to 3 * step, drawn from the seed.
class Splitter {
 public:
  explicit Splitter(std::uint8_t seed) : state_(0x9E3779B9u ^ seed), step_(1u + seed % 64u) {}
  std::size_t next(std::size_t left) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const std::size_t n = 1 + state_ % (3 * step_);
    return n < left ? n : left;
  }

 private:
  std::uint32_t state_;
  std::uint32_t step_;
};

}  // namespace fuzzsupport
