#pragma once

#include "platform/export.h"
#include "receiver/sync_receive_buffer.h"

// The process-wide buffers into which the network clients put what they
// receive. Each is created on its first call and lives until the process ends.

inline constexpr unsigned kNetworkBufferBytes = 4096;

SONDREL_API CSyncReceiveBuffer* GetFirstNetworkBuffer();
SONDREL_API CSyncReceiveBuffer* GetSecondNetworkBuffer();
// Created frozen.
SONDREL_API CSyncReceiveBuffer* GetThirdNetworkBuffer();
// The buffer of receiver 0 or 1; null for any other index.
SONDREL_API CSyncReceiveBuffer* GetReceiverDataBuffer(int receiver);
// True as soon as the first buffer holds data, looked at every 100 ms on the
// layer's clock; false once the time has passed.
SONDREL_API bool WaitForNetworkData(unsigned milliseconds);
