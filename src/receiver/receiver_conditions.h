#pragma once

#include <cstdint>

#include "device/receiver_caps.h"
#include "platform/export.h"

// The conditions on firmware version, receiver model code and capabilities
// that the receiver's configuration steps share. The option tests pick the
// signals a step sets up from the two option groups of the capabilities.

SONDREL_API bool VersionEquals(const FirmwareVersion& a, const FirmwareVersion& b);
// a <= b: with a the fixed version, "the firmware is a or later".
SONDREL_API bool IsVersionAtMost(const FirmwareVersion& a, const FirmwareVersion& b);
SONDREL_API bool IsFirmwareAtLeast540(const ReceiverCaps& caps);

// An option is chosen when it is set, or when the group is automatic and no
// other option of the group is set; A2 and B2 also need capabilities.
SONDREL_API bool IsOptionSelectedA1(const ReceiverCaps& caps);
SONDREL_API bool IsOptionSelectedA2(const ReceiverCaps& caps);
SONDREL_API bool IsOptionSelectedA3(const ReceiverCaps& caps);
SONDREL_API bool IsOptionSelectedB2(const ReceiverCaps& caps);
SONDREL_API bool IsAnyOptionSelectedA(const ReceiverCaps& caps);

// RTK flag or counter, and not a 1017.
SONDREL_API bool HasRtk(const ReceiverCaps& caps);
SONDREL_API bool IsPppCapable(const ReceiverCaps& caps);
// PPP capable, and both PPP counters above 0 and odd.
SONDREL_API bool IsPppServiceReady(const ReceiverCaps& caps);

// A model that is not one of the older models of the model table.
SONDREL_API bool IsModernReceiverModel(std::int32_t modelCode);
SONDREL_API bool IsModernModelNot1016Or1017(std::int32_t modelCode);
// The receiver has a mask of its own for the log output.
SONDREL_API bool HasLogOutputMask(std::int32_t modelCode);
