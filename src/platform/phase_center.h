#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/export.h"

// The antenna calibration library's record; the receiver settings define it.
// Here it is only handed on to the computation the host installs.
class AntennaRecord;

// The tilt computation of the closed antenna calibration library. The
// library is not part of this build: by default the terms are 0, so a tilted
// antenna adds no error, and a host that has the library installs it.
namespace phasectr {

// A point as the library takes it: degrees, degrees, metres and a kind word.
struct TiltPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  std::uint32_t kind = 7;
};

// The six tilt angles of the tilt record, radians, in record order.
using TiltAngles = std::array<double, 6>;

// Writes the point corrected for the tilt and the two variance terms (m²)
// the tilt adds at the antenna. The antenna may be null (no calibration).
using TiltTermsFunction =
    std::function<void(const AntennaRecord* antenna, const TiltPoint& position, TiltPoint& corrected,
                       const TiltAngles& angles, double& a, double& b)>;

// Runs the installed computation; without one, corrected is the position and
// both terms are 0.
SONDREL_API void ComputeTiltTerms(const AntennaRecord* antenna, const TiltPoint& position,
                                  TiltPoint& corrected, const TiltAngles& angles, double& a, double& b);

// Installs the host's computation; an empty function restores the default.
SONDREL_API void SetTiltTermsFunction(TiltTermsFunction function);

}  // namespace phasectr
