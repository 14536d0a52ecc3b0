#include "runtime/kernel_objects.h"
