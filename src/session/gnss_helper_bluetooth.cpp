#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "bluetooth/bt_api_facade.h"
#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/bt_device_types.h"
#include "bluetooth/bt_devices.h"
#include "bluetooth/gnss_bt_facade.h"
#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/text_codec.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "ports/ini_file.h"
#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"
#include "receiver/daisy_proxy_port.h"
#include "session/gnss_bluetooth_records.h"
#include "session/gnss_helper.h"

// Bluetooth receiver connection: the receiver's Bluetooth client connected
// to a device through the host's connect wait, and what the receiver's
// Bluetooth module reports on the way.

IBtClientSink::~IBtClientSink() = default;

namespace vrn::comm {

namespace {

constexpr int kBluetoothPins = 1;
constexpr std::int32_t kBaseDeviceKind = 103;
// Posted to the window when the connect worker has reported, so that a
// dispatch waiting for it looks again. Not mapped: the window drops it.
constexpr std::uint32_t kWorkerReported = session_messages::kWmApp + 3730;
// How long the destructor of a worker waits for its thread.
constexpr unsigned kWorkerStopLimitMs = 5000;
// An application's wait for the window thread to take a call.
constexpr std::uint32_t kCallWaitMs = 5000;

std::wstring DevicePinText(const BtDeviceName& record) {
  if (record.pinStored != 0 && record.usePin != 0 && !record.pin.IsEmpty()) return record.pin.c_str();
  return {};
}

BtDeviceName FromPortAddress(const PortAddressPart& target) {
  BtDeviceName record;
  record.address = target.addressText;
  record.pinStored = target.hasText2;
  record.pin = target.text2;
  record.usePin = target.flag;
  return record;
}

// The record of a device with its stored Bluetooth PIN; false when no entry
// is stored or it does not decode.
bool ReadStoredPin(const std::wstring& address, BtDeviceName& record) {
  std::optional<std::wstring> pin;
  if (!vrn_ports::ReadPinCode(kBluetoothPins, address, pin) || !pin.has_value()) return false;
  record.pinStored = 1;
  record.pin = pin->c_str();
  record.usePin = pin->empty() ? 0 : 1;
  return true;
}

// Work of an application thread run on the live session's window thread;
// the answer, or fallback when there is no session or the call is not
// taken within limitMs of the layer's clock.
template <class T>
T OnSession(std::function<T(GnssHelper&)> work, T fallback, std::uint32_t limitMs = kCallWaitMs) {
  struct Call {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<T> value;
  };
  auto call = std::make_shared<Call>();
  const GnssHelper::DriverSink live(nullptr, 0);
  const bool queued = live.Queue(
      [call, work = std::move(work)](GnssHelper& helper) {
        T value = work(helper);
        std::scoped_lock guard(call->lock);
        call->value = std::move(value);
        call->finished = true;
        call->done.notify_all();
      },
      false);
  if (!queued) return fallback;
  std::unique_lock guard(call->lock);
  const std::int64_t deadline =
      platform::Clock().nowNs() + static_cast<std::int64_t>(limitMs) * platform::kNsPerMs;
  if (!platform::Clock().waitUntil(call->done, guard, deadline, [&] { return call->finished; })) {
    vrnutils::TraceA("GnssHelper: a Bluetooth call was not taken within %u ms", limitMs);
    return fallback;
  }
  return std::move(*call->value);
}

template <class Out, class Record>
bool CopyOut(bool found, const Record& record, Out& out) {
  if (found) static_cast<Record&>(out) = record;
  return found;
}

void InstallBluetoothHooks() {
  GnssBluetoothHooks hooks;
  hooks.connectBluetoothReceiver = [](PortAddressPart& target, const BtAddressWords& words, int wait, int,
                                      int disconnect, int kind, std::uint8_t force) {
    const BtDeviceName record = FromPortAddress(target);
    const std::int32_t w[4] = {static_cast<std::int32_t>(words[0]), static_cast<std::int32_t>(words[1]),
                               static_cast<std::int32_t>(words[2]), static_cast<std::int32_t>(words[3])};
    // The call ends within the connect's own wait; the margin covers the host.
    return OnSession<int>(
        [record, w, wait, disconnect, kind, force](GnssHelper& h) {
          return static_cast<int>(h.ConnectBluetoothReceiver(record, w[0], w[1], w[2], w[3], disconnect != 0,
                                                             wait, kind == 1, force != 0, 0));
        },
        0, GnssHelper::kBluetoothConnectWaitMs + kCallWaitMs);
  };
  hooks.setBtClientSink = [](const std::shared_ptr<IBtClientSink>& sink) {
    OnSession<bool>(
        [sink](GnssHelper& h) {
          h.SetBtClientSink(sink);
          return true;
        },
        false);
  };
  hooks.resetBtClientSink = [](const std::shared_ptr<IBtClientSink>& sink) {
    OnSession<bool>(
        [sink](GnssHelper& h) {
          h.ResetBtClientSink(sink);
          return true;
        },
        false);
  };
  hooks.switchBluetoothClient = [](const std::shared_ptr<IBtClientSink>& sink, int kind, int,
                                   const std::wstring& text) {
    return OnSession<int>(
        [sink, kind, text](GnssHelper& h) {
          return h.SwitchBluetoothClient(sink, kind == 1, 0, text) ? 1 : 0;
        },
        0);
  };
  hooks.describeBluetoothDevice = [](std::uint32_t id, BtDeviceDisplayRecord& out, int) {
    const auto found = OnSession<std::optional<BtDeviceDisplayRecord>>(
        [id](GnssHelper& h) -> std::optional<BtDeviceDisplayRecord> {
          BtDeviceDisplayRecord record;
          if (!h.DescribeBluetoothDevice(id, record, 0)) return std::nullopt;
          return record;
        },
        std::nullopt);
    if (found) out = *found;
    return found.has_value();
  };
  hooks.queryBluetoothReceiverState = [](int kind, int) {
    return OnSession<bool>([kind](GnssHelper& h) { return h.IsBluetoothReceiverReady(kind == 1, 0); }, false);
  };
  hooks.getLinkSessionState = [](std::uint32_t id, BtLinkSessionState& out, int) {
    const auto found = OnSession<std::optional<LinkStateEntry>>(
        [id](GnssHelper& h) -> std::optional<LinkStateEntry> {
          LinkStateEntry entry;
          if (!h.GetLinkSessionState(id, entry, 0)) return std::nullopt;
          return entry;
        },
        std::nullopt);
    return found && CopyOut(true, *found, out);
  };
  hooks.getInquiryDevice = [](std::uint32_t id, BtInquiryDevice& out, int) {
    const auto found = OnSession<std::optional<LinkInquiryDevice>>(
        [id](GnssHelper& h) -> std::optional<LinkInquiryDevice> {
          LinkInquiryDevice entry;
          if (!h.GetInquiryDevice(id, entry, 0)) return std::nullopt;
          return entry;
        },
        std::nullopt);
    return found && CopyOut(true, *found, out);
  };
  hooks.getLinkSessionRecord = [](std::uint32_t id, BtLinkSessionRecord& out, int) {
    const auto found = OnSession<std::optional<LinkSessionRecord>>(
        [id](GnssHelper& h) -> std::optional<LinkSessionRecord> {
          LinkSessionRecord entry;
          if (!h.GetLinkSessionRecord(id, entry, 0)) return std::nullopt;
          return entry;
        },
        std::nullopt);
    return found && CopyOut(true, *found, out);
  };
  hooks.stopBluetoothWorker = [](int) {
    OnSession<bool>(
        [](GnssHelper& h) {
          h.DisconnectBluetoothClient(0);
          return true;
        },
        false);
  };
  hooks.getBluetoothAddress = [](int) {
    return OnSession<std::wstring>(
        [](GnssHelper& h) {
          std::wstring address;
          h.GetBluetoothAddress(0, address);
          return address;
        },
        std::wstring());
  };
  ::GnssHelper::SetBluetoothHooks(std::move(hooks));
}

}  // namespace

// The connect worker handed to the host's connect wait: run sends the
// connect command and starts a thread that waits for the link event's
// signal; cancel gives up. Its thread holds what it uses, so a thread left
// past its stop limit touches nothing freed.
class GnssHelperWorker final : public btm::IBtWorker {
 public:
  GnssHelperWorker(GnssHelper& owner, std::shared_ptr<GnssHelper::GnssHelperData> data,
                   const BtDeviceName& record, bool serviceMode, std::uint32_t index)
      : owner_(owner),
        shared_(std::make_shared<Shared>(std::move(data), owner.WindowSink())),
        record_(record),
        serviceMode_(serviceMode),
        index_(index) {}

