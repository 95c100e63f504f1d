// The kernel's thread and process ids, as the 32-bit values the system prints and compares.
// Safe from any thread.
#pragma once

#include "platform/types.h"

DWORD NerPlatformThreadId();
DWORD NerPlatformProcessId();
