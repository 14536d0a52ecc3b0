// Property texts are stored and passed on between components. Whatever a text
// reads as must write a text that reads back as the same set, written alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/ole_variant.h"
#include "platform/text_codec.h"
#include "runtime/exceptions.h"
#include "runtime/property_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing is sized from a number in the text, so the input's length bounds
  // the work; a text ends at its first NUL.
  std::wstring text = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  text.resize(std::wcslen(text.c_str()));

  portlib::CPropertySet first;
  try {
    first.FromText(text.c_str());
  } catch (const aux_std::CStdException&) {
  } catch (const platform::_com_error&) {
  }
  try {
    const std::wstring once = portlib::BstrText(first.ToText());
    portlib::CPropertySet second;
    second.FromText(once.c_str());
    if (portlib::BstrText(second.ToText()) != once || !second.IsEqual(first, true)) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
