#include "device/app_messages.h"

std::uint32_t AppMessage(std::uint32_t offset) {
  if (offset < app_messages::kFirstOffset || offset > app_messages::kLastOffset) return 0;
  return app_messages::kWmApp + offset;
}
