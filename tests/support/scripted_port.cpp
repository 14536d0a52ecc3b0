/*
 * Plays a port from memory: reads take from the fed input, and each send takes the next scripted
 * result. The mutex guards input, script and write records, while the journal and the sent
 * notification are called outside it.
 */
#include "support/scripted_port.h"

#include <algorithm>

#include "platform/clock.h"

namespace testsupport {

ScriptedPort::ScriptedPort(Journal* journal, bool canTell) : journal_(journal), canTell_(canTell) {}

void ScriptedPort::script(std::initializer_list<RetCode> results) {
  std::scoped_lock guard(lock_);
  results_.insert(results_.end(), results);
}

void ScriptedPort::feed(const std::string& bytes) {
  std::scoped_lock guard(lock_);
  input_ += bytes;
}

std::vector<ScriptedPort::Write> ScriptedPort::writes() const {
  std::scoped_lock guard(lock_);
  return writes_;
}

// The timer is ignored: with no input fed, this returns false at once instead of waiting.
bool ScriptedPort::receiveByte(unsigned char* byte, const AsyncTimer&) { return take(byte, 1) == 1; }

int ScriptedPort::receiveImmediately(unsigned char* buffer, unsigned int size) { return take(buffer, size); }

int ScriptedPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer&) {
  return take(buffer, size);
}

ScriptedPort::RetCode ScriptedPort::send(const unsigned char* data, unsigned int size,
                                         const AsyncTimer& timer) {
  RetCode result = Ok;
  {
    std::scoped_lock guard(lock_);
    // Recorded whatever the result, with the time allowed in milliseconds from the timer's start
    // to its deadline.
    writes_.push_back({std::string(reinterpret_cast<const char*>(data), size),
                       (timer.deadlineNs() - timer.startNs()) / platform::kNsPerMs});
    // Once the script is used up, sends give Ok.
    if (!results_.empty()) {
      result = results_.front();
      results_.pop_front();
    }
  }
  if (journal_ != nullptr) journal_->add("write");
  // Only a write that succeeded is announced, though the journal gets an entry for failed ones
  // too.
  if (result == Ok) notifySent(data, size);
  return result;
}

ScriptedPort::RetCode ScriptedPort::purge() {
  ++purges_;
  std::scoped_lock guard(lock_);
  input_.clear();
  return Ok;
}

int ScriptedPort::bytesWaiting() {
  // -1 stands for a port that cannot tell, as distinct from 0 for no input.
  if (!canTell_) return -1;
  std::scoped_lock guard(lock_);
  return static_cast<int>(input_.size());
}

int ScriptedPort::take(unsigned char* buffer, unsigned int size) {
  std::scoped_lock guard(lock_);
  // Gives what there is: asked for 8 with 5 bytes fed, it returns 5 and leaves the input empty.
  const std::size_t n = std::min<std::size_t>(size, input_.size());
  std::copy_n(input_.begin(), n, buffer);
  input_.erase(0, n);
  return static_cast<int>(n);
}

}  // namespace testsupport
