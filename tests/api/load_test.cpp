// The library as the application meets it: loaded at run time by a process
// of its own (the load probe), found by name, unloaded again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/export_ordinals.h"
#include "device/app_messages.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint32_t kWmApp = 0x8000;
constexpr int kLoads = 2;
const std::set<std::string> kKeptIdentifiers = {"WM_APP_5009", "WM_APP_5030", "WM_APP_5077", "WM_APP_5133",
                                                "WM_APP_5183", "WM_APP_5188", "WM_APP_5189", "WM_APP_5225"};

// What one run of the probe reported.
struct ProbeReport {
  int exitStatus = -1;
  std::vector<std::string> output;
  std::vector<std::string> trace;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the probe with the trace going to a file, and collects its output.
ProbeReport RunProbe(int loads) {
  testsupport::TempDir dir;
  const std::string tracePath = dir.file("trace.log");
  // Everything the child needs is made before the fork.
  const std::string traceSetting = "SONDREL_LOG=" + tracePath;
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).rfind("SONDREL_LOG=", 0) != 0) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(traceSetting.c_str()));
  environment.push_back(nullptr);
  std::string count = std::to_string(loads);
  std::string probe = SONDREL_LOAD_PROBE;
  std::string library = SONDREL_LIBRARY;
  char* arguments[] = {probe.data(), library.data(), count.data(), nullptr};
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execve(probe.c_str(), arguments, environment.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string out;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(pipeEnds[0], buffer.data(), buffer.size())) > 0;)
    out.append(buffer.data(), static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ProbeReport report;
  report.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  report.output = Lines(out);
  report.trace = Lines(testsupport::ReadText(tracePath));
  return report;
}

class LibraryLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report_ = new ProbeReport(RunProbe(kLoads)); }
  static void TearDownTestSuite() {
    delete report_;
    report_ = nullptr;
  }

  // The identifiers the probe found in one load: name -> value, or absent.
  static std::map<std::string, std::string> IdentifiersOfLoad(int load) {
    std::map<std::string, std::string> found;
    bool inLoad = false;
    for (const std::string& line : report_->output) {
      if (line.rfind("load ", 0) == 0) inLoad = line == "load " + std::to_string(load);
      if (line.rfind("unload ", 0) == 0) inLoad = false;
      if (inLoad && line.rfind("WM_APP_", 0) == 0) {
        const auto space = line.find(' ');
        found[line.substr(0, space)] = line.substr(space + 1);
      }
    }
    return found;
  }

  static std::uint32_t ValueOf(const std::map<std::string, std::string>& found, std::string_view name) {
    const auto it = found.find(std::string(name));
    if (it == found.end() || it->second == "absent") return 0;
    return static_cast<std::uint32_t>(std::stoul(it->second));
  }

  static ProbeReport* report_;
};

ProbeReport* LibraryLoad::report_ = nullptr;

TEST_F(LibraryLoad, ExportsEachIdentifierAsWmAppPlusItsOffset) {
  ASSERT_EQ(report_->exitStatus, 0);
  for (int load = 1; load <= kLoads; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    const auto found = IdentifiersOfLoad(load);
    ASSERT_EQ(found.size(), app_messages::kCount);
    EXPECT_EQ(ValueOf(found, "WM_APP_5001"), 0x9389u);
    EXPECT_EQ(ValueOf(found, "WM_APP_5248"), 0x9480u);
    for (std::uint32_t offset = app_messages::kFirstOffset; offset <= app_messages::kLastOffset; ++offset) {
      const std::string name = "WM_APP_" + std::to_string(offset);
      if (kKeptIdentifiers.count(name) != 0)
        EXPECT_EQ(found.at(name), "absent") << name << " is exported";
      else
        EXPECT_EQ(ValueOf(found, name), kWmApp + offset) << name;
    }
  }
}

TEST_F(LibraryLoad, OrdinalTableReadsTheIdentifiersOfTheLoadedLibrary) {
  const auto found = IdentifiersOfLoad(1);
  EXPECT_EQ(ValueOf(found, export_ordinals::NameAt(360)), kWmApp + 5132);
  EXPECT_EQ(ValueOf(found, export_ordinals::NameAt(599)), kWmApp + 5248);
  EXPECT_EQ(ValueOf(found, export_ordinals::NameAt(460)), kWmApp + 5047);
  // Every row names an exported identifier, and the eight kept ones have no row.
  std::set<std::string> named;
  for (const auto& row : export_ordinals::kMessageIdentifiers) {
    named.insert(std::string(row.name));
    EXPECT_NE(ValueOf(found, row.name), 0u) << "ordinal " << row.ordinal << " " << row.name;
  }
  for (const std::string& kept : kKeptIdentifiers) EXPECT_EQ(named.count(kept), 0u) << kept;
  EXPECT_EQ(named.size() + kKeptIdentifiers.size(), app_messages::kCount);
}

TEST_F(LibraryLoad, LogsStartUpAndShutDownOncePerLoad) {
  ASSERT_EQ(report_->exitStatus, 0);
  std::vector<std::string> marks;
  for (const std::string& line : report_->trace)
    if (line.find("sondrel.dll") != std::string::npos) marks.push_back(line);
  const std::vector<std::string> expected = {"init sondrel.dll", "shutdown sondrel.dll", "init sondrel.dll",
                                             "shutdown sondrel.dll"};
  EXPECT_EQ(marks, expected);
  // Each shut-down line came from a real unload, not from the end of the process.
  for (int load = 1; load <= kLoads; ++load) {
    const std::string unloaded = "unload " + std::to_string(load) + " gone";
    EXPECT_NE(std::find(report_->output.begin(), report_->output.end(), unloaded), report_->output.end())
        << unloaded;
  }
}

TEST(LibraryExports, EveryNamedFunctionOfTheOrdinalTableIsExported) {
  const std::string command = std::string("nm -DC --defined-only '") + SONDREL_LIBRARY + "'";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::string symbols;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), nm)) > 0;) symbols.append(buffer.data(), n);
  ASSERT_EQ(pclose(nm), 0);
  for (const auto& row : export_ordinals::kDeviceFunctions) {
    // A defined function's line reads "<address> T <name>(<parameters>)".
    const std::string entry = " T " + std::string(row.name) + "(";
    EXPECT_NE(symbols.find(entry), std::string::npos) << "ordinal " << row.ordinal << " " << row.name;
  }
}

TEST(AppMessages, EveryIdentifierIncludingTheKeptOnesHoldsWmAppPlusItsOffset) {
  for (std::uint32_t offset = app_messages::kFirstOffset; offset <= app_messages::kLastOffset; ++offset)
    EXPECT_EQ(AppMessage(offset), kWmApp + offset) << offset;
  EXPECT_EQ(AppMessage(5000), 0u);
  EXPECT_EQ(AppMessage(5249), 0u);
  EXPECT_EQ(AppMessage(0), 0u);
}

}  // namespace
