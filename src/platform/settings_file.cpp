#include "platform/settings_file.h"
