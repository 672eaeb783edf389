#include "host/TestHooks.h"
