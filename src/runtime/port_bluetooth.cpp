#include "runtime/port_bluetooth.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/port_buffers.h"
#include "runtime/properties.h"

namespace portlib {

using platform::_bstr_t;
using platform::_variant_t;

namespace {

const std::wstring& Source() {
  static const std::wstring source = aux_std::SourceText(L"UniPort", L"Bluetooth.cpp");
  return source;
}

[[noreturn]] void ThrowServiceError(int line, std::uint32_t code) {
  throw aux_std::CWinException(line, Source().c_str(), L"__func__", code);
}

constexpr std::uint32_t kReceiveSize = 0x20000;
constexpr std::uint32_t kSendSize = 0x10000;
// Slices of the wait for room, between looks at whether the link still counts.
constexpr std::uint32_t kRoomWaitMs = 100;
const wchar_t* const kRegisterForAuthentication = L"RegisterForAuthentication";

// A parameter's value as text; a missing or empty one reads as empty.
std::wstring TextParameter(const std::shared_ptr<IPropertySet>& parameters, const wchar_t* name) {
  const std::shared_ptr<IProperty> property = parameters != nullptr ? parameters->Find(name) : nullptr;
  if (property == nullptr) return {};
  const _variant_t value = property->GetValue();
  if (value.vt == platform::VT_EMPTY || value.vt == platform::VT_NULL) return {};
  try {
    return BstrText(static_cast<_bstr_t>(value));
  } catch (const platform::_com_error&) {
    ThrowServiceError(__LINE__, platform::kErrorInvalidParameter);
  }
}

// A template of free, writable, still empty parameters.
std::shared_ptr<IPropertySet> Template(const std::vector<platform::BluetoothParameter>& parameters) {
  auto set = std::make_shared<CPropertySet>();
  for (const platform::BluetoothParameter& parameter : parameters)
    set->Add(
        std::make_shared<CProperty>(parameter.name.c_str(), kFullAccess, parameter.type, 0, 0, _variant_t()));
  return set;
}

// ---- The service's named functions ----

// A device address in any form a locator takes, in the one form the
// service's functions take; a text that is no address is refused here.
void NormalizeAddress(_variant_t& value) {
  if (value.vt == platform::VT_EMPTY || value.vt == platform::VT_NULL) return;
  std::wstring normal;
  try {
    if (!platform::NormalizeBluetoothAddressText(BstrText(static_cast<_bstr_t>(value)).c_str(), normal))
      ThrowServiceError(__LINE__, platform::kErrorInvalidParameter);
  } catch (const platform::_com_error&) {
    ThrowServiceError(__LINE__, platform::kErrorInvalidParameter);
  }
  value = _variant_t(normal.c_str());
}

class ServiceFunction : public CPortOperation {
 public:
  ServiceFunction(std::shared_ptr<platform::IBluetoothService> service, platform::BluetoothFunction function)
      : CPortOperation(function.name.c_str(), function.flag),
        m_service(std::move(service)),
        m_function(std::move(function)) {}

  std::shared_ptr<IPropertySet> CreateParameters() const override { return Template(m_function.parameters); }

  std::shared_ptr<IPropertySet> Execute(const std::shared_ptr<IPropertySet>& parameters) override {
    platform::BluetoothValues values;
    for (std::uint32_t i = 0; parameters != nullptr && i < parameters->Count(); ++i) {
      const std::shared_ptr<IProperty> property = parameters->GetAt(i);
      values.push_back({BstrText(property->GetName()), property->GetValue()});
      if (values.back().name == platform::kBluetoothAddressParameter) NormalizeAddress(values.back().value);
    }
    platform::BluetoothValues results;
    const std::uint32_t error = m_service->CallFunction(m_function.name, values, results);
    if (error != platform::kErrorSuccess) ThrowServiceError(__LINE__, error);
    auto set = std::make_shared<CPropertySet>();
    for (const platform::BluetoothValue& result : results)
      set->Add(
          std::make_shared<CProperty>(result.name.c_str(), kReadOnly, result.value.vt, 0, 0, result.value));
    return set;
  }

