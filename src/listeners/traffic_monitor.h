#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "platform/export.h"
#include "ports/port.h"
#include "ports/traffic_mask.h"

// Keeps a port's traffic in memory for the application, one escaped text per
// block in either direction, and tells the application after each block.
// Secrets are masked before they are kept. The texts grow until the
// application clears them.
class SONDREL_API CommTrafficMonitor : public CRTListener, public vrn::comm::vrn_ports::IPortObserver {
 public:
  CommTrafficMonitor(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t wParamValue, bool active);
  // A new monitor, or null when it cannot be allocated.
  static CommTrafficMonitor* create(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t wParamValue,
                                    bool active);
  ~CommTrafficMonitor() override;

  void onDataSent(const unsigned char* data, unsigned int size) override;
  void onDataReceived(const unsigned char* data, unsigned int size) override;

  // Every text joined in order; empty when there is none.
  void getText(std::string& out) const;
  // The latest text; empty when there is none.
  void getLastText(std::string& out) const;
  void clear();
  bool isActive() const;
  // Characters held in all texts.
  std::size_t totalLength() const;

  // Handles no receiver message.
  bool handle(CMessageBase* message) override;

 private:
  void onData(bool sent, const unsigned char* data, unsigned int size);

  std::uint32_t wParamValue_;
  bool active_;
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
  std::size_t total_ = 0;
  vrn::comm::vrn_ports::TrafficSecretMask secrets_;
  // The listener base's throttle is not locked, and the two directions may
  // post from different threads.
  std::mutex postLock_;
};
