#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/export.h"

// The scanning station's binary service messages: requests, the two
// responses of every exchange, and the framing of its point-stream packets.
// The number after a name is the product library's ordinal.
//
// One message, numbers little-endian:
//   header (16 bytes): 0x5A 0xA5, version (1), response identifier (u8),
//                      command number (i32), response number (i32; 0 in a
//                      request), payload length (u32, at most kMaxServicePayload)
//   payload:           payload length bytes; a response's starts with its
//                      error code and subcode (i32 each)
//   trailer (2 bytes): CRC-16 (polynomial 0x1021, start 0xFFFF, no
//                      reflection) of header and payload, low byte first
// A stream packet is one such message sent in parts: the header, then the
// payload (8 info bytes and the point data), then the trailer.
namespace qfutils {

inline constexpr std::uint8_t kServiceSync0 = 0x5A;
inline constexpr std::uint8_t kServiceSync1 = 0xA5;
inline constexpr std::uint8_t kServiceVersion = 1;
inline constexpr std::uint8_t kServiceResponseId = 0xAA;
inline constexpr std::size_t kServiceHeaderSize = 16;
inline constexpr std::size_t kServiceTrailerSize = 2;
inline constexpr std::uint32_t kMaxServicePayload = 65536;
// The size of the request buffers the station helper builds into.
inline constexpr std::size_t kServiceRequestBufferSize = 1024;

inline constexpr std::int32_t kServiceLoginCommand = 10000;
inline constexpr std::int32_t kServiceKeepAliveCommand = 15000;
inline constexpr std::int32_t kServiceSparseScanCommand = 9009;
inline constexpr std::int32_t kServiceStreamCommand = 13002;

// The checksum of the trailer.
SONDREL_API std::uint16_t ServiceChecksum(std::span<const std::uint8_t> bytes);

// A message taken in from bytes that arrive in pieces.
class SONDREL_API ServiceMessage {
 public:
  // 4 (kind 0, the only kind), 33 is the destructor.
  explicit ServiceMessage(int kind = 0);

  // 654. Forgets everything taken in.
  void reset();
  // 644. Takes in bytes up to the end of the message and answers how many
  // at the end it did not take (all of them once the message is complete).
  // Bytes before a header's sync pair are skipped, and so is a header whose
  // payload length is over the limit.
  std::size_t feed(std::span<const std::uint8_t> bytes);

  // The three completion bytes: non-zero once the header, the payload and
  // the trailer are in.
  std::uint8_t headerComplete() const { return header_; }
  std::uint8_t payloadComplete() const { return payloadDone_; }
  std::uint8_t trailerComplete() const { return trailer_; }
  bool isComplete() const { return header_ != 0 && payloadDone_ != 0 && trailer_ != 0; }

  // Header fields, 0 until the header is in.
  std::uint8_t version() const { return version_; }
  std::uint8_t responseId() const { return responseId_; }
  std::int32_t commandNumber() const { return command_; }
  std::int32_t responseNumber() const { return response_; }
  // Non-zero when the trailer matched the header and payload.
  std::uint8_t checksumValid() const { return checksumValid_; }
  // What came of the payload so far.
  std::span<const std::uint8_t> payload() const { return payload_; }

 private:
  std::vector<std::uint8_t> head_;  // header bytes so far
  std::vector<std::uint8_t> payload_;
  std::uint8_t tail_[kServiceTrailerSize] = {};
  std::size_t tailCount_ = 0;
  std::uint32_t payloadLength_ = 0;
  std::uint8_t header_ = 0;
  std::uint8_t payloadDone_ = 0;
  std::uint8_t trailer_ = 0;
  std::uint8_t version_ = 0;
  std::uint8_t responseId_ = 0;
  std::int32_t command_ = 0;
  std::int32_t response_ = 0;
  std::uint8_t checksumValid_ = 0;
};

// 643. The error code and subcode at the start of a complete message's
// payload; false (outputs untouched) when it is not complete or too short.
SONDREL_API bool ReadServiceError(const ServiceMessage& message, std::int32_t& errorCode,
                                  std::int32_t& errorSubcode);
// 642. The two port numbers (u32 each) after the error fields of a login
// response: the settings port, then the stream port.
SONDREL_API bool ReadServicePorts(const ServiceMessage& message, std::uint32_t& settingsPort,
                                  std::uint32_t& streamPort);
// 565. The little-endian 32-bit value of the first 4 bytes; 0 when fewer.
SONDREL_API std::uint32_t ReadServiceU32(std::span<const std::uint8_t> bytes);

// A whole message into buffer; its length, or 0 when it does not fit or
// the payload is over the limit.
SONDREL_API std::size_t BuildServiceMessage(std::span<std::uint8_t> buffer, std::int32_t command,
                                            std::int32_t response, std::uint8_t responseId,
                                            std::span<const std::uint8_t> payload);

// Requests with response identifier 0xAA, payload as given; each answers
// its length (0 when the buffer is too small).
// 631. Login (flag 1) or logout (flag 0), one flag byte.
SONDREL_API std::size_t BuildLoginRequest(std::span<std::uint8_t> buffer, bool login);
// 632. Keep-alive, no payload.
SONDREL_API std::size_t BuildKeepAliveRequest(std::span<std::uint8_t> buffer);
// 636. Sparse scan on or off, one flag byte.
SONDREL_API std::size_t BuildSparseScanRequest(std::span<std::uint8_t> buffer, bool on);
// 637. Point stream on or off, one flag byte.
SONDREL_API std::size_t BuildStreamRequest(std::span<std::uint8_t> buffer, bool on);

}  // namespace qfutils
