// The demo program (sondrel-demo) as a user runs it: what it makes of its
// arguments, and its last line when the position listener has no best epoch.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct DemoRun {
  int status = -1;  // the exit status, -1 when it did not exit
  std::vector<std::string> lines;
};

// Runs the program with these arguments in a data folder of its own.
DemoRun RunDemo(const std::string& arguments) {
  testsupport::TempDir folder;
  // Without the tests' LOCPATH: glibc keeps a copy of it that it never frees,
  // which the leak check of a program outside the tests would report.
  const std::string command = std::string("env -u LOCPATH '") + SONDREL_DEMO_PROGRAM + "' " + arguments +
                              " --data-folder '" + folder.path() + "' 2>&1";
  DemoRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return run;
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = ::pclose(out);
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(DemoProgram, ACountOutsideOneToADayOfEpochsGivesTheUsage) {
  const char* counts[] = {"99999999999999999999", "9223372036854775807", "86401", "0", "-3", "5x", "''"};
  for (const char* count : counts) {
    SCOPED_TRACE(count);
    const DemoRun run = RunDemo(std::string("--count ") + count);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(StartsWith(run.lines[0], "usage: sondrel-demo")) << run.lines[0];
  }
}

// One epoch is too few for a best one: the program says so and ends well.
TEST(DemoProgram, SaysInOneLineThatThereIsNoBestEpoch) {
  const DemoRun run = RunDemo("--count 1");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> best;
  for (const std::string& line : run.lines)
    if (StartsWith(line, "best epoch:")) best.push_back(line);
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0], "best epoch: none (fewer than two complete epochs with a valid tilt)");
  EXPECT_EQ(run.lines.back(), best[0]);
}

}  // namespace
