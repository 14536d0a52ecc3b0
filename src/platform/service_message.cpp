/*
 * Frames, checks and reads service messages. ServiceMessage::feed is a state machine that moves
 * through header, payload and trailer as bytes arrive in pieces of any size, and keeps its place
 * between calls; the Read functions then pick fields out of the payload. A finished object takes
 * no more bytes until it is reset. In the other direction the request builders all go through
 * BuildServiceMessage, which writes into the caller's buffer.
 */
#include "platform/service_message.h"

#include <algorithm>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/crc16.h"

namespace qfutils {
namespace {

std::size_t BuildRequest(std::span<std::uint8_t> buffer, std::int32_t command, std::span<const std::uint8_t> payload) {
  return BuildServiceMessage(buffer, command, 0, kServiceResponseId, payload);
}

}  // namespace

std::uint16_t ServiceChecksum(std::span<const std::uint8_t> bytes) { return platform::Crc16(bytes, 0xFFFF); }

ServiceMessage::ServiceMessage(int /*kind*/) { head_.reserve(kServiceHeaderSize); }

void ServiceMessage::reset() { *this = ServiceMessage(); }

std::size_t ServiceMessage::feed(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && header_ == 0) {
    const std::uint8_t b = bytes[at++];
    if (head_.empty() && b != kServiceSync0) continue;
    // In 5A 5A A5 the second 5A is not stored but the first stays, so A5 still completes the pair.
    if (head_.size() == 1 && b != kServiceSync1) {
      if (b != kServiceSync0) head_.clear();  // a repeated first sync byte may start the header
      continue;
    }
    head_.push_back(b);
    if (head_.size() < kServiceHeaderSize) continue;
    platform::ByteReader r(head_);
    r.skip(2);
    const std::uint8_t version = r.u8();
    const std::uint8_t responseId = r.u8();
    const std::int32_t command = r.i32();
    const std::int32_t response = r.i32();
    const std::uint32_t length = r.u32();
    // Tested before any header field is stored, so a refused header leaves none behind and the
    // reserve below stays within kMaxServicePayload. The search goes on after these 16 bytes.
    if (length > kMaxServicePayload) {  // not a header of ours: look for the next one
      head_.clear();
      continue;
    }
    version_ = version;
    responseId_ = responseId;
    command_ = command;
    response_ = response;
    payloadLength_ = length;
    header_ = 1;
    payload_.reserve(length);
    // The payload step below would mark an empty payload done only once a further byte arrived.
    if (length == 0) payloadDone_ = 1;
  }
  if (header_ != 0 && payloadDone_ == 0 && at < bytes.size()) {
    // With 10 payload bytes due, 4 held and 8 at hand, this takes 6 and leaves 2 for the trailer.
    const std::size_t take = std::min<std::size_t>(payloadLength_ - payload_.size(), bytes.size() - at);
    payload_.insert(payload_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    if (payload_.size() == payloadLength_) payloadDone_ = 1;
  }
  while (payloadDone_ != 0 && trailer_ == 0 && at < bytes.size()) {
    tail_[tailCount_++] = bytes[at++];
    if (tailCount_ < kServiceTrailerSize) continue;
    trailer_ = 1;
    // Starting from the header's checksum gives the same result as one run over header and
    // payload. Trailer bytes 34 12 read as 0x1234. A mismatch still completes the message, so
    // callers must ask checksumValid separately.
    const std::uint16_t crc = platform::Crc16(payload_, ServiceChecksum(head_));
    checksumValid_ = (tail_[0] | tail_[1] << 8) == crc ? 1 : 0;
  }
  return bytes.size() - at;
}

bool ReadServiceError(const ServiceMessage& message, std::int32_t& errorCode, std::int32_t& errorSubcode) {
  if (!message.isComplete()) return false;
  platform::ByteReader r(message.payload());
  const std::int32_t code = r.i32();
  const std::int32_t subcode = r.i32();
  // The outputs are stored only after both reads succeeded, which takes 8 payload bytes.
  if (!r.ok()) return false;
  errorCode = code;
  errorSubcode = subcode;
  return true;
}

bool ReadServicePorts(const ServiceMessage& message, std::uint32_t& settingsPort, std::uint32_t& streamPort) {
  if (!message.isComplete()) return false;
  platform::ByteReader r(message.payload());
  // Steps over the error code and subcode, so the payload needs at least 16 bytes.
  r.skip(8);
  const std::uint32_t settings = r.u32();
  const std::uint32_t stream = r.u32();
  if (!r.ok()) return false;
  settingsPort = settings;
  streamPort = stream;
  return true;
}

std::uint32_t ReadServiceU32(std::span<const std::uint8_t> bytes) {
  platform::ByteReader r(bytes);
  const std::uint32_t value = r.u32();
  // A stored 0 and too few bytes look the same to the caller.
  return r.ok() ? value : 0;
}

std::size_t BuildServiceMessage(std::span<std::uint8_t> buffer, std::int32_t command, std::int32_t response,
                                std::uint8_t responseId, std::span<const std::uint8_t> payload) {
  // Limiting the payload first keeps the sum below from overflowing and the cast to 32 bits
  // lossless.
  if (payload.size() > kMaxServicePayload) return 0;
  const std::size_t length = kServiceHeaderSize + payload.size() + kServiceTrailerSize;
  if (buffer.size() < length) return 0;
  platform::ByteWriter out(buffer);
  out.u8(kServiceSync0).u8(kServiceSync1).u8(kServiceVersion).u8(responseId);
  out.i32(command).i32(response).u32(static_cast<std::uint32_t>(payload.size())).bytes(payload);
  // The checksum is taken before the trailer is written, so it covers header and payload only.
  out.u16(ServiceChecksum(out.written()));
  return length;
}

// The message is 16 + 1 + 2 = 19 bytes long.
std::size_t BuildLoginRequest(std::span<std::uint8_t> buffer, bool login) {
  const std::uint8_t flag = login ? 1 : 0;
  return BuildRequest(buffer, kServiceLoginCommand, {&flag, 1});
}

std::size_t BuildKeepAliveRequest(std::span<std::uint8_t> buffer) {
  return BuildRequest(buffer, kServiceKeepAliveCommand, {});
}

std::size_t BuildSparseScanRequest(std::span<std::uint8_t> buffer, bool on) {
  const std::uint8_t flag = on ? 1 : 0;
  return BuildRequest(buffer, kServiceSparseScanCommand, {&flag, 1});
}

std::size_t BuildStreamRequest(std::span<std::uint8_t> buffer, bool on) {
  const std::uint8_t flag = on ? 1 : 0;
  return BuildRequest(buffer, kServiceStreamCommand, {&flag, 1});
}

}  // namespace qfutils
