#pragma once

#include <cstdint>
#include <vector>

// What a location provider delivers for one position: the fix, its
// dilutions and accuracies, the movement and the satellites. A provider
// fills it once and shares it read-only; the satellite lists carry their own
// counts.
namespace vrn::location {

struct WinLocData {
  struct SatelliteInView {
    std::uint32_t number = 0;  // 1 to 96 are placed; others end the list
    double elevation = 0.0;    // degrees
    double azimuth = 0.0;      // degrees
    double snr = 0.0;          // dB-Hz
  };

  // Already in the solution-type codes of NmeaQualityToSolutionType: 0 none,
  // 1 autonomous, 2 differential, 3 float, 4 fixed, 6 to 9 themselves.
  std::uint32_t fixQuality = 0;
  bool modeValid = false;
  std::uint32_t modeCode = 0;  // as NmeaModeToCode
  double latitude = 0.0;       // degrees, north positive
  double longitude = 0.0;      // degrees, east positive
  double height = 0.0;         // m
  double pdop = 0.0;
  double hdop = 0.0;
  double vdop = 0.0;
  double horizontalAccuracy = 0.0;  // m
  double verticalAccuracy = 0.0;    // m
  double speedKnots = 0.0;
  double course = 0.0;  // degrees true
  std::vector<SatelliteInView> inView;
  std::vector<std::uint32_t> used;  // satellite numbers
};

}  // namespace vrn::location
