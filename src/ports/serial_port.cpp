#include "ports/serial_port.h"
