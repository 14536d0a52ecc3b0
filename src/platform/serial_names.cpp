/*
 * Turns the name a serial device is opened by into a device path. A COM name is reduced to its
 * number, which is looked up first in a table set at run time and then in the registry; a name of
 * another form passes only as a path under /dev/. The table is shared between threads, and
 * g_namesLock guards each access to it.
 */
#include "platform/serial_names.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/registry.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace platform {
namespace {

std::mutex g_namesLock;
// Hands out a reference, so the caller must hold g_namesLock for as long as it uses the map.
std::map<unsigned int, std::string>& ComPaths() {
  static std::map<unsigned int, std::string> paths;
  return paths;
}

constexpr const wchar_t* kComPortKey = L"Drivers\\SerialDevices";

// "COMn" or "COMn:", any case; n of 1 to 9 digits.
bool ParseComName(const std::wstring& name, unsigned int& number) {
  if (name.size() < 4) return false;
  auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
  if (upper(name[0]) != L'C' || upper(name[1]) != L'O' || upper(name[2]) != L'M') return false;
  std::size_t end = name.size();
  if (name[end - 1] == L':') --end;
  // Refuses a bare "COM:" and caps n at 999999999, so the sum below cannot overflow.
  if (end <= 3 || end - 3 > 9) return false;
  unsigned int n = 0;
  for (std::size_t i = 3; i < end; ++i) {
    if (name[i] < L'0' || name[i] > L'9') return false;
    n = n * 10 + static_cast<unsigned int>(name[i] - L'0');
  }
  number = n;
  return true;
}

}  // namespace

void SetComPortPath(unsigned int number, const std::string& path) {
  std::scoped_lock guard(g_namesLock);
  if (path.empty())
    ComPaths().erase(number);
  else
    ComPaths()[number] = path;
}

bool ResolveSerialDeviceName(const std::wstring& name, std::string& path, std::uint32_t& error) {
  error = kErrorSuccess;
  path.clear();
  unsigned int number = 0;
  if (ParseComName(name, number)) {
    {
      // The path is copied under the lock, which is released before the registry is read.
      std::scoped_lock guard(g_namesLock);
      const auto it = ComPaths().find(number);
      if (it != ComPaths().end()) path = it->second;
    }
    if (path.empty()) {
      RegValue value;
      // Rebuilt from the number, so "com07:" looks up "COM7".
      const std::wstring valueName = L"COM" + std::to_wstring(number);
      if (Registry::Instance().GetValue(RegRoot::LocalMachine, kComPortKey, valueName, value) &&
          (value.type == RegType::String || value.type == RegType::ExpandString))
        path = WideToUtf8(value.text);
    }
    if (path.empty()) {
      error = kErrorFileNotFound;
      return false;
    }
    return true;
  }
  std::string text = WideToUtf8(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.rfind("/dev/", 0) != 0) return false;
  if (text.back() == ':') text.pop_back();
  path = text;
  return true;
}

}  // namespace platform