 private:
  std::shared_ptr<platform::IBluetoothService> m_service;
  platform::BluetoothFunction m_function;
};

// ---- The service object ----

// What the searches found, shared with the service, which may report after
// the enumerator is gone. Each search has a listener of its own with its
// number: a report of any but the latest search (a stopped search's end
// that comes late, say) is passed over.
class Search : public CNoticeSource {
 public:
  class Run : public platform::IBluetoothSearchListener {
   public:
    Run(const std::shared_ptr<Search>& search, std::uint64_t number) : m_search(search), m_number(number) {}
    void OnDeviceFound(const platform::BluetoothDevice& device) override {
      if (const std::shared_ptr<Search> search = m_search.lock()) search->Found(m_number, device);
    }
    void OnSearchEnded(std::uint32_t error) override {
      if (const std::shared_ptr<Search> search = m_search.lock()) search->Ended(m_number, error);
    }

   private:
    std::weak_ptr<Search> m_search;
    std::uint64_t m_number;
  };

  // Forgets what earlier searches found; the listener of the next one.
  static std::shared_ptr<Run> Begin(const std::shared_ptr<Search>& search) {
    const CSectionHold hold(search->GetLock());
    search->m_found.clear();
    search->m_error.reset();
    return std::make_shared<Run>(search, ++search->m_latest);
  }

  // A stored error first, once; then the oldest device.
  std::shared_ptr<ILocator> Next() {
    const CSectionHold hold(GetLock());
    if (m_error != nullptr) {
      const std::shared_ptr<aux_std::CWinException> error = std::move(m_error);
      error->Raise();
    }
    if (m_found.empty()) return nullptr;
    std::shared_ptr<ILocator> next = m_found.front();
    m_found.pop_front();
    return next;
  }

 private:
  void Found(std::uint64_t number, const platform::BluetoothDevice& device) {
    const CSectionHold hold(GetLock());
    if (number != m_latest) return;
    m_found.push_back(
        std::make_shared<CAddressLocator>(device.address, device.classOfDevice, device.name, L"", 0, 0));
    Notify(kNoticeReceived);
  }

  void Ended(std::uint64_t number, std::uint32_t error) {
    const CSectionHold hold(GetLock());
    if (number != m_latest) return;
    if (error == platform::kErrorSuccess) {
      Notify(8);
      return;
    }
    m_error = std::make_shared<aux_std::CWinException>(__LINE__, Source().c_str(), L"__func__", error);
    Notify(kNoticeError);
  }

  std::deque<std::shared_ptr<ILocator>> m_found;
  std::shared_ptr<aux_std::CWinException> m_error;
  std::uint64_t m_latest = 0;
};

class BluetoothService : public IEnumerator {
 public:
  explicit BluetoothService(std::shared_ptr<platform::IBluetoothService> service)
      : m_service(std::move(service)), m_search(std::make_shared<Search>()) {}
  // Nobody is told of the end of a search whose service is gone.
  ~BluetoothService() override {
    m_search->ClearSubscriptions();
    if (const std::shared_ptr<Search::Run> run = Current()) m_service->StopSearch(run);
  }

  bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override {
    return m_search->Subscribe(sink, code);
  }
  bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override {
    return m_search->Unsubscribe(sink, code);
  }
  std::uint32_t GetKind() const override { return 0; }
  std::uint32_t GetState() override { return m_service->IsPowered() ? 1 : 0; }
  std::shared_ptr<IPropertySet> GetSettings() override { return std::make_shared<CPropertySet>(); }
  void ApplySettings(const std::shared_ptr<IPropertySet>& /*settings*/) override {}

  std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                             const std::shared_ptr<IPropertySet>& parameters) override {
    // The service may change what it offers: the registry is read anew.
    CFunctionRegistry functions;
    for (platform::BluetoothFunction& function : m_service->GetFunctions())
      functions.Register(std::make_shared<ServiceFunction>(m_service, std::move(function)));
    return functions.Call(name, parameters);
  }

  void Refresh(std::int32_t /*limit*/, std::uint32_t /*mode*/) override {
    const std::shared_ptr<Search::Run> run = Search::Begin(m_search);
    {
      const std::scoped_lock hold(m_runMutex);
      m_run = run;
    }
    const std::uint32_t error = m_service->StartSearch(run);
    if (error != platform::kErrorSuccess) ThrowServiceError(__LINE__, error);
  }

  void Stop() override {
    if (const std::shared_ptr<Search::Run> run = Current()) m_service->StopSearch(run);
  }
  std::uint32_t GetPending() const override { return 0; }
  std::shared_ptr<ILocator> Next() override { return m_search->Next(); }

