// Chunk frames carry another device's bytes inside the receiver's stream.
// Bytes wrapped into frames, with the raw input around them, must come out
// of the stream as they went in, however the stream was split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "receiver/chunk_writer.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"

namespace {

// What the stream gave: each chunk's channel and payload, and the ids of the
// other messages.
std::string Drain(CKVLMessageStream& stream) {
  std::string seen;
  bool needMore = false;
  for (int guard = 0; guard < 100000; ++guard) {
    CKVLMessage* m = stream.ParseNextMessage(needMore);
    if (m == nullptr) {
      if (needMore || stream.GetUnreadCount() == 0) return seen;
      continue;
    }
    if (!m->isValid()) std::abort();
    if (const auto* chunk = dynamic_cast<const CKVLMessage_Chunk*>(m)) {
      const auto payload = chunk->GetPayload();
      if (payload.size() > CKVLChunkWriter::kChunkPayload * 32) std::abort();
      seen += '<';
      seen += chunk->GetChannel();
      seen.append(payload.begin(), payload.end());
      seen += '>';
    } else {
      seen += "#" + std::to_string(m->id());
    }
  }
  std::abort();  // the stream stopped making progress
}

// The bytes in pieces drawn from the seed, or at once.
std::string Feed(CKVLMessageStream& stream, const std::vector<unsigned char>& bytes, std::uint8_t seed,
                 bool atOnce = false) {
  stream.Clear();
  std::string seen;
  fuzzsupport::Splitter split(seed);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = atOnce ? bytes.size() : split.next(bytes.size() - at);
    if (!stream.AppendData(bytes.data() + at, static_cast<int>(n))) std::abort();
    seen += Drain(stream);
    at += n;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Byte 0 seeds the split, byte 1 is the channel, byte 2 says where the
  // wrapped part ends; the rest is the payload.
  const std::uint8_t seed = data[0];
  const char channel = static_cast<char>(data[1]);
  const unsigned char* payload = data + 3;
  const std::size_t n = size - 3;
  if (n > 4096) return 0;
  const std::size_t cut = n == 0 ? 0 : data[2] % (n + 1);

  CKVLChunkWriter writer(channel, CKVLChunkWriter::kChunkPayload);
  const std::vector<unsigned char>& frames = writer.Wrap(static_cast<unsigned>(cut), payload);
  if (frames.size() != CKVLChunkWriter::WrappedLength(static_cast<unsigned>(cut))) std::abort();

  static CKVLMessageBuffer stream;
  static CKVLMessageBuffer whole;
  // The frames alone give back the payload, one chunk per frame.
  std::string expected;
  for (std::size_t at = 0; at < cut; at += CKVLChunkWriter::kChunkPayload) {
    expected += '<';
    expected += channel;
    expected.append(payload + at, payload + std::min(cut, at + CKVLChunkWriter::kChunkPayload));
    expected += '>';
  }
  if (!frames.empty() && Feed(stream, frames, seed) != expected) std::abort();

  // The frames and the raw rest behind them: what is decoded must not depend
  // on the split, and the frames in front must come out whole.
  std::vector<unsigned char> mixed(frames);
  mixed.insert(mixed.end(), payload + cut, payload + n);
  if (mixed.empty() || mixed.size() >= CKVLMessageBuffer::kCapacity) return 0;
  const std::string all = Feed(whole, mixed, seed, true);
  if (Feed(stream, mixed, seed) != all || all.compare(0, expected.size(), expected) != 0) std::abort();

  // A frame decoded from exactly the raw bytes, so a read past them is caught.
  CKVLMessage_Chunk chunk;
  const std::unique_ptr<unsigned char[]> exact(new unsigned char[n == 0 ? 1 : n]);
  std::copy(payload, payload + n, exact.get());
  chunk.decodeFrame(exact.get(), n);
  return 0;
}
