// Loads and unloads the library the given number of times and reports, for
// each load, every message identifier it finds by name:
//   load <n>
//   WM_APP_<offset> <value>    or    WM_APP_<offset> absent
//   unload <n> gone|kept
// Exit status 2 when the library cannot be loaded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kFirstOffset = 5001;
constexpr int kLastOffset = 5248;

}  // namespace

// The library keeps its trace and its C locale for the life of the process,
// on purpose; once it is unloaded nothing can reach them, so the leak check
// leaves out what is allocated while it is loaded. Leaks are checked by the
// tests that link the library. Weak: present in a sanitizer build only.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <library> <loads>\n", argv[0]);
    return 1;
  }
  const char* library = argv[1];
  const int loads = std::atoi(argv[2]);
  for (int n = 1; n <= loads; ++n) {
    if (__lsan_disable != nullptr) __lsan_disable();
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return 2;
    }
    std::printf("load %d\n", n);
    for (int offset = kFirstOffset; offset <= kLastOffset; ++offset) {
      const std::string name = "WM_APP_" + std::to_string(offset);
      const auto* value = static_cast<const std::uint32_t*>(dlsym(handle, name.c_str()));
      if (value == nullptr)
        std::printf("%s absent\n", name.c_str());
      else
        std::printf("%s %u\n", name.c_str(), static_cast<unsigned>(*value));
    }
    dlclose(handle);
    // Still there after its last close only if something pins it.
    void* again = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    std::printf("unload %d %s\n", n, again == nullptr ? "gone" : "kept");
    if (again != nullptr) dlclose(again);
    if (__lsan_enable != nullptr) __lsan_enable();
    std::fflush(stdout);
  }
  return 0;
}
