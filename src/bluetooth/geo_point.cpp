#include "bluetooth/geo_point.h"

namespace vrn::comm::btm {

IAntennaModel::~IAntennaModel() = default;

GeoPointSet::GeoPointSet() = default;

// converted already holds what the antenna's convert starts from.
void GeoPointSet::convertReference() {
  if (antenna == nullptr) return;
  antenna->convert(reference, converted);
  converted.height -= antenna->offset();
}

void GeoPointSet::set(const GeoPoint& point, IAntennaModel* antennaModel, double antennaHeight,
                      std::uint32_t firstWord, std::uint32_t secondWord) {
  reference = point;
  antenna = antennaModel;
  converted = point;
  convertReference();
  // The ground point lies below the reference, not below its converted form.
  ground = converted;
  ground.height = reference.height - antennaHeight;
  word1 = firstWord;
  word2 = secondWord;
}

double GeoPointSet::heightDelta() const {
  const bool both =
      (reference.flags & GeoPoint::kHeightValid) != 0 && (ground.flags & GeoPoint::kHeightValid) != 0;
  return both ? reference.height - ground.height : 0.0;
}

void GeoPointSet::update(const GeoPoint& point) {
  const double delta = heightDelta();  // before anything changes
  ground = point;
  reference = point;
  reference.height += delta;
  converted = reference;
  if (antenna != nullptr) antenna->adjust(reference, reference);
  convertReference();
}

}  // namespace vrn::comm::btm
