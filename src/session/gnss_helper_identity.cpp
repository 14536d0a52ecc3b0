#include "session/gnss_helper.h"

// Receiver information and receiver-state queries.

namespace vrn::comm {

void GnssHelper::MapIdentityMessages() {}

void GnssHelper::QueryReceiverCoreState(std::uint32_t) {}

bool GnssHelper::GetReceiverIdentity(ReceiverIdentity&, std::uint32_t) { return false; }

}  // namespace vrn::comm
