// krcli's job commands: the job list loaded, the command line applied to it, and every job it
// asked for run one after another on the main thread.
#include "krcli/cl-progress.h"
#include "krcli/krcli.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"

namespace NER {

namespace {

// One run on this thread with its own sink; the job's outcome is the exit code.
int RunOneJob(CSyncJobFromList& job) {
    ClProgress progress(&job);
    job.SetProgress(&progress);
    const int32_t kind = job.m_nRunRequest.load();
    job.m_nRunRequest = KR_REQUEST_NONE;
    job.m_nCurRunKind = kind;
    job.m_nJobRunMode = KR_RUNMODE_REGULAR;
    job.m_bAnalyze = true;
    job.m_bSync = kind == KR_REQUEST_ANALYZE_SYNC;
    job.m_sStartedBy = job.m_sRunReason;
    job.RunNoGui();
    job.m_nCurRunKind = KR_REQUEST_NONE;
    int rc = job.m_nRunOutcome.load();
    // A sync that ends before its sync pass (its analysis stopped or failed) is still a sync
    // for the exit code: 11 stopped, 12 failed.
    if (kind == KR_REQUEST_ANALYZE_SYNC &&
        (rc == KR_OUTCOME_ANALYZE_STOPPED || rc == KR_OUTCOME_ANALYZE_FAILED))
        rc += KR_OUTCOME_SYNC_STOPPED - KR_OUTCOME_ANALYZE_STOPPED;
    // A sync the change limit held back synchronised nothing: it must not end as a success.
    else if (kind == KR_REQUEST_ANALYZE_SYNC && job.m_bAutoSyncRefused.load())
        rc = KRCLI_EXIT_SYNC_HELD;
    job.SetProgress(nullptr);
    return rc;
}

// The commands that name jobs to run, and that need a name to do anything.
bool IsRunListCommand(const CStringW& command) {
    return command == u"analyze" || command == u"sync" || command == u"stop";
}

// The order of the outcomes, from done (0) to failed (5).
int OutcomeRank(int code) {
    switch (code) {
    case KRCLI_EXIT_NO_JOBS:
        return -1;
    case KR_OUTCOME_OK:
        return 0;
    case KR_OUTCOME_ANALYZE_CONFLICTS:
    case KR_OUTCOME_SYNC_CONFLICTS:
        return 1;
    case KR_OUTCOME_ANALYZE_ERRORS:
    case KR_OUTCOME_SYNC_ERRORS:
        return 2;
    case KRCLI_EXIT_SYNC_HELD:
        return 3;
    case KR_OUTCOME_ANALYZE_STOPPED:
    case KR_OUTCOME_SYNC_STOPPED:
        return 4;
    default:
        // A failure, or a code this order does not know: never hidden behind a better one.
        return 5;
    }
}

bool Requested(const CSyncJobFromList& job) {
    return job.m_nRunRequest.load() != KR_REQUEST_NONE && !g_bShuttingDown.load();
}

} // namespace

int KrcliWorseOutcome(int a, int b) {
    return OutcomeRank(b) > OutcomeRank(a) ? b : a;
}

int KrcliJobCommands(NerCmdLineArgs& cmdLine) {
    CKorvelanSettings& settings = KrSettings();
    settings.AddListener(&KrcliProgress());
    CStringW rest;
    if (NerStripPrefixNoCase(cmdLine.GetCurrent(), CStringW(u"/jobs-file="), rest)) {
        settings.m_sJobListFile = rest;
        KrcliReport(2, u"JobsFilePath=" + rest + u"\n");
        cmdLine.GetNext();
    }
    if (g_bLoadTic.load()) {
        if (cmdLine.GetCurrent() == u"/no-load-tic") {
            cmdLine.GetNext();
            g_bLoadTic = false;
        } else {
            DWORD eErr = 0;
            CStringW sErr;
            if (!LoadJobsGroupsOptions(settings, false, true, eErr, sErr)) {
                KrcliReport(1, sErr + u"\n");
                return KRCLI_EXIT_INIT;
            }
            // A list read from its backup is an older one: the user sees it, not only the log.
            const CStringW notice = KrJobListLoadNotice();
            if (!notice.IsEmpty())
                KrcliReport(0, notice + u"\n");
        }
    }
    // A list that was not loaded is never saved.
    if (!g_bLoadTic.load())
        g_bSaveTic = false;
    // The program options may name the log folder; the command line's "/lf=" wins.
    if (!g_bLogFolderGiven && !settings.m_ProgOptions.m_sLogFolder.IsEmpty()) {
        NerMainLog().CloseFile(true);
        NerMainLog().SetFolder(settings.m_ProgOptions.m_sLogFolder);
    }
    {
        CStringW loaded;
        loaded.Format(u"Loaded %d jobs from %s.\n", settings.GetJobCount(),
                      settings.m_sJobListFile.IsEmpty() ? KrDefaultJobListPath() : settings.m_sJobListFile);
        KrcliEcho(loaded);
    }

    bool bTmpJob = false;
    CStringW command, jobName, sErr;
    // The jobs the command line makes are told once they have their folders (below), not when
    // the list gets them empty.
    KrcliProgress().SetTellsCreatedJobs(false);
    g_bCmdLineJobsNeedFolders = true;
    const int32_t jobsBefore = settings.GetJobCount();
    const bool parsed = KrProcessCommandLine(settings, cmdLine, bTmpJob, command, jobName, sErr);
    KrcliProgress().SetTellsCreatedJobs(true);
    if (!parsed) {
        KrcliReport(1, u"Error parsing command line: " + sErr + u"\n");
        return KRCLI_EXIT_PARSE;
    }
    if (IsRunListCommand(command) && jobName.IsEmpty()) {
        KrcliReport(1, u"Error parsing command line: " + command + u" needs job names or /all\n");
        NerConsolePrintf(u"%s", KrcliUsageHead());
        return KRCLI_EXIT_PARSE;
    }
    KrSetSyncLibOptsFromGlobal(settings);
    KrcliEcho(u"JobCmd=" + command + u" JobName=" + jobName + u"\n");
    if (!command.IsEmpty() && !IsRunListCommand(command) && command != u"job-list" &&
        command != u"job-delete") {
        // What the job now is, with the folders as it names them (a relative folder made
        // absolute).
        const CSyncJobFromList* pJob = bTmpJob ? &KrCmdLineTmpJob() : settings.FindJobByName(jobName);
        if (pJob != nullptr) {
            const char16_t* what = bTmpJob                               ? u"Job TEMPORARY: "
                                   : settings.GetJobCount() > jobsBefore ? u"Job ADDED: "
                                                                         : u"Job CHANGED: ";
            KrcliReport(2, what + pJob->m_options.Name + u": " + KrGetCompareOptionsText(*pJob, nullptr) +
                               u"\n");
            NerConsolePrintf(u"Job '%s': '%s' <-> '%s'\n", pJob->m_options.Name, pJob->GetSideUrl(0),
                             pJob->GetSideUrl(1));
        }
    }
    if (g_bCleanupAtStart.load())
        KrCleanUpOldLogsAndMirrors(true);

    int rc = KRCLI_EXIT_NO_JOBS;
    bool bRan = false;
    if (bTmpJob) {
        CSyncJobFromList& job = KrCmdLineTmpJob();
        if (Requested(job)) {
            rc = RunOneJob(job);
            bRan = true;
        }
    } else {
        // The list in its order; a job whose request a stop withdrew is passed over.
        for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
            CSyncJobFromList* pJob = settings.GetJobAt(i);
            if (pJob == nullptr || !Requested(*pJob))
                continue;
            NerConsolePrintf(u"\n=== Job === %s: '%s' <-> '%s'\n", pJob->m_options.Name, pJob->GetSideUrl(0),
                             pJob->GetSideUrl(1));
            pJob->m_sRunReason = u"KRCLI";
            // Several jobs end with the worst of their outcomes, not with the last one's.
            rc = KrcliWorseOutcome(rc, RunOneJob(*pJob));
            bRan = true;
        }
    }
    // A command that only edits or lists the jobs has done what it was asked; one that asked for
    // runs and found none to start says so.
    if (!bRan && (IsRunListCommand(command) ? command != u"stop" : bTmpJob || command.IsEmpty()))
        KrcliReport(2, u"No jobs to run.\n");
    else if (!bRan)
        rc = KRCLI_EXIT_OK;
    settings.RemoveListener(&KrcliProgress());
    return rc;
}

} // namespace NER
