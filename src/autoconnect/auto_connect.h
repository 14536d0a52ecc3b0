#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/connect_strategy.h"
#include "platform/export.h"
#include "ports/port.h"

class DeviceProxy;

// The search skeleton of every auto-connection strategy: a strategy lists
// its candidates (PrepareSearch) and tries them one step at a time
// (TryNext); Run repeats the steps within one overall deadline, hands the
// port that answered to the device and reports the statuses. The probe
// helpers put a port on a rate, silence the device and run its connection
// test. Everything runs on the caller's thread and polls the worker's stop
// flag between blocking steps.
class SONDREL_API AutoConnect : public ConnectAttempt {
 public:
  using RSPort = vrn::comm::vrn_ports::RSPort;
  using AsyncTimer = vrn::comm::vrn_ports::AsyncTimer;

  // What TryNext gives.
  enum StepResult : int { kAnswered = 0, kNothingYet = 1, kGiveUp = 2 };

  static constexpr std::uint32_t kSearchLimitMs = 300000;
  static constexpr std::uint32_t kPassPauseMs = 500;
  // A Bluetooth search whose first port is not open pulses "connecting" this often, this long.
  static constexpr std::uint32_t kBluetoothPulseMs = 150;
  static constexpr std::uint32_t kBluetoothPulseLimitMs = 1500;
  static constexpr std::uint32_t kSilenceMs = 500;
  static constexpr int kBluetoothExtraMs = 5000;
  static constexpr int kExtendedExtraMs = 5000;
  static constexpr std::size_t kTestBufferSize = 513;
  static constexpr int kTestTries = 2;
  static constexpr std::uint32_t kFlowControlReplyMs = 1500;
  static constexpr std::uint32_t kFlowControlBluetoothReplyMs = 3000;
  // The connection probe code under which flow control stays off unless asked for.
  static constexpr int kNoFlowControlProbeCode = 9;

  explicit AutoConnect(ConnectWorker& worker);
  ~AutoConnect() override;

  bool Run() override;

 protected:
  // Records the result of a successful search in the application settings.
  virtual void SaveLastDevice();
  // Restores the last successful result before the search.
  virtual void LoadLastDevice();
  // Builds the candidate list; false ends the attempt at once.
  virtual bool PrepareSearch() = 0;
  // Called once when the search loop ends; found is 1 or 0.
  virtual void FinishSearch(int found) = 0;
  // One step of the search: a StepResult; with kAnswered, m_FoundIndex
  // names the port that answered, or is -1 when none is to be handed over.
  virtual int TryNext() = 0;

  // Puts the port on the rate and runs the device's connection test.
  bool ProbePort(RSPort* port, int baudIndex, bool extended);
  // Sends the device's stop-output bytes, waits and clears the port.
  void SilenceDevice(RSPort* port, bool extended);
  // Switches a GNSS receiver's current terminal to RTS/CTS handshake.
  bool EnableHardwareFlowControl(RSPort* port);
  // The wait for the answer to one try of the connection test: 1 accepted,
  // 2 another try wanted, 0 anything else. The worker's reply wait never
  // gives 2 (it keeps reading on such an answer); a driver of its own may.
  virtual int WaitForTestReply(RSPort& port, const AsyncTimer& deadline);

  // The current device; null without a model.
  DeviceProxy* Device() const;

  std::vector<std::shared_ptr<RSPort>> m_PortObjects;
  std::int32_t m_ModelCode = 0;
  std::uint32_t m_PortCount = 0;
  bool m_IsBluetooth = false;
  std::int32_t m_FoundIndex = -1;

 private:
  void WaitBetweenPasses(DeviceProxy& device);
  // Hands the port that answered to the device; true when the search is
  // won. handed: the port the device now holds, if any.
  bool TakeFoundPort(DeviceProxy& device, std::shared_ptr<RSPort>& handed);
  bool IsBluetoothConnection() const;
};

// Makes the port that reaches a second device through the receiver behind
// inner, and opens it; null when it did not open (it has then closed
// inner). The receiver layer installs it; until then no such port is made.
using DaisyProxyPortMaker = std::shared_ptr<vrn::comm::vrn_ports::RSPort> (*)(
    const std::shared_ptr<vrn::comm::vrn_ports::RSPort>& inner);
SONDREL_API void RegisterDaisyProxyPortMaker(DaisyProxyPortMaker make);
