#include "platform/serial_device.h"
