#include "platform/crc16.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SONDREL_CRC16_FOLD 1
#endif

namespace platform {
namespace {

// Bytes taken per step: the table loads bound the speed, and 16 ran faster
// than 8 or 32.
constexpr std::size_t kSlice = 16;

// table[k][b]: the CRC of byte b followed by k zero bytes, from 0.
constexpr auto kTables = [] {
  std::array<std::array<std::uint16_t, 256>, kSlice> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned v = b << 8;
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) != 0 ? (v << 1) ^ 0x1021 : v << 1;
    table[0][b] = static_cast<std::uint16_t>(v);
  }
  for (std::size_t k = 1; k < kSlice; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = table[k - 1][b];
      table[k][b] = static_cast<std::uint16_t>((prev << 8) ^ table[0][prev >> 8]);
    }
  return table;
}();

unsigned TableCrc(const std::uint8_t* data, std::size_t count, unsigned crc) {
  // MSB first, the register enters as the first two bytes of a step; every
  // byte of the step is then looked up by its distance from the step's end.
  const auto& t = kTables;
  std::size_t i = 0;
  for (; count - i >= kSlice; i += kSlice) {
    const std::uint8_t* p = data + i;
    unsigned next = t[kSlice - 1][p[0] ^ (crc >> 8)] ^ t[kSlice - 2][p[1] ^ (crc & 0xFF)];
    for (std::size_t k = 2; k < kSlice; ++k) next ^= t[kSlice - 1 - k][p[k]];
    crc = next;
  }
  for (; i < count; ++i) crc = t[0][data[i] ^ (crc >> 8)] ^ ((crc << 8) & 0xFFFF);
  return crc;
}

#ifdef SONDREL_CRC16_FOLD

// Carry-less multiplication folds many bytes a step into 16-byte
// remainders, several times faster than the tables. A block is loaded byte
// reversed, so that bit i of the register is the coefficient of x^i and the
// first byte's top bit the highest; a remainder A = h x^64 + l moved d bits
// on becomes h (x^(d+64) mod P) + l (x^d mod P), at most 80 bits wide.
// Four remainders take 64 bytes a step; with 32-byte registers, eight take 128.

#define SONDREL_FOLD_TARGET __attribute__((target("pclmul,ssse3")))
#define SONDREL_WIDE_FOLD_TARGET __attribute__((target("pclmul,ssse3,vpclmulqdq,avx2")))

constexpr std::size_t kFoldBlock = 16;
constexpr std::size_t kFoldLanes = 4;
constexpr std::size_t kFoldStep = kFoldBlock * kFoldLanes;
constexpr std::size_t kWideFoldStep = 2 * kFoldStep;

// x^n mod (x^16 + 0x1021).
constexpr long long PowerOfX(std::size_t n) {
  std::uint32_t r = 1;
  for (std::size_t i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000) != 0) r ^= 0x11021;
  }
  return r;
}

