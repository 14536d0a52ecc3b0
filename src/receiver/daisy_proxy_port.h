#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"
#include "ports/port.h"

namespace vrn::comm::vrn_ports {

// The value of three hexadecimal digits, the first the most significant;
// -1 when one is not a digit.
SONDREL_API int ParseHex3(const char* digits);
// "%02X:%02X:%02X:%02X:%02X:%02X", the bytes in order.
SONDREL_API std::wstring FormatMacAddress(const std::uint8_t* bytes);

// Reaches a second device through a GNSS receiver that is connected on the
// wrapped port: open connects the receiver's Bluetooth client to the
// destination (the last-used "Proxy Destination") and puts the receiver in
// daisy mode, where it passes every byte between the wrapped port and that
// client. Once open, the port is a pipe to the wrapped one; all the work is
// in the scripts of open and close. Traffic is reported by the wrapped port.
class SONDREL_API BtakDaisyProxyPort : public RSPort {
 public:
  static constexpr unsigned int kSendDeadlineMs = 7000;
  static constexpr std::uint32_t kAfterSendMs = 50;
  static constexpr unsigned int kReplyLimitMs = 7000;
  static constexpr std::uint32_t kPollMs = 25;
  static constexpr unsigned int kConnectionReportLimitMs = 20000;
  static constexpr std::size_t kScanBufferSize = 512;
  static constexpr std::size_t kMaxPinLength = 16;

  explicit BtakDaisyProxyPort(std::shared_ptr<RSPort> wrapped);
  ~BtakDaisyProxyPort() override;

  // Runs the open script; the result is the new open state. A failed open
  // sends the close script and closes the wrapped port.
  bool open();
  void close() override;
  bool isOpen() override;

  // One scripted command: "%tag%command", then with a tag the reply must
  // hold the tag and not begin with "ER".
  bool send(const std::string& command, const std::string& tag);
  // Reads the receiver's Bluetooth-client reports until one for the
  // destination: true when it says connected, or when none came in time.
  bool waitDestinationReceiverConnectionResult(const std::wstring& destination);

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  unsigned long waitCommEvent(unsigned long mask) override;
  bool setCommMask(unsigned long mask) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  RetCode sendSensitive(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                        unsigned int maskFrom, unsigned int maskLength) override;
  RetCode purge() override;
  bool isValid() override;
  int getBaudRate() override;
  RetCode setBaudRate(int baudIndex) override;
  RetCode setBaudRateValue(unsigned long rate) override;
  RetCode setFlowControl(int mode) override;
  RetCode setParity(int code) override;
  RetCode setStopBits(int code) override;
  RetCode setByteSize(int bits) override;
  RetCode setBreak() override;
  RetCode clearBreak() override;
  unsigned long getLinkHandle() override;
  bool isLinkAlive() override;

 private:
  // secret: the part of command that is a PIN, kept out of every trace.
  bool sendLine(const std::string& command, const std::string& tag, const std::string& secret);
  bool runOpenScript();
  void runCloseScript();

  std::shared_ptr<RSPort> wrapped_;
  bool open_ = false;
};

// Makes the proxy around inner and opens it; null when it did not open.
SONDREL_API std::shared_ptr<RSPort> MakeOpenDaisyProxyPort(const std::shared_ptr<RSPort>& inner);

}  // namespace vrn::comm::vrn_ports
