#pragma once

#include "platform/export.h"

// Enters the searching strategies of this layer (serial ports and rates, a
// Bluetooth address) in the device core's strategy table, in place of the
// direct connection.
SONDREL_API void RegisterSearchStrategies();
