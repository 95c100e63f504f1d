#include "platform/clock.h"

#include <sys/time.h>

int64_t NerPlatformNow() {
    return static_cast<int64_t>(::time(nullptr));
}

bool NerPlatformLocalTime(int64_t t, struct tm* out) {
    if (!out)
        return false;
    time_t tt = static_cast<time_t>(t);
    return ::localtime_r(&tt, out) != nullptr;
}

bool NerPlatformLocalTimeOfDay(NerPlatformTimeOfDay* out) {
    struct timespec ts;
    if (!out || ::clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    struct tm tm;
    if (!NerPlatformLocalTime(ts.tv_sec, &tm))
        return false;
    *out = {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
    return true;
}
