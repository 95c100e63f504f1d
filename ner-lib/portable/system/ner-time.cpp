/*
 * Converts times between seconds since 1970, Windows file times, broken-down fields and text, and
 * wraps the platform's sleeps and waitable timers. Conversions to fields go through NerTimeToTm or
 * NerTimeToTmUtc, which hold the upper limit kNerLatestTime, so the formatters and the
 * daylight-saving shifts fail beyond it. Several functions take 0 as "no time" rather than as
 * 1970. Misuse goes to NerAssertReport; failures a caller must handle come back as false with a
 * text, often with a code. A timer handle is created, set and closed in that order, and closing
 * nulls it so that it can be created again.
 */
#include "portable/system/ner-time.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr int kMaxTimeText = 128; // characters, the terminator included

// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), so the order matters. The names are
// fixed English because HTTP dates need them whatever the locale; NerParseHttpDate looks months up
// in the same table.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// strftime of a wide pattern; false when the text is empty or has 128 characters or more.
bool FormatTm(const struct tm& tm, const char16_t* pattern, CStringW& sOut, locale_t locale = nullptr) {
    if (!pattern)
        return false;
    CStringA narrow = NerWideToUtf8(pattern);
    // Four bytes for each character is the most UTF-8 needs, so a text within the character limit
    // also fits here.
    char buffer[kMaxTimeText * 4];
    size_t n = locale ? ::strftime_l(buffer, sizeof buffer, narrow.GetString(), &tm, locale)
                      : ::strftime(buffer, sizeof buffer, narrow.GetString(), &tm);
    // strftime returns 0 both for an empty result and for one that does not fit; the buffer's
    // content is then not usable. sOut is written only on success, so callers choose their own
    // fallback text.
    if (n == 0)
        return false;
    CStringW text = NerUtf8ToWide(CStringA(buffer, static_cast<int>(n)));
    if (text.IsEmpty() || text.GetLength() >= kMaxTimeText)
        return false;
    sOut = text;
    return true;
}

bool DaylightSavingAt(int64_t t, bool& bDst) {
    struct tm tm;
    if (!NerTimeToTm(t, &tm))
        return false;
    // tm_isdst is negative when the state is unknown; that counts as no daylight time.
    bDst = tm.tm_isdst > 0;
    return true;
}

// The locale the user chose through the environment, read once; the process locale (set by
// nobody) stays "C".
locale_t UserTimeLocale() {
    static const locale_t s_locale = [] {
        locale_t l = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        // An environment that names an unknown locale falls back to "C". The result may still be
        // null if that fails too, and the caller has to test for it.
        return l ? l : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return s_locale;
}

void SetSystemError(int err, DWORD& eErr, CStringW& sErr) {
    // The errno value is stored as the last error first, because the next line reads it back from
    // there to build the text and code.
    NerSetLastErrno(err);
    sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
}

} // namespace

// --- conversions ------------------------------------------------------------------------------

int64_t NerMakeTime(int64_t& tOut, bool bUtc, int year, int month, int day, int hour, int minute, int second,
                    int isDst) {
    // A field out of range is reported, but the conversion still runs with it. The day is held
    // against 31 only, not against the length of the month.
    if (!(year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 &&
          minute >= 0 && minute <= 59 && second >= 0 && second <= 59))
        NerAssertReport("ner-time", __LINE__, E_FAIL,
                        u"nYear>=1900 && nMonth>=1 && nMonth<=12 && nDay>=1 && nDay<=31 && nHour>=0 && "
                        u"nHour<=23 && nMin>=0 && nMin<=59 && nSec>=0 && nSec<=59",
                        1);
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // UTC has no daylight time, so the caller's isDst counts only for local fields.
    tm.tm_isdst = bUtc ? 0 : isDst;
    tOut = NerPlatformMakeTime(&tm, bUtc);
    if (tOut == -1)
        NerAssertReport("ner-time", __LINE__, E_INVALIDARG, u"m_time != -1", 1);
    return tOut;
}

