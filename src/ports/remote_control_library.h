#pragma once

#include <cstdint>
#include <memory>

#include "platform/export.h"

// The remote-control library that owns the link to a remote controller and
// offers a text channel ("COM") over it. The library itself is not part of
// this system: the ports call it through this interface, whose calls mirror
// the library's table, and a host installs the implementation it has. Every
// data block carries its length, so a block holding a zero byte goes whole.
namespace vrn::comm::vrn_ports {

// The object the library calls back to move bytes over a Bluetooth link of
// our own; the library may call it from threads of its own.
class SONDREL_API XandelComWorkerBase {
 public:
  virtual ~XandelComWorkerBase();
  // 1 when the link is open.
  virtual int Open() = 0;
  virtual int Reserved();
  virtual void Close() = 0;
  // 1 while the link is open and not stopped.
  virtual int CheckOpen() = 0;
  // The count sent, 0 on failure.
  virtual int Send(const unsigned char* data, unsigned int length) = 0;
  // The count received into buffer (at most length), 0 when none.
  virtual int Receive(unsigned char* buffer, unsigned int length) = 0;
};

class SONDREL_API RemoteControlLibrary {
 public:
  using Handle = std::uint32_t;

  virtual ~RemoteControlLibrary();

  // A connection handle, 0 on failure; needPassword is set to 1 when the
  // controller asks for a password.
  virtual Handle Connect(const char* host, int& needPassword) = 0;
  // 1 when the password is accepted.
  virtual int CheckPassword(Handle connection, const char* password) = 0;
  // A connection handle over the worker's link, 0 on failure.
  virtual Handle ConnectCom(XandelComWorkerBase* worker) = 0;
  // Non-zero when version was set.
  virtual int GetVersion(Handle connection, std::uint16_t& version) = 0;
  // 1 when set.
  virtual int SetWaitTime(Handle connection, std::uint32_t milliseconds) = 0;
  // A COM handle, 0 on failure.
  virtual Handle COMOpen(Handle connection, int mode) = 0;
  // 1 when done.
  virtual int COMStopSurv(Handle com) = 0;
  // 1 when shown on the controller.
  virtual int DispMessage(Handle connection, int kind, const wchar_t* text) = 0;
  // Non-zero when all length bytes were sent.
  virtual int COMSend(Handle com, const unsigned char* data, unsigned int length) = 0;
  // The count of bytes written into buffer, never more than capacity; 0 when
  // nothing came within timeoutMs, negative on failure. What does not fit
  // stays for the next call.
  virtual int COMRecv(Handle com, unsigned char* buffer, unsigned int capacity, std::uint32_t timeoutMs) = 0;
  // Non-zero when closed.
  virtual int COMClose(Handle com) = 0;
  // Non-zero when disconnected.
  virtual int Disconnect(Handle connection) = 0;
  // Non-zero while connected.
  virtual int ConnectCheck(Handle connection) = 0;
  // Non-zero while the line is up.
  virtual int LineCheck(Handle connection) = 0;
};

// The library in use: the host's, or the absent one, whose connects all
// fail (said once in the trace).
SONDREL_API std::shared_ptr<RemoteControlLibrary> GetRemoteControlLibrary();
// Installs the host's library; null puts the absent one back. A port keeps
// the library it was made with.
SONDREL_API void SetRemoteControlLibrary(std::shared_ptr<RemoteControlLibrary> library);

}  // namespace vrn::comm::vrn_ports
