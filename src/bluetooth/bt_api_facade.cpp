#include "bluetooth/bt_api_facade.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

#include "bluetooth/ble_devices.h"
#include "bluetooth/bt_device_info_store.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"
#include "runtime/kernel_objects.h"

namespace vrn::comm::btm {

namespace {

constexpr int kBluetoothPins = 1;
constexpr std::uint32_t kNoticeEnumerationEnded = 8;

constexpr std::array<int, 6> kTotalStationTypes = {201, 202, 203, 204, 208, 210};
constexpr std::array<int, 11> kUnsavedTypes = {101, 102, 201, 202, 203, 204, 205, 206, 207, 208, 209};
// Friendly names of devices that are always chosen by the host.
constexpr std::array<const wchar_t*, 2> kHostChosenNames = {L"KD-", L"aQ-"};

std::atomic<bool> g_smartBluetooth{false};

bool IsTotalStationType(int type) {
  return std::find(kTotalStationTypes.begin(), kTotalStationTypes.end(), type) != kTotalStationTypes.end();
}

bool MustAskHost(int type, const std::wstring& friendlyName) {
  if (IsTotalStationType(type)) return false;
  return std::any_of(kHostChosenNames.begin(), kHostChosenNames.end(),
                     [&](const wchar_t* part) { return friendlyName.find(part) != std::wstring::npos; });
}

// Steps 1 and 2 of a connect: the last-used address and its stored PIN.
void FillLastUsedDevice(PortAddressPart& record, int type, int model, int brand, int extra) {
  std::wstring address;
  vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(address, type, model, brand, extra);
  record.addressText = address.c_str();
  std::optional<std::wstring> pin;
  if (vrn_ports::ReadPinCode(kBluetoothPins, address, pin) && pin.has_value()) {
    record.hasText2 = 1;
    record.text2 = pin->c_str();
  } else {
    record.hasText2 = 0;
    record.text2 = L"";
  }
}

BtAddressWords& WordsOf(BtAddressWords& words, int type, int model, int brand, int extra) {
  words[0] = static_cast<std::uint32_t>(type);
  words[1] = static_cast<std::uint32_t>(model);
  words[2] = static_cast<std::uint32_t>(brand);
  words[3] = static_cast<std::uint32_t>(extra);
  return words;
}

// The host's choice; false (the record without address) when it declines.
bool AskHost(IBtFacade* facade, int type, int model, int brand, int extra, PortAddressPart& record,
             void* owner, const BtDataCallback& callback) {
  BtAddressWords words{};
  if (GetBtHostInteraction()->connect(facade, WordsOf(words, type, model, brand, extra), record, owner,
                                      callback) != 0)
    return true;
  record.addressText = L"";
  return false;
}

void Remember(int type, int model, int brand, int extra, const PortAddressPart& record) {
  vrn_ports::LastDeviceStore::Instance().SetDeviceRecord(
      type, model, brand, extra, record.addressText.c_str(), !IsOneOf11(type, kUnsavedTypes));
}

// A stored PIN that does not decode stops an access; a missing one does not.
int AccessThrough(BtDevicesBase& manager, const PortAddressPart& record, int type, void* owner,
                  const BtDataCallback& callback) {
  if (record.addressText.IsEmpty()) return 0;
  if (record.hasText2 == 0) {
    std::optional<std::wstring> scratch;
    if (!vrn_ports::ReadPinCode(kBluetoothPins, record.addressText.c_str(), scratch)) return 0;
  }
  return manager.access(record, type, owner, callback);
}

std::wstring Text(const platform::_bstr_t& text) {
  const wchar_t* chars = text;
  return chars != nullptr ? std::wstring(chars) : std::wstring();
}

}  // namespace

std::wstring GetDevicePin(const PortAddressPart& record) {
  if (record.flag != 0 && record.hasText2 != 0 && !record.text2.IsEmpty()) return record.text2.c_str();
  return {};
}

// ---- The base ----

BtApiFacadeBase::~BtApiFacadeBase() = default;

int BtApiFacadeBase::access(const PortAddressPart& /*record*/, int /*type*/, int /*a2*/, int /*a3*/,
                            int /*a4*/, void* /*owner*/, const BtDataCallback& /*callback*/,
                            std::uint8_t /*flag*/) {
  return 0;
}

int BtApiFacadeBase::access(const PortAddressPart& record, int type, int a2, int a3, int a4) {
  return access(record, type, a2, a3, a4, nullptr, {}, 0);
}

int BtApiFacadeBase::access(const PortAddressPart& record, int type, int a2, int a3, int a4, void* owner) {
  return access(record, type, a2, a3, a4, owner, {}, 0);
}

int BtApiFacadeBase::access(const PortAddressPart& record, int type, int a2, int a3, int a4, void* owner,
                            const BtDataCallback& callback) {
  return access(record, type, a2, a3, a4, owner, callback, 0);
}

// ---- The classic facade ----

std::shared_ptr<BtDevices> BtApiFacade::manager() { return BtDevices::Instance(); }

int BtApiFacade::access(const PortAddressPart& record, int type, int /*a2*/, int /*a3*/, int /*a4*/,
                        void* owner, const BtDataCallback& callback, std::uint8_t /*flag*/) {
  return AccessThrough(*manager(), record, type, owner, callback);
}

void BtApiFacade::setEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  manager()->setSink(sink);
}

