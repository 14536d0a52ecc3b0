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
// while the radio is on; CallFunction runs the service's named functions,
// each "Address" in the service's one form (87 for a text that is no
// address).
//
// A device port connects on Open with the PIN of its named operation
// "RegisterForAuthentication" ("PIN"), on the locator's channel when it is
// one (1 to 30), else on the device's serial-port channel; no lock of the
// port is held meanwhile, and a Close overtakes the connect (Open then
// throws 995). It raises the buffer notices of port_buffers.h, and 9 and 10
// when the link ended: its error (1226 when the device closed it cleanly)
// is thrown by the next Read and Write. Written bytes wait in the send
// buffer until the link takes them. A stream
// server raises 7 per incoming link, 9 on an error and 10 when it closed;
// Accept gives the link as an open port; its "RegisterForAuthentication"
// takes "ADDR" and "PIN". Service errors are thrown as CWinException.
namespace portlib {

SONDREL_API std::shared_ptr<IEnumerator> MakeBluetoothEnumerator(platform::BluetoothRadio radio);
// A closed port to the address locator's device, of the classic service.
SONDREL_API std::shared_ptr<IPort> MakeBluetoothPort(const std::shared_ptr<ILocator>& locator);
SONDREL_API std::shared_ptr<IStreamServer> MakeBluetoothServer(const CDeviceLocator& descriptor);

}  // namespace portlib
