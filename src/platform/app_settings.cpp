#include "platform/app_settings.h"

#include <mutex>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace {

struct HostValues {
  std::mutex lock;
  platform::ControllerProfile profile;
  qfutils::DeviceSettings device;
  std::wstring title = L"sondrel";
};

HostValues& Host() {
  static HostValues* values = new HostValues;  // never freed: read by threads that may outlive exit
  return *values;
}

const wchar_t kSection[] = L"Settings";
const char kFileName[] = "/appsettings.ini";

// The whole text as a decimal 32-bit value: digits with an optional leading
// '-', nothing else (the shared parser would also take a '+').
bool ParseInt32(const std::wstring& text, std::int32_t& out) {
  return !text.empty() && text[0] != L'+' && vrnutils::ParseInt(text, out);
}

struct StoreState {
  std::mutex lock;
  bool loaded = false;
  std::string folder;  // the data folder the image was loaded from
  // The whole file, so that sections and keys this store does not know survive a save.
  vrnutils::SettingsImage image;
};

StoreState& Store() {
  static StoreState* state = new StoreState;  // never freed, like the store it backs
  return *state;
}

std::wstring PathIn(const std::string& folder) { return platform::Utf8ToWide(folder + kFileName); }

// Called with the lock held.
void LoadIfStale(StoreState& s) {
  const std::string folder = platform::DataFolder();
  if (s.loaded && s.folder == folder) return;
  bool ok = false;
  vrnutils::ReadSettingsFile(ok, PathIn(folder), s.image);
  if (!ok) s.image.clear();  // a missing file is an empty store
  s.folder = folder;
  s.loaded = true;
}

}  // namespace

namespace platform {

ControllerProfile GetControllerProfile() {
  HostValues& h = Host();
  std::scoped_lock guard(h.lock);
  return h.profile;
}

void SetControllerProfile(const ControllerProfile& profile) {
  HostValues& h = Host();
  std::scoped_lock guard(h.lock);
  h.profile = profile;
}

void SetDeviceSettings(const qfutils::DeviceSettings& settings) {
  HostValues& h = Host();
  std::scoped_lock guard(h.lock);
  h.device = settings;
}

void SetApplicationTitle(const std::wstring& title) {
  HostValues& h = Host();
  std::scoped_lock guard(h.lock);
  h.title = title;
}

}  // namespace platform

namespace vrnutils {

int GetControllerModelCode() { return platform::GetControllerProfile().modelCode; }
bool HasFixedInternalStationPort() { return platform::GetControllerProfile().hasFixedInternalStationPort; }
bool HasConfigurableInternalStationPort() {
  return platform::GetControllerProfile().hasConfigurableInternalStationPort;
}
int GetInternalStationPortNumber() { return platform::GetControllerProfile().internalStationPortNumber; }
int GetInternalStationBaudIndex() { return platform::GetControllerProfile().internalStationBaudIndex; }
bool UsesAlternateBluetoothOffText() {
  return platform::GetControllerProfile().usesAlternateBluetoothOffText;
}
bool IsRemoteControlUiShown() { return platform::GetControllerProfile().remoteControlUiShown; }

}  // namespace vrnutils

namespace qfutils {

DeviceSettings GetDeviceSettings() {
  HostValues& h = Host();
  std::scoped_lock guard(h.lock);
  return h.device;
}

int GetConnectionProbeCode() { return platform::GetControllerProfile().connectionProbeCode; }

std::wstring GetApplicationTitle() {
  HostValues& h = Host();
  std::scoped_lock guard(h.lock);
  return h.title;
}

AppSettingsStore& GetAppSettingsStore() {
  static AppSettingsStore* store = new AppSettingsStore;  // never freed: callers keep the reference
  return *store;
}

void AppSettingsStore::Write(const std::wstring& key, std::int32_t value, int /*flags*/) {
  StoreState& s = Store();
  std::scoped_lock guard(s.lock);
  LoadIfStale(s);
  vrnutils::SettingsSection& section = s.image[kSection];
  section.name = kSection;
  section.values[key] = vrnutils::IntToWideString(value);
}

bool AppSettingsStore::Read(const std::wstring& key, std::int32_t& out) {
  StoreState& s = Store();
  std::scoped_lock guard(s.lock);
  LoadIfStale(s);
  const auto section = s.image.find(kSection);
  if (section == s.image.end()) return false;
  const auto value = section->second.values.find(key);
  return value != section->second.values.end() && ParseInt32(value->second, out);
}

bool AppSettingsStore::Save() {
  StoreState& s = Store();
  std::scoped_lock guard(s.lock);
  LoadIfStale(s);
  bool ok = false;
  vrnutils::WriteSettingsFile(ok, PathIn(s.folder), s.image);
  if (!ok) vrnutils::TraceA("AppSettingsStore: cannot write %s%s", s.folder.c_str(), kFileName);
  return ok;
}

}  // namespace qfutils
