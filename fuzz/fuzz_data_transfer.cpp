// File transfer with a receiver: the blocks a download takes in, the reply
// bytes an upload waits on, and the size reply, all from the line. What a
// transfer makes of the bytes must not depend on how the line split them.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "receiver/data_transfer.h"
#include "receiver/message_stream.h"

namespace {

namespace fs = std::filesystem;

// Steps the driver takes on the bytes at hand, until they are used up or the
// file ends. Results, blocks built and messages decoded go into seen.
struct Run {
  std::string seen;
  bool ended = false;
};

void Note(Run& run, const char* what, std::int32_t r) {
  run.seen += what;
  run.seen += std::to_string(r);
  run.seen += ' ';
}

// A reply at the read position: the driver decodes it as a message.
bool TakeMessage(Run& run, CKVLMessageStream& stream) {
  bool needMore = false;
  CKVLMessage* m = stream.ParseNextMessage(needMore);
  stream.Compact();
  if (m == nullptr) return !needMore && stream.GetUnreadCount() > 0;
  Note(run, "m", m->id());
  return true;
}

void DownloadSteps(Run& run, CDataTransfer& transfer, CKVLMessageStream& stream) {
  for (int guard = 0; guard < 100000 && !run.ended; ++guard) {
    const std::int32_t r = transfer.ReceiveBlock(stream);
    if (r == CDataTransfer::kNeedMore) return;
    // A reply still coming is asked for again: only its message is noted.
    if (r != CDataTransfer::kNoBlock) Note(run, "d", r);
    switch (r) {
      case CDataTransfer::kBlockReady:
      case CDataTransfer::kDamaged:
        break;
      case CDataTransfer::kNoBlock:
        if (!TakeMessage(run, stream)) return;
        break;
      default:
        run.ended = true;
        return;
    }
  }
  if (!run.ended) std::abort();  // the steps stopped making progress
}

void UploadSteps(Run& run, CDataTransfer& transfer, CKVLMessageStream& stream) {
  for (int guard = 0; guard < 100000 && !run.ended; ++guard) {
    std::vector<std::uint8_t> block;
    const std::int32_t r = transfer.PrepareBlock(stream, block);
    if (r == CDataTransfer::kNeedMore) return;
    if (r == CDataTransfer::kNoBlock && stream.GetUnreadCount() == 0) return;
    if (r != CDataTransfer::kNoBlock) Note(run, "u", r);
    if (r == CDataTransfer::kBlockReady) {
      if (block.size() != transfer.GetBlockFrameSize()) std::abort();
      run.seen.append(block.begin(), block.end());
    } else if (r == CDataTransfer::kNoBlock) {
      if (!TakeMessage(run, stream)) return;
    } else {
      run.ended = true;
      return;
    }
  }
  if (!run.ended) std::abort();
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One transfer over the line bytes, given in pieces (or at once).
std::string Transfer(bool upload, std::int32_t blockSize, std::uint32_t announced, const fs::path& folder,
                     const std::vector<std::uint8_t>& line, std::uint8_t seed, bool atOnce) {
  static CKVLMessageBuffer stream;
  stream.Clear();
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  DataTransferParams params;
  params.mode = upload ? CDataTransfer::kUpload : CDataTransfer::kDownload;
  params.blockSize = blockSize;
  params.localFolder = folder;
  const fs::path source = folder / "up.bin";
  if (upload) {
    std::ofstream out(source, std::ios::binary);
    for (int i = 0; i < 200; ++i) out.put(static_cast<char>('a' + i % 26));
    params.files = {source};
  } else {
    params.files = {fs::path("down.bin")};
  }
  Run run;
  {
    CDataTransfer transfer;
    transfer.SetParameters(params);
    if (!transfer.SelectNextFile()) std::abort();
    if (!upload) {
      if (announced != 0) transfer.SetAnnouncedSize(announced);
      if (!transfer.StartLocalTarget(false)) std::abort();
    }
    fuzzsupport::Splitter split(seed);
    for (std::size_t at = 0; at < line.size() && !run.ended;) {
      const std::size_t n = atOnce ? line.size() : split.next(line.size() - at);
      if (!stream.AppendData(line.data() + at, static_cast<int>(n))) std::abort();
      at += n;
      if (upload)
        UploadSteps(run, transfer, stream);
      else
        DownloadSteps(run, transfer, stream);
    }
    run.seen += "|" + std::to_string(transfer.GetReceivedSize());
  }
  if (!upload) run.seen += "|" + Contents(folder / "down.bin");
  fs::remove_all(folder, ec);
  return run.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = CDataTransfer::ParseSizeText(text)) {
    const std::size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string_view::npos || text[from] < '0' || text[from] > '9') std::abort();
  }
  if (size < 4 || size > 8192) return 0;
  // Byte 0 seeds the split, byte 1 the block size, byte 2 the mode and the
  // announced size. The rest is a script: a byte with the top bit set makes
  // a well-formed download block (the next block's worth of bytes, a last
  // block when bit 6 is set, its count in the low bits); any other byte n
  // copies the next n bytes onto the line as they are.
  const std::uint8_t seed = data[0];
  const std::int32_t blockSize = 1 + data[1] % 48;
  const bool upload = (data[2] & 1) != 0;
  const std::uint32_t announced = (data[2] & 2) != 0 ? data[3] : 0;
  std::vector<std::uint8_t> line;
  std::uint16_t number = 0;
  std::uint16_t chain = 0;
  for (std::size_t at = 4; at < size;) {
    const std::uint8_t op = data[at++];
    if ((op & 0x80) != 0) {
      const bool last = (op & 0x40) != 0;
      const std::uint16_t count = static_cast<std::uint16_t>((op & 0x3F) % (blockSize + 1));
      const std::uint16_t field = last ? count : number;
      std::vector<std::uint8_t> block = {
          static_cast<std::uint8_t>(last ? CDataTransfer::kBlockLast : CDataTransfer::kBlockMore),
          static_cast<std::uint8_t>(field & 0xFF), static_cast<std::uint8_t>(field >> 8)};
      for (std::int32_t i = 0; i < blockSize; ++i) block.push_back(at < size ? data[at++] : 0);
      chain = DataBlockCrc(block.data(), block.size(), chain);
      block.push_back(static_cast<std::uint8_t>(chain & 0xFF));
      block.push_back(static_cast<std::uint8_t>(chain >> 8));
      block.push_back(CDataTransfer::kEtx);
      line.insert(line.end(), block.begin(), block.end());
      ++number;
    } else {
      for (std::uint8_t i = 0; i < op && at < size; ++i) line.push_back(data[at++]);
    }
  }
  if (line.empty() || line.size() >= CKVLMessageBuffer::kCapacity) return 0;
  const fs::path base = fuzzsupport::TempFolder();
  const std::string whole = Transfer(upload, blockSize, announced, base / "whole", line, seed, true);
  const std::string split = Transfer(upload, blockSize, announced, base / "split", line, seed, false);
  if (whole != split) {
    if (std::getenv("FUZZ_SHOW") != nullptr)
      std::fprintf(stderr, "whole [%s]\nsplit [%s]\n", whole.c_str(), split.c_str());
    std::abort();
  }
  return 0;
}
