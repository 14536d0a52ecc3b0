#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/device_base.h"
#include "device/device_types.h"
#include "gnss/depth_sentences.h"
#include "listeners/depth_value_listener.h"
#include "platform/export.h"
#include "platform/threads.h"

namespace vrn::comm::btm {
struct AsyncWorkItem;
}

// The serial settings the application gives a depth sounder.
struct SONDREL_API DepthSerialSettings {
  std::uint32_t reserved = 0;  // not read
  std::uint32_t port = 0;      // 1 to 256 a COM port, 2006 Bluetooth
  std::uint32_t baudRate = 9600;
  std::uint8_t parity = 0;       // 1 or 2; any other none
  std::uint8_t dataBits = 8;     // 4 to 7; any other 8
  std::uint8_t stopBits = 0;     // 1 or 2; any other the default
  std::uint8_t flowControl = 0;  // 1 on
};

// The port codes of the settings (baud index, parity, data bits, stop bits,
// flow control) as the serial port takes them.
struct DepthPortCodes {
  int baud;
  int parity;
  int dataBits;
  int stopBits;
  int flow;
};
SONDREL_API DepthPortCodes DepthPortCodesOf(const DepthSerialSettings& settings);

// Closes the locator's Bluetooth data link on a thread of its own: queues
// the manager's stop-incoming command and waits, at most kCloseLimitMs, for
// the manager to have run it. The destructor joins the thread; one the
// manager never answers ends at the limit with a trace line.
class SONDREL_API Rd8000ShutdownWorker {
 public:
  using Completion = std::function<void(bool)>;
  // Queues the command; the classic manager's postCommand by default.
  using PostCommand = std::function<std::shared_ptr<vrn::comm::btm::AsyncWorkItem>(int command)>;
  static constexpr std::int64_t kCloseLimitMs = 5000;

  explicit Rd8000ShutdownWorker(PostCommand post = {});
  ~Rd8000ShutdownWorker();
  Rd8000ShutdownWorker(const Rd8000ShutdownWorker&) = delete;
  Rd8000ShutdownWorker& operator=(const Rd8000ShutdownWorker&) = delete;

  // Starts the thread; the completion is called on it with the manager's
  // result unless the command was dropped or not answered in time.
  bool run(Completion completion);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  vrnutils::ThreadHandle thread_ = 0;
};

// One depth sounder or utility locator (kinds in depth_kinds) read on its
// own thread, "DepthSounderThread", which opens the link, runs the
// instrument's set-up while nothing is received, and hands each depth to
// the depth value listener. The device owns the listener; it is destroyed
// by a shutdown that stopped the thread. The thread keeps what it uses
// alive itself, so a thread that outlives its stop limit uses nothing freed.
class SONDREL_API CDepthSounder : public CComDevice {
 public:
  static constexpr int kDeviceType = device_types::kDepthSounder;
  static constexpr std::uint32_t kBluetoothPort = 2006;
  static constexpr std::uint32_t kLastComPort = 256;
  static constexpr unsigned kStopLimitMs = 5000;
  static constexpr std::size_t kLineBufferSize = 259;
  static constexpr std::size_t kReadSize = 40;
  static constexpr unsigned kReadMs = 50;
  static constexpr std::size_t kParseFrom = 12;  // characters held
  static constexpr std::uint32_t kSimulationPauseMs = 10;
  static constexpr std::uint32_t kIdlePauseMs = 100;
  static constexpr std::uint32_t kRd8000PauseMs = 500;
  static constexpr std::uint32_t kSimulationHandOverMs = 498;
  static constexpr std::uint32_t kSimulationStepMs = 996;
  static constexpr double kSimulationStep = 0.003048;
  static constexpr double kDefaultDemoDepth = 10.0;
  // The Bluetooth manager's link words for a depth sounder.
  static constexpr int kLinkRole = 309;
  static constexpr int kLinkBrand = -1;

  // 5. settings may be null (all defaults); the device owns the listener.
  CDepthSounder(std::int32_t kind, std::uint32_t channel, const DepthSerialSettings* settings,
                CDepthValueListener* listener);
  ~CDepthSounder() override;

  // 697. The data time-out in seconds; starts the reader thread.
  bool Start(std::uint32_t timeoutSeconds);
  // 691. Kind 1 only: stores the demo depth in "/depth_demo.ini".
  void SetDemoDepth(double depth);
  // 702. Closes the link and stops the thread within kStopLimitMs; false
  // (listener and thread kept) when it did not stop.
  bool Shutdown();
  // 315.
  CDepthValueListener* GetDepthListener();
  // 347.
  double GetDemoDepth();
  // 622.
  bool IsRunning();
  // 610.
  bool IsReceiving();
  // 278.
  std::int32_t GetKind();

  const std::wstring& GetModelName() const;
  const std::wstring& GetPortName() const;

  // The section of "/depth_demo.ini" is "GPSDepthSounder" when the query
  // answers true (the default), else "TSDepthSounder"; asked at construction.
  static void SetDepthSideQuery(std::function<bool()> query);

  // The device loop is not used: commands do nothing.
  bool PostCommand(const CReceiverCommand& command) override;
  bool ProcessReceivedData(int budgetMs) override;
  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  int CheckConnectionTestReply(const char* answer) override;
  const char* FrameCommandLine(const char* line) override;

  struct State;

 private:
  bool StartThread();
  bool StopThread();

  std::shared_ptr<State> state_;
};
