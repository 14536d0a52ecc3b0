#include "platform/net.h"
