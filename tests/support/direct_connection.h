#pragma once

#include "autoconnect/search_strategies.h"
#include "device/connect_strategy.h"

namespace testsupport {

// For the life of the object the connection worker opens the one port its
// parameters name, as the device core does without the searching
// strategies; the searches are entered again after. For tests of the
// driver's own opening, whose far end sees only the driver's lines.
class DirectConnection {
 public:
  DirectConnection() {
    RegisterConnectStrategy(ConnectStrategyKind::kSerial, nullptr);
    RegisterConnectStrategy(ConnectStrategyKind::kBluetooth, nullptr);
  }
  ~DirectConnection() { RegisterSearchStrategies(); }
  DirectConnection(const DirectConnection&) = delete;
  DirectConnection& operator=(const DirectConnection&) = delete;
};

}  // namespace testsupport
