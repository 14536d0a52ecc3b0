#pragma once

#include <cstdint>
#include <vector>

#include "platform/export.h"
#include "runtime/byte_source.h"

// Small byte buffers shared by the ports and their readers.
namespace vrn::comm::vrn_ports {

// A fixed-capacity circular byte store. It holds at most capacity - 1 bytes,
// so that a full ring is never mistaken for an empty one.
class SONDREL_API RingBuffer {
 public:
  explicit RingBuffer(std::uint32_t capacity);

  std::uint32_t size() const;
  // Drops everything held.
  void clear();
  // Takes as many of the n bytes as there is room for; returns that count.
  std::uint32_t write(const unsigned char* data, std::uint32_t n);
  // Copies min(size, n - offset) held bytes to destination + offset without
  // consuming them; offset is into the destination.
  int peek(unsigned char* destination, int n, int offset) const;
  // Drops n bytes from the read side (all of them when n exceeds the size).
  void skip(int n);

 private:
  std::vector<unsigned char> storage_;
  std::uint32_t head_ = 0;  // write index
  std::uint32_t tail_ = 0;  // read index
};

// Puts a caller's buffer in front of a byte source, so that a reader taking one
// byte at a time costs one bulk read of what the source already holds. Owns
// neither the source nor the buffer; both must outlive the reader.
class SONDREL_API BufferedPortReader : public IByteSource {
 public:
  BufferedPortReader(IByteSource* source, unsigned char* buffer, std::uint32_t capacity);
  BufferedPortReader(const BufferedPortReader&) = delete;
  BufferedPortReader& operator=(const BufferedPortReader&) = delete;

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  // The same as receiveImmediately; the timer is not used.
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;

 private:
  // The unread part of the caller's buffer.
  struct CircularSpan {
    unsigned char* base;
    unsigned char* read;
    std::uint32_t capacity;
    std::uint32_t count;
  };

  // Moves up to size unread bytes out of the window.
  std::uint32_t takeFromWindow(unsigned char* buffer, std::uint32_t size);

  IByteSource* source_;
  CircularSpan window_;
};

}  // namespace vrn::comm::vrn_ports
