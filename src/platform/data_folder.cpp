/*
 * Settles on one folder for the library's files and keeps it in a shared state behind a mutex. The
 * first request works out a default from the environment, the user's home or, last, a folder in
 * /tmp named after the user id, and creates it; later requests return the stored path.
 * SetDataFolder replaces the choice, but paths handed out before are copies and stay as they were.
 */
#include "platform/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace platform {
namespace {

struct FolderState {
  std::mutex lock;
  std::string folder;  // empty: not chosen yet
};

// Never destroyed: threads left running may ask for the folder while the process exits.
FolderState& State() {
  static FolderState& state = *new FolderState;
  return state;
}

// The library never changes the environment, so reading it is safe.
const char* Environment(const char* name) {
  return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
}

std::string HomeFolder() {
  if (const char* home = Environment("HOME"); home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> text(16384);
  // pw_dir points into text, so the return copies it to a string before the buffer goes.
  if (::getpwuid_r(::getuid(), &entry, text.data(), text.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

std::string DefaultFolder() {
  if (const char* env = Environment("SONDREL_DATA_DIR"); env != nullptr && *env != '\0') return env;
  // A relative value is passed over, as its meaning would change with the working directory.
  if (const char* xdg = Environment("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/sondrel";
  if (const std::string home = HomeFolder(); !home.empty()) return home + "/.local/share/sondrel";
  return "/tmp/sondrel-" + std::to_string(::getuid());
}

// "/data//" becomes "/data", while "/" alone is kept.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string DataFolder() {
  FolderState& s = State();
  std::scoped_lock guard(s.lock);
  if (s.folder.empty()) {
    s.folder = WithoutTrailingSlash(DefaultFolder());
    // A failure is only traced: the path stays stored, so later calls return it without trying
    // again.
    if (!MakeFolders(s.folder)) vrnutils::TraceA("DataFolder: cannot create %s", s.folder.c_str());
  }
  return s.folder;
}

void SetDataFolder(const std::string& path) {
  FolderState& s = State();
  std::scoped_lock guard(s.lock);
  // Left empty, this makes the next DataFolder call work out the default again.
  s.folder.clear();
  if (path.empty()) return;
  s.folder = WithoutTrailingSlash(path);
  if (!MakeFolders(s.folder)) vrnutils::TraceA("DataFolder: cannot create %s", s.folder.c_str());
}

std::string DataFile(const std::string& slashName) { return DataFolder() + slashName; }

}  // namespace platform

namespace qfutils {
std::wstring GetAppFolder() { return platform::Utf8ToWide(platform::DataFolder()); }
}  // namespace qfutils
