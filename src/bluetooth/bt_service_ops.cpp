// The classic manager against the controller's Bluetooth service: power,
// pairing, searches, ports, the incoming server, and the queue thread that
// runs the commands and the service's notices.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/bt_devices.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/trace.h"
#include "runtime/exceptions.h"
#include "runtime/port_buffers.h"
#include "runtime/properties.h"

namespace vrn::comm::btm {

namespace {

using platform::_variant_t;

// onSearchError takes this code as a stopped search and returns without a trace or a (2, 0)
// notice.
constexpr std::uint32_t kErrorCancelled = 1223;
// The one error code after which pairDevice tries again; other failures end the pairing at once.
constexpr std::uint32_t kErrorPairAgain = 1359;
constexpr int kPairAttempts = 3;
// The pauses below block the calling thread. When that is the queue thread, no notice or command
// is served until the pause is over.
constexpr std::uint32_t kAfterSearchStopMs = 1000;
constexpr std::uint32_t kAfterOpenMs = 200;
constexpr std::uint32_t kAfterPairingMs = 1000;
constexpr std::uint32_t kBetweenPairingsMs = 200;
constexpr std::uint32_t kAfterCloseMs = 200;
constexpr std::uint32_t kServiceNoticeSearchEnded = 8;

// The serial-port profile, 00001101-0000-1000-8000-00805F9B34FB.
constexpr portlib::CDeviceLocator::ServiceId kSerialPortProfile = {
    0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Returns a reference into shared state, so SingletonMutex must be held for as long as the
// reference is read or written.
std::shared_ptr<BtDevices>& Singleton() {
  static auto* const instance = new std::shared_ptr<BtDevices>();  // outlives every static user
  return *instance;
}

std::mutex& SingletonMutex() {
  // Left allocated like the instance, so that ReleaseAtExit can still lock it while statics are
  // being destroyed.
  static auto* const mutex = new std::mutex();
  return *mutex;
}

void ReleaseAtExit() {
  std::shared_ptr<BtDevices> manager;
  {
    // The lock covers the copy alone: release() takes the same non-recursive mutex and would
    // deadlock if it were still held. The copy also keeps the manager alive until release()
    // returns.
    const std::scoped_lock hold(SingletonMutex());
    manager = Singleton();
  }
  if (manager != nullptr) manager->release();
}

// One line per swallowed exception: where and its code, never a parameter.
void TraceSwallowed(const char* where, const aux_std::CStdException& error) {
  // Only a CWinException carries a code; for other exceptions of this family the line shows error
  // 0.
  const auto* win = dynamic_cast<const aux_std::CWinException*>(&error);
  vrnutils::TraceA("XBT %s: error %u", where, win != nullptr ? win->GetError() : 0U);
}

void TraceSwallowed(const char* where, const vrn_core::runtime_exception& error) {
  vrnutils::TraceA("XBT %s: %s", where, error.what());
}

bool HasFunction(const std::shared_ptr<portlib::IPropertySet>& functions, const wchar_t* name) {
  // A target that hands back no function set counts as offering nothing, so callers need no null
  // check of their own.
  return functions != nullptr && functions->Find(name) != nullptr;
}

// The named function's parameter template; empty when it is not offered.
template <typename Target>
std::shared_ptr<portlib::IPropertySet> TemplateOf(Target& target, const wchar_t* name) {
  // CallFunction without a name gives the functions on offer, and with a name but no parameters
  // the template to fill in. Callers then pass the filled template in a further call, which does
  // the work.
  if (!HasFunction(target.CallFunction(nullptr, nullptr), name)) return nullptr;
  return target.CallFunction(name, nullptr);
}

bool SetText(portlib::IPropertySet& parameters, const wchar_t* name, const std::wstring& value) {
  const _variant_t text(value.c_str());
  return parameters.SetValue(name, text);
}

std::wstring PinOf(const PortAddressPart& target) {
  // The flag decides, not the text: with hasText2 at 0 the result is empty even if text2 holds
  // something. pairDevice reads an empty result as "no PIN".
  return target.hasText2 != 0 ? std::wstring(target.text2.c_str()) : std::wstring();
}

std::wstring AddressOf(const PortAddressPart& target) { return target.addressText.c_str(); }

}  // namespace

// The sink is built on the address of record, so record has to be constructed first; the order of
// the members in the struct sees to that.
BtNoticeEvent::BtNoticeEvent() : sink(portlib::MakeNoticeSink(&record)) {}

// ---- Life ----

std::shared_ptr<BtDevices> BtDevices::Instance() {
  // Held over both the check and the creation, so two threads making the first call at once get
  // the same manager.
  const std::scoped_lock hold(SingletonMutex());
  std::shared_ptr<BtDevices>& instance = Singleton();
  if (instance == nullptr) {
    instance = std::make_shared<BtDevices>();
    // Registered again for each manager made. ReleaseAtExit looks up whichever manager is current
    // and does nothing when release() has already cleared it.
    vrnutils::StopThreadsAtExit(&ReleaseAtExit);
  }
  return instance;
}

bool BtDevices::IsClassicBtManagerCreated() {
  const std::scoped_lock hold(SingletonMutex());
  return Singleton() != nullptr;
}

BtDevices::BtDevices() = default;
BtDevices::~BtDevices() = default;

void BtDevices::release() {
  {
    const std::scoped_lock hold(linkMutex_);
    server_.reset();
  }
  // The queue thread is stopped before the singleton is cleared. In the other order Instance()
  // could make a second manager while this one is still stopping its thread.
  stopWorker();
  const std::scoped_lock hold(SingletonMutex());
  // A manager that is not the singleton, or one released again after a fresh one was made, must
  // not clear the other's entry. The reset may drop the last reference, so no member may be used
  // after it.
  if (Singleton().get() == this) Singleton().reset();
}

// ---- The service ----

std::shared_ptr<portlib::IEnumerator> BtDevices::service() { return serviceOf(1, "no bluetooth detected"); }

// The kind and the text matter only until a service exists; later calls get the stored service
// whatever they pass. The lock keeps two threads from making one each.
std::shared_ptr<portlib::IEnumerator> BtDevices::serviceOf(std::uint32_t kind, const char* missingText) {
  const std::scoped_lock hold(serviceMutex_);
  if (service_ == nullptr) {
    std::shared_ptr<portlib::IEnumerator> made = portlib::MakeSerialEnumerator(kind, 1);
    if (made == nullptr) throw vrn_core::runtime_exception(missingText);
    made->AddNotice(deviceFound_.sink, portlib::kNoticeReceived);
    made->AddNotice(searchEnded_.sink, kServiceNoticeSearchEnded);
    made->AddNotice(searchError_.sink, portlib::kNoticeError);
    // Stored only once all three notices are attached. If AddNotice throws, service_ stays empty
    // and the next call starts afresh.
    service_ = std::move(made);
  }
  return service_;
}

// The ID goes to the trace and is not kept; true means that it was found and could be read as a
// number.
bool BtDevices::readVendorId() {
  try {
    const std::shared_ptr<portlib::IEnumerator> svc = service();
    if (!HasFunction(svc->CallFunction(nullptr, nullptr), L"ReadBTHManufacturer")) return false;
    const std::shared_ptr<portlib::IPropertySet> result =
        svc->CallFunction(L"ReadBTHManufacturer", std::make_shared<portlib::CPropertySet>());
    const std::shared_ptr<portlib::IProperty> vendor =
        result != nullptr ? result->Find(L"VendorID") : nullptr;
    if (vendor == nullptr) return false;
    // The conversion throws _com_error when the value cannot become a number, which the last catch
    // below turns into false.
    vrnutils::TraceA("Bluetooth VendorID=%u",
                     static_cast<unsigned>(static_cast<std::uint32_t>(vendor->GetValue())));
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("readVendorId", error);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("readVendorId", error);
  } catch (const platform::_com_error&) {
    vrnutils::TraceA("XBT readVendorId: VendorID is no number");
  }
  return false;
}

void BtDevices::ensurePowered() {
  try {
    const std::shared_ptr<portlib::IEnumerator> svc = service();
    if (svc->GetState() != 0) {
      // The vendor ID is for the trace alone: failing to read it does not make the radio count as
      // off.
      if (!readVendorId()) vrnutils::TraceA("Couldn't get Bluetooth VendorID");
      return;
    }
    vrnutils::TraceA("Power bluetooth on");
    // The controller's power request has no effect: only the state read again counts.
    if (svc->GetState() == 0) {
      vrnutils::TraceA("Failed to power bluetooth on");
      post(3, 0);
    }
  } catch (const vrn_core::runtime_exception&) {
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("ensurePowered", error);
  }
}

bool BtDevices::isPowered() {
  // This can post (3, 0), so a mere query of the power state may also reach the sink.
  ensurePowered();
  try {
    return service()->GetState() != 0;
  } catch (const vrn_core::runtime_exception&) {
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("isPowered", error);
  }
  return false;
}

// ---- Pairing ----

bool BtDevices::revokePairing(const PortAddressPart& rawTarget) {
  const PortAddressPart target = NormalizedTarget(rawTarget);
  try {
    const std::shared_ptr<portlib::IEnumerator> svc = service();
    const std::shared_ptr<portlib::IPropertySet> parameters = TemplateOf(*svc, L"RevokePairing");
    if (parameters == nullptr) return false;
    if (!SetText(*parameters, L"Address", AddressOf(target))) return false;
    // The returned set is not looked at: true means that the call raised no exception.
    svc->CallFunction(L"RevokePairing", parameters);
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("revokePairing", error);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("revokePairing", error);
  }
  return false;
}

// There are two results: the return value tells whether the service gave an answer, and paired
// holds that answer. On false, paired keeps what the caller put there, so it must not be read
// without checking the return value.
bool BtDevices::isPaired(const PortAddressPart& rawTarget, bool& paired) {
  const PortAddressPart target = NormalizedTarget(rawTarget);
  try {
    const std::shared_ptr<portlib::IEnumerator> svc = service();
    const std::shared_ptr<portlib::IPropertySet> parameters = TemplateOf(*svc, L"IsPaired");
    if (parameters == nullptr) return false;
    if (!SetText(*parameters, L"Address", AddressOf(target))) return false;
    const std::shared_ptr<portlib::IPropertySet> result = svc->CallFunction(L"IsPaired", parameters);
    const std::shared_ptr<portlib::IProperty> answer = result != nullptr ? result->Find(L"") : nullptr;
    if (answer == nullptr) return false;
    paired = static_cast<bool>(answer->GetValue());
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("isPaired", error);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("isPaired", error);
  } catch (const platform::_com_error&) {
    vrnutils::TraceA("XBT isPaired: the answer is no boolean");
  }
  return false;
}

bool BtDevices::isNotPaired(const PortAddressPart& target) {
  bool paired = false;
  // No answer counts as not paired. With isPaired false the result is true, whatever paired holds;
  // it is false only when the service answered that the device is paired.
  return !isPaired(target, paired) || !paired;
}

// False covers a missing service, a function that is not offered, a refused value and an exception
// alike; the trace tells the exceptions apart.
bool BtDevices::filterDeviceListByLastTimeSeen(int enable) {
  try {
    const std::shared_ptr<portlib::IEnumerator> svc = service();
    const std::shared_ptr<portlib::IPropertySet> parameters =
        TemplateOf(*svc, L"FilterOfDeviceListByLastTimeSeen");
    if (parameters == nullptr) return false;
    const _variant_t value(enable);  // VT_INT
    if (!parameters->SetValue(L"Enable", value)) return false;
    svc->CallFunction(L"FilterOfDeviceListByLastTimeSeen", parameters);
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("filterDeviceListByLastTimeSeen", error);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("filterDeviceListByLastTimeSeen", error);
  }
  return false;
}

bool BtDevices::pairDevice(const PortAddressPart& rawTarget) {
  const PortAddressPart target = NormalizedTarget(rawTarget);
  // The result is ignored on purpose: a service without RevokePairing, or a revocation that fails,
  // must not keep the new pairing from being tried.
  revokePairing(target);
  std::shared_ptr<portlib::IEnumerator> svc;
  std::shared_ptr<portlib::IPropertySet> parameters;
  try {
    svc = service();
    parameters = TemplateOf(*svc, L"PairRequest");
    if (parameters == nullptr) {
      // A service that pairs on connect offers no request.
      vrnutils::TraceA("XBT pairDevice: the service has no PairRequest; pairing counts as done");
      return true;
    }
    if (!SetText(*parameters, L"Address", AddressOf(target))) {
      vrnutils::TraceA("XBT pairDevice: the address could not be set");
      return false;
    }
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("pairDevice", error);
    return false;
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("pairDevice", error);
    return false;
  }
  const std::wstring pin = PinOf(target);
  // Without a PIN no PairRequest is sent, so true here means no more than that nothing has failed
  // so far.
  if (pin.empty()) return true;
  // Example: the first request fails with 1359, the loop sleeps 200 ms, the second is accepted,
  // and after 1000 ms the result is true. If all three fail with 1359, the loop runs out and the
  // result is false.
  for (int attempt = 1; attempt <= kPairAttempts; ++attempt) {
    try {
      if (!SetText(*parameters, L"PIN", pin)) {
        vrnutils::TraceA("XBT pairDevice: the PIN could not be set");
        return false;
      }
      svc->CallFunction(L"PairRequest", parameters);
      platform::Sleep(kAfterPairingMs);
      return true;
    } catch (const aux_std::CWinException& error) {
      TraceSwallowed("pairDevice", error);
      // This handler has to stand before the one for CStdException, which would otherwise catch
      // the same exception and end the retries.
      if (error.GetError() != kErrorPairAgain) return false;
      platform::Sleep(kBetweenPairingsMs);
    } catch (const aux_std::CStdException& error) {
      TraceSwallowed("pairDevice", error);
      return false;
    } catch (const vrn_core::runtime_exception& error) {
      TraceSwallowed("pairDevice", error);
      return false;
    }
  }
  vrnutils::TraceA("XBT pairDevice: no pairing after %d attempts", kPairAttempts);
  return false;
}

// ---- Searches ----

void BtDevices::startSearchImpl() {
  try {
    // Returns without devices: they come later through the found notice and onDevicesFound. Only a
    // failure to start is posted from here.
    service()->Refresh(-1, 0);
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("startSearchImpl", error);
    post(2, 0);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("startSearchImpl", error);
    post(2, 0);
  }
}

void BtDevices::endSearchImpl() {
  try {
    service()->Stop();
    // Skipped when Stop throws, so the name filter then stays in force. Clearing searching_ is
    // left to the callers, which do it before they call.
    setFilter(0, L"");
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("endSearchImpl", error);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("endSearchImpl", error);
  }
}

// ---- Ports ----

bool BtDevices::registerPortAuthentication(const std::shared_ptr<portlib::IPort>& port,
                                           const PortAddressPart& target) {
  try {
    const std::shared_ptr<portlib::IPropertySet> parameters = TemplateOf(*port, L"RegisterForAuthentication");
    if (parameters == nullptr) return false;
    // An empty PIN is set here too, while pairDevice sends no request without one.
    if (!SetText(*parameters, L"PIN", PinOf(target))) return false;
    port->CallFunction(L"RegisterForAuthentication", parameters);
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("registerPortAuthentication", error);
  }
  return false;
}

bool BtDevices::prepareConnection(const std::shared_ptr<portlib::IPort>& port,
                                  const PortAddressPart& target) {
  // The order matters: the port is given the PIN first, and a port that does not take it is not
  // paired at all. openPort then leaves it unopened.
  return registerPortAuthentication(port, target) && pairDevice(target);
}

// Leaves port empty when no port could be made, but hands out a closed one when preparing or
// opening failed, so callers must check IsOpen as well. It can take long: with a search running
// and a PIN accepted at the first request, the pauses alone are 1000 + 200 + 1000 = 2200 ms.
void BtDevices::openPort(std::shared_ptr<portlib::IPort>& port, const PortAddressPart& rawTarget) {
  const PortAddressPart target = NormalizedTarget(rawTarget);
  const std::wstring address = AddressOf(target);
  port.reset();
  ensurePowered();
  // IsOpen answers at once, also while another thread's connect runs.
  if (std::shared_ptr<portlib::IPort> mapped = mappedPort(address); mapped != nullptr && mapped->IsOpen()) {
    port = std::move(mapped);
    return;
  }
  // The exchange clears the flag and tells in one step whether a search was on, so the stop and
  // its pause are spent only then. Stop is called directly rather than through endSearchImpl, so
  // the name filter survives.
  if (searching_.exchange(false)) {
    try {
      service()->Stop();
    } catch (const aux_std::CStdException& error) {
      TraceSwallowed("openPort", error);
    } catch (const vrn_core::runtime_exception& error) {
      TraceSwallowed("openPort", error);
    }
    platform::Sleep(kAfterSearchStopMs);
  }
  std::shared_ptr<portlib::IPort> opened;
  try {
    const std::shared_ptr<portlib::ILocator> locator =
        portlib::CreateLocator(1, 0xFFFFFFFFU, address.c_str(), L"<cached>", nullptr, nullptr, 0, 0, nullptr);
    opened = portlib::OpenPort(locator, 1);
    platform::Sleep(kAfterOpenMs);
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("openPort", error);
    return;
  }
  if (opened == nullptr) return;
  // Mapped before pairing and opening, so that a later close or terminate command finds the port
  // even if those steps fail.
  mapPort(address, opened);
  if (prepareConnection(opened, target)) {
    try {
      opened->Open();
    } catch (const aux_std::CStdException& error) {
      TraceSwallowed("openPort", error);
    }
  }
  port = std::move(opened);
}

// ---- The incoming server ----

std::shared_ptr<portlib::IStreamServer> BtDevices::server() const {
  // The caller gets its own reference and can use the server after the lock is gone, even if
  // another thread drops server_ meanwhile.
  const std::scoped_lock hold(linkMutex_);
  return server_;
}

std::shared_ptr<portlib::IPort> BtDevices::client() const {
  const std::scoped_lock hold(linkMutex_);
  return client_;
}

void BtDevices::getIncomingServer(std::shared_ptr<portlib::IStreamServer>& out) { out = server(); }

bool BtDevices::registerServerAuthentication(const std::shared_ptr<portlib::IStreamServer>& server,
                                             const PortAddressPart& rawTarget) {
  if (server == nullptr) return false;
  const PortAddressPart target = NormalizedTarget(rawTarget);
  try {
    const std::shared_ptr<portlib::IPropertySet> parameters =
        TemplateOf(*server, L"RegisterForAuthentication");
    if (parameters == nullptr) return false;
    // The server is told the address as well as the PIN, while a port's registration sets the PIN
    // alone.
    if (!SetText(*parameters, L"ADDR", AddressOf(target))) return false;
    if (!SetText(*parameters, L"PIN", PinOf(target))) return false;
    server->CallFunction(L"RegisterForAuthentication", parameters);
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("registerServerAuthentication", error);
  }
  return false;
}

void BtDevices::createServer() {
  std::shared_ptr<portlib::IStreamServer> made = portlib::CreateService(
      portlib::MakeDeviceLocator(kSerialPortProfile, L"Service Description", L"Service Comment"),
      [](void*) { return false; }, this, 1);
  if (made == nullptr) throw vrn_core::runtime_exception("no stream server");
  // The notices are attached before Start, so that a client arriving at once is not missed.
  made->AddNotice(incoming_.sink, portlib::kNoticeIncoming);
  made->AddNotice(serverError_.sink, portlib::kNoticeError);
  made->AddNotice(serverClosed_.sink, portlib::kNoticeWorkerEnded);
  made->Start();
  const std::scoped_lock hold(linkMutex_);
  // Published only after Start succeeded; when any step above throws, server_ stays empty.
  server_ = std::move(made);
}

bool BtDevices::setupIncomingServer(const PortAddressPart& /*target*/, const BtDataCallback& callback) {
  ensurePowered();
  std::shared_ptr<portlib::IStreamServer> old;
  {
    const std::scoped_lock hold(linkMutex_);
    // The old server is taken out under the lock but shut down after it is released, so other
    // threads are not held up by Shutdown. The new callback is in place before the new server
    // exists.
    old = std::move(server_);
    incomingDataCallback_ = callback;
  }
  if (old != nullptr) {
    try {
      old->Shutdown();
    } catch (const aux_std::CStdException& error) {
      TraceSwallowed("setupIncomingServer", error);
    }
    // Drops this handle before createServer offers the same serial-port profile again.
    old.reset();
  }
  try {
    createServer();
    return true;
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("setupIncomingServer", error);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("setupIncomingServer", error);
  }
  return false;
}

// Only the device being paired may connect: any other client is closed.
void BtDevices::onIncoming() {
  const std::shared_ptr<portlib::IStreamServer> srv = server();
  if (srv == nullptr) return;
  std::shared_ptr<portlib::IPort> accepted;
  try {
    accepted = srv->Accept();
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("incoming connection", error);
  }
  {
    const std::scoped_lock hold(linkMutex_);
    // The previous client goes even when Accept failed or the new one is refused below.
    client_.reset();
  }
  if (accepted == nullptr) return;
  const std::shared_ptr<portlib::ILocator> peer = accepted->GetLocator();
  const std::wstring peerText = peer != nullptr ? portlib::BstrText(peer->GetAddress()) : std::wstring();
  const std::uint64_t peerAddress = portlib::ParseDeviceAddress(peerText.c_str());
  const std::uint64_t wanted = portlib::ParseDeviceAddress(currentTarget().addressText.c_str());
  // Both addresses are compared as numbers, so their notation does not matter. The first test is
  // needed because two unreadable texts would both give kNoDeviceAddress and so match each other.
  if (peerAddress == portlib::kNoDeviceAddress || peerAddress != wanted) {
    vrnutils::TraceW(L"XBT incoming connection from %ls refused: not the device being paired",
                     peerText.c_str());
    accepted->Close();
    return;
  }
  accepted->AddNotice(clientData_.sink, portlib::kNoticeReceived);
  accepted->AddNotice(clientError_.sink, portlib::kNoticeError);
  accepted->AddNotice(clientClosed_.sink, portlib::kNoticeWorkerEnded);
  {
    const std::scoped_lock hold(linkMutex_);
    client_ = std::move(accepted);
  }
  // Bytes that came before the notices were added raised no notice.
  onClientData();
}

void BtDevices::onClientData() {
  std::shared_ptr<portlib::IPort> connection;
  BtDataCallback callback;
  {
    const std::scoped_lock hold(linkMutex_);
    // Both are copied so that reading and the callback run without linkMutex_. The mutex is not
    // recursive, and a callback that came back into the manager would otherwise deadlock.
    connection = client_;
    callback = incomingDataCallback_;
  }
  if (connection == nullptr || !callback) return;
  try {
    // A read without a buffer takes nothing and tells how many bytes are waiting.
    const std::uint32_t waiting = connection->Read(nullptr, 0);
    if (waiting == 0) return;
    std::vector<std::uint8_t> bytes(waiting);
    // Cuts the buffer to what was really read: with 20 bytes announced and 12 delivered, the
    // callback gets 12.
    bytes.resize(connection->Read(bytes.data(), waiting));
    callback(bytes);
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("client data", error);
  }
}

// ---- The queue thread ----

void BtDevices::onDevicesFound() {
  // A notice can still arrive after the search was stopped; its devices are then left alone, but
  // the store is flushed all the same.
  if (searching_) {
    try {
      const std::shared_ptr<portlib::IEnumerator> svc = service();
      // Runs until the service has no more devices, since several finds may set the auto-reset
      // event only once.
      while (const std::shared_ptr<portlib::ILocator> device = svc->Next()) {
        const int id = addDevice(device);
        if (id >= 0) post(0, static_cast<std::uint32_t>(id));
      }
    } catch (const aux_std::CStdException& error) {
      TraceSwallowed("device found", error);
    } catch (const vrn_core::runtime_exception& error) {
      TraceSwallowed("device found", error);
    }
  }
  BtDeviceInfoStore::Instance().Flush();
}

void BtDevices::onSearchError() {
  try {
    // Called for the exception it raises, which carries the search's error; a device it might
    // return is ignored, and without an exception nothing is posted.
    service()->Next();
  } catch (const aux_std::CWinException& error) {
    if (error.GetError() == kErrorCancelled) return;
    TraceSwallowed("search error", error);
    post(2, 0);
  } catch (const aux_std::CStdException& error) {
    TraceSwallowed("search error", error);
    post(2, 0);
  } catch (const vrn_core::runtime_exception& error) {
    TraceSwallowed("search error", error);
    post(2, 0);
  }
}

bool BtDevices::execute(AsyncWorkItem& item) {
  switch (item.command) {
    case eawCommandTerminate: {
      // The returned handles are dropped at once, which empties the map and lets go of the ports
      // no one else holds.
      takeMappedPorts(nullptr);
      if (searching_.exchange(false)) endSearchImpl();
      return false;
    }
    case eawCommandOpenPort: {
      std::shared_ptr<portlib::IPort> port;
      // The target is read when the command runs, not when it was posted, so a target changed in
      // between is the one that gets opened.
      openPort(port, currentTarget());
      item.signal(port != nullptr && port->IsOpen());
      return true;
    }
    case eawCommandPairIncoming: {
      const PortAddressPart target = currentTarget();
      bool result = setupIncomingServer(target, pendingDataCallback());
      // Registration and pairing are for a device not yet paired, and each step is skipped once an
      // earlier one failed. For a paired device the result is that of the server setup alone.
      if (const std::shared_ptr<portlib::IStreamServer> srv = server();
          srv != nullptr && isNotPaired(target)) {
        result = result && registerServerAuthentication(srv, target);
        result = result && pairDevice(target);
      }
      item.signal(result);
      return true;
    }
    case eawCommandClosePort: {
      vrnutils::TraceA("XBT asyncWorkProcessCommand eawCommandClosePort");
      const std::wstring address = AddressOf(currentTarget());
      // The pause is spent only when a port was mapped under this address.
      if (!takeMappedPorts(&address).empty()) platform::Sleep(kAfterCloseMs);
      item.signal(false);
      return true;
    }
    case eawCommandStopIncoming: {
      bool result = false;
      if (const std::shared_ptr<portlib::IStreamServer> srv = server()) {
        try {
          srv->Shutdown();
        } catch (const aux_std::CStdException& error) {
          TraceSwallowed("stop incoming", error);
        }
        // True says that there was a server to stop, even if Shutdown threw. server_ itself is
        // dropped later, when the server's closed notice reaches eventLoop.
        result = true;
      }
      item.signal(result);
      return true;
    }
    case eawCommandRestartSearch: {
      if (searching_.exchange(false)) {
        endSearchImpl();
        platform::Sleep(kAfterSearchStopMs);
      }
      if (!terminating_) {
        // The new search is a command of its own, so true means that it was queued, not that it
        // has begun.
        postCommand(eawCommandStartSearch);
        item.signal(true);
        return true;
      }
      item.signal(false);
      return true;
    }
    case eawCommandStartSearch:
      // Set before the service is asked, because onDevicesFound passes over devices while the flag
      // is false.
      searching_ = true;
      startSearchImpl();
      // True even when the service could not start the search; that failure goes to the sink as
      // (2, 0).
      item.signal(true);
      return true;
    default:
      // An unknown command is still signalled, so that whoever waits on the item is released.
      item.signal(false);
      return true;
  }
}

bool BtDevices::processWorkQueue() {
  // Empties the queue in one go, as several posts may have led to a single wake-up. After a
  // terminate command the rest stays queued.
  while (const std::shared_ptr<AsyncWorkItem> item = takeQueued()) {
    if (!execute(*item)) return false;
    // A restart leaves what is queued to the wake-up its start post causes.
    if (item->command == eawCommandRestartSearch && !terminating_) return true;
  }
  return true;
}

void BtDevices::eventLoop() {
  // Also makes the service, so its notices are normally attached before the first wait, and the
  // sink hears early that the radio is off.
  ensurePowered();
  // The position of a handle is its case number below, so the two must change together. When
  // several are set, the wait reports the lowest position: with a found device (0) and a command
  // (9) both pending, the device is served first.
  const std::array<platform::HANDLE, 10> handles = {deviceFound_.record.hEvent,  searchEnded_.record.hEvent,
                                                    searchError_.record.hEvent,  incoming_.record.hEvent,
                                                    serverError_.record.hEvent,  serverClosed_.record.hEvent,
                                                    clientData_.record.hEvent,   clientError_.record.hEvent,
                                                    clientClosed_.record.hEvent, queueEvent_.GetHandle()};
  for (;;) {
    const std::uint32_t hit = platform::WaitForMultipleObjects(static_cast<std::uint32_t>(handles.size()),
                                                               handles.data(), false, platform::kInfinite);
    switch (hit - platform::kWaitObject0) {
      case 0:
        onDevicesFound();
        break;
      case 1:
        // The exchange lets one search post its end once, and not at all when openPort or a
        // restart has already cleared the flag. The sink is tested first, so without one the flag
        // stays set.
        if (getSink() != nullptr && searching_.exchange(false))
          post(1, static_cast<std::uint32_t>(deviceCount()));
        break;
      case 2:
        onSearchError();
        break;
      case 3:
        onIncoming();
        break;
      case 4:
        break;
      case 5: {
        const std::scoped_lock hold(linkMutex_);
        // The server has ended, so its handle goes; a later pairing command then has no old server
        // to shut down.
        server_.reset();
        break;
      }
      case 6:
        onClientData();
        break;
      case 7:
        if (const std::shared_ptr<portlib::IPort> connection = client()) {
          try {
            // Reads no data; the call lets the connection raise its pending error so that it can
            // be traced.
            connection->Read(nullptr, 0);
          } catch (const aux_std::CStdException& error) {
            TraceSwallowed("client error", error);
          }
        }
        break;
      case 8: {
        const std::scoped_lock hold(linkMutex_);
        client_.reset();
        break;
      }
      case 9:
        // The regular way out of the loop, taken after a terminate command; the default case below
        // is the other one.
        if (!processWorkQueue()) return;
        break;
      default:
        vrnutils::TraceA("XBT BtDevices::eventLoop: the wait failed (%u); the queue thread ends", hit);
        return;
    }
  }
}

}  // namespace vrn::comm::btm
