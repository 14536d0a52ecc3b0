#include "runtime/translator.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/module_path.h"

namespace aux_std {
namespace {

const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"Translator.cpp");
  return source;
}

constexpr std::uint32_t kChunkSize = 512;
constexpr int kClassNameSize = 64;

bool Bracketed(const std::wstring& line) {
  return line.size() >= 2 && line.front() == L'[' && line.back() == L']';
}

std::wstring LanguageFilePath() {
  std::wstring program;
  GetModulePath(nullptr, program);
  std::wstring drive, folder, name, extension;
  SplitPath(program, drive, folder, name, extension);
  std::wstring path;
  MakePath(path, drive.c_str(), folder.c_str(), L"xRU", L".lng");
  return path;
}

}  // namespace

CTranslator::~CTranslator() = default;

bool CTranslator::Translate(std::wstring& text) const {
  const auto it = m_dictionary.find(text);
  if (it == m_dictionary.end() || it->second.empty()) return false;
  text = it->second;
  return true;
}

void CTranslator::TranslateWindow(platform::HWND window) const {
  const int length = platform::GetWindowTextLengthW(window);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = platform::GetWindowTextW(window, buffer.data(), length + 1);
  std::wstring text(buffer.data(), static_cast<std::size_t>(copied));

  wchar_t className[kClassNameSize] = {};
  platform::GetClassNameW(window, className, kClassNameSize);
  const auto style = static_cast<std::uint32_t>(platform::GetWindowLongW(window, platform::GWL_STYLE));
  const bool numberBox = CompareNoCase(className, L"Edit") == 0 && (style & platform::ES_NUMBER) != 0;
  if (!numberBox && Translate(text)) platform::SetWindowTextW(window, text.c_str());

  for (platform::HWND child = platform::GetWindow(window, platform::GW_CHILD); child != nullptr;
       child = platform::GetWindow(child, platform::GW_HWNDNEXT)) {
    TranslateWindow(child);
  }
}

void CTranslator::Load(CFile& file) {
  file.Seek(0, 0, platform::kFileBegin);
  m_dictionary.clear();

  // The bytes are decoded once at the end, so that a character pair is never
  // split at a chunk boundary.
  std::vector<std::uint8_t> bytes;
  bool first = true;
  std::uint32_t count = 0;
  do {
    if (file.GetSize() < 2)
      throw CWinException(__LINE__, Source().c_str(), L"__func__", platform::kErrorInvalidData);
    std::uint8_t chunk[kChunkSize];
    count = 0;
    file.Read(chunk, kChunkSize, count);
    if (count == 0) continue;
    std::size_t from = 0;
    if (first) {
      if (count < 2 || chunk[0] != 0xFF || chunk[1] != 0xFE)
        throw CWinException(__LINE__, Source().c_str(), L"__func__", platform::kErrorInvalidData);
      first = false;
      from = 2;
    }
    bytes.insert(bytes.end(), chunk + from, chunk + count);
  } while (count == kChunkSize);

  std::wstring text = platform::Utf16LeToWide(bytes.data(), bytes.size());
  ReplaceAll(text, L"\r\n", L"\n");
  ReplaceAll(text, L"\r", L"\n");
  std::vector<std::wstring> lines;
  Split(text, L'\n', lines);

  for (std::wstring& line : lines) {
    ReplaceAll(line, L"\\r", L"\r");
    ReplaceAll(line, L"\\n", L"\n");
    if (!Bracketed(line)) return;
    line = line.substr(1, line.size() - 2);
  }
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) m_dictionary[lines[i]] = std::move(lines[i + 1]);
}

bool CTranslator::LoadFile(const std::wstring& path) {
  CFile file;
  try {
    file.Open(path.c_str(), platform::kGenericRead, platform::kFileShareRead, nullptr,
              platform::kOpenExisting);
  } catch (const CWinException& e) {
    if (e.GetError() == platform::kErrorFileNotFound || e.GetError() == platform::kErrorPathNotFound)
      return false;
    throw;
  }
  Load(file);
  return true;
}

CTranslator& GetTranslator() {
  static CTranslator instance;
  static std::once_flag tried;
  std::call_once(tried, [] {
    try {
      instance.LoadFile(LanguageFilePath());
    } catch (...) {
      // Without a usable file every text stays as it is.
    }
  });
  return instance;
}

bool LoadTranslatedString(std::wstring& out, platform::ModuleHandle module, unsigned id) {
  const bool loaded = LoadString(out, module, id);
  GetTranslator().Translate(out);
  return loaded;
}

}  // namespace aux_std
