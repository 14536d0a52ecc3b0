#include "runtime/file.h"
