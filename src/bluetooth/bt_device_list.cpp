// The manager's list of devices found, its name filter, the start of a new
// search and the texts of class-of-device words.
#include <cstdint>
#include <string>

#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/bt_devices.h"
#include "runtime/properties.h"

namespace vrn::comm::btm {

namespace {

struct ServiceRow {
  int bit;
  const wchar_t* name;
  int category;  // -1: leaves the category as it is
};

// In the order the names are listed.
constexpr ServiceRow kServiceRows[] = {
    {16, L"Positioning", 0}, {22, L"Telephony", 2},    {20, L"Obex", -1},
    {21, L"Audio", -1},      {17, L"Networking", -1},  {18, L"Rendering", -1},
    {19, L"Capturing", -1},  {23, L"Information", -1}, {13, L"Limited", -1},
};

struct MajorRow {
  std::uint32_t major;
  const wchar_t* name;
  int category;
};

constexpr MajorRow kMajorRows[] = {
    {0, L"Miscellaneous", 3}, {1, L"Computer", 1},    {2, L"Phone", 2},    {3, L"LAN Access", -1},
    {4, L"Audio", -1},        {5, L"Peripheral", -1}, {6, L"Imaging", -1}, {7, L"Wearable", -1},
    {8, L"Toy", -1},          {9, L"Health", -1},
};

constexpr std::uint32_t kMajorUncategorized = 31;

}  // namespace

void DescribeClassOfDevice(std::wstring& text, std::uint32_t classOfDevice, int& category) {
  category = 4;
  std::wstring services;
  for (const ServiceRow& row : kServiceRows) {
    if ((classOfDevice & (std::uint32_t{1} << row.bit)) == 0) continue;
    if (!services.empty()) services += L", ";
    services += row.name;
    if (row.category >= 0) category = row.category;
  }
  const std::uint32_t major = (classOfDevice >> 8) & 0x1F;
  std::wstring majorText;
  bool known = false;
  for (const MajorRow& row : kMajorRows) {
    if (row.major != major) continue;
    majorText = row.name;
    if (row.category >= 0) category = row.category;
    known = true;
  }
  if (!known) {
    if (major != kMajorUncategorized)
      majorText = L"Unsupported";
    else if (services.empty())
      majorText = L"Other";
  }
  if (majorText.empty()) {
    text = services;
    return;
  }
  if (!services.empty()) services = L"(" + services + L")";
  text = majorText + L" " + services;
}

int BtDevicesBase::addDevice(const std::shared_ptr<portlib::ILocator>& device) {
  if (device == nullptr) return -1;
  const std::wstring address = portlib::BstrText(device->GetAddress());
  const std::wstring name = portlib::BstrText(device->GetName());
  int id = 0;
  {
    const std::scoped_lock hold(deviceMutex_);
    if (!filterList_.empty()) {
      bool passes = false;
      for (const std::wstring& piece : filterList_)
        if (name.find(piece) != std::wstring::npos) passes = true;
      if (!passes) return -1;
    }
    const auto known = devices_.find(address);
    if (known == devices_.end()) {
      id = static_cast<int>(addressesById_.size());
      addressesById_[id] = address;
      devices_[address] = DeviceEntry{device, id};
    } else {
      id = known->second.id;
      // A device first reported without its name gains it.
      if (!name.empty() && portlib::BstrText(known->second.device->GetName()).empty())
        known->second.device = device;
    }
  }
  if (!name.empty()) BtDeviceInfoStore::Instance().SetString(address, name);
  if (const std::uint32_t deviceClass = device->GetChannel(); deviceClass != 0)
    BtDeviceInfoStore::Instance().SetInt(address, deviceClass);
  return id;
}

bool BtDevicesBase::getDeviceInfo(int id, BtDeviceInfo& out) {
  std::shared_ptr<portlib::ILocator> device;
  std::wstring address;
  {
    const std::scoped_lock hold(deviceMutex_);
    const auto byId = addressesById_.find(id);
    if (byId == addressesById_.end()) return false;
    const auto entry = devices_.find(byId->second);
    if (entry == devices_.end()) return false;
    address = byId->second;
    device = entry->second.device;
  }
  // The store is asked outside the device lock.
  BtDeviceInfo info;
  info.address = address;
  info.name = portlib::BstrText(device->GetName());
  if (info.name.empty()) info.name = BtDeviceInfoStore::Instance().GetString(address);
  std::uint32_t deviceClass = device->GetChannel();
  if (deviceClass == 0) deviceClass = BtDeviceInfoStore::Instance().GetInt(address);
  DescribeClassOfDevice(info.description, deviceClass, info.category);
  out = std::move(info);
  return true;
}

void BtDevicesBase::setFilter(int id, const std::wstring& text) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L';', start);
    pieces.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  const std::scoped_lock hold(deviceMutex_);
  filterId_ = id;
  filterText_ = text;
  filterList_ = std::move(pieces);
}

int BtDevicesBase::deviceCount() const {
  const std::scoped_lock hold(deviceMutex_);
  return static_cast<int>(addressesById_.size());
}

bool BtDevicesBase::restartSearch(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  ensurePowered();
  startQueueThread();
  if (sink != getSink()) return false;
  {
    const std::scoped_lock hold(deviceMutex_);
    devices_.clear();
    addressesById_.clear();
  }
  postCommand(eawCommandRestartSearch);
  return true;
}

}  // namespace vrn::comm::btm