  ~GnssHelperWorker() override {
    ClearCallback();
    if (thread_ == 0) return;
    shared_->data->btConnectEvent_.set();
    vrnutils::StopThread(thread_, kWorkerStopLimitMs, L"GnssHelperWorker: connect thread left running");
  }

  GnssHelperWorker(const GnssHelperWorker&) = delete;
  GnssHelperWorker& operator=(const GnssHelperWorker&) = delete;

  void run(btm::IBtWorkerListener* listener) override { Start(listener); }
  void cancel(int result) override { Stop(result); }
  void detachListener() override { ClearCallback(); }
  int result() const override { return shared_->result.load(); }

  void Start(btm::IBtWorkerListener* callback) {
    if (thread_ != 0) return;  // one run per worker
    GnssHelper::GnssHelperData& data = *shared_->data;
    shared_->stop.store(0);
    data.btConnecting_ = true;
    data.btConnectSucceeded_ = false;
    data.btClientActive_ = false;
    data.btConnectEvent_.waitFor(0);
    if (IReceiverModel* model = owner_.Model(index_))
      model->ConnectBluetoothClient(record_, serviceMode_ ? 1 : 0);
    else
      SessionGuardNull(L"receiver", 1102);
    {
      std::scoped_lock guard(shared_->lock);
      shared_->callback = callback;
      shared_->worker = this;
    }
    auto* share = new std::shared_ptr<Shared>(shared_);
    thread_ =
        vrnutils::CreateNamedThread(__FILE__, __LINE__, "GnssBtConnect", &GnssHelperWorker::Thread, share);
    if (thread_ == 0) {
      delete share;
      vrnutils::TraceA("GnssHelperWorker: no connect thread");
      Stop(0);
      return;
    }
    vrnutils::RegisterThread(thread_);
  }