struct tm* NerTimeToTm(int64_t t, struct tm* out) {
    if (!out) {
        NerAssertReport("ner-time", __LINE__, 0, u"ptm != NULL", 1);
        return nullptr;
    }
    // A time past the limit gives null without a report, and out is then left unwritten, so
    // callers must test the result before reading the fields.
    if (t > kNerLatestTime || !NerPlatformLocalTime(t, out))
        return nullptr;
    return out;
}

struct tm* NerTimeToTmUtc(int64_t t, struct tm* out) {
    if (!out) {
        NerAssertReport("ner-time", __LINE__, 0, u"ptm != NULL", 1);
        return nullptr;
    }
    if (t > kNerLatestTime || !NerPlatformUtcTime(t, out))
        return nullptr;
    return out;
}

// File times count 100 ns steps, so 10000000 make a second and the fraction is dropped: 25000000
// steps past the epoch give 2. 0 stays 0, an earlier time is reported and gives 0, and a time too
// late is reported and gives the largest 32-bit value.
uint32_t NerFileTimeToTime32(uint64_t fileTime) {
    if (fileTime == 0)
        return 0;
    if (fileTime < kNerFileTimeEpoch) {
        NerAssertReport("ner-time", __LINE__, 0, u"ft >= FILETIME_1970", 1);
        return 0;
    }
    uint64_t seconds = (fileTime - kNerFileTimeEpoch) / 10000000;
    if (seconds >= 4294967295ull) {
        NerAssertReport("ner-time", __LINE__, 0, u"t < 0xFFFFFFFF", 1);
        return 4294967295u;
    }
    return static_cast<uint32_t>(seconds);
}

uint32_t NerFileTimeToTime32Ex(uint64_t fileTime, bool bDstFix) {
    if (fileTime == 0)
        return 0;
    if (fileTime < kNerFileTimeEpoch) {
        NerAssertReport("ner-time", __LINE__, 0, u"ft >= FILETIME_1970", 1);
        return 0;
    }
    uint64_t seconds = (fileTime - kNerFileTimeEpoch) / 10000000;
    // Unlike NerFileTimeToTime32, this accepts 4294967295 itself as a valid time; only larger
    // values are reported and capped.
    if (seconds >= 4294967296ull) {
        NerAssertReport("ner-time", __LINE__, 0, u"t <= 0xFFFFFFFF", 1);
        return 4294967295u;
    }
    if (!bDstFix)
        return static_cast<uint32_t>(seconds);
    int64_t fixed = NerDstFixFromFileTime(static_cast<int64_t>(seconds));
    // The hour's shift must not wrap a time at either end of the range.
    if (fixed < 0)
        return 0;
    if (fixed > 4294967295ll)
        return 4294967295u;
    return static_cast<uint32_t>(fixed);
}

uint64_t NerTime32ToFileTime(uint32_t t) {
    if (t == 0)
        return 0;
    return static_cast<uint64_t>(t) * 10000000 + kNerFileTimeEpoch;
}

uint64_t NerTime32ToFileTimeEx(uint32_t t, bool bDstFix) {
    if (t == 0)
        return 0;
    int64_t time = bDstFix ? NerDstFixToFileTime(t) : static_cast<int64_t>(t);
    // A time shifted to 1970 or before becomes the epoch and not 0, since a file time of 0 stands
    // for no time.
    if (time <= 0)
        return kNerFileTimeEpoch;
    return static_cast<uint64_t>(time) * 10000000 + kNerFileTimeEpoch;
}

