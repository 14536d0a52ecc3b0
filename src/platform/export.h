#pragma once

// Marks what libsondrel.so exports; everything else is hidden.
#if defined(SONDREL_BUILDING_LIBRARY)
#define SONDREL_API __attribute__((visibility("default")))
#else
#define SONDREL_API
#endif
