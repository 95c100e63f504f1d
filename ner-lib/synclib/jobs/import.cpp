// The import of an exported job list into the program's list and account store.
#include "synclib/jobs/import.h"

#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-bookmarks.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/settings-forms.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrImport";

void ImportAccounts(AccountManager& source) {
    CNerList<KrServerAccount> accounts;
    source.ForEachAccount([&](KrServerAccount& a) { accounts.AddTail(a); });
    AccountManager& store = KrAccounts();
    for (POSITION pos = accounts.GetHeadPosition(); pos != nullptr;) {
        const KrServerAccount& from = accounts.GetNext(pos);
        KrServerAccount into;
        if (store.GetAccount(from.m_sAcctKeyA, into)) {
            NerMainLog().Printf(
                u"ImportGroupsJobsAccounts: Account is already present, not changing it: %S\n",
                from.m_sAcctKeyA);
        } else {
            into = from;
            into.m_mapFolders.RemoveAll();
            NerMainLog().Printf(u"ImportGroupsJobsAccounts: Account Added: %S\n", from.m_sAcctKeyA);
        }
        for (POSITION f = from.m_mapFolders.GetStartPosition(); f != nullptr;) {
            const KrConnAcctBookmark& folder = from.m_mapFolders.GetNextValue(f);
            if (into.m_mapFolders.Lookup(folder.m_sFolderUrl) != nullptr) {
                NerMainLog().Printf(
                    u"ImportGroupsJobsAccounts: Bookmark is already present, not changing it: %s\n",
                    folder.m_sFolderUrl);
            } else {
                into.m_mapFolders[folder.m_sFolderUrl] = folder;
                NerMainLog().Printf(u"ImportGroupsJobsAccounts: Bookmark Added: %s\n", folder.m_sFolderUrl);
            }
        }
        store.PutAccount(into);
    }
}

void ImportBookmarks(AccountManager& source, KrImportResults& results) {
    CNerList<KrFolderCoords> bookmarks;
    source.ForEachBookmark([&](KrFolderCoords& b) { bookmarks.AddTail(b); });
    for (POSITION pos = bookmarks.GetHeadPosition(); pos != nullptr;) {
        const KrFolderCoords& b = bookmarks.GetNext(pos);
        const CStringW row = CStringW(u"BMK ") + b.m_sBmkName;
        CStringW rule;
        if (!KrCheckJobNameText(b.m_sBmkName, rule)) {
            results[row] = CStringW(u"FAIL: ") + rule;
            continue;
        }
        KrAccounts().SetBookmark(b);
        results[row] = u"OK";
    }
}

void ImportJobs(CKorvelanSettings& target, CKorvelanSettings& source, KrImportResults& results) {
    for (int32_t i = 0; i < source.GetJobCount(); ++i) {
        CSyncJobFromList* pFrom = source.GetJobAt(i);
        const CStringW name = pFrom->GetOptions().Name;
        const CStringW row = CStringW(u"JOB ") + name;
        if (target.FindIndexByName(name) >= 0) {
            results[row] = u"SKIP: job with such name already exists";
            continue;
        }
        if (target.FindGroup(name) != nullptr) {
            results[row] = u"SKIP: group with such name already exists";
            continue;
        }
        // Creating the job applies the job-name rules: a name that breaks them is refused here.
        CStringW err;
        if (!target.CreateJob(name, pFrom->GetOptions().Direction, CStringW(), CStringW(), CStringW(), err)) {
            // The file's row, not the program, is at fault: its refusal is a row and a log line.
            NerMainLog().Printf(u"ImportGroupsJobsAccounts: Job refused: %s: %s\n", name.GetString(),
                                err.GetString());
            results[row] = CStringW(u"FAIL: CreateJob: ") + err;
            continue;
        }
        CSyncJobFromList* pNew = target.FindJobByName(name);
        if (pNew == nullptr) {
            NerAssertReport(kSource, 2, 0, u"FALSE", 1);
            results[row] = u"FAIL: GetJobByName";
            continue;
        }
        *pNew = *pFrom;
        // The assignment cleared the job's automatic-run-requested flag; an imported job counts
        // as edited, and one with a start trigger is queued for its start-time run here.
        pNew->m_bAutoRunRequested = true;
        if (pNew->GetOptions().OnStartAction != 0)
            pNew->RequestRun(KR_RUNMODE_REGULAR, pNew->GetOptions().OnStartAction, u"Korvelan Start", true,
                             0);
        results[row] = u"OK";
        target.GetSignal().Notify(&IJobStorageListener::OnJobChanged, pNew, CSyncJob());
    }
}

void ImportGroups(CKorvelanSettings& target, CKorvelanSettings& source, KrImportResults& results) {
    CNerList<CJobGroup> groups;
    KrSettingsAccess::ForEachGroup(source, [&](CJobGroup& g) { groups.AddTail(g); });
    for (POSITION pos = groups.GetHeadPosition(); pos != nullptr;) {
        const CJobGroup& from = groups.GetNext(pos);
        const CStringW row = CStringW(u"GROUP ") + from.Name;
        CJobGroup* pInto = target.FindGroup(from.Name);
        if (pInto == nullptr) {
            if (target.FindIndexByName(from.Name) >= 0) {
                results[row] = u"SKIP: have a job with the same name";
                continue;
            }
            CStringW rule;
            if (!KrCheckGroupName(target, true, from.Name, rule)) {
                results[row] = CStringW(u"FAIL: ") + rule;
                continue;
            }
            pInto = target.AddGroup(from.Name);
            if (pInto == nullptr) {
                NerAssertReport(kSource, 3, 0, u"FALSE", 1);
                continue;
            }
        }
        if (pInto->Type == KR_GROUP_USER) {
            for (POSITION m = from.JobsInGroup.GetStartPosition(); m != nullptr;) {
                const CStringW& member = from.JobsInGroup.GetNext(m);
                CSyncJobFromList* pJob = target.FindJobByName(member);
                if (pJob == nullptr) {
                    // A member the file names without its job, or whose job was refused above.
                    NerMainLog().Printf(u"ImportGroupsJobsAccounts: Group %s: no job %s, not added\n",
                                        from.Name.GetString(), member.GetString());
                    continue;
                }
                target.AddJobToGroup(target.FindGroup(from.Name), pJob);
            }
        }
        results[row] = u"OK";
    }
}

} // namespace

bool KrImportGroupsJobsAccounts(CKorvelanSettings& target, CKorvelanSettings& source,
                                AccountManager& sourceAccounts, KrImportResults& results, DWORD& eErr,
                                CStringW& sErr) {
    NerMainLog().Printf(u"CKorvelanSettings::ImportGroupsJobsAccounts\n");
    ImportAccounts(sourceAccounts);
    ImportBookmarks(sourceAccounts, results);
    ImportJobs(target, source, results);
    ImportGroups(target, source, results);
    KrLoadJobBookmarks(eErr, sErr);
    return true;
}

} // namespace NER
