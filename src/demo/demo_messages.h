#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_simulators.h"
#include "platform/export.h"
#include "receiver/messages.h"

// The messages the demo receiver sends. Each is written as the frame a
// receiver would send and decoded by its own message class, so the model
// sees exactly what a receiver's stream would give it.
namespace demo_messages {

// The frame decoded by the class of its id; null for an id without a class.
SONDREL_API std::unique_ptr<CKVLMessage> DecodeFrame(std::int32_t numericId,
                                                     const std::vector<unsigned char>& frame);

// "RE": the tag and the text of a reply.
SONDREL_API std::unique_ptr<CKVLMessage> MakeReply(std::string_view tag, std::string_view text);

// The epoch, in the order the demo sends it.
SONDREL_API std::unique_ptr<CKVLMessage> MakeTime(std::uint32_t msOfDay);                          // "~~"
SONDREL_API std::unique_ptr<CKVLMessage> MakeGpsTime(std::uint32_t msOfWeek, std::uint16_t week);  // "GT"
SONDREL_API std::unique_ptr<CKVLMessage> MakePosition(double latitudeRad, double longitudeRad, double height,
                                                      std::int32_t solutionType);  // "PG"
SONDREL_API std::unique_ptr<CKVLMessage> MakeDilution(std::int32_t solutionType);  // "DP"
SONDREL_API std::unique_ptr<CKVLMessage> MakeCovariance(const std::array<float, 10>& values,
                                                        std::int32_t solutionType);  // "SP"
SONDREL_API std::unique_ptr<CKVLMessage> MakeSigmas(const std::array<float, 2>& sigmas,
                                                    std::int32_t solutionType);             // "SG"
SONDREL_API std::unique_ptr<CKVLMessage> MakeTiltCompass(const TiltCompassRecord& record);  // "LC"
SONDREL_API std::unique_ptr<CKVLMessage> MakeSatellitesUsed(std::int32_t solutionType);     // "PS"
SONDREL_API std::unique_ptr<CKVLMessage> MakeTimeOffset(std::uint8_t seconds);              // "UO"
SONDREL_API std::unique_ptr<CKVLMessage> MakeAttitude(const MotionRecord& record);          // "sA"
SONDREL_API std::unique_ptr<CKVLMessage> MakeEpochEnd(std::uint32_t sequenceNumber);        // "||"

SONDREL_API std::unique_ptr<CKVLMessage> MakeLinkStatus(const DemoLinkRecord& record);  // "DL"
SONDREL_API std::unique_ptr<CKVLMessage> MakeBaseInfo();                                // "BI"
SONDREL_API std::unique_ptr<CKVLMessage> MakeText();                                    // "TX"
// "RP" for the base position (degrees, metres); the reference-text form when asked.
SONDREL_API std::unique_ptr<CKVLMessage> MakeReferenceStation(double latitude, double longitude,
                                                              double height, bool referenceText);
// "CT" for a place 0..7 of the cycle.
SONDREL_API std::unique_ptr<CKVLMessage> MakeTransformation(int cycle);
// "LH" for the log-history countdown (-1 not logging, 5..1 logging).
SONDREL_API std::unique_ptr<CKVLMessage> MakeLockHistory(int countdown);
SONDREL_API std::unique_ptr<CKVLMessage> MakeGpsSatellites();      // "GS"
SONDREL_API std::unique_ptr<CKVLMessage> MakeGlonassSatellites();  // "NS"
// Almanac frames 0..31 ("GA") and 0..23 ("NA").
SONDREL_API std::unique_ptr<CKVLMessage> MakeGpsAlmanac(int index);
SONDREL_API std::unique_ptr<CKVLMessage> MakeGlonassAlmanac(int index);
inline constexpr int kGpsAlmanacCount = 32;
inline constexpr int kGlonassAlmanacCount = 24;

// The frames sent as they stand.
SONDREL_API std::string_view TextFrame();
SONDREL_API std::string_view GpsSatelliteFrame();
SONDREL_API std::string_view GlonassSatelliteFrame();
// A text frame: id, the body length + 3 as "%03X", the body, "@" and the
// two-digit checksum of everything before it.
SONDREL_API std::string BuildTextFrame(std::string_view id, std::string_view body);
// The binary almanac frames, checksum byte and line end included.
SONDREL_API std::vector<unsigned char> GpsAlmanacFrame(int index);
SONDREL_API std::vector<unsigned char> GlonassAlmanacFrame(int index);
// The "RP" body.
SONDREL_API std::string ReferenceStationBody(double latitude, double longitude, double height,
                                             bool referenceText);

// The accuracy of a solution type carried to a position (radians): the
// "SP" values in message order and the horizontal and vertical sigmas.
struct SONDREL_API DemoAccuracy {
  std::array<float, 10> covariance{};
  std::array<float, 2> sigmas{};
};
SONDREL_API DemoAccuracy AccuracyAt(std::int32_t solutionType, double latitudeRad, double longitudeRad);

// "GT": milliseconds of the GPS week cut to a multiple of the period, from
// UTC (milliseconds since 1970); the week follows when the offset passes it.
SONDREL_API void GpsTimeOf(std::int64_t utcMs, std::uint32_t periodMs, std::uint32_t& msOfWeek,
                           std::uint16_t& week);

}  // namespace demo_messages
