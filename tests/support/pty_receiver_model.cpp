/*
 * Opens a serial port on the pseudo-terminal by its COM name and stores it in the model as link,
 * which MakeDevice hands to the new driver; bytes the test sends then reach that driver.
 */
#include "support/pty_receiver_model.h"

namespace testsupport {

std::unique_ptr<CComDevice> PtyReceiverModel::Model::MakeDevice(int) {
  std::unique_ptr<CKVLReceiver> device = makeReceiver();
  device->SetPort(link);
  device->SetStatusSink(static_cast<IReceiverDeviceSink*>(this));
  device->SetModel(this);
  receiver = device.get();
  return device;
}

PtyReceiverModel::PtyReceiverModel(unsigned int number) : com_(number, pty_.path()) {}

// The model is destroyed after pty_ and com_, so it is stopped while both still exist.
PtyReceiverModel::~PtyReceiverModel() { model.Stop(); }

bool PtyReceiverModel::start() {
  auto port = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
  if (!port->open(com_.name().c_str(), false, nullptr)) return false;
  pty_.releaseSlave();
  // Set before Start, because MakeDevice reads link.
  model.link = port;
  if (!model.Start() || model.receiver == nullptr) return false;
  model.receiver->SetConnectionStatus(ECS_DEV_FOUND);
  return true;
}

}  // namespace testsupport