// Shifts t by the difference between daylight time now and daylight time at t. With daylight time
// now but not at t, 1000000 becomes 1003600; in the opposite case it becomes 996400; when both
// agree the two steps cancel out. The second test looks at the already shifted t, so near a clock
// change the shifted moment decides.
int64_t NerDstFixFromFileTimeAt(int64_t t, int64_t now) {
    bool bDst = false;
    if (!DaylightSavingAt(now, bDst)) {
        NerAssertReport("ner-time", 594, 0, u"NerTimeToTm(tNow, &tmNow)", 1);
        return t;
    }
    if (bDst)
        t += 3600;
    if (!DaylightSavingAt(t, bDst)) {
        NerAssertReport("ner-time", 605, 0, u"NerTimeToTm(t, &tm)", 1);
        return t;
    }
    return bDst ? t - 3600 : t;
}

// The mirror of NerDstFixFromFileTimeAt, with both signs turned round: daylight time now but not
// at t takes 1003600 back to 1000000. Taking now as a parameter makes the result independent of
// the clock.
int64_t NerDstFixToFileTimeAt(int64_t t, int64_t now) {
    bool bDst = false;
    if (!DaylightSavingAt(now, bDst)) {
        NerAssertReport("ner-time", 472, 0, u"NerTimeToTm(tNow, &tmNow)", 1);
        return t;
    }
    if (bDst)
        t -= 3600;
    if (!DaylightSavingAt(t, bDst)) {
        NerAssertReport("ner-time", 483, 0, u"NerTimeToTm(t, &tm)", 1);
        return t;
    }
    return bDst ? t + 3600 : t;
}

int64_t NerDstFixFromFileTime(int64_t t) {
    return NerDstFixFromFileTimeAt(t, NerPlatformNow());
}
int64_t NerDstFixToFileTime(int64_t t) {
    return NerDstFixToFileTimeAt(t, NerPlatformNow());
}

// --- texts -------------------------------------------------------------------------------------

void NerTimeToString(CStringW& sOut, int64_t t, const char16_t* pattern, bool bLocal) {
    // The bracketed texts tell the cases apart: no time, a time that cannot be converted to
    // fields, and a pattern that is null or gives an empty or too long text.
    if (t == 0) {
        sOut = u"(null-time)";
        return;
    }
    struct tm tm;
    if (!(bLocal ? NerTimeToTm(t, &tm) : NerTimeToTmUtc(t, &tm))) {
        sOut = u"(bad-time-1)";
        return;
    }
    if (!FormatTm(tm, pattern, sOut))
        sOut = u"(bad-time-2)";
}

void NerTimeToText(CStringW& sOut, int64_t t) {
    NerTimeToString(sOut, t, u"%Y-%m-%d %H:%M:%S", true);
}

CStringW NerTimeToTextHMS(int64_t t) {
    CStringW s;
    NerTimeToString(s, t, u"%H%M%S", true);
    return s;
}

CStringW NerTimeToTextStamp(int64_t t) {
    CStringW s;
    NerTimeToString(s, t, u"%y%m%d-%H%M%S", true);
    return s;
}

void NerFormatTime(int64_t t, CStringW& sOut, const char16_t* pattern) {
    struct tm tm;
    if (!pattern || !NerTimeToTm(t, &tm) || !FormatTm(tm, pattern, sOut))
        sOut.Empty();
}

void NerFormatTimeUtc(int64_t t, CStringW& sOut, const char16_t* pattern) {
    struct tm tm;
    if (!pattern || !NerTimeToTmUtc(t, &tm) || !FormatTm(tm, pattern, sOut))
        sOut.Empty();
}

void NerFormatDateTime(CStringW& sOut, int64_t t) {
    sOut.Empty();
    struct tm tm;
    if (t == 0 || !NerTimeToTm(t, &tm))
        return;
    CStringW date, time;
    locale_t locale = UserTimeLocale();
    // The null test has to come first: FormatTm takes a null locale as a request for the process
    // locale. sOut was emptied at the start, so each failure leaves it empty.
    if (!locale || !FormatTm(tm, u"%x", date, locale) || !FormatTm(tm, u"%X", time, locale))
        return;
    sOut.Format(u"%s %s", date, time);
}

