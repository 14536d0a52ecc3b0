#include "runtime/registry_helpers.h"

#include "platform/win_error.h"

namespace aux_std {

bool ReadRegString(platform::RegRoot root, const wchar_t* keyPath, const wchar_t* valueName,
                   std::wstring& text, const wchar_t* defaultText) {
  text = defaultText != nullptr ? defaultText : L"";
  try {
    const platform::Registry& registry = platform::Registry::Instance();
    const std::wstring key = keyPath != nullptr ? keyPath : L"";
    if (!registry.KeyExists(root, key)) {
      platform::SetLastError(platform::kErrorFileNotFound);
      return false;
    }
    platform::RegValue value;
    if (!registry.GetValue(root, key, valueName != nullptr ? valueName : L"", value)) {
      platform::SetLastError(platform::kErrorFileNotFound);
      return false;
    }
    if (value.type != platform::RegType::String && value.type != platform::RegType::ExpandString) {
      platform::SetLastError(platform::kErrorUnexpectedRegType);
      return false;
    }
    text = value.text.substr(0, value.text.find(L'\0'));
    platform::SetLastError(platform::kErrorSuccess);
    return true;
  } catch (...) {
    return false;
  }
}

bool EnumRegSubkeys(platform::RegRoot root, const wchar_t* keyPath, std::vector<std::wstring>& names) {
  names.clear();
  try {
    std::vector<std::wstring> subkeys;
    if (!platform::Registry::Instance().SubKeys(root, keyPath != nullptr ? keyPath : L"", subkeys))
      return false;
    constexpr std::size_t kNameBuffer = 256;  // characters, with the terminator
    for (std::wstring& name : subkeys) {
      if (name.size() >= kNameBuffer) break;
      names.push_back(std::move(name));
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace aux_std
