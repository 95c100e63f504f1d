// Time values of the system: seconds since 1970-01-01 UTC, no leap seconds, signed 64-bit in
// memory and unsigned 32-bit in file records, protocol fields and the waitable timer; 0 means
// "no time". Here are their broken-down forms (refused after 2037-12-31 00:00:00 UTC, so every
// text form fails for later times), the Windows file times of stored records, the texts the
// log, the locale and the HTTP and ISO 8601 protocols use, the sleeps and the waitable timer
// that starts scheduled jobs.
//
// Every function is reentrant: the broken-down conversions use localtime_r, gmtime_r, timegm and
// mktime, and nothing calls setlocale. A waitable timer handle belongs to one owner.
#pragma once

#include <ctime>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The latest time the broken-down conversions accept: 2037-12-31 00:00:00 UTC.
constexpr int64_t kNerLatestTime = 2145830400;

// 100-nanosecond intervals from 1601-01-01 UTC to 1970-01-01 UTC.
constexpr uint64_t kNerFileTimeEpoch = 116444736000000000ull;

// --- conversions ------------------------------------------------------------------------------

// Month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-59, year from 1900; a field out of
// range is reported and the conversion goes on (the C library carries it over). isDst -1 lets
// the system decide for local time. The result, also stored in tOut, is -1 (reported) when the
// time cannot be represented.
int64_t NerMakeTime(int64_t& tOut, bool bUtc, int year, int month, int day, int hour, int minute, int second,
                    int isDst);

// Local broken-down time of t; null when out is null (reported), when t is after the latest
// accepted time, or when the system cannot convert it.
struct tm* NerTimeToTm(int64_t t, struct tm* out);
struct tm* NerTimeToTmUtc(int64_t t, struct tm* out);

// Windows file times: 0 stays 0; times before 1970 give 0 and times beyond the 32-bit range
// give 4294967295, both reported.
uint32_t NerFileTimeToTime32(uint64_t fileTime);
uint32_t NerFileTimeToTime32Ex(uint64_t fileTime, bool bDstFix);
uint64_t NerTime32ToFileTime(uint32_t t);
uint64_t NerTime32ToFileTimeEx(uint32_t t, bool bDstFix);

// The daylight-saving fix of volumes that keep local times: shifts by the hour that the
// daylight-saving state of this moment and of t differ by. The At forms take "this moment" as
// an argument.
int64_t NerDstFixFromFileTime(int64_t t);
int64_t NerDstFixToFileTime(int64_t t);
int64_t NerDstFixFromFileTimeAt(int64_t t, int64_t now);
int64_t NerDstFixToFileTimeAt(int64_t t, int64_t now);

// --- texts -------------------------------------------------------------------------------------

// strftime pattern in local time (bLocal) or UTC: "(null-time)" for 0, "(bad-time-1)" when the
// broken-down conversion fails, "(bad-time-2)" when the text is empty or would not fit 128
// characters.
void NerTimeToString(CStringW& sOut, int64_t t, const char16_t* pattern, bool bLocal);
// "%Y-%m-%d %H:%M:%S" in local time: the log's timestamp.
void NerTimeToText(CStringW& sOut, int64_t t);
// The pattern in local time or UTC into fewer than 128 characters; empty when the pattern is
// null, the conversion fails or the text does not fit. Time 0 is formatted like any other.
void NerFormatTime(int64_t t, CStringW& sOut, const char16_t* pattern);
void NerFormatTimeUtc(int64_t t, CStringW& sOut, const char16_t* pattern);
// The fixed time stamps in local time, with NerTimeToString's texts for 0 and failures:
// "%H%M%S" (the time before each log line the sync view shows) and "%y%m%d-%H%M%S" (the
// %TSTART% and %TFINISH% of job scripts and mails).
CStringW NerTimeToTextHMS(int64_t t);
CStringW NerTimeToTextStamp(int64_t t);
// Short date and time of the user's locale (the LC_* and LANG environment), joined by one
// space; empty for 0 and when the conversion fails.
void NerFormatDateTime(CStringW& sOut, int64_t t);
// "1994-11-06T08:49:37.000Z".
bool NerFormatIsoTime(uint32_t t, CStringA& sOut, CStringW& sErr);
// "Sun, 06 Nov 1994 08:49:37 GMT".
bool NerFormatHttpDate(uint32_t t, CStringA& sOut, CStringW& sErr);
// An RFC 1123 date (zone GMT, UTC or a whole-hour offset such as +0100) or an ISO 8601 UTC
// time; failures have code 9, a date in any other zone among them ("bad time zone in date: ").
bool NerParseHttpDate(const char* text, int64_t& tOut, DWORD& eErr, CStringW& sErr);
// True for 0 and for times up to the latest accepted time.
bool NerCheckTimeRange(uint32_t t, CStringW& sErr);

// --- waits and timers ----------------------------------------------------------------------

void NerSleepMs(DWORD ms);
void NerSleepSeconds(DWORD seconds);
// Non-zero (WAIT_IO_COMPLETION) when a signal handled by this thread ended the sleep early.
DWORD NerSleepSecondsAlertable(DWORD seconds);
// Sleeps in steps of one second (at least one step) and asks the sink after each whether to
// stop: false with its code and text when it says so.
bool NerSleepWithStopCheck(int seconds, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
void NerTimeAfter(int64_t& tOut, int64_t seconds);
// Milliseconds since the process started.
uint32_t NerClock();

constexpr DWORD WAIT_IO_COMPLETION = 0xC0;

// A manual-reset, one-shot timer on the real-time clock that may wake a suspended machine. The
// handle must be null before creation and is null again after closing.
bool NerCreateWaitableTimer(HANDLE& hTimer, DWORD& eErr, CStringW& sErr);
// Arms the timer for the absolute UTC time (its low 32 bits) and clears an earlier firing.
bool NerSetWaitableTimer(HANDLE& hTimer, int64_t t, DWORD& eErr, CStringW& sErr);
void NerCloseWaitableTimer(HANDLE& hTimer);

} // namespace NER

using NER::NerCheckTimeRange;
using NER::NerClock;
using NER::NerCloseWaitableTimer;
using NER::NerCreateWaitableTimer;
using NER::NerDstFixFromFileTime;
using NER::NerDstFixFromFileTimeAt;
using NER::NerDstFixToFileTime;
using NER::NerDstFixToFileTimeAt;
using NER::NerFileTimeToTime32;
using NER::NerFileTimeToTime32Ex;
using NER::NerFormatDateTime;
using NER::NerFormatHttpDate;
using NER::NerFormatIsoTime;
using NER::NerFormatTime;
using NER::NerFormatTimeUtc;
using NER::NerMakeTime;
using NER::NerParseHttpDate;
using NER::NerSetWaitableTimer;
using NER::NerSleepMs;
using NER::NerSleepSeconds;
using NER::NerSleepSecondsAlertable;
using NER::NerSleepWithStopCheck;
using NER::NerTime32ToFileTime;
using NER::NerTime32ToFileTimeEx;
using NER::NerTimeAfter;
using NER::NerTimeToString;
using NER::NerTimeToText;
using NER::NerTimeToTextHMS;
using NER::NerTimeToTextStamp;
using NER::NerTimeToTm;
using NER::NerTimeToTmUtc;
