#include "device/device_factory.h"

#include "demo/demo_receiver.h"
#include "gnss/nmea_receiver.h"
#include "receiver/kvl_receiver.h"
#include "receiver/torvel_receiver.h"
#include "station/total_station.h"

namespace {

// The owner's sink of a family, or none: the owner is the model, which
// implements the sink of every family it serves.
template <class Sink>
IDeviceSink* SinkOf(CReceiverModel* owner) {
  return owner != nullptr ? static_cast<IDeviceSink*>(dynamic_cast<Sink*>(owner)) : nullptr;
}

}  // namespace

namespace DeviceFactory {

std::unique_ptr<CComDevice> CreateDevice(int deviceType, CReceiverModel* owner) {
  std::unique_ptr<CComDevice> device;
  IDeviceSink* sink = nullptr;
  switch (deviceType) {
    case 0: {
      const ConnectionParams* params = owner != nullptr ? owner->GetConnectionParams() : nullptr;
      if (params == nullptr) return nullptr;
      device = createTotalStation(*params);
      sink = SinkOf<IStationDeviceSink>(owner);
      break;
    }
    case 1:
    case 10:
      device = std::make_unique<CKVLReceiver>();
      sink = SinkOf<IReceiverDeviceSink>(owner);
      break;
    case 2:
      device = std::make_unique<CDemoReceiver>();
      sink = SinkOf<IReceiverDeviceSink>(owner);
      break;
    case 4:
      device = std::make_unique<CNmeaReceiver>();
      sink = SinkOf<INmeaDeviceSink>(owner);
      break;
    case 6:
      device = std::make_unique<vrn::comm::nmea_gps::CWinLocationReceiver>();
      sink = SinkOf<INmeaDeviceSink>(owner);
      break;
    case 11:
      device = std::make_unique<CTorvelReceiver>();
      sink = SinkOf<IReceiverDeviceSink>(owner);
      break;
    default:
      return nullptr;
  }
  if (device == nullptr) return nullptr;
  device->SetStatusSink(sink);
  device->SetModel(owner);
  return device;
}

}  // namespace DeviceFactory
