#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class CComDevice;

namespace testsupport {

// Runs a device's loop on a thread of its own; a loop still running at the
// end is ended with the stop command (id 0) and joined.
class LoopThread {
 public:
  explicit LoopThread(CComDevice& device);
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Waits (real time, bounded) until the loop has returned.
  bool waitEnded();
  bool ended();

 private:
  CComDevice& device_;
  std::mutex lock_;
  std::condition_variable endedSignal_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace testsupport
