#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "autoconnect/auto_connect.h"
#include "bluetooth/bt_devices.h"
#include "listeners/long_range_proxy_port.h"
#include "platform/export.h"
#include "runtime/worker_thread.h"

class CRTListener;
class GnssHelperBtFacade;

// The Bluetooth layer's description of the instrument behind the long link,
// from its device model: {210, model code, family, 0}. An unknown model
// writes a guard line and keeps model code 84 and family 0.
struct LongRangeDeviceModel {
  std::int32_t modelCode;
  std::int32_t family;
};
SONDREL_API LongRangeDeviceModel LongRangeDeviceModelOf(std::int32_t deviceModel);
SONDREL_API void DescribeLongRangeDevice(std::int32_t deviceModel, vrn::comm::btm::BtAddressWords& words);

// Reaches an instrument through the long-range link of the GNSS receiver
// that is connected already: the receiver lets its own Bluetooth client go,
// the controller connects the long-range unit by Bluetooth, and the
// instrument is probed through the proxy port. At most three connections
// are tried; a failed probe counts twice.
class SONDREL_API AutoConnectBtakOxaProxy : public AutoConnect {
 public:
  static constexpr std::uint32_t kReleaseLimitMs = 120000;
  static constexpr std::uint32_t kReleasePollMs = 300;
  static constexpr std::int32_t kMaxAttempts = 2;
  static constexpr std::uint8_t kConnectFlag = 1;
  static constexpr int kProbeBaudIndex = 4;

  explicit AutoConnectBtakOxaProxy(ConnectWorker& worker);
  ~AutoConnectBtakOxaProxy() override;

  // A reply event; the receiver thread.
  void OnEvent(std::uint32_t messageId, std::uint32_t wParam, std::uint32_t lParam);

  // Has the receiver switch its Bluetooth client off: true once it said so.
  bool ReleaseReceiverBluetooth();

 protected:
  bool PrepareSearch() override;
  void FinishSearch(int found) override;
  int TryNext() override;

  // The Bluetooth connection of the long-range unit: 1 connected, 0 not,
  // with cancelled set when the user gave up. A test replaces it.
  virtual int ConnectLongRangeUnit(const vrn::comm::btm::BtAddressWords& device, bool known, bool& cancelled);
  // The proxy's set-up; a test replaces it.
  virtual bool SetupProxy(vrn::comm::vrn_ports::BtakOxaProxyPort& proxy);

  std::int32_t m_Attempts = 0;

 private:
  // Reports a status to the device being connected.
  void Report(int status);

  // Listeners hold the forwarder, never the strategy.
  std::shared_ptr<EventForwarder> m_Forwarder;
  CRTListener* m_ReplyListener = nullptr;
  std::atomic<std::uint32_t> m_ReplyReceived{0};
  aux_std::MutexCondition m_ReplyEvent;
};

// Enters the strategy in the device core's strategy table for the
// long-range proxy link.
SONDREL_API void RegisterLongRangeProxyConnect();
