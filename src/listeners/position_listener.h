#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device/listener.h"
#include "listeners/elc_filter.h"
#include "platform/export.h"

// Collects the epochs of a receiver with a tilt sensor from its GT, PG, SG
// and LC messages. It posts nothing: the application asks for the best
// epoch when it wants a point.
class SONDREL_API CPositionListener : public CRTListener {
 public:
  CPositionListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CPositionListener() override;

  // Takes the four epoch messages into the filter; true for any message but null.
  bool handle(CMessageBase* message) override;

  // The filter's best epoch; the collected epochs are dropped afterwards,
  // whatever the result. The antenna may be null.
  bool getBestEpoch(ElcEpochRecord& out, const AntennaRecord* antenna);
  void setMaxSpan(std::int32_t ms);

 private:
  std::recursive_mutex lock;
  ElcFilter filter;
  // Given at creation; nothing posted carries it, as nothing is posted.
  std::uint32_t context;
};

SONDREL_API CPositionListener* CreatePositionListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                      std::uint32_t context);
