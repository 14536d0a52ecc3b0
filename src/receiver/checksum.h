#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

// The receiver's checks: the 8-bit rotate-XOR fold of command lines and
// stream frames, and the one CRC-16 of kind-2 frames and file transfer.

// Rotation left by two bits within a byte: the step of the fold.
constexpr std::uint8_t RotateLeft2(std::uint8_t c) {
  return static_cast<std::uint8_t>(((c << 2) | (c >> 6)) & 0xFF);
}

// c = rotl2(c) ^ b for every byte, from 0; no bytes give 0.
SONDREL_API std::uint8_t VrnChecksum8(const unsigned char* data, std::size_t count);

// What a sender appends: the fold rotated once more. Appending it as a byte
// makes the fold over the whole run 0.
SONDREL_API std::uint8_t VrnCheckValue8(const unsigned char* data, std::size_t count);

// The CRC-16 of kind-2 frames and file transfer: platform::Crc16 (polynomial
// 0x1021, no reflection, no final XOR). init chains consecutive blocks;
// "123456789" from 0 gives 0x31C3.
SONDREL_API std::uint16_t ReceiverCrc16(const unsigned char* data, std::size_t count, std::uint16_t init = 0);
