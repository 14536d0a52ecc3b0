#pragma once

#include "device/gnss_settings.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// "{W84,<N|S>dd.ddddddddddd0m0s,<E|W>ddd.ddddddddddd0m0s,+h.hhhhh}": the
// hemisphere letters carry the signs (zero is north and east), degrees at
// least 14 and 15 characters wide, the longitude zero-padded. The same in
// any locale.
SONDREL_API CVrnStringA FormatWgs84Position(double latitude, double longitude, double height);

SONDREL_API CVrnStringW GetAntennaRecordName(const AntennaRecord& antenna);
