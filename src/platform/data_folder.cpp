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

std::mutex g_lock;
std::string g_folder;  // empty: not chosen yet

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
  std::scoped_lock guard(g_lock);
  if (g_folder.empty()) {
    g_folder = WithoutTrailingSlash(DefaultFolder());
    if (!MakeFolders(g_folder)) vrnutils::TraceA("DataFolder: cannot create %s", g_folder.c_str());
  }
  return g_folder;
}

void SetDataFolder(const std::string& path) {
  std::scoped_lock guard(g_lock);
  g_folder.clear();
  if (path.empty()) return;
  g_folder = WithoutTrailingSlash(path);
  if (!MakeFolders(g_folder)) vrnutils::TraceA("DataFolder: cannot create %s", g_folder.c_str());
}

std::string DataFile(const std::string& slashName) { return DataFolder() + slashName; }

}  // namespace platform

namespace qfutils {
std::wstring GetAppFolder() { return platform::Utf8ToWide(platform::DataFolder()); }
}  // namespace qfutils
