/*
 * Gives each receiver operation a default body, generated from the operation list, so a driver
 * overrides only what it supports.
 */
#include "device/receiver_operations.h"

namespace {

// The defaults take their arguments and do nothing with them.
template <class... T>
void Unused(const T&...) {}

}  // namespace

DataSourcePayload::~DataSourcePayload() = default;

BufferPayload::~BufferPayload() = default;

IReceiverOperations::~IReceiverOperations() = default;

// Parameters and Arguments carry their own parentheses, so "Unused Arguments" becomes a call;
// Result() also compiles for void.
#define SONDREL_RECEIVER_OPERATION(Result, Name, Parameters, Arguments) \
  Result IReceiverOperations::Name Parameters {                         \
    Unused Arguments;                                                   \
    return Result();                                                    \
  }
#include "device/receiver_operations.def"
#undef SONDREL_RECEIVER_OPERATION
