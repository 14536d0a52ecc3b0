// The language file lies beside the program, where anyone may have replaced
// it. It is read through the file the translator reads in chunks of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "runtime/exceptions.h"
#include "runtime/translator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzsupport::TempFolder() + "/xRU.lng";
  if (!platform::WriteFileAtomically(path, data, size)) std::abort();
  aux_std::CTranslator translator;
  try {
    if (!translator.LoadFile(platform::Utf8ToWide(path))) std::abort();
  } catch (const aux_std::CStdException&) {
    return 0;
  }
  // Texts taken from the file itself, so that some have translations.
  const std::wstring text = platform::Utf16LeToWide(data, size);
  for (std::size_t from = 0; from < text.size() && from < 64; from += 7) {
    std::wstring piece = text.substr(from, 12);
    translator.Translate(piece);
  }
  std::wstring whole = text;
  translator.Translate(whole);
  return 0;
}
