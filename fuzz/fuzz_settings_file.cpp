// Settings files are read from the data folder, where anyone may have edited them.
// The reader runs on the bytes in memory: the file reader hands it the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  vrnutils::SettingsImage verbatim;
  vrnutils::ReadSettingsTextVerbatim(ok, text, verbatim);

  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsText(ok, text, image);
  if (!ok) return 0;
  // Whatever was read must survive a write and a second read unchanged,
  // and the second write must be the same bytes.
  std::string once;
  vrnutils::WriteSettingsText(ok, image, once);
  if (!ok) return 0;
  vrnutils::SettingsImage again;
  vrnutils::ReadSettingsText(ok, once, again);
  if (!ok || again.size() != image.size()) std::abort();
  for (const auto& [name, section] : image) {
    const auto it = again.find(name);
    if (it == again.end() || it->second.values != section.values) std::abort();
  }
  std::string twice;
  vrnutils::WriteSettingsText(ok, again, twice);
  if (!ok || twice != once) std::abort();
  return 0;
}
