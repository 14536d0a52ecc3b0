#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// What the Flarix listener has read, as the application copies it out.
struct SONDREL_API FlarixState {
  static constexpr double kNoHeight = -6378137.0;
  static constexpr double kNoRms = 1000.0;

  std::int32_t onOff = 1;      // 0 on, 1 off
  double latitude = 0.0;       // degrees, north positive
  double longitude = 0.0;      // degrees, east positive
  double height = 0.0;         // m; kNoHeight: no position
  double horizontalRms = 0.0;  // m; kNoRms: not valid
  double verticalRms = 0.0;    // m; kNoRms: not valid
  bool onOffReceived = false;
  bool positionReceived = false;
  bool horizontalRmsReceived = false;
  bool verticalRmsReceived = false;
  bool positionValid = false;
  bool horizontalRmsValid = false;
  bool verticalRmsValid = false;
};

// The receiver's answers about its laser-augmented height system:
//   "FLARIX_GET_ONOFF" reply or error   WM_APP+5050 (0, 0) once a state came
//   "FLARIX_GET_NUMMEAS" one integer    WM_APP+5051 (0, the integer)
//   "FLARIX_GET_POS", "_HRMS", "_VRMS"  WM_APP+5050 (0, 0) once all three
//                                       came, and for each one after
// Positions arrive as "{W84,N35d30m36.0s,E139d45m0.0s,42.5}". Only reset
// clears what came.
class SONDREL_API CFlarixListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CFlarixListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CFlarixListener() override;

  bool handle(CMessageBase* message) override;
  // Every member back to its first value.
  void reset();
  FlarixState getState();

 private:
  enum class Result { kNotMine, kTaken, kPost };
  Result take(const class CKVLTextMessage& reply);

  std::mutex lock;
  FlarixState state;
};

// Every "NB" message posts WM_APP+5052 with its body byte 6 in wParam and
// the 32-bit field of body bytes 1 to 4 in lParam.
class SONDREL_API CMessageNBListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kNbListener;

  explicit CMessageNBListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CMessageNBListener() override;

  bool handle(CMessageBase* message) override;
};

SONDREL_API CFlarixListener* CreateFlarixListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CMessageNBListener* CreateMessageNBListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
