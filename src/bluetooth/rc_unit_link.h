#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth/vrn_btm_port.h"
#include "platform/export.h"
#include "ports/port.h"
#include "ports/port_address_part.h"
#include "runtime/ring_buffer.h"

namespace vrn::comm::vrn_ports {

// A reply acknowledges a command when it holds these bytes anywhere.
inline constexpr unsigned char RC_ACK_MARKER[] = {0x02, 0x06, 0x30, 0x38, 0x03};

// Where a Bluetooth unit's serial port is found when the device manager is
// not available: the second vendor driver's port, else the first. The layer
// that knows them installs the two look-ups; until then both give 0.
using RcComPortLookup = int (*)();
SONDREL_API void RegisterRcUnitComPorts(RcComPortLookup portB, RcComPortLookup portA);

// The port to a total station's remote-control unit, a wired COM port or a
// Bluetooth link, opened on demand, with short framed exchanges: a command
// goes out as text, a reply is read up to its end-of-text byte within a
// fixed time. Bytes read past the end of a reply stay for the next read.
// No lock of its own: the driver that embeds it uses it from one thread.
class SONDREL_API RcUnitLink {
 public:
  static constexpr std::uint32_t kReplyLimitMs = 500;
  static constexpr std::uint32_t kByteWaitMs = 10;
  static constexpr std::uint32_t kBluetoothPollPauseMs = 10;
  static constexpr std::uint32_t kSendMsPerCharacter = 120;
  static constexpr std::uint32_t kSendBaseMs = 200;
  static constexpr std::uint32_t kReaderSize = 1024;
  static constexpr std::size_t kAckBufferSize = 50;
  static constexpr int kBluetoothBaudIndex = 9;
  static constexpr std::int32_t kRemoteUnitRole = 202;
  static constexpr unsigned char kEtx = 0x03;

  RcUnitLink();
  virtual ~RcUnitLink();
  RcUnitLink(const RcUnitLink&) = delete;
  RcUnitLink& operator=(const RcUnitLink&) = delete;

  // The text up to its zero, within length x 120 + 200 ms; true when sent.
  virtual bool sendText(const char* text);
  // Up to and including the end-of-text byte, within 500 ms; a zero follows
  // what was stored. At most max - 1 bytes are stored; the count stored.
  virtual int readReply(char* buffer, int max);

  // report: failures are told to the user; flag goes to the device choice.
  bool openRcPort(bool report, bool flag);
  void closeRcPort(bool skip);
  void reopenRcPort(bool skip, bool flag);
  bool ensureRcPortOpen(bool skip);
  // Drops the port; the link is no longer in use.
  void detach();
  bool sendTextThunk(const char* text) { return sendText(text); }

  std::shared_ptr<RSPort> port() const { return port_; }

  static std::uint32_t SendDeadlineMs(std::size_t length);
  // The robotic simulator's step interval for a mode.
  static int RoboticSimStepInterval(bool fast, int mode);

  bool isBluetooth = false;
  bool inUse = false;
  std::int32_t baudIndex = 8;
  std::int32_t rcModelCode = 0;
  std::int32_t rcBrandCode = 0;

 protected:
  explicit RcUnitLink(std::uint32_t readerSize);

  // The shared read: an end-of-text byte (kept) or a line feed (dropped,
  // with carriage returns) ends it.
  int readUntil(char* buffer, int max, bool line);
  // Makes port the link's port, with a fresh reader in front of it.
  void usePort(std::shared_ptr<RSPort> port);

  // The Bluetooth device manager's part of opening.
  virtual bool bluetoothManagerAvailable();
  virtual bool selectBluetoothDevice(PortAddressPart& record, bool flag);
  virtual std::shared_ptr<VrnBtmPort> makeBluetoothPort();

 private:
  bool openManagerPort(bool flag);
  bool openComPort(bool report);

  std::shared_ptr<RSPort> port_;
  std::vector<unsigned char> readerBuffer_;
  std::unique_ptr<BufferedPortReader> reader_;
};

// The dialect-A remote units: replies are lines.
class SONDREL_API RcUnitLinkLines : public RcUnitLink {
 public:
  static constexpr std::uint32_t kLineReaderSize = 50;

  RcUnitLinkLines();

  // readLine.
  int readReply(char* buffer, int max) override;
  // Up to a line feed (not stored); carriage returns are dropped.
  int readLine(char* buffer, int max);
  // Sends and reads one line, which is not looked at.
  virtual bool sendSkipReply(const char* command);
  // Sends, reads the acknowledgement line, then the reply line into out:
  // its count; 0 without an acknowledgement or when the send failed.
  virtual int sendCheckAckRead(const char* command, char* out, int outMax);
};

// The dialect-B remote classes: commands acknowledged, tried twice.
class SONDREL_API RcUnitLinkEtx : public RcUnitLink {
 public:
  static constexpr int kAttempts = 2;

  // What a command sent with an acknowledgement wait came to.
  enum class AckResult { kAcknowledged, kUnacknowledged, kSendFailed };

  // True unless a send failed: a command left unacknowledged after both
  // attempts counts as sent (traced), as the drivers expect.
  virtual bool sendWithAck(const char* command);
  // The same with the outcome told apart.
  AckResult sendWithAckResult(const char* command);
  // After the acknowledgement, the reply into out: its count; 0 otherwise.
  virtual int sendWithAckRead(const char* command, char* out, int outMax);
};

}  // namespace vrn::comm::vrn_ports
