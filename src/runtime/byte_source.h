#pragma once

#include "platform/export.h"
#include "runtime/async_timer.h"

namespace vrn::comm::vrn_ports {

// What a reader of bytes needs of a port: the ports implement it, and so do
// the buffers that sit in front of one.
class SONDREL_API IByteSource {
 public:
  virtual ~IByteSource();
  virtual bool receiveByte(unsigned char* byte, const AsyncTimer& timer) = 0;
  virtual int receiveImmediately(unsigned char* buffer, unsigned int size) = 0;
  virtual int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) = 0;
  virtual int receive(unsigned char* buffer, unsigned int size, const AsyncTimer& timer);
  virtual unsigned long waitCommEvent(unsigned long mask);
  virtual bool setCommMask(unsigned long mask);
  // Received bytes a read would return at once, left in place; -1 when the
  // source cannot tell. The device loop asks it so that input ends an idle wait.
  virtual int bytesWaiting();
};

}  // namespace vrn::comm::vrn_ports
