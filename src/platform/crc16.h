#pragma once

#include <cstdint>
#include <span>

#include "platform/export.h"

namespace platform {

// CRC-16 with polynomial 0x1021, most significant bit first, no reflection,
// no final XOR, from init: a block chained from another starts from that
// one's CRC. "123456789" gives 0x31C3 from 0 and 0x29B1 from 0xFFFF.
SONDREL_API std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t init = 0);

}  // namespace platform
