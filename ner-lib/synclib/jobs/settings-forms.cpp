// The settings object's Tix and Tic forms, the older job and group files and the job sequence.
#include "synclib/jobs/settings-forms.h"

#include <memory>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-collection.h"
#include "synclib/engine/stored-forms.h"
#include "synclib/jobs/group-forms.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/program-options-forms.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrSettingsForms";

bool Fail6(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = 6;
    sErr = text;
    return false;
}

// Appends a job read from a file; false (with the list's limit as the reason) when it is full.
bool Append(CKorvelanSettings& settings, std::unique_ptr<CSyncJobFromList>& job, DWORD& eErr,
            CStringW& sErr) {
    if (settings.GetJobCount() >= CKorvelanSettings::kMaxJobs)
        return Fail6(u"the job list holds at most 65535 jobs", eErr, sErr);
    settings.AppendLoadedJob(job.release());
    return true;
}

bool ReadTixJob(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    auto job = std::make_unique<CSyncJobFromList>();
    return job->GetOptions().GetTix(s, eErr, sErr) && Append(settings, job, eErr, sErr);
}

bool ReadTicJob(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    auto job = std::make_unique<CSyncJobFromList>();
    return job->GetOptions().GetTic(s, eErr, sErr) && Append(settings, job, eErr, sErr);
}

bool IsUserGroup(const CJobGroup& g) {
    return g.Type == KR_GROUP_USER;
}

bool BadChar(const char16_t* format, BYTE c, DWORD& eErr, CStringW& sErr) {
    CStringW text;
    text.Format(format, static_cast<char16_t>(c));
    return Fail6(text, eErr, sErr);
}

} // namespace

// ---- access ----------------------------------------------------------------------------------------

void KrSettingsAccess::ForEachGroup(CKorvelanSettings& settings, const std::function<void(CJobGroup&)>& fn) {
    for (POSITION pos = settings.m_mGroups.GetStartPosition(); pos != nullptr;)
        fn(settings.m_mGroups.GetNextValue(pos));
}

int32_t KrSettingsAccess::CountGroups(CKorvelanSettings& settings) {
    return static_cast<int32_t>(settings.m_mGroups.GetCount());
}

void KrSettingsAccess::RemoveAllGroups(CKorvelanSettings& settings) {
    settings.m_pGrpCurr = nullptr;
    settings.m_sCurrentGroupName.Empty();
    settings.m_mGroups.RemoveAll();
}

void KrSettingsAccess::RemoveAllJobs(CKorvelanSettings& settings) {
    CNerArray<CSyncJobFromList*> doomed;
    {
        // Out of the array first: a job's destructor waits for its worker, which may be walking
        // the array under its lock.
        CNerLockGuard hold(&settings.m_csJobArray);
        for (size_t i = 0; i < settings.m_jobs.GetCount(); ++i) {
            if (settings.m_jobs.GetAt(i) != nullptr)
                doomed.Add(settings.m_jobs.GetAt(i));
        }
        settings.m_jobs.RemoveAll();
        settings.m_nCurrentJob = -1;
        settings.MarkIndexesStale();
    }
    for (size_t i = 0; i < doomed.GetCount(); ++i)
        delete doomed.GetAt(i);
}

// ---- Tix ----------------------------------------------------------------------------------------

bool KrSettingsPutTix(CKorvelanSettings& settings, AccountManager& accounts, CNerStream& s, bool bWriteAll,
                      int level, DWORD& eErr, CStringW& sErr) {
    bool ok = s.PutString("<KorvelanSettings>\n", eErr, sErr) &&
              ((!bWriteAll && settings.m_sExtFileVer.IsEmpty()) ||
               s.PutTixStringA("ExtFileVer", level, settings.m_sExtFileVer, eErr, sErr)) &&
              KrPutTixObjectKey(s, "ProgOptions", eErr, sErr) &&
              KrProgramOptionsPutTix(settings.m_ProgOptions, s, bWriteAll, level + 1, eErr, sErr) &&
              KrPutTixObjectKey(s, "ServerAccounts", eErr, sErr) &&
              accounts.PutTix(s, bWriteAll, level + 1, eErr, sErr) &&
              NerPutTixCollectionStart(s, "Jobs", eErr, sErr);
    for (int32_t i = 0; ok && i < settings.GetJobCount(); ++i)
        ok = NerPutTixCollectionItem(s, eErr, sErr) &&
             settings.GetJobAt(i)->GetOptions().PutTix(s, bWriteAll, level, eErr, sErr);
    ok = ok && NerPutTixCollectionEnd(s, eErr, sErr) && NerPutTixCollectionStart(s, "Groups", eErr, sErr);
    KrSettingsAccess::ForEachGroup(settings, [&](CJobGroup& g) {
        if (ok && IsUserGroup(g))
            ok = NerPutTixCollectionItem(s, eErr, sErr) &&
                 KrJobGroupPutTix(g, s, bWriteAll, level, eErr, sErr);
    });
    return ok && NerPutTixCollectionEnd(s, eErr, sErr) && s.PutString("</KorvelanSettings>\n", eErr, sErr);
}

