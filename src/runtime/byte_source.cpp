#include "runtime/byte_source.h"

namespace vrn::comm::vrn_ports {

IByteSource::~IByteSource() = default;

int IByteSource::receive(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  return receiveFast(buffer, size, timer);
}

unsigned long IByteSource::waitCommEvent(unsigned long) { return 0; }
bool IByteSource::setCommMask(unsigned long) { return false; }
int IByteSource::bytesWaiting() { return -1; }

}  // namespace vrn::comm::vrn_ports
