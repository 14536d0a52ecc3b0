/*
 * Compares the Doppler value of each satellite with the one expected from the receiver's drift and
 * files a verdict per satellite. handle gathers the drift, the satellite numbers, the Doppler
 * values and the GLONASS list, and posts once the first three are there. computeResults then has
 * to be called to fill the two result maps that the getters read. isReady takes the lock again
 * while handle or computeResults holds it, so the lock must be one that a thread can take twice.
 */
#include "listeners/frequency_check_listener.h"

#include <utility>

#include "device/app_messages.h"
#include "listeners/satellite_info_listener.h"
#include "receiver/data_messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"

namespace {

constexpr double kGpsL1CarrierHz = 1575420000.0;
// GLONASS carriers lie one step apart per channel; 2848 steps make 1602000000 Hz.
constexpr double kGlonassChannelStepHz = 562500.0;
// 1602 MHz in channel steps.
constexpr std::int32_t kGlonassCarrierBase = 2848;
constexpr double kBandHz = 10.0;
// GLONASS results are keyed by satellite number less 45, so satellite 46 is found under key 1.
constexpr std::int32_t kGlonassKeyOffset = 45;

bool IsGlonass(std::int32_t satellite) { return satellite >= 38 && satellite <= 70; }

}  // namespace

CFrequencyCheckListener::CFrequencyCheckListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  this->sink = std::move(sink);
}

CFrequencyCheckListener::~CFrequencyCheckListener() = default;

bool CFrequencyCheckListener::isOwnedByList() { return false; }

bool CFrequencyCheckListener::handle(CMessageBase* message) {
  if (message == nullptr) return false;
  if (const auto* doMessage = MessageAs<CKVLMessage_DO>(message)) {
    std::scoped_lock guard(lock);
    // A fraction of the carrier, not hertz: checkSatellite multiplies it by the carrier frequency.
    drift = doMessage->getValue0();
    driftReceived = true;
    return true;
  }
  if (const auto* si = MessageAs<CKVLMessage_SI>(message)) {
    std::scoped_lock guard(lock);
    // Every SI starts a new cycle, even one that did not decode.
    dopplerReceived = false;
    // An SI that did not decode leaves the earlier numbers in place, but new Doppler values are
    // needed before the next post.
    if (si->isValid()) {
      satelliteNumbers.assign(si->getSatellites().begin(), si->getSatellites().end());
      numbersReceived = true;
    }
    return true;
  }
  if (const auto* dc = MessageAs<CKVLMessage_DC>(message)) {
    bool ready = false;
    {
      std::scoped_lock guard(lock);
      dopplerValues.clear();
      // The words carry signed values, so they are converted back before negative Dopplers are
      // used.
      for (std::uint32_t value : dc->getValues()) dopplerValues.push_back(static_cast<std::int32_t>(value));
      dopplerReceived = true;
      ready = isReady();
    }
    // ready was worked out under the lock; the post itself is made after the lock is released.
    if (ready) post(AppMessage(5032), 0, 0);
    return true;
  }
  // The class alone is not enough here; the id must also be that of NS.
  if (const auto* text = MessageAs<CKVLMessage_WS>(message);
      text != nullptr && text->id() == message_ids::kNS) {
    std::scoped_lock guard(lock);
    glonassText.assign(text->getFrameCopy().begin(), text->getFrameCopy().end());
    glonassText.push_back('\0');
    // Parsing waits until results are computed, so an NS replaced before then is never parsed.
    glonassTextPending = true;
    return true;
  }
  return false;
}

bool CFrequencyCheckListener::isReady() {
  std::scoped_lock guard(lock);
  return driftReceived && dopplerReceived && numbersReceived;
}

double CFrequencyCheckListener::GlonassCarrierHz(std::int32_t channel) {
  // Channel -7 gives 2841 * 562500 = 1598062500 Hz.
  return static_cast<double>(channel + kGlonassCarrierBase) * kGlonassChannelStepHz;
}

void CFrequencyCheckListener::takeChannels() {
  // Lock held. Without a new text the channels of the last one stay in use; with one they are
  // replaced as a whole.
  if (!glonassTextPending) return;
  glonassTextPending = false;
  SatelliteInfoList satellites;
  ParseSatelliteList(glonassText, 2, satellites);
  glonassChannels.clear();
  for (const SatelliteInfo& satellite : satellites)
    glonassChannels[satellite.number] = satellite.frequencyChannel;
}

// The index must be valid in both lists, which computeResults ensures by comparing their sizes
// first.
std::uint32_t CFrequencyCheckListener::checkSatellite(std::size_t i) const {
  const std::int32_t doppler = dopplerValues[i];
  if (doppler == kNoDoppler) return kNoValue;
  const std::int32_t satellite = satelliteNumbers[i];
  double carrier = kGpsL1CarrierHz;
  if (IsGlonass(satellite)) {
    // A satellite the last NS did not list is taken on channel 0.
    const auto found = glonassChannels.find(satellite);
    carrier = GlonassCarrierHz(found != glonassChannels.end() ? found->second : 0);
  }
  // In 0.0001 Hz; divided, so that whole hertz come out exact at the band's edges.
  const double deviation = drift * carrier - static_cast<double>(doppler) / 10000.0;
  // For GPS, drift 1e-6 expects 1575.42 Hz. A Doppler of 15700000 is 1570 Hz, off by 5.42 and
  // within; 15600000 is off by 15.42 and above. A deviation of exactly 10 Hz is within.
  if (deviation < -kBandHz) return kBelow;
  if (deviation > kBandHz) return kAbove;
  return kWithin;
}

void CFrequencyCheckListener::computeResults() {
  std::scoped_lock guard(lock);
  // Checked again because a new SI may have come since the post. When the check fails, the
  // previous results remain.
  if (!isReady() || satelliteNumbers.size() != dopplerValues.size()) return;
  takeChannels();
  glonassResults.clear();
  otherResults.clear();
  for (std::size_t i = 0; i < satelliteNumbers.size(); ++i) {
    const std::int32_t satellite = satelliteNumbers[i];
    const std::uint32_t code = checkSatellite(i);
    if (IsGlonass(satellite))
      glonassResults[satellite - kGlonassKeyOffset] = code;
    else
      otherResults[satellite] = code;
  }
}

std::uint32_t CFrequencyCheckListener::getResult(std::int32_t satellite) {
  std::scoped_lock guard(lock);
  const auto found = otherResults.find(satellite);
  // kNoValue stands both for a satellite without a result and for one whose Doppler was missing.
  // GLONASS satellites are not in this map.
  return found != otherResults.end() ? found->second : kNoValue;
}

std::uint32_t CFrequencyCheckListener::getGlonassResult(std::int32_t key) {
  std::scoped_lock guard(lock);
  const auto found = glonassResults.find(key);
  return found != glonassResults.end() ? found->second : kNoValue;
}

CFrequencyCheckListener* CreateFrequencyCheckListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CFrequencyCheckListener>(std::move(sink));
}