SONDREL_FOLD_TARGET __m128i Reversed(__m128i a) {
  return _mm_shuffle_epi8(a, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

SONDREL_FOLD_TARGET __m128i LoadReversed(const std::uint8_t* p) {
  return Reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The constants that move a remainder on by `bytes` (h's in the high lane, l's in the low).
template <std::size_t bytes>
SONDREL_FOLD_TARGET __m128i MoveBy() {
  constexpr long long high = PowerOfX(bytes * 8 + 64);
  constexpr long long low = PowerOfX(bytes * 8);
  return _mm_set_epi64x(high, low);
}

SONDREL_FOLD_TARGET __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

// A starting value is the same as one XORed into the first two bytes.
SONDREL_FOLD_TARGET __m128i StartValue(unsigned init) {
  const std::uint64_t high = std::uint64_t{init} << 48;
  return _mm_set_epi64x(static_cast<long long>(high), 0);
}

// The CRC from the remainder a of the bytes before `at`: the remainder's
// bytes, first byte first, then the bytes left, whole blocks folded in first.
[[gnu::always_inline]] SONDREL_FOLD_TARGET inline unsigned Finish(__m128i a, const std::uint8_t* data,
                                                                  std::size_t at, std::size_t count) {
  const __m128i byBlock = MoveBy<kFoldBlock>();
  for (; count - at >= kFoldBlock; at += kFoldBlock)
    a = _mm_xor_si128(Fold(a, byBlock), LoadReversed(data + at));
  alignas(16) std::uint8_t rest[kFoldBlock];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), Reversed(a));
  return TableCrc(data + at, count - at, TableCrc(rest, kFoldBlock, 0));
}

// The CRC of count bytes (kFoldStep or more) from init.
SONDREL_FOLD_TARGET unsigned FoldedCrc(const std::uint8_t* data, std::size_t count, unsigned init) {
  const __m128i byStep = MoveBy<kFoldStep>();
  const __m128i byBlock = MoveBy<kFoldBlock>();
  __m128i lane[kFoldLanes];
  for (std::size_t j = 0; j < kFoldLanes; ++j) lane[j] = LoadReversed(data + j * kFoldBlock);
  lane[0] = _mm_xor_si128(lane[0], StartValue(init));
  std::size_t at = kFoldStep;
  for (; count - at >= kFoldStep; at += kFoldStep)
    for (std::size_t j = 0; j < kFoldLanes; ++j)
      lane[j] = _mm_xor_si128(Fold(lane[j], byStep), LoadReversed(data + at + j * kFoldBlock));
  __m128i a = lane[0];
  for (std::size_t j = 1; j < kFoldLanes; ++j) a = _mm_xor_si128(Fold(a, byBlock), lane[j]);
  return Finish(a, data, at, count);
}

// Two blocks, each byte reversed in its own half.
SONDREL_WIDE_FOLD_TARGET __m256i LoadTwoReversed(const std::uint8_t* p) {
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

// The CRC of count bytes (kWideFoldStep or more) from init.
SONDREL_WIDE_FOLD_TARGET unsigned WideFoldedCrc(const std::uint8_t* data, std::size_t count, unsigned init) {
  const __m256i byStep = _mm256_broadcastsi128_si256(MoveBy<kWideFoldStep>());
  const __m128i byBlock = MoveBy<kFoldBlock>();
  __m256i lane[kFoldLanes];
  for (std::size_t j = 0; j < kFoldLanes; ++j) lane[j] = LoadTwoReversed(data + j * 2 * kFoldBlock);
  lane[0] = _mm256_xor_si256(lane[0], _mm256_zextsi128_si256(StartValue(init)));
  std::size_t at = kWideFoldStep;
  for (; count - at >= kWideFoldStep; at += kWideFoldStep)
    for (std::size_t j = 0; j < kFoldLanes; ++j) {
      const __m256i moved = _mm256_xor_si256(_mm256_clmulepi64_epi128(lane[j], byStep, 0x11),
                                             _mm256_clmulepi64_epi128(lane[j], byStep, 0x00));
      lane[j] = _mm256_xor_si256(moved, LoadTwoReversed(data + at + j * 2 * kFoldBlock));
    }
  __m128i a = _mm256_castsi256_si128(lane[0]);
  a = _mm_xor_si128(Fold(a, byBlock), _mm256_extracti128_si256(lane[0], 1));
  for (std::size_t j = 1; j < kFoldLanes; ++j) {
    a = _mm_xor_si128(Fold(a, byBlock), _mm256_castsi256_si128(lane[j]));
    a = _mm_xor_si128(Fold(a, byBlock), _mm256_extracti128_si256(lane[j], 1));
  }
  return Finish(a, data, at, count);
}

bool CanFold() {
  static const bool can =
      (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3"));
  return can;
}

bool CanFoldWide() {
  static const bool can = CanFold() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return can;
}

#endif

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t init) {
#ifdef SONDREL_CRC16_FOLD
  if (bytes.size() >= kWideFoldStep && CanFoldWide())
    return static_cast<std::uint16_t>(WideFoldedCrc(bytes.data(), bytes.size(), init));
  if (bytes.size() >= kFoldStep && CanFold())
    return static_cast<std::uint16_t>(FoldedCrc(bytes.data(), bytes.size(), init));
#endif
  return static_cast<std::uint16_t>(TableCrc(bytes.data(), bytes.size(), init));
}

}  // namespace platform
