/*
 * Finds a module's file path and takes paths apart or puts them together. Splitting and joining
 * are plain string work that does not touch the disk, and both turn forward slashes into
 * backslashes. Asking for the short form of a module path runs the full path through the splitter
 * and keeps the name.
 */
#include "runtime/module_path.h"

#include <algorithm>

#include "platform/kernel.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace aux_std {
namespace {

const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"File.cpp");
  return source;
}

constexpr std::uint32_t kMaxPath = 260;

}  // namespace

void GetModulePath(platform::ModuleHandle module, std::wstring& text, bool full) {
  wchar_t buffer[kMaxPath] = {};
  // The returned length leaves out the terminator, so a full path has at most 259 characters; 260
  // means it was cut.
  const std::uint32_t length = platform::GetModuleFileNameW(module, buffer, kMaxPath);
  // A cut path would name another file: it fails like a missing one.
  if (length == 0 || length >= kMaxPath) {
    const std::uint32_t error = length == 0 ? platform::GetLastError() : platform::kErrorInsufficientBuffer;
    text.clear();
    AUX_THROW_WIN(Source(), L"GetModuleFileName", error);
  }
  text.assign(buffer, length);
  if (full) return;
  std::wstring drive, folder, name, extension;
  SplitPath(text, drive, folder, name, extension);
  text = name;
}

void SplitPath(const std::wstring& path, std::wstring& drive, std::wstring& folder, std::wstring& name,
               std::wstring& extension) {
  // Working on a copy lets an output be the same string as the path.
  std::wstring rest = path;
  std::replace(rest.begin(), rest.end(), L'/', L'\\');

  drive.clear();
  const std::size_t colon = rest.find(L':');
  if (colon != std::wstring::npos) {
    drive = rest.substr(0, colon + 1);
    rest.erase(0, colon + 1);
  }

  extension.clear();
  const std::size_t dot = rest.rfind(L'.');
  // A dot counts only in the last part: "C:\a.b\file" has no extension, while "C:\lib\core.dll"
  // gives "C:", "\lib\", "core" and ".dll".
  if (dot != std::wstring::npos && rest.find(L'\\', dot) == std::wstring::npos) {
    extension = rest.substr(dot);
    rest.erase(dot);
  }

  const std::size_t slash = rest.rfind(L'\\');
  if (slash != std::wstring::npos) {
    name = rest.substr(slash + 1);
    folder = rest.substr(0, slash + 1);
  } else {
    name = rest;
    folder.clear();
  }
}

void MakePath(std::wstring& path, const wchar_t* drive, const wchar_t* folder, const wchar_t* name,
              const wchar_t* extension) {
  std::wstring out;
  if (drive != nullptr) out += drive;
  if (folder != nullptr) {
    // A separator is added even if the folder brings its own; the doubled one is removed below.
    // "C:", "\lib\", "core" and "dll" end as "C:\lib\core.dll".
    if (!out.empty()) out += L'\\';
    out += folder;
  }
  if (name != nullptr) {
    if (!out.empty()) out += L'\\';
    out += name;
  }
  if (extension != nullptr && extension[0] != L'\0') {
    if (extension[0] != L'.') out += L'.';
    out += extension;
  }
  std::replace(out.begin(), out.end(), L'/', L'\\');
  // The search resumes at the same place after each removal, so a run of three backslashes also
  // shrinks to one.
  for (std::size_t at = out.find(L"\\\\"); at != std::wstring::npos; at = out.find(L"\\\\", at))
    out.erase(at, 1);
  // Assigned last, so the parts may point into the old contents of path.
  path = out;
}

}  // namespace aux_std