void BtApiFacade::clearEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& /*sink*/) {
  manager()->setSink(nullptr);
}

bool BtApiFacade::restartSearch(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  return manager()->restartSearch(sink);
}

bool BtApiFacade::getDeviceInfo(int id, BtDeviceInfo& info) { return manager()->getDeviceInfo(id, info); }

bool BtApiFacade::isPowered() { return manager()->isPowered(); }

void BtApiFacade::setFilter(int id, const std::wstring& text) { manager()->setFilter(id, text); }

void BtApiFacade::resetFilter() { setFilter(0, L""); }

void BtApiFacade::revokePairing(const PortAddressPart& record) { manager()->revokePairing(record); }

bool BtApiFacade::isPaired(const PortAddressPart& record, bool& paired) {
  return manager()->isPaired(record, paired);
}

bool BtApiFacade::filterDeviceListByLastTimeSeen(int enable) {
  return manager()->filterDeviceListByLastTimeSeen(enable);
}

bool BtApiFacade::connectDevice(int type, int model, int brand, int extra, PortAddressPart& record,
                                bool askHost, void* owner, const BtDataCallback& callback) {
  FillLastUsedDevice(record, type, model, brand, extra);
  record.flag = record.hasText2 != 0 && !record.text2.IsEmpty() ? 1 : 0;
  const std::wstring friendlyName = BtDeviceInfoStore::Instance().GetString(record.addressText.c_str());
  if (!askHost && !MustAskHost(type, friendlyName)) {
    const int result =
        SelectBluetoothManager(false)->access(record, type, model, brand, extra, owner, callback);
    if (result == 2) return false;
    if (result != 0 && result != 3) return true;
  }
  if (!AskHost(this, type, model, brand, extra, record, owner, callback)) return false;
  vrn_ports::WritePinCode(kBluetoothPins, record.addressText.c_str(), GetDevicePin(record));
  Remember(type, model, brand, extra, record);
  return true;
}

bool BtApiFacade::connectDevice(int type, int model, int brand, int extra, PortAddressPart& record,
                                bool askHost) {
  return connectDevice(type, model, brand, extra, record, askHost, nullptr, {});
}

bool BtApiFacade::connectDevice(int type, int model, int brand, int extra, PortAddressPart& record,
                                bool askHost, void* owner) {
  return connectDevice(type, model, brand, extra, record, askHost, owner, {});
}

void BtApiFacade::release() {
  if (BtDevices::IsClassicBtManagerCreated()) BtDevices::Instance()->release();
}

// ---- The Low Energy facade ----

std::shared_ptr<BtDevices> BtApiFacade2::manager() { return SharedBleDevicesManager(); }

