#pragma once

#include "platform/export.h"
#include "receiver/sync_receive_buffer.h"

// The process-wide buffers that carry other devices' bytes past the receiver
// stream: corrections relayed out of the receiver's chunk frames, and the
// frames going back to the receiver.

inline constexpr unsigned kRelayCorrectionsBufferBytes = 4096;
inline constexpr unsigned kEchoSendBufferBytes = 16384;

// The corrections taken out of the receiver stream, for the ports' corrections
// relay to read. Created on the first call; never fails.
SONDREL_API CSyncReceiveBuffer* getRelayCorrectionsBuffer();

// The chunk frames waiting to be sent to the first receiver. Created when the
// library loads; never fails.
SONDREL_API CSyncReceiveBuffer* GetEchoSendBuffer();
