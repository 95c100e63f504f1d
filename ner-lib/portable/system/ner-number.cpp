#include "portable/system/ner-number.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace NER {

int32_t g_nDecimalDigits = -9;

namespace {

// --- the user's number locale -----------------------------------------------------------------

bool g_bPinned = false;
NerNumberLocale g_pinned;

struct EnvironmentLocale {
    bool ok = false;
    NerNumberLocale locale;
    CStringW error;
};

const EnvironmentLocale& Environment() {
    // Read once: the environment does not change the user's choice while the program runs.
    static const EnvironmentLocale env = [] {
        EnvironmentLocale e;
        e.ok = NerLoadNumberLocale("", e.locale, e.error);
        return e;
    }();
    return env;
}

// The locale the formatters use, or null (with the reason) when none can be read.
const NerNumberLocale* CurrentLocale(CStringW* why = nullptr) {
    if (g_bPinned)
        return &g_pinned;
    const EnvironmentLocale& env = Environment();
    if (!env.ok) {
        if (why)
            *why = env.error;
        return nullptr;
    }
    return &env.locale;
}

// The integer text the locale's number form makes of a plain "-1234": grouped digits, then the
// decimal separator and the locale's fraction digits.
CStringW LocaleNumberText(const NerNumberLocale& loc, const CStringW& plain) {
    CStringW sign, digits = plain;
    if (!digits.IsEmpty() && digits[0] == u'-') {
        sign = u"-";
        digits = digits.Mid(1);
    }
    // Group sizes from the right; the last one repeats, CHAR_MAX or 0 ends the grouping.
    CStringW grouped;
    int end = digits.GetLength();
    size_t g = 0;
    int size = loc.m_grouping.empty() ? 0 : static_cast<unsigned char>(loc.m_grouping[0]);
    CStringW groups[64];
    int nGroups = 0;
    while (end > 0) {
        if (size <= 0 || size == CHAR_MAX || loc.m_sThousandsSep.IsEmpty() || nGroups == 63) {
            groups[nGroups++] = digits.Left(end);
            break;
        }
        const int start = end > size ? end - size : 0;
        groups[nGroups++] = digits.Mid(start, end - start);
        end = start;
        if (g + 1 < loc.m_grouping.size())
            size = static_cast<unsigned char>(loc.m_grouping[++g]);
    }
    for (int i = nGroups - 1; i >= 0; --i) {
        grouped += groups[i];
        if (i > 0)
            grouped += loc.m_sThousandsSep;
    }
    CStringW out = sign + grouped;
    if (loc.m_nFractionDigits > 0) {
        out += loc.m_sDecimalSep;
        for (int i = 0; i < loc.m_nFractionDigits; ++i)
            out += u"0";
    }
    return out;
}

CStringW Grouped(const CStringW& plain, int line) {
    if (g_nDecimalDigits < 0)
        return plain;
    const NerNumberLocale* loc = CurrentLocale();
    if (!loc) {
        NerAssertReport("ner-number", line, 0, u"FALSE", 1);
        return plain;
    }
    CStringW text = LocaleNumberText(*loc, plain);
    const int keep = text.GetLength() - g_nDecimalDigits;
    return keep > 0 ? text.Left(keep) : plain;
}

// --- parsers ------------------------------------------------------------------------------------

template <class T>
bool IsDigit(T c) {
    return c >= '0' && c <= '9';
}

// Accumulates the digits of text (after an optional "-" when signed) into a magnitude that may
// reach limit; false at the first character that is no digit, end, LF or blank, or beyond limit.
template <class T>
bool ReadDecimal(const T* p, bool allowSign, uint64_t limitPositive, uint64_t limitNegative, bool& negative,
                 uint64_t& magnitude) {
    negative = false;
    magnitude = 0;
    if (allowSign && *p == '-') {
        negative = true;
        ++p;
    }
    const uint64_t limit = negative ? limitNegative : limitPositive;
    for (; IsDigit(*p); ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    return *p == 0 || *p == '\n' || *p == ' ';
}

void BadNumber(const char* prefix, const char* context, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = CStringW(prefix);
    sErr += CStringW(context ? context : "");
    sErr += u": ";
    sErr += text;
}

// The narrow text widened byte by byte, as the error texts show it.
CStringW Widened(const CStringA& text) {
    CStringW out;
    for (int i = 0; i < text.GetLength(); ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return out;
}

template <class T>
bool ParseSigned(const T* p, uint64_t max, uint64_t& magnitude, bool& negative) {
    return ReadDecimal(p, true, max, max + 1, negative, magnitude);
}

template <class T>
bool ScanDec(const T* p, int maxCount, uint32_t& value, const T** end) {
    value = 0;
    int n = 0;
    while ((maxCount < 0 || n < maxCount) && IsDigit(*p)) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
        ++n;
    }
    if (end)
        *end = p;
    return n > 0;
}

// Reads "[blanks][sign]digits" as sscanf's %d would, refusing values beyond 32 bits.
const char16_t* ScanInt(const char16_t* p, int& value) {
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f')
        ++p;
    bool negative = false;
    if (*p == u'-' || *p == u'+')
        negative = *p++ == u'-';
    if (!IsDigit(*p))
        return nullptr;
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
        v = v * 10 + (*p - u'0');
        if (v > INT32_MAX)
            return nullptr;
    }
    value = static_cast<int>(negative ? -v : v);
    return p;
}

} // namespace

