#include "api/version.h"

namespace sondrel {

const char* Version() { return SONDREL_VERSION_STRING; }

int VersionNumber() { return SONDREL_VERSION_NUMBER; }

}  // namespace sondrel
