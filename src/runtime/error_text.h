#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "runtime/exceptions.h"

namespace aux_std {

// Descriptions of error codes from "DATA/Win32Errors.txt" beside the
// library: UTF-16LE with a byte order mark, one "code, text" per line. The
// file is opened and scanned anew on every lookup.
class SONDREL_API CErrorTextFile {
 public:
  // False when the file is missing, unreadable, malformed or lacks the code.
  bool Find(std::uint32_t code, std::wstring& text) const;

  // The file looked up; a test may point it elsewhere (empty restores it).
  static std::string Path();
  static void SetPathForTest(std::string path);
};

// What the message dialog shows of an exception.
struct CExceptionInfo {
  int line = 0;
  std::wstring file;
  std::wstring function;
  std::wstring codeText;
  std::wstring title;
  std::wstring description;
};

SONDREL_API CExceptionInfo MakeExceptionInfo(const CStdException& exception);

}  // namespace aux_std
