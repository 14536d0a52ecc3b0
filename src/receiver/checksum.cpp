#include "receiver/checksum.h"

#include <boost/crc.hpp>

std::uint8_t VrnChecksum8(const unsigned char* data, std::size_t count) {
  std::uint8_t c = 0;
  for (std::size_t i = 0; i < count; ++i) c = static_cast<std::uint8_t>(RotateLeft2(c) ^ data[i]);
  return c;
}

std::uint8_t VrnCheckValue8(const unsigned char* data, std::size_t count) {
  return RotateLeft2(VrnChecksum8(data, count));
}

std::uint16_t ReceiverCrc16(const unsigned char* data, std::size_t count, std::uint16_t init) {
  // Table-driven, MSB first: crc = table[b ^ (crc >> 8)] ^ (crc << 8).
  boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc(init);
  crc.process_bytes(data, count);
  return crc.checksum();
}
