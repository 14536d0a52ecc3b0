/*
 * Makes station data messages valid from construction, before the block is filled.
 */
#include "device/station_data.h"

CStationDataMessage::CStationDataMessage() { valid = true; }
