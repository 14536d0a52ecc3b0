#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/vrn_string.h"

// Device address of a port and an optional second text.
struct SONDREL_API PortAddressPart {
  // A non-empty text selects the Bluetooth strategy.
  CVrnStringW addressText;
  std::uint8_t hasText2 = 0;
  CVrnStringW text2;
  std::uint8_t flag = 0;

  // Not symmetric: the optional text is judged by this record's flag only,
  // so a set flag here against a clear one there is equal when the texts are.
  bool operator==(const PortAddressPart& other) const;
};