// 0 is an ordinary time here and gives 1970-01-01T00:00:00.000Z. The milliseconds are constant
// because the input has whole seconds only.
bool NerFormatIsoTime(uint32_t t, CStringA& sOut, CStringW& sErr) {
    struct tm tm;
    if (!NerTimeToTmUtc(t, &tm)) {
        sErr = u"time out of range";
        return false;
    }
    sOut.Format("%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
    return true;
}

bool NerFormatHttpDate(uint32_t t, CStringA& sOut, CStringW& sErr) {
    struct tm tm;
    if (!NerTimeToTmUtc(t, &tm)) {
        sErr = u"time out of range";
        return false;
    }
    // The weekday and month index the name tables below, so they are checked before use. A time of
    // 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    if (tm.tm_wday < 0 || tm.tm_wday > 6) {
        sErr = u"DOW out of range";
        return false;
    }
    if (tm.tm_mon < 0 || tm.tm_mon > 11) {
        sErr = u"month out of range";
        return false;
    }
    sOut.Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[tm.tm_wday], tm.tm_mday,
                kMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return true;
}

namespace {

// Seconds since 1970-01-01 00:00:00 UTC of a proleptic Gregorian date and time, for any year.
int64_t UtcSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before. For 1970-01-01 this gives y = 1969.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are lowered by 399 first to round down:
    // -1 falls in era -1 as its year 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m, with March as 0: April gives 31, May
    // 61.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01. Traced for
    // that date: era 4, year 369, day of year 306, day of era 135080, and 584388 + 135080 - 719468
    // = 0.
    const int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

} // namespace

bool NerParseHttpDate(const char* text, int64_t& tOut, DWORD& eErr, CStringW& sErr) {
    const char* source = text ? text : "";
    CStringW wide;
    wide = source; // byte by byte, so that any reply can be shown
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, month = 0;
    int offsetHours = 0;
    char dayName[4] = {}, monthName[4] = {}, zone[10] = {};
    // The first form is "Thu, 01 Jan 1970 00:00:00 GMT". All eight fields must be read; the widths
    // keep the strings inside their arrays, and the day name is read but not compared with the
    // date.
    if (std::sscanf(source, "%3s, %2d %3s %4d %2d:%2d:%2d %9s", dayName, &day, monthName, &year, &hour,
                    &minute, &second, zone) == 8) {
        month = 0;
        for (int m = 0; m < 12; ++m) {
            if (::strcasecmp(monthName, kMonthNames[m]) == 0)
                month = m + 1;
        }
        if (month == 0) {
            eErr = 9;
            sErr = CStringW(u"bad month in date: ") + wide;
            return false;
        }
        if (::strcasecmp(zone, "gmt") == 0 || ::strcasecmp(zone, "utc") == 0) {
            // Only whole hours are taken: "+0200" gives 2 and "-0500" gives -5, while "+0530" is
            // refused. The tests run left to right and stop at the terminator, so a short zone is
            // not read past its end.
            offsetHours = 0;
        } else if ((zone[0] == '+' || zone[0] == '-') && zone[1] >= '0' && zone[1] <= '9' && zone[2] >= '0' &&
                   zone[2] <= '9' && zone[3] == '0' && zone[4] == '0' && zone[5] == 0) {
            offsetHours = (zone[1] - '0') * 10 + (zone[2] - '0');
            if (zone[0] == '-')
                offsetHours = -offsetHours;
        } else {
            // The zone comes from a peer's header: a date in a zone that cannot be read is no
            // date, and the caller goes on as without one.
            eErr = 9;
            sErr = CStringW(u"bad time zone in date: ") + wide;
            return false;
        }
    } else if (std::sscanf(source, "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute, &second) <
               6) {
        eErr = 9;
        sErr = CStringW(u"cannot parse inet time: ") + wide;
        return false;
    }
    // A field out of range would be carried over into a different, valid-looking moment.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        eErr = 9;
        sErr = CStringW(u"cannot convert inet time: ") + wide;
        return false;
    }
    // A day the month does not have would be carried into the next month.
    static const int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February has 29 in the table, so its 29th needs this extra test: 2000 is a leap year, 1900
    // is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap)) {
        eErr = 9;
        sErr = CStringW(u"cannot convert inet time: ") + wide;
        return false;
    }
    // Counted, not asked of timegm: its answer -1 for the last second of 1969 reads as a failure,
    // and a peer's date may lie anywhere.
    tOut = UtcSecondsOf(year, month, day, hour, minute, second) - static_cast<int64_t>(offsetHours) * 3600;
    return true;
}

