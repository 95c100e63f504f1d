// The groups of the settings object, the current job and group, and the selection.
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

CJobGroup* CKorvelanSettings::FindGroup(const CStringW& sName) {
    if (sName.IsEmpty())
        return nullptr;
    auto* pPair = m_mGroups.Lookup(sName);
    return pPair != nullptr ? &pPair->m_value : nullptr;
}

const CJobGroup* CKorvelanSettings::FindGroup(const CStringW& sName) const {
    if (sName.IsEmpty())
        return nullptr;
    const auto* pPair = m_mGroups.Lookup(sName);
    return pPair != nullptr ? &pPair->m_value : nullptr;
}

CJobGroup* CKorvelanSettings::FindGroupByType(int32_t type) {
    for (POSITION pos = m_mGroups.GetStartPosition(); pos != nullptr;) {
        CJobGroup& group = m_mGroups.GetNext(pos)->m_value;
        if (group.Type == type)
            return &group;
    }
    return nullptr;
}

void CKorvelanSettings::GetSelectedJobs(CNerList<CSyncJobFromList*>& jobs, bool bUseGroup) {
    jobs.RemoveAll();
    for (POSITION pos = m_lstSelectedJobs.GetHeadPosition(); pos != nullptr;) {
        if (CSyncJobFromList* pJob = FindJobByName(m_lstSelectedJobs.GetNext(pos)))
            jobs.AddTail(pJob);
    }
    if (jobs.IsEmpty() && bUseGroup && m_pGrpCurr != nullptr && GetCurrentJob() == nullptr) {
        for (POSITION pos = m_pGrpCurr->JobsInGroup.GetStartPosition(); pos != nullptr;) {
            if (CSyncJobFromList* pJob = FindJobByName(m_pGrpCurr->JobsInGroup.GetNext(pos)))
                jobs.AddTail(pJob);
        }
    }
    if (jobs.IsEmpty() && GetCurrentJob() != nullptr)
        jobs.AddTail(GetCurrentJob());
}

void CKorvelanSettings::GetSingleSelectedJob(CSyncJobFromList*& pJob) {
    pJob = nullptr;
    CNerList<CSyncJobFromList*> jobs;
    GetSelectedJobs(jobs, false);
    if (jobs.GetCount() == 1)
        pJob = jobs.GetHead();
}

// ---- current job and group ---------------------------------------------------------------------

bool CKorvelanSettings::SetCurrentJobAndGroup(const CStringW& sJob, const CStringW& sGroup) {
    CJobGroup* pGroup = FindGroup(sGroup);
    if (sJob.IsEmpty()) {
        m_nCurrentJob = -1;
        m_sCurrentJobName.Empty();
    } else {
        const int32_t index = FindIndexByName(sJob);
        if (index < 0 || (pGroup != nullptr && !pGroup->JobsInGroup.Contains(sJob))) {
            m_nCurrentJob = -1;
            return false;
        }
        m_nCurrentJob = index;
        m_sCurrentJobName = m_jobs.GetAt(static_cast<size_t>(index))->m_options.Name;
    }
    m_pGrpCurr = pGroup;
    m_sCurrentGroupName = pGroup != nullptr ? pGroup->Name : CStringW();
    CSyncJobFromList* pJob = GetCurrentJob();
    m_signal.Notify(&IJobStorageListener::JobSetCurrentWithGroup, m_pGrpCurr, pJob);
    // The view a listener made during the notification hears the next one, not this.
    pJob = GetCurrentJob();
    if (pJob != nullptr && pJob->m_pViewToConnect != nullptr) {
        pJob->m_pConnectedView = pJob->m_pViewToConnect;
        pJob->m_pViewToConnect = nullptr;
        m_signal.AddListener(pJob->m_pConnectedView);
    }
    m_lstSelectedJobs.RemoveAll();
    if (!sJob.IsEmpty())
        m_lstSelectedJobs.AddTail(sJob);
    return true;
}

bool CKorvelanSettings::SetCurrentJobByIndex(int32_t index) {
    if (index < 0 || index >= GetJobCount()) {
        m_nCurrentJob = -1;
        m_sCurrentJobName.Empty();
        return false;
    }
    return SetCurrentJobAndGroup(GetJobAt(index)->m_options.Name, CStringW());
}

bool CKorvelanSettings::SetCurrentJobByName(const CStringW& sJob) {
    return SetCurrentJobAndGroup(sJob, CStringW());
}

// ---- groups ------------------------------------------------------------------------------------

CJobGroup* CKorvelanSettings::AddGroup(const CStringW& sName) {
    NerMainLog().Printf(u"Adding new group %s", sName);
    return InsertGroup(sName);
}

CJobGroup* CKorvelanSettings::InsertGroup(const CStringW& sName) {
    if (sName.IsEmpty() || FindGroup(sName) != nullptr)
        return nullptr;
    CJobGroup& group = m_mGroups[sName];
    group.Name = sName;
    m_signal.Notify(&IJobStorageListener::OnGroupAdded, sName);
    return FindGroup(sName);
}

