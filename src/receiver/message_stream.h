#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "ports/port.h"
#include "receiver/messages.h"

// The receiving half of the receiver protocol: received bytes collect in a
// fixed buffer, complete frames are cut out of it, checked and decoded into
// the stream's prototype objects. A stream is used by one thread at a time.
//
// Frame: two id bytes (case-sensitive), three hex length digits L, L body
// bytes. CR and LF between frames are skipped; bytes that start no frame are
// dropped one by one.
class SONDREL_API CKVLMessageStream {
 public:
  // A descriptor row and the prototype that decodes its frames (owned).
  struct Descriptor {
    char idText[2];
    bool hasId;
    std::int32_t numericId;
    std::unique_ptr<CKVLMessage> prototype;
  };

  virtual ~CKVLMessageStream();
  CKVLMessageStream(const CKVLMessageStream&) = delete;
  CKVLMessageStream& operator=(const CKVLMessageStream&) = delete;

  // The next decoded message, or nullptr. needMore becomes true when the
  // bytes at hand hold no complete frame; a frame that fails its check is
  // consumed and gives nullptr with needMore false; with nothing unread
  // needMore is left alone. The message is the row's prototype: it keeps its
  // contents only until the next frame of its id.
  virtual CKVLMessage* ParseNextMessage(bool& needMore);

  // Stores count bytes, at least 1 and at most GetFreeSpace(); otherwise
  // stores nothing and gives false.
  bool AppendData(const unsigned char* data, int count);

  // Raw access for readers of data blocks and for fillers.
  unsigned char* GetReadPointer() { return buffer.data() + readPos; }
  unsigned char* GetWritePointer() { return buffer.data() + writePos; }
  // False, and nothing consumed, when fewer than count bytes are unread.
  bool Consume(int count);
  // False when count exceeds the free space.
  bool CommitWrite(int count);
  int GetUnreadCount() const { return writePos - readPos; }
  // One byte of the buffer is never filled.
  int GetFreeSpace() const { return static_cast<int>(capacity) - writePos - 1; }
  bool IsEmpty() const { return writePos == 0 || writePos == readPos; }
  void Clear();
  // Moves the unread bytes to the start of the buffer.
  void Compact();

  std::uint32_t GetCapacity() const { return capacity; }
  const std::vector<Descriptor>& GetDescriptors() const { return descriptors; }

  // The tick count at the last frame that any stream decoded.
  static std::uint32_t GetLastMessageTickCount();

 protected:
  explicit CKVLMessageStream(std::uint32_t capacity);

  // Both positions back to 0 once every stored byte has been consumed.
  void RewindIfDrained();

  std::vector<Descriptor> descriptors;
  std::uint32_t capacity;
  std::vector<unsigned char> buffer;
  std::int32_t writePos;
  std::int32_t readPos;

 private:
  void LoadDescriptors();
  void CreateMessagePrototypes();
  void DestroyPrototypes();
  // The row of a complete frame at the read position, after dropping the
  // bytes that start none; -1 when more bytes are needed.
  int FindFrame(std::int32_t& frameEnd);
  CKVLMessage* DecodeAt(int row, std::int32_t frameEnd);
  void SkipLineEnds();
  void CompactPastMark();
};

// The stream of listeners and the demo receiver.
class SONDREL_API CKVLMessageBuffer : public CKVLMessageStream {
 public:
  static constexpr std::uint32_t kCapacity = 32767;

  CKVLMessageBuffer();
};

// A buffer that first skips command lines the receiver echoes back (lines
// that begin with "%").
class SONDREL_API CKVLEchoMessageBuffer : public CKVLMessageBuffer {
 public:
  static constexpr int kMaxEchoLinesPerCall = 101;

  CKVLMessage* ParseNextMessage(bool& needMore) override;
};

// The receiver driver's stream: fed from queued blocks before the port.
class SONDREL_API CKVLBlockQueueStream : public CKVLMessageStream {
 public:
  static constexpr unsigned int kPortReadWaitMs = 10;

  explicit CKVLBlockQueueStream(std::uint32_t capacity);
  ~CKVLBlockQueueStream() override;

  // Adds bytes from the front queued block, or when none is queued from the
  // port (at most the free space, waiting at most 10 ms). True when at
  // least one byte was added.
  bool ReadFromPort(vrn::comm::vrn_ports::IByteSource& port);
  // Queues bytes that were read past the stream; an empty block is ignored.
  void PushBlock(std::shared_ptr<const std::vector<unsigned char>> block);

 private:
  std::uint32_t blockOffset;
  std::deque<std::shared_ptr<const std::vector<unsigned char>>> blocks;
};

// A frame as a receiver sends it: id, three upper-case length digits, the
// payload and the check of the kind (one byte for kind 0, two hex digits for
// kind 1, the CRC low byte first for kind 2, nothing for kind 3; a kind-1
// payload brings its own "@"). Empty when the id is not two bytes or the
// body would pass 4095 bytes.
SONDREL_API std::vector<unsigned char> BuildKVLFrame(std::string_view id, CKVLMessage::ECheckSumType kind,
                                                     std::string_view payload);
