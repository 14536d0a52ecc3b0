#include "runtime/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace vrn::comm::vrn_ports {

// ---- RingBuffer ----

RingBuffer::RingBuffer(std::uint32_t capacity) : storage_(capacity, 0) {}

std::uint32_t RingBuffer::size() const {
  if (head_ >= tail_) return head_ - tail_;
  return head_ - tail_ + static_cast<std::uint32_t>(storage_.size());
}

void RingBuffer::clear() { tail_ = head_; }

std::uint32_t RingBuffer::write(const unsigned char* data, std::uint32_t n) {
  const auto capacity = static_cast<std::uint32_t>(storage_.size());
  // A ring of capacity 0 has no room at all.
  const std::uint32_t room = capacity == 0 ? 0 : capacity - 1 - size();
  const std::uint32_t take = std::min(n, room);
  if (take == 0) return 0;
  const std::uint32_t toEnd = capacity - head_;
  if (take < toEnd) {
    std::memcpy(&storage_[head_], data, take);
    head_ += take;
  } else {
    // Filling up to the very end leaves head at 0, never at the capacity.
    std::memcpy(&storage_[head_], data, toEnd);
    std::memcpy(storage_.data(), data + toEnd, take - toEnd);
    head_ = take - toEnd;
  }
  return take;
}

int RingBuffer::peek(unsigned char* destination, int n, int offset) const {
  // A negative offset would write in front of the destination.
  if (offset < 0) return 0;
  const std::int64_t want = static_cast<std::int64_t>(n) - offset;
  if (want <= 0) return 0;
  const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(want, size()));
  if (count == 0) return 0;
  unsigned char* out = destination + offset;
  const std::uint32_t toEnd = static_cast<std::uint32_t>(storage_.size()) - tail_;
  const std::uint32_t first = std::min(count, toEnd);
  std::memcpy(out, &storage_[tail_], first);
  if (count > first) std::memcpy(out + first, storage_.data(), count - first);
  return static_cast<int>(count);
}

void RingBuffer::skip(int n) {
  if (n < 0) return;
  const auto drop = static_cast<std::uint32_t>(n);
  if (drop > size()) {
    tail_ = head_;
    return;
  }
  const auto capacity = static_cast<std::uint32_t>(storage_.size());
  tail_ = drop >= capacity - tail_ ? drop - (capacity - tail_) : tail_ + drop;
}

// ---- BufferedPortReader ----

BufferedPortReader::BufferedPortReader(IByteSource* source, unsigned char* buffer, std::uint32_t capacity)
    : source_(source), window_{buffer, buffer, capacity, 0} {}

std::uint32_t BufferedPortReader::takeFromWindow(unsigned char* buffer, std::uint32_t size) {
  const std::uint32_t count = std::min(window_.count, size);
  if (count == 0) return 0;
  unsigned char* const end = window_.base + window_.capacity;
  const auto toEnd = static_cast<std::uint32_t>(end - window_.read);
  const std::uint32_t first = std::min(count, toEnd);
  std::memcpy(buffer, window_.read, first);
  if (count > first) std::memcpy(buffer + first, window_.base, count - first);
  window_.read = count >= toEnd ? window_.base + (count - toEnd) : window_.read + count;
  window_.count -= count;
  return count;
}

bool BufferedPortReader::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  if (window_.count == 0) {
    const int n = source_->receiveImmediately(window_.base, window_.capacity);
    // A source never hands out more than it was given room for; trust no more.
    const std::uint32_t got = n < 1 ? 0 : std::min(static_cast<std::uint32_t>(n), window_.capacity);
    // Nothing at hand: wait in the source for this one byte; the window stays empty.
    if (got == 0) return source_->receiveByte(byte, timer);
    window_.read = window_.base;
    window_.count = got;
  }
  takeFromWindow(byte, 1);
  return true;
}

int BufferedPortReader::receiveImmediately(unsigned char* buffer, unsigned int size) {
  if (window_.count == 0) return source_->receiveImmediately(buffer, size);
  return static_cast<int>(takeFromWindow(buffer, size));
}

int BufferedPortReader::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer&) {
  return receiveImmediately(buffer, size);
}

}  // namespace vrn::comm::vrn_ports