  void Stop(int result) {
    GnssHelper::GnssHelperData& data = *shared_->data;
    data.btReplyPending_ = false;
    data.btConnecting_ = false;
    if (IReceiverModel* model = owner_.Model(index_)) model->DisconnectBluetoothClient();
    {
      std::scoped_lock guard(shared_->lock);
      shared_->stop.store(1);
      shared_->result.store(result);
    }
    data.btConnectEvent_.set();
    Report(*shared_);
  }

  // Forgets the host's listener; returns once no call to it is under way
  // (unless that call is the caller's own).
  void ClearCallback() {
    std::unique_lock guard(shared_->lock);
    shared_->callback = nullptr;
    shared_->worker = nullptr;
    shared_->idle.wait(guard, [&] {
      return shared_->notifying == std::thread::id() || shared_->notifying == std::this_thread::get_id();
    });
  }

  bool started() const { return thread_ != 0; }
  bool reported() const { return shared_->reported.load(); }

 private:
  struct Shared {
    Shared(std::shared_ptr<GnssHelper::GnssHelperData> d, EventSinkPtr s)
        : data(std::move(d)), window(std::move(s)) {}
    std::shared_ptr<GnssHelper::GnssHelperData> data;
    EventSinkPtr window;
    std::atomic<int> result{0};
    std::atomic<int> stop{0};
    std::atomic<bool> reported{false};
    std::mutex lock;  // the callback and the end of a run
    std::condition_variable idle;
    btm::IBtWorkerListener* callback = nullptr;
    btm::IBtWorker* worker = nullptr;
    std::thread::id notifying;
  };

