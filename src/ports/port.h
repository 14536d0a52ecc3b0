#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/export.h"
#include "platform/vrn_string.h"
#include "platform/wake_event.h"
#include "ports/traffic_mask.h"
#include "runtime/async_timer.h"
#include "runtime/byte_source.h"

// The port interface every driver talks to its instrument through: the port
// interface on top of the runtime's byte source, the common base of real
// ports with its traffic observers and trace names, and the null port.
namespace vrn::comm::vrn_ports {

// Receives a port's traffic. Called on the thread that moved the bytes, with
// the port's lock held: it must not block.
class SONDREL_API IPortObserver {
 public:
  virtual ~IPortObserver();
  virtual void onDataSent(const unsigned char* data, unsigned int size) = 0;
  virtual void onDataReceived(const unsigned char* data, unsigned int size) = 0;
};

class SONDREL_API IPort : public IByteSource {
 public:
  enum RetCode { Ok = 0, SetupFailed = 1, NoTime = 2, Timeout = 3, WriteFailed = 4, PortError = 5 };

  virtual RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) = 0;
  virtual RetCode purge() = 0;
  virtual bool isValid();
  virtual int getBaudRate();
  virtual RetCode setBaudRate(int baudIndex);
  virtual RetCode setBaudRateValue(unsigned long rate);
  virtual RetCode setFlowControl(int mode);
  virtual RetCode setParity(int code);
  virtual RetCode setStopBits(int code);
  virtual RetCode setByteSize(int bits);
  virtual RetCode setBreak();
  virtual RetCode clearBreak();
  virtual void addObserver(IPortObserver* observer);
  virtual void removeObserver(IPortObserver* observer);
  virtual void close() = 0;
  virtual bool isOpen() = 0;
  virtual unsigned long getLinkHandle();
  virtual bool isLinkAlive();

  // Waits until input is waiting at the port, `wake` is set or the deadline
  // passes; takes nothing and leaves `wake` as it is. A closed port counts as
  // input, so that the caller looks. A port with nothing to wait on (the
  // null port, a proxy) gives kNoDescriptor at once: the caller polls.
  virtual platform::InputWait waitForInput(const platform::WakeEvent& wake, const AsyncTimer& deadline);

  // Sends bytes of which [maskFrom, maskFrom + maskLength) is a secret (a
  // login, a PIN): the wire gets the real bytes, the trace and the observers
  // see that range masked. A port that wraps another forwards this call.
  virtual RetCode sendSensitive(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                                unsigned int maskFrom, unsigned int maskLength);
};

// The base of every real port.
class SONDREL_API RSPort : public IPort {
 public:
  RSPort();
  ~RSPort() override;
  RSPort(const RSPort&) = delete;
  RSPort& operator=(const RSPort&) = delete;

  void addObserver(IPortObserver* observer) override;
  void removeObserver(IPortObserver* observer) override;
  RetCode sendSensitive(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                        unsigned int maskFrom, unsigned int maskLength) override;

  void setTraceEnabled(bool on);
  // Copies the application's trace switch again.
  void refreshTraceEnabled();
  bool isTraceEnabled() const;

  CVrnStringA sendLogName() const;
  CVrnStringA receiveLogName() const;

  // The process-wide count of port openings; tests read it to predict names.
  static std::uint32_t portCounter();
  static void setPortCounterForTest(std::uint32_t value);

  // The byte that stands for a masked secret byte in traces and observers.
  static constexpr unsigned char kMaskByte = '*';

 protected:
  // Takes the next opening number: names "R_<prefix><n>:" and "W_<prefix><n>:", n in hex.
  void setLogNames(const char* prefix);
  // Reports a block of traffic to the trace and to every observer.
  void notifySent(const unsigned char* data, unsigned int size);
  void notifyReceived(const unsigned char* data, unsigned int size);

  // True while this thread runs a sensitive send on this port: stall and
  // failure lines must then not print the payload.
  bool sendIsSensitive() const;
  // The payload as text for a log line, or "<n bytes, masked>" while sensitive.
  CVrnStringA describeSend(const unsigned char* data, unsigned int size) const;

  mutable std::recursive_mutex portLock_;

 private:
  void notify(bool sent, const unsigned char* data, unsigned int size);

  std::vector<IPortObserver*> observers_;
  std::atomic<bool> trace_;
  // What the trace shows of received and sent secrets.
  std::mutex traceMaskLock_;
  std::unique_ptr<TrafficSecretMask> traceMask_;
  CVrnStringA sendLogName_;
  CVrnStringA receiveLogName_;
};

// The port that refuses everything at once; stands in where no port is connected.
class SONDREL_API NullPort : public IPort {
 public:
  static NullPort* getInstance();

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  int receive(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  RetCode purge() override;
  bool isValid() override;
  int getBaudRate() override;
  RetCode setBaudRate(int baudIndex) override;
  RetCode setBaudRateValue(unsigned long rate) override;
  void close() override;
  bool isOpen() override;
  int bytesWaiting() override;
};

}  // namespace vrn::comm::vrn_ports
