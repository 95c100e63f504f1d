// Calendar time, its broken-down forms, sleeps, the process clock and the waitable timer, over
// the Linux clocks. The conversions use localtime_r, gmtime_r, timegm and mktime, so they never
// depend on the C library's locale.
//
// Every function may be called from any thread. A timer handle belongs to one owner: setting,
// waiting on and closing one handle from several threads at once is the owner's to serialise.
#pragma once

#include <ctime>

#include "platform/types.h"

// Seconds since 1970-01-01 UTC.
int64_t NerPlatformNow();

// Local and UTC broken-down time of a calendar time; false when the C library cannot convert it.
bool NerPlatformLocalTime(int64_t t, struct tm* out);
bool NerPlatformUtcTime(int64_t t, struct tm* out);

// The calendar time of a broken-down time read as UTC (timegm) or as local time (mktime, which
// also honours and fills tm_isdst); -1 when it cannot be represented.
int64_t NerPlatformMakeTime(struct tm* tm, bool utc);

// The local time of day of this moment with its milliseconds.
struct NerPlatformTimeOfDay {
    int hour, minute, second, millisecond;
};
bool NerPlatformLocalTimeOfDay(NerPlatformTimeOfDay* out);

// Milliseconds since the process started, on the monotonic clock (wraps after 49 days).
uint32_t NerPlatformClockMs();

// Sleeps the whole time on the monotonic clock, also when signals arrive.
void NerPlatformSleepMs(DWORD ms);
// Sleeps, but a signal handled by this thread ends the sleep early: true when it did.
bool NerPlatformSleepMsInterruptible(DWORD ms);

// The waitable timer: manual reset, one shot, on the real-time clock. It wakes a suspended
// machine when the process may use the alarm clock, and otherwise still fires on time while
// the machine runs. Failures give the errno in *err.
HANDLE NerPlatformCreateTimer(int* err);
// Arms the timer for an absolute UTC time in seconds and clears a previous firing; a time in
// the past fires at once.
bool NerPlatformSetTimer(HANDLE timer, int64_t utcSeconds, int* err);
// Waits up to ms (INFINITE: without limit): 1 when the timer has fired (it stays fired until
// it is set again), 0 on time-out, -1 on error.
int NerPlatformWaitTimer(HANDLE timer, DWORD ms);
// The descriptor that becomes readable when the timer fires, for waits on several objects.
int NerPlatformTimerFd(HANDLE timer);
void NerPlatformCloseTimer(HANDLE timer);
