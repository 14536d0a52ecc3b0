#include "session/gnss_helper.h"

// Receiver notes and the state sink.

namespace vrn::comm {

void GnssHelper::MapNotesMessages() {}

void GnssHelper::StartNotesTimer(std::uint32_t) {}

void GnssHelper::StopNotesTimer(std::uint32_t) {}

void GnssHelper::NotifyNoteChange(std::uint32_t) {}

}  // namespace vrn::comm
