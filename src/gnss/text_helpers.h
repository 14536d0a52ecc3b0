#pragma once

#include "platform/export.h"
#include "platform/vrn_string.h"

// The formatter the library builds its narrow texts with. The wide string's
// concatenations (string + text, text + string, string + string) are the
// string class's own operator+.

// A new narrow string holding the printf-style text (locale-independent;
// "%ls" writes wide text as UTF-8).
SONDREL_API CVrnStringT<char> vrn_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
