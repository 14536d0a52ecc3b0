#include "gnss/depth_sounder.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "bluetooth/bt_api_facade.h"
#include "bluetooth/bt_device_types.h"
#include "bluetooth/bt_devices.h"
#include "bluetooth/vrn_btm_port.h"
#include "gnss/rd8000_parser.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/comm_convert.h"
#include "ports/ini_file.h"
#include "ports/serial_port.h"

namespace {

using vrn::comm::btm::AsyncWorkItem;
using vrn::comm::btm::BtDataCallback;
using vrn::comm::btm::BtDevices;
using vrn::comm::btm::BtDevicesBase;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::VrnBtmPort;
using namespace depth_kinds;

constexpr const wchar_t* kDemoFile = L"/depth_demo.ini";
constexpr const wchar_t* kDemoKey = L"Depth";
constexpr const wchar_t* kStopFailedText = L"WaitForSingleObject: failed to stop Depth Sounder thread";

struct KindRow {
  std::int32_t kind;
  const wchar_t* model;
};
constexpr KindRow kKinds[] = {
    {kGenericNmea, L"Generic NMEA"},   {kSimulation, L"Simulation"}, {kHydroLiteTm, L"HydroLite-TM"},
    {kHydroLiteDfx, L"HydroLite-DFX"}, {kUtiliGuard, L"UtiliGuard"}, {kRidgidSr24, L"RIDGID SR-24"},
    {kSpxRd8000, L"SPX RD8000"},
};

struct BaudRow {
  std::uint32_t rate;
  int code;
};
constexpr BaudRow kBauds[] = {{1200, 11}, {2400, 10}, {4800, 9}, {9600, 8},
                              {19200, 7}, {38400, 6}, {57600, 5}};
constexpr int kOtherBaudCode = 4;

std::mutex g_sideLock;
std::function<bool()>& SideQuery() {
  static std::function<bool()> query;
  return query;
}

bool AskGpsSide() {
  const std::scoped_lock hold(g_sideLock);
  return !SideQuery() || SideQuery()();
}

std::wstring DemoFilePath() { return qfutils::GetAppFolder() + kDemoFile; }

const wchar_t* DemoSection(bool gpsSide) { return gpsSide ? L"GPSDepthSounder" : L"TSDepthSounder"; }

}  // namespace

DepthPortCodes DepthPortCodesOf(const DepthSerialSettings& settings) {
  DepthPortCodes codes{kOtherBaudCode, 0, 8, 0, 0};
  for (const BaudRow& row : kBauds)
    if (row.rate == settings.baudRate) codes.baud = row.code;
  codes.parity = settings.parity == 1 ? 2 : settings.parity == 2 ? 1 : 0;
  codes.dataBits = settings.dataBits >= 4 && settings.dataBits <= 7 ? settings.dataBits : 8;
  codes.stopBits = settings.stopBits == 1 || settings.stopBits == 2 ? settings.stopBits : 0;
  codes.flow = settings.flowControl == 1 ? 1 : 0;
  return codes;
}

// ---- The shutdown worker ----

struct Rd8000ShutdownWorker::Shared {
  PostCommand post;
  Completion completion;
};

namespace {

unsigned long ShutdownWorkerProc(void* parameter) {
  const std::shared_ptr<Rd8000ShutdownWorker::Shared> shared =
      std::move(*static_cast<std::shared_ptr<Rd8000ShutdownWorker::Shared>*>(parameter));
  delete static_cast<std::shared_ptr<Rd8000ShutdownWorker::Shared>*>(parameter);
  const std::shared_ptr<AsyncWorkItem> item = shared->post(BtDevicesBase::eawCommandStopIncoming);
  if (item == nullptr) return 0;
  if (item->completion.waitFor(Rd8000ShutdownWorker::kCloseLimitMs) != 0) {
    vrnutils::TraceA("Rd8000ShutdownWorker: the Bluetooth manager did not close the link within %lld ms",
                     static_cast<long long>(Rd8000ShutdownWorker::kCloseLimitMs));
    return 0;
  }
  if (item->abandoned) return 0;
  if (shared->completion) shared->completion(item->result);
  return 0;
}

}  // namespace

Rd8000ShutdownWorker::Rd8000ShutdownWorker(PostCommand post) : shared_(std::make_shared<Shared>()) {
  shared_->post = post ? std::move(post) : [](int command) {
    return BtDevices::Instance()->postCommand(static_cast<BtDevicesBase::EAsyncWorkCommand>(command));
  };
}

