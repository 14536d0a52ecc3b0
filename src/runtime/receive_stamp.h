#pragma once

#include <cstdint>

#include "platform/export.h"

// The process-wide time of the last data received from any receiver, in
// ticks of the layer's clock (32-bit milliseconds that wrap).

// Stores the current tick count as the stamp and returns it.
SONDREL_API std::uint32_t stampTickCount();
// Stores a tick the caller has already read (a stream that reads the clock
// once per read of its port, not once per message).
SONDREL_API void StoreReceiveTick(std::uint32_t tick);
// The stamp as last stored; 0 before any data.
SONDREL_API std::uint32_t GetReceiveTick();
// True when more than 2000 ms have passed since the stamp.
SONDREL_API bool IsReceiveIdle();
