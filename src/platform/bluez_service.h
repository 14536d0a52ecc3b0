#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bluetooth_service.h"
#include "platform/export.h"

// The controller's Bluetooth service over the system's Bluetooth daemon,
// reached through D-Bus ("org.bluez"): the radio from the adapter's
// "Powered", searches through the adapter's discovery, pairing through an
// agent of our own that answers only for the device being paired or
// connected now, and serial links through a serial-port profile of ours,
// whose connected sockets the daemon hands over.
//
// Listeners are called on a notice thread of the service's own (searches,
// servers) or on a link's reader thread (its bytes and end), never on the
// thread that delivers D-Bus replies: a listener may call back into the
// service.
namespace platform {

// The error a D-Bus error name (with its message) stands for, as the
// service reports it: not ready 21, authentication failed or rejected 1244,
// host down 10064, cancelled 1223, "in progress" the retry code 1359, a
// device that is not there 1167, a time-out 1460; "already exists" is 0.
SONDREL_API std::uint32_t BluezErrorCode(const std::string& name, const std::string& message);

// Connects to the bus (empty address: the system bus) and makes the service
// of its first adapter. Empty when the bus cannot be reached, has no
// "org.bluez" or no adapter; why is traced.
SONDREL_API std::shared_ptr<IBluetoothService> MakeBluezService(const std::string& busAddress = {});

// Start-up choice of the classic radio's service: the service of the bus in
// the device settings (`bluetoothBusAddress`; empty: the system bus) when it
// has "org.bluez", else none. Says once in the trace when there is none.
// True when a service was installed.
SONDREL_API bool SelectBluetoothService();

}  // namespace platform