bool NerCheckTimeRange(uint32_t t, CStringW& sErr) {
    // 0 means that no time is set and passes. The comparison is done in 64 bits.
    if (t == 0 || static_cast<int64_t>(t) <= kNerLatestTime)
        return true;
    CStringW text;
    NerTimeToText(text, t);
    sErr = CStringW(u"time is out of range [1980-2037]: ") + text;
    return false;
}

// --- waits and timers ----------------------------------------------------------------------

void NerSleepMs(DWORD ms) {
    NerPlatformSleepMs(ms);
}

void NerSleepSeconds(DWORD seconds) {
    NerPlatformSleepMs(seconds * 1000);
}

DWORD NerSleepSecondsAlertable(DWORD seconds) {
    // As with the Windows SleepEx, WAIT_IO_COMPLETION says the sleep was interrupted and 0 that
    // the time ran out.
    return NerPlatformSleepMsInterruptible(seconds * 1000) ? WAIT_IO_COMPLETION : 0;
}

// Sleeps in slices of one second and asks for a stop after each, so a stop is noticed about a
// second late at most. Zero or negative seconds still sleep once and ask once. The check also
// follows the last slice, so a stop found there returns false although the time has passed.
// Without pProgress it only sleeps.
bool NerSleepWithStopCheck(int seconds, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const int steps = seconds <= 0 ? 1 : seconds;
    for (int i = 0; i < steps; ++i) {
        NerPlatformSleepMs(1000);
        if (pProgress && pProgress->CheckStop(eErr, sErr))
            return false;
    }
    return true;
}

void NerTimeAfter(int64_t& tOut, int64_t seconds) {
    tOut = NerPlatformNow() + seconds;
}

uint32_t NerClock() {
    return NerPlatformClockMs();
}

bool NerCreateWaitableTimer(HANDLE& hTimer, DWORD& eErr, CStringW& sErr) {
    // The caller's handle must start out null; a live one is refused, since overwriting it would
    // lose the old timer. hTimer is written only on success.
    if (hTimer) {
        eErr = 6;
        sErr = u"remove old timer first";
        return false;
    }
    int err = 0;
    HANDLE timer = NerPlatformCreateTimer(&err);
    if (!timer) {
        SetSystemError(err, eErr, sErr);
        return false;
    }
    hTimer = timer;
    return true;
}

// t is a moment, not a duration; NerTimeAfter turns a delay into one. On failure the timer stays
// open and the caller still has to close it.
bool NerSetWaitableTimer(HANDLE& hTimer, int64_t t, DWORD& eErr, CStringW& sErr) {
    if (!hTimer) {
        eErr = 6;
        sErr = u"no timer created";
        return false;
    }
    // The timer takes the 32-bit time of stored schedules; 0 lies in the past and fires at once.
    const uint32_t t32 = static_cast<uint32_t>(t);
    int err = 0;
    if (!NerPlatformSetTimer(hTimer, t32, &err)) {
        SetSystemError(err, eErr, sErr);
        return false;
    }
    return true;
}

void NerCloseWaitableTimer(HANDLE& hTimer) {
    if (!hTimer)
        return;
    NerPlatformCloseTimer(hTimer);
    // Nulling the caller's handle makes a second close do nothing.
    hTimer = nullptr;
}

} // namespace NER
