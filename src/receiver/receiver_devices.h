#pragma once

// Gives the device factory the makers of this layer's drivers: the GNSS
// receiver of both receiver types and the machine-control receiver.
// Library start-up calls it.
void RegisterReceiverDevices();
