#pragma once

#include <cstdint>

#include "platform/export.h"

namespace vrn::comm::btm {

// A position: degrees, degrees, metres, and which of them are valid.
struct GeoPoint {
  static constexpr std::uint32_t kLatitudeValid = 1u;
  static constexpr std::uint32_t kLongitudeValid = 2u;
  static constexpr std::uint32_t kHeightValid = 4u;

  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  std::uint32_t flags = 0;

  static bool hasHorizontal(std::uint32_t flags) {
    return (flags & (kLatitudeValid | kLongitudeValid)) == (kLatitudeValid | kLongitudeValid);
  }
  static bool hasAll(std::uint32_t flags) {
    return (flags & (kLatitudeValid | kLongitudeValid | kHeightValid)) ==
           (kLatitudeValid | kLongitudeValid | kHeightValid);
  }
};

// The antenna model of the antenna calibration library, as the point set
// uses it. The host supplies it; what it computes is the library's own.
class SONDREL_API IAntennaModel {
 public:
  virtual ~IAntennaModel();
  // Writes the converted form of from into to.
  virtual void convert(const GeoPoint& from, GeoPoint& to) = 0;
  // Adjusts from into to; from and to may be the same point.
  virtual void adjust(const GeoPoint& from, GeoPoint& to) = 0;
  // A height offset, metres.
  virtual double offset() = 0;
};

// A reference point, its converted form and the ground point below it,
// kept in step through the antenna model and the antenna height.
class SONDREL_API GeoPointSet {
 public:
  // All fields zero, no antenna.
  GeoPointSet();

  // The antenna is not owned and may be null.
  void set(const GeoPoint& point, IAntennaModel* antenna, double antennaHeight, std::uint32_t word1,
           std::uint32_t word2);
  // A new ground point; the reference keeps its height above it.
  void update(const GeoPoint& point);
  // reference.height - ground.height when both heights are valid, else 0.
  double heightDelta() const;

  GeoPoint reference;
  GeoPoint converted;
  GeoPoint ground;
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  IAntennaModel* antenna = nullptr;

 private:
  void convertReference();
};

}  // namespace vrn::comm::btm
