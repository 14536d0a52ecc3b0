// An application that returns from main while its receiver is connected,
// without disconnecting or cleaning up (the exit probe): the process ends
// promptly, and the library's threads have ended before the program's
// static objects, which they may use, are destroyed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;
constexpr auto kExitLimit = std::chrono::seconds(2);
// The probe gives up finding its receiver after ten seconds; past this the
// run is ended from here.
constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr const char* kSerialComNumber = "117";
constexpr const char* kNoThreadsLeft = "threads at static destruction: 0";

struct ExitRun {
  bool exited = false;  // on its own, with an exit status
  int status = -1;
  std::vector<std::string> lines;
  // From "connected" (printed just before main returns) to the end of the process.
  Clock::duration exitTook{};
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs the probe with these arguments and reads its output until it ends.
ExitRun RunProbe(std::vector<std::string> arguments) {
  std::string probe = SONDREL_EXIT_PROBE;
  std::vector<char*> argv = {probe.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ExitRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(probe.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  const Clock::time_point giveUp = Clock::now() + kRunLimit;
  Clock::time_point connectedAt{};
  std::string out;
  std::array<char, 4096> buffer{};
  for (;;) {
    if (Clock::now() > giveUp) {
      kill(child, SIGKILL);
      break;
    }
    pollfd readable{pipeEnds[0], POLLIN, 0};
    if (poll(&readable, 1, 20) < 1) continue;
    const ssize_t n = read(pipeEnds[0], buffer.data(), buffer.size());
    if (n <= 0) break;  // the process is gone with its last descriptor
    out.append(buffer.data(), static_cast<std::size_t>(n));
    if (connectedAt == Clock::time_point{} && out.find("connected\n") != std::string::npos)
      connectedAt = Clock::now();
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const Clock::time_point endedAt = Clock::now();
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.lines = Lines(out);
  if (connectedAt != Clock::time_point{}) run.exitTook = endedAt - connectedAt;
  return run;
}

void ExpectPromptExit(const ExitRun& run, int attempt) {
  SCOPED_TRACE("run " + std::to_string(attempt));
  ASSERT_TRUE(run.exited) << "ended from here after " << kRunLimit.count() << " s";
  ASSERT_EQ(run.status, 0);
  ASSERT_TRUE(Has(run.lines, "connected"));
  EXPECT_TRUE(Has(run.lines, kNoThreadsLeft)) << (run.lines.empty() ? "" : run.lines.back());
  // A real-time property of the whole exit: some 200 ms here.
  EXPECT_LT(run.exitTook, kExitLimit);
}

TEST(ProcessExit, DemoReceiverConnectedWhenMainReturnsEndsPromptly) {
  testsupport::TempDir folder;
  for (int attempt = 1; attempt <= kRuns; ++attempt)
    ExpectPromptExit(RunProbe({folder.path(), "demo"}), attempt);
}

TEST(ProcessExit, SerialReceiverConnectedWhenMainReturnsEndsPromptly) {
  testsupport::TempDir folder;
  for (int attempt = 1; attempt <= kRuns; ++attempt) {
    testsupport::Pty pty;
    testsupport::FakeReceiver far(pty);
    far.answer("CON_TEST", " cmd");
    far.answerAllTags();
    ExpectPromptExit(RunProbe({folder.path(), "serial", kSerialComNumber, pty.path()}), attempt);
  }
}

}  // namespace
