#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// The receiver's tracking and measurement set-up, one event per answer, the
// value in wParam and in lParam 1 for a text reply, 0 for an error reply:
// multipath reduction, satellite systems, antenna input, memory size and
// elevation masks. The tracking script's steps "CTrTRACK0" to "CTrTRACK3"
// post WM_APP+5110 with the flags gathered so far (2, 4, 8 and 16 for the
// steps; 1 for a refused first step).
class SONDREL_API CTrackingSetupListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CTrackingSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CTrackingSetupListener() override;

  // True only for the multipath answers, as the receiver's lists ignore it.
  bool handle(CMessageBase* message) override;
  std::uint32_t getTrackingFlags();

 private:
  std::mutex lock;
  std::uint32_t trackingFlags = 0;
};

SONDREL_API CTrackingSetupListener* CreateTrackingSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
