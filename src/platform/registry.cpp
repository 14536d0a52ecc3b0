/*
 * Keeps a tree of named keys and typed values in memory and finds them by backslash-separated
 * path. The helpers at the top search and grow the tree without locking, so they must run under
 * the store's mutex or on a tree that no other thread can see. The Registry methods take that
 * mutex, pick a root and call the helpers. The first use of the store seeds it from a file, which
 * is parsed into a separate tree and then swapped in. The free functions at the end adapt the
 * store to callers that pass C strings.
 */
#include "platform/registry.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace platform {
namespace {

struct RegKey {
  std::wstring name;
  // Children are held by value, so adding or erasing one can move its siblings. A RegKey pointer
  // is therefore good only until its parent's list changes, and must not be kept after the lock is
  // released.
  std::vector<RegKey> children;  // creation order
  std::vector<std::pair<std::wstring, RegValue>> values;
};

// Must match the number of consecutive RegRoot codes, because RootIndex uses the distance from
// ClassesRoot as the array index.
constexpr std::size_t kRootCount = 4;
using RootArray = std::array<RegKey, kRootCount>;

// Users (0x80000003) gives index 3. A code below ClassesRoot wraps round to a large unsigned
// number, so the single upper test rejects it too.
std::optional<std::size_t> RootIndex(RegRoot root) {
  const std::uint32_t index =
      static_cast<std::uint32_t>(root) - static_cast<std::uint32_t>(RegRoot::ClassesRoot);
  if (index >= kRootCount) return std::nullopt;
  return index;
}

struct RootName {
  std::wstring_view name;
  RegRoot root;
};

// The long and the short form of a name lead to the same root, so sections written either way
// merge into one tree.
constexpr RootName kRootNames[] = {
    {L"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},
    {L"HKCR", RegRoot::ClassesRoot},
    {L"HKEY_CURRENT_USER", RegRoot::CurrentUser},
    {L"HKCU", RegRoot::CurrentUser},
    {L"HKEY_LOCAL_MACHINE", RegRoot::LocalMachine},
    {L"HKLM", RegRoot::LocalMachine},
    {L"HKEY_USERS", RegRoot::Users},
    {L"HKU", RegRoot::Users},
};

// Folds a to z only and ignores the locale, so names match alike on each machine; accented letters
// still differ by case.
wchar_t FoldAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool StartsWithName(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// The non-empty components of a backslash-separated path.
std::vector<std::wstring_view> SplitPath(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  while (!path.empty()) {
    const std::size_t sep = path.find(L'\\');
    const std::wstring_view part = path.substr(0, sep);
    if (!part.empty()) parts.push_back(part);
    if (sep == std::wstring_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return parts;
}

// Key is deduced as RegKey or const RegKey, so the same search serves both readers and writers and
// keeps the tree's constness.
template <typename Key>
Key* FindChild(Key& key, std::wstring_view name) {
  for (auto& child : key.children)
    if (SameName(child.name, name)) return &child;
  return nullptr;
}

// An empty path has no components and yields the root itself; the first missing component ends the
// walk with null.
template <typename Key>
Key* FindKey(Key& root, std::wstring_view path) {
  Key* key = &root;
  for (const std::wstring_view part : SplitPath(path))
    if ((key = FindChild(*key, part)) == nullptr) return nullptr;
  return key;
}

// Like FindKey, but adds what is missing. Growing a child list moves only that list's elements,
// and the walk then steps down into the new one, so the current pointer stays good. The returned
// reference lasts until a key is added or removed beside it or beside one of its parents.
RegKey& MakeKey(RegKey& root, std::wstring_view path) {
  RegKey* key = &root;
  for (const std::wstring_view part : SplitPath(path)) {
    RegKey* child = FindChild(*key, part);
    if (child == nullptr) {
      key->children.push_back(RegKey{std::wstring(part), {}, {}});
      child = &key->children.back();
    }
    key = child;
  }
  return *key;
}

// The decltype operand is never evaluated, so it is harmless on an empty list; it makes the result
// a pointer to const when the key is const.
template <typename Key>
auto FindValue(Key& key, std::wstring_view name) -> decltype(&key.values.front()) {
  for (auto& value : key.values)
    if (SameName(value.first, name)) return &value;
  return nullptr;
}

void StoreValue(RegKey& key, std::wstring_view name, const RegValue& value) {
  if (auto* existing = FindValue(key, name))
    existing->second = value;  // the name keeps the case it was created with
  else
    key.values.emplace_back(std::wstring(name), value);
}

// Whole text, decimal or 0x-prefixed hex, within 32 bits; from_chars ignores the locale.
bool ParseDword(std::wstring_view text, std::uint32_t& out) {
  int base = 10;
  // A bare "0x" is too short for this branch; it is read as decimal, stops at the x and is
  // refused.
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::string digits;
  for (const wchar_t c : text) {
    // Refused before narrowing, as the cast keeps only the low byte: U+0131 would otherwise turn
    // into the digit 1.
    if (static_cast<std::uint32_t>(c) > 0x7F) return false;
    digits.push_back(static_cast<char>(c));
  }
  if (digits.empty()) return false;
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
  // Refuses overflow such as 4294967296, trailing characters such as "26 " and signs, which
  // from_chars does not take for an unsigned type. "0x1A" arrives here as "1A" and gives 26.
  if (ec != std::errc() || ptr != end) return false;
  out = value;
  return true;
}

struct ValueKind {
  std::wstring_view prefix;
  RegType type;
};

constexpr ValueKind kValueKinds[] = {
    {L"sz:", RegType::String},
    {L"expand_sz:", RegType::ExpandString},
    {L"dword:", RegType::Dword},
};

// The prefix may be in either case. Text may be empty, so "sz:" is a valid empty string, but
// "dword:" fails. out is reset before the number is parsed, so after false its content must be
// dropped.
bool ParseValue(std::wstring_view text, RegValue& out) {
  for (const ValueKind& kind : kValueKinds) {
    if (!StartsWithName(text, kind.prefix)) continue;
    const std::wstring_view body = text.substr(kind.prefix.size());
    out = RegValue{kind.type, {}, 0};
    if (kind.type == RegType::Dword) return ParseDword(body, out.dword);
    out.text = body;
    return true;
  }
  return false;
}

// Adds one section of a registry file to roots; bad parts are traced and skipped.
void LoadSection(RootArray& roots, const std::wstring& section, const vrnutils::SettingsSection& entries,
                 const std::string& file) {
  // "HKLM\Software\X" splits into the root name HKLM and the path "Software\X"; a section named
  // just "HKLM" puts its values on the root itself.
  const std::size_t sep = section.find(L'\\');
  const std::wstring_view rootName = std::wstring_view(section).substr(0, sep);
  const RootName* found = nullptr;
  for (const RootName& row : kRootNames)
    if (SameName(row.name, rootName)) found = &row;
  if (found == nullptr) {
    vrnutils::TraceA("Registry: %s: section [%s] has no known root, skipped", file.c_str(),
                     WideToUtf8(section).c_str());
    return;
  }
  const std::wstring_view path =
      sep == std::wstring::npos ? std::wstring_view() : std::wstring_view(section).substr(sep + 1);
  // The index needs no test, since the roots in kRootNames are all in range. The key is created
  // even if none of its entries proves valid, and the reference holds through the loop because
  // only values are added.
  RegKey& key = MakeKey(roots[*RootIndex(found->root)], path);
  for (const auto& [name, text] : entries.values) {
    RegValue value;
    if (!ParseValue(text, value)) {
      vrnutils::TraceA("Registry: %s: [%s] value %s is malformed, skipped", file.c_str(),
                       WideToUtf8(section).c_str(), WideToUtf8(name).c_str());
      continue;
    }
    StoreValue(key, name == L"@" ? std::wstring_view() : std::wstring_view(name), value);
  }
}

}  // namespace

// The mutex is mutable so that const readers can lock it. It guards roots, and the methods hold it
// for as long as they use a pointer into the tree.
struct Registry::Impl {
  mutable std::mutex lock;
  RootArray roots;

  // Self carries the constness through, so a const Impl gives a const root. Callers test the
  // result for null, the outcome for a code outside the four roots.
  template <typename Self>
  static auto* Root(Self& self, RegRoot root) {
    const auto index = RootIndex(root);
    return VRN_GUARD(index.has_value()) ? &self.roots[*index] : nullptr;
  }
};

// Never destroyed: threads left running may read the store while the process exits.
Registry& Registry::Instance() {
  static Registry& registry = *new Registry;
  return registry;
}

// Runs while Instance is still initialising its static, so nothing called from here, LoadFile
// included, may call Instance.
Registry::Registry() : impl_(std::make_unique<Impl>()) {
  const std::string file = DataFile("/registry.ini");
  std::error_code ec;
  // A missing file is an empty store; any other trouble is traced by LoadFile.
  if (std::filesystem::exists(file, ec) || ec) LoadFile(Utf8ToWide(file));
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Registry::~Registry() = default;

// Overwrites type and data of an existing value; with an unknown root nothing is stored.
void Registry::SetValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name,
                        const RegValue& value) {
  std::scoped_lock guard(impl_->lock);
  if (RegKey* top = Impl::Root(*impl_, root)) StoreValue(MakeKey(*top, keyPath), name, value);
}

bool Registry::GetValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name,
                        RegValue& out) const {
  std::scoped_lock guard(impl_->lock);
  // A unique_ptr does not pass on the constness of its owner, so as_const is what selects the
  // read-only lookups here.
  const RegKey* top = Impl::Root(std::as_const(*impl_), root);
  const RegKey* key = top != nullptr ? FindKey(*top, keyPath) : nullptr;
  const auto* value = key != nullptr ? FindValue(*key, name) : nullptr;
  if (value == nullptr) return false;
  out = value->second;
  return true;
}

// True also when the key already existed; only an unknown root fails.
bool Registry::CreateKey(RegRoot root, const std::wstring& keyPath) {
  std::scoped_lock guard(impl_->lock);
  RegKey* top = Impl::Root(*impl_, root);
  if (top == nullptr) return false;
  MakeKey(*top, keyPath);
  return true;
}

bool Registry::KeyExists(RegRoot root, const std::wstring& keyPath) const {
  std::scoped_lock guard(impl_->lock);
  const RegKey* top = Impl::Root(std::as_const(*impl_), root);
  return top != nullptr && FindKey(*top, keyPath) != nullptr;
}

// Stops one level above the target, since erasing needs the parent's child list: for "A\B\C" it
// walks A and B, then erases C. A path without components names a root and is refused.
bool Registry::DeleteKey(RegRoot root, const std::wstring& keyPath) {
  std::scoped_lock guard(impl_->lock);
  RegKey* parent = Impl::Root(*impl_, root);
  const std::vector<std::wstring_view> parts = SplitPath(keyPath);
  if (parent == nullptr || parts.empty()) return false;
  for (std::size_t i = 0; i + 1 < parts.size() && parent != nullptr; ++i)
    parent = FindChild(*parent, parts[i]);
  if (parent == nullptr) return false;
  auto& children = parent->children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (SameName(it->name, parts.back())) {
      children.erase(it);
      return true;
    }
  }
  return false;
}

// An empty name removes the default value; the key stays even when its last value goes.
bool Registry::DeleteValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name) {
  std::scoped_lock guard(impl_->lock);
  RegKey* top = Impl::Root(*impl_, root);
  RegKey* key = top != nullptr ? FindKey(*top, keyPath) : nullptr;
  if (key == nullptr) return false;
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (SameName(it->first, name)) {
      key->values.erase(it);
      return true;
    }
  }
  return false;
}

