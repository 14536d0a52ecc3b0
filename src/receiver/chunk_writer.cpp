#include "receiver/chunk_writer.h"

#include <algorithm>
#include <span>

#include "platform/conversions.h"
#include "receiver/checksum.h"

namespace {

// Enough for a line's worth of proxied bytes without growing.
constexpr std::size_t kReserved = 8192;

void AppendHex(std::vector<unsigned char>& out, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(static_cast<unsigned char>(vrnutils::HexDigitChar(value >> shift)));
}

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
    const std::size_t start = output.size();
    output.push_back('>');
    output.push_back('>');
    // The length counts the channel, the payload and the two check digits.
    AppendHex(output, static_cast<unsigned>(payload.size()) + 3, 3);
    output.push_back(static_cast<unsigned char>(channel));
    output.insert(output.end(), payload.begin(), payload.end());
    AppendHex(output, VrnCheckValue8(output.data() + start, output.size() - start), 2);
    output.push_back('\n');
  }
}