Rd8000ShutdownWorker::~Rd8000ShutdownWorker() {
  // The thread's own wait is bounded; this limit only covers its last steps.
  if (thread_ != 0)
    vrnutils::StopThread(thread_, static_cast<unsigned>(kCloseLimitMs) + 1000,
                         L"Rd8000ShutdownWorker did not end");
}

bool Rd8000ShutdownWorker::run(Completion completion) {
  if (thread_ != 0) return false;
  shared_->completion = std::move(completion);
  auto* parameter = new std::shared_ptr<Shared>(shared_);
  thread_ = vrnutils::CreateNamedThread(__FILE__, __LINE__, "Rd8000Shutdown", ShutdownWorkerProc, parameter);
  if (thread_ == 0) {
    delete parameter;
    return false;
  }
  return true;
}

// ---- The device's state ----

// Shared by the device, its reader thread and the locator's data callback.
struct CDepthSounder::State {
  std::int32_t kind = 0;
  std::uint32_t channel = 0;
  DepthSerialSettings settings;
  bool gpsSide = true;
  std::wstring modelName;
  std::wstring portName;

  DepthSounderFlags flags;
  std::atomic<std::uint32_t> running{0};
  std::atomic<std::uint32_t> lastDataTick{0};
  std::atomic<std::uint32_t> timeoutMs{0};
  std::atomic<bool> demoFileRead{false};
  std::atomic<bool> simulationSent{false};
  std::atomic<bool> rd8000LinkOpen{false};
  std::atomic<double> demoDepth{kDefaultDemoDepth};
  std::atomic<std::uint32_t> rd8000Count{0};

  // The listener goes only once the thread has ended; the callback takes it
  // under dataLock.
  std::mutex dataLock;
  std::unique_ptr<CDepthValueListener> listener;
  std::unique_ptr<SPXRD8000MessageParser> parser;

  // The owner's thread only.
  vrnutils::ThreadHandle thread = 0;

  std::mutex endLock;
  std::condition_variable endChanged;
  bool ended = false;
};

namespace {

using State = CDepthSounder::State;

// Hands each record the chunk completes to the listener; true when any came.
bool ReportRd8000Depths(State& s, const std::vector<std::uint8_t>& chunk) {
  if (s.parser == nullptr || s.listener == nullptr) return false;
  s.parser->Feed(chunk);
  std::vector<Rd8000DepthRecord> values;
  if (!s.parser->TakeValues(values)) return false;
  s.rd8000Count += static_cast<std::uint32_t>(values.size());
  s.flags.receiving = 1;
  const bool tracing = qfutils::IsTraceEnabled();
  if (tracing)
    vrnutils::TraceA("Received depth values whole count = %u, curr count=%zu", s.rd8000Count.load(),
                     values.size());
  for (const Rd8000DepthRecord& value : values) {
    const char* units = value.unit == 3 ? "inches" : "cm";
    if (value.hasAlternate != 0) {
      s.listener->setDepthPair(value.depth, value.alternate, value.unit);
      if (tracing)
        vrnutils::TraceA("Received depth value=%lf alternate value=%lf units=%s", value.depth,
                         value.alternate, units);
    } else {
      s.listener->setDepth(value.depth);
      if (tracing) vrnutils::TraceA("Received depth value=%lf units=%s", value.depth, units);
    }
  }
  s.lastDataTick = platform::GetTickCount();
  return true;
}

void OnRd8000Data(State& s, const std::vector<std::uint8_t>& chunk) {
  if (qfutils::IsTraceEnabled()) vrnutils::TraceA("Received data size = %zu", chunk.size());
  const std::scoped_lock hold(s.dataLock);
  ReportRd8000Depths(s, chunk);
}

bool BluetoothAvailable() {
  if (vrn::comm::btm::SelectBluetoothManager(false)->isPowered()) return true;
  std::wstring text;
  vrnutils::GetUserMessageService().ShowText(vrn::comm::btm::GetBluetoothDisabledText(text));
  return false;
}

bool ConnectRd8000(const std::shared_ptr<State>& state) {
  State& s = *state;
  if (!BluetoothAvailable()) return false;
  const std::weak_ptr<State> weak = state;
  const BtDataCallback onData = [weak](const std::vector<std::uint8_t>& chunk) {
    if (const std::shared_ptr<State> alive = weak.lock()) OnRd8000Data(*alive, chunk);
  };
  PortAddressPart record;
  if (!vrn::comm::btm::SelectBluetoothManager(false)->connectDevice(
          CDepthSounder::kLinkRole, s.kind, CDepthSounder::kLinkBrand, 0, record, false, nullptr, onData))
    return false;
  s.rd8000LinkOpen = true;
  const std::scoped_lock hold(s.dataLock);
  s.parser = std::make_unique<SPXRD8000MessageParser>();
  return true;
}

std::shared_ptr<IPort> ReopenPortIfNeeded(const State& s) {
  const std::uint32_t number = s.settings.port;
  if (number == CDepthSounder::kBluetoothPort) {
    if (!BluetoothAvailable()) return nullptr;
    PortAddressPart record;
    if (!vrn::comm::btm::SelectBluetoothManager(false)->connectDevice(
            CDepthSounder::kLinkRole, s.kind, CDepthSounder::kLinkBrand, 0, record, false))
      return nullptr;
    auto port = std::make_shared<VrnBtmPort>();
    if (!port->open(record)) return nullptr;
    return port;
  }
  if (number > CDepthSounder::kLastComPort) return nullptr;
  auto port = std::make_shared<CWCE_RS232Port>();
  const CVrnStringW name = comm_convert::ComPortName(static_cast<std::int32_t>(number));
  if (!port->open(name.c_str(), false, nullptr) || !port->isOpen()) {
    vrnutils::TraceA("CDepthSounder::ReopenPortIfNeeded(): openPort failed");
    return nullptr;
  }
  const DepthPortCodes codes = DepthPortCodesOf(s.settings);
  port->setBaudRate(codes.baud);
  port->setParity(codes.parity);
  port->setByteSize(codes.dataBits);
  port->setStopBits(codes.stopBits);
  port->setFlowControl(codes.flow);
  return port;
}

// The simulated sounder's walk around the demo depth, one step a second.
struct Simulation {
  double depth = 0;
  int counter = 0;
  bool up = true;