 private:
  std::shared_ptr<Search::Run> Current() {
    const std::scoped_lock hold(m_runMutex);
    return m_run;
  }

  std::shared_ptr<platform::IBluetoothService> m_service;
  std::shared_ptr<Search> m_search;
  std::mutex m_runMutex;  // guards m_run only; never held across a call into the service
  std::shared_ptr<Search::Run> m_run;
};

// ---- Ports over links ----

// A port's buffers and link, shared with the link's listener, which the
// service may call after the port is gone. The session count tells a
// listener of an earlier link, and a connect that a Close overtook, that
// they are no longer wanted. The mutex is never held across a call into the
// service: a connect may take seconds, and a service's Close may wait for
// the listener's callbacks, which take it.
struct LinkState {
  std::mutex mutex;
  CReadBuffer read{kReceiveSize};
  CWriteBuffer write{kSendSize};
  std::shared_ptr<platform::IBluetoothLink> link;
  std::uint64_t session = 0;
  bool opened = false;
  bool linkAlive = false;
  std::wstring pin;
  // One sender at a time, so staged bytes go out once and in order.
  std::mutex sendMutex;
};

aux_std::CWinException LinkError(int line, std::uint32_t code) {
  return aux_std::CWinException(line, Source().c_str(), L"__func__", code);
}

// What fits of the received bytes into the read buffer (state lock held);
// how many went in.
std::size_t StoreReceived(LinkState& state, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>(size - done, std::numeric_limits<std::uint32_t>::max()));
    const std::uint32_t stored = state.read.Store(data + done, n);
    done += stored;
    if (stored < n) break;
  }
  return done;
}

// Hands the staged bytes to the link until it takes fewer than it was
// given (the link's OnSendReady brings the sender back); a link that
// refuses them stores its error in the receive buffer.
void SendStaged(LinkState& state) {
  const std::scoped_lock sending(state.sendMutex);
  for (;;) {
    std::shared_ptr<platform::IBluetoothLink> link;
    std::uint64_t session = 0;
    {
      const std::scoped_lock hold(state.mutex);
      if (!state.linkAlive) return;
      link = state.link;
      session = state.session;
    }
    std::uint32_t n = std::numeric_limits<std::uint32_t>::max();
    const std::uint8_t* staged = state.write.PrepareSend(n);
    if (staged == nullptr || n == 0) return;
    std::size_t accepted = 0;
    const std::uint32_t error = link->Send(staged, n, accepted);
    if (error != platform::kErrorSuccess) {
      const std::scoped_lock hold(state.mutex);
      if (state.session == session) state.read.SetError(LinkError(__LINE__, error));
      return;
    }
    state.write.CommitSent(static_cast<std::uint32_t>(std::min<std::size_t>(accepted, n)));
    if (accepted < n) return;
  }
}

class LinkListener : public platform::IBluetoothLinkListener {
 public:
  LinkListener(const std::shared_ptr<LinkState>& state, std::uint64_t session)
      : m_state(state), m_session(session) {}

  // A full read buffer holds the link back: the delivery waits for room,
  // without the state lock, so no byte that arrived is dropped. A Close
  // frees the room and ends the session, which ends the wait.
  void OnReceived(const std::uint8_t* data, std::size_t size) override {
    const std::shared_ptr<LinkState> state = m_state.lock();
    if (state == nullptr) return;
    for (;;) {
      {
        const std::scoped_lock hold(state->mutex);
        if (state->session != m_session) return;
        const std::size_t stored = StoreReceived(*state, data, size);
        data += stored;
        size -= stored;
      }
      if (size == 0) return;
      state->read.WaitForRoom(kRoomWaitMs);
    }
  }

  // Even a clean end is an error to the port's user: the link is gone, and a
  // Read or Write must say so rather than take bytes nobody will carry.
  void OnLinkEnded(std::uint32_t error) override {
    const std::shared_ptr<LinkState> state = m_state.lock();
    if (state == nullptr) return;
    const std::scoped_lock hold(state->mutex);
    if (state->session != m_session || !state->linkAlive) return;
    state->linkAlive = false;
    state->read.SetError(
        LinkError(__LINE__, error != platform::kErrorSuccess ? error : platform::kErrorConnectionInvalid));
    state->read.Notify(kNoticeWorkerEnded);
  }

