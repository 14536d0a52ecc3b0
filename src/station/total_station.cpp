#include "station/total_station.h"

#include "device/device_factory.h"
#include "device/device_types.h"

namespace {

// The owner's connection parameters choose the instrument.
std::unique_ptr<CComDevice> MakeTotalStation(CReceiverModel* owner) {
  const ConnectionParams* params = owner != nullptr ? owner->GetConnectionParams() : nullptr;
  return params != nullptr ? createTotalStation(*params) : nullptr;
}

}  // namespace

std::unique_ptr<CComDevice> createTotalStation(const ConnectionParams&) { return nullptr; }

void RegisterStationDevices() {
  DeviceFactory::RegisterMaker(device_types::kTotalStation, &MakeTotalStation);
}
