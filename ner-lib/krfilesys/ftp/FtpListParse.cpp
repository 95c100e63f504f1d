// The LIST line parser: EPLF, the UNIX long listing (with and without the group column), VMS and
// MS-DOS lines. A LIST line is whatever the server's system prints, so every number is checked
// to be digits, every date field to be in its range and the size to fit in 64 bits: a line
// that fails is refused rather than read as some other date or size.
#include <cstdio>
#include <ctime>

#include "krfilesys/ftp/FtpFileSys.h"

namespace NER {

namespace {

constexpr int64_t kDay = 86400;
// The window is shorter than a year, so a date with no year can also come out about two weeks
// ahead of now, as it does when the server's clock or time zone runs ahead.
constexpr int64_t kGuessWindow = 350 * kDay;

// Digits only, and at least one; false when the value would pass the limit.
bool ReadNumber(const char* p, int n, int64_t limit, int64_t& value) {
    // An empty field is refused here, so callers can pass a scanned width of 0 without testing it.
    // On failure value may hold the digits read so far and must not be used.
    if (n <= 0)
        return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        const int digit = p[i] - '0';
        // The test comes before the multiplication, so value cannot overflow even when the limit
        // is INT64_MAX. With limit 999999 and value 99999, a digit 9 passes because (999999 - 9) /
        // 10 is 99999; one more digit finds 999999 above that and fails.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

constexpr int64_t kMaxSize = INT64_MAX;

// The cap of 999999 only bounds the digits; lo and hi make the real check. Leading zeros are
// accepted, so "08" and "8" read alike.
bool ReadSmall(const char* p, int n, int64_t lo, int64_t hi, int64_t& value) {
    return ReadNumber(p, n, 999999, value) && value >= lo && value <= hi;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the end of the year, and January
    // and February belong to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369,
    // doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A scan from at up to the first of the stop bytes; false when the line ends first.
bool ScanTo(const char* line, int length, int& at, const char* stops, int& start, int& count) {
    // On success at stays on the stop byte, so the caller can look at it or skip it, and count is
    // 0 when the scan began on a stop. On failure at is the line's length and count is left as it
    // was.
    start = at;
    while (at < length) {
        for (const char* s = stops; *s; ++s)
            if (line[at] == *s) {
                count = at - start;
                return true;
            }
        ++at;
    }
    return false;
}

void SkipRun(const char* line, int length, int& at, char c) {
    while (at < length && line[at] == c)
        ++at;
}

bool ParseEplf(FtpListResult& r, const char* line, int length) {
    // Facts start after the '+', and each is read when its comma is reached; the first tab ends
    // them and the rest of the line is the name, commas included. "+s120,m60,r,\tnotes.txt" gives
    // size 120, time 60, a file and "notes.txt".
    int factStart = 1;
    for (int i = 1; i < length; ++i) {
        if (line[i] == '\t') {
            r.name = line + i + 1;
            r.nameLength = length - i - 1;
            return r.nameLength > 0;
        }
        if (line[i] != ',')
            continue;
        const char* fact = line + factStart;
        const int n = i - factStart;
        factStart = i + 1;
        // Two commas in a row leave an empty fact, where fact[0] would be the comma itself.
        if (n <= 0)
            continue;
        int64_t value = 0;
        switch (fact[0]) {
        case '/':
            r.mayBeFolder = true;
            break;
        case 'r':
            r.mayBeFile = true;
            break;
        case 's':
            if (!ReadNumber(fact + 1, n - 1, kMaxSize, value))
                return false;
            r.size = value;
            break;
        case 'm':
            if (!ReadNumber(fact + 1, n - 1, UINT32_MAX, value))
                return false;
            r.time = value;
            break;
        default:
            break;
        }
    }
    // No tab was found, so the line has no name, whatever facts it gave.
    return false;
}

// Walks the blank-separated columns with a state number: 1 mode, 2 link count, 3 owner, 4 group or
// size, 5 anything up to the month, 6 day, 7 clock time or year, 8 name found. In "-rw-r--r-- 1
// root other 531 Jan 29 03:26 README", state 4 sees "other", and state 5 takes 531 and then "Jan";
// without the group column, state 4 takes 531 itself.
bool ParseUnix(FtpListResult& r, const char* line, int length) {
    switch (line[0]) {
    case 'd':
        r.mayBeFolder = true;
        break;
    case '-':
        r.mayBeFile = true;
        break;
    case 'l':
        // The line does not tell what a link points to, so both flags are set and the caller has
        // to find out.
        r.mayBeFolder = true;
        r.mayBeFile = true;
        break;
    default:
        break;
    }
    int state = 1;
    int month = -1;
    int64_t day = 0;
    bool sizeOk = false;
    int at = 0;
    while (at < length && state < 8) {
        const char* tok = line + at;
        int end = at;
        while (end < length && line[end] != ' ')
            ++end;
        const int n = end - at;
        switch (state) {
        case 1:
            state = 2;
            break;
        case 2:
            // In "drwxrwxr-x folder 2 May 10 1996 network" the word "folder" stands where a link
            // count and an owner would be, so the owner state is skipped. Otherwise state 4 would
            // swallow "May" and the month would be missed.
            state = n == 6 && tok[0] == 'f' ? 4 : 3;
            break;
        case 3:
            state = 4;
            break;
        case 4:
            // A group name fails here and that is no error yet: sizeOk only has to be true for the
            // last column before the month. A failed read can leave part of a number in r.size,
            // which is why the month is refused while sizeOk is false.
            sizeOk = ReadNumber(tok, n, kMaxSize, r.size);
            state = 5;
            break;
        case 5:
            month = FtpListMonth(tok, n);
            if (month >= 0) {
                if (!sizeOk)
                    return false;
                state = 6;
            } else {
                // Each further column replaces the size, so a group name with blanks in it is
                // passed over and the number just before the month wins.
                sizeOk = ReadNumber(tok, n, kMaxSize, r.size);
            }
            break;
        case 6:
            if (!ReadSmall(tok, n, 1, 31, day))
                return false;
            state = 7;
            break;
        case 7: {
            int64_t hour = 0;
            int64_t minute = 0;
            int64_t year = 0;
            if (n == 4 && tok[1] == ':') {
                if (!ReadSmall(tok, 1, 0, 23, hour) || !ReadSmall(tok + 2, 2, 0, 59, minute))
                    return false;
                // A clock time stands in place of the year, so the year is worked out from the
                // present time.
                r.time =
                    FtpListGuessYear(month, static_cast<int>(day), static_cast<int64_t>(std::time(nullptr))) +
                    hour * 3600 + minute * 60;
            } else if (n == 5 && tok[2] == ':') {
                if (!ReadSmall(tok, 2, 0, 23, hour) || !ReadSmall(tok + 3, 2, 0, 59, minute))
                    return false;
                r.time =
                    FtpListGuessYear(month, static_cast<int>(day), static_cast<int64_t>(std::time(nullptr))) +
                    hour * 3600 + minute * 60;
            } else if (n >= 4) {
                if (!ReadSmall(tok, n, 1, 9999, year) || !FtpListDateSeconds(year, month, day, r.time))
                    return false;
            } else {
                return false;
            }
            if (end >= length)
                return false;
            // Only one blank is taken as the separator, so a name that begins with blanks keeps
            // them. The name runs to the end of the line, and state 8 stops the loop before its
            // words are read as columns.
            r.name = line + end + 1;
            r.nameLength = length - end - 1;
            state = 8;
            break;
        }
        default:
            break;
        }
        at = end;
        SkipRun(line, length, at, ' ');
    }
    if (state < 8 || r.nameLength <= 0)
        return false;
    // A link is listed as "name -> target"; only the part before the first arrow is the item's
    // name.
    if (line[0] == 'l') {
        for (int i = 0; i + 4 <= r.nameLength; ++i)
            if (r.name[i] == ' ' && r.name[i + 1] == '-' && r.name[i + 2] == '>' && r.name[i + 3] == ' ') {
                r.nameLength = i;
                break;
            }
    }
    // Lines whose mode is a lone letter, as in "d [R----F--] supervisor 512 Jan 16 18:53
    // login", pad the name with three more blanks, which are no part of it. The length test keeps
    // at least one character.
    if ((line[1] == ' ' || line[1] == '[') && r.nameLength > 3 && r.name[0] == ' ' && r.name[1] == ' ' &&
        r.name[2] == ' ') {
        r.name += 3;
        r.nameLength -= 3;
    }
    return r.nameLength > 0;
}

bool ParseVms(FtpListResult& r, const char* line, int length, int semi) {
    r.name = line;
    r.nameLength = semi;
    // "SUB.DIR;1" becomes the folder "SUB". A bare ".DIR" stays a file name, because cutting it
    // would leave nothing.
    if (semi > 4 && line[semi - 4] == '.' && line[semi - 3] == 'D' && line[semi - 2] == 'I' &&
        line[semi - 1] == 'R') {
        r.nameLength -= 4;
        r.mayBeFolder = true;
    } else {
        r.mayBeFile = true;
    }
    if (r.nameLength <= 0)
        return false;
    int at = semi;
    int start = 0;
    int n = 0;
    // The first scan passes the version number after the semicolon, the second the column before
    // the date. That column is not read as a size, so r.size stays 0.
    if (!ScanTo(line, length, at, " ", start, n))
        return false;
    SkipRun(line, length, at, ' ');
    if (!ScanTo(line, length, at, " ", start, n))
        return false;
    SkipRun(line, length, at, ' ');
    int64_t day = 0;
    int64_t year = 0;
    int64_t hour = 0;
    int64_t minute = 0;
    if (!ScanTo(line, length, at, "-", start, n) || !ReadSmall(line + start, n, 1, 31, day))
        return false;
    SkipRun(line, length, at, '-');
    if (!ScanTo(line, length, at, "-", start, n))
        return false;
    const int month = FtpListMonth(line + start, n);
    if (month < 0)
        return false;
    SkipRun(line, length, at, '-');
    if (!ScanTo(line, length, at, " ", start, n) || !ReadSmall(line + start, n, 1, 9999, year))
        return false;
    SkipRun(line, length, at, ' ');
    if (!ScanTo(line, length, at, ":", start, n) || !ReadSmall(line + start, n, 0, 23, hour))
        return false;
    SkipRun(line, length, at, ':');
    // The minutes may end at a colon or a blank; seconds after them are not read.
    if (!ScanTo(line, length, at, ": ", start, n) || !ReadSmall(line + start, n, 0, 59, minute))
        return false;
    int64_t date = 0;
    if (!FtpListDateSeconds(year, month, day, date))
        return false;
    r.time = date + hour * 3600 + minute * 60;
    return true;
}

bool ParseMsDos(FtpListResult& r, const char* line, int length) {
    int at = 0;
    int start = 0;
    int n = 0;
    int64_t month = 0;
    int64_t day = 0;
    int64_t year = 0;
    int64_t hour = 0;
    int64_t minute = 0;
    if (!ScanTo(line, length, at, "-", start, n) || !ReadSmall(line + start, n, 1, 12, month))
        return false;
    SkipRun(line, length, at, '-');
    if (!ScanTo(line, length, at, "-", start, n) || !ReadSmall(line + start, n, 1, 31, day))
        return false;
    SkipRun(line, length, at, '-');
    if (!ScanTo(line, length, at, " ", start, n) || !ReadSmall(line + start, n, 0, 9999, year))
        return false;
    // The order matters: 24 becomes 2024 and is then out of reach of the second test, while 99
    // becomes 1999 and a year counted from 1900, such as 124, becomes 2024. A four-digit year
    // passes both unchanged.
    if (year < 50)
        year += 2000;
    if (year < 1000)
        year += 1900;
    SkipRun(line, length, at, ' ');
    if (!ScanTo(line, length, at, ":", start, n) || !ReadSmall(line + start, n, 0, 12, hour))
        return false;
    SkipRun(line, length, at, ':');
    // The scan needs an 'A' or 'P' right after the minutes, so a 24-hour time is refused here.
    if (!ScanTo(line, length, at, "AP", start, n) || !ReadSmall(line + start, n, 0, 59, minute))
        return false;
    // Noon and midnight are both written as 12, so 12 is made 0 before the afternoon's 12 hours
    // are added: 12:30AM is 00:30, 12:30PM is 12:30 and 09:09PM is 21:09.
    if (hour == 12)
        hour = 0;
    if (line[at] == 'P')
        hour += 12;
    ++at;
    if (at < length && line[at] == 'M')
        ++at;
    SkipRun(line, length, at, ' ');
    if (at >= length)
        return false;
    // A folder has a mark such as "<DIR>" in the size column, and its size stays 0.
    if (line[at] == '<') {
        r.mayBeFolder = true;
        if (!ScanTo(line, length, at, " ", start, n))
            return false;
    } else {
        if (!ScanTo(line, length, at, " ", start, n) || !ReadNumber(line + start, n, kMaxSize, r.size))
            return false;
        r.mayBeFile = true;
    }
    SkipRun(line, length, at, ' ');
    if (at >= length)
        return false;
    r.name = line + at;
    r.nameLength = length - at;
    int64_t date = 0;
    if (!FtpListDateSeconds(year, static_cast<int>(month - 1), day, date))
        return false;
    r.time = date + hour * 3600 + minute * 60;
    return true;
}

} // namespace

int FtpListMonth(const char* text, int length) {
    static const char* const kNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    // The text is a piece of a line with no terminator of its own, so the length is checked before
    // any character is read.
    if (length != 3)
        return -1;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3 && same; ++i)
            same = text[i] == kNames[m][i] || text[i] == kNames[m][i] - 32;
        if (same)
            return m;
    }
    return -1;
}

bool FtpListDateSeconds(int64_t year, int month, int64_t day, int64_t& seconds) {
    if (year < 1 || year > 9999 || month < 0 || month > 11 || day < 1 || day > 31)
        return false;
    seconds = DaysFromCivil(year, month + 1, day) * kDay;
    return true;
}

int64_t FtpListGuessYear(int month, int day, int64_t now) {
    std::tm tmNow{};
    const std::time_t t = static_cast<std::time_t>(now);
    gmtime_r(&t, &tmNow);
    const int64_t year = tmNow.tm_year + 1900;
    int64_t date = 0;
    // Starts with last year and takes the first date inside the window. On 10 January 2025, "Dec
    // 20" is 21 days old in 2024 and is taken; "Jan 12" of 2024 is 364 days old, so 2025 is tried
    // and the date lies two days ahead.
    for (int64_t y = year - 1; y <= year + 99; ++y) {
        if (!FtpListDateSeconds(y, month, day, date))
            return 0;
        if (now - date < kGuessWindow)
            return date;
    }
    return date;
}

bool FtpParseListLine(FtpListResult& result, const char* line, int length) {
    // The parsers set only what they find, so values of an earlier line must be cleared first. The
    // name will point into line without a terminator: it is valid only as long as the caller's
    // buffer and has to be read with nameLength. After a false return the result may be half
    // filled.
    result = FtpListResult();
    // Two characters are the least that lets ParseUnix look at line[1].
    if (line == nullptr || length < 2)
        return false;
    // The first character picks the layout. Devices, pipes and sockets ('b', 'c', 'p', 's') are
    // parsed too, but come back with neither mayBeFolder nor mayBeFile set.
    switch (line[0]) {
    case '+':
        return ParseEplf(result, line, length);
    case '-':
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
        return ParseUnix(result, line, length);
    default:
        break;
    }
    // The semicolon is looked for before the leading digit is tested, because a VMS name such as
    // "2024.LOG;1" can begin with a digit as well.
    for (int i = 0; i < length; ++i)
        if (line[i] == ';')
            return ParseVms(result, line, length, i);
    if (line[0] >= '0' && line[0] <= '9')
        return ParseMsDos(result, line, length);
    // Lines such as "total 12" end here, so false may simply mean that the line describes no item.
    return false;
}

bool FtpParseSizeReply(const CStringA& sReply, LONGLONG& nSize) {
    const char* p = sReply.GetString();
    const int length = sReply.GetLength();
    int at = 0;
    while (at < length && p[at] == ' ')
        ++at;
    const int first = at;
    int64_t size = 0;
    for (; at < length && p[at] >= '0' && p[at] <= '9'; ++at) {
        const int d = p[at] - '0';
        if (size > (INT64_MAX - d) / 10)
            return false;
        size = size * 10 + d;
    }
    // An empty or blank reply is not taken as size 0.
    if (at == first)
        return false;
    // Only blanks and a line end may follow: "1048576\r\n" is a size, "12 bytes" is not. The reply
    // code must already be off the text, since in "213 1048576" the second number would be
    // refused.
    for (; at < length; ++at)
        if (p[at] != ' ' && p[at] != '\r' && p[at] != '\n')
            return false;
    nSize = size;
    return true;
}

bool FtpParseTime(const CStringA& sText, DWORD& nTime, CStringW& sErr) {
    int64_t f[6] = {0, 0, 0, 0, 0, 0};
    static const int kWidth[6] = {4, 2, 2, 2, 2, 2};
    static const int64_t kLo[6] = {1970, 1, 1, 0, 0, 0};
    // Second 60 is let through for a leap second and runs over into the next minute:
    // "20161231235960" gives the same value as "20170101000000".
    static const int64_t kHi[6] = {9999, 12, 31, 23, 59, 60};
    const char* p = sText.GetString();
    const int length = sText.GetLength();
    int at = 0;
    while (at < length && p[at] == ' ')
        ++at;
    for (int i = 0; i < 6; ++i) {
        if (at + kWidth[i] > length || !ReadSmall(p + at, kWidth[i], kLo[i], kHi[i], f[i])) {
            sErr = u"cannot parse time: " + FtpReplyText(sText);
            return false;
        }
        at += kWidth[i];
    }
    int64_t date = 0;
    // The result needs no check, because the field ranges above are within those this call
    // accepts.
    FtpListDateSeconds(f[0], static_cast<int>(f[1] - 1), f[2], date);
    const int64_t t = date + f[3] * 3600 + f[4] * 60 + f[5];
    // The time must fit an unsigned 32-bit DWORD, which ends at 2106-02-07 06:28:15 UTC; a later
    // one is refused instead of wrapping round to an early date.
    if (t < 0 || t > UINT32_MAX) {
        sErr = u"cannot parse time: " + FtpReplyText(sText);
        return false;
    }
    nTime = static_cast<DWORD>(t);
    return true;
}

} // namespace NER