  void pass(State& s, std::uint32_t now, double demo) {
    const std::uint32_t sinceStep = now - s.lastDataTick;
    if (sinceStep > CDepthSounder::kSimulationHandOverMs && !s.simulationSent.exchange(true)) Hand(s, depth);
    if (sinceStep <= CDepthSounder::kSimulationStepMs) return;
    s.lastDataTick = now;
    s.flags.receiving = 1;
    counter += up ? 1 : -1;
    if (counter > 4) {
      up = false;
      depth = demo + 3 * CDepthSounder::kSimulationStep;
      counter = 3;
    } else if (counter < 0) {
      up = true;
      depth = demo;
      counter = 1;
    }
    depth += up ? CDepthSounder::kSimulationStep : -CDepthSounder::kSimulationStep;
    Hand(s, depth);
    s.simulationSent = false;
  }

  static void Hand(State& s, double value) {
    if (s.listener != nullptr) s.listener->setDepth(value);
  }
};

// One pass's read of a serial or Bluetooth sounder: true when bytes were kept.
bool ReadSentences(State& s, IPort& port, std::string& line) {
  std::array<unsigned char, CDepthSounder::kReadSize> in{};
  const int n =
      port.receiveFast(in.data(), static_cast<unsigned>(in.size()), AsyncTimer(CDepthSounder::kReadMs));
  std::size_t kept = 0;
  for (int i = 0; i < n; ++i)
    if (in[static_cast<std::size_t>(i)] >= 0x21 && in[static_cast<std::size_t>(i)] <= 0x7E) {
      line.push_back(static_cast<char>(in[static_cast<std::size_t>(i)]));
      ++kept;
    }
  if (kept == 0) return false;
  if (line.size() >= CDepthSounder::kParseFrom) {
    std::string text = line;
    double depth = 0;
    std::int32_t consumed = -1;
    if (ParseDepthSentence(s.kind, s.channel, text, depth, consumed) && s.listener != nullptr)
      s.listener->setDepth(depth);
    if (consumed < 0 || static_cast<std::size_t>(consumed) >= line.size())
      line.clear();
    else
      line.erase(0, static_cast<std::size_t>(consumed));
    s.lastDataTick = platform::GetTickCount();
    s.flags.receiving = 1;
  }
  return true;
}

void ReadUntilStopped(State& s, IPort* port) {
  DepthSounderSetup setup(s.kind, s.flags);
  Simulation simulation;
  const double demo = s.demoDepth;
  simulation.depth = s.kind == kUtiliGuard || s.kind == kRidgidSr24 ? 0 : demo;
  std::string line;
  line.reserve(CDepthSounder::kLineBufferSize);
  bool first = true;
  std::uint32_t startTick = 0;
  while (!s.flags.stopRequest) {
    const std::uint32_t now = platform::GetTickCount();
    if (first) {
      first = false;
      startTick = now;
      s.lastDataTick = s.kind == kSpxRd8000 ? now - s.timeoutMs - 1 : now;
    }
    std::uint32_t elapsed = now - s.lastDataTick;
    if (now < startTick) {
      startTick = 0;
      s.lastDataTick = 0;
      elapsed = now;
    }
    if (s.flags.receiving == 0 && port != nullptr) {
      bool setUp = false;
      if (s.kind == kHydroLiteTm || s.kind == kHydroLiteDfx) {
        s.flags.formatConfigured = 0;
        setUp = setup.NegotiateHydroLiteFormat(*port);
      } else if (s.kind == kUtiliGuard) {
        s.flags.formatConfigured = 0;
        setUp = setup.SetUpUtiliGuard(*port);
      }
      if (setUp) {
        // The set-up took its time: what it received counts as data now.
        s.lastDataTick = platform::GetTickCount();
        elapsed = 0;
      }
    }
    if (s.kind == kSpxRd8000)
      s.flags.receiving = elapsed <= s.timeoutMs ? 1 : 0;
    else if (s.kind <= kHydroLiteDfx && elapsed > s.timeoutMs)
      s.flags.receiving = 0;
    if (s.flags.formatConfigured == 0) {
      // Without this pause a set-up that gave up while bytes came would spin.
      platform::Sleep(CDepthSounder::kIdlePauseMs);
      continue;
    }
    // The read must fit behind what is held.
    if (line.size() + CDepthSounder::kReadSize > CDepthSounder::kLineBufferSize - 1) line.clear();
    bool kept = false;
    if (s.kind == kSimulation) {
      simulation.pass(s, now, demo);
    } else if (s.kind == kSpxRd8000) {
      platform::Sleep(CDepthSounder::kRd8000PauseMs);
      continue;
    } else if (port != nullptr) {
      kept = ReadSentences(s, *port, line);
    }
    if (!kept)
      platform::Sleep(s.kind == kSimulation ? CDepthSounder::kSimulationPauseMs
                                            : CDepthSounder::kIdlePauseMs);
  }
}

void RunReader(const std::shared_ptr<State>& state) {
  State& s = *state;
  s.running = 1;
  vrnutils::TraceW(L"Depth Sounder thread started for %ls port Model = %ls", s.portName.c_str(),
                   s.modelName.c_str());
  std::shared_ptr<IPort> port;
  bool linkUp = true;
  if (s.kind == kSpxRd8000) {
    linkUp = ConnectRd8000(state);
  } else if (s.kind != kSimulation) {
    port = ReopenPortIfNeeded(s);
    linkUp = port != nullptr;
  }
  if (linkUp) {
    vrnutils::TraceA("Depth Sounder link up");
    ReadUntilStopped(s, port.get());
  }
  s.flags.receiving = 0;
  if (port != nullptr && port->isOpen()) port->close();
  port.reset();
  s.running = 0;
  vrnutils::TraceA("Depth Sounder thread ended");
}

unsigned long DepthSounderThread(void* parameter) {
  const std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(parameter));
  delete static_cast<std::shared_ptr<State>*>(parameter);
  RunReader(state);
  {
    const std::scoped_lock hold(state->endLock);
    state->ended = true;
  }
  state->endChanged.notify_all();
  return 0;
}

}  // namespace

