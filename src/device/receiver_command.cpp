#include "device/receiver_command.h"
