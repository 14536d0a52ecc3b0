#include "gnss/text_helpers.h"

#include <cstdarg>

CVrnStringT<char> vrn_printf(const char* format, ...) {
  CVrnStringT<char> out;
  va_list args;
  va_start(args, format);
  out.FormatV(format, args);
  va_end(args);
  return out;
}
