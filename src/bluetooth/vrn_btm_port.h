#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/export.h"
#include "ports/port.h"
#include "ports/port_address_part.h"
#include "runtime/kernel_objects.h"
#include "runtime/port_library.h"

namespace vrn::comm::vrn_ports {

// The port to an instrument over a Bluetooth serial link that the device
// manager opens. Reads wait on the link's data notice; a read that throws,
// or a write that throws or stalls for more than 10 s, repairs the link:
// close, one second's pause, open again with the same record, retry. All
// times are on the layer's clock.
class SONDREL_API VrnBtmPort : public RSPort {
 public:
  using RestoreCallback = std::function<void()>;
  // Where the port gets its link; the device manager's OpenBtPort by default.
  using LinkOpener = std::function<std::shared_ptr<portlib::IPort>(const PortAddressPart&)>;

  // Called at the start of each repair; may be empty.
  explicit VrnBtmPort(RestoreCallback onRestore = {});
  VrnBtmPort(RestoreCallback onRestore, LinkOpener opener);
  ~VrnBtmPort() override;

  // True when the link to the record's device is open. The record's PIN is
  // stored for its address (empty unless the record authenticates with one).
  bool open(const PortAddressPart& device);
  // True when the link is open again; false at once while a repair runs.
  bool restoreConnection();

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  unsigned long waitCommEvent(unsigned long mask) override;
  bool setCommMask(unsigned long mask) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  RetCode purge() override;
  bool isValid() override;
  int getBaudRate() override;
  void close() override;
  bool isOpen() override;
  unsigned long getLinkHandle() override;
  bool isLinkAlive() override;
  bool isReady();

  // How long a send pass may take before the link counts as stalled.
  static constexpr std::int64_t kSendStallMs = 10000;
  static constexpr std::uint32_t kRepairPauseMs = 1000;
  static constexpr int kWritesPerPass = 16;
  static constexpr std::uint32_t kWriteRetryMs = 10;

 private:
  struct ReadTimeouts {
    std::uint32_t readIntervalTimeout = 0;
    std::uint32_t readTotalTimeoutMultiplier = 0;
    std::uint32_t readTotalTimeoutConstant = 0;
    std::uint32_t writeTotalTimeoutMultiplier = 0;
    std::uint32_t writeTotalTimeoutConstant = 0;
  };
  static constexpr std::uint32_t kNoWait = 0xFFFFFFFFU;

  // All with the lock held.
  bool readFileImpl(unsigned char* buffer, unsigned int length, unsigned int& count);
  bool linkIsOpen() const;
  void closeLink();

  std::shared_ptr<portlib::IPort> port_;
  PortAddressPart device_;
  ReadTimeouts readTimeouts_;
  aux_std::COverlapped notice_;  // its event is the data event
  std::shared_ptr<portlib::INoticeSink> noticeSink_;
  std::atomic<int> restoring_{0};
  RestoreCallback onRestore_;
  LinkOpener opener_;
};

}  // namespace vrn::comm::vrn_ports