bool NerLoadNumberLocale(const char* name, NerNumberLocale& out, CStringW& sErr) {
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, name ? name : "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        const int err = errno;
        sErr.Format(u"cannot load the number locale '%S': %s", name ? name : "",
                    NerUtf8ToWide(NerSystemErrorText(NerErrnoToWin32(err), err).c_str()));
        return false;
    }
    out.m_sDecimalSep = NerUtf8ToWide(::nl_langinfo_l(RADIXCHAR, loc));
    out.m_sThousandsSep = NerUtf8ToWide(::nl_langinfo_l(THOUSEP, loc));
    out.m_grouping = ::nl_langinfo_l(GROUPING, loc);
    out.m_nFractionDigits = 0;
    ::freelocale(loc);
    return true;
}

void NerSetNumberLocale(const NerNumberLocale* locale) {
    g_bPinned = locale != nullptr;
    g_pinned = locale ? *locale : NerNumberLocale();
}

void KrGetDecimalDigitsLen() {
    g_nDecimalDigits = -9;
    CStringW why;
    const NerNumberLocale* loc = CurrentLocale(&why);
    if (!loc) {
        NerMainLog().Printf(u"KrGetDecimalDigitsLen: cannot GetLocaleInfo LOCALE_IDIGITS: %s\n", why);
        g_nDecimalDigits = -1;
        return;
    }
    const int digits = loc->m_nFractionDigits;
    if (digits > 9) {
        NerMainLog().Printf(u"KrGetDecimalDigitsLen: wrong g_nDecimalDigits=%d\n", digits);
        g_nDecimalDigits = -2;
        return;
    }
    int value = 0;
    if (digits > 0) {
        if (loc->m_sDecimalSep.IsEmpty()) {
            NerMainLog().Printf(u"KrGetDecimalDigitsLen: cannot GetLocaleInfo LOCALE_SDECIMAL: %s\n",
                                u"the locale has no decimal separator");
            g_nDecimalDigits = -3;
            return;
        }
        value = digits + loc->m_sDecimalSep.GetLength();
    }
    g_nDecimalDigits = value;
    NerMainLog().Printf(u"KrGetDecimalDigitsLen: g_nDecimalDigits=%d\n", value);
}

CStringW NerFormatUInt32(uint32_t value) {
    CStringW plain;
    plain.Format(u"%u", value);
    return Grouped(plain, 90);
}

CStringW NerFormatInt64(int64_t value) {
    CStringW plain;
    plain.Format(u"%lld", static_cast<long long>(value));
    return Grouped(plain, 110);
}

