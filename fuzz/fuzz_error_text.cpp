// The error-text file lies beside the library, where anyone may have edited it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/files.h"
#include "runtime/error_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    std::string p = fuzzsupport::TempFolder() + "/Win32Errors.txt";
    aux_std::CErrorTextFile::SetPathForTest(p);
    return p;
  }();
  if (!platform::WriteFileAtomically(path, data, size)) std::abort();
  const aux_std::CErrorTextFile file;
  std::wstring text;
  // Codes the file is likely to hold, and one taken from its first bytes.
  std::uint32_t fromInput = 0;
  std::memcpy(&fromInput, data, std::min<std::size_t>(size, sizeof fromInput));
  for (const std::uint32_t code : {0u, 1u, 5u, 87u, 0xFFFFFFFFu, fromInput}) file.Find(code, text);
  return 0;
}
