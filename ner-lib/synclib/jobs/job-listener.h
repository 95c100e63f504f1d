// IJobStorageListener: how the windows that show jobs, and the progress sinks of the runner and
// the command-line program, learn of every change of the job list: jobs created, removed,
// renamed, moved and changed, run states and progress, the current job and group, groups and
// their members. The settings object raises them on its job-list signal, a CNerSignal of these
// listeners in connection order; a listener connected twice is called twice.
//
// Delivery is synchronous: raising a notification calls every connected listener, one after the
// other, before the raising operation goes on. A listener may disconnect itself (or another one
// that is not the next) during its call. Names are copies that the signal holds for the call;
// jobs and groups are the live objects, and a job being removed is still valid during
// OnJobRemoved, a group being removed during OnGroupRemoved.
//
// Threads: no lock. Listeners run on the thread that raises, which is the thread that owns the
// job list and its windows.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-signal.h"

namespace NER {

class CSyncJob;
class CSyncJobFromList;
class CJobGroup;

class IJobStorageListener {
public:
    virtual ~IJobStorageListener() = default;

    virtual void OnJobCreated(CSyncJobFromList* pJob) = 0;
    // The run state, run result or queued state changed.
    virtual void OnJobStateChanged(CSyncJobFromList* pJob) = 0;
    virtual void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) = 0;
    // The job's options changed in place; before is a copy taken before the change.
    virtual void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob& before) = 0;
    // The job is about to be destroyed.
    virtual void OnJobRemoved(CSyncJobFromList* pJob) = 0;
    // The job already bears the new name.
    virtual void OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) = 0;
    virtual void OnJobMoved(int32_t fromIndex, int32_t toIndex) = 0;

    // Either may be null.
    virtual void JobSetCurrentWithGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) {}
    virtual void OnGroupAdded(const CStringW& sGroup) {}
    virtual void OnJobAddedToGroup(const CStringW& sJob, const CStringW& sGroup) {}
    virtual void OnJobRemovedFromGroup(const CStringW& sJob, const CStringW& sGroup) {}
    virtual void OnGroupRenamed(const CStringW& sNewName, const CStringW& sOldName) {}
    // The group is about to be removed.
    virtual void OnGroupRemoved(const CStringW& sGroup) {}
};

using CJobListSignal = CNerSignal<IJobStorageListener>;

} // namespace NER

using NER::CJobListSignal;
using NER::IJobStorageListener;
