#include "platform/app_settings.h"
