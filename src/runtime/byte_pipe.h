#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/export.h"
#include "runtime/async_timer.h"

// A bounded byte queue between one writing and one reading thread, and the
// registry through which the receiver driver finds a proxy port's send pipe.
namespace vrn::comm::vrn_ports {

// A count of available units (bytes to read or places to write) that a
// thread can wait on.
class SONDREL_API CountingSignal {
 public:
  explicit CountingSignal(std::int64_t count) : count_(count) {}

  void add(std::int64_t n);
  void wakeAll();
  // Waits while the count is 0, until the deadline or until closed is set;
  // then takes up to want units. 0 when none came.
  std::int64_t take(std::int64_t want, const AsyncTimer& timer, const std::atomic<bool>& closed);
  std::int64_t count();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t count_;
};

class SONDREL_API BlockingBytePipe {
 public:
  explicit BlockingBytePipe(unsigned int capacity);
  virtual ~BlockingBytePipe();
  BlockingBytePipe(const BlockingBytePipe&) = delete;
  BlockingBytePipe& operator=(const BlockingBytePipe&) = delete;

  // Puts all n bytes in, waiting for room until the deadline. False when they
  // did not all go in (some may have) or the pipe is closed.
  bool write(const unsigned char* data, unsigned int n, const AsyncTimer& timer);
  // Takes exactly n bytes, waiting for them until the deadline. False when
  // fewer came or the pipe is closed; count (may be null) always receives the
  // number taken, and those bytes are gone from the pipe.
  bool read(unsigned char* buffer, unsigned int n, const AsyncTimer& timer, unsigned int* count);
  // Reads as many bytes as the vector holds.
  bool readInto(std::vector<unsigned char>& buffer, const AsyncTimer& timer);

  // A run of bytes that must stay out of traces and traffic records (a PIN
  // inside a frame), by its place in a block.
  struct SecretSpan {
    unsigned int from;
    unsigned int length;
  };
  // write, with [maskFrom, maskFrom + maskLength) of the bytes marked secret.
  bool writeSecret(const unsigned char* data, unsigned int n, const AsyncTimer& timer, unsigned int maskFrom,
                   unsigned int maskLength);
  // read, and the secret spans among the bytes taken, by their place in the buffer.
  bool readWithSecrets(unsigned char* buffer, unsigned int n, const AsyncTimer& timer, unsigned int* count,
                       std::vector<SecretSpan>& secrets);
  // Refuses every later transfer and wakes the waiting ones. May come from a third thread.
  void close();

  // The number of bytes in the pipe.
  unsigned int available();
  // The size of the pipe's storage.
  unsigned int capacity() const { return static_cast<unsigned int>(storage_.size()); }

 private:
  std::vector<unsigned char> storage_;
  // Each position is touched by one side only; the signals keep them apart.
  std::size_t readPos_ = 0;
  std::size_t writePos_ = 0;
  CountingSignal data_;
  CountingSignal space_;
  std::atomic<bool> closed_{false};
  // Bytes that ever went in and came out: the writer's and the reader's own.
  std::uint64_t written_ = 0;
  std::uint64_t taken_ = 0;
  // Secret spans by their place in the whole stream, oldest first.
  struct StreamSpan {
    std::uint64_t from;
    std::uint64_t to;
  };
  std::mutex secretsLock_;
  std::deque<StreamSpan> secrets_;
};

// Finds pipes by number without keeping them alive: a look-up gives a weak
// reference, which the caller locks before use.
class SONDREL_API ProxyPipeRegistry {
 public:
  static ProxyPipeRegistry* getInstance();

  // Numbers start at 1 and are never reused while the process runs.
  std::int32_t add(const std::shared_ptr<BlockingBytePipe>& pipe);
  void remove(std::int32_t number);
  // An empty reference for an unknown number.
  std::weak_ptr<BlockingBytePipe> find(std::int32_t number);

 private:
  ProxyPipeRegistry() = default;

  std::recursive_mutex lock_;
  std::map<std::int32_t, std::weak_ptr<BlockingBytePipe>> entries_;
  std::uint32_t lastNumber_ = 0;
};

}  // namespace vrn::comm::vrn_ports