  // Tells the host's listener, then wakes a dispatch that waits for the end.
  static void Report(Shared& shared) {
    btm::IBtWorkerListener* callback = nullptr;
    btm::IBtWorker* worker = nullptr;
    {
      std::scoped_lock guard(shared.lock);
      callback = shared.callback;
      worker = shared.worker;
      if (callback != nullptr) shared.notifying = std::this_thread::get_id();
    }
    if (callback != nullptr && worker != nullptr) callback->onWorkerDone(*worker);
    {
      std::scoped_lock guard(shared.lock);
      shared.notifying = std::thread::id();
      shared.idle.notify_all();
    }
    shared.reported.store(true);
    if (shared.window) shared.window->PostEvent(kWorkerReported, 0, 0);
  }

  static unsigned long Thread(void* parameter) {
    const std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(parameter));
    Shared& shared = **holder;
    GnssHelper::GnssHelperData& data = *shared.data;
    data.btConnectEvent_.wait();
    {
      std::scoped_lock guard(shared.lock);
      if (shared.stop.load() != 0) return 0;
      data.btReplyPending_ = false;
      data.btConnecting_ = false;
      shared.result.store(data.btConnectSucceeded_ ? 1 : 0);
    }
    Report(shared);
    return 0;
  }

  GnssHelper& owner_;
  std::shared_ptr<Shared> shared_;
  BtDeviceName record_;
  bool serviceMode_;
  std::uint32_t index_;
  vrnutils::ThreadHandle thread_ = 0;
};

void GnssHelper::MapBluetoothMessages() {
  Map(session_messages::kNotesChanged, &GnssHelper::OnConnectBluetoothRequest);
  Map(AppMessage(5041), &GnssHelper::OnBluetoothLinkEvent);
  Map(AppMessage(5042), &GnssHelper::OnBluetoothInquiryDevice);
  Map(AppMessage(5043), &GnssHelper::OnLinkSessionLog);
  InstallBluetoothHooks();
}

void GnssHelper::ReleaseBluetooth() {
  ::GnssHelper::SetBluetoothHooks({});
  delete std::exchange(btFacade_, nullptr);
  delete std::exchange(btFacadeEx_, nullptr);
}

GnssHelperBtFacade* GnssHelper::GetBluetoothFacade() {
  std::scoped_lock guard(lock_);
  if (btFacade_ == nullptr) btFacade_ = new GnssHelperBtFacade;
  return btFacade_;
}

GnssHelperBtFacadeEx* GnssHelper::GetBluetoothFacadeEx() {
  std::scoped_lock guard(lock_);
  if (btFacadeEx_ == nullptr) btFacadeEx_ = new GnssHelperBtFacadeEx;
  return btFacadeEx_;
}

void GnssHelper::SetBtClientSink(EventSinkPtr sink) {
  std::scoped_lock guard(lock_);
  btClientSink_ = std::move(sink);
}

void GnssHelper::ResetBtClientSink(const EventSinkPtr&) {
  std::scoped_lock guard(lock_);
  btClientSink_.reset();
}

LinkAddress GnssHelper::ParseMacAddress(const std::wstring& text) {
  LinkAddress bytes{};
  const std::string narrow = platform::WideToUtf8(text);
  if (narrow.size() != 17) return {};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint32_t value = 0;
    if (!vrnutils::ParseHex(narrow.c_str() + i * 3, value, 2)) return {};
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  return bytes;
}

