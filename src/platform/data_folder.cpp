#include "platform/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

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

std::string DefaultFolder() {
  if (const char* env = std::getenv("SONDREL_DATA_DIR"); env != nullptr && *env != '\0') return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/sondrel";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/share/sondrel";
  return "/tmp/sondrel-" + std::to_string(::getuid());
}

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
    if (!MakeFolders(s.folder)) vrnutils::TraceA("DataFolder: cannot create %s", s.folder.c_str());
  }
  return s.folder;
}

void SetDataFolder(const std::string& path) {
  FolderState& s = State();
  std::scoped_lock guard(s.lock);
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
