/*
 * Turns schedule text into number ranges and back, tests local times against them and searches
 * forward for the next match. Parsing runs from the digit readers through CIntRange to
 * CIntRangeList, and KrTimeSchedule combines five such lists, all of which must accept a time.
 * Both searches step through whole minutes and ask Matches about each one, so the cost grows with
 * the distance to the match. An empty list accepts any value, so an entirely empty schedule would
 * match every minute; the searches and Normalize therefore test IsEmpty first.
 */
#include "synclib/engine/time-schedule.h"

#include <ctime>

#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Unsigned decimal digits at text[pos]; false when there is no digit or the value passes 32
// bits. pos moves past the digits.
bool ReadUnsigned(const CStringW& text, int& pos, uint32_t& value) {
    const int len = text.GetLength();
    if (pos >= len || text[pos] < u'0' || text[pos] > u'9')
        return false;
    uint64_t v = 0;
    while (pos < len && text[pos] >= u'0' && text[pos] <= u'9') {
        v = v * 10 + static_cast<uint64_t>(text[pos] - u'0');
        // Checked after each digit, so v is below 2^32 before the next multiplication and the
        // 64-bit sum cannot overflow. On this failure value is untouched but pos has already
        // moved.
        if (v > 0xFFFFFFFFull)
            return false;
        ++pos;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Moves pos only on a match, so a caller can try another form from the same place.
bool ReadChar(const CStringW& text, int& pos, char16_t ch) {
    if (pos < text.GetLength() && text[pos] == ch) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

// ---- ranges ----------------------------------------------------------------------------------

bool CIntRange::Contains(int32_t v) const {
    // A negative step would count down from the start and match values below it (or, walked,
    // never end); the time fields are never negative, which only a failed conversion gives.
    if (step < 1 || v < 0)
        return false;
    // Parse stores numbers above 2147483647 as negative ints; casting back restores the typed
    // bound. A default range becomes 4294967295 at both ends and so holds no time field.
    const auto value = static_cast<uint32_t>(v);
    const auto first = static_cast<uint32_t>(from);
    const auto last = static_cast<uint32_t>(to);
    if (value < first || value > last)
        return false;
    // Steps count from the start of the range, not from 0: 10-50/15 takes 10, 25 and 40 but not
    // 50, as 40 % 15 is 10. The bounds test above keeps the subtraction from wrapping.
    return (value - first) % static_cast<uint32_t>(step) == 0;
}

CStringW CIntRange::ToText() const {
    CStringW s;
    const auto f = static_cast<uint32_t>(from);
    const auto t = static_cast<uint32_t>(to);
    if (step >= 2)
        s.Format(u"%u-%u/%u", f, t, static_cast<uint32_t>(step));
    else if (step == 1 && from == to)
        s.Format(u"%u", f);
    else if (step == 1)
        s.Format(u"%u-%u", f, t);
    else if (from == 0 && to == 0 && step == 0)
        s = u"(null)";
    else
        s = u"invalid CIntRange";
    return s;
}

bool CIntRange::Parse(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    uint32_t a = 0, b = 0, c = 0;
    int pos = 0;
    if (ReadUnsigned(text, pos, a)) {
        // Each longer form is tried on a copy of the position, so a tail that does not fit falls
        // back to the shorter form: "1-5/x" gives 1-5 with step 1, and "5-x" gives 5 alone.
        int at = pos;
        if (ReadChar(text, at, u'-') && ReadUnsigned(text, at, b)) {
            int after = at;
            if (ReadChar(text, after, u'/') && ReadUnsigned(text, after, c)) {
                *this = CIntRange(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c));
                return true;
            }
            *this = CIntRange(static_cast<int32_t>(a), static_cast<int32_t>(b), 1);
            return true;
        }
        *this = CIntRange(static_cast<int32_t>(a), static_cast<int32_t>(a), 1);
        return true;
    }
    eErr = 6;
    sErr = u"Bad int range: ";
    sErr += text;
    return false;
}

// ---- range lists -----------------------------------------------------------------------------

bool CIntRangeList::Contains(int32_t v) const {
    // Needed because the loop below finds nothing in an empty list and would answer false.
    if (IsEmpty())
        return true;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        if (GetNext(pos).Contains(v))
            return true;
    }
    return false;
}

CStringW CIntRangeList::ToString() const {
    CStringW s;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        s += GetNext(pos).ToText();
        // GetNext has already moved pos on, so null here means the last range was just written and
        // no comma follows.
        if (pos != nullptr)
            s += u",";
    }
    return s;
}

bool CIntRangeList::FromString(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    RemoveAll();
    CStringW rest = text;
    for (;;) {
        CStringW item;
        NerSplitAtChar(rest, item, rest, u',');
        // The end of the text also arrives as an empty item, which makes this the loop's only
        // successful exit.
        if (item.IsEmpty())
            return true;
        CIntRange range;
        if (!range.Parse(item, eErr, sErr))
            return false;
        AddTail(range);
    }
}

// ---- schedule --------------------------------------------------------------------------------

KrTimeSchedule& KrTimeSchedule::operator=(const KrTimeSchedule& o) {
    if (this != &o) {
        Minute.Copy(o.Minute);
        Hour.Copy(o.Hour);
        DayOfWeek.Copy(o.DayOfWeek);
        DayOfMonth.Copy(o.DayOfMonth);
        Month.Copy(o.Month);
    }
    return *this;
}

