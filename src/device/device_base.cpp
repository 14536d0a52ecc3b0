#include "device/device_base.h"
