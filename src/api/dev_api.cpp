#include "api/dev_api.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/bt_device_info_store.h"
#include "device/device_types.h"
#include "device/gnss_session_link.h"
#include "device/receiver_model.h"
#include "model/receiver_model_impl.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/comm_convert.h"
#include "ports/comm_registry_info.h"

namespace {

// ---- Receiver models ----

using enum ModelSlot;
namespace CommRegistryInfo = vrn::comm::vrn_ports::CommRegistryInfo;

// The model that stands in where no real one applies: every operation is
// the interface's neutral default.
IReceiverModel g_placeholder;

void ReleaseAtExit();

// The four models, made on first use. Whatever is left at unload is
// deleted then.
class ModelSingletons {
 public:
  ModelSingletons() = default;
  ~ModelSingletons() { Release(true); }
  ModelSingletons(const ModelSingletons&) = delete;
  ModelSingletons& operator=(const ModelSingletons&) = delete;

  // A model made here is released when the process exits, before the
  // static objects go.
  IReceiverModel* Get(ModelSlot slot) {
    bool made = false;
    IReceiverModel* model = nullptr;
    {
      std::scoped_lock guard(lock_);
      IReceiverModel*& held = models_[Index(slot)];
      if (held == nullptr) {
        held = new CReceiverModelImpl;
        made = true;
      }
      model = held;
    }
    if (made) vrnutils::StopThreadsAtExit(&ReleaseAtExit);
    return model;
  }

  bool IsCreated(ModelSlot slot) {
    std::scoped_lock guard(lock_);
    const IReceiverModel* held = models_[Index(slot)];
    return held != nullptr && held != &g_placeholder;
  }

  // Without recreate, every slot holds the placeholder afterwards, also one
  // whose model was never made: the API is inert until unload.
  void Release(bool allowRecreate) {
    std::vector<IReceiverModel*> released;
    {
      std::scoped_lock guard(lock_);
      for (IReceiverModel*& model : models_) {
        if (model != nullptr && model != &g_placeholder) released.push_back(model);
        if (model != &g_placeholder) model = allowRecreate ? nullptr : &g_placeholder;
      }
    }
    // Deleting a model joins its receiver thread: not under the lock.
    for (IReceiverModel* model : released) delete model;
  }

 private:
  static std::size_t Index(ModelSlot slot) { return static_cast<std::size_t>(slot); }

  std::mutex lock_;
  IReceiverModel* models_[kModelSlotCount] = {};
};

ModelSingletons g_models;

// An application that returns from main with a receiver connected: the
// receiver threads and connection workers end while everything they use is
// still whole; the API is inert afterwards.
void ReleaseAtExit() { g_models.Release(false); }

// The model of a GNSS session's receiver index.
ModelSlot ReceiverSlot(int receiverIndex) { return receiverIndex == 1 ? kSecondReceiver : kCurrentReceiver; }

// ---- Flags and ports kept for the application ----

std::atomic<bool> g_totalStationActive{false};
ReceiverObserverList g_observers;
std::atomic<int> g_preferredBluetoothPorts[2] = {0, 0};
std::atomic<int> g_storedPorts[2] = {0, 0};

int SelectorIndex(bool selector) { return selector ? 1 : 0; }

// ---- Solution types ----

struct SolutionTypeRow {
  int code;
  const wchar_t* name;
};

constexpr SolutionTypeRow kSolutionTypes[] = {
    {0, L"No solution"},
    {1, L"Standalone"},
    {2, L"Code Diff"},
    {3, L"Phase Diff Float"},
    {4, L"Phase Diff Fixed"},
    {9, L"RUVO"},
    {13, L"Phase Diff Spectrum Fixed"},
    {14, L"Phase Diff Spectrum Float"},
    {15, L"PPP Convergence"},
    {16, L"PPP Normal"},
    {17, L"PPP Fixed"},
    {18, L"PPP Variable"},
    {65, L"Standalone HP"},
    {66, L"Code Diff HP"},
    {67, L"Phase Diff Float HP"},
    {131, L"Phase Diff Float TRELMO"},
    {132, L"Phase Diff Fixed TRELMO"},
    {141, L"Phase Diff Spectrum Fixed TRELMO"},
    {142, L"Phase Diff Spectrum Float TRELMO"},
    {143, L"PPP Convergence TRELMO"},
    {144, L"PPP Normal TRELMO"},
    {145, L"PPP Fixed TRELMO"},
    {146, L"PPP Variable TRELMO"},
};
constexpr const wchar_t* kUnknownSolutionType = L"User Input";

constexpr int kFixedSolutions[] = {4, 13, 132, 141};
// Compared with the low five bits of a code.
constexpr int kDifferentialSolutions[] = {2, 3, 4, 13, 14};
constexpr int kSolutionKindMask = 0x1f;

template <std::size_t N>
bool Contains(const int (&values)[N], int value) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

constexpr const wchar_t* kRawLoggingQuestion =
    L"This may stop the logging of GNSS raw data to the controller.\nContinue?";

}  // namespace

