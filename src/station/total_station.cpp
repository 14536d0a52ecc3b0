#include "station/total_station.h"

std::unique_ptr<CComDevice> createTotalStation(const ConnectionParams&) { return nullptr; }
