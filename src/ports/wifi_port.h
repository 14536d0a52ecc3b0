#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/export.h"
#include "platform/net.h"
#include "platform/vrn_string.h"
#include "ports/port.h"
#include "runtime/ring_buffer.h"

// The ports of instruments on the controller's Wi-Fi network: a TCP
// connection and UDP datagrams, both opened with a dotted IPv4 address and a
// port number.
namespace vrn::comm::vrn_ports {

class SONDREL_API WiFiPortBase : public RSPort {
 public:
  // A purge drains for at most this long and this many bytes, so that an
  // instrument that keeps sending cannot hold the port for ever.
  static constexpr unsigned int kPurgeTimeLimitMs = 1000;
  static constexpr unsigned int kPurgeByteBudget = 64 * 1024;

  // A one-millisecond receiveFast.
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int getBaudRate() override;

  // host is a dotted IPv4 address; no name is looked up.
  virtual bool open(const CVrnStringT<char>& host, unsigned int port) = 0;

  // Waits without the port's lock, so that sends go on meanwhile; a close
  // from another thread ends the wait.
  platform::InputWait waitForInput(const platform::WakeEvent& wake, const AsyncTimer& deadline) override;

 protected:
  // Bytes the port has taken from the socket and not yet handed out (ioLock_ held).
  virtual bool holdsInput() const = 0;
  virtual platform::SOCKET currentSocket() const = 0;
  // Ends every waitForInput under way; each close calls it (ioLock_ held).
  void endWaits();

  // Serialises every operation of the port; a read that waits holds it.
  mutable std::recursive_mutex ioLock_;

 private:
  std::vector<platform::WakeEvent*> waits_;  // of waitForInput; guarded by ioLock_
};

class SONDREL_API CWiFiPort : public WiFiPortBase {
 public:
  static constexpr unsigned int kDefaultConnectTimeoutMs = 10000;
  static constexpr unsigned int kReadAheadSize = 512;

  explicit CWiFiPort(unsigned int connectTimeoutMs = kDefaultConnectTimeoutMs);
  ~CWiFiPort() override;

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  // Reads at most size - 1 bytes from the socket and puts a 0 after them;
  // the thread's wake-up ends a wait for them.
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  RetCode purge() override;
  void close() override;
  bool isOpen() override;
  int bytesWaiting() override;
  bool open(const CVrnStringT<char>& host, unsigned int port) override;
  // The same; a set `cancel` gives the connect up at once (false).
  bool open(const CVrnStringT<char>& host, unsigned int port, const platform::WakeEvent* cancel);

  bool connectSocket(const CVrnStringT<char>& host, unsigned int port,
                     const platform::WakeEvent* cancel = nullptr);
  bool getLocalAddress(CVrnStringT<char>& out);
  bool closeSocket();

 protected:
  bool holdsInput() const override { return readAheadPos_ < readAheadCount_; }
  platform::SOCKET currentSocket() const override { return socket_; }

 private:
  unsigned int connectTimeoutMs_;
  platform::SOCKET socket_ = platform::INVALID_SOCKET;
  unsigned char readAhead_[kReadAheadSize] = {};
  std::uint32_t readAheadCount_ = 0;
  std::uint32_t readAheadPos_ = 0;
};

class SONDREL_API CUdpWiFiPort : public WiFiPortBase {
 public:
  static constexpr std::uint32_t kRingSize = 0x3FFFC;
  static constexpr unsigned int kDatagramSize = 65535;

  CUdpWiFiPort();
  ~CUdpWiFiPort() override;

  // The next byte of the ring; not reported to the observers.
  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  // Collects datagrams until the deadline, then hands out what the ring
  // holds; the thread's wake-up ends the collecting early.
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  RetCode purge() override;
  void close() override;
  bool isOpen() override;
  int bytesWaiting() override;
  bool open(const CVrnStringT<char>& host, unsigned int port) override;

  // Collects the instrument's datagrams into the ring until the deadline
  // passes with none waiting, or `wake` is set; the count of bytes added, -1
  // when closed. A datagram the ring has no room for stays in the socket
  // until it has.
  int internal_receiveFast(const AsyncTimer& timer, const platform::WakeEvent* wake = nullptr);
  bool closeSocket();

 protected:
  bool holdsInput() const override { return ring_.size() > 0; }
  platform::SOCKET currentSocket() const override { return socket_; }

 private:
  static constexpr int kDatagramDropped = -2;

  // One recvfrom into the datagram buffer: the length of the instrument's
  // datagram, kDatagramDropped for anyone else's, -1 after an error.
  int receiveDatagram();
  // Trace lines of dropped datagrams come at most once a second, each with
  // the count dropped since the line before.
  void traceDrop(const char* reason, const sockaddr_in& from, int size);

  platform::SOCKET socket_ = platform::INVALID_SOCKET;
  // The instrument: where sends go and the only sender whose datagrams count.
  sockaddr_in destination_{};
  RingBuffer ring_;
  std::vector<unsigned char> datagram_;
  std::uint32_t dropsSinceLine_ = 0;
  std::int64_t lastDropLineNs_ = 0;
  bool dropLineWritten_ = false;
};

}  // namespace vrn::comm::vrn_ports
