#include "receiver/message_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/byte_writer.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/command_line.h"
#include "runtime/receive_stamp.h"

namespace {

constexpr int kHead = CKVLMessage::kHeadLength;
constexpr std::uint8_t kNoRow = 0xFF;
// An echoed line is a command line, which never passes its buffer.
static_assert(CKVLEchoMessageBuffer::kMaxEchoLineLength == kvl_command::kLineBufferSize);

bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

std::atomic<std::uint32_t> lastMessageTick{0};

// The first built-in row of every two-byte id, so that a position is tried
// against all rows with one look-up. Rows of one id share the length test,
// so the first row deciding is the same as trying them in order. Beside it,
// the message row of each descriptor row.
struct RowIndex {
  std::array<std::uint8_t, 65536> row;
  std::vector<const KVLMessageRow*> message;
  // Out of line, so that the look-ups of every frame stay small.
  [[gnu::noinline, gnu::cold]] RowIndex() {
    row.fill(kNoRow);
    const auto rows = KVLBuiltInDescriptors();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const KVLDescriptorRow& d = rows[i];
      message.push_back(KVLMessageRowOf(d.numericId));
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

std::int32_t PastLineEnds(const unsigned char* bytes, std::int32_t pos, std::int32_t end) {
  while (pos < end && IsLineEnd(bytes[pos])) ++pos;
  return pos;
}

// What the bytes at a search position are: a complete frame of a row, a
// need for more bytes, or bytes that start none.
struct Spot {
  enum class Kind { Frame, NeedMore, Skip };
  Kind kind;
  int row = 0;            // Frame: the descriptor row
  std::int32_t end = 0;   // Frame: one past its last byte
  std::int32_t skip = 0;  // Skip: how many bytes
  static Spot Frame(int row, std::int32_t end) { return {Kind::Frame, row, end, 0}; }
  static Spot NeedMore() { return {Kind::NeedMore}; }
  static Spot Skip(std::int32_t count) { return {Kind::Skip, 0, 0, count}; }
};

enum class Head { None, NeedMore, Found };

// The frame grammar over the bytes a stream holds, up to writePos. It lives
// here rather than in the stream's class so that its steps inline into the
// search loop, which runs for every frame.
class FrameSearch {
 public:
  FrameSearch(const unsigned char* bytes, std::int32_t writePos, std::uint32_t capacity, bool skipsEchoLines)
      : bytes(bytes),
        writePos(writePos),
        largestFrame(static_cast<std::int32_t>(capacity) - 1),
        skipsEchoLines(skipsEchoLines) {}

  // The first frame at pos or after it, moving pos past the bytes that start
  // none: a Frame or NeedMore.
  Spot Search(std::int32_t& pos) const {
    while (pos < writePos - 1) {
      const Spot spot = LookAt(pos);
      if (spot.kind != Spot::Kind::Skip) return spot;
      pos += spot.skip;
    }
    return Spot::NeedMore();
  }

 private:
  Spot LookAt(std::int32_t pos) const {
    if (skipsEchoLines) {
      const std::int32_t pastEcho = PastEchoLine(pos);
      if (pastEcho < 0) return Spot::NeedMore();
      if (pastEcho != pos) return Spot::Skip(pastEcho - pos);
    }
    int row = 0;
    std::int32_t end = 0;
    switch (HeadAt(pos, row, end)) {
      case Head::NeedMore:
        return Spot::NeedMore();
      case Head::None:
        return Spot::Skip(1);
      case Head::Found:
        break;
    }
    switch (InnerFrameAt(pos + 1, end)) {
      case Head::NeedMore:
        return Spot::NeedMore();
      case Head::Found:
        return Spot::Skip(1);  // the head was made by a stray byte in front of the inner frame
      case Head::None:
        break;
    }
    return end > writePos ? Spot::NeedMore() : Spot::Frame(row, end);
  }

  // A head at pos: its row and where its frame ends, whether all there or not.
  Head HeadAt(std::int32_t pos, int& row, std::int32_t& frameEnd) const {
    if (writePos - pos < kHead) return Head::NeedMore;
    const unsigned char* p = bytes + pos;
    const std::uint8_t r = Index().row[static_cast<unsigned>(p[0]) << 8 | p[1]];
    if (r == kNoRow) return Head::None;
    const int L = CKVLMessage::ReadLength(p + 2);
    // A frame that can never fit the buffer would wait for its body forever.
    if (L < 0 || L + kHead > largestFrame) return Head::None;
    row = r;
    frameEnd = pos + kHead + L;
    return Head::Found;
  }

  // Found when a reply or a checked frame that passes starts at pos and ends
  // by outerEnd; NeedMore when one may but its bytes are not all there.
  Head InnerFrameAt(std::int32_t pos, std::int32_t outerEnd) const {
    int row = 0;
    std::int32_t end = 0;
    // Too few bytes for a head: none fits inside a complete outer frame, and an
    // incomplete one waits anyway.
    if (HeadAt(pos, row, end) != Head::Found || end > outerEnd) return Head::None;
    const KVLMessageRow& message = *Index().message[static_cast<std::size_t>(row)];
    const bool reply = message.family == KVLFamily::Reply || message.family == KVLFamily::ErrorReply;
    // An unchecked frame proves nothing; a reply does once it is all there.
    if (!reply && message.kind == CKVLMessage::CS_NONE) return Head::None;
    if (end > writePos) return Head::NeedMore;  // it completes before the outer frame does
    if (reply) return Head::Found;
    return KVLFramePassesCheck(message.kind, bytes + pos, static_cast<std::size_t>(end - pos)) ? Head::Found
                                                                                               : Head::None;
  }

  // Where the search goes on after the echo line at pos; pos itself when the
  // byte there starts none; -1 while the line's end has not arrived.
  std::int32_t PastEchoLine(std::int32_t pos) const {
    if (bytes[pos] != '%') return pos;
    const std::int32_t limit =
        std::min<std::int32_t>(writePos, pos + CKVLEchoMessageBuffer::kMaxEchoLineLength);
    const unsigned char* lineEnd = std::find_if(bytes + pos, bytes + limit, IsLineEnd);
    if (lineEnd == bytes + limit)
      return writePos - pos < CKVLEchoMessageBuffer::kMaxEchoLineLength ? -1 : pos + 1;
    return PastLineEnds(bytes, static_cast<std::int32_t>(lineEnd - bytes), writePos);
  }

  const unsigned char* bytes;
  std::int32_t writePos;
  std::int32_t largestFrame;  // head included
  bool skipsEchoLines;
};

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

bool CKVLMessageStream::HoldsCompleteFrame() const {
  std::int32_t pos = readPos;
  return FrameSearch(buffer.data(), writePos, capacity, skipsEchoLines).Search(pos).kind == Spot::Kind::Frame;
}

bool CKVLMessageStream::ResumesAfterHead(int row, std::int32_t end) const {
  const KVLMessageRow& message = *Index().message[static_cast<std::size_t>(row)];
  // Frames that carry no check, or failed only their least length, were
  // real frames; a chunk's body is not the receiver's to search.
  if (message.kind == CKVLMessage::CS_NONE || message.family == KVLFamily::Chunk) return false;
  return !KVLFramePassesCheck(message.kind, buffer.data() + readPos, static_cast<std::size_t>(end - readPos));
}

CKVLMessage* CKVLMessageStream::DecodeAt(int row, std::int32_t end) {
  const auto r = static_cast<std::size_t>(row);
  CKVLMessage* prototype = descriptors[r].prototype.get();
  if (prototype == nullptr) return nullptr;
  // The factory made the row's family.
  if (Index().message[r]->family == KVLFamily::EpochEnd)
    static_cast<CKVLMessage_EpochEnd*>(prototype)->setSequenceNumber(TakeEpochSequenceNumber());
  lastMessageTick.store(addedTick, std::memory_order_relaxed);
  StoreReceiveTick(addedTick);
  prototype->decodeFrame(buffer.data() + readPos, static_cast<std::size_t>(end - readPos));
  return prototype->isValid() ? prototype : nullptr;
}

void CKVLMessageStream::CompactPastMark() {
  if (static_cast<std::uint64_t>(writePos) >= static_cast<std::uint64_t>(capacity) * 4 / 5 && readPos > 0)
    Compact();
}

CKVLMessage* CKVLMessageStream::ParseNextMessage(bool& needMore) {
  if (readPos == writePos) return nullptr;
  needMore = false;
  for (;;) {
    const Spot frame = FrameSearch(buffer.data(), writePos, capacity, skipsEchoLines).Search(readPos);
    if (frame.kind != Spot::Kind::Frame) {
      needMore = true;
      // Bytes dropped on the way must not keep the space the rest of a frame needs.
      CompactPastMark();
      return nullptr;
    }
    CKVLMessage* result = DecodeAt(frame.row, frame.end);
    readPos = result == nullptr && ResumesAfterHead(frame.row, frame.end) ? readPos + 1 : frame.end;
    readPos = PastLineEnds(buffer.data(), readPos, writePos);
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
  addedTick = platform::GetTickCount();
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
  if (count > 0) addedTick = platform::GetTickCount();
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
  addedTick = platform::GetTickCount();
  return true;
}

// ---- Frame builder --------------------------------------------------------

std::vector<unsigned char> BuildKVLFrame(std::string_view id, CKVLMessage::ECheckSumType kind,
                                         std::string_view payload) {
  const KVLCheckRule* rule = KVLCheckRuleOf(kind);
  if (rule == nullptr) return {};
  const std::size_t L = payload.size() + rule->length;
  if (id.size() != 2 || L > static_cast<std::size_t>(CKVLMessage::kMaxBodyLength)) return {};
  std::vector<unsigned char> frame;
  frame.reserve(L + kHead);
  platform::ByteWriter(frame).text(id).hex(static_cast<std::uint32_t>(L), 3).text(payload);
  rule->append(frame);
  return frame;
}
