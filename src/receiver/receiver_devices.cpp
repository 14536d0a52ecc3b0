#include "receiver/receiver_devices.h"

#include "autoconnect/auto_connect.h"
#include "device/device_factory.h"
#include "device/device_types.h"
#include "receiver/daisy_proxy_port.h"
#include "receiver/kvl_receiver.h"
#include "receiver/torvel_receiver.h"

void RegisterReceiverDevices() {
  using DeviceFactory::Construct;
  using DeviceFactory::RegisterMaker;
  // One driver for both: it asks its owner which of the two it is.
  RegisterMaker(device_types::kGnssReceiver, &Construct<CKVLReceiver>);
  RegisterMaker(device_types::kSecondGnssReceiver, &Construct<CKVLReceiver>);
  RegisterMaker(device_types::kMachineReceiver, &Construct<CTorvelReceiver>);
  // The search reaches a device behind a receiver through this port.
  RegisterDaisyProxyPortMaker(&vrn::comm::vrn_ports::MakeOpenDaisyProxyPort);
}
