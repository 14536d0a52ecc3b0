#pragma once

#include <cstdint>
#include <memory>

#include "device/connection_records.h"
#include "platform/export.h"
#include "ports/port.h"

class ConnectWorker;
class DeviceProxy;

// One attempt to reach an instrument: made by the connection worker for the
// parameters it holds, run once on the worker's thread, destroyed by it.
// A strategy polls the worker's stop flag and reaches the device through the
// worker's model only.
class SONDREL_API ConnectAttempt {
 public:
  explicit ConnectAttempt(ConnectWorker& worker);
  virtual ~ConnectAttempt();
  ConnectAttempt(const ConnectAttempt&) = delete;
  ConnectAttempt& operator=(const ConnectAttempt&) = delete;

  // True when the instrument was connected.
  virtual bool Run() = 0;

 protected:
  ConnectWorker& worker;
};

// The strategies the worker chooses from, by the connection parameters.
enum class ConnectStrategyKind : std::int32_t {
  kRemoteControl,   // AutoConnectXandel: the remote-control library
  kWiFi,            // AutoConnectWiFi
  kBluetooth,       // AutoConnectBt
  kLongRangeProxy,  // AutoConnectBtakOxaProxy
  kSerial,          // AutoConnectRs232
};

// The first rule that matches: a device type whose row takes remote-control
// links (the total station) with link kind 6, 10, 11 or 13 is remote
// control; the Wi-Fi flag or link kind 8 is Wi-Fi; a Bluetooth address or the
// Bluetooth flag is Bluetooth; link kind 9 is the long-range proxy; anything
// else is serial.
SONDREL_API ConnectStrategyKind SelectConnectStrategy(const ConnectionParams& params);
// The strategy's class name ("AutoConnectRs232", ...); "" for an unknown kind.
SONDREL_API const char* ConnectStrategyName(ConnectStrategyKind kind);
// A new strategy of the kind for the worker; instrumentKind goes to the
// Bluetooth strategy. Null for an unknown kind.
SONDREL_API std::unique_ptr<ConnectAttempt> CreateConnectStrategy(ConnectStrategyKind kind,
                                                                  ConnectWorker& worker, int instrumentKind);

using ConnectStrategyMaker = std::unique_ptr<ConnectAttempt> (*)(ConnectWorker& worker, int instrumentKind);
// Installs the maker of a kind's strategy, from the layer that writes that
// strategy; null puts the direct connection back. False, and nothing
// changes, for an unknown kind.
SONDREL_API bool RegisterConnectStrategy(ConnectStrategyKind kind, ConnectStrategyMaker make);

// Opens the one port the parameters name and runs the device's connection
// test on it: a TCP link when the remote-link part gives an address and a
// port, otherwise the serial port "COM<portNumber>:" with the port settings.
// On success the port goes to the device and the device is found; a stop
// of the worker gives a TCP connect under way up at once. Until the
// searching strategies of each link kind exist, every kind is made as this
// one; afterwards it stays the strategy of tests and host programs.
class SONDREL_API DirectConnect : public ConnectAttempt {
 public:
  using IPort = vrn::comm::vrn_ports::IPort;

  static constexpr std::uint32_t kTcpConnectTimeoutMs = 10000;
  // Result words of the failure report of a port that did not open.
  static constexpr std::int32_t kOpenFailed = 1;

  explicit DirectConnect(ConnectWorker& worker);
  ~DirectConnect() override;

  bool Run() override;

 private:
  // The open port, or null after a failure report; error: the open's code.
  std::shared_ptr<IPort> OpenNamedPort(const ConnectionParams& params, std::uint32_t& error);
  // True when the device's test was answered (or the device needs none).
  bool RunConnectionTest(DeviceProxy& proxy, IPort& port);
};
