/*
 * Turns an exception into readable text and shows it. Reporting calls the exception's virtual
 * getters once, gathers the answers in one record and hands that to the dialog; if the dialog
 * yields -1, the same record goes to the trace. A Win32 code is described by the system's messages
 * first, then by the error-text file, and last by a fixed pattern. The path set for tests is
 * shared between threads and is reached only under its mutex.
 */
#include "runtime/error_text.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/format.h"
#include "platform/module.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "runtime/dialogs.h"
#include "runtime/strings.h"
#include "runtime/translator.h"

namespace aux_std {
namespace {

constexpr unsigned kTitleStringId = 101;

struct PathOverride {
  std::mutex lock;
  std::string path;
};

// The static local is built on the first call, so it is ready even for a caller that runs during
// static initialisation.
PathOverride& TestPath() {
  static PathOverride p;
  return p;
}

// Reads digits of the base until the first character that is none; no
// digits give 0, a value past 32 bits stays at 0xFFFFFFFF.
std::uint32_t ParseCode(const std::wstring& text, std::size_t from, unsigned base) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (base == 16 && c >= L'a' && c <= L'f') {
      digit = static_cast<unsigned>(c - L'a' + 10);
    } else if (base == 16 && c >= L'A' && c <= L'F') {
      digit = static_cast<unsigned>(c - L'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    // The value is at most 0xFFFFFFFF before each step, so the 64-bit product cannot overflow.
    // "4294967296" would reach 2^32 at its last digit and is held at 0xFFFFFFFF.
    value = std::min<std::uint64_t>(value * base + digit, 0xFFFFFFFFu);
  }
  return static_cast<std::uint32_t>(value);
}

// The prefix picks the base: "0x1F" is read from index 2 in base 16 and gives 31, while "31" is
// read in base 10. A minus sign is not a digit, so a code with the top bit set has to be written
// in hex or as an unsigned number.
std::uint32_t CodeOf(const std::wstring& codeText) {
  const bool hex =
      codeText.size() >= 2 && codeText[0] == L'0' && (codeText[1] == L'x' || codeText[1] == L'X');
  return hex ? ParseCode(codeText, 2, 16) : ParseCode(codeText, 0, 10);
}

bool Scan(const std::string& path, std::uint32_t code, std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  if (!platform::ReadWholeFile(path, bytes)) return false;
  // The size is tested first, so that both bytes of the mark exist before they are read.
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
  std::wstring lines = platform::Utf16LeToWide(bytes.data() + 2, bytes.size() - 2);
  // With the carriage returns gone, files with either kind of line end split at the line feed
  // alone.
  std::erase(lines, L'\r');
  // A line counts once its text has ended: a last line without a line end is
  // not read, and a line without a comma runs into the next one.
  std::size_t at = 0;
  for (;;) {
    at = lines.find_first_not_of(L'\n', at);
    if (at == std::wstring::npos) return false;
    // Only the first comma splits a line, so the message may hold more of them. For `5, "Access
    // denied."` the code text is `5`, and the message loses its leading space and then its quotes.
    const std::size_t comma = lines.find(L',', at);
    if (comma == std::wstring::npos) return false;
    const std::size_t lineEnd = lines.find(L'\n', comma);
    if (lineEnd == std::wstring::npos) return false;
    std::wstring codeText = lines.substr(at, comma - at);
    std::wstring message = lines.substr(comma + 1, lineEnd - comma - 1);
    Trim(codeText, L' ');
    Trim(message, L' ');
    if (CodeOf(codeText) == code) {
      // Escapes are expanded only after the line has been cut out, as a real line feed put in
      // earlier would have ended the line too soon.
      ReplaceAll(message, L"\\r", L"\r");
      ReplaceAll(message, L"\\n", L"\n");
      ReplaceAll(message, L"\\\"", L"\"");
      text = Trim(message, L'"');
      return true;
    }
    at = lineEnd + 1;
  }
}

}  // namespace

// Both handlers are needed because CStdException does not derive from std::exception. Whatever of
// these two kinds is thrown counts as "not found", so a lookup made while reporting one error does
// not raise another.
bool CErrorTextFile::Find(std::uint32_t code, std::wstring& text) const {
  try {
    // The result is collected here first, so the caller's text stays as it was when the lookup
    // fails.
    std::wstring found;
    if (!Scan(Path(), code, found)) return false;
    text = std::move(found);
    return true;
  } catch (const CStdException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

std::string CErrorTextFile::Path() {
  {
    // The path is copied into the return value while the lock is held; the lock is released before
    // the library folder is asked for.
    PathOverride& o = TestPath();
    std::scoped_lock guard(o.lock);
    if (!o.path.empty()) return o.path;
  }
  return platform::LibraryFolder() + "/DATA/Win32Errors.txt";
}

void CErrorTextFile::SetPathForTest(std::string path) {
  PathOverride& o = TestPath();
  std::scoped_lock guard(o.lock);
  o.path = std::move(path);
}

CExceptionInfo MakeExceptionInfo(const CStdException& exception) {
  CExceptionInfo info;
  info.line = exception.GetLine();
  info.file = exception.GetFile();
  info.function = exception.GetFunction();
  info.codeText = exception.GetCodeText();
  // The results of both calls are ignored on purpose of display: a description that returns false,
  // such as "Unknown error", is still shown.
  exception.GetTitle(info.title);
  exception.GetDescription(info.description);
  return info;
}

bool CWinException::GetTitle(std::wstring& text) const {
  return LoadTranslatedString(text, platform::LibraryModule(), kTitleStringId);
}

bool CWinException::GetDescription(std::wstring& text) const {
  if (platform::SystemMessageText(code_, text)) return true;
  // The object has no data members, so one instance can serve all threads.
  static const CErrorTextFile errorTexts;
  if (errorTexts.Find(code_, text)) return true;
  // The code is given in both forms: 0x80004005 reads as "-2147467259 (0x80004005)". The text is
  // filled although the method returns false.
  text = platform::Format(L"Unknown error: %d (0x%X).", static_cast<std::int32_t>(code_), code_);
  return false;
}

int CStdException::Report(void* parentWindow, unsigned int style, const wchar_t* contextText,
                          int contextNumber) const {
  const CExceptionInfo info = MakeExceptionInfo(*this);
  const auto result = static_cast<int>(ShowExceptionDialog(info, static_cast<platform::HWND>(parentWindow),
                                                           style, contextText, contextNumber));
  if (result == -1) {
    // No dialog could be shown, or it got no answer: what it would have
    // shown goes to the trace.
    // The title comes translated; the description is translated where it is shown.
    std::wstring description = info.description;
    // Translation changes the string in place, hence the copy of the constant record's
    // description.
    GetTranslator().Translate(description);
    vrnutils::TraceW(
        L"[CStdException::Report] the message dialog cannot be created or got no answer: %ls: %ls: %ls (%ls "
        L"in %ls @ %d; %d)",
        contextText != nullptr ? contextText : L"", info.title.c_str(), description.c_str(),
        info.function.c_str(), info.file.c_str(), info.line, contextNumber);
  }
  return result;
}

}  // namespace aux_std
