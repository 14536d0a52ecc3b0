#include "runtime/thread.h"
