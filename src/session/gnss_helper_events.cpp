#include "session/gnss_helper.h"

// Receiver event requests.

namespace vrn::comm {

void GnssHelper::MapEventMessages() {}

}  // namespace vrn::comm
