#include "runtime/worker_thread.h"
