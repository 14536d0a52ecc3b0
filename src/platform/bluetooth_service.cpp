#include "platform/bluetooth_service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/conversions.h"
#include "platform/win_error.h"

namespace platform {

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

std::mutex g_installedMutex;
std::shared_ptr<IBluetoothService> g_classic;
std::shared_ptr<IBluetoothService> g_lowEnergy;

std::shared_ptr<IBluetoothService>& Installed(BluetoothRadio radio) {
  return radio == BluetoothRadio::LowEnergy ? g_lowEnergy : g_classic;
}

}  // namespace

std::wstring BluetoothAddressText(BluetoothAddress address) {
  std::wstring text;
  for (int shift = 40; shift >= 0; shift -= 8) {
    const unsigned byte = static_cast<unsigned>(address >> shift) & 0xFFu;
    if (!text.empty()) text += L':';
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xFu];
  }
  return text;
}

bool ParseBluetoothAddressText(const wchar_t* text, BluetoothAddress& address) {
  if (text == nullptr) return false;
  const std::wstring_view view(text);
  if (view.size() != 17) return false;
  BluetoothAddress value = 0;
  for (std::size_t i = 0; i < 17; i += 3) {
    const int high = vrnutils::HexDigitValue(view[i]);
    const int low = vrnutils::HexDigitValue(view[i + 1]);
    if (high < 0 || low < 0 || (i + 2 < 17 && view[i + 2] != L':')) return false;
    value = (value << 8) | static_cast<BluetoothAddress>(high * 16 + low);
  }
  address = value;
  return true;
}

IBluetoothSearchListener::~IBluetoothSearchListener() = default;
IBluetoothLinkListener::~IBluetoothLinkListener() = default;
IBluetoothLink::~IBluetoothLink() = default;
IBluetoothServerListener::~IBluetoothServerListener() = default;
IBluetoothServer::~IBluetoothServer() = default;
IBluetoothService::~IBluetoothService() = default;
SimulatedLinkEnd::~SimulatedLinkEnd() = default;

void SetBluetoothService(BluetoothRadio radio, std::shared_ptr<IBluetoothService> service) {
  const std::scoped_lock hold(g_installedMutex);
  Installed(radio) = std::move(service);
}

std::shared_ptr<IBluetoothService> GetBluetoothService(BluetoothRadio radio) {
  const std::scoped_lock hold(g_installedMutex);
  return Installed(radio);
}

// ---- Simulated links ----

namespace {

// Both sides of one simulated link. Bytes and the end that arrive before the
// controller attaches a listener (or while it is handed what came before)
// wait here, so the listener sees them in order.
struct LinkPair {
  std::mutex mutex;
  BluetoothAddress peer = 0;
  bool open = true;
  bool flushing = false;
  std::shared_ptr<IBluetoothLinkListener> listener;
  std::vector<std::uint8_t> waiting;
  bool endWaiting = false;
  std::uint32_t endError = 0;
  std::vector<std::uint8_t> sent;
};

class ControllerSide : public IBluetoothLink {
 public:
  explicit ControllerSide(std::shared_ptr<LinkPair> pair) : pair_(std::move(pair)) {}
  ~ControllerSide() override { Close(); }

  void Attach(const std::shared_ptr<IBluetoothLinkListener>& listener) override {
    std::unique_lock hold(pair_->mutex);
    if (listener == nullptr || pair_->listener != nullptr) return;
    pair_->listener = listener;
    pair_->flushing = true;
    for (;;) {
      std::vector<std::uint8_t> bytes;
      bytes.swap(pair_->waiting);
      if (bytes.empty()) break;
      hold.unlock();
      listener->OnReceived(bytes.data(), bytes.size());
      hold.lock();
    }
    pair_->flushing = false;
    const bool ended = pair_->endWaiting;
    pair_->endWaiting = false;
    const std::uint32_t error = pair_->endError;
    if (ended) pair_->listener.reset();
    hold.unlock();
    if (ended) listener->OnLinkEnded(error);
  }

