#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "platform/export.h"

// Checks each satellite's measured Doppler against the Doppler the
// receiver's clock drift alone gives on the satellite's carrier. It takes
// the drift (DO), the satellite numbers (SI) and their Doppler values (DC)
// of an epoch, and posts WM_APP+5032 (0, 0) once all three are in; the
// application then computes and reads the results. GLONASS carriers follow
// the frequency channels of the last NS text.
//
// It sits on the model's data list (AddDataListener), which carries DO, SI
// and DC, and on its satellite-status list (AddSatStatusListener) for NS.
// The application owns it: removing it from a list leaves it alive.
class SONDREL_API CFrequencyCheckListener : public CRTListener {
 public:
  // Result codes.
  static constexpr std::uint32_t kNoValue = 0;
  static constexpr std::uint32_t kAbove = 1;   // deviation above +10 Hz
  static constexpr std::uint32_t kBelow = 2;   // below -10 Hz
  static constexpr std::uint32_t kWithin = 3;  // -10 Hz to +10 Hz
  // A Doppler value that carries none.
  static constexpr std::int32_t kNoDoppler = 0x7FFFFFFF;

  explicit CFrequencyCheckListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CFrequencyCheckListener() override;

  // True for DO, SI, DC and NS.
  bool handle(CMessageBase* message) override;
  bool isOwnedByList() override;

  // Drift, satellite numbers and Doppler values are all in.
  bool isReady();
  // Classifies every satellite of the epoch; does nothing unless ready and
  // the numbers and the Doppler values are equally many.
  void computeResults();
  // By unified satellite number, for all but GLONASS; kNoValue when absent.
  std::uint32_t getResult(std::int32_t satellite);
  // By GLONASS unified number - 45; kNoValue when absent.
  std::uint32_t getGlonassResult(std::int32_t key);

  // The GLONASS L1 carrier of frequency channel k: (k + 2848) x 562.5 kHz.
  static double GlonassCarrierHz(std::int32_t channel);

 private:
  std::uint32_t checkSatellite(std::size_t i) const;
  void takeChannels();

  std::recursive_mutex lock;
  std::map<std::int32_t, std::uint32_t> glonassResults;
  std::map<std::int32_t, std::uint32_t> otherResults;
  bool driftReceived = false;
  double drift = 0.0;
  bool numbersReceived = false;
  std::vector<std::int32_t> satelliteNumbers;
  bool dopplerReceived = false;
  std::vector<std::int32_t> dopplerValues;  // 0.0001 Hz
  // The last NS text (whole message and a zero byte), parsed when results
  // are computed, and the channels it gave by unified number.
  std::string glonassText;
  bool glonassTextPending = false;
  std::map<std::int32_t, std::int32_t> glonassChannels;
};

SONDREL_API CFrequencyCheckListener* CreateFrequencyCheckListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink);