// ---- Observers -----------------------------------------------------------------

IReceiverObserver::~IReceiverObserver() = default;

ReceiverObserverList::ReceiverObserverList() = default;
ReceiverObserverList::~ReceiverObserverList() = default;

void ReceiverObserverList::Add(IReceiverObserver* observer) { observers_.push_back(observer); }

void ReceiverObserverList::Remove(IReceiverObserver* observer) {
  const auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end()) observers_.erase(it);
}

std::list<IReceiverObserver*> ReceiverObserverList::Snapshot() const { return observers_; }

namespace DevApi {

// ---- Start-up and clean-up ---------------------------------------------------

bool Startup() { return true; }

void Cleanup() {
  // What the known-device cache changed reaches its file here, while the
  // trace and the data folder are still there.
  vrn::comm::btm::BtDeviceInfoStore::Shutdown();
  vrnutils::TraceA("CSondrelApp after WSACleanup.");
}

// ---- Receiver models -----------------------------------------------------------

IReceiverModel* GetCurrentReceiver(int kind) { return g_models.Get(ReceiverSlot(kind)); }
IReceiverModel* GetSecondReceiver() { return g_models.Get(kSecondReceiver); }
IReceiverModel* GetTotalStationModel() { return g_models.Get(kTotalStation); }
IReceiverModel* GetDeviceType8Model() { return g_models.Get(kDeviceType8); }

IReceiverModel* GetActiveReceiver() {
  return g_totalStationActive.load() ? GetTotalStationModel() : GetCurrentReceiver(0);
}

bool IsReceiverCreated(int kind) { return g_models.IsCreated(ReceiverSlot(kind)); }
bool IsSecondReceiverCreated() { return g_models.IsCreated(kSecondReceiver); }
bool IsTotalStationModelCreated() { return g_models.IsCreated(kTotalStation); }
bool IsDeviceType8ModelCreated() { return g_models.IsCreated(kDeviceType8); }

void ReleaseReceivers(bool allowRecreate) { g_models.Release(allowRecreate); }

// ---- Connecting ----------------------------------------------------------------

void ConnectByDeviceType(int deviceType, const PortSettings& port, const InstrumentParams* instrument,
                         const RemoteLinkParams* link, const ConnectionFlags* flags) {
  RefreshActiveModelFlag();
  const ModelSlot slot = device_types::SlotOf(deviceType);
  IReceiverModel* model = g_models.Get(slot);

  const bool station = slot == kTotalStation;
  // The receivers' models take the flags and attach the GNSS session.
  const bool receiver = slot == kSecondReceiver || slot == kCurrentReceiver;
  ConnectionParams params;
  params.assign(deviceType, port, station ? instrument : nullptr, station ? nullptr : link,
                receiver ? flags : nullptr);

  // The placeholder is no receiver model: it has nothing to stop or start.
  auto* receiverModel = dynamic_cast<CReceiverModel*>(model);
  const ConnectionParams* current = model->GetConnectionParams();
  // A model whose thread does not run is started even with equal parameters.
  const bool keepRunning = current != nullptr && *current == params && receiverModel != nullptr &&
                           receiverModel->IsThreadRunning();
  if (!keepRunning) {
    for (IReceiverObserver* observer : g_observers.Snapshot()) observer->OnReceiverStopping(model);
    model->SetConnectionParams(params);
    if (receiverModel != nullptr) {
      receiverModel->HoldCommands();
      receiverModel->Stop();
      receiverModel->Start();
    }
    for (IReceiverObserver* observer : g_observers.Snapshot()) observer->OnReceiverStarted(model);
  }

  if (receiver) GnssHelper::Initialize(device_types::ReceiverIndexOf(deviceType));
}

void RefreshActiveModelFlag() { g_totalStationActive.store(qfutils::GetHostMode() == 0); }
bool IsTotalStationActive() { return g_totalStationActive.load(); }
bool IsReceiverActive() { return !g_totalStationActive.load(); }
ReceiverObserverList* GetReceiverObserverList() { return &g_observers; }

// ---- GNSS solution types -------------------------------------------------------

CVrnStringW GetSolutionTypeName(int code) {
  for (const SolutionTypeRow& row : kSolutionTypes)
    if (row.code == code) return row.name;
  return kUnknownSolutionType;
}

bool IsFixedSolution(int code) { return Contains(kFixedSolutions, code); }

bool IsDifferentialSolution(int code) { return Contains(kDifferentialSolutions, code & kSolutionKindMask); }

bool ConfirmRawLoggingInterruption() {
  if (vrnutils::CanSkipRawLoggingQuestion()) return true;
  const bool toController = GnssHelper::IsLoggingToController(0);
  const bool active = GnssHelper::IsLoggingActive(0);
  if (!toController || !active) return true;
  return vrnutils::AskQuestion(kRawLoggingQuestion) == vrnutils::kAnswerYes;
}

// ---- Port numbers ----------------------------------------------------------------

void SetPreferredBluetoothPort(int port, bool selector) {
  g_preferredBluetoothPorts[SelectorIndex(selector)].store(port);
}
int GetPreferredBluetoothPort(bool selector) {
  return g_preferredBluetoothPorts[SelectorIndex(selector)].load();
}
void SetStoredPort(int port, bool selector) { g_storedPorts[SelectorIndex(selector)].store(port); }
int GetStoredPort(bool selector) { return g_storedPorts[SelectorIndex(selector)].load(); }

int GetFirstBluetoothSerialPort() {
  std::vector<std::int32_t> ports;
  if (!CommRegistryInfo::GetBluetoothSerialPorts(ports) || ports.empty()) return 0;
  return ports.front();  // the lowest: the list is sorted
}

namespace {

// The port of the vendor's driver `which` when that driver is registered,
// else the system's first Bluetooth serial port.
int VendorDriverPortOr(int which, std::int32_t driverPort) {
  if (driverPort != 0 && platform::Registry::Instance().KeyExists(platform::RegRoot::LocalMachine,
                                                                  CommRegistryInfo::VendorBtDriverKey(which)))
    return driverPort;
  return GetFirstBluetoothSerialPort();
}

}  // namespace

int GetBluetoothPortA() { return VendorDriverPortOr(0, CommRegistryInfo::GetVendorBtDriverPort()); }
int GetBluetoothPortB() { return VendorDriverPortOr(1, CommRegistryInfo::GetVendorBtDriver1Port()); }

int GetBluetoothPort(bool selector) {
  if (const int preferred = GetPreferredBluetoothPort(selector); preferred != 0) return preferred;
  if (const int a = GetBluetoothPortA(); a != 0) return a;
  return GetBluetoothPortB();
}

int GetFreeBluetoothPort() {
  const int a = GetBluetoothPortA();
  if (a != 0) {
    const ConnectionParams* current = GetCurrentReceiver(0)->GetConnectionParams();
    if (current == nullptr || current->port.activePort != a) return a;
  }
  return GetBluetoothPortB();
}

void SetInternetPortKind(int kind, int index) { ::SetReceiverPortMode(index, kind); }
bool IsInternetPortKindSet(int index) { return ::IsReceiverPortModeSet(index); }

}  // namespace DevApi