bool Registry::SubKeys(RegRoot root, const std::wstring& keyPath, std::vector<std::wstring>& out) const {
  out.clear();
  std::scoped_lock guard(impl_->lock);
  const RegKey* top = Impl::Root(std::as_const(*impl_), root);
  const RegKey* key = top != nullptr ? FindKey(*top, keyPath) : nullptr;
  if (key == nullptr) return false;
  for (const RegKey& child : key->children) out.push_back(child.name);
  return true;
}

bool Registry::ValueNames(RegRoot root, const std::wstring& keyPath, std::vector<std::wstring>& out) const {
  out.clear();
  std::scoped_lock guard(impl_->lock);
  const RegKey* top = Impl::Root(std::as_const(*impl_), root);
  const RegKey* key = top != nullptr ? FindKey(*top, keyPath) : nullptr;
  if (key == nullptr) return false;
  for (const auto& value : key->values) out.push_back(value.first);
  return true;
}

// Empties the roots but does not read the seed file again.
void Registry::Clear() {
  std::scoped_lock guard(impl_->lock);
  impl_->roots = RootArray();
}

bool Registry::LoadFile(const std::wstring& path) {
  const std::string file = WideToUtf8(path);
  bool ok = false;
  vrnutils::SettingsImage image;
  // Reading and parsing happen before the lock is taken, so other threads keep using the old store
  // meanwhile.
  vrnutils::ReadSettingsFileVerbatim(ok, path, image);
  if (!ok) {
    vrnutils::TraceA("Registry: cannot read %s", file.c_str());
    return false;
  }
  // Built apart and swapped in, so readers never see a half-loaded store.
  RootArray roots;
  for (const auto& [section, entries] : image) LoadSection(roots, section, entries, file);
  std::scoped_lock guard(impl_->lock);
  // roots now holds the old tree. It was declared before the guard, so it is destroyed after the
  // unlock and freeing a large tree delays no one.
  impl_->roots.swap(roots);
  return true;
}

}  // namespace platform

namespace vrnutils {

// Works on a local copy, so out stays unchanged when the value is missing or a Dword. A null
// subkey reads from the root itself.
bool RegReadString(platform::RegRoot root, const wchar_t* subkey, const wchar_t* valueName, std::wstring& out,
                   int /*flags*/) {
  platform::RegValue value;
  if (!platform::Registry::Instance().GetValue(root, subkey != nullptr ? subkey : L"",
                                               valueName != nullptr ? valueName : L"", value))
    return false;
  if (value.type != platform::RegType::String && value.type != platform::RegType::ExpandString) return false;
  out = std::move(value.text);
  return true;
}

// A null path lists the keys directly below the root.
bool RegEnumSubKeys(platform::RegRoot root, const wchar_t* path, std::vector<std::wstring>& out) {
  return platform::Registry::Instance().SubKeys(root, path != nullptr ? path : L"", out);
}

}  // namespace vrnutils
