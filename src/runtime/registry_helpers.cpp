#include "runtime/registry_helpers.h"
