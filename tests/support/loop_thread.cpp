#include "support/loop_thread.h"

#include "device/device_base.h"
#include "support/wait.h"

namespace testsupport {

LoopThread::LoopThread(CComDevice& device) : device_(device) {
  thread_ = std::thread([this] {
    device_.Run();
    std::scoped_lock guard(lock_);
    ended_ = true;
    endedSignal_.notify_all();
  });
}

LoopThread::~LoopThread() {
  if (!ended()) device_.PostCommand(CReceiverCommand(0));
  thread_.join();
}

bool LoopThread::waitEnded() {
  std::unique_lock guard(lock_);
  return endedSignal_.wait_for(guard, kSoon, [&] { return ended_; });
}

bool LoopThread::ended() {
  std::scoped_lock guard(lock_);
  return ended_;
}

}  // namespace testsupport
