#include "receiver/messages.h"