  void OnSendReady() override {
    const std::shared_ptr<LinkState> state = m_state.lock();
    if (state == nullptr) return;
    {
      const std::scoped_lock hold(state->mutex);
      if (state->session != m_session) return;
    }
    SendStaged(*state);
  }

 private:
  std::weak_ptr<LinkState> m_state;
  std::uint64_t m_session;
};

class PinOperation : public CPortOperation {
 public:
  explicit PinOperation(std::weak_ptr<LinkState> state)
      : CPortOperation(kRegisterForAuthentication, 0), m_state(std::move(state)) {}

  std::shared_ptr<IPropertySet> CreateParameters() const override {
    return Template({{L"PIN", platform::VT_BSTR}});
  }

  std::shared_ptr<IPropertySet> Execute(const std::shared_ptr<IPropertySet>& parameters) override {
    const std::wstring pin = TextParameter(parameters, L"PIN");
    if (const std::shared_ptr<LinkState> state = m_state.lock()) {
      const std::scoped_lock hold(state->mutex);
      state->pin = pin;
    }
    return nullptr;
  }

 private:
  std::weak_ptr<LinkState> m_state;
};

// The channel a locator asks for: a found device's locator carries its class
// of device there, and the managers' locators all ones, so anything that is
// no channel lets the service find the serial-port channel itself.
std::uint32_t ConnectChannel(const ILocator& locator) {
  const std::uint32_t channel = locator.GetChannel();
  return channel >= platform::kBluetoothFirstChannel && channel <= platform::kBluetoothLastChannel
             ? channel
             : platform::kBluetoothAnyChannel;
}

class BluetoothPort : public IPort {
 public:
  BluetoothPort(std::shared_ptr<platform::IBluetoothService> service, std::shared_ptr<ILocator> locator,
                platform::BluetoothAddress address)
      : m_service(std::move(service)),
        m_locator(std::move(locator)),
        m_address(address),
        m_state(std::make_shared<LinkState>()) {
    m_functions.Register(std::make_shared<PinOperation>(m_state));
  }
  ~BluetoothPort() override { Close(); }

  // An incoming link, open from the start.
  void Adopt(const std::shared_ptr<platform::IBluetoothLink>& link) {
    std::uint64_t session = 0;
    {
      const std::scoped_lock hold(m_state->mutex);
      session = ++m_state->session;
      TakeLink(link);
    }
    link->Attach(std::make_shared<LinkListener>(m_state, session));
  }

  bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override {
    return m_state->read.Subscribe(sink, code) && m_state->write.Subscribe(sink, code);
  }

  bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override {
    const bool fromRead = m_state->read.Unsubscribe(sink, code);
    const bool fromWrite = m_state->write.Unsubscribe(sink, code);
    return fromRead && fromWrite;
  }

  bool IsOpen() const override {
    const std::scoped_lock hold(m_state->mutex);
    return m_state->opened && m_state->linkAlive;
  }

  void Close() override {
    std::shared_ptr<platform::IBluetoothLink> link;
    bool wasAlive = false;
    {
      const std::scoped_lock hold(m_state->mutex);
      ++m_state->session;
      link = std::move(m_state->link);
      wasAlive = std::exchange(m_state->linkAlive, false);
      m_state->opened = false;
      m_state->read.Reset(false);
      m_state->write.Reset(false);
    }
    if (link != nullptr) link->Close();
    if (m_connecting.load()) m_service->CancelConnect(m_address);
    if (wasAlive) m_state->read.Notify(kNoticeWorkerEnded);
  }

