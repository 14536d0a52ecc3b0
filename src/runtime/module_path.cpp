#include "runtime/module_path.h"
