#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bluetooth/vrn_btm_port.h"
#include "platform/export.h"
#include "platform/wake_event.h"
#include "ports/port_address_part.h"
#include "ports/xandel_wifi_port.h"

namespace vrn::comm::vrn_ports {

// What the remote-control library calls to reach the remote controller over
// a Bluetooth link of the device manager. The library may call it from
// threads of its own: sends and receives are serialised each by their own
// lock, and Close takes both (receive first) before the link closes, so no
// transfer is under way as it goes.
class SONDREL_API XandelComWorker : public XandelComWorkerBase {
 public:
  static constexpr std::uint32_t kSendDeadlineMs = 500;
  static constexpr std::uint32_t kReceiveDeadlineMs = 50;

  // Keeps its own copy of the device record; link, when given, opens the
  // port's link instead of the device manager (tests).
  explicit XandelComWorker(const PortAddressPart& device, VrnBtmPort::LinkOpener link = {});
  ~XandelComWorker() override;
  XandelComWorker(const XandelComWorker&) = delete;
  XandelComWorker& operator=(const XandelComWorker&) = delete;

  int Open() override;
  void Close() override;
  int CheckOpen() override;
  int Send(const unsigned char* data, unsigned int length) override;
  int Receive(unsigned char* buffer, unsigned int length) override;

  // Set after every send and by Close; a wait takes it (auto-reset).
  bool WaitForActivity(std::int64_t deadlineNs);

  bool IsStopped() const { return stop_.load() != 0; }
  bool IsOpenFlagSet() const { return open_.load() != 0; }
  std::uint16_t Marker() const { return marker_; }

 private:
  const std::uint16_t marker_ = 24;
  std::atomic<std::int32_t> stop_{1};
  std::atomic<std::int32_t> open_{0};
  platform::WakeEvent activity_;
  const PortAddressPart device_;
  std::recursive_mutex receiveLock_;
  std::recursive_mutex sendLock_;
  VrnBtmPort port_;
};

// The remote-control library's channel to a remote controller it reaches
// over Bluetooth through the worker this port owns.
class SONDREL_API XandelBtPort : public XandelWiFiPort {
 public:
  explicit XandelBtPort(const PortAddressPart& device);
  XandelBtPort(const PortAddressPart& device, std::shared_ptr<RemoteControlLibrary> library,
               VrnBtmPort::LinkOpener link = {});
  ~XandelBtPort() override;

  bool connect();
  XandelComWorker* worker() { return worker_.get(); }

 private:
  std::unique_ptr<XandelComWorker> worker_;
};

}  // namespace vrn::comm::vrn_ports
