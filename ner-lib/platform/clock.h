// Calendar time and its local broken-down form. The conversion uses localtime_r, so it is
// safe from any thread and never depends on the C library's locale.
#pragma once

#include <ctime>

#include "platform/types.h"

// Seconds since 1970-01-01 UTC.
int64_t NerPlatformNow();

// Local broken-down time of a calendar time; false when the C library cannot convert it.
bool NerPlatformLocalTime(int64_t t, struct tm* out);

// The local time of day of this moment with its milliseconds.
struct NerPlatformTimeOfDay {
    int hour, minute, second, millisecond;
};
bool NerPlatformLocalTimeOfDay(NerPlatformTimeOfDay* out);
