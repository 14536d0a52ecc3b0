#pragma once

#include <cstdint>

#include "platform/export.h"
#include "receiver/sync_receive_buffer.h"

// The process-wide buffer into which the application writes its latest GGA
// sentence, for the NTRIP mount-point request to send as the rover's position.

inline constexpr unsigned kGgaBufferBytes = 4096;

// Created on first use; never fails.
SONDREL_API CSyncReceiveBuffer* GetGgaBuffer();

// True as soon as the GGA buffer holds something: it looks at once, then
// again after each 100 ms sleep on the layer's clock; false once the time-out
// in ms has passed with the buffer still empty.
SONDREL_API bool WaitForGgaBuffer(std::uint32_t timeoutMs);
