#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty.h"
#include "support/recording_port.h"

namespace testsupport {

enum class ReplyKind { RE, ER };

// A reply frame exactly as a receiver sends it: "RE" or "ER", three
// upper-case hex digits of the body length, the body "%" tag "%" text. No
// line end follows. A body over 4095 bytes fails the test.
std::string ReplyFrame(ReplyKind kind, std::string_view tag, std::string_view text);

// The scripted receiver on the master side of a pseudo-terminal. Its reader
// thread splits what arrives into lines at CR, LF or CR LF, unframes and
// checks framed ones, records them and answers tagged ones ("%tag%..." at
// the start of a line) as scripted. A framed line whose check value is wrong
// is recorded and counted, never answered. Empty lines are not recorded.
//
// While it lives, the master descriptor is the fake's alone: the test talks
// to it through send and hangUp, not through the Pty. It puts the slave into
// raw mode, as the library's serial port does, so that a test may also use
// plain POSIX calls on the slave without the line discipline's echo.
class FakeReceiver {
 public:
  explicit FakeReceiver(Pty& pty);
  // Stops the reader thread and joins it, bounded.
  ~FakeReceiver();
  FakeReceiver(const FakeReceiver&) = delete;
  FakeReceiver& operator=(const FakeReceiver&) = delete;

  // Each call adds one reply for lines with the tag. Lines take the replies
  // in order; the last one then answers every further line with the tag.
  void answer(const std::string& tag, const std::string& text);
  void refuse(const std::string& tag, const std::string& text);
  // Answers every tagged line that has no reply of its own with an RE of
  // its tag and text. Off until called.
  void answerAllTags(const std::string& text = {});
  // While on, lines are still recorded but nothing is answered.
  void silent(bool on);

  // Writes raw bytes to the line; true once all of them are written
  // (bounded in real time). False after a hang-up.
  bool send(const std::string& bytes);
  // Closes the master: the line is gone for whoever holds the slave.
  void hangUp();
  // The same without waiting for it, for a hook on the reader thread.
  void requestHangUp();

  // Hooks for protocols beyond lines; both run on the reader thread and may
  // call post. The raw hook sees every read before the line splitter and
  // gives how many of its bytes it took (the rest go on as lines). The line
  // hook sees the text of every recorded line whose check passed.
  using RawHook = std::function<std::size_t(std::string_view bytes)>;
  using LineHook = std::function<void(const std::string& text)>;
  void setRawHook(RawHook hook);
  void setLineHook(LineHook hook);
  // Queues bytes for the line without waiting for them to go out.
  void post(const std::string& bytes);

  std::vector<ReceivedLine> received() const;
  // The texts of the received lines, unframed.
  std::vector<std::string> lines() const;
  // Framed lines whose check value was wrong: each one is a sender's fault.
  int badChecksums() const;
  // True once at least n lines have arrived (bounded in real time).
  bool waitForLines(std::size_t n);

 private:
  struct Reply {
    ReplyKind kind;
    std::string text;
  };

  void run();
  void wake();
  // Splits freshly read bytes into lines and handles each one.
  void take(std::string_view bytes);
  void endLine(char terminator);
  void handle(ReceivedLine line);
  std::optional<Reply> replyForLocked(const std::string& tag);
  // Writes what is queued for the line as far as there is room.
  void flushLocked();

  Pty& pty_;
  int wakeFd_ = -1;

  // The reader thread's own once it runs: the master, the line being read
  // and the unframed lines before it.
  int masterFd_ = -1;
  std::string current_;
  std::string blockLead_;
  bool afterCr_ = false;
  bool lineGone_ = false;

  mutable std::mutex lock_;  // everything below but the thread
  std::condition_variable changed_;
  std::vector<ReceivedLine> received_;
  int badChecksums_ = 0;
  std::map<std::string, std::deque<Reply>> replies_;
  std::optional<std::string> defaultText_;
  bool silent_ = false;
  std::string outbox_;
  bool hangUpAsked_ = false;
  bool hungUp_ = false;
  bool ended_ = false;
  RawHook rawHook_;
  LineHook lineHook_;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
