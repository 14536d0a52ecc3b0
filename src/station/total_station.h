#pragma once

#include <memory>

#include "device/connection_records.h"
#include "device/device_base.h"
#include "platform/export.h"

// The total-station driver of the instrument family and model code in the
// record's instrument part; null for a family or model without a driver.
// No family is built yet, so every record gives null.
SONDREL_API std::unique_ptr<CComDevice> createTotalStation(const ConnectionParams& params);

// Gives the device factory the maker of the total stations; library start-up
// calls it.
void RegisterStationDevices();
