#pragma once

#include <string>
#include <vector>

#include "device/device_base.h"
#include "device/receiver_driver.h"
#include "device/receiver_model.h"

namespace testsupport {

struct SinkLog {
  // "<family> <device type> <status>" per status message.
  std::vector<std::string> messages;
};

// One family's sink of the owner; it names its family in the log.
template <class Family>
class FamilySink : public Family {
 public:
  FamilySink(const char* family, SinkLog& log) : family_(family), log_(log) {}
  bool OnMessage(CMessageBase* message) override {
    const auto* status = dynamic_cast<ConnectionStatusMessage*>(message);
    log_.messages.push_back(std::string(family_) + " " +
                            (status != nullptr ? std::to_string(status->GetDeviceType()) + " " +
                                                     std::to_string(status->GetStatus())
                                               : "other"));
    return true;
  }

 private:
  const char* family_;
  SinkLog& log_;
};

// A model that owns devices: connection parameters and the sink of every
// family, each telling which family a device reached.
class TestOwner : public SinkLog,
                  public CReceiverModel,
                  public FamilySink<IReceiverDeviceSink>,
                  public FamilySink<IStationDeviceSink>,
                  public FamilySink<INmeaDeviceSink> {
 public:
  explicit TestOwner(int deviceType = 1)
      : FamilySink<IReceiverDeviceSink>("receiver", *this),
        FamilySink<IStationDeviceSink>("station", *this),
        FamilySink<INmeaDeviceSink>("nmea", *this) {
    params.deviceType = deviceType;
  }

  ConnectionParams* GetConnectionParams() override { return hasParams ? &params : nullptr; }
  bool Start() override { return false; }

  ConnectionParams params;
  bool hasParams = true;
};

}  // namespace testsupport
