#include "runtime/event_sink.h"
