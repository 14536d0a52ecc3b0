#include "platform/conversions.h"
