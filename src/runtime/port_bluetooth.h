#pragma once

#include <memory>

#include "platform/bluetooth_service.h"
#include "platform/export.h"
#include "runtime/port_library.h"

// The installed Bluetooth service (platform/bluetooth_service.h) in the port
// library's shape; the factory of port_library.h hands these out. Each is
// empty while no service is installed for the radio.
//
// The service object is an enumerator: Refresh starts a search, which raises
// 1 per device found, then 8 when it ends or 9 when it failed (the next
// Next throws that error; 1223 is a stopped search); Next gives each device
// as an address locator whose channel is its class of device; GetState is 1
// while the radio is on; CallFunction runs the service's named functions.
//
// A device port connects on Open with the PIN of its named operation
// "RegisterForAuthentication" ("PIN"); it raises the buffer notices of
// port_buffers.h, 9 when the link failed and 10 when it ended. A stream
// server raises 7 per incoming link, 9 on an error and 10 when it closed;
// Accept gives the link as an open port; its "RegisterForAuthentication"
// takes "ADDR" and "PIN". Service errors are thrown as CWinException.
namespace portlib {

SONDREL_API std::shared_ptr<IEnumerator> MakeBluetoothEnumerator(platform::BluetoothRadio radio);
// A closed port to the address locator's device, of the classic service.
SONDREL_API std::shared_ptr<IPort> MakeBluetoothPort(const std::shared_ptr<ILocator>& locator);
SONDREL_API std::shared_ptr<IStreamServer> MakeBluetoothServer(const CDeviceLocator& descriptor);

}  // namespace portlib