void BtApiFacade2::setFilter(int /*id*/, const std::wstring& /*text*/) {}
void BtApiFacade2::resetFilter() {}
void BtApiFacade2::revokePairing(const PortAddressPart& /*record*/) {}
bool BtApiFacade2::isPaired(const PortAddressPart& /*record*/, bool& /*paired*/) { return false; }
bool BtApiFacade2::filterDeviceListByLastTimeSeen(int /*enable*/) { return false; }

bool BtApiFacade2::connectDevice(int type, int model, int brand, int extra, PortAddressPart& record,
                                 bool /*askHost*/, void* owner, const BtDataCallback& callback) {
  FillLastUsedDevice(record, type, model, brand, extra);
  if (!AskHost(this, type, model, brand, extra, record, owner, callback)) return false;
  vrn_ports::WritePinCode(kBluetoothPins, record.addressText.c_str(), record.text2.c_str());
  Remember(type, model, brand, extra, record);
  return true;
}

void BtApiFacade2::release() { SharedBleDevicesManager()->release(); }

// ---- The exported functions ----

BtApiFacade* SelectBluetoothManager(bool smart) {
  // Never destroyed: they hold nothing, and a thread may call them during exit.
  static auto* const first = new BtApiFacade();
  static auto* const second = new BtApiFacade();
  if (g_smartBluetooth.exchange(smart) != smart)
    vrnutils::TraceA("XBT XBLE bluetooth type switch (%u smart bluetooth)", smart ? 1U : 0U);
  return smart ? first : second;
}

bool IsSmartBluetoothSelected() { return g_smartBluetooth; }

void SetSmartBluetoothSelected(bool smart) { g_smartBluetooth = smart; }

BtApiFacade2* GetBtApiFacade2() {
  static auto* const facade = new BtApiFacade2();
  return facade;
}

bool SetupIncomingBtServer(const BtDataCallback& callback, const PortAddressPart& record) {
  return BtDevices::Instance()->setupIncomingServer(record, callback);
}

std::shared_ptr<portlib::IPort> OpenBtPort(const PortAddressPart& record) {
  std::shared_ptr<portlib::IPort> port;
  BtDevices::Instance()->openPort(port, record);
  return port;
}

std::wstring FormatMessageText(const char* messageTemplate, const std::wstring& argument) {
  const std::wstring wide = platform::Utf8ToWide(messageTemplate != nullptr ? messageTemplate : "");
  return platform::FillTemplate(wide, std::span(&argument, 1));
}

bool IsOneOf11(int value, const std::array<int, 11>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::vector<SerialPortEntry> ListSerialPorts(const std::shared_ptr<portlib::IEnumerator>& enumerator,
                                             std::uint32_t waitMs) {
  std::vector<SerialPortEntry> list;
  if (enumerator == nullptr) return list;
  aux_std::COverlapped record;
  const std::shared_ptr<portlib::INoticeSink> sink = portlib::MakeNoticeSink(&record);
  enumerator->AddNotice(sink, kNoticeEnumerationEnded);
  enumerator->Refresh(0, 0);
  const bool ended = record.GetEvent().Wait(waitMs);
  // The sink goes before the record it writes to.
  enumerator->RemoveNotice(sink, kNoticeEnumerationEnded);
  if (!ended) {
    vrnutils::TraceA("XBT serial port list: the enumeration did not end within %u ms", waitMs);
    return list;
  }
  while (const std::shared_ptr<portlib::ILocator> locator = enumerator->Next()) {
    std::wstring name = Text(locator->GetAddress());
    name.erase(0, name.find_first_not_of(L"\\."));
    std::int32_t number = 0;
    if (!::comm_convert::PortNameToNumber(name.c_str(), number)) continue;
    list.push_back({name, Text(locator->GetName()), number});
  }
  return list;
}

std::vector<SerialPortEntry> GetSerialPortList() {
  return ListSerialPorts(portlib::MakeSerialEnumerator(0, 0), kSerialListWaitMs);
}

}  // namespace vrn::comm::btm
