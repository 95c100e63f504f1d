// The stored forms of ranges, range lists and schedules: the Tix objects "IntRange",
// "RangeList" and "TimeSchedule", and the compact Tic records of the job files.

#include "portable/formats/ner-stream.h"
#include "synclib/engine/stored-forms.h"
#include "synclib/engine/time-schedule.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

// Fills in the error and hands back Failed in one step, so the list reader can return straight
// from its key callback. The message ends with the token that was found, which shows where the
// text went off the grammar.
NerTixKey ListTokenError(const char16_t* text, const CStringA& token, DWORD& eErr, CStringW& sErr) {
    sErr = text;
    sErr += CStringW(token.GetString());
    eErr = 6;
    return NerTixKey::Failed;
}

} // namespace

// ---- Tix -------------------------------------------------------------------------------------

bool CIntRange::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // Keys may come in any order, and a key that is absent leaves its field as it was. The caller
    // therefore has to pass a range that already holds the values PutTix leaves out.
    return NerReadTixObject(s, "IntRange", eErr, sErr, [&](const CStringA& key) {
        int32_t* field = key == "from" ? &from : key == "to" ? &to : key == "step" ? &step : nullptr;
        if (field == nullptr)
            return NerTixKey::Unknown;
        return s.GetTixInt32(*field, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// Without bWriteAll, a from or to of -1 and a step of 0 are left out: from 5, to -1, step 0 stores
// only "from". These three values must stay in step with what a new CIntRange holds, or omitted
// fields read back wrong. The first write that fails ends the chain.
bool CIntRange::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    return s.PutString("<IntRange>\n", eErr, sErr) &&
           ((!bWriteAll && from == -1) || s.PutTixInt32("from", level, from, eErr, sErr)) &&
           ((!bWriteAll && to == -1) || s.PutTixInt32("to", level, to, eErr, sErr)) &&
           ((!bWriteAll && step == 0) || s.PutTixInt32("step", level, step, eErr, sErr)) &&
           s.PutString("</IntRange>\n", eErr, sErr);
}

bool CIntRangeList::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "RangeList", eErr, sErr, [&](const CStringA& key) {
        if (!(key == "ObjList"))
            return NerTixKey::Unknown;
        // The stored list replaces the present one, and a second ObjList key would replace the
        // first. A read that fails later leaves the list with the ranges taken so far.
        RemoveAll();
        CStringA token;
        bool quoted = false;
        if (!s.GetTixToken(token, quoted, eErr, sErr))
            return NerTixKey::Failed;
        if (quoted || !(token == "="))
            return ListTokenError(u"TIX_GET_OBJ_LIST expecting = getting ", token, eErr, sErr);
        if (!s.GetTixToken(token, quoted, eErr, sErr))
            return NerTixKey::Failed;
        if (quoted || !(token == "("))
            return ListTokenError(u"TIX_GET_OBJ_LIST expecting ( getting ", token, eErr, sErr);
        // Each range has a "|" before it, the first one too, so the loop needs no special case: "(
        // )" gives an empty list, "( | range | range )" gives two.
        for (;;) {
            if (!s.GetTixToken(token, quoted, eErr, sErr))
                return NerTixKey::Failed;
            if (token == ")")
                return NerTixKey::Done;
            if (!(token == "|"))
                return ListTokenError(u"TIX_GET_OBJ_LIST expecting | getting ", token, eErr, sErr);
            CIntRange range;
            if (!range.GetTix(s, eErr, sErr))
                return NerTixKey::Failed;
            // Added only once the whole range has been read, so a broken one never enters the
            // list.
            AddTail(range);
        }
    });
}

bool CIntRangeList::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("<RangeList>\n", eErr, sErr) || !s.PutString("ObjList = ( ", eErr, sErr))
        return false;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        // GetNext also moves pos on, which is the loop's only step.
        if (!s.PutString(" | ", eErr, sErr) || !GetNext(pos).PutTix(s, bWriteAll, level, eErr, sErr))
            return false;
    }
    return s.PutString(" ) ", eErr, sErr) && s.PutString("</RangeList>\n", eErr, sErr);
}

