#pragma once

#include <memory>
#include <mutex>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// Whether an RTK reset tagged "RRTK" was taken: WM_APP+5089, wParam 1 for a
// text reply, 0 for an error reply. Only that exact tag; the driver's own
// reset lines are tagged "RRTKOn" and "RRTKOff".
class SONDREL_API CRrtkListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CRrtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CRrtkListener() override;

  bool handle(CMessageBase* message) override;
};

// One event per answer of the rover-settings query, the setting in wParam
// and lParam 0. The selection method of a multi-base code-differential
// set-up ("CD3" to "CD5", WM_APP+5075) is posted only while the last "CD2"
// said the mode is on.
class SONDREL_API CRoverRtkListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CRoverRtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CRoverRtkListener() override;

  bool handle(CMessageBase* message) override;
  bool isMultiBaseCodeDifferentialOn();

 private:
  std::mutex lock;
  bool multiBaseCodeDifferential = false;
};

SONDREL_API CRrtkListener* CreateRrtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CRoverRtkListener* CreateRoverRtkListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
