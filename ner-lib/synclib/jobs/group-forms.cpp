// A job group's Tix, older group-list and Tic forms.
#include "synclib/jobs/group-forms.h"

#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-collection.h"
#include "synclib/engine/stored-forms.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

// The numbers after the member list, in the order written, with the value a short form leaves
// out.
struct GroupNumber {
    const char* key;
    int32_t CJobGroup::*member;
    int32_t omitted;
};

const GroupNumber kNumbers[] = {
    {"OnStartAction", &CJobGroup::OnStartAction, 0},
    {"OnStartDelay", &CJobGroup::OnStartDelay, 0},
    {"OnTimerAction", &CJobGroup::OnTimerAction, 0},
    {"TimerIntervalHours", &CJobGroup::TimerIntervalHours, 2},
    {"TimerIntervalMinutes", &CJobGroup::TimerIntervalMinutes, 0},
    {"OnLogoutAction", &CJobGroup::OnLogoutAction, 0},
    {"OnScheduleAction", &CJobGroup::OnScheduleAction, 0},
};

// The keys both Tix readers share; -1 for a key that is not one of them.
int ReadCommonKey(CJobGroup& g, const CStringA& key, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (key == "Name")
        return s.GetTixStringW(g.Name, eErr, sErr) ? 1 : 0;
    if (key == "Type")
        return s.GetTixInt32(g.Type, eErr, sErr) ? 1 : 0;
    if (key == "OnTimer_Hour")
        return s.GetTixInt32(g.TimerIntervalHours, eErr, sErr) ? 1 : 0;
    if (key == "OnTimer_Min")
        return s.GetTixInt32(g.TimerIntervalMinutes, eErr, sErr) ? 1 : 0;
    if (key == "Schedule")
        return g.Schedule.GetTix(s, eErr, sErr) ? 1 : 0;
    for (const GroupNumber& n : kNumbers)
        if (key == n.key)
            return s.GetTixInt32(g.*(n.member), eErr, sErr) ? 1 : 0;
    return -1;
}

NerTixKey AsResult(int r) {
    return r < 0 ? NerTixKey::Unknown : r == 1 ? NerTixKey::Done : NerTixKey::Failed;
}

} // namespace

bool KrJobGroupPutTix(const CJobGroup& g, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                      CStringW& sErr) {
    bool ok = s.PutString("<Group>\n", eErr, sErr) &&
              ((!bWriteAll && g.Name.IsEmpty()) || s.PutTixStringW("Name", level, g.Name, eErr, sErr)) &&
              ((!bWriteAll && g.Type == 0) || s.PutTixInt32("Type", level, g.Type, eErr, sErr)) &&
              NerPutTixCollectionStart(s, "JobsInGroup", eErr, sErr);
    for (POSITION pos = g.JobsInGroup.GetStartPosition(); ok && pos != nullptr;)
        ok = NerPutTixCollectionItem(s, eErr, sErr) &&
             s.PutTixStringW(nullptr, level, g.JobsInGroup.GetNext(pos), eErr, sErr);
    ok = ok && NerPutTixCollectionEnd(s, eErr, sErr);
    for (const GroupNumber& n : kNumbers) {
        const int32_t v = g.*(n.member);
        ok = ok && ((!bWriteAll && v == n.omitted) || s.PutTixInt32(n.key, level, v, eErr, sErr));
    }
    return ok &&
           (g.Schedule.IsEmpty() || (KrPutTixObjectKey(s, "Schedule", eErr, sErr) &&
                                     g.Schedule.PutTix(s, bWriteAll, level + 1, eErr, sErr))) &&
           s.PutString("</Group>\n", eErr, sErr);
}

bool KrJobGroupGetTix(CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "Group", eErr, sErr, [&](const CStringA& key) {
        if (key == "JobsInGroup") {
            g.JobsInGroup.RemoveAll();
            const bool ok = NerGetTixCollection(s, "TIX_GET_OBJ_SET", eErr, sErr, [&] {
                CStringW name;
                if (!s.GetTixStringW(name, eErr, sErr))
                    return false;
                if (!g.JobsInGroup.Add(name)) {
                    eErr = 6;
                    sErr = CStringW(u"key already in Set CString: ") + name;
                    return false;
                }
                return true;
            });
            return ok ? NerTixKey::Done : NerTixKey::Failed;
        }
        return AsResult(ReadCommonKey(g, key, s, eErr, sErr));
    });
}

bool KrJobGroupGetTixFromGroupList(CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CNerList<CStringW> members;
    const bool ok = NerReadTixObject(s, "Group", eErr, sErr, [&](const CStringA& key) {
        if (key == "JobsInGroup")
            return s.GetTixStringList(members, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
        return AsResult(ReadCommonKey(g, key, s, eErr, sErr));
    });
    if (!ok)
        return false;
    // The older file may name a member twice; the set keeps it once.
    for (POSITION pos = members.GetHeadPosition(); pos != nullptr;)
        g.JobsInGroup.Add(members.GetNext(pos));
    return true;
}

bool KrJobGroupPutTic(const CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    bool ok = s.PutChar('[', eErr, sErr) && KrPutTicText(s, 'n', g.Name, eErr, sErr) &&
              s.PutTicInt32('t', g.Type, eErr, sErr) && s.PutChar('j', eErr, sErr) &&
              s.PutChar('(', eErr, sErr);
    for (POSITION pos = g.JobsInGroup.GetStartPosition(); ok && pos != nullptr;)
        ok = s.PutTicStringW(g.JobsInGroup.GetNext(pos), eErr, sErr);
    return ok && s.PutChar(')', eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrJobGroupGetTic(CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = NerReadTicRecord(s, eErr, sErr, [&](char key) {
        if (key == 'n')
            return NerTixRead(s.GetTicStringW(key, g.Name, eErr, sErr));
        if (key == 't')
            return NerTixRead(s.GetTicInt32(key, g.Type, eErr, sErr));
        if (key != 'j')
            return NerTixKey::Unknown;
        g.JobsInGroup.RemoveAll();
        return NerTixRead(NerReadTicList(s, '(', ')', eErr, sErr, [&] {
            CStringW name;
            if (!s.GetTicStringW(key, name, eErr, sErr))
                return false;
            if (!g.JobsInGroup.Add(name)) {
                eErr = 6;
                sErr = CStringW(u"key already in set: ") + name;
                return false;
            }
            return true;
        }));
    });
    if (!ok)
        return false;
    if (g.Type == 0) {
        if (g.Name == u"All Jobs")
            g.Type = KR_GROUP_ALL_JOBS;
        else if (g.Name == u"Sync Jobs")
            g.Type = KR_GROUP_SYNC_JOBS;
        else if (g.Name == u"Backup Jobs")
            g.Type = KR_GROUP_BACKUP_JOBS;
    }
    return true;
}

} // namespace NER
