// The registry is seeded from a file in the data folder, where anyone may
// have edited it. The data folder is a temporary one of the target's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text_codec.h"

namespace {

constexpr platform::RegRoot kRoots[] = {platform::RegRoot::ClassesRoot, platform::RegRoot::CurrentUser,
                                        platform::RegRoot::LocalMachine, platform::RegRoot::Users};

// Every key and value under path, depth first, with a bound on the depth.
void Walk(platform::Registry& registry, platform::RegRoot root, const std::wstring& path, int depth) {
  std::vector<std::wstring> names;
  if (!registry.ValueNames(root, path, names)) std::abort();
  for (const std::wstring& name : names) {
    platform::RegValue value;
    if (!registry.GetValue(root, path, name, value)) std::abort();
    std::wstring text;
    vrnutils::RegReadString(root, path.c_str(), name.c_str(), text);
  }
  std::vector<std::wstring> keys;
  if (!registry.SubKeys(root, path, keys)) std::abort();
  if (depth > 32) return;
  for (const std::wstring& key : keys) {
    const std::wstring child = path.empty() ? key : path + L"\\" + key;
    if (!registry.KeyExists(root, child)) std::abort();
    Walk(registry, root, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const std::string& folder = fuzzsupport::TempFolder();
    // The store seeds itself from the data folder on first use.
    ::setenv("SONDREL_DATA_DIR", folder.c_str(), 1);
    return folder + "/registry.ini";
  }();
  if (!platform::WriteFileAtomically(path, data, size)) std::abort();
  platform::Registry& registry = platform::Registry::Instance();
  if (!registry.LoadFile(platform::Utf8ToWide(path))) return 0;
  for (const platform::RegRoot root : kRoots) Walk(registry, root, L"", 0);
  return 0;
}
