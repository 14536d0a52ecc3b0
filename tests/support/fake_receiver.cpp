/*
 * Plays the receiver at the master end of a pseudo-terminal: one thread reads what the driver
 * writes, cuts it into lines, records them and answers those tagged "%tag%" with prepared replies.
 * Outgoing bytes gather in outbox_ and are written as the terminal takes them. Tests and the
 * thread share replies, lines, hooks and flags under lock_, changed_ wakes waiting tests, and
 * wakeFd_ gets the thread out of its poll. Hooks run on that thread with the lock released.
 */
#include "support/fake_receiver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "support/wait.h"

namespace testsupport {
namespace {

// The largest length that fits the three hex digits of a reply's head.
constexpr std::size_t kMaxBody = 0xFFF;
// A framed text holds at most 1018 bytes, so older lines can start no block.
constexpr std::size_t kMaxBlockLead = 1024;
// How long a pass waits when nothing wakes it: the stop flag is seen by then.
constexpr int kPassMs = 100;
// With no slave open the master reports a hang-up at once; look again after this.
constexpr int kNoSlaveRetryMs = 10;

// The tag of a line that starts with "%tag%".
std::optional<std::string> TagOf(const std::string& text) {
  // Text without a leading or a closing percent sign has no tag, while "%%x" has an empty one,
  // which is looked up like the others.
  if (text.empty() || text[0] != '%') return std::nullopt;
  const std::size_t end = text.find('%', 1);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(1, end - 1);
}

}  // namespace

// The head is the kind and the body's length in three hex digits: RE with tag "4" and text "OK"
// gives "RE005%4%OK". A body that is too long fails the test and yields an empty string, so
// nothing is sent.
std::string ReplyFrame(ReplyKind kind, std::string_view tag, std::string_view text) {
  std::string body = "%";
  body.append(tag).append("%").append(text);
  if (body.size() > kMaxBody) {
    ADD_FAILURE() << "reply body of " << body.size() << " bytes does not fit a frame";
    return {};
  }
  char head[8];
  std::snprintf(head, sizeof head, "%s%03X", kind == ReplyKind::RE ? "RE" : "ER",
                static_cast<unsigned>(body.size()));
  return head + body;
}

FakeReceiver::FakeReceiver(Pty& pty) : pty_(pty), masterFd_(pty.master()) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) ADD_FAILURE() << "eventfd failed";
  if (pty_.slave() >= 0) {
    // Raw mode stops the terminal from echoing the receiver's bytes back to it and from
    // translating CR and LF.
    termios t{};
    if (::tcgetattr(pty_.slave(), &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(pty_.slave(), TCSANOW, &t);
    }
  }
  // Started last, since the thread uses wakeFd_ from its first pass.
  thread_ = std::thread([this] { run(); });
}

FakeReceiver::~FakeReceiver() {
  stop_ = true;
  wake();
  {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, kSoon, [&] { return ended_; }))
      ADD_FAILURE() << "the fake receiver's thread did not stop";
  }
  // Every pass ends within kPassMs, so the join is bounded.
  thread_.join();
  // Closed only after the join, because the thread polls this descriptor until it ends.
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Replies to one tag are used in order and the last one stays: after "a" and then "b", the driver
// gets a, b, b and so on. Refusals stand in the same queue.
void FakeReceiver::answer(const std::string& tag, const std::string& text) {
  std::scoped_lock guard(lock_);
  replies_[tag].push_back({ReplyKind::RE, text});
}

void FakeReceiver::refuse(const std::string& tag, const std::string& text) {
  std::scoped_lock guard(lock_);
  replies_[tag].push_back({ReplyKind::ER, text});
}

void FakeReceiver::answerAllTags(const std::string& text) {
  std::scoped_lock guard(lock_);
  defaultText_ = text;
}

// While on, lines are still recorded and passed to the line hook, but no prepared reply is used
// up.
void FakeReceiver::silent(bool on) {
  std::scoped_lock guard(lock_);
  silent_ = on;
}

