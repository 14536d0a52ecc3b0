/*
 * Brings up a model with a real driver in two steps: StartModel scripts the far end and starts the
 * model, then Open connects and waits for the driver to report the receiver found.
 */
#include "support/receiver_road.h"

#include "support/wait.h"

namespace testsupport {

std::unique_ptr<CComDevice> RoadModel::MakeDevice(int) {
  auto device = std::make_unique<CKVLReceiver>();
  device->SetStatusSink(static_cast<IReceiverDeviceSink*>(this));
  device->SetModel(this);
  receiver = device.get();
  return device;
}

ReceiverRoad::ReceiverRoad(unsigned comNumber) : com(comNumber, pty.path()), comNumber_(comNumber) {}

bool ReceiverRoad::StartModel() {
  // Scripted before any connection is opened, so the test line finds its answer ready.
  far.answer("CON_TEST", " cmd");
  ConnectionParams params;
  params.deviceType = 1;
  params.port.portNumber = static_cast<std::int32_t>(comNumber_);
  params.port.dataBits = 8;
  params.port.parity = 0;
  model.SetConnectionParams(params);
  return model.Start() && model.receiver != nullptr;
}

bool ReceiverRoad::Open() {
  // Needs a successful StartModel, since model.receiver is used unchecked below.
  if (!model.OpenConnection(0)) return false;
  if (!Eventually([&] { return model.receiver->GetConnectionStatus() == ECS_DEV_FOUND; })) return false;
  return far.waitForLines(2);
}

}  // namespace testsupport