namespace {

// Ties one list of the schedule to its key in both stored forms. The member pointer lets the four
// schedule methods below share a single table.
struct ScheduleKey {
    const char* name;
    char ticKey;
    CIntRangeList KrTimeSchedule::*list;
};

// The order here is the order of writing; the readers search by key and accept any order. Letter
// case matters in the compact keys: 'm' is Minute, 'M' is Month. Changing a key makes schedules
// already stored under it unreadable for that list.
const ScheduleKey kScheduleKeys[] = {
    {"Minute", 'm', &KrTimeSchedule::Minute},       {"Hour", 'h', &KrTimeSchedule::Hour},
    {"DayOfWeek", 'w', &KrTimeSchedule::DayOfWeek}, {"DayOfMonth", 'd', &KrTimeSchedule::DayOfMonth},
    {"Month", 'M', &KrTimeSchedule::Month},
};

} // namespace

bool KrTimeSchedule::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = NerReadTixObject(s, "TimeSchedule", eErr, sErr, [&](const CStringA& key) {
        for (const auto& k : kScheduleKeys) {
            if (key == k.name)
                return (this->*k.list).GetTix(s, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
        }
        return NerTixKey::Unknown;
    });
    // Runs once after the whole object, when all lists that were stored are in. After a failed
    // read the lists stay as far as they were filled, not normalized.
    if (ok)
        Normalize();
    return ok;
}

bool KrTimeSchedule::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("<TimeSchedule>\n", eErr, sErr))
        return false;
    // Empty lists are written too; bWriteAll only affects the fields inside the ranges.
    for (const auto& k : kScheduleKeys) {
        if (!KrPutTixObjectKey(s, k.name, eErr, sErr) ||
            !(this->*k.list).PutTix(s, bWriteAll, level + 1, eErr, sErr))
            return false;
    }
    return s.PutString("</TimeSchedule>\n", eErr, sErr);
}

// ---- Tic -------------------------------------------------------------------------------------

bool CIntRange::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        int32_t* field = key == 'f' ? &from : key == 't' ? &to : key == 's' ? &step : nullptr;
        if (field == nullptr)
            return NerTixKey::Unknown;
        return s.GetTicInt32(key, *field, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// Unlike the Tix form, all three fields are written whatever their values, so reading this record
// back does not depend on the defaults.
bool CIntRange::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    return s.PutChar('[', eErr, sErr) && s.PutTicInt32('f', from, eErr, sErr) &&
           s.PutTicInt32('t', to, eErr, sErr) && s.PutTicInt32('s', step, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

bool CIntRangeList::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        // This 'm' is the list record's own single key, one level below the schedule's 'm' for
        // Minute.
        if (key != 'm')
            return NerTixKey::Unknown;
        RemoveAll();
        return NerTixRead(NerReadTicList(s, '<', '>', eErr, sErr, [&] {
            CIntRange range;
            if (!range.GetTic(s, eErr, sErr))
                return false;
            AddTail(range);
            return true;
        }));
    });
}

// An empty list becomes "[m<>]".
bool CIntRangeList::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("[m<", eErr, sErr))
        return false;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        if (!GetNext(pos).PutTic(s, eErr, sErr))
            return false;
    }
    return s.PutString(">]", eErr, sErr);
}

bool KrTimeSchedule::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = NerReadTicRecord(s, eErr, sErr, [&](char key) {
        for (const auto& k : kScheduleKeys) {
            if (key == k.ticKey)
                return (this->*k.list).GetTic(s, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
        }
        return NerTixKey::Unknown;
    });
    if (ok)
        Normalize();
    return ok;
}

bool KrTimeSchedule::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutChar('[', eErr, sErr))
        return false;
    // A key letter is followed directly by its list's record, so a schedule with five empty lists
    // is "[m[m<>]h[m<>]w[m<>]d[m<>]M[m<>]]".
    for (const auto& k : kScheduleKeys) {
        if (!s.PutChar(static_cast<BYTE>(k.ticKey), eErr, sErr) || !(this->*k.list).PutTic(s, eErr, sErr))
            return false;
    }
    return s.PutChar(']', eErr, sErr);
}

} // namespace NER
