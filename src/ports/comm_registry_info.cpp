#include "ports/comm_registry_info.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/app_settings.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"

namespace vrn::comm::vrn_ports {
namespace {

using platform::Registry;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

constexpr RegRoot kRoot = RegRoot::LocalMachine;

constexpr const wchar_t* kVendorDriverKey = L"Software\\VRN\\Bluetooth\\Driver";
constexpr const wchar_t* kActiveDriversKey = L"Drivers\\Active";
constexpr const wchar_t* kMultiplexerKey = L"System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer";
constexpr const wchar_t* kGpsDriversKey = L"System\\CurrentControlSet\\GPS Intermediate Driver\\Drivers";
constexpr const wchar_t* kBluetoothPortsKey = L"Software\\Microsoft\\BlueTooth\\Serial\\Ports";

// Text values are read into buffers of this many bytes, two per character
// with the terminating one: a longer text cannot be read.
constexpr std::size_t kValueBufferBytes = 256;
constexpr int kDriverDigits = 10;

struct InvalidPortsRow {
  int controllerCode;
  std::int32_t ports[6];  // 0 ends the list
};

// The ports that cannot be the GPS port on a controller.
constexpr InvalidPortsRow kInvalidGpsPorts[] = {
    {4, {2, 3, 6, 8, 9}}, {5, {1, 3, 4, 5, 8, 9}}, {6, {1, 3, 4, 5, 8, 9}}, {8, {1, 7}}, {9, {1, 7}},
};

// A text value (REG_SZ or REG_EXPAND_SZ) that fits its buffer.
bool ReadText(const std::wstring& key, const wchar_t* name, std::wstring& out) {
  RegValue value;
  if (!Registry::Instance().GetValue(kRoot, key, name, value)) return false;
  if (value.type != RegType::String && value.type != RegType::ExpandString) return false;
  if ((value.text.size() + 1) * sizeof(char16_t) > kValueBufferBytes) return false;
  out = value.text;
  return true;
}

bool ParsePort(const std::wstring& name, std::int32_t& port) {
  return comm_convert::PortNameToNumber(CVrnStringW(name), port);
}

std::int32_t FindVendorDriverPort(int which) {
  const std::wstring driverKey = CommRegistryInfo::VendorBtDriverKey(which);
  std::vector<std::wstring> entries;
  if (!Registry::Instance().SubKeys(kRoot, kActiveDriversKey, entries)) return 0;
  for (const std::wstring& entry : entries) {
    const std::wstring path = std::wstring(kActiveDriversKey) + L"\\" + entry;
    std::wstring key;
    // Exact, case and all: the registry's own names ignore case, a driver's key does not.
    if (ReadText(path, L"Key", key) && key != driverKey) continue;
    std::wstring name;
    std::int32_t port = 0;
    if (ReadText(path, L"Name", name) && ParsePort(name, port)) return port;
  }
  return 0;
}

// The ports named by one value of each subkey of key, ascending.
bool ListPorts(const wchar_t* key, const wchar_t* valueName, std::vector<std::int32_t>& ports) {
  ports.clear();
  std::vector<std::wstring> entries;
  if (!vrnutils::RegEnumSubKeys(kRoot, key, entries)) return false;
  for (const std::wstring& entry : entries) {
    const std::wstring path = std::wstring(key) + L"\\" + entry;
    std::wstring name;
    std::int32_t port = 0;
    if (vrnutils::RegReadString(kRoot, path.c_str(), valueName, name) && ParsePort(name, port))
      ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end());
  return true;
}

bool IsInvalidGpsPort(int controllerCode, std::int32_t port) {
  for (const InvalidPortsRow& row : kInvalidGpsPorts) {
    if (row.controllerCode != controllerCode) continue;
    return std::find(std::begin(row.ports), std::end(row.ports), port) != std::end(row.ports);
  }
  return false;
}

std::int32_t ReadInternalGpsPort() {
  std::wstring name = qfutils::GetDeviceSettings().internalGpsPortName;
  // A port the application names is its own choice: it is not validated.
  const bool validate = name.empty();
  if (validate && !ReadText(kMultiplexerKey, L"DriverInterface", name)) return 0;
  std::int32_t port = 0;
  if (!ParsePort(name, port)) return 0;
  if (validate && IsInvalidGpsPort(vrnutils::GetControllerModelCode(), port)) {
    vrnutils::Trace(L"InternalGPS port is invalid at %ls", name.c_str());
    return 0;
  }
  return port;
}

CommRegistryInfo::DriverIndexMap ReadDriverIndexMap() {
  CommRegistryInfo::DriverIndexMap info;
  std::vector<std::wstring> keys{kVendorDriverKey};
  for (int digit = 0; digit < kDriverDigits; ++digit)
    keys.push_back(platform::Format(L"%ls%d", kVendorDriverKey, digit));
  for (const std::wstring& key : keys) {
    if (!Registry::Instance().KeyExists(kRoot, key)) continue;
    RegValue index;
    const bool query_index_result =
        Registry::Instance().GetValue(kRoot, key, L"Index", index) && index.type == RegType::Dword;
    if (!query_index_result) {
      vrnutils::ReportGuardFailure(__FILE__, __LINE__, "query_index_result",
                                   "does not match (ERROR_SUCCESS).");
      continue;
    }
    info[index.dword] = key;  // a later key of the same index wins
  }
  return info;
}

// The values read once per process, each under one lock so that racing
// first calls read it once.
struct Cached {
  std::mutex lock;
  std::optional<std::int32_t> internalGpsPort;
  std::optional<bool> gpsIntermediateDriver;
  std::optional<CommRegistryInfo::DriverIndexMap> driverIndexMap;
};

Cached& Cache() {
  static Cached* cached = new Cached;  // outlives static objects that may still ask
  return *cached;
}

ICommRegistryService& DefaultService() {
  static ICommRegistryService* service = new ICommRegistryService;
  return *service;
}

std::atomic<ICommRegistryService*> g_service{nullptr};

}  // namespace

ICommRegistryService::~ICommRegistryService() = default;
bool ICommRegistryService::hasGpsIntermediateDriver() { return false; }

CommRegistryService::CommRegistryService() : previous_(g_service.exchange(this)) {}

CommRegistryService::~CommRegistryService() {
  ICommRegistryService* self = this;
  // Only when still installed: a later service keeps its place.
  g_service.compare_exchange_strong(self, previous_);
}

bool CommRegistryService::hasGpsIntermediateDriver() {
  Cached& cache = Cache();
  std::scoped_lock guard(cache.lock);
  if (!cache.gpsIntermediateDriver) {
    std::wstring driver;
    cache.gpsIntermediateDriver = vrnutils::RegReadString(kRoot, kGpsDriversKey, L"CurrentDriver", driver);
  }
  return *cache.gpsIntermediateDriver;
}

namespace CommRegistryInfo {

std::wstring VendorBtDriverKey(int which) {
  return which == 0 ? std::wstring(kVendorDriverKey) : platform::Format(L"%ls%d", kVendorDriverKey, which);
}

std::int32_t GetVendorBtDriverPort() { return FindVendorDriverPort(0); }
std::int32_t GetVendorBtDriver1Port() { return FindVendorDriverPort(1); }

bool HasVendorBtDriver() {
  return Registry::Instance().KeyExists(kRoot, kVendorDriverKey) && GetVendorBtDriverPort() != 0;
}

bool UsesSystemBluetoothPorts() {
  if (Registry::Instance().KeyExists(kRoot, kVendorDriverKey)) return false;
  std::vector<std::int32_t> ports;
  return GetBluetoothSerialPorts(ports) && !ports.empty();
}

bool GetBluetoothSerialPorts(std::vector<std::int32_t>& ports) {
  return ListPorts(kBluetoothPortsKey, L"Port", ports);
}

bool GetActiveDriverPorts(std::vector<std::int32_t>& ports) {
  return ListPorts(kActiveDriversKey, L"Name", ports);
}

bool HasGpsIntermediateDriver() { return GetInstance()->hasGpsIntermediateDriver(); }

std::int32_t GetInternalGpsPort() {
  Cached& cache = Cache();
  std::scoped_lock guard(cache.lock);
  if (!cache.internalGpsPort) cache.internalGpsPort = ReadInternalGpsPort();
  return *cache.internalGpsPort;
}

bool IsInternalGpsPort(std::int32_t port) {
  return HasGpsIntermediateDriver() && port == GetInternalGpsPort();
}

bool IsInternalGpsPortName(const CVrnStringW& name) {
  std::int32_t port = 0;
  return comm_convert::PortNameToNumber(name, port) && IsInternalGpsPort(port);
}

namespace {

// The key of the index, empty when the map has none.
std::wstring DriverKeyOf(std::uint32_t index) {
  Cached& cache = Cache();
  std::scoped_lock guard(cache.lock);
  if (!cache.driverIndexMap) cache.driverIndexMap = ReadDriverIndexMap();
  const auto it = cache.driverIndexMap->find(index);
  return it != cache.driverIndexMap->end() ? it->second : std::wstring();
}

}  // namespace

bool HasVendorDriverIndex(std::uint32_t index) { return !DriverKeyOf(index).empty(); }

bool SetPermanentDriverAddress(const CVrnStringW& address, std::uint32_t index) {
  const std::wstring key = DriverKeyOf(index);
  if (key.empty()) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "it != info.end()", "should be true.");
    return false;
  }
  Registry& registry = Registry::Instance();
  const bool open_root_key_result = registry.KeyExists(kRoot, key);
  if (!open_root_key_result) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "open_root_key_result",
                                 "does not match (ERROR_SUCCESS).");
    return false;
  }
  const std::wstring link = key + L"\\Link";
  const bool driver_link_key_created = registry.CreateKey(kRoot, link);
  if (!driver_link_key_created) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "driver_link_key_created",
                                 "does not match (ERROR_SUCCESS).");
    return false;
  }
  RegValue text;
  text.text = address.str();
  registry.SetValue(kRoot, link, L"Address", text);
  RegValue permanent;
  permanent.type = RegType::Dword;
  permanent.dword = 1;
  registry.SetValue(kRoot, link, L"fPermanent", permanent);
  return true;
}

void SetInstance(ICommRegistryService* service) { g_service.store(service); }

ICommRegistryService* GetInstance() {
  ICommRegistryService* service = g_service.load();
  return service != nullptr ? service : &DefaultService();
}

}  // namespace CommRegistryInfo

void ForgetCommRegistryValuesForTest() {
  Cached& cache = Cache();
  std::scoped_lock guard(cache.lock);
  cache.internalGpsPort.reset();
  cache.gpsIntermediateDriver.reset();
  cache.driverIndexMap.reset();
}

}  // namespace vrn::comm::vrn_ports