bool KrTimeSchedule::operator==(const KrTimeSchedule& o) const {
    return Minute == o.Minute && Hour == o.Hour && DayOfWeek == o.DayOfWeek && DayOfMonth == o.DayOfMonth &&
           Month == o.Month;
}

bool KrTimeSchedule::Matches(int64_t t) const {
    // These values stay when the conversion fails; CIntRange::Contains refuses the -1 through its
    // test for negative numbers.
    int minute = -1, hour = -1, dayOfWeek = -1, dayOfMonth = 0, month = 0;
    struct tm tmLocal {};
    if (NerTimeToTm(t, &tmLocal) != nullptr) {
        minute = tmLocal.tm_min;
        hour = tmLocal.tm_hour;
        dayOfWeek = tmLocal.tm_wday;
        dayOfMonth = tmLocal.tm_mday;
        month = tmLocal.tm_mon + 1;
    }
    // The two day fields are joined by "and": day 13 with weekday 5 matches only a Friday the
    // 13th.
    return Minute.Contains(minute) && Hour.Contains(hour) && DayOfWeek.Contains(dayOfWeek) &&
           DayOfMonth.Contains(dayOfMonth) && Month.Contains(month);
}

bool KrTimeSchedule::GetNextRunTime(int64_t t, int64_t& tDue) const {
    constexpr int64_t kHorizon = 364 * 86400;
    tDue = 0;
    if (IsEmpty())
        return false;
    // Rounds down to the minute and adds one, so the result is later than t even when t is a whole
    // minute: 125 gives 180, and 120 gives 180 too. Division truncates toward zero, hence the -59
    // for negative times: -61 gives -120, then -60.
    const int64_t first = (t >= 0 ? t / 60 : (t - 59) / 60) * 60 + 60;
    for (int64_t candidate = first; candidate - t <= kHorizon; candidate += 60) {
        if (Matches(candidate)) {
            tDue = candidate;
            return true;
        }
    }
    // A date beyond the horizon, such as 29 February in most years, ends here with tDue 0 after
    // 524,160 tries.
    return false;
}

void KrTimeSchedule::ListNextRuns(int nCount, int64_t now, CStringW& sOut) const {
    constexpr int64_t kDays = 365;
    sOut.Empty();
    if (IsEmpty() || nCount < 1)
        return;
    int nListed = 0;
    const int64_t first = (now >= 0 ? now / 60 : (now - 59) / 60) * 60 + 60;
    // Runs while less than 365 full days have passed, a day further than GetNextRunTime looks. A
    // local hour that the clock repeats in autumn is listed twice, since two different times map
    // to it.
    for (int64_t t = first; (t - now) / 86400 < kDays; t += 60) {
        if (!Matches(t))
            continue;
        CStringW sWhen;
        NerFormatDateTime(sWhen, t);
        sOut += sWhen;
        sOut += u"\n";
        if (++nListed == nCount)
            return;
    }
}

void KrTimeSchedule::ListNextRuns(int nCount, CStringW& sOut) const {
    ListNextRuns(nCount, static_cast<int64_t>(std::time(nullptr)), sOut);
}

bool KrTimeSchedule::IsEmpty() const {
    return Minute.IsEmpty() && Hour.IsEmpty() && DayOfWeek.IsEmpty() && DayOfMonth.IsEmpty() &&
           Month.IsEmpty();
}

void KrTimeSchedule::Normalize() {
    // An empty schedule means "no schedule" (the job list skips such jobs, and the Tic form
    // stores an empty schedule with every job); filling in a minute would make it an hourly
    // one just by loading the job.
    if (IsEmpty())
        return;
    // With only Hour 5 set, this makes the schedule run once at 5:00 instead of in all sixty
    // minutes of that hour. Minute 15 alone meets none of the three rules and stays an hourly
    // schedule.
    if (Minute.IsEmpty() &&
        (!Hour.IsEmpty() || !DayOfWeek.IsEmpty() || DayOfMonth.IsEmpty() || Month.IsEmpty()))
        Minute.AddTail(CIntRange(0, 0, 1));
    // Without this a schedule with just a weekday would run at every hour of that day instead of
    // once at midnight.
    if (Hour.IsEmpty() && (!DayOfWeek.IsEmpty() || !DayOfMonth.IsEmpty() || !Month.IsEmpty()))
        Hour.AddTail(CIntRange(0, 0, 1));
    // A weekday list already narrows the days, so Month 3 with weekday 1 keeps every Monday in
    // March, while Month 3 alone becomes 1 March at 0:00.
    if (DayOfMonth.IsEmpty() && DayOfWeek.IsEmpty() && !Month.IsEmpty())
        DayOfMonth.AddTail(CIntRange(1, 1, 1));
}

CStringW KrTimeSchedule::ToText() const {
    CStringW s;
    // The order of this table is the order in the text: minute 0 and hour 5 give "Min=0 Hour=5 ",
    // with the closing blank.
    const struct {
        const char16_t* name;
        const CIntRangeList* list;
    } parts[] = {{u"Min=", &Minute},
                 {u"Hour=", &Hour},
                 {u"DayWeek=", &DayOfWeek},
                 {u"DayMon=", &DayOfMonth},
                 {u"Month=", &Month}};
    for (const auto& part : parts) {
        if (part.list->IsEmpty())
            continue;
        s += part.name;
        s += part.list->ToString();
        s += u" ";
    }
    return s;
}

} // namespace NER