// ---- The device ----

CDepthSounder::CDepthSounder(std::int32_t kind, std::uint32_t channel, const DepthSerialSettings* settings,
                             CDepthValueListener* listener)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.kind = kind;
  s.channel = channel;
  if (settings != nullptr) s.settings = *settings;
  s.gpsSide = AskGpsSide();
  s.listener.reset(listener);
  for (const KindRow& row : kKinds)
    if (row.kind == kind) s.modelName = row.model;
  if (kind == kSimulation)
    s.portName = L"Simulated CommPort";
  else if (s.settings.port == kBluetoothPort)
    s.portName = L"Bluetooth";
  else
    s.portName = platform::Format(L"Com%u", s.settings.port);
  const bool configured =
      kind == kGenericNmea || kind == kSimulation || kind == kRidgidSr24 || kind == kSpxRd8000;
  s.flags.formatConfigured = configured ? 1 : 0;
}

CDepthSounder::~CDepthSounder() {
  if (!Shutdown() && state_->thread != 0) {
    // The thread holds the state, the listener with it, to its end.
    vrnutils::CloseThreadHandle(state_->thread);
    state_->thread = 0;
  }
}

void CDepthSounder::SetDepthSideQuery(std::function<bool()> query) {
  const std::scoped_lock hold(g_sideLock);
  SideQuery() = std::move(query);
}

bool CDepthSounder::Start(std::uint32_t timeoutSeconds) {
  State& s = *state_;
  s.timeoutMs = timeoutSeconds * 1000;
  if (s.listener != nullptr) s.listener->setValidity(s.timeoutMs);
  return StartThread();
}

