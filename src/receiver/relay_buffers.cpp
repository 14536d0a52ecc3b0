#include "receiver/relay_buffers.h"

namespace {

// Neither buffer is ever destroyed: a thread still writing at exit must not
// find it gone.
CSyncReceiveBuffer* const g_echoSendBuffer = new CSyncReceiveBuffer(kEchoSendBufferBytes, false);

}  // namespace

CSyncReceiveBuffer* getRelayCorrectionsBuffer() {
  static CSyncReceiveBuffer* const buffer = new CSyncReceiveBuffer(kRelayCorrectionsBufferBytes, false);
  return buffer;
}

CSyncReceiveBuffer* GetEchoSendBuffer() { return g_echoSendBuffer; }
