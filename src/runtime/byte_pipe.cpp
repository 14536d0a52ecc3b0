#include "runtime/byte_pipe.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace vrn::comm::vrn_ports {

// ---- CountingSignal ----

void CountingSignal::add(std::int64_t n) {
  std::scoped_lock guard(lock_);
  count_ += n;
  changed_.notify_one();
}

void CountingSignal::wakeAll() {
  std::scoped_lock guard(lock_);
  changed_.notify_all();
}

std::int64_t CountingSignal::take(std::int64_t want, const AsyncTimer& timer,
                                  const std::atomic<bool>& closed) {
  std::unique_lock guard(lock_);
  // The close flag is set before wakeAll takes this mutex, so a waiter either
  // sees it here or is already waiting when the wake-up comes.
  platform::Clock().waitUntil(changed_, guard, timer.deadlineNs(),
                              [&] { return count_ > 0 || closed.load(); });
  const std::int64_t taken = std::clamp<std::int64_t>(want, 0, std::max<std::int64_t>(count_, 0));
  count_ -= taken;
  return taken;
}

std::int64_t CountingSignal::count() {
  std::scoped_lock guard(lock_);
  return count_;
}

// ---- BlockingBytePipe ----

BlockingBytePipe::BlockingBytePipe(unsigned int capacity)
    : storage_(capacity, 0), data_(0), space_(static_cast<std::int64_t>(capacity)) {}

BlockingBytePipe::~BlockingBytePipe() { close(); }

void BlockingBytePipe::close() {
  if (closed_.exchange(true)) return;
  data_.wakeAll();
  space_.wakeAll();
}

unsigned int BlockingBytePipe::available() { return static_cast<unsigned int>(data_.count()); }

bool BlockingBytePipe::write(const unsigned char* data, unsigned int n, const AsyncTimer& timer) {
  unsigned int done = 0;
  while (done < n) {
    if (timer.isExpired()) break;
    if (closed_.load()) return false;
    const auto k = static_cast<std::size_t>(space_.take(n - done, timer, closed_));
    if (k == 0 || closed_.load()) return false;
    const std::size_t toEnd = storage_.size() - writePos_;
    const std::size_t first = std::min(k, toEnd);
    std::memcpy(&storage_[writePos_], data + done, first);
    if (k > first) std::memcpy(storage_.data(), data + done + first, k - first);
    writePos_ = k >= toEnd ? k - toEnd : writePos_ + k;
    written_ += k;
    data_.add(static_cast<std::int64_t>(k));
    done += static_cast<unsigned int>(k);
  }
  // Bytes that went in are in the pipe: a transfer that completed is reported
  // as completed even if the deadline passed while it ran.
  if (n > 0) return done == n;
  return !timer.isExpired();
}

bool BlockingBytePipe::read(unsigned char* buffer, unsigned int n, const AsyncTimer& timer,
                            unsigned int* count) {
  unsigned int done = 0;
  auto finish = [&](bool result) {
    if (count != nullptr) *count = done;
    return result;
  };
  while (done < n) {
    if (timer.isExpired()) break;
    if (closed_.load()) return finish(false);
    const auto k = static_cast<std::size_t>(data_.take(n - done, timer, closed_));
    if (k == 0 || closed_.load()) return finish(false);
    const std::size_t toEnd = storage_.size() - readPos_;
    const std::size_t first = std::min(k, toEnd);
    std::memcpy(buffer + done, &storage_[readPos_], first);
    if (k > first) std::memcpy(buffer + done + first, storage_.data(), k - first);
    readPos_ = k >= toEnd ? k - toEnd : readPos_ + k;
    taken_ += k;
    space_.add(static_cast<std::int64_t>(k));
    done += static_cast<unsigned int>(k);
  }
  // The bytes taken have left the pipe: when all n came, the caller must get
  // them as a success even if the deadline passed while they were copied.
  if (n > 0) return finish(done == n);
  return finish(!timer.isExpired());
}

bool BlockingBytePipe::readInto(std::vector<unsigned char>& buffer, const AsyncTimer& timer) {
  return read(buffer.data(), static_cast<unsigned int>(buffer.size()), timer, nullptr);
}

bool BlockingBytePipe::writeSecret(const unsigned char* data, unsigned int n, const AsyncTimer& timer,
                                   unsigned int maskFrom, unsigned int maskLength) {
  const unsigned int from = std::min(maskFrom, n);
  const unsigned int to = maskLength > n - from ? n : from + maskLength;
  if (to > from) {
    // Marked before the bytes go in, so that a reader never takes them unmarked.
    std::scoped_lock guard(secretsLock_);
    secrets_.push_back({written_ + from, written_ + to});
  }
  return write(data, n, timer);
}

bool BlockingBytePipe::readWithSecrets(unsigned char* buffer, unsigned int n, const AsyncTimer& timer,
                                       unsigned int* count, std::vector<SecretSpan>& secrets) {
  secrets.clear();
  const std::uint64_t start = taken_;
  unsigned int done = 0;
  const bool result = read(buffer, n, timer, &done);
  if (count != nullptr) *count = done;
  const std::uint64_t end = start + done;
  std::scoped_lock guard(secretsLock_);
  for (const StreamSpan& span : secrets_) {
    if (span.from >= end) break;
    const std::uint64_t from = std::max(span.from, start);
    if (span.to > from)
      secrets.push_back({static_cast<unsigned int>(from - start), static_cast<unsigned int>(span.to - from)});
  }
  // A span a write marked but never finished may reach past what came; it
  // masks bytes of a later write at worst.
  while (!secrets_.empty() && secrets_.front().to <= end) secrets_.pop_front();
  for (SecretSpan& span : secrets) span.length = std::min<unsigned int>(span.length, done - span.from);
  return result;
}

// ---- ProxyPipeRegistry ----

ProxyPipeRegistry* ProxyPipeRegistry::getInstance() {
  // Created on first use (thread-safe), destroyed at process exit.
  static ProxyPipeRegistry registry;
  return &registry;
}

std::int32_t ProxyPipeRegistry::add(const std::shared_ptr<BlockingBytePipe>& pipe) {
  std::scoped_lock guard(lock_);
  const auto number = static_cast<std::int32_t>(++lastNumber_);
  entries_[number] = pipe;
  return number;
}

void ProxyPipeRegistry::remove(std::int32_t number) {
  std::scoped_lock guard(lock_);
  entries_.erase(number);
}

std::weak_ptr<BlockingBytePipe> ProxyPipeRegistry::find(std::int32_t number) {
  std::scoped_lock guard(lock_);
  const auto it = entries_.find(number);
  if (it == entries_.end()) return {};
  return it->second;
}

}  // namespace vrn::comm::vrn_ports
