// Settings files are read from the data folder, where anyone may have edited them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/settings_file.h"
#include "platform/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    static char folder[] = "/tmp/sondrel-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] {
      std::remove((std::string(folder) + "/fuzz.ini").c_str());
      ::rmdir(folder);
    });
    return std::string(folder) + "/fuzz.ini";
  }();
  if (!platform::WriteFileAtomically(path, data, size)) return 0;
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, platform::Utf8ToWide(path), image);
  if (!ok) return 0;
  // Whatever was read must survive a write and a second read unchanged.
  vrnutils::WriteSettingsFile(ok, platform::Utf8ToWide(path), image);
  if (!ok) return 0;
  vrnutils::SettingsImage again;
  vrnutils::ReadSettingsFile(ok, platform::Utf8ToWide(path), again);
  if (!ok || again.size() != image.size()) std::abort();
  for (const auto& [name, section] : image) {
    const auto it = again.find(name);
    if (it == again.end() || it->second.values != section.values) std::abort();
  }
  return 0;
}
