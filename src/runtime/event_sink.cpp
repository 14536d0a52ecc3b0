/*
 * Defines the virtual destructor through which receivers are destroyed by base pointer.
 */
#include "runtime/event_sink.h"

namespace vrn::msgs {

IEventSink::~IEventSink() = default;

}  // namespace vrn::msgs