CStringW NerFormatCountShort(int64_t value) {
    if (value < 10000)
        return NerFormatInt64(value);
    if (value < 10000000)
        return NerFormatInt64(value / 1000) + u"K";
    return NerFormatInt64(value / 1000000) + u"M";
}

CStringW NerUInt32ToText(uint32_t value) {
    CStringW out;
    out.Format(u"%u", value);
    return out;
}

CStringA NerUInt32ToTextA(uint32_t value) {
    CStringA out;
    out.Format("%u", value);
    return out;
}

CStringW NerFormatByteSize(uint64_t bytes) {
    CStringW out;
    if (bytes < 1024) {
        out.Format(u"%u bytes", static_cast<uint32_t>(bytes));
        return out;
    }
    static const char16_t* const kUnits[] = {u"KB", u"MB", u"GB", u"TB", u"PB", u"EB"};
    int unit = 0;
    unsigned __int128 divisor = 1024;
    while (unit < 5 && bytes / divisor >= 1000) {
        divisor *= 1024;
        ++unit;
    }
    const uint64_t whole = static_cast<uint64_t>(bytes / divisor);
    const unsigned __int128 rest = bytes % divisor;
    const NerNumberLocale* loc = CurrentLocale();
    const CStringW sep = loc && !loc->m_sDecimalSep.IsEmpty() ? loc->m_sDecimalSep : CStringW(u".");
    // Three significant digits, cut rather than rounded, so a size never reads larger than it is.
    if (whole < 10) {
        out.Format(u"%u%s%02u %s", static_cast<uint32_t>(whole), sep,
                   static_cast<uint32_t>(rest * 100 / divisor), kUnits[unit]);
    } else if (whole < 100) {
        out.Format(u"%u%s%u %s", static_cast<uint32_t>(whole), sep,
                   static_cast<uint32_t>(rest * 10 / divisor), kUnits[unit]);
    } else {
        out.Format(u"%u %s", static_cast<uint32_t>(whole), kUnits[unit]);
    }
    return out;
}

CStringW NerDoubleToText(double value, int maxFraction) {
    CStringW text;
    text.Format(u"%#.16g", value);
    int dot = text.FindChar(u'.');
    int exp = text.FindChar(u'e', dot < 0 ? 0 : dot);
    if (exp < 0)
        exp = text.FindChar(u'E', dot < 0 ? 0 : dot);
    if (dot >= 0 && maxFraction >= 0 && (exp < 0 ? text.GetLength() : exp) - dot - 1 > maxFraction) {
        // Too many fraction digits: the value is written again, rounded to the nearest at the
        // limit in the form the first text chose (the limit is below 20 here, as "%#.16g" never
        // writes more). Cutting the digits instead would move every value toward zero, a little
        // more on each write and read.
        CStringW format;
        format.Format(exp < 0 ? u"%%#.%df" : u"%%#.%de", maxFraction);
        text.Format(format.GetString(), value);
        dot = text.FindChar(u'.');
        exp = text.FindOneOf(u"eE");
    }
    if (dot >= 0) {
        const int fracEnd = exp < 0 ? text.GetLength() : exp;
        CStringW fraction = text.Mid(dot + 1, fracEnd - dot - 1);
        fraction.TrimRight(u'0');
        if (fraction.IsEmpty())
            fraction = u"0";
        text = text.Left(dot + 1) + fraction + text.Mid(fracEnd);
    } else if (exp < 0) {
        text += u".0";
    }
    // JSON readers expect the C form of the exponent: at least two digits, no more zeros.
    exp = text.FindOneOf(u"eE");
    if (exp >= 0 && exp + 1 < text.GetLength() && (text[exp + 1] == u'+' || text[exp + 1] == u'-')) {
        int digits = exp + 2;
        while (text.GetLength() - digits > 2 && text[digits] == u'0')
            text = text.Left(digits) + text.Mid(digits + 1);
    }
    return text;
}

bool KrParseInt32(const CStringA& text, const char* context, int32_t& value, DWORD& eErr, CStringW& sErr) {
    uint64_t m = 0;
    bool neg = false;
    if (!ParseSigned(text.GetString(), INT32_MAX, m, neg)) {
        BadNumber("bad Int32(A) number in ", context, Widened(text), eErr, sErr);
        return false;
    }
    value = static_cast<int32_t>(neg ? -static_cast<int64_t>(m) : static_cast<int64_t>(m));
    return true;
}

