// Dialog templates come from resource files. Whatever reads must write bytes
// that read back as the same dialog.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/dialog_template.h"

namespace {

bool SameItem(const platform::DialogItemTemplate& a, const platform::DialogItemTemplate& b) {
  return a.style == b.style && a.exStyle == b.exStyle && a.x == b.x && a.y == b.y && a.cx == b.cx &&
         a.cy == b.cy && a.id == b.id && a.className == b.className && a.title == b.title;
}

bool Same(const platform::DialogTemplate& a, const platform::DialogTemplate& b) {
  if (a.style != b.style || a.exStyle != b.exStyle || a.x != b.x || a.y != b.y || a.cx != b.cx ||
      a.cy != b.cy || a.menu != b.menu || a.className != b.className || a.title != b.title ||
      a.pointSize != b.pointSize || a.face != b.face || a.items.size() != b.items.size())
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!SameItem(a.items[i], b.items[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the end is caught.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::span<const std::uint8_t> view(bytes.data(), bytes.size());
  std::size_t offset = 0;
  if (platform::FindPointSize(view, offset) && offset + 2 > bytes.size()) std::abort();
  platform::DialogTemplate first;
  if (!platform::ParseDialogTemplate(view, first)) return 0;
  const std::vector<std::uint8_t> once = platform::WriteDialogTemplate(first);
  platform::DialogTemplate second;
  if (!platform::ParseDialogTemplate(once, second)) std::abort();
  // A class name read as an ordinal's name is written back as that ordinal,
  // and a menu ordinal reads as "#<n>": the second reading is the fixed point.
  const std::vector<std::uint8_t> twice = platform::WriteDialogTemplate(second);
  platform::DialogTemplate third;
  if (!platform::ParseDialogTemplate(twice, third) || !Same(second, third) || twice != once) std::abort();
  return 0;
}