  std::uint32_t Send(const std::uint8_t* data, std::size_t size) override {
    const std::scoped_lock hold(pair_->mutex);
    if (!pair_->open) return kBluetoothUnreachable;
    if (size != 0) pair_->sent.insert(pair_->sent.end(), data, data + size);
    return kErrorSuccess;
  }

  void Close() override {
    const std::scoped_lock hold(pair_->mutex);
    pair_->open = false;
    pair_->listener.reset();
    pair_->waiting.clear();
    pair_->endWaiting = false;
  }

  BluetoothAddress GetPeer() const override { return pair_->peer; }

 private:
  std::shared_ptr<LinkPair> pair_;
};

class DeviceSide : public SimulatedLinkEnd {
 public:
  explicit DeviceSide(std::shared_ptr<LinkPair> pair) : pair_(std::move(pair)) {}

  std::vector<std::uint8_t> TakeSent() override {
    const std::scoped_lock hold(pair_->mutex);
    std::vector<std::uint8_t> bytes;
    bytes.swap(pair_->sent);
    return bytes;
  }

  bool Send(const std::vector<std::uint8_t>& bytes) override {
    std::unique_lock hold(pair_->mutex);
    if (!pair_->open) return false;
    if (pair_->listener == nullptr || pair_->flushing) {
      pair_->waiting.insert(pair_->waiting.end(), bytes.begin(), bytes.end());
      return true;
    }
    const std::shared_ptr<IBluetoothLinkListener> listener = pair_->listener;
    hold.unlock();
    if (!bytes.empty()) listener->OnReceived(bytes.data(), bytes.size());
    return true;
  }

  void End(std::uint32_t error) override {
    std::unique_lock hold(pair_->mutex);
    if (!pair_->open) return;
    pair_->open = false;
    if (pair_->listener == nullptr || pair_->flushing) {
      pair_->endWaiting = true;
      pair_->endError = error;
      return;
    }
    const std::shared_ptr<IBluetoothLinkListener> listener = std::move(pair_->listener);
    hold.unlock();
    listener->OnLinkEnded(error);
  }

  bool IsOpen() const override {
    const std::scoped_lock hold(pair_->mutex);
    return pair_->open;
  }

 private:
  std::shared_ptr<LinkPair> pair_;
};

struct SimDevice {
  BluetoothDevice device;
  std::wstring pin;
  bool paired = false;
};

struct Failure {
  std::uint32_t error = 0;
  int times = 0;
};

const wchar_t* const kReadManufacturer = L"ReadBTHManufacturer";
const wchar_t* const kPairRequest = L"PairRequest";
const wchar_t* const kRevokePairing = L"RevokePairing";
const wchar_t* const kIsPaired = L"IsPaired";
const wchar_t* const kFilterByLastTimeSeen = L"FilterOfDeviceListByLastTimeSeen";

std::vector<BluetoothFunction> ServiceFunctions() {
  return {
      {kReadManufacturer, 0, {}},
      {kPairRequest, 0, {{L"Address", VT_BSTR}, {L"PIN", VT_BSTR}}},
      {kRevokePairing, 0, {{L"Address", VT_BSTR}}},
      {kIsPaired, 0, {{L"Address", VT_BSTR}}},
      {kFilterByLastTimeSeen, 0, {{L"Enable", VT_INT}}},
  };
}

const BluetoothValue* FindValue(const BluetoothValues& values, const wchar_t* name) {
  const auto it =
      std::find_if(values.begin(), values.end(), [name](const BluetoothValue& v) { return v.name == name; });
  return it != values.end() ? &*it : nullptr;
}

// A text parameter; missing reads as empty.
bool TextParameter(const BluetoothValues& values, const wchar_t* name, std::wstring& text) {
  const BluetoothValue* value = FindValue(values, name);
  text.clear();
  if (value == nullptr || value->value.vt == VT_EMPTY) return true;
  if (value->value.vt != VT_BSTR) return false;
  if (value->value.bstrVal != nullptr) text.assign(value->value.bstrVal, SysStringLen(value->value.bstrVal));
  return true;
}

bool AddressParameter(const BluetoothValues& values, BluetoothAddress& address) {
  std::wstring text;
  return TextParameter(values, L"Address", text) && ParseBluetoothAddressText(text.c_str(), address);
}

}  // namespace