bool FakeReceiver::send(const std::string& bytes) {
  std::unique_lock guard(lock_);
  if (hangUpAsked_) return false;
  outbox_ += bytes;
  wake();
  // Waits for the whole outbox, earlier bytes included. True means the terminal took them, not
  // that the driver has read them. In a hook this would block the very thread that does the
  // writing; post is the call to use there.
  return changed_.wait_for(guard, kSoon, [&] { return outbox_.empty() || hungUp_; }) && !hungUp_;
}

void FakeReceiver::hangUp() {
  std::unique_lock guard(lock_);
  // The thread closes the master itself, as it may be polling or reading that descriptor right
  // now.
  hangUpAsked_ = true;
  wake();
  if (!changed_.wait_for(guard, kSoon, [&] { return hungUp_; }))
    ADD_FAILURE() << "the hang-up did not happen";
}

// Does not wait, so a hook can call it; the close happens at the start of the thread's next pass.
void FakeReceiver::requestHangUp() {
  std::scoped_lock guard(lock_);
  hangUpAsked_ = true;
  wake();
}

void FakeReceiver::setRawHook(RawHook hook) {
  std::scoped_lock guard(lock_);
  rawHook_ = std::move(hook);
}

void FakeReceiver::setLineHook(LineHook hook) {
  std::scoped_lock guard(lock_);
  lineHook_ = std::move(hook);
}

void FakeReceiver::post(const std::string& bytes) {
  std::scoped_lock guard(lock_);
  if (hangUpAsked_) return;
  outbox_ += bytes;
  // Written at once by the calling thread; what does not fit is left to the thread, which wake
  // gets to poll for room.
  flushLocked();
  wake();
}

std::vector<ReceivedLine> FakeReceiver::received() const {
  std::scoped_lock guard(lock_);
  return received_;
}

std::vector<std::string> FakeReceiver::lines() const {
  std::scoped_lock guard(lock_);
  std::vector<std::string> out;
  for (const ReceivedLine& line : received_) out.push_back(line.text);
  return out;
}

int FakeReceiver::badChecksums() const {
  std::scoped_lock guard(lock_);
  return badChecksums_;
}

bool FakeReceiver::waitForLines(std::size_t n) {
  std::unique_lock guard(lock_);
  // Counts all lines since construction, bad checksums included, not just those that arrive after
  // the call.
  return changed_.wait_for(guard, kSoon, [&] { return received_.size() >= n; });
}

