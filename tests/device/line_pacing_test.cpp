#include "device/line_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct PaceRow {
  const char* what;
  std::size_t characters;
  std::int64_t baud;
  std::uint32_t pauseMs;
};

TEST(LinePacing, TenBitTimesACharacterPlus20Ms) {
  const PaceRow rows[] = {
      {"40 at 115200", 40, 115200, 23},
      {"40 at 9600", 40, 9600, 61},
      {"nothing to send", 0, 9600, 20},
      {"no rate counts as 1200", 40, 0, 40 * 10000 / 1200 + 20},
      {"a negative rate counts as 1200", 40, -1, 40 * 10000 / 1200 + 20},
      {"a slow rate is its own", 40, 600, 40 * 10000 / 600 + 20},
      // 500000 x 10000 wraps at 32 bits before the division.
      {"in 32-bit arithmetic", 500000, 9600, (500000ull * 10000 % (1ull << 32)) / 9600 + 20},
  };
  for (const PaceRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(TenBitLinePauseMs(row.characters, static_cast<int>(row.baud)), row.pauseMs);
  }
}

TEST(LinePacing, EightBitTimesACharacterPlus20Ms) {
  const PaceRow rows[] = {
      {"40 at 115200", 40, 115200, 22},
      {"40 at 9600", 40, 9600, 53},
      {"nothing to send", 0, 9600, 20},
      {"no rate, no pause", 40, 0, 0},
      {"a negative rate below 0, no pause", 40, -1, 0},
      {"a negative rate above 0", 1, -1000, 12},
      {"no floor for a slow rate", 40, 600, 40 * 8000 / 600 + 20},
  };
  for (const PaceRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EightBitLinePauseMs(row.characters, row.baud), row.pauseMs);
  }
}

}  // namespace
