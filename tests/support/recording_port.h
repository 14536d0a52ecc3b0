#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_port.h"

namespace testsupport {

// The check value a sender puts after "@": the rotate-left-by-two XOR fold
// of the bytes, rotated once more. Kept apart from the library's own routine
// so that the kit checks it rather than agreeing with it.
std::uint8_t LineCheckValue(std::string_view bytes);

// A command line as the receiver gets it. A line "text@hh" is framed; its
// check is right when hh, in upper-case hex, is the check value of a span a
// sender may have folded: the line itself, or a block of lines ending with
// it. blockLead holds the unframed lines that came before, line ends
// included; every line start in it is tried as the start of a block.
struct ReceivedLine {
  std::string text;  // without "@hh" and without the line end
  bool framed = false;
  bool checkOk = true;  // always true for a line that is not framed
};
ReceivedLine UnframeLine(std::string_view line, std::string_view blockLead = {});

// A port that records every write: its raw bytes and, for a framed line
// (text "@" hh CR LF), the text and whether the check value was right. The
// k-th write can be refused with a chosen result; input is fed as on a
// ScriptedPort. Refused writes do not reach the observers or the journal.
class RecordingPort : public ScriptedPort {
 public:
  struct Write {
    std::string bytes;
    // The unframed text of a framed write, else the raw bytes.
    std::string text;
    bool framed = false;
    bool checkOk = true;
    RetCode result = Ok;
    std::int64_t deadlineMs = 0;
  };

  explicit RecordingPort(Journal* journal = nullptr, bool canTell = true);

  // The k-th write from now on (1-based, counted from the first write of the
  // port) gives result and sends nothing.
  void refuseWrite(int k, RetCode result);
  // What getBaudRate reports.
  void reportBaudRate(int rate);

  // Every write tried, refused ones included, in order.
  std::vector<Write> writes() const;
  // The texts of the writes that went out, in order.
  std::vector<std::string> lines() const;
  // Framed writes whose check value was wrong: each one is a sender's fault.
  int badChecksums() const;

  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  int getBaudRate() override;

 private:
  mutable std::mutex recordLock_;  // the four below
  std::vector<Write> writes_;
  std::map<int, RetCode> refusals_;
  int baudRate_ = 115200;
  int badChecksums_ = 0;
};

}  // namespace testsupport
