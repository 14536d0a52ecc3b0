#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "ports/port.h"
#include "support/journal.h"

namespace testsupport {

// Plays the instrument's end of a line: every read hands out what the test
// fed it, at once; every write is recorded with its deadline and answered
// with the next scripted result (Ok once the script is used up).
class ScriptedPort : public vrn::comm::vrn_ports::RSPort {
 public:
  using AsyncTimer = vrn::comm::vrn_ports::AsyncTimer;

  struct Write {
    std::string bytes;
    std::int64_t deadlineMs;
  };

  // A journal, when given, gets a "write" entry per write. A port that
  // cannot tell answers bytesWaiting with -1.
  explicit ScriptedPort(Journal* journal = nullptr, bool canTell = true);

  void script(std::initializer_list<RetCode> results);
  void feed(const std::string& bytes);
  std::vector<Write> writes() const;
  int purges() const { return purges_.load(); }
  void setOpen(bool on) { open_ = on; }

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  // Drops what was fed and not yet read.
  RetCode purge() override;
  void close() override { open_ = false; }
  bool isOpen() override { return open_.load(); }
  int bytesWaiting() override;

 private:
  int take(unsigned char* buffer, unsigned int size);

  Journal* journal_;
  const bool canTell_;
  mutable std::mutex lock_;  // the three below
  std::deque<RetCode> results_;
  std::vector<Write> writes_;
  std::string input_;
  std::atomic<int> purges_{0};
  std::atomic<bool> open_{true};
};

}  // namespace testsupport
