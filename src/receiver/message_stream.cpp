#include "receiver/message_stream.h"
