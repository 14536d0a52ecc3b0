#include "autoconnect/search_strategies.h"

#include <memory>

#include "autoconnect/auto_connect_bt.h"
#include "autoconnect/auto_connect_rs232.h"
#include "device/connect_strategy.h"

namespace {

std::unique_ptr<ConnectAttempt> MakeSerialSearch(ConnectWorker& worker, int) {
  return std::make_unique<AutoConnectRs232>(worker);
}

// The worker's attempts carry no repair callback; a station's own connect does.
std::unique_ptr<ConnectAttempt> MakeBluetoothSearch(ConnectWorker& worker, int) {
  return std::make_unique<AutoConnectBt>(worker);
}

}  // namespace

void RegisterSearchStrategies() {
  RegisterConnectStrategy(ConnectStrategyKind::kSerial, &MakeSerialSearch);
  RegisterConnectStrategy(ConnectStrategyKind::kBluetooth, &MakeBluetoothSearch);
}