// ---- Simulated server ----

namespace {

struct SimState {
  mutable std::mutex mutex;
  std::vector<SimDevice> devices;
  bool powered = true;
  std::uint32_t vendorId = 0;
  std::vector<BluetoothFunction> functions = ServiceFunctions();
  std::map<std::wstring, Failure> failures;
  bool holdSearches = false;
  std::shared_ptr<IBluetoothSearchListener> search;
  int searchesStarted = 0;
  bool filterByLastTimeSeen = false;
  std::map<BluetoothAddress, std::shared_ptr<LinkPair>> deviceLinks;
  std::vector<std::wstring> calls;

  // The listening server's state, guarded by mutex.
  std::shared_ptr<IBluetoothServerListener> serverListener;
  const void* listeningServer = nullptr;
  std::map<BluetoothAddress, std::wstring> serverPins;

  SimDevice* Find(BluetoothAddress address) {
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [address](const SimDevice& d) { return d.device.address == address; });
    return it != devices.end() ? &*it : nullptr;
  }

  std::vector<BluetoothDevice> InRange() const {
    std::vector<BluetoothDevice> found;
    for (const SimDevice& d : devices) found.push_back(d.device);
    return found;
  }

  // Ends the listening server (lock held); the listener to tell, if any.
  std::shared_ptr<IBluetoothServerListener> EndServer() {
    listeningServer = nullptr;
    serverPins.clear();
    return std::move(serverListener);
  }
};

class SimServer : public IBluetoothServer {
 public:
  explicit SimServer(std::shared_ptr<SimState> impl) : impl_(std::move(impl)) {}
  ~SimServer() override { Shutdown(); }

  std::uint32_t Start(const std::shared_ptr<IBluetoothServerListener>& listener) override {
    std::unique_lock hold(impl_->mutex);
    if (!impl_->powered) return kBluetoothRadioOff;
    if (impl_->listeningServer == this) return kErrorSuccess;
    // One server listens at a time: the latest takes over.
    std::shared_ptr<IBluetoothServerListener> previous = impl_->EndServer();
    impl_->listeningServer = this;
    impl_->serverListener = listener;
    hold.unlock();
    if (previous != nullptr) previous->OnServerEnded(kErrorSuccess);
    return kErrorSuccess;
  }

  void Shutdown() override {
    std::unique_lock hold(impl_->mutex);
    if (impl_->listeningServer != this) return;
    const std::shared_ptr<IBluetoothServerListener> listener = impl_->EndServer();
    hold.unlock();
    if (listener != nullptr) listener->OnServerEnded(kErrorSuccess);
  }

  std::uint32_t RegisterAuthentication(BluetoothAddress address, const std::wstring& pin) override {
    const std::scoped_lock hold(impl_->mutex);
    if (impl_->listeningServer != this) return kErrorInvalidHandle;
    impl_->serverPins[address] = pin;
    return kErrorSuccess;
  }

 private:
  std::shared_ptr<SimState> impl_;
};

}  // namespace

struct SimulatedBluetoothService::Impl : SimState {};

// ---- SimulatedBluetoothService ----

SimulatedBluetoothService::SimulatedBluetoothService() : impl_(std::make_shared<Impl>()) {}

SimulatedBluetoothService::~SimulatedBluetoothService() = default;

bool SimulatedBluetoothService::IsPowered() {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->powered;
}

std::vector<BluetoothFunction> SimulatedBluetoothService::GetFunctions() {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->functions;
}

