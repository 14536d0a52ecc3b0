/*
 * Assembles epochs from separately arriving parts and chooses the one with the smallest error.
 * onEpochTime opens an epoch; onTilt, onPosition and onPositionRms each mark their part with the
 * open time and call checkEpochEnd, which stores the epoch once the marks agree. getBestEpoch then
 * scores the stored epochs and copies out the winner. The filter has no lock of its own, so
 * callers must keep calls from overlapping.
 */
#include "listeners/elc_filter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/phase_center.h"
#include "platform/trace.h"
#include "receiver/position_messages.h"

namespace {

// 7 * 24 * 3600 * 1000 ms, where the time of week starts again at 0.
constexpr std::int32_t kWeekMs = 604800000;
constexpr std::size_t kReservedEpochs = 10;

// toReceiverData copies the whole struct into this block, so the two sizes must stay equal.
static_assert(sizeof(ElcData) == std::tuple_size_v<decltype(ReceiverData::lcBlock)>);

phasectr::TiltPoint TiltPointOf(const GeoPoint& point) {
  return {point.latitude, point.longitude, point.height, point.word};
}

phasectr::TiltAngles AnglesOf(const ElcData& tilt) {
  return {tilt.angle1, tilt.angle2, tilt.angle3, tilt.angle4, tilt.angle5, tilt.angle6};
}

}  // namespace

ElcData ElcDataOf(const CKVLMessage_LC& lc) {
  ElcData tilt;
  tilt.status = lc.getValue0();
  // The first three angles arrive as the words of their floats.
  tilt.angle1 = std::bit_cast<float>(lc.getWords()[0]);
  // bit_cast keeps the bits as they are; a plain conversion would turn the word into a number of
  // that size.
  tilt.angle2 = std::bit_cast<float>(lc.getWords()[1]);
  tilt.angle3 = std::bit_cast<float>(lc.getWords()[2]);
  tilt.value = lc.getValue4();
  tilt.angle4 = lc.getFloats()[0];
  tilt.angle5 = lc.getFloats()[1];
  tilt.angle6 = lc.getFloats()[2];
  return tilt;
}

// ---- Epoch record -------------------------------------------------------------

ElcEpochRecord::ElcEpochRecord() = default;

void ElcEpochRecord::toReceiverData(ReceiverData& out) const {
  out.SetPositionBlock(solutionType, position);
  std::memcpy(out.lcBlock.data(), &tilt, sizeof tilt);
  out.lcValid = 1;
  out.SetAccuracy(horizontalRms, verticalRms);
  out.msOfWeek = time;
}

// ---- Filter ---------------------------------------------------------------------

ElcFilter::ElcFilter() : ElcFilter(kDefaultMaxSpan) {}

ElcFilter::ElcFilter(std::int32_t maxSpan) : maxSpan(maxSpan) { epochs.reserve(kReservedEpochs); }

void ElcFilter::onEpochTime(std::uint32_t time) {
  // The old part values stay in their members, but without a matching stamp they cannot enter the
  // new epoch.
  currentTime = time;
  tiltStamp = kNoTime;
  positionStamp = kNoTime;
  rmsStamp = kNoTime;
}

void ElcFilter::onTilt(const ElcData& data) {
  // With no epoch open this stamps kNoTime, and checkEpochEnd then stops at its first test.
  tiltStamp = currentTime;
  tilt = data;
  checkEpochEnd();
}

void ElcFilter::onPosition(std::uint32_t type, const GeoPoint& point) {
  positionStamp = currentTime;
  position = point;
  solutionType = type;
  checkEpochEnd();
}

void ElcFilter::onPositionRms(double horizontal, double vertical) {
  rmsStamp = currentTime;
  horizontalRms = horizontal;
  verticalRms = vertical;
  checkEpochEnd();
}

bool ElcFilter::isTiltStatusValid(std::uint8_t status) {
  // 0x05 passes; 0x04 fails because bits 0 and 1 are clear, and 0x21 because bit 5 is set.
  return (status & 0xE0) == 0 && (status & 0x03) != 0;
}

void ElcFilter::checkEpochEnd() {
  // The kNoTime test has to be there: after an epoch closes, the time and the stamps are all
  // kNoTime and would otherwise count as a match.
  if (currentTime == kNoTime || tiltStamp != currentTime || positionStamp != currentTime ||
      rmsStamp != currentTime)
    return;
  if (epochs.size() >= 2) {
    const std::uint32_t first = epochs.front().time;
    const std::uint32_t last = epochs.back().time;
    std::int32_t span = static_cast<std::int32_t>(last - first);
    // First 604799000 and last 1000 differ by -604798000; adding a week gives the true 2000 ms.
    if (span < 0) span += kWeekMs;  // the week rolled over between them
    // The span is taken over the epochs already stored. After clearing, the epoch just completed
    // is still added below and starts the new list.
    if (span >= maxSpan) {
      vrnutils::TraceA("Epoch end skipped. first: %d last: %d count: %d; ", static_cast<int>(first),
                       static_cast<int>(last), static_cast<int>(epochs.size()));
      epochs.clear();
    }
  }
  if (isTiltStatusValid(tilt.status)) {
    ElcEpochRecord record;
    record.time = currentTime;
    record.tilt = tilt;
    record.position = position;
    record.solutionType = solutionType;
    record.horizontalRms = horizontalRms;
    record.verticalRms = verticalRms;
    epochs.push_back(record);
  }
  // Closed even when the tilt was refused, so a part repeated before the next time cannot store
  // the same epoch again.
  currentTime = kNoTime;
  tiltStamp = kNoTime;
  positionStamp = kNoTime;
  rmsStamp = kNoTime;
}

bool ElcFilter::getBestEpoch(ElcEpochRecord& out, const AntennaRecord* antenna) {
  if (epochs.size() < 2) return false;
  vrnutils::TraceA("ElcFilter data first: %d last: %d count: %d; ", static_cast<int>(epochs.front().time),
                   static_cast<int>(epochs.back().time), static_cast<int>(epochs.size()));
  std::size_t best = 0;
  // Starting from the largest double lets any ordinary score win the first comparison.
  double bestScore = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    const ElcEpochRecord& epoch = epochs[i];
    // Fresh terms for each epoch, so that none is scored with another's tilt.
    double a = 0.0;
    double b = 0.0;
    phasectr::TiltPoint corrected;
    phasectr::ComputeTiltTerms(antenna, TiltPointOf(epoch.position), corrected, AnglesOf(epoch.tilt), a, b);
    const double score =
        std::sqrt(epoch.horizontalRms * epoch.horizontalRms + epoch.verticalRms * epoch.verticalRms + a + b);
    // The strict comparison keeps the earlier epoch on a tie. With RMS values 0.03 and 0.04 and
    // both tilt terms 0, the score is 0.05.
    if (score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  vrnutils::TraceA("best pos: %d rms: %f", static_cast<int>(best), bestScore);
  // The list is not emptied, so another call with a different antenna can score the same epochs.
  out = epochs[best];
  return true;
}

void ElcFilter::clear() {
  currentTime = kNoTime;
  tiltStamp = kNoTime;
  positionStamp = kNoTime;
  rmsStamp = kNoTime;
  // maxSpan is kept; only clearing the data is wanted here.
  epochs.clear();
}

void ElcFilter::setMaxSpan(std::int32_t ms) {
  if (ms == maxSpan) return;
  maxSpan = ms;
  epochs.clear();
}