bool KrSettingsGetTix(CKorvelanSettings& settings, AccountManager& accounts, CNerStream& s, DWORD& eErr,
                      CStringW& sErr) {
    return NerReadTixObject(s, "KorvelanSettings", eErr, sErr, [&](const CStringA& key) {
        bool ok;
        if (key == "ExtFileVer") {
            ok = s.GetTixStringA(settings.m_sExtFileVer, eErr, sErr);
        } else if (key == "ProgOptions") {
            ok = KrProgramOptionsGetTix(settings.m_ProgOptions, s, eErr, sErr);
        } else if (key == "ServerAccounts") {
            ok = accounts.GetTix(s, eErr, sErr);
        } else if (key == "Jobs") {
            KrSettingsAccess::RemoveAllJobs(settings);
            ok = NerGetTixCollection(s, "TIX_GET_OBJP_ARRAY", eErr, sErr,
                                     [&] { return ReadTixJob(settings, s, eErr, sErr); });
            settings.MarkIndexesStale();
        } else if (key == "Groups") {
            KrSettingsAccess::RemoveAllGroups(settings);
            ok = NerGetTixCollection(s, "TIX_GET_OBJ_KEY_MAP", eErr, sErr, [&] {
                CJobGroup g;
                if (!KrJobGroupGetTix(g, s, eErr, sErr))
                    return false;
                if (settings.FindGroup(g.Name) != nullptr)
                    return Fail6(CStringW(u"key already in Key Map CJobGroup: ") + g.Name, eErr, sErr);
                settings.PutGroupCopy(g);
                return true;
            });
        } else {
            return NerTixKey::Unknown;
        }
        return ok ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// ---- Tic ----------------------------------------------------------------------------------------

bool KrSettingsPutTic(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const int32_t count = settings.GetJobCount();
    bool ok = s.PutChar('[', eErr, sErr) && s.PutChar('v', eErr, sErr) &&
              s.PutTicStringA(settings.m_sExtFileVer, eErr, sErr) && s.PutChar('o', eErr, sErr) &&
              KrProgramOptionsPutTic(settings.m_ProgOptions, s, eErr, sErr) && s.PutChar('j', eErr, sErr) &&
              s.PutTicUInt32('{', static_cast<uint32_t>(count), eErr, sErr);
    for (int32_t i = 0; ok && i < count; ++i)
        ok = s.PutChar('\n', eErr, sErr) && settings.GetJobAt(i)->GetOptions().PutTic(s, eErr, sErr) &&
             s.PutChar('|', eErr, sErr);
    ok = ok && s.PutChar('}', eErr, sErr) && s.PutChar('g', eErr, sErr) && s.PutChar('(', eErr, sErr);
    KrSettingsAccess::ForEachGroup(settings, [&](CJobGroup& g) {
        if (ok && IsUserGroup(g))
            ok = s.PutChar('\n', eErr, sErr) && KrJobGroupPutTic(g, s, eErr, sErr);
    });
    return ok && s.PutChar(')', eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrSettingsGetTic(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        bool ok;
        switch (key) {
        case 'v':
            ok = s.GetTicStringA(key, settings.m_sExtFileVer, eErr, sErr);
            break;
        case 'o':
            ok = KrProgramOptionsGetTic(settings.m_ProgOptions, s, eErr, sErr);
            break;
        case 'a': {
            // The program's accounts live in their own file; these are read and dropped.
            AccountManager scratch;
            ok = scratch.GetTic(s, eErr, sErr);
            break;
        }
        case 'j': {
            KrSettingsAccess::RemoveAllJobs(settings);
            uint32_t count = 0;
            ok = s.GetTicPrefix('{', eErr, sErr) && s.GetTicUInt32('{', count, eErr, sErr);
            if (ok && count > static_cast<uint32_t>(CKorvelanSettings::kMaxJobs)) {
                NerAssertReport(kSource, 1, 0, u"count16 == count", 1);
                CStringW text;
                text.Format(u"job count %u is more than a job list holds", count);
                ok = Fail6(text, eErr, sErr);
            }
            for (uint32_t i = 0; ok && i < count; ++i) {
                BYTE c = 0;
                ok = s.GetCharNoEof(c, eErr, sErr) &&
                     (c == '\n' || BadChar(u"bad char after arrayP element: %c", c, eErr, sErr)) &&
                     ReadTicJob(settings, s, eErr, sErr) && s.GetCharNoEof(c, eErr, sErr) &&
                     (c == '|' || BadChar(u"bad char after arrayP element: %c", c, eErr, sErr));
            }
            BYTE end = 0;
            ok = ok && s.GetCharNoEof(end, eErr, sErr) &&
                 (end == '}' || BadChar(u"bad char after array: %c", end, eErr, sErr));
            settings.MarkIndexesStale();
            break;
        }
        case 'g':
            KrSettingsAccess::RemoveAllGroups(settings);
            ok = NerReadTicList(s, '(', ')', eErr, sErr, [&] {
                CJobGroup g;
                if (!KrJobGroupGetTic(g, s, eErr, sErr))
                    return false;
                if (settings.FindGroup(g.Name) != nullptr)
                    return Fail6(CStringW(u"key already in Key Map: CJobGroup: ") + g.Name, eErr, sErr);
                settings.PutGroupCopy(g);
                return true;
            });
            break;
        default:
            return NerTixKey::Unknown;
        }
        return ok ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// ---- older files --------------------------------------------------------------------------------

bool KrSettingsGetLegacyJobsTic(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = NerReadTicRecord(s, eErr, sErr, [&](char key) {
        if (key != 'l')
            return NerTixKey::Unknown;
        return NerReadTicList(s, '<', '>', eErr, sErr, [&] { return ReadTicJob(settings, s, eErr, sErr); })
                   ? NerTixKey::Done
                   : NerTixKey::Failed;
    });
    settings.MarkIndexesStale();
    return ok;
}

bool KrSettingsGetJobSequenceTix(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    for (;;) {
        auto job = std::make_unique<CSyncJobFromList>();
        if (!job->GetOptions().GetTix(s, eErr, sErr))
            return false;
        if (job->GetOptions().Name == kKrGroupInfoJobName) {
            CStringA decoded;
            if (!NerBase64Decode(job->GetOptions().GroupInfo, decoded))
                return Fail6(u"failed to decode group info", eErr, sErr);
            CNerStreamPtr groups;
            NerOpenStringReadStream(&decoded, groups);
            if (!KrSettingsGetJobGroupListTix(settings, *groups, eErr, sErr)) {
                sErr.Insert(0, u"failed to parse group info: ");
                return false;
            }
        } else if (!Append(settings, job, eErr, sErr)) {
            return false;
        }
        settings.MarkIndexesStale();
        // Blanks and line ends up to the next object, or the end of the input.
        BYTE c = 0;
        for (;;) {
            if (!s.GetChar(c, eErr, sErr))
                return eErr == kNerStreamEnd;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                break;
        }
        if (!s.UngetChar(c, eErr, sErr))
            return false;
    }
}

bool KrSettingsGetJobGroupListTix(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    uint32_t count = 0;
    return NerReadTixObject(s, "JobGroupList", eErr, sErr, [&](const CStringA& key) {
        if (key == "GroupCount")
            return s.GetTixUInt32Octal(count, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
        if (!(key == "CurrentGroup"))
            return NerTixKey::Unknown;
        CStringA current;
        if (!s.GetTixStringA(current, eErr, sErr))
            return NerTixKey::Failed;
        for (uint32_t i = 0; i < count; ++i) {
            CJobGroup g;
            if (!KrJobGroupGetTixFromGroupList(g, s, eErr, sErr))
                return NerTixKey::Failed;
            if (g.Name == u"All Jobs" || g.Name == u"Sync Jobs" || g.Name == u"Backup Jobs")
                continue;
            CNerList<CStringW> gone;
            for (POSITION pos = g.JobsInGroup.GetStartPosition(); pos != nullptr;) {
                const CStringW& member = g.JobsInGroup.GetNext(pos);
                if (settings.FindIndexByName(member) < 0)
                    gone.AddTail(member);
            }
            for (POSITION pos = gone.GetHeadPosition(); pos != nullptr;)
                g.JobsInGroup.Remove(gone.GetNext(pos));
            settings.PutGroupCopy(g);
        }
        return NerTixKey::Done;
    });
}

} // namespace NER
