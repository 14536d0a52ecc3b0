#include "receiver/message_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/command_line.h"

namespace {

constexpr int kHead = CKVLMessage::kHeadLength;
constexpr std::uint8_t kNoRow = 0xFF;
constexpr std::int32_t kReplyId = 2;
constexpr std::int32_t kErrorReplyId = 3;
constexpr std::int32_t kChunkId = 6;

// An echoed line is a command line, which never passes its buffer.
static_assert(CKVLEchoMessageBuffer::kMaxEchoLineLength == kvl_command::kLineBufferSize);

bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

std::atomic<std::uint32_t> lastMessageTick{0};

// The first built-in row of every two-byte id, so that a position is tried
// against all rows with one look-up. Rows of one id share the length test,
// so the first row deciding is the same as trying them in order. Beside it,
// what an inner frame of each row proves (see InnerFrameAt).
struct RowIndex {
  enum Proof : std::uint8_t { kNothing, kWhenComplete, kWhenChecked };
  std::array<std::uint8_t, 65536> row;
  std::vector<Proof> proof;
  std::vector<CKVLMessage::ECheckSumType> kind;
  std::vector<std::int32_t> numericId;
  RowIndex() {
    row.fill(kNoRow);
    const auto rows = KVLBuiltInDescriptors();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const KVLDescriptorRow& d = rows[i];
      const CKVLMessage::ECheckSumType k = KVLCheckSumKindOf(d.numericId);
      const bool reply = d.numericId == kReplyId || d.numericId == kErrorReplyId;
      kind.push_back(k);
      numericId.push_back(d.numericId);
      proof.push_back(reply ? kWhenComplete : k != CKVLMessage::CS_NONE ? kWhenChecked : kNothing);
      if (d.idText[0] == '\0') break;  // the terminating row ends the search
      const unsigned key =
          static_cast<unsigned char>(d.idText[0]) << 8 | static_cast<unsigned char>(d.idText[1]);
      if (row[key] == kNoRow) row[key] = static_cast<std::uint8_t>(i);
    }
  }
};

const RowIndex& Index() {
  static const RowIndex index;
  return index;
}

}  // namespace

// ---- CKVLMessageStream ----------------------------------------------------

CKVLMessageStream::CKVLMessageStream(std::uint32_t capacityBytes)
    : capacity(std::clamp<std::uint32_t>(capacityBytes, 1, 0x7FFFFFFF)), writePos(0), readPos(0) {
  LoadDescriptors();
  buffer.assign(capacity, 0);
  CreateMessagePrototypes();
}

CKVLMessageStream::~CKVLMessageStream() { DestroyPrototypes(); }

void CKVLMessageStream::LoadDescriptors() {
  const auto rows = KVLBuiltInDescriptors();
  descriptors.clear();
  descriptors.reserve(rows.size());
  for (const KVLDescriptorRow& row : rows) {
    Descriptor d{};
    d.idText[0] = row.idText[0];
    d.idText[1] = row.idText[0] != '\0' ? row.idText[1] : '\0';
    d.hasId = row.idText[0] != '\0';
    d.numericId = row.numericId;
    descriptors.push_back(std::move(d));
  }
}

void CKVLMessageStream::CreateMessagePrototypes() {
  for (Descriptor& d : descriptors) d.prototype = CreateKVLMessage(d.numericId);
}

void CKVLMessageStream::DestroyPrototypes() {
  for (Descriptor& d : descriptors) d.prototype.reset();
}

std::uint32_t CKVLMessageStream::GetLastMessageTickCount() {
  return lastMessageTick.load(std::memory_order_relaxed);
}

CKVLMessageStream::Spot CKVLMessageStream::HeadAt(std::int32_t pos, int& row, std::int32_t& frameEnd) const {
  if (writePos - pos < kHead) return Spot::NeedMore;
  const unsigned char* p = buffer.data() + pos;
  const std::uint8_t r = Index().row[static_cast<unsigned>(p[0]) << 8 | p[1]];
  if (r == kNoRow) return Spot::None;
  const int L = CKVLMessage::ReadLength(p + 2);
  // A frame that can never fit the buffer would wait for its body forever.
  if (L < 0 || L + kHead > static_cast<std::int32_t>(capacity) - 1) return Spot::None;
  row = r;
  frameEnd = pos + kHead + L;
  return Spot::Frame;
}

CKVLMessageStream::Spot CKVLMessageStream::InnerFrameAt(std::int32_t pos, std::int32_t outerEnd) const {
  int row = 0;
  std::int32_t end = 0;
  // Too few bytes for a head: none fits inside a complete outer frame, and an
  // incomplete one waits anyway.
  if (HeadAt(pos, row, end) != Spot::Frame || end > outerEnd) return Spot::None;
  const RowIndex& index = Index();
  const auto proof = index.proof[static_cast<std::size_t>(row)];
  if (proof == RowIndex::kNothing) return Spot::None;
  if (end > writePos) return Spot::NeedMore;  // it completes before the outer frame does
  if (proof == RowIndex::kWhenComplete) return Spot::Frame;
  return KVLFramePassesCheck(index.kind[static_cast<std::size_t>(row)], buffer.data() + pos,
                             static_cast<std::size_t>(end - pos))
             ? Spot::Frame
             : Spot::None;
}

