#include "platform/stored_value.h"
