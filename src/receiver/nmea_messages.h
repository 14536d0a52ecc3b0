#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/export.h"
#include "receiver/messages.h"

// The messages an NMEA-fed receiver hands to the model, one class per
// sentence type, and the epoch state its sentence parser keeps for the whole
// process. The parser fills them; the model and the satellite listeners read
// them on the receiver thread during a dispatch.

class SONDREL_API NmeaMessage : public CKVLMessage {
 public:
  // A message is built by the code that fills it.
  NmeaMessage();
};

class SONDREL_API NmeaTextReply final : public NmeaMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kNmeaText;
  std::int32_t id() const override { return kId; }

  std::string tag;
  std::string body;
};

class SONDREL_API NmeaGgaMessage final : public NmeaMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kNmeaGga;
  std::int32_t id() const override { return kId; }

  double timeOfWeek = 0.0;  // s
  double latitude = 0.0;    // degrees, north positive
  double longitude = 0.0;   // degrees, east positive
  double height = 0.0;      // m above the ellipsoid
  std::int32_t satellitesUsed = 0;
  std::int32_t solutionType = 0;
  std::string text;
};

class SONDREL_API NmeaGstMessage final : public NmeaMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kNmeaGst;
  std::int32_t id() const override { return kId; }

  double timeOfWeek = 0.0;
  double semiMajorError = 0.0;  // standard deviations, m
  double semiMinorError = 0.0;
  double latitudeError = 0.0;
  double longitudeError = 0.0;
  double altitudeError = 0.0;
};

class SONDREL_API NmeaGrsMessage final : public NmeaMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kNmeaGrs;
  std::int32_t id() const override { return kId; }

  double timeOfWeek = 0.0;
  std::uint32_t recomputed = 0;
  std::array<float, 24> residuals{};  // m
  std::uint32_t nonZeroResiduals = 0;
};

class SONDREL_API NmeaGsaMessage final : public NmeaMessage {
 public:
  static constexpr std::uint32_t kNoFix = 1;

  static constexpr std::int32_t kId = message_ids::kNmeaGsa;
  std::int32_t id() const override { return kId; }

  std::uint32_t manualSelection = 0;
  std::uint32_t fixType = kNoFix;  // 2 two-dimensional, 3 three-dimensional
  std::array<std::int32_t, 24> satellites{};
  std::uint32_t satellitesUsed = 0;
  std::uint32_t gpsSatellites = 0;      // numbers 1 to 32
  std::uint32_t sbasSatellites = 0;     // 33 to 64
  std::uint32_t glonassSatellites = 0;  // 65 and above
  float pdop = 0.0F;
  float hdop = 0.0F;
  float vdop = 0.0F;
  std::uint8_t dopValid = 0;
};

class SONDREL_API NmeaGsvMessage final : public NmeaMessage {
 public:
  struct Group {
    std::int32_t sentences = 0;
    std::int32_t sentenceNumber = 0;
    std::int32_t inView = 0;
  };
  struct Satellite {
    std::int32_t number = 0;
    std::int32_t elevation = 0;  // degrees
    std::int32_t azimuth = 0;    // degrees
    std::int32_t snr = 0;        // dB-Hz
  };

  static constexpr std::int32_t kId = message_ids::kNmeaGsv;
  std::int32_t id() const override { return kId; }

  Group gps;
  Group glonass;
  std::uint32_t satellitesInSentence = 0;
  std::array<Satellite, 4> satellites{};
};

class SONDREL_API NmeaRmcMessage final : public NmeaMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kNmeaRmc;
  std::int32_t id() const override { return kId; }

  double timeOfWeek = 0.0;
  std::uint32_t statusValid = 0;
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  double speedKnots = 0.0;
  double speedKmh = 0.0;
  double course = 0.0;  // degrees true
  // km/h; up is always 0.
  double northVelocity = 0.0;
  double eastVelocity = 0.0;
  double upVelocity = 0.0;
  std::int32_t day = 0;
  std::int32_t month = 0;
  std::int32_t year = 0;  // of the century
  double variation = 0.0;
  std::uint32_t modeCode = 0;
  std::uint8_t heightValid = 0;
};

struct NmeaSatelliteSlot {
  std::uint32_t number = 0;
  std::uint8_t present = 1;
  std::uint8_t used = 0;
  std::uint8_t inView = 0;
  std::uint8_t spare = 0;
};

// What the sentences of the current epoch have told. One for the process;
// its readers and writers hold NmeaEpochStateLock(), so that two NMEA-fed
// receivers may decode at once.
struct SONDREL_API NmeaEpochState {
  static constexpr std::size_t kSlots = 96;

  NmeaEpochState();

  std::uint32_t leapSeconds = 16;
  std::uint32_t gpsWeek = 0;
  double timeOfWeek = 0.0;  // ms
  // Slot i holds satellite number i + 1.
  std::array<NmeaSatelliteSlot, kSlots> slots;
  double lastGgaHeight = 0.0;
  double lastGgaTime = 0.0;
  double epochTime = 0.0;  // s of week; 0: none yet
  // Seconds of week.
  double gsvValidUntil = 0.0;
  double gsaValidUntil = 0.0;
  double fixValidUntil = 0.0;
  std::uint8_t gsvDecoded = 0;
  std::uint8_t ggaDecoded = 0;
  std::uint8_t rmcDecoded = 0;
  std::uint8_t gsvGroupComplete = 0;
  std::uint32_t failedPasses = 0;
};

SONDREL_API NmeaEpochState& GetNmeaEpochState();
// Held for short spans only, never across a call into the application.
SONDREL_API std::mutex& NmeaEpochStateLock();

// After the satellites of an epoch are counted: the used flags go; the
// in-view flags go too unless the satellites are still valid and their
// sentence group is not complete; the group-complete flag goes. Takes the
// epoch state's lock.
SONDREL_API void ResetNmeaSatelliteFlags();
