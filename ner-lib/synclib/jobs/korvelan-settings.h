// CKorvelanSettings: the settings object of the job list, in memory. It owns the jobs
// (CSyncJobFromList), the job groups, the current job and group, the names of the selected
// jobs, the program options, the view switches and the job-list signal through which every
// change is announced (IJobStorageListener). One instance per process (KrSettings), created
// before the program's entry runs and filled by the job list loader; the export command builds
// a temporary one. Its stored forms and the loader are kept apart from this record.
//
// Rules it keeps:
//   - Job names are unique without regard to case (NerCharLower folding), and every name that
//     enters the list (create, add, rename, clone) passes the job-name rules (KrCheckJobName),
//     so no name that a file name or a registry key cannot safely hold reaches them.
//   - Group names are unique and compared exactly; membership is by exact name.
//   - The list owns its jobs: removing a job destroys it. A job whose worker runs is not
//     removed.
//   - New jobs go to the end, a clone right after its source, a move before another job or to
//     the end. In the main window program with SortJobNamesByAlpha the next index query sorts
//     the list by name.
//   - The main window program keeps the three system groups (all jobs, two-way jobs, one-way
//     jobs) up to date as jobs are created, cloned and edited; they are found by type.
//   - Every operation says which notifications it raises, in which order (see each).
//
// Threads: the object belongs to the thread that owns the job list, and so do its listeners.
// The one exception is the walk over the jobs that a job's worker makes to find jobs with a
// common folder (KrCheckCommonFolderJobs): the array's changes and that walk hold the array
// lock, so the walk never meets a job being destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-group.h"
#include "synclib/jobs/job-listener.h"
#include "synclib/jobs/program-options.h"

namespace NER {

// The window layout switches the loader reads from the registry.
struct KrViewSwitches {
    bool ShowLog = false;
    bool ShowFilters = false;
    bool ShowJobList = false;
    bool ShowStatusBar = false;
};

class KrSettingsAccess;

class CKorvelanSettings {
    // The stored forms and the loader walk and empty the group map and the job array.
    friend class KrSettingsAccess;

public:
    // At most this many jobs: the job count is a 16-bit number.
    static constexpr int kMaxJobs = 0xFFFF;

    CKorvelanSettings();
    // Deletes every job (DeleteAllJobs) before any member goes.
    ~CKorvelanSettings();
    CKorvelanSettings(const CKorvelanSettings&) = delete;
    CKorvelanSettings& operator=(const CKorvelanSettings&) = delete;

    // ---- lookups -----------------------------------------------------------------------------
    // The index of the job of that name (without regard to case) as the array stands, or -1.
    int32_t FindIndexByName(const CStringW& sName) const;
    int32_t GetJobCount() const { return static_cast<int32_t>(m_jobs.GetCount()); }
    // Refreshes the indexes first; null outside 0 .. count - 1.
    CSyncJobFromList* GetJobAt(int32_t index);
    // The job at the index as the array stands, without a refresh (for walks beside the list's
    // own thread, under the array lock); null outside the list.
    const CSyncJobFromList* GetJobAtNoRefresh(int32_t index) const;
    CSyncJobFromList* FindJobByName(const CStringW& sName);
    int32_t GetJobIndex(CSyncJobFromList* pJob);
    // The job at the current index, or null when the index lies outside the list.
    CSyncJobFromList* GetCurrentJob() const;
    void GetCurrentNames(CStringW& sJob, CStringW& sGroup) const;
    // The name of the current job; empty when the current index lies outside the list (never
    // the name of job 0 in its place).
    CStringW GetCurrentJobName() const;
    // The current job's and group's names as last set: start-up puts the saved ones here before
    // the main window makes them current, so they may name nothing in the list yet.
    const CStringW& GetStoredCurrentJobName() const { return m_sCurrentJobName; }
    const CStringW& GetStoredCurrentGroupName() const { return m_sCurrentGroupName; }
    void SetStoredCurrentNames(const CStringW& sJob, const CStringW& sGroup) {
        m_sCurrentJobName = sJob;
        m_sCurrentGroupName = sGroup;
    }
    CJobGroup* FindGroup(const CStringW& sName);
    const CJobGroup* FindGroup(const CStringW& sName) const;
    // The first group of the type in the map's walk order, or null.
    CJobGroup* FindGroupByType(int32_t type);
    CJobGroup* GetCurrentGroup() const { return m_pGrpCurr; }
    // The selected jobs; without a selection, with bUseGroup, a current group and no current
    // job, the current group's members; else the current job.
    void GetSelectedJobs(CNerList<CSyncJobFromList*>& jobs, bool bUseGroup);
    void GetSingleSelectedJob(CSyncJobFromList*& pJob);

