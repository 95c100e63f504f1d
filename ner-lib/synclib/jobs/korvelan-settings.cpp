/*
 * Holds the program's job list as an array of owned job pointers, with groups that refer to their
 * members by name and a current job kept as both position and name. Changes to the array run under
 * m_csJobArray and only mark the cached positions and the name index as out of date;
 * RefreshJobIndexes and FindIndexByName bring them up to date on the next lookup. Adding,
 * renaming, moving and removing jobs end in a notification to the listeners on m_signal. A
 * position is good only until the next change or re-sort, so code that changes the list looks it
 * up again.
 */
#include "synclib/jobs/korvelan-settings.h"

#include <algorithm>
#include <functional>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-log.h"
#include "platform/errors.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/program-state.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrSettings";
// Per-user key with one subkey for each job, named after the job; a rename or delete therefore has
// to touch it too.
constexpr const char16_t* kJobsKey = u"Software\\Nerin Systems\\Korvelan\\Jobs";

// The name as the name comparisons fold it (NerCharLower, letter by letter), the index's key.
std::u16string FoldedName(const CStringW& sName) {
    // "Docs" and "DOCS" both become "docs", so names that differ only in case share one index
    // entry, as they do for CompareNoCase in the lookups.
    std::u16string folded(sName.GetString(), static_cast<size_t>(sName.GetLength()));
    for (char16_t& c : folded)
        c = NerCharLower(c);
    return folded;
}

