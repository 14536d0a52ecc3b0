/*
 * Turns each sink call into a line of text under a mutex, for a test to read from another thread.
 * Messages that are not status messages become "OnMessage other".
 */
#include "support/recording_receiver_sink.h"

#include <chrono>
#include <thread>

#include "device/device_base.h"

namespace testsupport {

bool RecordingReceiverSink::OnMessage(CMessageBase* message) {
  const auto* status = dynamic_cast<ConnectionStatusMessage*>(message);
  std::scoped_lock guard(lock_);
  calls_.push_back("OnMessage " +
                   (status != nullptr ? std::to_string(status->GetStatus()) : std::string("other")));
  return true;
}

void RecordingReceiverSink::Record(const char* name, CMessageBase& message) {
  std::scoped_lock guard(lock_);
  calls_.push_back(std::string(name) + " " + std::to_string(message.id()));
}

std::vector<std::string> RecordingReceiverSink::calls() const {
  std::scoped_lock guard(lock_);
  return calls_;
}

std::vector<std::string> RecordingReceiverSink::waitForCalls(std::size_t n) const {
  // Polls 400 times with 5 ms pauses, about two seconds in all. On timeout the shorter list is
  // returned, so the caller must check its size.
  for (int i = 0; i < 400; ++i) {
    {
      std::scoped_lock guard(lock_);
      if (calls_.size() >= n) return calls_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return calls();
}

}  // namespace testsupport
