// The main of every test program. Before the first test, and so before any
// library call or child program, the process gets a home and a data folder of
// its own in a fresh temporary folder: a test that leaves SONDREL_DATA_DIR
// unset, or a program it starts, still never reaches the user's own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/data_folder.h"
#include "support/temp_dir.h"

namespace {

testsupport::TempDir* own = nullptr;
pid_t owner = 0;

void Point(const char* name, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ::setenv(name, path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread yet
}

// At exit, after what the tests left behind (such as the demo, which saves its
// state when the process ends) has written its last file. A child forked by a
// death test leaves the folder to its parent.
void RemoveOwnFolder() {
  if (::getpid() == owner) delete own;
}

// A death test's child runs this program again: it keeps its parent's folder.
bool IsDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!IsDeathTestChild(argc, argv)) {
    own = new testsupport::TempDir;
    owner = ::getpid();
    std::atexit(RemoveOwnFolder);
    const std::string home = own->file("home");
    Point("HOME", home);
    Point("XDG_DATA_HOME", home + "/.local/share");
    Point("XDG_CONFIG_HOME", home + "/.config");
    Point("XDG_CACHE_HOME", home + "/.cache");
    Point("XDG_STATE_HOME", home + "/.local/state");
    Point("SONDREL_DATA_DIR", own->file("data"));
    platform::SetDataFolder(own->file("data"));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
