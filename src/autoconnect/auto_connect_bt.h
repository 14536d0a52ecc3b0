#pragma once

#include <functional>

#include "autoconnect/auto_connect.h"
#include "platform/export.h"

// Reaches an instrument whose Bluetooth address is known: one port of the
// Bluetooth device manager on that address, probed at 115200. A link that
// does not open is tried again at the next step, unless the connection is a
// Bluetooth link, which gives up at once.
class SONDREL_API AutoConnectBt : public AutoConnect {
 public:
  // The port number that stands for a connection by Bluetooth address.
  static constexpr std::int32_t kBluetoothAddressPort = 2006;
  static constexpr int kProbeBaudIndex = 4;

  // callback: called at the start of each repair of the port's link; may be empty.
  explicit AutoConnectBt(ConnectWorker& worker, std::function<void()> callback = {});
  ~AutoConnectBt() override;

 protected:
  void SaveLastDevice() override;
  bool PrepareSearch() override;
  void FinishSearch(int found) override;
  int TryNext() override;

  std::function<void()> m_Callback;
};
