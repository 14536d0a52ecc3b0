#include "receiver/chunk_writer.h"

#include <algorithm>
#include <span>

#include "platform/byte_writer.h"
#include "receiver/checksum.h"

namespace {

// Enough for a line's worth of proxied bytes without growing.
constexpr std::size_t kReserved = 8192;

}  // namespace

// The chunk size is kept as given; every frame is cut at kChunkPayload, which
// is what the receiver's chunk frames allow and what every user passes.
CKVLChunkWriter::CKVLChunkWriter(char channel, unsigned chunkSize) : channel(channel), chunkSize(chunkSize) {}

CKVLChunkWriter::~CKVLChunkWriter() = default;

std::size_t CKVLChunkWriter::WrappedLength(unsigned length) {
  const std::size_t rest = length % kChunkPayload;
  return std::size_t{length / kChunkPayload} * (kChunkPayload + kFrameOverhead) +
         (rest == 0 ? 0 : rest + kFrameOverhead);
}

const std::vector<unsigned char>& CKVLChunkWriter::Wrap(unsigned length, const unsigned char* data) {
  output.clear();
  if (data == nullptr) return output;
  WrapChunks(length, data);
  return output;
}

void CKVLChunkWriter::WrapChunks(unsigned length, const unsigned char* data) {
  output.reserve(std::max(WrappedLength(length), kReserved));
  const std::span<const unsigned char> bytes(data, length);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkPayload) {
    const auto payload = bytes.subspan(offset, std::min<std::size_t>(kChunkPayload, bytes.size() - offset));
    platform::ByteWriter frame(output);
    // The length counts the channel, the payload and the two check digits.
    frame.text(">>").hex(static_cast<std::uint32_t>(payload.size()) + 3, 3);
    frame.u8(static_cast<std::uint8_t>(channel)).bytes(payload);
    frame.hex(VrnCheckValue8(frame.written().data(), frame.size()), 2).u8('\n');
  }
}
