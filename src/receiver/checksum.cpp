#include "receiver/checksum.h"
