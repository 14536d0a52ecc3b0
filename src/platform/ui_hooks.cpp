#include "platform/ui_hooks.h"
