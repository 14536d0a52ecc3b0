#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/message_base.h"

namespace testsupport {

// Collects the messages a device sends its model; a status message with its
// fields, any other message with its id and valid flag.
class RecordingSink : public IDeviceSink {
 public:
  struct Entry {
    std::int32_t id;
    bool valid;
    std::int32_t deviceType;  // -1 for a message that is no status message
    std::int32_t status;      // likewise
    bool hasDetails;
    std::int32_t details[3];
  };

  bool OnMessage(CMessageBase* message) override;
  std::vector<Entry> entries() const;
  // Waits (real time, bounded) until a message with the status has come.
  bool waitForStatus(std::int32_t status);

 private:
  mutable std::mutex lock_;
  std::condition_variable signal_;
  std::vector<Entry> entries_;
};

}  // namespace testsupport