  void SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) override {
    m_state->read.Resize(receiveSize != 0 ? receiveSize : kReceiveSize);
    m_state->write.Resize(sendSize != 0 ? sendSize : kSendSize);
  }

  void GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const override {
    receiveSize = m_state->read.GetCapacity();
    sendSize = m_state->write.GetCapacity();
  }

  void Purge(std::uint32_t flags) override {
    if ((flags & kPurgeSend) != 0) m_state->write.Purge();
    if ((flags & kPurgeReceive) != 0) m_state->read.Purge();
  }

  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override {
    ThrowUnlessOpened(__LINE__);
    // A failed or ended link has stored its error: it surfaces here too.
    m_state->read.Read(nullptr, 0);
    const std::uint32_t stored = m_state->write.Write(data, length);
    SendStaged(*m_state);
    return stored;
  }

  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t length) override {
    ThrowUnlessOpened(__LINE__);
    return m_state->read.Read(buffer, length);
  }

  std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                             const std::shared_ptr<IPropertySet>& parameters) override {
    return m_functions.Call(name, parameters);
  }

  std::shared_ptr<ILocator> GetLocator() const override { return m_locator; }

  // The connect runs without the port's lock: IsOpen and Close answer at
  // once meanwhile, and a Close overtakes the connect, whose link is then
  // closed again.
  void Open() override {
    Close();
    std::uint64_t session = 0;
    std::wstring pin;
    {
      const std::scoped_lock hold(m_state->mutex);
      session = m_state->session;
      pin = m_state->pin;
    }
    std::shared_ptr<platform::IBluetoothLink> link;
    m_connecting.store(true);
    const std::uint32_t error = m_service->Connect(m_address, ConnectChannel(*m_locator), pin, link);
    m_connecting.store(false);
    if (error != platform::kErrorSuccess) ThrowServiceError(__LINE__, error);
    if (link == nullptr) ThrowServiceError(__LINE__, platform::kBluetoothUnreachable);
    bool overtaken = false;
    {
      const std::scoped_lock hold(m_state->mutex);
      overtaken = m_state->session != session;
      if (!overtaken) TakeLink(link);
    }
    if (overtaken) {
      link->Close();
      ThrowServiceError(__LINE__, platform::kErrorOperationAborted);
    }
    link->Attach(std::make_shared<LinkListener>(m_state, session));
  }

  bool Control(std::uint32_t /*code*/, std::uint32_t& /*value*/) override { return false; }
  std::shared_ptr<IPropertySet> GetSettings() override { return nullptr; }
  void ApplySettings(const std::shared_ptr<IPropertySet>& /*settings*/) override {}
  std::shared_ptr<IPropertySet> GetLineState() override { return nullptr; }

 private:
  // Lock held.
  void TakeLink(const std::shared_ptr<platform::IBluetoothLink>& link) {
    m_state->link = link;
    m_state->opened = true;
    m_state->linkAlive = true;
  }

  void ThrowUnlessOpened(int line) const {
    const std::scoped_lock hold(m_state->mutex);
    if (!m_state->opened) throw LinkError(line, platform::kErrorInvalidHandle);
  }

  std::shared_ptr<platform::IBluetoothService> m_service;
  std::shared_ptr<ILocator> m_locator;
  platform::BluetoothAddress m_address;
  std::shared_ptr<LinkState> m_state;
  CFunctionRegistry m_functions;
  std::atomic<bool> m_connecting{false};  // a Close meanwhile cancels the connect
};

// ---- Stream servers ----

class ServerState : public CNoticeSource, public platform::IBluetoothServerListener {
 public:
  void OnIncoming(const std::shared_ptr<platform::IBluetoothLink>& link) override {
    const CSectionHold hold(GetLock());
    m_incoming.push_back(link);
    Notify(kNoticeIncoming);
  }

  void OnServerEnded(std::uint32_t error) override {
    const CSectionHold hold(GetLock());
    m_started = false;
    if (error != platform::kErrorSuccess) Notify(kNoticeError);
    Notify(kNoticeWorkerEnded);
  }

  void SetStarted(bool started) {
    const CSectionHold hold(GetLock());
    m_started = started;
  }

  bool IsStarted() const {
    const CSectionHold hold(GetLock());
    return m_started;
  }

  std::shared_ptr<platform::IBluetoothLink> TakeIncoming() {
    const CSectionHold hold(GetLock());
    if (m_incoming.empty()) return nullptr;
    std::shared_ptr<platform::IBluetoothLink> link = m_incoming.front();
    m_incoming.pop_front();
    return link;
  }

 private:
  std::deque<std::shared_ptr<platform::IBluetoothLink>> m_incoming;
  bool m_started = false;
};

class ServerPinOperation : public CPortOperation {
 public:
  explicit ServerPinOperation(std::shared_ptr<platform::IBluetoothServer> server)
      : CPortOperation(kRegisterForAuthentication, 0), m_server(std::move(server)) {}

  std::shared_ptr<IPropertySet> CreateParameters() const override {
    return Template({{L"ADDR", platform::VT_BSTR}, {L"PIN", platform::VT_BSTR}});
  }