std::int32_t CKVLMessageStream::PastEchoLine(std::int32_t pos) const {
  if (!skipsEchoLines || buffer[pos] != '%') return pos;
  const std::int32_t limit =
      std::min<std::int32_t>(writePos, pos + CKVLEchoMessageBuffer::kMaxEchoLineLength);
  const auto first = buffer.begin() + pos;
  const auto lineEnd = std::find_if(first, buffer.begin() + limit, IsLineEnd);
  if (lineEnd == buffer.begin() + limit)
    return writePos - pos < CKVLEchoMessageBuffer::kMaxEchoLineLength ? -1 : pos + 1;
  std::int32_t next = static_cast<std::int32_t>(lineEnd - buffer.begin());
  while (next < writePos && IsLineEnd(buffer[next])) ++next;
  return next;
}

int CKVLMessageStream::Search(std::int32_t& pos, std::int32_t& frameEnd) const {
  while (pos < writePos - 1) {
    const std::int32_t pastEcho = PastEchoLine(pos);
    if (pastEcho < 0) return -1;
    if (pastEcho != pos) {
      pos = pastEcho;
      continue;
    }
    int row = 0;
    std::int32_t end = 0;
    const Spot head = HeadAt(pos, row, end);
    if (head == Spot::NeedMore) return -1;
    if (head == Spot::Frame) {
      const Spot inner = InnerFrameAt(pos + 1, end);
      if (inner == Spot::NeedMore) return -1;
      if (inner == Spot::None) {
        if (end > writePos) return -1;
        frameEnd = end;
        return row;
      }
      // The head was made by a stray byte in front of the inner frame.
    }
    ++pos;
  }
  return -1;
}

bool CKVLMessageStream::HoldsCompleteFrame() const {
  std::int32_t pos = readPos;
  std::int32_t frameEnd = 0;
  return Search(pos, frameEnd) >= 0;
}

bool CKVLMessageStream::ResumesAfterHead(int row, std::int32_t frameEnd) const {
  const RowIndex& index = Index();
  const auto r = static_cast<std::size_t>(row);
  // Frames that carry no check, or failed only their least length, were
  // real frames; a chunk's body is not the receiver's to search.
  if (index.kind[r] == CKVLMessage::CS_NONE || index.numericId[r] == kChunkId) return false;
  return !KVLFramePassesCheck(index.kind[r], buffer.data() + readPos, static_cast<std::size_t>(frameEnd - readPos));
}

CKVLMessage* CKVLMessageStream::DecodeAt(int row, std::int32_t frameEnd) {
  CKVLMessage* prototype = descriptors[static_cast<std::size_t>(row)].prototype.get();
  if (prototype == nullptr) return nullptr;
  if (prototype->id() == 4)
    if (auto* epoch = dynamic_cast<CKVLMessage_EpochEnd*>(prototype))
      epoch->setSequenceNumber(TakeEpochSequenceNumber());
  lastMessageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
  prototype->decodeFrame(buffer.data() + readPos, static_cast<std::size_t>(frameEnd - readPos));
  return prototype->isValid() ? prototype : nullptr;
}

void CKVLMessageStream::SkipLineEnds() {
  while (readPos < writePos && IsLineEnd(buffer[readPos])) ++readPos;
}

void CKVLMessageStream::CompactPastMark() {
  if (static_cast<std::uint64_t>(writePos) >= static_cast<std::uint64_t>(capacity) * 4 / 5 && readPos > 0)
    Compact();
}

CKVLMessage* CKVLMessageStream::ParseNextMessage(bool& needMore) {
  if (readPos == writePos) return nullptr;
  needMore = false;
  for (;;) {
    std::int32_t frameEnd = 0;
    const int row = Search(readPos, frameEnd);
    if (row < 0) {
      needMore = true;
      // Bytes dropped on the way must not keep the space the rest of a frame needs.
      CompactPastMark();
      return nullptr;
    }
    CKVLMessage* result = DecodeAt(row, frameEnd);
    readPos = result == nullptr && ResumesAfterHead(row, frameEnd) ? readPos + 1 : frameEnd;
    SkipLineEnds();
    CompactPastMark();
    if (result != nullptr || readPos == writePos) return result;
  }
}

void CKVLMessageStream::RewindIfDrained() {
  if (readPos == writePos) readPos = writePos = 0;
}

