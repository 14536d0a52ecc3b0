#include "runtime/byte_pipe.h"
