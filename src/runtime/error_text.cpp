#include "runtime/error_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/format.h"
#include "platform/module.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "runtime/strings.h"

namespace aux_std {
namespace {

constexpr unsigned kTitleStringId = 101;
constexpr std::size_t kReadChunk = 512;

struct PathOverride {
  std::mutex lock;
  std::string path;
};

PathOverride& TestPath() {
  static PathOverride p;
  return p;
}

// Closes the file on every way out of a lookup.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) {
    // Non-blocking so that a FIFO in the file's place cannot stall a lookup;
    // anything but a regular file is refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Bytes read, 0 at the end, -1 on an error.
  ssize_t read(std::uint8_t* buffer, std::size_t size) {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
  }

 private:
  int fd_ = -1;
};

// UTF-16LE to wide text across read boundaries: a surrogate pair split
// between two reads is joined.
class Utf16Decoder {
 public:
  void append(const std::uint8_t* data, std::size_t size, std::wstring& out) {
    for (std::size_t k = 0; k + 1 < size; k += 2) {
      const char32_t unit = static_cast<char32_t>(data[k] | (data[k + 1] << 8));
      if (high_ != 0) {
        const char32_t high = high_;
        high_ = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          out.push_back(static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00)));
          continue;
        }
        out.push_back(static_cast<wchar_t>(0xFFFD));
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_ = unit;
      } else {
        out.push_back(static_cast<wchar_t>(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit));
      }
    }
  }

 private:
  char32_t high_ = 0;
};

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
    value = std::min<std::uint64_t>(value * base + digit, 0xFFFFFFFFu);
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t CodeOf(const std::wstring& codeText) {
  const bool hex =
      codeText.size() >= 2 && codeText[0] == L'0' && (codeText[1] == L'x' || codeText[1] == L'X');
  return hex ? ParseCode(codeText, 2, 16) : ParseCode(codeText, 0, 10);
}

bool Scan(const std::string& path, std::uint32_t code, std::wstring& text) {
  ReadOnlyFile file(path);
  if (!file.isOpen()) return false;
  std::uint8_t bom[2];
  if (file.read(bom, 2) != 2 || bom[0] != 0xFF || bom[1] != 0xFE) return false;

  Utf16Decoder decoder;
  std::wstring pending;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = file.read(chunk, sizeof chunk);
    if (n <= 0) return false;
    decoder.append(chunk, static_cast<std::size_t>(n) & ~std::size_t{1}, pending);
    std::erase(pending, L'\r');
    for (;;) {
      pending.erase(0, pending.find_first_not_of(L'\n'));
      const std::size_t comma = pending.find(L',');
      if (comma == std::wstring::npos) break;
      const std::size_t lineEnd = pending.find(L'\n', comma);
      if (lineEnd == std::wstring::npos) break;
      std::wstring codeText = pending.substr(0, comma);
      std::wstring message = pending.substr(comma + 1, lineEnd - comma - 1);
      Trim(codeText, L' ');
      Trim(message, L' ');
      if (CodeOf(codeText) == code) {
        ReplaceAll(message, L"\\r", L"\r");
        ReplaceAll(message, L"\\n", L"\n");
        ReplaceAll(message, L"\\\"", L"\"");
        text = Trim(message, L'"');
        return true;
      }
      pending.erase(0, lineEnd + 1);
    }
  }
}

}  // namespace

bool CErrorTextFile::Find(std::uint32_t code, std::wstring& text) const {
  try {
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
  exception.GetTitle(info.title);
  exception.GetDescription(info.description);
  return info;
}

bool CWinException::GetTitle(std::wstring& text) const {
  // Shown untranslated until the translator exists.
  return LoadString(text, platform::LibraryModule(), kTitleStringId);
}

bool CWinException::GetDescription(std::wstring& text) const {
  if (platform::SystemMessageText(code_, text)) return true;
  static const CErrorTextFile errorTexts;
  if (errorTexts.Find(code_, text)) return true;
  text = platform::Format(L"Unknown error: %d (0x%X).", static_cast<std::int32_t>(code_), code_);
  return false;
}

int CStdException::Report(void* /*parentWindow*/, unsigned int /*style*/, const wchar_t* contextText,
                          int /*contextNumber*/) const {
  // The message dialog is not part of this build: the record the dialog
  // would show goes to the trace, and the answer is that none was shown.
  const CExceptionInfo info = MakeExceptionInfo(*this);
  vrnutils::TraceW(L"[CStdException::Report] no dialog: %ls: %ls", contextText != nullptr ? contextText : L"",
                   info.description.c_str());
  return -1;
}

}  // namespace aux_std
