#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/export.h"
#include "ports/port.h"
#include "ports/remote_control_library.h"

namespace vrn::comm::vrn_ports {

// The remote-control library's text channel behind the port interface: the
// library connects to the remote controller over Wi-Fi by host address,
// with a password when the controller asks for one, and opens its channel.
// The port is open while both the connection and the channel are. It is
// used by one driver thread at a time; the handles may be looked at from
// any thread.
class SONDREL_API XandelWiFiPort : public RSPort {
 public:
  using Handle = RemoteControlLibrary::Handle;

  // The longest host and password the library takes, in narrow bytes.
  static constexpr std::size_t kHostLimit = 31;
  static constexpr std::size_t kPasswordLimit = 63;
  static constexpr std::uint32_t kWaitTimeMs = 6000;
  // The channel's open mode over Bluetooth.
  static constexpr int kBluetoothMode = 2;

  // Uses the library installed now.
  XandelWiFiPort();
  explicit XandelWiFiPort(std::shared_ptr<RemoteControlLibrary> library);
  ~XandelWiFiPort() override;

  // Connects to host and opens the channel in mode. A host or password that
  // does not fit, or that holds CR, LF or NUL, is refused before the library
  // is called; the password is never traced.
  bool connect(const std::wstring& host, const std::wstring& password, int mode);

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  // readText with 1 ms.
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  RetCode purge() override;
  void close() override;
  bool isOpen() override;
  unsigned long getLinkHandle() override;
  bool isLinkAlive() override;

  // One receive of the channel: true when bytes came (count says how many,
  // at most size). reserved is not read.
  bool readText(int reserved, unsigned char* buffer, unsigned int size, unsigned int& count,
                std::uint32_t timeoutMs);

 protected:
  // Opens the channel over the connection made; traffic names carry tag.
  bool openRemoteCom(int mode, const char* tag);
  // Takes a connection handle made by a derived connect.
  void setConnection(Handle connection) { connection_.store(connection); }
  RemoteControlLibrary& library() { return *library_; }
  // Serialises connect and close.
  std::recursive_mutex linkLock_;

 private:
  // Disconnects and clears the connection handle.
  void dropConnection();

  std::shared_ptr<RemoteControlLibrary> library_;
  std::atomic<Handle> connection_{0};
  std::atomic<Handle> com_{0};
};

}  // namespace vrn::comm::vrn_ports
