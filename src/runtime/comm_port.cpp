#include "runtime/comm_port.h"
