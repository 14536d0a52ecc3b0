#include "runtime/socket_helpers.h"
