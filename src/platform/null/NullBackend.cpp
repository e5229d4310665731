#include "platform/null/NullBackend.h"