bool KrParseInt32(const CStringW& text, const char* context, int32_t& value, DWORD& eErr, CStringW& sErr) {
    uint64_t m = 0;
    bool neg = false;
    if (!ParseSigned(text.GetString(), INT32_MAX, m, neg)) {
        BadNumber("bad Int32(W) number in ", context, text, eErr, sErr);
        return false;
    }
    value = static_cast<int32_t>(neg ? -static_cast<int64_t>(m) : static_cast<int64_t>(m));
    return true;
}

bool KrParseInt64(const CStringA& text, const char* context, int64_t& value, DWORD& eErr, CStringW& sErr) {
    uint64_t m = 0;
    bool neg = false;
    if (!ParseSigned(text.GetString(), INT64_MAX, m, neg)) {
        BadNumber("bad Int64(A) number in ", context, Widened(text), eErr, sErr);
        return false;
    }
    // The magnitude of INT64_MIN is representable only unsigned; negate there.
    value = neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
    return true;
}

bool KrParseUInt32(const CStringA& text, const char* context, uint32_t& value, DWORD& eErr, CStringW& sErr) {
    uint64_t m = 0;
    bool neg = false;
    if (!ReadDecimal(text.GetString(), false, UINT32_MAX, 0, neg, m)) {
        BadNumber("bad UInt32(A) number in ", context, Widened(text), eErr, sErr);
        return false;
    }
    value = static_cast<uint32_t>(m);
    return true;
}

bool KrParseUInt64(const CStringA& text, const char* context, uint64_t& value, DWORD& eErr, CStringW& sErr) {
    uint64_t m = 0;
    bool neg = false;
    if (!ReadDecimal(text.GetString(), false, UINT64_MAX, 0, neg, m)) {
        BadNumber("bad UInt64(A) number in ", context, Widened(text), eErr, sErr);
        return false;
    }
    value = m;
    return true;
}

bool GetDecNumber(const char* text, int maxCount, uint32_t& value, const char** end) {
    return ScanDec(text, maxCount, value, end);
}

bool GetDecNumber(const char16_t* text, int maxCount, uint32_t& value, const char16_t** end) {
    return ScanDec(text, maxCount, value, end);
}

bool NerGetHexNumber(const char* text, int maxCount, uint32_t& value, const char** end) {
    value = 0;
    int n = 0;
    const char* p = text;
    for (int d; (maxCount < 0 || n < maxCount) && (d = NerHexDigitValue(*p)) >= 0; ++p, ++n)
        value = (value << 4) + static_cast<uint32_t>(d);
    if (end)
        *end = p;
    return n > 0;
}

bool NerGetHexNumber(const CStringW& text, int start, int maxCount, uint32_t& value, int* index) {
    value = 0;
    int i = start < 0 ? 0 : start, n = 0;
    for (int d;
         i < text.GetLength() && (maxCount < 0 || n < maxCount) && (d = NerHexDigitValue(text[i])) >= 0;
         ++i, ++n)
        value = (value << 4) + static_cast<uint32_t>(d);
    if (index)
        *index = i;
    return n > 0;
}

int64_t NerParseSizeKM(const CStringW& text) {
    const int len = text.GetLength();
    int64_t value = 0;
    for (int i = 0; i < len; ++i) {
        const char16_t c = text[i];
        if (IsDigit(c)) {
            // A size beyond 64 bits is as unusable as a bad character.
            if (value > (INT64_MAX - (c - u'0')) / 10)
                return kNerBadSize;
            value = value * 10 + (c - u'0');
            continue;
        }
        int64_t factor = 0;
        if (c == u'K' || c == u'k')
            factor = 1024;
        else if (c == u'M' || c == u'm')
            factor = 1048576;
        if (factor == 0 || i != len - 1 || value > INT64_MAX / factor)
            return kNerBadSize;
        return value * factor;
    }
    return value;
}