bool CKVLMessageStream::AppendData(const unsigned char* data, int count) {
  RewindIfDrained();
  if (data == nullptr || count < 1 || count > GetFreeSpace()) return false;
  std::memcpy(buffer.data() + writePos, data, static_cast<std::size_t>(count));
  writePos += count;
  return true;
}

bool CKVLMessageStream::Consume(int count) {
  if (count < 0 || count > GetUnreadCount()) return false;
  readPos += count;
  return true;
}

bool CKVLMessageStream::CommitWrite(int count) {
  if (count < 0 || count > GetFreeSpace()) return false;
  writePos += count;
  return true;
}

void CKVLMessageStream::Clear() { readPos = writePos = 0; }

void CKVLMessageStream::Compact() {
  const std::int32_t unread = writePos - readPos;
  if (readPos > 0 && unread > 0)
    std::memmove(buffer.data(), buffer.data() + readPos, static_cast<std::size_t>(unread));
  readPos = 0;
  writePos = unread;
}

// ---- Buffers --------------------------------------------------------------

CKVLMessageBuffer::CKVLMessageBuffer() : CKVLMessageStream(kCapacity) {}

CKVLEchoMessageBuffer::CKVLEchoMessageBuffer() { skipsEchoLines = true; }

// ---- CKVLBlockQueueStream -------------------------------------------------

CKVLBlockQueueStream::CKVLBlockQueueStream(std::uint32_t capacityBytes)
    : CKVLMessageStream(capacityBytes), blockOffset(0) {}

CKVLBlockQueueStream::~CKVLBlockQueueStream() { blocks.clear(); }

void CKVLBlockQueueStream::PushBlock(std::shared_ptr<const std::vector<unsigned char>> block) {
  if (block && !block->empty()) blocks.push_back(std::move(block));
}

bool CKVLBlockQueueStream::ReadFromPort(vrn::comm::vrn_ports::IByteSource& port) {
  RewindIfDrained();
  const int free = GetFreeSpace();
  if (free < 1) return false;
  int added = 0;
  if (blocks.empty()) {
    const vrn::comm::vrn_ports::AsyncTimer timer(kPortReadWaitMs);
    added = port.receiveFast(GetWritePointer(), static_cast<unsigned int>(free), timer);
    if (added > free) {
      VRN_GUARD_FAIL("port returned more bytes than asked for");
      added = 0;
    }
  } else {
    const std::vector<unsigned char>& front = *blocks.front();
    const std::size_t count =
        std::min<std::size_t>(front.size() - blockOffset, static_cast<std::size_t>(free));
    std::memcpy(GetWritePointer(), front.data() + blockOffset, count);
    blockOffset += static_cast<std::uint32_t>(count);
    if (blockOffset >= front.size()) {
      blocks.pop_front();
      blockOffset = 0;
    }
    added = static_cast<int>(count);
  }
  if (added < 1) return false;
  writePos += added;
  return true;
}

// ---- Frame builder --------------------------------------------------------

std::vector<unsigned char> BuildKVLFrame(std::string_view id, CKVLMessage::ECheckSumType kind,
                                         std::string_view payload) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t extra = 0;
  switch (kind) {
    case CKVLMessage::CS_BINARY:
      extra = 1;
      break;
    case CKVLMessage::CS_TEXT:
    case CKVLMessage::CS_CRC16:
      extra = 2;
      break;
    case CKVLMessage::CS_NONE:
      break;
    default:
      return {};
  }
  const std::size_t L = payload.size() + extra;
  if (id.size() != 2 || L > static_cast<std::size_t>(CKVLMessage::kMaxBodyLength)) return {};
  std::vector<unsigned char> frame;
  frame.reserve(L + kHead);
  frame.insert(frame.end(), id.begin(), id.end());
  frame.push_back(static_cast<unsigned char>(kDigits[(L >> 8) & 0xF]));
  frame.push_back(static_cast<unsigned char>(kDigits[(L >> 4) & 0xF]));
  frame.push_back(static_cast<unsigned char>(kDigits[L & 0xF]));
  frame.insert(frame.end(), payload.begin(), payload.end());
  switch (kind) {
    case CKVLMessage::CS_BINARY:
      frame.push_back(VrnCheckValue8(frame.data(), frame.size()));
      break;
    case CKVLMessage::CS_TEXT: {
      const std::uint8_t e = VrnCheckValue8(frame.data(), frame.size());
      frame.push_back(static_cast<unsigned char>(kDigits[e >> 4]));
      frame.push_back(static_cast<unsigned char>(kDigits[e & 0xF]));
      break;
    }
    case CKVLMessage::CS_CRC16: {
      const std::uint16_t crc = ReceiverCrc16(frame.data(), frame.size(), 0);
      frame.push_back(static_cast<unsigned char>(crc & 0xFF));
      frame.push_back(static_cast<unsigned char>(crc >> 8));
      break;
    }
    default:
      break;
  }
  return frame;
}
