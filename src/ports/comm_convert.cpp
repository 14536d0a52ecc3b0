#include "ports/comm_convert.h"
