/*
 * Holds the snapshot record's virtual destructor, defined out of line.
 */
#include "device/receiver_state.h"

ReceiverStateRecord::~ReceiverStateRecord() = default;
