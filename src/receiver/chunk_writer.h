#pragma once

#include <cstdint>
#include <vector>

#include "platform/export.h"

// Wraps a byte buffer into chunk frames for one channel: ">>", three
// upper-case hex digits of (payload length + 3), the channel character, at
// most 128 payload bytes, the two-digit rotated check and LF.
class SONDREL_API CKVLChunkWriter {
 public:
  static constexpr unsigned kChunkPayload = 128;
  // A frame around n payload bytes is n + kFrameOverhead bytes long.
  static constexpr unsigned kFrameOverhead = 9;

  CKVLChunkWriter(char channel, unsigned chunkSize);
  ~CKVLChunkWriter();
  CKVLChunkWriter(const CKVLChunkWriter&) = delete;
  CKVLChunkWriter& operator=(const CKVLChunkWriter&) = delete;

  // The frames of the buffer; the reference stays valid until the next wrap
  // or the writer's end. An empty buffer gives no frames.
  const std::vector<unsigned char>& Wrap(unsigned length, const unsigned char* data);

  // The total frame length of a buffer of length bytes.
  static std::size_t WrappedLength(unsigned length);

  char GetChannel() const { return channel; }
  unsigned GetChunkSize() const { return chunkSize; }

 private:
  void WrapChunks(unsigned length, const unsigned char* data);

  char channel;
  unsigned chunkSize;
  std::vector<unsigned char> output;
};
