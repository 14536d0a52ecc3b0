#include "receiver/command_line.h"
