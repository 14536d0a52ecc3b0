#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace platform {
namespace {
int g_anchor = 0;  // an address inside the library
}  // namespace

ModuleHandle LibraryModule() {
  Dl_info info{};
  if (dladdr(&g_anchor, &info) == 0) return nullptr;
  return info.dli_fbase;
}

bool ModuleFileName(ModuleHandle module, std::string& path) {
  path.clear();
  if (module == nullptr) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    path.assign(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (module != LibraryModule()) return false;
  Dl_info info{};
  if (dladdr(&g_anchor, &info) == 0 || info.dli_fname == nullptr) return false;
  char resolved[PATH_MAX];
  path = ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  return !path.empty();
}

std::string LibraryFolder() {
  std::string path;
  if (!ModuleFileName(LibraryModule(), path)) return ".";
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace platform