  std::shared_ptr<IPropertySet> Execute(const std::shared_ptr<IPropertySet>& parameters) override {
    const std::uint64_t address = ParseDeviceAddress(TextParameter(parameters, L"ADDR").c_str());
    if (address == kNoDeviceAddress) ThrowServiceError(__LINE__, platform::kErrorInvalidParameter);
    const std::uint32_t error = m_server->RegisterAuthentication(address, TextParameter(parameters, L"PIN"));
    if (error != platform::kErrorSuccess) ThrowServiceError(__LINE__, error);
    return nullptr;
  }

 private:
  std::shared_ptr<platform::IBluetoothServer> m_server;
};

class BluetoothServer : public IStreamServer {
 public:
  BluetoothServer(std::shared_ptr<platform::IBluetoothService> service,
                  std::shared_ptr<platform::IBluetoothServer> server)
      : m_service(std::move(service)), m_server(std::move(server)), m_state(std::make_shared<ServerState>()) {
    m_functions.Register(std::make_shared<ServerPinOperation>(m_server));
  }
  ~BluetoothServer() override {
    m_state->ClearSubscriptions();
    m_server->Shutdown();
  }

  bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override {
    return m_state->Subscribe(sink, code);
  }
  bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override {
    return m_state->Unsubscribe(sink, code);
  }
  bool IsStarted() const override { return m_state->IsStarted(); }

  void Start() override {
    const std::uint32_t error = m_server->Start(m_state);
    if (error != platform::kErrorSuccess) ThrowServiceError(__LINE__, error);
    m_state->SetStarted(true);
  }

  void Shutdown() override { m_server->Shutdown(); }

  std::shared_ptr<IPort> Accept() override {
    const std::shared_ptr<platform::IBluetoothLink> link = m_state->TakeIncoming();
    if (link == nullptr) return nullptr;
    const platform::BluetoothAddress peer = link->GetPeer();
    auto port = std::make_shared<BluetoothPort>(
        m_service, std::make_shared<CAddressLocator>(peer, 0, L"", L"", 0, 0), peer);
    port->Adopt(link);
    return port;
  }

  std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                             const std::shared_ptr<IPropertySet>& parameters) override {
    return m_functions.Call(name, parameters);
  }

 private:
  std::shared_ptr<platform::IBluetoothService> m_service;
  std::shared_ptr<platform::IBluetoothServer> m_server;
  std::shared_ptr<ServerState> m_state;
  CFunctionRegistry m_functions;
};

}  // namespace

std::shared_ptr<IEnumerator> MakeBluetoothEnumerator(platform::BluetoothRadio radio) {
  std::shared_ptr<platform::IBluetoothService> service = platform::GetBluetoothService(radio);
  if (service == nullptr) return nullptr;
  return std::make_shared<BluetoothService>(std::move(service));
}

std::shared_ptr<IPort> MakeBluetoothPort(const std::shared_ptr<ILocator>& locator) {
  if (locator == nullptr || locator->GetKind() != kAddressLocator) return nullptr;
  const auto* known = dynamic_cast<const CAddressLocator*>(locator.get());
  const std::uint64_t address =
      known != nullptr ? known->GetDeviceAddress() : ParseDeviceAddress(locator->GetAddress());
  if (address == kNoDeviceAddress) return nullptr;
  std::shared_ptr<platform::IBluetoothService> service =
      platform::GetBluetoothService(platform::BluetoothRadio::Classic);
  if (service == nullptr) return nullptr;
  return std::make_shared<BluetoothPort>(std::move(service), locator, address);
}

std::shared_ptr<IStreamServer> MakeBluetoothServer(const CDeviceLocator& descriptor) {
  std::shared_ptr<platform::IBluetoothService> service =
      platform::GetBluetoothService(platform::BluetoothRadio::Classic);
  if (service == nullptr) return nullptr;
  platform::BluetoothServiceRecord record;
  descriptor.GetServiceId(record.serviceId);
  record.name = BstrText(descriptor.GetName());
  record.comment = BstrText(descriptor.GetComment());
  std::shared_ptr<platform::IBluetoothServer> server;
  if (service->CreateServer(record, server) != platform::kErrorSuccess || server == nullptr) return nullptr;
  return std::make_shared<BluetoothServer>(std::move(service), std::move(server));
}

}  // namespace portlib
