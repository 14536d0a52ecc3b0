#include "device/device_factory.h"

#include <atomic>

#include "device/receiver_driver.h"

namespace {

// By row of the device-type table. Constant-initialised, so a driver may
// register while the library loads, before any other static is made.
constinit std::atomic<DeviceMaker> g_makers[device_types::kKnownTypeCount] = {};

std::atomic<DeviceMaker>* MakerSlot(int deviceType) {
  const DeviceTypeRow* row = device_types::Find(deviceType);
  if (row == nullptr) return nullptr;
  return &g_makers[static_cast<std::size_t>(row - device_types::Rows().data())];
}

// The owner's sink of a family, or none: the owner is the model, which
// implements the sink of every family it serves.
IDeviceSink* SinkOf(SinkFamily family, CReceiverModel* owner) {
  if (owner == nullptr) return nullptr;
  switch (family) {
    case SinkFamily::kReceiver:
      return dynamic_cast<IReceiverDeviceSink*>(owner);
    case SinkFamily::kStation:
      return dynamic_cast<IStationDeviceSink*>(owner);
    case SinkFamily::kNmea:
      return dynamic_cast<INmeaDeviceSink*>(owner);
    case SinkFamily::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

namespace DeviceFactory {

std::unique_ptr<CComDevice> CreateDevice(int deviceType, CReceiverModel* owner) {
  const DeviceMaker make = MakerOf(deviceType);
  if (make == nullptr) return nullptr;
  std::unique_ptr<CComDevice> device = make(owner);
  if (device == nullptr) return nullptr;
  device->SetStatusSink(SinkOf(device_types::Find(deviceType)->sink, owner));
  device->SetModel(owner);
  return device;
}

bool RegisterMaker(int deviceType, DeviceMaker maker) {
  std::atomic<DeviceMaker>* slot = MakerSlot(deviceType);
  if (slot == nullptr) return false;
  slot->store(maker);
  return true;
}

DeviceMaker MakerOf(int deviceType) {
  const std::atomic<DeviceMaker>* slot = MakerSlot(deviceType);
  return slot != nullptr ? slot->load() : nullptr;
}

}  // namespace DeviceFactory
