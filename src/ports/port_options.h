#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/vrn_string.h"

// The options part of the exported port settings. A Wi-Fi link keeps its
// network credentials here, and the last-used device store saves and reads
// them in this form; the comments give the Wi-Fi meaning of each field.

struct SONDREL_API PortOptionsEntry {
  CVrnStringW text1;       // ssid
  std::int32_t word1 = 0;  // security type
  std::int32_t word2 = 0;  // has a pass phrase (0 or 1)
  CVrnStringW text2;       // pass phrase: a secret, never traced
};

struct SONDREL_API PortOptionsPart {
  std::int32_t word0 = -1;  // instrument brand code; -1: no record
  std::int32_t word1 = -1;  // instrument model code
  std::int32_t word2 = 0;   // device type: 1 GNSS receiver, any other a total station
  std::int32_t word3 = 0;   // has a display name (0 or 1)
  CVrnStringW text;         // display name
  PortOptionsEntry entry;
};
