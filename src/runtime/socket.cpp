#include "runtime/socket.h"
