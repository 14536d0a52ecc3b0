#include "platform/resources.h"

#include <map>
#include <mutex>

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

// Texts that tests put in place of (or beside) the table's.
struct Overrides {
  std::mutex lock;
  std::map<unsigned, std::wstring> texts;
};

Overrides& TestOverrides() {
  static Overrides o;
  return o;
}

}  // namespace

bool LoadStringResource(ModuleHandle module, unsigned id, std::wstring& out) {
  out.clear();
  if (module != nullptr && module != LibraryModule()) return false;
  {
    Overrides& o = TestOverrides();
    std::scoped_lock guard(o.lock);
    const auto it = o.texts.find(id);
    if (it != o.texts.end()) {
      out = it->second;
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

}  // namespace platform
