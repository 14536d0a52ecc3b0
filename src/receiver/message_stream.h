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
//
// One stray byte can make a false head out of the frame behind it (a stray
// "R" before "RE003" reads as "RR" with length 0xE00). Two rules recover:
// - a head is passed over when the next byte starts a reply, or a checked
//   frame that passes its check, lying wholly inside the head's span; for a
//   real frame shorter than 2560 bytes no such inner frame can exist, since
//   its first length digit would have to be a letter;
// - a frame that fails its checksum gives up one byte only, and the search
//   goes on from the byte after its head. A chunk frame (">>") is consumed
//   whole even then: its body holds another device's bytes.
// What is decoded does not depend on how the bytes were split into appends.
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

  // The next decoded message, or nullptr. Frames that fail are passed over
  // in the same call. nullptr comes with needMore true when the bytes at hand
  // hold no complete frame, false when a failed frame used up the last byte;
  // with nothing unread needMore is left alone. The message is the row's
  // prototype: it keeps its contents only until the next frame of its id.
  virtual CKVLMessage* ParseNextMessage(bool& needMore);

  // True when the unread bytes hold a complete frame, so that a call to
  // ParseNextMessage makes progress without more input.
  bool HoldsCompleteFrame() const;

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

  // The tick count at the last frame that any stream decoded: the tick taken
  // when bytes were last added to its stream, so the clock is read once per
  // read of the port rather than once per frame.
  static std::uint32_t GetLastMessageTickCount();

 protected:
  explicit CKVLMessageStream(std::uint32_t capacity);

  // Set by a stream that skips the command lines a receiver echoes back.
  bool skipsEchoLines = false;

  // Both positions back to 0 once every stored byte has been consumed.
  void RewindIfDrained();

  std::vector<Descriptor> descriptors;
  std::uint32_t capacity;
  std::vector<unsigned char> buffer;
  std::int32_t writePos;
  std::int32_t readPos;
  // The tick count when bytes were last added; decoded frames carry it.
  std::uint32_t addedTick = 0;

 private:
  void LoadDescriptors();
  void CreateMessagePrototypes();
  void DestroyPrototypes();
  // The search itself lives in the .cpp, where its steps inline into one loop.
  // The message of the complete frame of row that starts at the read
  // position and ends before end; nullptr when it does not decode.
  CKVLMessage* DecodeAt(int row, std::int32_t end);
  // True when that frame, having not decoded, gives up its head byte only.
  bool ResumesAfterHead(int row, std::int32_t end) const;
  void CompactPastMark();
};

// The stream of listeners and the demo receiver.
class SONDREL_API CKVLMessageBuffer : public CKVLMessageStream {
 public:
  static constexpr std::uint32_t kCapacity = 32767;

  CKVLMessageBuffer();
};

// A buffer that skips the command lines the receiver echoes back: a "%"
// where a frame could start begins one, which ends at its CR or LF. A "%"
// with no line end within kMaxEchoLineLength bytes starts no line and is
// dropped as a byte.
class SONDREL_API CKVLEchoMessageBuffer : public CKVLMessageBuffer {
 public:
  static constexpr int kMaxEchoLineLength = 1024;  // a command line and its line end

  CKVLEchoMessageBuffer();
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
  bool HasQueuedBlock() const { return !blocks.empty(); }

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
