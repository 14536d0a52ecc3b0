#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "listeners/elc_filter.h"
#include "platform/export.h"

// What the tilt export copies out: whether a record came, and the last one.
struct SONDREL_API ElcTiltRecord {
  std::uint8_t valid = 0;
  ElcData tilt;
};

// Keeps the tilt sensor's last "LC" record and how the receiver answered
// the last power command:
//   "LC"                          WM_APP+5123  (context, 0)
//   "ELCPOWER" reply or error     WM_APP+5124  (context, 0)
// With the tilt trace switch of the device settings on, every record is
// also traced with its angles in degrees.
class SONDREL_API CELCListener : public CRTListener {
 public:
  // RE and ER replies, and LC.
  static constexpr ListId kList = ListId::kReplyLcListener;

  CELCListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CELCListener() override;

  bool handle(CMessageBase* message) override;

  // True until an error reply to the power command, and after a text reply.
  bool getPowerReplyOk();
  ElcTiltRecord& getTiltData(ElcTiltRecord& out);

 private:
  std::recursive_mutex lock;
  std::uint32_t context;
  std::uint8_t tiltValid = 0;
  ElcData tilt;
  std::uint8_t powerReplyOk = 1;
};

// Calibration kinds of the tilt sensor, as the events carry them.
enum ElcCalibrationKind : std::uint32_t {
  kElcCalibrationNone = 0,
  kElcCalibrationLevel = 1,
  kElcCalibrationCompass = 2,
  kElcCalibrationCompassAlignment = 3,
};

// The tilt sensor's calibration replies, one event each; it keeps nothing.
//   "GETCALIBMODE"                WM_APP+5125  (kind of the mode, context)
//   "GETCALIBREMTIME"             WM_APP+5126  (remaining time, context)
//   "GET<kind>TIME"               WM_APP+5127  (kind, context)
//   "GET<kind>FLAG"               WM_APP+5128  (kind | context << 16, 1 for "y")
// Error replies are not looked at; a mode text it does not know is a guard
// failure and posts nothing.
class SONDREL_API CELCCalibrationListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  CELCCalibrationListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CELCCalibrationListener() override;

  bool handle(CMessageBase* message) override;

 private:
  std::uint32_t context;
};

SONDREL_API CELCListener* CreateELCListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                            std::uint32_t context);
SONDREL_API CELCCalibrationListener* CreateELCCalibrationListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                                  std::uint32_t context);
