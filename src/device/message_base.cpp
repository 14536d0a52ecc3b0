#include "device/message_base.h"