std::uint32_t GnssHelper::DeviceIdOf(const LinkAddress& address, GnssHelperData& data) {
  const std::wstring text = vrn_ports::FormatMacAddress(address.data());
  const auto [it, added] =
      data.btDeviceIds_.try_emplace(text, static_cast<std::uint32_t>(data.btDeviceIds_.size()));
  return it->second;
}

std::uint32_t GnssHelper::ConnectBluetoothReceiver(const BtDeviceName& record, std::int32_t deviceKind,
                                                   std::int32_t keyA, std::int32_t keyB, std::int32_t keyC,
                                                   bool disconnectOnFailure, std::int32_t waitArgument,
                                                   bool longRange, bool force, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const std::wstring address = record.address.c_str();
  if (address.empty()) return 0;
  GnssHelperData* data = GetData(index);
  if (data->btConnecting_) {
    // A connect asked for while the window runs one from inside its wait.
    vrnutils::TraceA("GnssHelper: a Bluetooth connect is under way; another is refused");
    return 0;
  }
  const std::uint32_t id = DeviceIdOf(ParseMacAddress(address), *data);
  data->btQuvastMode_ = longRange;
  data->btAddress_ = address;
  if (longRange) {
    LinkStateEntry entry;
    entry.portType = 0xFFFFFFFFu;
    data->btSessionInactive_ = !(GetLinkSessionState(id, entry, index) && entry.portType == 1);
  } else if (!force && data->btKnownDevices_.contains(id)) {
    return 1;
  }
  data->btConnectOption_ = disconnectOnFailure;

  std::shared_ptr<GnssHelperData> shared;
  if (index < dataByIndex_.size() && dataByIndex_[index].get() == data)
    shared = dataByIndex_[index];
  else
    shared =
        std::shared_ptr<GnssHelperData>(std::shared_ptr<void>(), data);  // the spare record lives with us
  GnssHelperWorker worker(*this, std::move(shared), record, longRange, index);
  const std::wstring typeName = platform::Utf8ToWide(btm::GetBluetoothDeviceTypeName(deviceKind));
  const std::wstring waitText = btm::FormatMessageText("Accessing {1}", typeName);
  const std::int64_t start = platform::Clock().nowNs();

  // The wait argument is the host's own word, handed back as its owner value.
  void* const owner = reinterpret_cast<void*>(static_cast<std::intptr_t>(waitArgument));
  btm::GetBtHostInteraction()->runWorker(owner, waitText, worker);
  if (worker.started() && !worker.reported()) {
    // A host that returned before the worker's end: the window's messages
    // run here until the link event came or the wait is over.
    const std::int64_t spentMs = (platform::Clock().nowNs() - start) / platform::kNsPerMs;
    const std::int64_t leftMs = kBluetoothConnectWaitMs - spentMs;
    if (leftMs > 0)
      DispatchUntil([&worker] { return worker.reported(); }, static_cast<std::uint32_t>(leftMs));
    if (!worker.reported()) {
      vrnutils::TraceA("GnssHelper: the receiver's Bluetooth client did not connect within %u ms",
                       kBluetoothConnectWaitMs);
      worker.Stop(0);
    }
  }
  // The host's listener lives only through its wait.
  worker.ClearCallback();
  const std::uint32_t result = worker.result() == 1 ? 1 : 0;
  if (result == 1) {
    vrn_ports::LastDeviceStore::Instance().SetDeviceRecord(deviceKind, keyA, keyB, keyC, address, true);
    vrn_ports::WritePinCode(kBluetoothPins, address, DevicePinText(record));
  }
  return result;
}