std::uint32_t SimulatedBluetoothService::CallFunction(const std::wstring& name,
                                                      const BluetoothValues& parameters,
                                                      BluetoothValues& result) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->calls.push_back(name);
  result.clear();
  if (std::none_of(impl_->functions.begin(), impl_->functions.end(),
                   [&name](const BluetoothFunction& f) { return f.name == name; }))
    return kErrorInvalidFunction;
  const auto failure = impl_->failures.find(name);
  if (failure != impl_->failures.end() && failure->second.times > 0) {
    --failure->second.times;
    return failure->second.error;
  }

  if (name == kReadManufacturer) {
    result.push_back({L"VendorID", _variant_t(static_cast<unsigned long>(impl_->vendorId))});
    return kErrorSuccess;
  }
  if (name == kFilterByLastTimeSeen) {
    const BluetoothValue* enable = FindValue(parameters, L"Enable");
    if (enable == nullptr) return kErrorInvalidParameter;
    try {
      impl_->filterByLastTimeSeen = static_cast<int>(enable->value) != 0;
    } catch (const _com_error&) {
      return kErrorInvalidParameter;
    }
    return kErrorSuccess;
  }

  BluetoothAddress address = 0;
  if (!AddressParameter(parameters, address)) return kErrorInvalidParameter;
  SimDevice* device = impl_->Find(address);
  if (name == kIsPaired) {
    result.push_back({L"", _variant_t(device != nullptr && device->paired)});
    return kErrorSuccess;
  }
  if (name == kRevokePairing) {
    if (device != nullptr) device->paired = false;
    return kErrorSuccess;
  }
  // PairRequest
  std::wstring pin;
  if (!TextParameter(parameters, L"PIN", pin)) return kErrorInvalidParameter;
  if (!impl_->powered) return kBluetoothRadioOff;
  if (device == nullptr) return kBluetoothUnreachable;
  if (!device->pin.empty() && pin != device->pin) return kBluetoothNotAuthenticated;
  device->paired = true;
  return kErrorSuccess;
}

std::uint32_t SimulatedBluetoothService::StartSearch(
    const std::shared_ptr<IBluetoothSearchListener>& listener) {
  if (listener == nullptr) return kErrorInvalidParameter;
  std::unique_lock hold(impl_->mutex);
  if (!impl_->powered) return kBluetoothRadioOff;
  std::shared_ptr<IBluetoothSearchListener> previous = std::exchange(impl_->search, listener);
  ++impl_->searchesStarted;
  const bool held = impl_->holdSearches;
  hold.unlock();
  if (previous != nullptr && previous != listener) previous->OnSearchEnded(kBluetoothCancelled);
  if (!held) FinishSearch();
  return kErrorSuccess;
}

void SimulatedBluetoothService::StopSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) {
  std::unique_lock hold(impl_->mutex);
  if (listener == nullptr || impl_->search != listener) return;
  impl_->search.reset();
  hold.unlock();
  listener->OnSearchEnded(kBluetoothCancelled);
}

std::uint32_t SimulatedBluetoothService::Connect(BluetoothAddress address, std::uint32_t /*channel*/,
                                                 const std::wstring& pin,
                                                 std::shared_ptr<IBluetoothLink>& link) {
  const std::scoped_lock hold(impl_->mutex);
  if (!impl_->powered) return kBluetoothRadioOff;
  SimDevice* device = impl_->Find(address);
  if (device == nullptr) return kBluetoothUnreachable;
  if (!device->pin.empty() && !device->paired) {
    if (pin != device->pin) return kBluetoothNotAuthenticated;
    device->paired = true;
  }
  auto pair = std::make_shared<LinkPair>();
  pair->peer = address;
  impl_->deviceLinks[address] = pair;
  link = std::make_shared<ControllerSide>(pair);
  return kErrorSuccess;
}

std::uint32_t SimulatedBluetoothService::CreateServer(const BluetoothServiceRecord& /*record*/,
                                                      std::shared_ptr<IBluetoothServer>& server) {
  server = std::make_shared<SimServer>(impl_);
  return kErrorSuccess;
}

void SimulatedBluetoothService::AddDevice(const BluetoothDevice& device, const std::wstring& pin) {
  const std::scoped_lock hold(impl_->mutex);
  SimDevice* known = impl_->Find(device.address);
  if (known != nullptr) {
    known->device = device;
    known->pin = pin;
  } else {
    impl_->devices.push_back({device, pin, false});
  }
}