    // ---- jobs --------------------------------------------------------------------------------
    // A new job from the direction's defaults, the template "Templates/<name>.krt" of the
    // profile folder when it exists (the readable "Job" object the main window saves, or the
    // compact record), and the two URLs; appended and made current. Raises what
    // AddJob raises, then JobSetCurrentWithGroup.
    bool CreateJob(const CStringW& sName, int32_t direction, const CStringW& sTemplate,
                   const CStringW& sLeftUrl, const CStringW& sRightUrl, CStringW& sErr);
    // Appends a copy of the job (its name must pass the job-name rules and be new); null when
    // refused, with the reason in sErr. Raises OnJobCreated, then in the main window program
    // OnJobAddedToGroup for each system group joined.
    CSyncJobFromList* AddJob(const CSyncJob& job, CStringW* pErr = nullptr);
    // The user's delete: stops nothing, refuses a job whose worker runs, removes the job and its
    // registry key.
    bool DeleteJob(CSyncJobFromList* pJob, CStringW& sErr);
    // Removes and destroys the job: OnJobRemoved while it still exists, then
    // JobSetCurrentWithGroup with the job now at its place (or none). False for no job, a job
    // not in the list and a job whose worker runs.
    bool RemoveJob(CSyncJobFromList* pJob);
    // Renames the job after the job-name rules (a change of letter case only is a rename);
    // raises OnJobRenamed (new name, old name). The job's registry key moves with it.
    bool RenameJob(CSyncJobFromList* pJob, const CStringW& sNewName, CStringW& sErr);
    // A copy of the job under the new name, without automatic runs, right after its source;
    // made current. Raises OnJobAddedToGroup per system group joined (main window program),
    // OnJobCreated, then JobSetCurrentWithGroup.
    bool CloneJob(CSyncJobFromList* pJob, const CStringW& sNewName, CStringW& sErr);
    // Moves the job before the other (null: to the end); raises OnJobMoved (from, to).
    bool MoveJob(CSyncJobFromList* pJob, CSyncJobFromList* pBefore);
    bool MoveJobs(const CNerList<CSyncJobFromList*>& jobs, CSyncJobFromList* pBefore);
    // After an edit of the job's options: a change between two-way and one-way moves it between
    // the system groups and makes it current without a group; always ends with OnJobChanged.
    void ApplyJobChanges(CSyncJobFromList* pJob, const CSyncJob& before);
    // Raises OnJobStateChanged when the state or the result changed.
    void SetJobRunState(CSyncJobFromList* pJob, int32_t state, int32_t result);
    // Deletes every job and removes every group; raises nothing.
    void DeleteAllJobs();

    // ---- current job and group ---------------------------------------------------------------
    bool SetCurrentJobAndGroup(const CStringW& sJob, const CStringW& sGroup);
    bool SetCurrentJobByIndex(int32_t index);
    bool SetCurrentJobByName(const CStringW& sJob);

    // ---- groups ------------------------------------------------------------------------------
    CJobGroup* AddGroup(const CStringW& sName);
    // A new user group (OnGroupAdded), or null when a group of that name exists.
    CJobGroup* InsertGroup(const CStringW& sName);
    // Stores a copy under its own name, replacing one of that name; raises nothing.
    CJobGroup* PutGroupCopy(const CJobGroup& group);
    bool RemoveGroup(const CStringW& sName);
    bool RenameGroup(const CStringW& sOldName, const CStringW& sNewName);
    bool AddJobToGroup(CJobGroup* pGroup, CSyncJobFromList* pJob);
    bool RemoveJobFromGroup(CJobGroup* pGroup, CSyncJobFromList* pJob);
    void AddJobToSystemGroups(CSyncJobFromList* pJob);

    // ---- listeners ---------------------------------------------------------------------------
    void AddListener(IJobStorageListener* pListener) { m_signal.AddListener(pListener); }
    void RemoveListener(IJobStorageListener* pListener) { m_signal.RemoveListener(pListener); }
    CJobListSignal& GetSignal() { return m_signal; }

    // The array is sorted or re-indexed on the next query; the loaders call it after appending.
    void MarkIndexesStale() {
        m_bIndexStale = true;
        m_bNameIndexStale = true;
    }
    void RefreshJobIndexes();
    // The lock of the array's changes and of the walks other threads make over it.
    CNerCriticalSection& GetJobArrayLock() { return m_csJobArray; }
    // Appends a job the caller made (the loaders); the list owns it afterwards. Null when the
    // list is full. A loaded name is not refused here, so that no stored job is lost for its
    // name; every place that puts a name into a file name or a registry key checks it there.
    CSyncJobFromList* AppendLoadedJob(CSyncJobFromList* pJob);

    // ---- members -----------------------------------------------------------------------------
    CStringW m_sJobListFile;
    CStringA m_sExtFileVer;
    ProgramOptions m_ProgOptions;
    KrViewSwitches m_ViewSwitches;
    CNerList<CStringW> m_lstSelectedJobs;

private:
    void RemoveAtIndex(int32_t index);
    void InsertAtIndex(int32_t index, CSyncJobFromList* pJob);
    bool SortsByName() const;

    CNerArray<CSyncJobFromList*> m_jobs;
    int32_t m_nCurrentJob = -1;
    CStringW m_sCurrentJobName;
    CNerMap<CStringW, CJobGroup> m_mGroups;
    CJobGroup* m_pGrpCurr = nullptr;
    CStringW m_sCurrentGroupName;
    CJobListSignal m_signal;
    bool m_bIndexStale = false;
    CNerCriticalSection m_csJobArray;
    // FindIndexByName's index: each folded name's first place in the array, made again on the
    // first lookup after the array changed, so that the views' sorts, which find both rows' jobs
    // by name at every comparison, do not walk the whole list each time. A place whose job no
    // longer bears the name (a job renamed past RenameJob) is not trusted: the walk answers.
    mutable std::mutex m_nameIndexLock;
    mutable std::unordered_map<std::u16string, int32_t> m_nameIndex;
    mutable std::atomic<bool> m_bNameIndexStale{true};
    // Names the folding makes equal: only the walk answers the first of them.
    mutable bool m_bNamesRepeat = false;
};

// The settings object of the process.
CKorvelanSettings& KrSettings();
// Any job of the process's list runs unattended.
bool KrAnyJobUnattended();

} // namespace NER

using NER::CKorvelanSettings;
using NER::KrAnyJobUnattended;
using NER::KrSettings;
using NER::KrViewSwitches;