void GnssHelper::OnBluetoothLinkEvent(std::uint32_t wParam, std::uint32_t) {
  const std::uint32_t index = wParam;
  GnssHelperData* data = GetData(index);
  auto* listener = static_cast<CBluetoothLinkListener*>(data->btLinkListener_);
  if (listener == nullptr) return;
  const LinkEventRecord event = listener->getLastEvent();
  const std::uint32_t id = DeviceIdOf(event.address, *data);
  TrackSessionEvent(id, event, index);
  TrackKnownDevice(id, event, index);
  if (data->btReplyPending_.exchange(false)) {
    if (event.eventCode == 1) {
      data->btConnectSucceeded_ = true;
    } else if (event.eventCode != 2) {
      data->btConnectSucceeded_ = false;
      if (data->btConnectOption_)
        if (IReceiverModel* model = Model(index)) model->DisconnectBluetoothClient();
    }
    data->btConnectEvent_.set();
  } else if (btClientSink_) {
    btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 0, id);
  } else if (!data->btConnecting_ && event.eventCode == 2) {
    NotifyObservers(2, data->btQuvastMode_ ? 1 : 0);
  }
}

void GnssHelper::OnConnectBluetoothRequest(std::uint32_t, std::uint32_t lParam) {
  const auto value = static_cast<std::int32_t>(lParam);
  std::wstring address;
  vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(address, kBaseDeviceKind, value, -1, 0);
  BtDeviceName record;
  record.address = address.c_str();
  std::uint32_t result = 0;
  if (!address.empty() && ReadStoredPin(address, record))
    result = ConnectBluetoothReceiver(record, kBaseDeviceKind, value, -1, 0, false, 0, true, false, 0);
  if (!btClientSink_) NotifyObservers(1, result);
}

void GnssHelper::RequestBluetoothReconnect(std::uint32_t lParam, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (IsReceiverModelSetB(GetModelCode(index)))
    windowSink_->PostEvent(session_messages::kNotesChanged, 0, lParam);
}

int GnssHelper::RunBluetoothOperation(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                                      std::int32_t a5, std::int32_t, bool extended) {
  btm::IBtFacade* facade =
      extended ? static_cast<btm::IBtFacade*>(GetBluetoothFacadeEx()) : GetBluetoothFacade();
  PortAddressPart record;
  const btm::BtAddressWords words = {static_cast<std::uint32_t>(a2), static_cast<std::uint32_t>(a3),
                                     static_cast<std::uint32_t>(a4), static_cast<std::uint32_t>(a5)};
  return btm::GetBtHostInteraction()->describeDevice(&record, facade, a1, words);
}

void GnssHelper::OnBluetoothInquiryDevice(std::uint32_t wParam, std::uint32_t lParam) {
  const std::uint32_t count = wParam;
  const std::uint32_t index = lParam;
  GnssHelperData* data = GetData(index);
  if (data->btDeviceIds_.size() > 100) ClearBluetoothMaps(index);
  auto* listener = static_cast<CBluetoothLinkListener*>(data->btLinkListener_);
  LinkInquiryDevice entry;
  if (count == 0 || listener == nullptr || !listener->getInquiryDevice(count - 1, entry)) return;
  StoreInquiryDeviceInfo(entry);
  const std::uint32_t id = DeviceIdOf(entry.address, *data);
  data->btInquiryDevices_[id] = entry;
  if (data->btQuvastMode_ && data->btLinkSessions_[id].sessionOpen != 0 && btClientSink_)
    btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 0, id);
  AutoConnectLinkDevice(index);
}

void GnssHelper::OnLinkSessionLog(std::uint32_t wParam, std::uint32_t lParam) {
  const std::uint32_t count = wParam;
  const std::uint32_t index = lParam;
  GnssHelperData* data = GetData(index);
  auto* listener = static_cast<CBluetoothLinkListener*>(data->btLinkListener_);
  std::uint32_t state = 0;
  LinkSessionRecord record;
  if (count == 0 || listener == nullptr || !listener->getSession(count - 1, state, record)) return;
  if (state == 1) {
    const std::uint32_t id = DeviceIdOf(record.address, *data);
    LinkDeviceEntry& entry = data->btLinkSessions_[id];
    entry.session = record;
    entry.sessionOpen = 1;
    if (btClientSink_) btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 0, id);
  } else if (state == 0) {
    data->btSessionLogDone_ = true;
    AutoConnectLinkDevice(index);
  }
}