bool CDepthSounder::StartThread() {
  State& s = *state_;
  if (s.kind == kSimulation) {
    vrn::comm::vrn_ports::IniFile ini;
    ini.Read(DemoFilePath());
    s.demoDepth = ini.GetDouble(DemoSection(s.gpsSide), kDemoKey, kDefaultDemoDepth);
    s.demoFileRead = true;
  }
  s.running = 0;
  s.flags.receiving = 0;
  s.flags.stopRequest = false;
  if (s.thread != 0) {
    {
      const std::scoped_lock hold(s.endLock);
      if (!s.ended) return true;  // still reading
    }
    // A thread whose link failed has ended on its own.
    vrnutils::StopThread(s.thread, kStopLimitMs, kStopFailedText);
    s.thread = 0;
  }
  {
    const std::scoped_lock hold(s.endLock);
    s.ended = false;
  }
  auto* parameter = new std::shared_ptr<State>(state_);
  s.thread =
      vrnutils::CreateNamedThread(__FILE__, __LINE__, "DepthSounderThread", DepthSounderThread, parameter);
  if (s.thread == 0) {
    delete parameter;
    vrnutils::TraceA("CDepthSounder::StartThread() - Unable to create thread");
    return false;
  }
  vrnutils::RegisterThread(s.thread);
  return true;
}

bool CDepthSounder::StopThread() {
  State& s = *state_;
  if (s.thread == 0) return true;
  // Asked also before the thread said it runs: it would otherwise run on.
  s.demoFileRead = false;
  s.flags.stopRequest = true;
  bool ended = false;
  {
    std::unique_lock hold(s.endLock);
    platform::IClock& clock = platform::Clock();
    ended =
        clock.waitUntil(s.endChanged, hold, clock.nowNs() + std::int64_t{kStopLimitMs} * platform::kNsPerMs,
                        [&] { return s.ended; });
  }
  if (!ended) {
    vrnutils::TraceW(kStopFailedText);
    return false;
  }
  vrnutils::StopThread(s.thread, kStopLimitMs, kStopFailedText);
  s.thread = 0;
  return true;
}

bool CDepthSounder::Shutdown() {
  State& s = *state_;
  if (s.kind == kSpxRd8000) {
    s.flags.receiving = 0;
    if (BtDevices::IsClassicBtManagerCreated() && s.rd8000LinkOpen) {
      {
        Rd8000ShutdownWorker worker;
        worker.run([](bool) {});
      }
      s.rd8000LinkOpen = false;
    }
    const std::scoped_lock hold(s.dataLock);
    s.parser.reset();
  }
  if (!StopThread()) return false;
  const std::scoped_lock hold(s.dataLock);
  s.listener.reset();
  return true;
}

void CDepthSounder::SetDemoDepth(double depth) {
  State& s = *state_;
  if (s.kind != kSimulation) return;
  vrn::comm::vrn_ports::IniFile ini;
  const std::wstring path = DemoFilePath();
  ini.Read(path);
  ini.SetDouble(DemoSection(s.gpsSide), kDemoKey, depth);
  if (!ini.Write(path)) vrnutils::TraceW(L"CDepthSounder::SetDemoDepth: cannot write %ls", path.c_str());
  s.demoDepth = depth;
}

CDepthValueListener* CDepthSounder::GetDepthListener() { return state_->listener.get(); }
double CDepthSounder::GetDemoDepth() { return state_->demoDepth; }
bool CDepthSounder::IsRunning() { return state_->running == 1; }
bool CDepthSounder::IsReceiving() { return state_->flags.receiving == 1; }
std::int32_t CDepthSounder::GetKind() { return state_->kind; }
const std::wstring& CDepthSounder::GetModelName() const { return state_->modelName; }
const std::wstring& CDepthSounder::GetPortName() const { return state_->portName; }

bool CDepthSounder::PostCommand(const CReceiverCommand& /*command*/) { return true; }
bool CDepthSounder::ProcessReceivedData(int /*budgetMs*/) { return false; }
bool CDepthSounder::ExecuteCommand(const CReceiverCommand& /*command*/) { return true; }
int CDepthSounder::GetDeviceType() { return kDeviceType; }
int CDepthSounder::BuildConnectionTest(char* /*buffer*/, int& expectedAnswerLength) {
  expectedAnswerLength = 0;
  return 0;
}
int CDepthSounder::CheckConnectionTestReply(const char* /*answer*/) { return 0; }
const char* CDepthSounder::FrameCommandLine(const char* /*line*/) { return nullptr; }
