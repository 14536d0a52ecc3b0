/*
 * Feeds a receiver's time, position, RMS and tilt messages to an ElcFilter and hands out the
 * filter's best epoch on request. The handler, the request and the span setting take one lock
 * before they touch the filter, so they may run on different threads.
 */
#include "listeners/position_listener.h"

#include <utility>

#include "platform/trace.h"
#include "receiver/position_messages.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Latitude and longitude come in radians and leave in degrees, so 0.5 becomes about 28.65; the
// height passes unscaled.
GeoPoint PointOf(const CKVLMessage_PG& pg) {
  GeoPoint point;
  point.latitude = pg.getLatitude() * kDegreesPerRadian;
  point.longitude = pg.getLongitude() * kDegreesPerRadian;
  point.height = pg.getHeight();
  return point;
}

}  // namespace

CPositionListener::CPositionListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : filter(ElcFilter::kDefaultMaxSpan), context(context) {
  this->sink = std::move(sink);
}

CPositionListener::~CPositionListener() = default;

bool CPositionListener::handle(CMessageBase* message) {
  if (message == nullptr) {
    vrnutils::ReportGuardFailure("RTListeners\\PositionListener", __LINE__, "message", "is null.");
    return false;
  }
  std::scoped_lock guard(lock);
  if (const auto* gt = MessageAs<CKVLMessage_GT>(message)) {
    filter.onEpochTime(gt->getValue0());
  } else if (const auto* pg = MessageAs<CKVLMessage_PG>(message)) {
    filter.onPosition(pg->getSolutionType(), PointOf(*pg));
  } else if (const auto* sg = MessageAs<CKVLMessage_SG>(message)) {
    filter.onPositionRms(sg->getValues()[0], sg->getValues()[1]);
  } else if (const auto* lc = MessageAs<CKVLMessage_LC>(message)) {
    filter.onTilt(ElcDataOf(*lc));
  }
  return true;
}

bool CPositionListener::getBestEpoch(ElcEpochRecord& out, const AntennaRecord* antenna) {
  std::scoped_lock guard(lock);
  const bool found = filter.getBestEpoch(out, antenna);
  // Cleared under the same lock hold as the search, so no message can slip in between and be
  // dropped without having been considered.
  filter.clear();
  return found;
}

void CPositionListener::setMaxSpan(std::int32_t ms) {
  std::scoped_lock guard(lock);
  filter.setMaxSpan(ms);
}

CPositionListener* CreatePositionListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                          std::uint32_t context) {
  return CreateListenerObject<CPositionListener>(std::move(sink), context);
}
