#include "device/app_messages.h"

#include <iterator>

// Every identifier is constant-initialised here, in one translation unit, so
// no value depends on the order in which the library's objects are built.
extern "C" {
#define SONDREL_APP_MSG(n) constinit const std::uint32_t WM_APP_##n = app_messages::kWmApp + (n);
// Internal: the library posts these itself and the application never reads them.
#define SONDREL_APP_MSG_KEPT(n) constinit const std::uint32_t WM_APP_##n = app_messages::kWmApp + (n);
#include "device/app_messages.def"
#undef SONDREL_APP_MSG
#undef SONDREL_APP_MSG_KEPT
}

namespace {

// The identifiers by offset, exported or not.
#define SONDREL_APP_MSG(n) &WM_APP_##n,
#define SONDREL_APP_MSG_KEPT(n) &WM_APP_##n,
constinit const std::uint32_t* const kIdentifiers[] = {
#include "device/app_messages.def"
};
#undef SONDREL_APP_MSG
#undef SONDREL_APP_MSG_KEPT

static_assert(std::size(kIdentifiers) == app_messages::kCount);

}  // namespace

std::uint32_t AppMessage(std::uint32_t offset) {
  if (offset < app_messages::kFirstOffset || offset > app_messages::kLastOffset) return 0;
  return *kIdentifiers[offset - app_messages::kFirstOffset];
}
