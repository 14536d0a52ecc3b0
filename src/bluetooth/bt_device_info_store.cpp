#include "bluetooth/bt_device_info_store.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace vrn::comm::btm {
namespace {

const wchar_t kFileName[] = L"/btdeviceinfo.ini";
const wchar_t kNameSection[] = L"FriendlyName";
const wchar_t kClassSection[] = L"DeviceClass";

// Never destroyed, like the store it guards.
std::mutex& StoreLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::atomic<BtDeviceInfoStore*> g_store{nullptr};

}  // namespace

BtDeviceInfoStore& BtDeviceInfoStore::Instance() {
  BtDeviceInfoStore* store = g_store.load(std::memory_order_acquire);
  if (store != nullptr) return *store;
  std::scoped_lock guard(StoreLock());
  store = g_store.load(std::memory_order_relaxed);
  if (store == nullptr) {
    // Never freed: callers keep the reference, and a static destructor could
    // run after the trace and the data folder are gone. Shutdown flushes.
    store = new BtDeviceInfoStore;
    store->Refresh();
    g_store.store(store, std::memory_order_release);
  }
  return *store;
}

void BtDeviceInfoStore::Shutdown() {
  BtDeviceInfoStore* store = g_store.load(std::memory_order_acquire);
  if (store == nullptr) return;
  std::scoped_lock guard(StoreLock());
  store->FlushLocked();
}

void BtDeviceInfoStore::Refresh() {
  const std::wstring folder = qfutils::GetAppFolder();
  if (!folder_.empty() && folder_ == folder) return;
  if (!folder_.empty()) FlushLocked();  // what changed belongs to the folder it was read from
  folder_ = folder;
  path_ = folder + kFileName;
  dirty_ = false;
  Load(true);
}

void BtDeviceInfoStore::Load(bool createWhenUnreadable) {
  image_.Clear();
  if (image_.Read(path_) || !createWhenUnreadable) return;
  // Missing or unreadable: replaced by a file of the (empty) image.
  dirty_ = true;
  FlushLocked();
}

std::wstring BtDeviceInfoStore::GetString(const std::wstring& address) {
  std::scoped_lock guard(StoreLock());
  Refresh();
  return image_.GetString(kNameSection, vrn_ports::UpperCaseKey(address), L"");
}

std::uint32_t BtDeviceInfoStore::GetInt(const std::wstring& address) {
  std::scoped_lock guard(StoreLock());
  Refresh();
  return image_.GetUInt(kClassSection, vrn_ports::UpperCaseKey(address), 0);
}

void BtDeviceInfoStore::SetString(const std::wstring& address, const std::wstring& name) {
  std::scoped_lock guard(StoreLock());
  Refresh();
  const std::wstring key = vrn_ports::UpperCaseKey(address);
  if (image_.GetString(kNameSection, key, L"") == name) return;
  dirty_ = true;
  image_.Set(kNameSection, key, name);
}

void BtDeviceInfoStore::SetInt(const std::wstring& address, std::uint32_t deviceClass) {
  std::scoped_lock guard(StoreLock());
  Refresh();
  const std::wstring key = vrn_ports::UpperCaseKey(address);
  if (image_.GetUInt(kClassSection, key, 0) == deviceClass) return;
  dirty_ = true;
  image_.SetUInt(kClassSection, key, deviceClass);
}

void BtDeviceInfoStore::Flush() {
  std::scoped_lock guard(StoreLock());
  Refresh();
  FlushLocked();
}

void BtDeviceInfoStore::FlushLocked() {
  if (!dirty_) return;
  if (!image_.Write(path_)) {
    // Left dirty: the next flush tries again.
    vrnutils::TraceW(L"BtDeviceInfoStore: cannot write %ls", path_.c_str());
    return;
  }
  dirty_ = false;
  const std::optional<std::uint64_t> size = platform::SizeAtPath(platform::WideToUtf8(path_));
  if (size.has_value() && *size <= kMaxFileBytes) return;
  // Past the cap (or of unknown size) the whole cache is forgotten at once.
  vrnutils::TraceW(L"BtDeviceInfoStore: %ls passed %u bytes; emptied", path_.c_str(),
                   static_cast<unsigned>(kMaxFileBytes));
  if (!platform::WriteFileAtomically(platform::WideToUtf8(path_), nullptr, 0))
    vrnutils::TraceW(L"BtDeviceInfoStore: cannot empty %ls", path_.c_str());
  Load(false);
}

}  // namespace vrn::comm::btm
