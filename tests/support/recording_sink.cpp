/*
 * Copies the fields of each incoming message into an entry, so nothing here refers to the message
 * afterwards, and wakes tests waiting for a status.
 */
#include "support/recording_sink.h"

#include "device/device_base.h"
#include "support/wait.h"

namespace testsupport {

bool RecordingSink::OnMessage(CMessageBase* message) {
  const auto* m = dynamic_cast<const ConnectionStatusMessage*>(message);
  std::scoped_lock guard(lock_);
  if (m == nullptr) {
    // The message must not be null, and -1 marks the fields that only a status message has.
    entries_.push_back({message->id(), message->isValid(), -1, -1, false, {0, 0, 0}});
  } else {
    entries_.push_back({m->id(),
                        m->isValid(),
                        m->GetDeviceType(),
                        m->GetStatus(),
                        m->HasDetails(),
                        {m->GetDetail(0), m->GetDetail(1), m->GetDetail(2)}});
  }
  signal_.notify_all();
  return true;
}

std::vector<RecordingSink::Entry> RecordingSink::entries() const {
  std::scoped_lock guard(lock_);
  return entries_;
}

bool RecordingSink::waitForStatus(std::int32_t status) {
  std::unique_lock guard(lock_);
  return signal_.wait_for(guard, kSoon, [&] {
    // Searches all entries kept so far, so a status that came before the call satisfies the wait
    // at once.
    for (const Entry& e : entries_)
      if (e.status == status) return true;
    return false;
  });
}

}  // namespace testsupport