// Copies every value and subkey of from into to, values with their types.
void CopyKeyTree(CSafeRegKey& from, CSafeRegKey& to, int depth) {
    CStringW sErr;
    CNerArray<CStringW> names;
    from.GetValueNames(names, sErr);
    for (size_t i = 0; i < names.GetCount(); ++i) {
        const char16_t* name = names.GetAt(i).GetString();
        DWORD type = 0;
        DWORD size = 0;
        // The first query passes no buffer and only learns the size. A value that cannot be read
        // is skipped and the rest of the key is still copied.
        if (RegQueryValueExW(from.GetHandle(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            continue;
        CNerArray<BYTE> data;
        // An empty value still gets a one-byte buffer, because GetAt(0) needs an element to point
        // to; size stays 0, so the copy is written empty as well.
        if (!data.SetCount(size == 0 ? 1 : size))
            continue;
        if (RegQueryValueExW(from.GetHandle(), name, nullptr, &type, &data.GetAt(0), &size) != ERROR_SUCCESS)
            continue;
        RegSetValueExW(to.GetHandle(), name, 0, type, &data.GetAt(0), size);
    }
    // Bounds the recursion: the top key is depth 0, and a key at depth 32 still gets its values
    // copied but not its subkeys.
    if (depth >= 32)
        return;
    CNerArray<CStringW> keys;
    from.GetSubKeyNames(keys, sErr);
    for (size_t i = 0; i < keys.GetCount(); ++i) {
        CSafeRegKey childFrom, childTo;
        if (childFrom.OpenChild(from, keys.GetAt(i).GetString(), sErr) &&
            childTo.Create(to.GetHandle(), keys.GetAt(i).GetString(), sErr))
            CopyKeyTree(childFrom, childTo, depth + 1);
    }
}

// The job's registry key moves with a rename. Only names that passed the job-name rules are
// used as key names.
void MoveJobKey(const CStringW& sOld, const CStringW& sNew) {
    // Errors end here unreported: the job already has its new name when RenameJob calls this, and
    // the rename does not depend on the registry.
    CStringW sErr;
    // Registry key names ignore case. For a rename from "Docs" to "docs" both names would open the
    // same key, and the delete at the end would remove the only copy.
    if (sOld.CompareNoCase(sNew) == 0 || !KrCheckJobNameText(sOld, sErr) || !KrCheckJobNameText(sNew, sErr))
        return;
    CSafeRegKey jobs;
    if (!jobs.Open(HKEY_CURRENT_USER, kJobsKey, sErr, kNerRegWriteAccess))
        return;
    CSafeRegKey from, to;
    // A job without a key of its own has nothing to move, and no empty key is made for the new
    // name.
    if (!from.OpenChild(jobs, sOld.GetString(), sErr))
        return;
    if (!to.Create(jobs.GetHandle(), sNew.GetString(), sErr))
        return;
    CopyKeyTree(from, to, 0);
    // Windows keeps a deleted key until its last handle is closed, so the source handle is
    // released before the delete.
    from.Close();
    jobs.DeleteKeyTree(sOld.GetString(), sErr);
}

} // namespace

CKorvelanSettings::CKorvelanSettings() {
    KrJobsAddTexts();
}

CKorvelanSettings::~CKorvelanSettings() {
    DeleteAllJobs();
}

// ---- lookups -----------------------------------------------------------------------------------

int32_t CKorvelanSettings::FindIndexByName(const CStringW& sName) const {
    // Works on the array as it stands and does not refresh the positions, which lets
    // RefreshJobIndexes call it while refreshing.
    const size_t count = m_jobs.GetCount();
    bool bRepeats = true;
    {
        std::lock_guard<std::mutex> hold(m_nameIndexLock);
        // The flag is cleared before the rebuild, not after it, so a change marked while the
        // rebuild runs is not lost and causes another one.
        if (m_bNameIndexStale.exchange(false)) {
            m_nameIndex.clear();
            m_nameIndex.reserve(count);
            m_bNamesRepeat = false;
            for (size_t i = 0; i < count; ++i) {
                // emplace keeps the first position of a folded name and refuses the second. Such a
                // repeat switches the lookup to the plain scan below until the next rebuild.
                if (!m_nameIndex.emplace(FoldedName(m_jobs.GetAt(i)->m_options.Name), static_cast<int32_t>(i))
                         .second)
                    m_bNamesRepeat = true;
            }
        }
        bRepeats = m_bNamesRepeat;
        if (!bRepeats) {
            auto it = m_nameIndex.find(FoldedName(sName));
            // The hit is checked against the job itself, since a name can change without the index
            // being told; an outdated entry falls through to the scan.
            if (it != m_nameIndex.end() && static_cast<size_t>(it->second) < count &&
                m_jobs.GetAt(static_cast<size_t>(it->second))
                        ->m_options.Name.CompareNoCase(sName.GetString()) == 0)
                return it->second;
        }
    }
    // A miss in the index is also confirmed here, so -1 means that no job in the array has the
    // name. The scan returns the first match, which settles the case of repeated names.
    for (size_t i = 0; i < count; ++i) {
        if (m_jobs.GetAt(i)->m_options.Name.CompareNoCase(sName.GetString()) == 0) {
            // Without repeats the index should have answered: a name changed behind it.
            if (!bRepeats)
                m_bNameIndexStale = true;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

CSyncJobFromList* CKorvelanSettings::GetJobAt(int32_t index) {
    if (index < 0 || index >= GetJobCount())
        return nullptr;
    // The refresh may re-sort the array, so the index means the place after sorting. The count
    // does not change, which is why the range check can come first.
    RefreshJobIndexes();
    return m_jobs.GetAt(static_cast<size_t>(index));
}

// Being const, this leaves the order and the stored positions alone; after a change that is still
// pending, the same index may give another job than GetJobAt.
const CSyncJobFromList* CKorvelanSettings::GetJobAtNoRefresh(int32_t index) const {
    if (index < 0 || index >= GetJobCount())
        return nullptr;
    return m_jobs.GetAt(static_cast<size_t>(index));
}

// The list keeps ownership; the pointer is good until the job is removed.
CSyncJobFromList* CKorvelanSettings::FindJobByName(const CStringW& sName) {
    const int32_t i = FindIndexByName(sName);
    return i < 0 ? nullptr : m_jobs.GetAt(static_cast<size_t>(i));
}

int32_t CKorvelanSettings::GetJobIndex(CSyncJobFromList* pJob) {
    // The position is read from the job instead of searched for, so pending changes have to be
    // applied first.
    RefreshJobIndexes();
    // A job that belongs to no list or to another one has a position that means nothing here.
    if (pJob == nullptr || pJob->m_pOwner != this)
        return -1;
    return pJob->m_nListIndex;
}

CSyncJobFromList* CKorvelanSettings::GetCurrentJob() const {
    // The stored position can lie outside the array when the list is empty or has shrunk; that
    // counts as no current job.
    if (m_nCurrentJob < 0 || m_nCurrentJob >= GetJobCount())
        return nullptr;
    return m_jobs.GetAt(static_cast<size_t>(m_nCurrentJob));
}

CStringW CKorvelanSettings::GetCurrentJobName() const {
    const CSyncJobFromList* pJob = GetCurrentJob();
    return pJob != nullptr ? pJob->m_options.Name : CStringW();
}

void CKorvelanSettings::GetCurrentNames(CStringW& sJob, CStringW& sGroup) const {
    CSyncJobFromList* pJob = GetCurrentJob();
    sJob = pJob != nullptr ? pJob->m_options.Name : CStringW();
    sGroup = m_pGrpCurr != nullptr ? m_pGrpCurr->Name : CStringW();
}

// When this is false the array keeps the order made by inserting and moving jobs.
bool CKorvelanSettings::SortsByName() const {
    return g_bMainWindowProgram.load() && m_ProgOptions.m_bSortJobNamesByAlpha;
}

void CKorvelanSettings::RefreshJobIndexes() {
    if (!m_bIndexStale)
        return;
    m_bIndexStale = false;
    // The array lock is taken first and the name index lock inside it, through FindIndexByName
    // below. InsertAtIndex uses the same order; the reverse order in either place could deadlock.
    CNerLockGuard hold(&m_csJobArray);
    const size_t n = m_jobs.GetCount();
    if (SortsByName() && n > 1) {
        CSyncJobFromList** first = &m_jobs.GetAt(0);
        // The stable sort leaves jobs whose names compare equal in their present order, so
        // repeated refreshes do not swap them.
        std::stable_sort(first, first + n, [](const CSyncJobFromList* a, const CSyncJobFromList* b) {
            return a->m_options.Name.CompareNoCase(b->m_options.Name.GetString()) < 0;
        });
        // The sort moves the jobs: the name index follows on its next lookup.
        m_bNameIndexStale = true;
    }
    for (size_t i = 0; i < n; ++i)
        m_jobs.GetAt(i)->m_nListIndex = static_cast<int32_t>(i);
    // The current job keeps its name across a re-sort, not its old position.
    if (m_nCurrentJob >= 0 && !m_sCurrentJobName.IsEmpty())
        m_nCurrentJob = FindIndexByName(m_sCurrentJobName);
}

// ---- the array -----------------------------------------------------------------------------------

void CKorvelanSettings::InsertAtIndex(int32_t index, CSyncJobFromList* pJob) {
    CNerLockGuard hold(&m_csJobArray);
    pJob->m_pOwner = this;
    // An index outside the array, such as -1 or the count itself, means append. An insert further
    // up shifts the jobs behind it, so their index entries no longer hold.
    if (index >= 0 && static_cast<size_t>(index) < m_jobs.GetCount()) {
        m_jobs.InsertAt(static_cast<size_t>(index), pJob);
        MarkIndexesStale();
        return;
    }
    m_jobs.Add(pJob);
    m_bIndexStale = true;
    // A job added at the end leaves every other place as it was: the name index takes the one
    // name, so that jobs added one by one do not make it again each time.
    std::lock_guard<std::mutex> holdIndex(m_nameIndexLock);
    // With the index already out of date nothing is added, as the next lookup rebuilds it whole.
    // The job is in the array by now: a fourth job makes the count 4 and gets position 3.
    if (!m_bNameIndexStale &&
        !m_nameIndex.emplace(FoldedName(pJob->m_options.Name), static_cast<int32_t>(m_jobs.GetCount() - 1))
             .second)
        m_bNamesRepeat = true;
}

// Takes the pointer out without deleting the job, which stays the caller's task. The index must be
// in range.
void CKorvelanSettings::RemoveAtIndex(int32_t index) {
    CNerLockGuard hold(&m_csJobArray);
    m_jobs.RemoveAt(static_cast<size_t>(index));
    MarkIndexesStale();
}

// Takes ownership of the job in every case: when the list is full the job is deleted here, so
// after a null result the caller must not use its pointer. Names, groups and listeners are left to
// AddJob.
CSyncJobFromList* CKorvelanSettings::AppendLoadedJob(CSyncJobFromList* pJob) {
    if (pJob == nullptr)
        return nullptr;
    if (GetJobCount() >= kMaxJobs) {
        NerAssertReport(kSource, 110, 0, u"m_aJobs.GetSize() < 0xFFFF", 1);
        delete pJob;
        return nullptr;
    }
    InsertAtIndex(-1, pJob);
    return pJob;
}

// ---- jobs ------------------------------------------------------------------------------------------

bool CKorvelanSettings::CreateJob(const CStringW& sName, int32_t direction, const CStringW& sTemplate,
                                  const CStringW& sLeftUrl, const CStringW& sRightUrl, CStringW& sErr) {
    if (FindIndexByName(sName) >= 0) {
        sErr.Format(u"Job '%s' already exists.", sName);
        return false;
    }
    if (!KrCheckJobName(*this, true, sName, CStringW(), sErr))
        return false;
    // The new job is built on the stack and AddJob copies it, so an error before that point leaves
    // the list as it was.
    CSyncJobFromList job;
    if (!CSyncJob::InitNewJob(sName, direction, sLeftUrl, sRightUrl, &job, sErr))
        return false;
    // Without a template name or profile folder the job keeps what InitNewJob set. The same
    // happens when the template file cannot be opened; only a file that opens but cannot be parsed
    // makes the call fail.
    if (!sTemplate.IsEmpty() && !g_sProfileFolder.IsEmpty()) {
        // The template's name becomes a file name in the profile's template folder, so it obeys
        // the name rules: no separator and no "..", nothing that leaves that folder.
        CStringW sNameErr;
        if (!KrCheckJobNameText(sTemplate, sNameErr)) {
            sErr = u"Bad template name: " + sTemplate;
            return false;
        }
        CNerStreamPtr stream;
        DWORD eErr = 0;
        CStringW sOpenErr;
        if (NerOpenReadStream(g_sProfileFolder + u"/Templates/" + sTemplate + u".krt", false, CStringA(),
                              stream, eErr, sOpenErr)) {
            // The main window's Save as Template writes the readable "Job" object; older
            // templates hold the compact record. The first character tells them apart.
            BYTE first = 0;
            CStringW sTicErr;
            // The character is only peeked at, so the chosen reader still starts at the beginning
            // of the stream.
            const bool bTix = stream->PeekChar(first, eErr, sTicErr) && first == '<';
            if (!(bTix ? job.m_options.GetTix(*stream, eErr, sTicErr)
                       : job.m_options.GetTic(*stream, eErr, sTicErr))) {
                sErr = u"Template tic: " + sTicErr;
                return false;
            }
        }
    }
    // The template is read into the same options that hold the name, so the requested name is set
    // again before AddJob checks it.
    job.SetName(sName);
    if (AddJob(job, &sErr) == nullptr)
        return false;
    NerMainLog().Printf(u"New Job Added: %s=%s\n", sName, KrGetCompareOptionsText(job, nullptr));
    SetCurrentJobAndGroup(sName, m_sCurrentGroupName);
    return true;
}

CSyncJobFromList* CKorvelanSettings::AddJob(const CSyncJob& job, CStringW* pErr) {
    CStringW sErr;
    if (job.m_options.Name.IsEmpty()) {
        NerAssertReport(kSource, 205, 0, u"!pJobOld->GetName().IsEmpty()", 1);
        if (pErr != nullptr)
            *pErr = u"cannot create job with empty name";
        return nullptr;
    }
    if (!KrCheckJobName(*this, true, job.m_options.Name, CStringW(), sErr)) {
        if (pErr != nullptr)
            *pErr = sErr;
        return nullptr;
    }
    // The list gets its own heap copy; the caller's job stays independent of it, and the returned
    // pointer belongs to the list.
    auto* pNew = AppendLoadedJob(new CSyncJobFromList(job));
    if (pNew == nullptr) {
        if (pErr != nullptr)
            *pErr = u"The job list is full";
        return nullptr;
    }
    // Listeners hear of the job when it is in the array but before it joins the system groups,
    // which happens only in the main window program.
    m_signal.Notify(&IJobStorageListener::OnJobCreated, pNew);
    if (g_bMainWindowProgram.load())
        AddJobToSystemGroups(pNew);
    return pNew;
}

bool CKorvelanSettings::DeleteJob(CSyncJobFromList* pJob, CStringW& sErr) {
    if (pJob == nullptr) {
        sErr = u"Cannot delete, invalid job specified";
        return false;
    }
    // Copied because RemoveJob frees the job, while the name is still needed for the registry key
    // and the messages.
    const CStringW sName = pJob->m_options.Name;
    NerMainLog().Printf(u"Deleting job '%s'.\n", sName);
    if (pJob->IsBusy()) {
        // Destroying a job under its running worker would pull the job away from the thread.
        sErr.Format(u"Job '%s' is running: stop it before deleting it", sName);
        return false;
    }
    pJob->m_bBeingDeleted = true;
    pJob->m_bStopFileMonitoring = true;
    // After success pJob is a dangling pointer. Only on failure does the job still exist, so only
    // then may its flag be reset.
    if (!RemoveJob(pJob)) {
        pJob->m_bBeingDeleted = false;
        sErr.Format(u"Job '%s' not found", sName);
        return false;
    }
    CStringW sNameErr;
    // The name becomes one level of a registry path, so it has to pass the name rules first; a
    // backslash in it would lead to a different key.
    if (KrCheckJobNameText(sName, sNameErr))
        NerRegDeleteKeyTree(HKEY_CURRENT_USER, kJobsKey, sName.GetString());
    return true;
}

bool CKorvelanSettings::RemoveJob(CSyncJobFromList* pJob) {
    if (pJob == nullptr) {
        NerAssertReport(kSource, 260, 0, u"pJob", 1);
        return false;
    }
    NerMainLog().Printf(u"Deleting Job '%s' of %d jobs.", pJob->m_options.Name, GetJobCount());
    const int32_t index = GetJobIndex(pJob);
    // The position comes from the job itself, so it is compared with the array before use;
    // otherwise a wrong position would take out one job and free another.
    if (index < 0 || index >= GetJobCount() || m_jobs.GetAt(static_cast<size_t>(index)) != pJob) {
        NerAssertReport(kSource, 268, 0, u"nIndex >= 0", 1);
        return false;
    }
    // Checked here as well as in DeleteJob, since this method can be called without it.
    if (pJob->IsBusy()) {
        NerMainLog().Printf(u"Job '%s' is running, not removed\n", pJob->m_options.Name);
        return false;
    }
    if (pJob->m_pConnectedView != nullptr) {
        m_signal.RemoveListener(pJob->m_pConnectedView);
        pJob->m_pConnectedView = nullptr;
    }
    // Groups hold names, not pointers, so the name has to leave each group while the job is still
    // there to supply it.
    for (POSITION pos = m_mGroups.GetStartPosition(); pos != nullptr;)
        m_mGroups.GetNext(pos)->m_value.JobsInGroup.Remove(pJob->m_options.Name);
    // Sent before the job leaves the array and is freed, so listeners can still read it. They must
    // drop the pointer by the time they return.
    m_signal.Notify(&IJobStorageListener::OnJobRemoved, pJob);
    RemoveAtIndex(index);
    delete pJob;
    MarkIndexesStale();
    // The job that moves up into the gap becomes current. Of five jobs, removing position 1
    // selects the new position 1, and removing position 4 selects 3. After the last job is gone
    // GetJobAt(0) returns null and the current name becomes empty.
    int32_t next = index;
    if (next >= GetJobCount())
        next = GetJobCount() - 1;
    if (next < 0)
        next = 0;
    CSyncJobFromList* pNext = GetJobAt(next);
    SetCurrentJobAndGroup(pNext != nullptr ? pNext->m_options.Name : CStringW(), m_sCurrentGroupName);
    return true;
}

bool CKorvelanSettings::RenameJob(CSyncJobFromList* pJob, const CStringW& sNewName, CStringW& sErr) {
    if (pJob == nullptr) {
        NerAssertReport(kSource, 300, 0, u"pJob", 1);
        return false;
    }
    const CStringW sOldName = pJob->m_options.Name;
    // This comparison respects case, so a change from "docs" to "Docs" goes on as a real rename.
    if (sOldName.Compare(sNewName.GetString()) == 0)
        return true;
    if (!KrCheckJobName(*this, false, sNewName, sOldName, sErr))
        return false;
    // Read before the name changes, because the refresh inside may sort the array by name.
    const int32_t index = GetJobIndex(pJob);
    pJob->SetName(sNewName);
    MarkIndexesStale();
    if (index >= 0 && index == m_nCurrentJob) {
        // The new name must be stored before the refresh, which finds the current job by this name
        // and would get -1 for the old one. In a sorted list of Alpha, Beta and Gamma, renaming
        // the current Alpha to Zeta moves it, and m_nCurrentJob, from 0 to 2.
        m_sCurrentJobName = sNewName;
        RefreshJobIndexes();
        m_nCurrentJob = FindIndexByName(sNewName);
    }
    for (POSITION pos = m_mGroups.GetStartPosition(); pos != nullptr;) {
        KrNameSet& members = m_mGroups.GetNext(pos)->m_value.JobsInGroup;
        // Only groups that held the old name receive the new one, so a rename does not change
        // membership.
        if (members.Remove(sOldName))
            members.Add(sNewName);
    }
    m_signal.Notify(&IJobStorageListener::OnJobRenamed, sNewName, sOldName);
    MoveJobKey(sOldName, sNewName);
    return true;
}

bool CKorvelanSettings::CloneJob(CSyncJobFromList* pJob, const CStringW& sNewName, CStringW& sErr) {
    if (pJob == nullptr) {
        NerAssertReport(kSource, 340, 0, u"pJob", 1);
        return false;
    }
    if (FindIndexByName(sNewName) >= 0)
        return false;
    if (!KrCheckJobName(*this, true, sNewName, CStringW(), sErr))
        return false;
    // InsertAtIndex does not check the limit, so it is enforced here, before the copy is
    // allocated.
    if (GetJobCount() >= kMaxJobs) {
        sErr = u"The job list is full";
        return false;
    }
    NerMainLog().Printf(u"Cloning Job '%s' into '%s'", pJob->m_options.Name, sNewName);
    // The copy goes directly behind its source: a job at position 2 gives 3. For the last job this
    // equals the count, which InsertAtIndex treats as append.
    const int32_t position = GetJobIndex(pJob) + 1;
    auto* pClone = new CSyncJobFromList(*pJob);
    pClone->SetName(sNewName);
    KrResetAutoRun(pClone->m_options);
    InsertAtIndex(position, pClone);
    if (g_bMainWindowProgram.load())
        AddJobToSystemGroups(pClone);
    m_signal.Notify(&IJobStorageListener::OnJobCreated, pClone);
    SetCurrentJobAndGroup(sNewName, m_sCurrentGroupName);
    return true;
}

// Puts pJob directly in front of pBefore, or at the end when pBefore is null.
bool CKorvelanSettings::MoveJob(CSyncJobFromList* pJob, CSyncJobFromList* pBefore) {
    const int32_t from = GetJobIndex(pJob);
    if (from < 0) {
        NerAssertReport(kSource, 380, 0, u"nFrom >= 0", 1);
        return false;
    }
    if (pJob == pBefore)
        return true;
    int32_t to = GetJobCount() - 1;
    if (pBefore != nullptr) {
        const int32_t before = GetJobIndex(pBefore);
        if (before < 0) {
            NerAssertReport(kSource, 388, 0, u"nBefore >= 0", 1);
            return false;
        }
        // Taking the job out shifts the later ones down by one, so a move towards the end aims one
        // place lower. Moving B in A B C D E before E has from 1 and before 4, so to is 3 and the
        // result is A C D B E.
        to = from < before ? before - 1 : before;
    }
    if (to != from) {
        CNerLockGuard hold(&m_csJobArray);
        CSyncJobFromList** first = &m_jobs.GetAt(0);
        // One rotation over the span between the two places shifts the jobs in it by one and keeps
        // their order; jobs outside the span stay where they are.
        if (to < from)
            std::rotate(first + to, first + from, first + from + 1);
        else
            std::rotate(first + from, first + from + 1, first + to + 1);
    }
    MarkIndexesStale();
    m_signal.Notify(&IJobStorageListener::OnJobMoved, from, to);
    return true;
}

bool CKorvelanSettings::MoveJobs(const CNerList<CSyncJobFromList*>& jobs, CSyncJobFromList* pBefore) {
    if (jobs.IsEmpty()) {
        NerAssertReport(kSource, 410, 0, u"!lstJobs.IsEmpty()", 1);
        return false;
    }
    // Each job lands directly in front of pBefore and behind the ones moved earlier, so moving A
    // and then B gives A, B, pBefore. With null each goes to the end in turn, which keeps the
    // order too.
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;)
        MoveJob(jobs.GetNext(pos), pBefore);
    return true;
}

void CKorvelanSettings::ApplyJobChanges(CSyncJobFromList* pJob, const CSyncJob& before) {
    // An edited job is no job the program just found: its start trigger stays quiet.
    pJob->m_bAutoRunRequested = true;
    const bool bTwoWayNow = pJob->m_options.Direction == 0;
    const bool bTwoWayBefore = before.m_options.Direction == 0;
    // Direction 0 belongs to the sync group and any other value to the backup group. A change from
    // 1 to 2 therefore leaves the groups alone, while 0 to 1 moves the job.
    if (bTwoWayNow != bTwoWayBefore) {
        CJobGroup* pLeave = FindGroupByType(bTwoWayNow ? KR_GROUP_BACKUP_JOBS : KR_GROUP_SYNC_JOBS);
        CJobGroup* pJoin = FindGroupByType(bTwoWayNow ? KR_GROUP_SYNC_JOBS : KR_GROUP_BACKUP_JOBS);
        if (pLeave != nullptr && pLeave->JobsInGroup.Contains(pJob->m_options.Name))
            RemoveJobFromGroup(pLeave, pJob);
        if (pJoin != nullptr && !pJoin->JobsInGroup.Contains(pJob->m_options.Name))
            AddJobToGroup(pJoin, pJob);
        SetCurrentJobAndGroup(pJob->m_options.Name, CStringW());
    }
    // std::cref hands over the caller's own object without copying the job; a listener that needs
    // the old options later has to copy them.
    m_signal.Notify(&IJobStorageListener::OnJobChanged, pJob, std::cref(before));
}

void CKorvelanSettings::SetJobRunState(CSyncJobFromList* pJob, int32_t state, int32_t result) {
    if (pJob == nullptr)
        return;
    // Reporting the same state and result again does nothing, so listeners are called only for a
    // real change.
    if (state == pJob->m_run_state.load() && result == pJob->m_nRunResult.load())
        return;
    // Saved before it is overwritten. When only the result changes, the previous state becomes
    // equal to the current one.
    pJob->m_nPrevRunState = pJob->m_run_state.load();
    pJob->m_run_state = state;
    pJob->m_nRunResult = result;
    // The last run time is saved only for a started pass, and only for states after
    // RUN_state_requested up to and including RUN_state_spop_done.
    if (pJob->m_bPassStarted.load() && state > RUN_state_requested && state <= RUN_state_spop_done)
        pJob->SaveLastRunTime();
    m_signal.Notify(&IJobStorageListener::OnJobStateChanged, pJob);
}

void CKorvelanSettings::DeleteAllJobs() {
    CNerArray<CSyncJobFromList*> doomed;
    {
        // Out of the array first: a job's destructor waits for its worker, which may be walking
        // the array under its lock.
        CNerLockGuard hold(&m_csJobArray);
        for (size_t i = 0; i < m_jobs.GetCount(); ++i) {
            if (m_jobs.GetAt(i) != nullptr)
                doomed.Add(m_jobs.GetAt(i));
            m_jobs.GetAt(i) = nullptr;
        }
        m_jobs.RemoveAll();
    }
    // The lock is released by now, so a worker that needs it can finish while the destructor
    // waits.
    for (size_t i = 0; i < doomed.GetCount(); ++i)
        delete doomed.GetAt(i);
    // The current group pointer is cleared before the groups are removed, so it does not outlive
    // them.
    m_pGrpCurr = nullptr;
    m_mGroups.RemoveAll();
}

// ---- the process's settings ------------------------------------------------------------------------

CKorvelanSettings& KrSettings() {
    // Built on the first call, which C++ makes safe between threads, and destroyed at program
    // exit, when the destructor deletes the jobs still listed.
    static CKorvelanSettings settings;
    return settings;
}

bool KrAnyJobUnattended() {
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        // The first GetJobAt applies a pending re-sort before any job is looked at, so the loop
        // then walks one settled order. An empty list gives false.
        if (settings.GetJobAt(i)->m_options.AutoUnattended)
            return true;
    }
    return false;
}

} // namespace NER
