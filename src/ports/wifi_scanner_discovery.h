#pragma once

#include <memory>

#include "platform/export.h"
#include "ports/wifi_discovery.h"

// Laser scanners: one socket on port 50000 sends the request to each subnet
// and listens a short while for the two responses, by turns. The socket
// also receives the controller's own request, which is passed over.
namespace vrn::comm {

class SONDREL_API CWiFi_QNBScanner_Available : public CWiFiDevicesAvailableBase {
 public:
  static constexpr unsigned int kSendPeriodMs = 800;
  static constexpr unsigned int kPollTimeMs = 100;
  // How long the responses to one request are awaited.
  static constexpr unsigned int kResponseWaitMs = 100;

  CWiFi_QNBScanner_Available();
  ~CWiFi_QNBScanner_Available() override;

  bool Search(unsigned int timeoutMs) override;
  bool Start(IWiFiDevicesSink* sink, unsigned int timeoutMs) override;
  void Stop() override;
  unsigned short GetRequestPort() override;
  unsigned short GetReplyPort() override;
  unsigned int GetSendPeriod() override { return kSendPeriodMs; }
  bool BuildRequest(unsigned char* buffer, unsigned int& length, const char* localAddress) override;
  // 3 while a message is incomplete, and for the request itself.
  int ParseReply(std::uint32_t sender, const unsigned char* data, unsigned int length) override;
  void ResetParser() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrn::comm
