#include "ports/wifi_port.h"
