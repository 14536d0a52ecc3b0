#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"

// The system registry the drivers read their configuration from: a process-
// wide tree of keys and typed values kept in memory. It is seeded from
// "/registry.ini" in the data folder on first use, and by tests through the
// calls below. Key paths are backslash-separated; key and value names compare
// without regard to ASCII case but keep the case they were created with.
namespace platform {

enum class RegRoot : std::uint32_t {
  ClassesRoot = 0x80000000u,
  CurrentUser = 0x80000001u,
  LocalMachine = 0x80000002u,
  Users = 0x80000003u,
};

// The usual registry type codes.
enum class RegType : std::uint32_t { String = 1, ExpandString = 2, Dword = 4 };

struct RegValue {
  RegType type = RegType::String;
  std::wstring text;        // String and ExpandString
  std::uint32_t dword = 0;  // Dword
};

class SONDREL_API Registry {
 public:
  static Registry& Instance();

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Creates the key and its parents as needed. The name "" is the default value.
  void SetValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, const RegValue& value);
  // False when the key or the value is missing; out is then unchanged.
  bool GetValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, RegValue& out) const;
  bool CreateKey(RegRoot root, const std::wstring& keyPath);
  bool KeyExists(RegRoot root, const std::wstring& keyPath) const;
  // Removes the key with all its subkeys; a root cannot be deleted.
  bool DeleteKey(RegRoot root, const std::wstring& keyPath);
  bool DeleteValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name);
  // Immediate children in creation order; false (and out empty) when the key is missing.
  bool SubKeys(RegRoot root, const std::wstring& keyPath, std::vector<std::wstring>& out) const;
  // Value names in creation order; false (and out empty) when the key is missing.
  bool ValueNames(RegRoot root, const std::wstring& keyPath, std::vector<std::wstring>& out) const;
  void Clear();

  // Replaces the store with the content of a registry file: a settings file
  // whose section names are key paths led by a root name (HKEY_LOCAL_MACHINE
  // or HKLM, HKCU, HKCR, HKU and their long forms) and whose entries read
  // "Name = sz:text", "expand_sz:text", "dword:26" or "dword:0x1A"; the name
  // "@" is the default value. Backslashes are plain characters in this file
  // (no settings-file escapes), so paths read as written. Bad sections and entries are skipped with a
  // trace line. False, with the store unchanged, when the file is unreadable.
  bool LoadFile(const std::wstring& path);

 private:
  Registry();
  ~Registry();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

namespace vrnutils {

// Reads a text value (String or ExpandString; ExpandString is returned
// unexpanded); false when missing or not text. A null valueName reads the
// default value. flags is not used.
SONDREL_API bool RegReadString(platform::RegRoot root, const wchar_t* subkey, const wchar_t* valueName,
                               std::wstring& out, int flags = 0);

// Names of the immediate subkeys of path; false when the key is missing.
SONDREL_API bool RegEnumSubKeys(platform::RegRoot root, const wchar_t* path, std::vector<std::wstring>& out);

}  // namespace vrnutils