CJobGroup* CKorvelanSettings::PutGroupCopy(const CJobGroup& group) {
    if (group.Name.IsEmpty())
        return nullptr;
    const bool bCurrent = m_pGrpCurr != nullptr && m_pGrpCurr->Name == group.Name;
    CJobGroup& stored = m_mGroups[group.Name];
    if (&stored != &group)
        stored = group;
    if (bCurrent)
        m_pGrpCurr = &stored;
    return &stored;
}

bool CKorvelanSettings::RemoveGroup(const CStringW& sName) {
    NerMainLog().Printf(u"Removing group %s", sName);
    CJobGroup* pGroup = FindGroup(sName);
    if (pGroup == nullptr)
        return false;
    CNerList<CStringW> members;
    for (POSITION pos = pGroup->JobsInGroup.GetStartPosition(); pos != nullptr;)
        members.AddTail(pGroup->JobsInGroup.GetNext(pos));
    for (POSITION pos = members.GetHeadPosition(); pos != nullptr;) {
        const CStringW& member = members.GetNext(pos);
        pGroup = FindGroup(sName);
        if (pGroup == nullptr)
            return false;
        if (CSyncJobFromList* pJob = FindJobByName(member); pJob != nullptr && pJob->m_options.Name == member)
            RemoveJobFromGroup(pGroup, pJob);
        else
            pGroup->JobsInGroup.Remove(member);
    }
    m_signal.Notify(&IJobStorageListener::OnGroupRemoved, sName);
    if (m_pGrpCurr == FindGroup(sName)) {
        // The callers make another group current first; a group that stayed current would leave
        // a pointer into the freed record.
        m_pGrpCurr = nullptr;
        m_sCurrentGroupName.Empty();
    }
    m_mGroups.RemoveKey(sName);
    return true;
}

bool CKorvelanSettings::RenameGroup(const CStringW& sOldName, const CStringW& sNewName) {
    NerMainLog().Printf(u"Renaming group %s to %s", sOldName, sNewName);
    if (sOldName.IsEmpty() || sNewName.IsEmpty() || FindGroup(sNewName) != nullptr)
        return false;
    CJobGroup* pOld = FindGroup(sOldName);
    if (pOld == nullptr)
        return false;
    const bool bCurrent = m_pGrpCurr == pOld;
    CJobGroup copy = *pOld;
    copy.Name = sNewName;
    m_mGroups.RemoveKey(sOldName);
    CJobGroup& stored = m_mGroups[sNewName];
    stored = copy;
    if (bCurrent) {
        m_pGrpCurr = &stored;
        m_sCurrentGroupName = sNewName;
    }
    m_signal.Notify(&IJobStorageListener::OnGroupRenamed, sNewName, sOldName);
    return true;
}

bool CKorvelanSettings::AddJobToGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) {
    if (pGroup == nullptr || pJob == nullptr)
        return false;
    NerMainLog().Printf(u"Added Job %s to Group %s: %s", pJob->m_options.Name, pGroup->Name,
                        KrGetCompareOptionsText(*pJob, nullptr));
    if (!pGroup->JobsInGroup.Add(pJob->m_options.Name))
        return false;
    const CStringW sGroup = pGroup->Name;
    m_signal.Notify(&IJobStorageListener::OnJobAddedToGroup, pJob->m_options.Name, sGroup);
    return true;
}

bool CKorvelanSettings::RemoveJobFromGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) {
    if (pGroup == nullptr || pJob == nullptr || !pGroup->JobsInGroup.Contains(pJob->m_options.Name))
        return false;
    const CStringW sGroup = pGroup->Name;
    NerMainLog().Printf(u"Removing job %s from Group %s", pJob->m_options.Name, sGroup);
    pGroup->JobsInGroup.Remove(pJob->m_options.Name);
    m_signal.Notify(&IJobStorageListener::OnJobRemovedFromGroup, pJob->m_options.Name, sGroup);
    pGroup = FindGroup(sGroup);
    if (pGroup != nullptr && pGroup == m_pGrpCurr) {
        POSITION pos = pGroup->JobsInGroup.GetStartPosition();
        if (pos != nullptr)
            SetCurrentJobAndGroup(pGroup->JobsInGroup.GetNext(pos), sGroup);
        else if (GetJobCount() > 0)
            SetCurrentJobAndGroup(GetJobAt(0)->m_options.Name, CStringW());
        else
            SetCurrentJobAndGroup(CStringW(), CStringW());
    }
    return true;
}

void CKorvelanSettings::AddJobToSystemGroups(CSyncJobFromList* pJob) {
    if (CJobGroup* pAll = FindGroupByType(KR_GROUP_ALL_JOBS))
        AddJobToGroup(pAll, pJob);
    if (CJobGroup* pKind =
            FindGroupByType(pJob->m_options.Direction != 0 ? KR_GROUP_BACKUP_JOBS : KR_GROUP_SYNC_JOBS))
        AddJobToGroup(pKind, pJob);
}

} // namespace NER
