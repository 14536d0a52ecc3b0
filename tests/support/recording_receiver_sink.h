#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "device/receiver_driver.h"

namespace testsupport {

// A receiver sink that records each call as "<operation> <message id>";
// status messages as "OnMessage <status>".
class RecordingReceiverSink : public IReceiverDeviceSink {
 public:
  bool OnMessage(CMessageBase* message) override;

#define SONDREL_RECEIVER_SINK_OPERATION(Name) \
  void Name(CMessageBase& message) override { Record(#Name, message); }
#include "device/receiver_sink.def"
#undef SONDREL_RECEIVER_SINK_OPERATION

  std::vector<std::string> calls() const;
  // Waits (real time, bounded) until at least n calls were made.
  std::vector<std::string> waitForCalls(std::size_t n) const;

 private:
  void Record(const char* name, CMessageBase& message);

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