bool NerParseSizeRange(const CStringW& text, int64_t& first, int64_t& second, CStringW& sErr) {
    const int comma = text.FindChar(u',');
    if (comma < 0) {
        sErr = CStringW(u"no comma in size range: ") + text;
        return false;
    }
    if (text.FindChar(u',', comma + 1) >= 0) {
        sErr = CStringW(u"more than one comma in size range: ") + text;
        return false;
    }
    const CStringW a = text.Left(comma), b = text.Mid(comma + 1);
    const int64_t sa = NerParseSizeKM(a);
    if (sa == kNerBadSize) {
        sErr = CStringW(u"first size bad in range: ") + a;
        return false;
    }
    const int64_t sb = NerParseSizeKM(b);
    if (sb == kNerBadSize) {
        sErr = CStringW(u"second size bad in range: ") + b;
        return false;
    }
    first = sa;
    second = sb;
    return true;
}

bool KrFilterTimeFromString(const CStringW& text, int64_t& time) {
    const int len = text.GetLength();
    if (len < 3)
        return false;
    if (text[0] == u'-' || text[0] == u'+') {
        int32_t n = 0;
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrParseInt32(text.Mid(1, len - 2), "KrFilterTimeFromString", n, eErr, sErr))
            return false;
        int64_t unit = 0;
        switch (text[len - 1]) {
        case u'd':
            unit = 86400;
            break;
        case u'h':
            unit = 3600;
            break;
        case u'm':
            unit = 60;
            break;
        default:
            return false;
        }
        const int64_t offset = static_cast<int64_t>(n) * unit;
        time = text[0] == u'-' ? NerPlatformNow() - offset : NerPlatformNow() + offset;
        return true;
    }
    int year = 0, month = 0, day = 0;
    const char16_t* p = ScanInt(text.GetString(), year);
    if (!p || *p++ != u'/' || !(p = ScanInt(p, month)) || *p++ != u'/' || !ScanInt(p, day))
        return false;
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    int64_t t = 0;
    if (NerMakeTime(t, false, year, month, day, 0, 0, 0, -1) == -1)
        return false;
    time = t;
    return true;
}

bool NerParseTimeRange(const CStringW& text, int64_t& first, int64_t& second, CStringW& sErr) {
    const int comma = text.FindChar(u',');
    if (comma < 0) {
        sErr = CStringW(u"no comma in time range: ") + text;
        return false;
    }
    if (text.FindChar(u',', comma + 1) >= 0) {
        sErr = CStringW(u"more than one comma in time range: ") + text;
        return false;
    }
    const CStringW a = text.Left(comma), b = text.Mid(comma + 1);
    int64_t ta = 0, tb = 0;
    if (!KrFilterTimeFromString(a, ta)) {
        sErr = CStringW(u"first time bad in range: ") + a;
        return false;
    }
    if (!KrFilterTimeFromString(b, tb)) {
        sErr = CStringW(u"second time bad in range: ") + b;
        return false;
    }
    first = ta;
    second = tb;
    return true;
}

bool NerParseIPv4(const CStringA& text, BYTE bytes[4], DWORD& eErr, CStringW& sErr) {
    auto fail = [&](const char16_t* what) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"bad IPv4 address '%S': %s", text, what);
        return false;
    };
    unsigned octets[4] = {0, 0, 0, 0};
    int dots = 0;
    bool digitSeen = false;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            octets[dots] = octets[dots] * 10 + static_cast<unsigned>(c - '0');
            if (octets[dots] > 255)
                return fail(u"octet out of range");
            digitSeen = true;
        } else if (c == '.') {
            if (!digitSeen)
                return fail(u"unexpected end of octet");
            if (dots == 3)
                return fail(u"extra octet");
            ++dots;
            digitSeen = false;
        } else {
            return fail(u"expected digit or dot");
        }
    }
    if (!digitSeen)
        return fail(u"unexpected end of last octet");
    if (dots < 3)
        return fail(u"missing last octet(s)");
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(octets[i]);
    return true;
}

} // namespace NER