void FakeReceiver::wake() {
  const std::uint64_t one = 1;
  if (wakeFd_ < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void FakeReceiver::run() {
  bool noSlave = false;
  while (!stop_) {
    bool wantOut = false;
    {
      std::scoped_lock guard(lock_);
      // Done under the lock, so that a post from another thread cannot write to a descriptor just
      // closed. Unsent bytes are dropped, which lets a waiting send return false.
      if (hangUpAsked_ && !hungUp_) {
        pty_.closeMaster();
        masterFd_ = -1;
        hungUp_ = true;
        outbox_.clear();
        changed_.notify_all();
      }
      wantOut = !outbox_.empty();
    }
    const bool watchMaster = masterFd_ >= 0 && !noSlave;
    // poll skips a negative descriptor, so a closed master or one without a slave cannot make it
    // return at once over and over. POLLOUT is asked for only with bytes waiting, for the same
    // reason.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0},
                     {watchMaster ? masterFd_ : -1, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}};
    ::poll(fds, 2, noSlave ? kNoSlaveRetryMs : kPassMs);
    noSlave = false;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (masterFd_ < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
      if (n > 0) {
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        RawHook raw;
        {
          std::scoped_lock guard(lock_);
          raw = rawHook_;
        }
        // The raw hook sees the bytes first and returns how many it consumed; the rest are read as
        // lines. The count is capped at what was there.
        if (raw) bytes.remove_prefix(std::min(raw(bytes), bytes.size()));
        take(bytes);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        noSlave = true;  // EIO: nobody holds the slave open just now
      }
    }
    std::scoped_lock guard(lock_);
    flushLocked();
  }
  std::scoped_lock guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

void FakeReceiver::take(std::string_view bytes) {
  // current_ and afterCr_ outlive the call, so a line or a CR LF split between two reads is still
  // put together.
  for (const char c : bytes) {
    if (c == '\n' && afterCr_) {  // the LF of a CR LF
      afterCr_ = false;
      if (!blockLead_.empty()) blockLead_ += '\n';
      continue;
    }
    afterCr_ = false;
    if (c == '\r' || c == '\n') {
      endLine(c);
      afterCr_ = c == '\r';
    } else {
      current_ += c;
    }
  }
}

void FakeReceiver::endLine(char terminator) {
  // An empty line (a bare LF ahead of an unframed text) ends any block.
  if (current_.empty()) {
    blockLead_.clear();
    return;
  }
  // blockLead_ holds the unframed lines since the last framed or empty one, with their
  // terminators, so that a frame at the end of several lines can be checked with them.
  ReceivedLine line = UnframeLine(current_, blockLead_);
  if (line.framed) {
    blockLead_.clear();
  } else {
    blockLead_ += current_;
    blockLead_ += terminator;
    if (blockLead_.size() > kMaxBlockLead) {
      // Cut at a line start, so that no part of a line passes for a whole one.
      const std::size_t cut = blockLead_.find_first_of("\r\n", blockLead_.size() - kMaxBlockLead);
      // With 1100 bytes held, the search starts at 76; a CR LF at 80 and 81 moves the start to 82
      // and leaves 1018 bytes. A single overlong line is dropped whole.
      blockLead_.erase(0, blockLead_.find_first_not_of("\r\n", cut));
    }
  }
  current_.clear();
  handle(std::move(line));
}

void FakeReceiver::handle(ReceivedLine line) {
  std::unique_lock guard(lock_);
  if (!line.checkOk) ++badChecksums_;
  if (!silent_ && line.checkOk) {
    if (const std::optional<std::string> tag = TagOf(line.text)) {
      if (const std::optional<Reply> reply = replyForLocked(*tag)) {
        outbox_ += ReplyFrame(reply->kind, *tag, reply->text);
        flushLocked();
      }
    }
  }
  // A line with a bad checksum is counted and recorded but gets neither a reply nor a hook call.
  const LineHook hook = line.checkOk ? lineHook_ : LineHook();
  const std::string text = line.text;
  // Recorded after the reply is written: a test that saw the line can read the reply.
  received_.push_back(std::move(line));
  changed_.notify_all();
  guard.unlock();
  // Called after the unlock, so that the hook can use post or the setters, which take the lock. A
  // test woken by the line may therefore run before its hook has finished.
  if (hook) hook(text);
}

std::optional<FakeReceiver::Reply> FakeReceiver::replyForLocked(const std::string& tag) {
  const auto found = replies_.find(tag);
  if (found != replies_.end() && !found->second.empty()) {
    Reply reply = found->second.front();
    // The last reply is kept for later requests; defaultText_ serves only tags that have no reply
    // of their own.
    if (found->second.size() > 1) found->second.pop_front();
    return reply;
  }
  if (defaultText_) return Reply{ReplyKind::RE, *defaultText_};
  return std::nullopt;
}

void FakeReceiver::flushLocked() {
  while (!outbox_.empty() && masterFd_ >= 0) {
    const ssize_t n = ::write(masterFd_, outbox_.data(), outbox_.size());
    if (n <= 0) return;  // no room yet, or no slave: the next pass tries again
    // A partial write removes just what was taken, so the remainder goes out later in order.
    outbox_.erase(0, static_cast<std::size_t>(n));
  }
  if (outbox_.empty()) changed_.notify_all();
}

}  // namespace testsupport
