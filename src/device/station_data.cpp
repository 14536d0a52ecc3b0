#include "device/station_data.h"

CStationDataMessage::CStationDataMessage() { valid = true; }

std::int32_t CStationDataMessage::id() const { return kId; }
