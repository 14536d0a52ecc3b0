#include "runtime/ring_buffer.h"
