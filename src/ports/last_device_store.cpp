#include "ports/last_device_store.h"

#include <optional>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/trace.h"
#include "ports/device_kind_names.h"
#include "ports/pin_code_store.h"

namespace vrn::comm::vrn_ports {
namespace {

const wchar_t kParamSection[] = L"BTParam";
const wchar_t kConnectLastDeviceKey[] = L"ConnectLastDevice";
const wchar_t kSsidKey[] = L"ssid";
const wchar_t kPassphraseKey[] = L"passphrase";
const wchar_t kSecurityTypeKey[] = L"security_type";
const wchar_t kDisplayNameKey[] = L"display_name";

constexpr std::int32_t kGnssReceiverType = 1;
// The GNSS session keeps its receiver under this role; its address may also
// be the last device of other keys.
constexpr std::int32_t kSharedAddressRole = 103;

std::wstring ModelSection(std::int32_t type, std::int32_t brand, std::int32_t model) {
  if (type == kGnssReceiverType) return GetGnssReceiverModelName(model);
  return GetTotalStationModelName(static_cast<std::uint32_t>(brand), static_cast<std::uint32_t>(model));
}

}  // namespace

std::wstring DeviceKeyText(std::int32_t role, std::int32_t model, std::int32_t brand) {
  switch (role) {
    case 309:
    case 313:
      return vrnutils::IntToWideString(model);
    case 101:
    case 102:
      return GetGnssReceiverModelName(model);
    default:
      return GetTotalStationModelName(static_cast<std::uint32_t>(brand), static_cast<std::uint32_t>(model));
  }
}

LastDeviceStore& LastDeviceStore::Instance() {
  // Never destroyed: any thread may still use it while the process exits,
  // and it holds nothing that is not already on disk or meant to stay in memory.
  static LastDeviceStore* store = new LastDeviceStore;
  return *store;
}

LastDeviceStore::LastDeviceStore() {
  {
    std::scoped_lock guard(deviceLock_);
    Refresh(device_);
  }
  std::scoped_lock guard(wifiLock_);
  Refresh(wifi_);
}

std::wstring LastDeviceStore::Refresh(History& history) {
  const std::wstring folder = qfutils::GetAppFolder();
  std::wstring path = folder + history.fileName;
  if (history.folder != folder || history.folder.empty()) {
    if (!history.ini.Read(path)) vrnutils::TraceW(L"Cannot read %ls", path.c_str());
    history.folder = folder;
  }
  return path;
}

void LastDeviceStore::Save(const History& history, const std::wstring& path) {
  if (!history.ini.Write(path)) vrnutils::TraceW(L"LastDeviceStore: cannot write %ls", path.c_str());
}

bool LastDeviceStore::GetConnectLastDevice() {
  std::scoped_lock guard(deviceLock_);
  Refresh(device_);
  return device_.ini.ParseBool(kParamSection, kConnectLastDeviceKey, true);
}

void LastDeviceStore::SetConnectLastDevice(bool connect) {
  std::scoped_lock guard(deviceLock_);
  const std::wstring path = Refresh(device_);
  device_.ini.Set(kParamSection, kConnectLastDeviceKey, connect ? L"1" : L"0");
  Save(device_, path);
}

void LastDeviceStore::GetDeviceAddress(std::wstring& address, std::int32_t role, std::int32_t model,
                                       std::int32_t brand, std::int32_t /*extra*/) {
  std::scoped_lock guard(deviceLock_);
  Refresh(device_);
  address = device_.ini.GetString(GetDeviceRoleName(role), DeviceKeyText(role, model, brand), L"");
}

void LastDeviceStore::SetDeviceRecord(std::int32_t role, std::int32_t model, std::int32_t brand,
                                      std::int32_t extra, const std::wstring& address, bool save) {
  std::scoped_lock guard(deviceLock_);
  devices_[address] = DeviceEntry{role, model, brand, extra};
  if (save) SaveDeviceRecord(address);
}

void LastDeviceStore::SaveDeviceRecord(const std::wstring& address) {
  std::scoped_lock guard(deviceLock_);
  const auto found = devices_.find(address);
  if (found == devices_.end()) return;
  const DeviceEntry& entry = found->second;
  const std::wstring path = Refresh(device_);
  if (entry.role != kSharedAddressRole) {
    for (auto& [name, section] : device_.ini.sections())
      std::erase_if(section.values, [&](const auto& kv) { return kv.second == address; });
  }
  device_.ini.Set(GetDeviceRoleName(entry.role), DeviceKeyText(entry.role, entry.model, entry.brand),
                  address);
  Save(device_, path);
}

void LastDeviceStore::ReadWifiCredentials(PortOptionsPart& record, std::int32_t brand, std::int32_t model,
                                          std::int32_t type) {
  std::scoped_lock guard(wifiLock_);
  Refresh(wifi_);
  const std::wstring section = ModelSection(type, brand, model);
  const IniFile& ini = wifi_.ini;
  const std::wstring stored = ini.GetString(section, kPassphraseKey, L"");

  record = PortOptionsPart{};
  record.word0 = brand;
  record.word1 = model;
  record.word2 = type;
  record.text = ini.GetString(section, kDisplayNameKey, L"");
  record.word3 = 1;
  record.entry.text1 = ini.GetString(section, kSsidKey, L"");
  record.entry.word1 = ini.GetInt(section, kSecurityTypeKey, 0);
  record.entry.word2 = 0;
  if (!stored.empty()) {
    std::optional<std::wstring> passphrase;
    if (DecodeStoredValue(stored, passphrase)) {
      record.entry.word2 = passphrase.has_value() ? 1 : 0;
      record.entry.text2 = passphrase.value_or(std::wstring());
    } else {
      vrnutils::TraceW(L"LastDeviceStore: the pass phrase kept for %ls does not decode", section.c_str());
    }
  }
  if (lastUsedWifiCredentials_.word0 == -1) {
    vrnutils::TraceA("Setting lastUsedWifiCredentials_");
    lastUsedWifiCredentials_ = record;
  }
}

void LastDeviceStore::WriteWifiCredentials(const PortOptionsPart& record) {
  std::scoped_lock guard(wifiLock_);
  const std::wstring path = Refresh(wifi_);
  const std::wstring section = ModelSection(record.word2, record.word0, record.word1);
  std::wstring passphrase;
  if (!EncodeStoredValue(record.entry.word2 != 0 ? record.entry.text2.str() : std::wstring(), passphrase)) {
    vrnutils::TraceW(L"LastDeviceStore: the pass phrase for %ls cannot be encoded; nothing is saved",
                     section.c_str());
    return;
  }
  IniFile& ini = wifi_.ini;
  ini.Set(section, kSsidKey, record.entry.text1.str());
  ini.Set(section, kPassphraseKey, passphrase);
  ini.SetInt(section, kSecurityTypeKey, record.entry.word1);
  ini.Set(section, kDisplayNameKey, record.word3 != 0 ? record.text.str() : std::wstring());
  Save(wifi_, path);
}

void LastDeviceStore::SaveLastUsedWifiCredentials() {
  std::scoped_lock guard(wifiLock_);
  WriteWifiCredentials(lastUsedWifiCredentials_);
}

void LastDeviceStore::SetLastUsedWifiCredentials(const PortOptionsPart& record) {
  std::scoped_lock guard(wifiLock_);
  lastUsedWifiCredentials_ = record;
}

void LastDeviceStore::GetLastUsedWifiCredentials(PortOptionsPart& record) {
  std::scoped_lock guard(wifiLock_);
  record = lastUsedWifiCredentials_;
}

}  // namespace vrn::comm::vrn_ports
