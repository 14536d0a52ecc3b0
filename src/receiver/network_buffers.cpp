#include "receiver/network_buffers.h"

#include <algorithm>

#include "platform/clock.h"

CSyncReceiveBuffer* GetFirstNetworkBuffer() {
  static CSyncReceiveBuffer buffer(kNetworkBufferBytes, false);
  return &buffer;
}

CSyncReceiveBuffer* GetSecondNetworkBuffer() {
  static CSyncReceiveBuffer buffer(kNetworkBufferBytes, false);
  return &buffer;
}

CSyncReceiveBuffer* GetThirdNetworkBuffer() {
  static CSyncReceiveBuffer buffer(kNetworkBufferBytes, true);
  return &buffer;
}

CSyncReceiveBuffer* GetReceiverDataBuffer(int receiver) {
  static CSyncReceiveBuffer first(kNetworkBufferBytes, false);
  static CSyncReceiveBuffer second(kNetworkBufferBytes, false);
  if (receiver == 0) return &first;
  if (receiver == 1) return &second;
  return nullptr;
}

bool WaitForNetworkData(unsigned milliseconds) {
  constexpr unsigned kPollMs = 100;
  for (unsigned waited = 0;; waited += kPollMs) {
    if (!GetFirstNetworkBuffer()->IsEmpty()) return true;
    if (waited >= milliseconds) return false;
    platform::Sleep(std::min(kPollMs, milliseconds - waited));
  }
}
