#pragma once

#include <cstdint>
#include <string>

#include "device/receiver_data.h"
#include "platform/export.h"

// One numbering for the satellites of every constellation, as the receiver
// model's lists, the satellite listener and the almanac use it:
//
//   bit  letter  unified    own number
//   1    G       1-37       the same
//   2    R       38-70      unified - 37
//   8    E       71-106     unified - 70
//   4    S       120-158    the same
//   128  I       169-182    unified - 168
//   64   S       183-192    the same
//   32   J       193-202    unified - 192
//   16   C       203-244    own 1-37 at 203-239, own 60-64 at 240-244
//
// SatelliteSystemFlagOf (the unified number's bit, 0 outside the ranges) is
// the device core's, in device/receiver_data.h.

// The unified number of a constellation's own number. BeiDou numbers up to 58
// are placed at own + 202, so 38-58 land at 240-260, beyond the BeiDou range
// and, past 255, beyond an 8-bit number: the receiver numbers them so.
SONDREL_API std::uint32_t UnifiedSatelliteNumber(std::uint32_t systemBit, std::uint32_t ownNumber);

// The constellation's own number of a unified number.
SONDREL_API std::int32_t SatellitePrnOf(std::uint32_t systemBit, std::int32_t unifiedNumber);

// "G", "R", "S", "E", "C", "J", "I"; "U" for no single known bit.
SONDREL_API std::wstring SatelliteSystemLetter(std::uint32_t systemBit);

// The full week of a week number that may have lost its upper bits. The
// window covers weeks 2099 to 3122 (29 March 2020 to 12 November 2039): 0 to
// 50 (and anything below) go to the third 1024-week cycle, 51 to 1023 to the
// second; a week of 1024 or more is taken as full.
SONDREL_API std::int32_t ExpandGpsWeekNumber(std::int32_t week);

// The text of a navigation status code; empty for 33 to 40 and 64 on.
SONDREL_API std::wstring NavigationStatusText(std::uint32_t code);

// Sums over the entries whose constellation key lies inside the mask
// ((key | mask) == mask, so a key of 0 counts under every mask): the
// satellites listed, the available ones (used, or left out by the user or a
// mask while usable) and the used ones.
SONDREL_API std::uint32_t CountSatellitesOfSystems(const ReceiverData::SatUsageMap& counts,
                                                   std::uint32_t mask);
SONDREL_API std::uint32_t CountAvailableSatellitesOfSystems(const ReceiverData::SatUsageMap& counts,
                                                            std::uint32_t mask);
SONDREL_API std::uint32_t CountUsedSatellitesOfSystems(const ReceiverData::SatUsageMap& counts,
                                                       std::uint32_t mask);
