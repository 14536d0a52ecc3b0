#pragma once

#include <cstddef>
#include <cstdint>

// How long a driver waits after a line went out, so that the instrument has
// taken it in before the next one: the line's transmission time at the
// port's rate plus 20 ms. 0 means no pause.

// Ten bit times a character (start bit, eight data bits, stop bit); a rate
// below 1 (a port without one) counts as 1200 baud. In unsigned 32-bit
// arithmetic, as the receiver has always been paced.
constexpr std::uint32_t TenBitLinePauseMs(std::size_t characters, int baud) {
  const auto rate = static_cast<std::uint32_t>(baud < 1 ? 1200 : baud);
  return static_cast<std::uint32_t>(characters) * 10000u / rate + 20u;
}

// Eight bit times a character, in signed arithmetic: no pause on a port
// without a rate (0), nor where a negative rate takes the result to 0 or
// below.
constexpr std::uint32_t EightBitLinePauseMs(std::size_t characters, std::int64_t baud) {
  if (baud == 0) return 0;
  const std::int64_t ms = static_cast<std::int64_t>(characters) * 8000 / baud + 20;
  return ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
}
