/*
 * Serves the library's strings, dialog templates and icon bytes from tables built into the code,
 * with replacements that can be set at run time. Strings are looked up first among the
 * replacements and then in the constant table. Other resources live in one map that starts as a
 * full copy of the built-in set and is edited in place. One mutex guards both maps, and callers
 * receive copies, so a later replacement does not disturb them.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/dialog_template.h"
#include "platform/window_messages.h"

namespace platform {
namespace {

struct StringRow {
  unsigned id;
  const wchar_t* text;
};

constexpr StringRow kStrings[] = {
    {101, L"System error"},
    // Button texts of the message dialog.
    {106, L"OK"},
    {107, L"Cancel"},
    {108, L"Abort"},
    {109, L"Retry"},
    {110, L"Ignore"},
    {111, L"Yes"},
    {112, L"No"},
};

constexpr std::uint32_t kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr std::uint32_t kLabel = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t kField = WS_CHILD | WS_VISIBLE | ES_READONLY;
// DS_SETFONT announces the point size and typeface in a template, so it belongs with the font that
// TemplateOf fills in.
constexpr std::uint32_t kDialog = WS_POPUP | WS_VISIBLE | DS_SETFONT;

// The tables below fill these fields by position, so their order must not change. Positions and
// sizes are in dialog units.
struct ControlRow {
  std::uint16_t id;
  const wchar_t* className;
  std::uint32_t style;
  std::int16_t x, y, cx, cy;
  const wchar_t* text;
};

// The message dialog, 240 x 320 units: icon and text at the top, the hidden
// details button above the button row, three row places and two pair places.
constexpr ControlRow kMessageControls[] = {
    {1004, L"Static", kLabel | SS_ICON, 8, 8, 16, 16, L""},
    {1005, L"Static", kLabel, 32, 8, 200, 240, L""},
    {1006, L"Button", kButton & ~WS_VISIBLE, 8, 264, 60, 16, L"Details"},
    {1001, L"Button", kButton, 12, 292, 64, 18, L"Abort"},
    {1002, L"Button", kButton, 88, 292, 64, 18, L"Retry"},
    {1003, L"Button", kButton, 164, 292, 64, 18, L"Ignore"},
    {1007, L"Button", kButton, 48, 292, 64, 18, L"Yes"},
    {1008, L"Button", kButton, 128, 292, 64, 18, L"No"},
};

// The details dialog: a label and a field per line, the description below.
constexpr ControlRow kDetailsControls[] = {
    {1020, L"Static", kLabel, 8, 8, 60, 12, L"Title:"},
    {1021, L"Static", kLabel, 8, 24, 60, 12, L"Function:"},
    {1022, L"Static", kLabel, 8, 40, 60, 12, L"File:"},
    {1025, L"Static", kLabel, 8, 56, 60, 12, L"Context:"},
    {1023, L"Static", kLabel, 8, 72, 60, 12, L"Line:"},
    {1026, L"Static", kLabel, 8, 88, 60, 12, L"Number:"},
    {1024, L"Static", kLabel, 8, 104, 60, 12, L"Description:"},
    {1007, L"Edit", kField, 72, 8, 160, 12, L""},
    {1008, L"Edit", kField, 72, 24, 160, 12, L""},
    {1009, L"Edit", kField, 72, 40, 160, 12, L""},
    {1011, L"Edit", kField, 72, 56, 160, 12, L""},
    {1010, L"Edit", kField, 72, 72, 160, 12, L""},
    {1012, L"Edit", kField, 72, 88, 160, 12, L""},
    {1005, L"Edit", kField | ES_MULTILINE, 8, 120, 224, 160, L""},
    {2, L"Button", kButton, 88, 292, 64, 18, L"Close"},
};

// N comes from the table, so adding a row needs no other change. Rows become items in table order,
// which in a Windows dialog is also the order the Tab key follows.
template <std::size_t N>
std::vector<std::uint8_t> TemplateOf(const wchar_t* title, const ControlRow (&controls)[N]) {
  DialogTemplate dialog;
  dialog.style = kDialog;
  // Both tables are laid out for this size: the bottom buttons start at y 292 and are 18 high, so
  // they end at 310 of 320.
  dialog.cx = 240;
  dialog.cy = 320;
  dialog.title = title;
  dialog.pointSize = 8;
  dialog.face = L"Tahoma";
  for (const ControlRow& row : controls) {
    DialogItemTemplate item;
    item.id = row.id;
    item.className = row.className;
    item.style = row.style;
    item.x = row.x;
    item.y = row.y;
    item.cx = row.cx;
    item.cy = row.cy;
    item.title = row.text;
    dialog.items.push_back(std::move(item));
  }
  return WriteDialogTemplate(dialog);
}

using ResourceKey = std::pair<unsigned, unsigned>;  // type, id

// The built-in resources other than strings. An icon's bytes are its colour,
// as the layer draws no pictures.
std::map<ResourceKey, std::vector<std::uint8_t>> BuiltInResources() {
  // The type must be part of the key because ids repeat across types: 107 and 108 each name both a
  // dialog and an icon.
  return {
      {{kResourceDialog, 107}, TemplateOf(L"Message", kMessageControls)},
      {{kResourceDialog, 108}, TemplateOf(L"Details", kDetailsControls)},
      {{kResourceIcon, 105}, {0xC0, 0x00, 0x00, 0xFF}},  // stop
      {{kResourceIcon, 106}, {0xE0, 0xC0, 0x00, 0xFF}},  // exclamation
      {{kResourceIcon, 107}, {0x00, 0x60, 0xC0, 0xFF}},  // information
      {{kResourceIcon, 108}, {0x00, 0x60, 0xC0, 0xFF}},  // question
  };
}

// Texts and resources that tests put in place of (or beside) the built-in ones.
struct Overrides {
  std::mutex lock;
  // Holds replacements only; an entry with empty text marks a string as removed.
  std::map<unsigned, std::wstring> texts;
  // Holds the complete set, so a missing entry means a missing resource and there is no second
  // table to fall back on.
  std::map<ResourceKey, std::vector<std::uint8_t>> resources = BuiltInResources();
};

Overrides& TestOverrides() {
  static Overrides o;
  return o;
}

}  // namespace

// out is cleared first and stays empty on each failing path, a foreign module included.
bool LoadStringResource(ModuleHandle module, unsigned id, std::wstring& out) {
  out.clear();
  if (module != nullptr && module != LibraryModule()) return false;
  {
    // The lock is needed only for the replacements; the block ends it before the constant table is
    // searched.
    Overrides& o = TestOverrides();
    std::scoped_lock guard(o.lock);
    const auto it = o.texts.find(id);
    if (it != o.texts.end()) {
      out = it->second;
      // A replacement ends the search even when it is empty. Falling through would bring back the
      // built-in text that the empty entry is there to hide.
      return !out.empty();
    }
  }
  for (const StringRow& row : kStrings) {
    if (row.id == id) {
      out = row.text;
      return true;
    }
  }
  return false;
}

// Empty text is stored, not erased: with {106, ""} in the map string 106 is missing, while without
// the entry it would read "OK" again.
void SetStringResourceForTest(unsigned id, const std::wstring& text) {
  Overrides& o = TestOverrides();
  std::scoped_lock guard(o.lock);
  o.texts[id] = text;
}

void ResetStringResourcesForTest() {
  Overrides& o = TestOverrides();
  std::scoped_lock guard(o.lock);
  o.texts.clear();
}

// The bytes are copied under the lock, so the caller's vector stays valid after the entry is
// replaced or removed.
bool LoadResourceBytes(ModuleHandle module, unsigned type, unsigned id, std::vector<std::uint8_t>& out) {
  out.clear();
  if (module != nullptr && module != LibraryModule()) return false;
  Overrides& o = TestOverrides();
  std::scoped_lock guard(o.lock);
  const auto it = o.resources.find({type, id});
  if (it == o.resources.end()) return false;
  out = it->second;
  return true;
}

void SetResourceForTest(unsigned type, unsigned id, std::vector<std::uint8_t> bytes) {
  Overrides& o = TestOverrides();
  std::scoped_lock guard(o.lock);
  if (bytes.empty()) {
    // Erasing is enough here, unlike for strings, as the built-in bytes live in this same map.
    o.resources.erase({type, id});
  } else {
    o.resources[{type, id}] = std::move(bytes);
  }
}

// Rebuilds the whole map, which also drops resources added under new ids. String replacements are
// left as they are.
void ResetResourcesForTest() {
  Overrides& o = TestOverrides();
  std::scoped_lock guard(o.lock);
  o.resources = BuiltInResources();
}

}  // namespace platform