void SimulatedBluetoothService::RemoveDevice(BluetoothAddress address) {
  const std::scoped_lock hold(impl_->mutex);
  std::erase_if(impl_->devices, [address](const SimDevice& d) { return d.device.address == address; });
}

void SimulatedBluetoothService::SetPowered(bool on) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->powered = on;
}

void SimulatedBluetoothService::SetVendorId(std::uint32_t vendorId) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->vendorId = vendorId;
}

void SimulatedBluetoothService::RemoveFunction(const std::wstring& name) {
  const std::scoped_lock hold(impl_->mutex);
  std::erase_if(impl_->functions, [&name](const BluetoothFunction& f) { return f.name == name; });
}

void SimulatedBluetoothService::FailFunction(const std::wstring& name, std::uint32_t error, int times) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->failures[name] = {error, times};
}

void SimulatedBluetoothService::SetPaired(BluetoothAddress address, bool paired) {
  const std::scoped_lock hold(impl_->mutex);
  if (SimDevice* device = impl_->Find(address)) device->paired = paired;
}

void SimulatedBluetoothService::HoldSearches(bool hold) {
  const std::scoped_lock lock(impl_->mutex);
  impl_->holdSearches = hold;
}

void SimulatedBluetoothService::FinishSearch() {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothSearchListener> listener = impl_->search;
  if (listener == nullptr) return;
  const std::vector<BluetoothDevice> found = impl_->InRange();
  hold.unlock();
  for (const BluetoothDevice& device : found) listener->OnDeviceFound(device);
  hold.lock();
  // A stop or a new search while the devices were reported has ended it.
  if (impl_->search != listener) return;
  impl_->search.reset();
  hold.unlock();
  listener->OnSearchEnded(kErrorSuccess);
}

void SimulatedBluetoothService::FailSearch(std::uint32_t error) {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothSearchListener> listener = std::move(impl_->search);
  hold.unlock();
  if (listener != nullptr) listener->OnSearchEnded(error);
}

std::shared_ptr<SimulatedLinkEnd> SimulatedBluetoothService::ConnectIncoming(BluetoothAddress address) {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothServerListener> listener = impl_->serverListener;
  if (impl_->listeningServer == nullptr || listener == nullptr) return nullptr;
  auto pair = std::make_shared<LinkPair>();
  pair->peer = address;
  hold.unlock();
  listener->OnIncoming(std::make_shared<ControllerSide>(pair));
  return std::make_shared<DeviceSide>(pair);
}

void SimulatedBluetoothService::FailServer(std::uint32_t error) {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothServerListener> listener = impl_->EndServer();
  hold.unlock();
  if (listener != nullptr) listener->OnServerEnded(error);
}

bool SimulatedBluetoothService::IsPaired(BluetoothAddress address) const {
  const std::scoped_lock hold(impl_->mutex);
  const SimDevice* device = impl_->Find(address);
  return device != nullptr && device->paired;
}

bool SimulatedBluetoothService::IsSearching() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->search != nullptr;
}

int SimulatedBluetoothService::SearchesStarted() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->searchesStarted;
}

bool SimulatedBluetoothService::FilterByLastTimeSeen() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->filterByLastTimeSeen;
}

bool SimulatedBluetoothService::IsServerListening() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->listeningServer != nullptr;
}

std::shared_ptr<SimulatedLinkEnd> SimulatedBluetoothService::DeviceEnd(BluetoothAddress address) const {
  const std::scoped_lock hold(impl_->mutex);
  const auto it = impl_->deviceLinks.find(address);
  return it != impl_->deviceLinks.end() ? std::make_shared<DeviceSide>(it->second) : nullptr;
}

bool SimulatedBluetoothService::ServerPin(BluetoothAddress address, std::wstring& pin) const {
  const std::scoped_lock hold(impl_->mutex);
  const auto it = impl_->serverPins.find(address);
  if (it == impl_->serverPins.end()) return false;
  pin = it->second;
  return true;
}

std::vector<std::wstring> SimulatedBluetoothService::Calls() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->calls;
}

}  // namespace platform
