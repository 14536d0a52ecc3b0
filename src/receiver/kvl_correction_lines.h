#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/vrn_string.h"

// Pieces of the correction set-up lines that need no driver.

// Four times n, rounded up to the next multiple of 10 (4n itself when it is
// one): the period of the reference-station messages for an output period
// of n seconds.
SONDREL_API double RoundUpReferencePeriod(int n);

// The input-mode line of a correction format for the port path, under the
// tag prefix; an empty line for a format without one.
SONDREL_API CVrnStringA BuildInputModeLine(std::int32_t correctionFormat, const char* tagPrefix,
                                           const CVrnStringA& portPath);

