// The job time schedule: when a job whose run on schedule is switched on runs. A schedule is
// five lists of number ranges (minute, hour, day of the week, day of the month, month); a time
// matches when each field of its local time lies in its list, and an empty list takes any
// value. Here are the range (CIntRange), the list (CIntRangeList) and the schedule
// (KrTimeSchedule) with their text forms, containment, match, emptiness and normalisation; their
// stored forms (Tix and Tic) are written and read with the job options (job-options.h).
//
// Threads: plain values without locks. Whoever shares one schedule between threads guards it
// (the job list reads schedules on its own thread).
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

// One range of values: from, from + step, ... up to to. A step of 0 matches nothing. A range read
// from a stored form starts as from -1, to -1, step 0 before its keys are applied.
struct CIntRange {
    int32_t from = -1;
    int32_t to = -1;
    int32_t step = 0;

    CIntRange() = default;
    CIntRange(int32_t f, int32_t t, int32_t s) : from(f), to(t), step(s) {}
    bool operator==(const CIntRange& o) const { return from == o.from && to == o.to && step == o.step; }

    // True when from <= v <= to and v - from is a whole multiple of the step. The bounds are the
    // unsigned numbers they were typed as, so a range that starts above its end holds nothing;
    // a step below 1 (0, or one typed too large for a signed step) matches nothing.
    bool Contains(int32_t v) const;

    // "%u-%u/%u" for a step of 2 or more; "%u" (from equals to) or "%u-%u" for step 1; "(null)"
    // for an all-zero range and "invalid CIntRange" for any other range of another step. The
    // numbers are printed unsigned.
    CStringW ToText() const;
    // Tries "%u-%u/%u", "%u-%u" (step 1) and "%u" (to = from, step 1), each from the start of the
    // text with unsigned decimal numbers; anything else fails with kind 6 and "Bad int range: "
    // and the text, and leaves the range as it was.
    bool Parse(const CStringW& text, DWORD& eErr, CStringW& sErr);

    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
};

// The ranges in the order they were added; an empty list stands for any value.
class CIntRangeList : public CNerList<CIntRange> {
public:
    CIntRangeList() : CNerList<CIntRange>(10) {}

    // True for an empty list, else when one of the ranges contains v.
    bool Contains(int32_t v) const;
    // The ranges' texts joined with "," (no blank); empty for an empty list.
    CStringW ToString() const;
    // Empties the list, then reads the items between commas in order. An empty item ends the
    // list with success ("1,,5" gives the range 1 alone; "" gives an empty list). A bad item
    // fails with the range's error; the ranges read before it stay.
    bool FromString(const CStringW& text, DWORD& eErr, CStringW& sErr);
    bool operator==(const CIntRangeList& o) const { return IsEqual(o); }

    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
};

class KrTimeSchedule {
public:
    KrTimeSchedule() = default;
    KrTimeSchedule(const KrTimeSchedule& o) { *this = o; }
    // Each of the five lists becomes a copy of the other's list of the same name.
    KrTimeSchedule& operator=(const KrTimeSchedule& o);
    bool operator==(const KrTimeSchedule& o) const;

    // The local time of t (seconds since 1970): its minute, hour, day of the week (0 Sunday),
    // day of the month and month (1 January) each lie in their list. Seconds play no part.
    // When t cannot be converted the fields read -1 (minute, hour, day of the week) and 0 (day
    // of the month, month), which only empty lists contain.
    bool Matches(int64_t t) const;
    // The first whole minute after t (seconds since 1970) at which the schedule matches,
    // searched minute by minute up to 364 days ahead; false when there is none. A local minute
    // that a daylight-saving change skips never matches, since no time maps to it.
    bool GetNextRunTime(int64_t t, int64_t& tDue) const;
    // The test table of the schedule editor: the first nCount whole minutes after now (seconds
    // since 1970) within the next 365 days at which the schedule matches, each as the user's
    // local date and time (NerFormatDateTime) and a line feed. Empty for an empty schedule and
    // for one that matches nowhere in that year; at most 525,600 minutes are tried.
    void ListNextRuns(int nCount, int64_t now, CStringW& sOut) const;
    // The same from the current time.
    void ListNextRuns(int nCount, CStringW& sOut) const;
    // All five lists are empty.
    bool IsEmpty() const;
    // Fills in the fields a typed or stored schedule leaves open, in this order, each rule seeing
    // what the ones before it left: minute 0 when Minute is empty and Hour or DayOfWeek is set
    // or DayOfMonth or Month is empty; hour 0 when Hour is empty and DayOfWeek, DayOfMonth or
    // Month is set; day 1 when DayOfMonth and DayOfWeek are empty and Month is set. A schedule
    // with all five lists empty is no schedule and stays empty.
    void Normalize();
    // "Min=", "Hour=", "DayWeek=", "DayMon=" and "Month=", each followed by its list's text and a
    // blank, for the lists that are not empty; empty for an empty schedule.
    CStringW ToText() const;

    // The Tix reader normalises the schedule at its closing tag, the Tic reader after its "]".
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;

    CIntRangeList Minute;
    CIntRangeList Hour;
    CIntRangeList DayOfWeek;
    CIntRangeList DayOfMonth;
    CIntRangeList Month;
};

} // namespace NER

using NER::CIntRange;
using NER::CIntRangeList;
using NER::KrTimeSchedule;
