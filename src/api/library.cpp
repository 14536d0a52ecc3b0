#include "api/dev_api.h"
#include "autoconnect/search_strategies.h"
#include "autoconnect/xandel_auto_connect.h"
#include "bluetooth/rc_unit_link.h"
#include "demo/demo_receiver.h"
#include "gnss/almanac_provider.h"
#include "gnss/nmea_receiver.h"
#include "listeners/data_link_listener.h"
#include "listeners/long_range_proxy_connect.h"
#include "listeners/wrapped_echo_listener.h"
#include "platform/module.h"
#include "platform/trace.h"
#include "receiver/receiver_devices.h"
#include "session/session_models.h"
#include "station/total_station.h"

namespace {

// The GNSS session reaches the receiver models of the device API.
class DevApiSessionModels final : public vrn::comm::ISessionModels {
 public:
  IReceiverModel* GetCurrentReceiver(std::uint32_t index) override {
    return DevApi::GetCurrentReceiver(static_cast<int>(index));
  }
  bool IsReceiverCreated(std::uint32_t index) override {
    return DevApi::IsReceiverCreated(static_cast<int>(index));
  }
};

// Each layer above the device core gives the device factory its drivers.
void RegisterDeviceDrivers() {
  RegisterStationDevices();
  RegisterReceiverDevices();
  RegisterNmeaDevices();
  RegisterDemoDevices();
  RegisterSearchStrategies();
  // The bytes a receiver's chunk frames send back go to the first receiver.
  RegisterWrappedEchoListener([] { return DevApi::GetCurrentReceiver(0); });
  // Remote controllers are reached through the remote-control library; a
  // remote unit without the device manager through the vendor's ports.
  RegisterRemoteControlConnectStrategy();
  vrn::comm::vrn_ports::RegisterRcUnitComPorts(&DevApi::GetBluetoothPortB, &DevApi::GetBluetoothPortA);
  // An instrument behind the receiver's long-range link is reached through the first receiver.
  SetProxyReceiverGetter([] { return DevApi::GetCurrentReceiver(0); });
  RegisterLongRangeProxyConnect();
  // The data-link timers and monitors find a receiver's model by its index.
  RegisterDataLinkListener([](std::int32_t index) { return DevApi::GetCurrentReceiver(index); });
  // Never destroyed: a session thread may still ask during exit.
  static DevApiSessionModels& sessionModels = *new DevApiSessionModels;
  vrn::comm::SetSessionModels(&sessionModels);
  // Every almanac provider listens on the main receiver.
  vrn::comm::vrn_gnss::SetAlmanacReceiverGetter([] { return DevApi::GetCurrentReceiver(0); });
}

}  // namespace

// The library's application object: it marks the library's load and unload
// in the trace and keeps the library's own module, from which its texts
// are loaded, while the library is loaded.
class CSondrelApp {
 public:
  bool InitInstance() {
    vrnutils::TraceA("init sondrel.dll");
    module_ = platform::LibraryModule();
    RegisterDeviceDrivers();
    return true;
  }

  int ExitInstance() {
    vrnutils::TraceA("shutdown sondrel.dll");
    module_ = nullptr;
    return 0;
  }

  platform::ModuleHandle Module() const { return module_; }

 private:
  platform::ModuleHandle module_ = nullptr;
};

namespace {

// Constant-initialised and trivially destroyed, so it is whole whenever the
// loader runs the two functions below.
constinit CSondrelApp theApp;

__attribute__((constructor)) void OnLibraryLoad() { theApp.InitInstance(); }
__attribute__((destructor)) void OnLibraryUnload() { theApp.ExitInstance(); }

}  // namespace