void GnssHelper::AutoConnectLinkDevice(std::uint32_t index) {
  GnssHelperData* data = GetData(index);
  if (!data->btQuvastMode_ && btClientSink_) {
    btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 1,
                             static_cast<std::uint32_t>(data->btInquiryDevices_.size()));
    return;
  }
  if (!data->btSessionLogDone_) return;
  const bool linked = HasLinkedDevice(index);
  int open = 0;
  const LinkDeviceEntry* single = nullptr;
  for (const auto& [id, entry] : data->btLinkSessions_) {
    if (entry.sessionOpen == 0) continue;
    if (!data->btInquiryDevices_.contains(id)) return;
    ++open;
    single = &entry;
  }
  if (!linked && open == 1) {
    const std::wstring address = vrn_ports::FormatMacAddress(single->session.address.data());
    BtDeviceName record;
    record.address = address.c_str();
    const bool pinKnown = ReadStoredPin(address, record);
    std::wstring last;
    vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(last, kBaseDeviceKind, -1, -1, 0);
    // A device that only announces a session becomes the rover's correction
    // source only when the user chose it before: else the host gets the list.
    if (pinKnown || (!last.empty() && vrn_ports::UpperCaseKey(last) == address)) {
      if (!pinKnown) record.pinStored = 1;
      ConnectBluetoothReceiver(record, kBaseDeviceKind, -1, -1, 0, true, 0, true, false, 0);
    } else {
      vrnutils::TraceA("GnssHelper: a long-range device not used before is left for the user to choose");
    }
  }
  if (btClientSink_)
    btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 1,
                             static_cast<std::uint32_t>(data->btLinkSessions_.size()));
}

bool GnssHelper::HasLinkedDevice(std::uint32_t index) {
  for (const auto& [id, entry] : GetData(index)->btLinkSessions_)
    if (entry.linkPresent != 0 && entry.link.portType == 1) return true;
  return false;
}

bool GnssHelper::SwitchBluetoothClient(const EventSinkPtr& sink, bool longRange, std::uint32_t index,
                                       const std::wstring& address) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  data->btSessionLogDone_ = false;
  IReceiverModel* model = Model(index);
  if (!(longRange && (!data->btClientActive_ || HasLinkedDevice(index))))
    if (model != nullptr) model->DisconnectBluetoothClient();
  ClearBluetoothMaps(index);
  if (sink.get() != btClientSink_.get()) return false;
  data->btQuvastMode_ = longRange;
  data->btClientAddress_ = address;
  if (model != nullptr) model->StopBluetoothInquiry();
  return true;
}

bool GnssHelper::IsBluetoothReceiverReady(bool longRange, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (!IsReceiverConnected(Model(index))) return false;
  const std::uint32_t code = GetModelCode(index);
  if (longRange) return IsReceiverModelSetB(code);
  return code == 1026 || code == 1030 || code == 1032 || code == 1034;
}

void GnssHelper::StoreInquiryDeviceInfo(const LinkInquiryDevice& entry) {
  if (entry.name.IsEmpty() && entry.classOfDevice == 0) return;
  const std::wstring address = vrn_ports::FormatMacAddress(entry.address.data());
  btm::BtDeviceInfoStore& store = btm::BtDeviceInfoStore::Instance();
  if (!entry.name.IsEmpty()) store.SetString(address, platform::Utf8ToWide(entry.name.str()));
  if (entry.classOfDevice != 0) store.SetInt(address, entry.classOfDevice);
  store.Flush();
}

}  // namespace vrn::comm
