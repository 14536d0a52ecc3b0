/*
 * Forks a child that lowers its own file size limit, runs the body and writes the returned text to
 * a pipe, while the parent collects it and then reaps the child.
 */
#include "support/file_size_limit.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {
namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string RunUnderFileSizeLimit(std::size_t limit, const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return "no child";
  }
  if (pid == 0) {
    ::close(report[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    // Only the soft limit changes. A value above the hard limit makes setrlimit fail, and the
    // child exits with 2 and no report.
    small.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
    // The marker tells a finished report from one cut short by a crash.
    WriteAll(report[1], body() + '\n');
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char chunk[256];
  for (;;) {
    // Reading to the end before waitpid lets a report larger than the pipe's buffer through;
    // waiting first would leave both processes blocked.
    const ssize_t n = ::read(report[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An empty report arrives as a lone newline and is returned as "".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty() || text.back() != '\n')
    return "child ended without a report";
  text.pop_back();
  return text;
}

}  // namespace testsupport
