/*
 * Records each write with its unframed text and check result before passing it to ScriptedPort,
 * unless a refusal is set for its number. The check is recomputed here by folding the line's text
 * together with its "@". One mutex guards the records, refusals and counters, and it is released
 * while the base port sends.
 */
#include "support/recording_port.h"

#include "platform/clock.h"

namespace testsupport {
namespace {

// The two top bits come back at the bottom: 0x81 becomes 0x06.
constexpr std::uint8_t Rotl2(std::uint8_t c) { return static_cast<std::uint8_t>((c << 2) | (c >> 6)); }

// 0 to 15 for an upper-case hex digit; -1 otherwise, so that a lower-case
// check value counts as wrong.
int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts lower case too, so a line ending in "@1f" still counts as framed and then fails its
// check.
bool IsHexDigit(char c) { return UpperHexValue(c) >= 0 || (c >= 'a' && c <= 'f'); }

}  // namespace

std::uint8_t LineCheckValue(std::string_view bytes) {
  std::uint8_t c = 0;
  // For "A@" the fold goes 0x41, then 0x05 ^ 0x40 = 0x45, and the last rotation gives 0x15, so
  // "A@15" is a right line.
  for (const char b : bytes) c = Rotl2(c) ^ static_cast<std::uint8_t>(b);
  return Rotl2(c);
}

ReceivedLine UnframeLine(std::string_view line, std::string_view blockLead) {
  const std::size_t n = line.size();
  // Three characters are the least a frame can have: "@hh" around an empty text.
  if (n < 3 || line[n - 3] != '@' || !IsHexDigit(line[n - 2]) || !IsHexDigit(line[n - 1]))
    return {std::string(line), false, true};
  ReceivedLine out{std::string(line.substr(0, n - 3)), true, false};
  const int high = UpperHexValue(line[n - 2]);
  const int low = UpperHexValue(line[n - 1]);
  if (high < 0 || low < 0) return out;
  const int value = high * 16 + low;
  const std::string folded(line.substr(0, n - 2));  // the text and the "@"
  out.checkOk = LineCheckValue(folded) == value;
  for (std::size_t i = 0; i < blockLead.size() && !out.checkOk; ++i) {
    // A CR directly followed by LF is one line end, so "a\r\nb\r\n" has starts at 0 and 3, not at
    // 2.
    const bool lineStart =
        i == 0 || blockLead[i - 1] == '\n' || (blockLead[i - 1] == '\r' && blockLead[i] != '\n');
    // The fold runs from this start through the rest of the lead, line ends included, and on into
    // the framed line.
    if (lineStart) out.checkOk = LineCheckValue(std::string(blockLead.substr(i)) + folded) == value;
  }
  return out;
}

RecordingPort::RecordingPort(Journal* journal, bool canTell) : ScriptedPort(journal, canTell) {}

void RecordingPort::refuseWrite(int k, RetCode result) {
  std::scoped_lock guard(recordLock_);
  refusals_[k] = result;
}

void RecordingPort::reportBaudRate(int rate) {
  std::scoped_lock guard(recordLock_);
  baudRate_ = rate;
}

std::vector<RecordingPort::Write> RecordingPort::writes() const {
  std::scoped_lock guard(recordLock_);
  return writes_;
}

std::vector<std::string> RecordingPort::lines() const {
  std::scoped_lock guard(recordLock_);
  std::vector<std::string> out;
  for (const Write& w : writes_)
    if (w.result == Ok) out.push_back(w.text);
  return out;
}

int RecordingPort::badChecksums() const {
  std::scoped_lock guard(recordLock_);
  return badChecksums_;
}

RecordingPort::RetCode RecordingPort::send(const unsigned char* data, unsigned int size,
                                           const AsyncTimer& timer) {
  Write w;
  w.bytes.assign(reinterpret_cast<const char*>(data), size);
  w.deadlineMs = (timer.deadlineNs() - timer.startNs()) / platform::kNsPerMs;
  const std::string_view bytes = w.bytes;
  if (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n") {
    // No block lead is passed, so here the check value must cover the line alone.
    ReceivedLine line = UnframeLine(bytes.substr(0, bytes.size() - 2));
    w.framed = line.framed;
    w.checkOk = line.checkOk;
    w.text = line.framed ? std::move(line.text) : w.bytes;
  } else {
    w.text = w.bytes;
  }

  std::size_t index = 0;
  RetCode refusal = Ok;
  {
    std::scoped_lock guard(recordLock_);
    // Entries are only appended, so this index still finds the write after the lock has been
    // released and other writes have come.
    index = writes_.size();
    if (!w.checkOk) ++badChecksums_;
    // The index counts from 0 and refusals from 1: the first write looks up key 1. Refused writes
    // use up a number as well.
    const auto found = refusals_.find(static_cast<int>(index) + 1);
    if (found != refusals_.end()) refusal = found->second;
    w.result = refusal;
    writes_.push_back(std::move(w));
  }
  // A refused write returns before the base class, so it takes no result from the script.
  if (refusal != Ok) return refusal;

  // The script, the journal and the observers see the writes that go out.
  const RetCode result = ScriptedPort::send(data, size, timer);
  if (result != Ok) {
    std::scoped_lock guard(recordLock_);
    writes_[index].result = result;
  }
  return result;
}

int RecordingPort::getBaudRate() {
  std::scoped_lock guard(recordLock_);
  return baudRate_;
}

}  // namespace testsupport
