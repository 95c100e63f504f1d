// The automatic-run decision over the job list, one job after another in list order.
#include "synclib/jobs/auto-runs.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/job-guards.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/file-monitor.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/mount-watch.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

// The codes of the job-log lines of this file, by which the sink groups repeats.
enum : int {
    // The codes below count up from this one, so kLogChangeDelayWait is 10408. A code inserted in
    // the middle shifts the later ones and with them the groups the sink makes, so new codes
    // belong at the end.
    kLogLockRetry = 10401,
    kLogLockExpired,
    kLogUserWaiting,
    kLogUserWaitOver,
    kLogResetOnStart,
    kLogResetOnConnect,
    kLogChangeDelay,
    kLogChangeDelayWait,
};

// Changes that keep coming hold the run back at most this long after the first.
constexpr int64_t kChangesKeepComingSec = 300;

// Minutes of a repeated wall-clock hour lie at most this far apart in UTC.
constexpr int64_t kRepeatWindowSec = 2 * 3600;

// After a wake-up the disks, the network and the mounts come back first.
constexpr int32_t kWakePauseSec = 60;

// The seconds of a period the tests of whole programs make shorter through the variable; a
// longer one or one not a number is ignored.
int32_t ShortenedSec(const char* variable, int32_t sec) {
    // A variable that is set but empty counts as not set.
    if (const char* text = std::getenv(variable); text != nullptr && *text != 0) {
        char* end = nullptr;
        const long shorter = std::strtol(text, &end, 10);
        // The whole text has to be a number from 1 to sec. With sec 60, "10" gives 10, while "90",
        // "0" and "5s" all leave 60.
        if (*end == 0 && shorter >= 1 && shorter <= sec)
            return static_cast<int32_t>(shorter);
    }
    return sec;
}

// Read again on each call. KrAutoRunJobs compares the result with kWakePauseSec to choose the
// wording of its log line.
int32_t WakePauseSec() {
    return ShortenedSec("KR_WAKE_PAUSE_SEC", kWakePauseSec);
}

// Shared by all jobs of the process: the first timer that cannot wake the computer sets it, and
// the hint in ArmWakeTimer is logged just that once.
std::atomic<bool> g_bNoWakeLogged{false};

// The local wall-clock minute of t as one ordered number; -1 when it cannot be converted.
int64_t WallMinute(int64_t t) {
    struct tm tmLocal {};
    if (NerTimeToTm(t, &tmLocal) == nullptr)
        return -1;
    // A year takes 400 day slots, more than the 366 it can have, so 31 December still sorts before
    // 1 January. The gap this leaves between years makes the number fit for comparing only, not
    // for counting the minutes between two times.
    return ((static_cast<int64_t>(tmLocal.tm_year) * 400 + tmLocal.tm_yday) * 24 + tmLocal.tm_hour) * 60 +
           tmLocal.tm_min;
}

// The clock went back over a minute the schedule already ran in (the hour a daylight-saving
// change repeats): the same wall-clock minute does not run twice.
bool WallMinuteAlreadyRan(const CSyncJobFromList& job, int64_t now) {
    // A firing time of 0 means the schedule has not fired yet. The distance is taken in UTC, which
    // runs on through the change. Fired at 02:30 and asked again 3600 seconds later, when the
    // clock shows 02:30 once more, the test goes on to the wall-clock comparison and the minute is
    // passed over.
    if (job.m_tScheduleFired == 0 || now - job.m_tScheduleFired > kRepeatWindowSec)
        return false;
    const int64_t wallNow = WallMinute(now);
    const int64_t wallFired = WallMinute(job.m_tScheduleFired);
    // When either time could not be converted the answer is false, so the schedule runs rather
    // than losing a firing.
    return wallNow >= 0 && wallFired >= 0 && wallNow <= wallFired;
}

// Replaces the job's timer with one for tWake. A failure is logged and leaves the job without a
// timer; the schedule itself is matched by the ticks and does not depend on it.
void ArmWakeTimer(CSyncJobFromList& job, int64_t tWake) {
    // Set before anything can fail: Schedule compares the next due time with this member, so a
    // timer that could not be made is not tried, and logged, again every minute for the same due
    // time.
    job.m_tWakeUpTime = tWake;
    job.m_wakeTimer.Close();
    CStringW when;
    NerTimeToText(when, tWake);
    bool bWakes = false;
    if (!job.m_wakeTimer.Create(bWakes)) {
        NerMainLog().Printf(u"Cannot create wakeup timer: job='%s' err=%s\n", job.m_options.Name,
                            NerGetLastErrorText());
        return;
    }
    if (!job.m_wakeTimer.SetAbsolute(tWake)) {
        NerMainLog().Printf(u"Cannot set wakeup timer: job='%s' err=%s\n", job.m_options.Name,
                            NerGetLastErrorText());
        job.m_wakeTimer.Close();
        return;
    }
    NerMainLog().Printf(u"Wakeup timer set: job='%s' when='%s'\n", job.m_options.Name, when);
    // The exchange both tests and sets the flag, so the hint cannot be printed a second time.
    if (!bWakes && !g_bNoWakeLogged.exchange(true))
        NerMainLog().Printf(u"Wakeup timers cannot wake the computer from sleep: the process lacks "
                            u"CAP_WAKE_ALARM, so scheduled jobs run only while the computer is awake\n");
}

// Asks again, once a minute, for a run that met a locked folder, until the job's limit is reached.
// The wait's start and last retry minute live in the job, because each call handles a single tick.
void LockWait(CSyncJobFromList& job, int64_t now) {
    KrJobGuards& guards = KrGuardsOf(job);
    if (!job.m_options.WaitForLocks || !guards.m_bBlocked.load() || guards.m_nBlockedRunMode.load() == 0 ||
        job.m_bFolderLockWaitExpired) {
        // A run got its locks (the engine clears the blocked run mode): the next lock met
        // starts a wait of its own.
        if (guards.m_nBlockedRunMode.load() == 0)
            job.m_tFolderLockWaitStart = 0;
        return;
    }
    // The first tick of a wait only notes the time. Waited minutes and last retry minute are then
    // both 0, so the first retry comes after a full minute.
    if (job.m_tFolderLockWaitStart == 0) {
        job.m_tFolderLockWaitStart = now;
        job.m_nLastFolderLockRetryMinute = 0;
    }
    const int32_t waited = static_cast<int32_t>((now - job.m_tFolderLockWaitStart) / 60);
    // A limit of 0 stands for 20 minutes: retries come at minutes 1 to 19, and the wait expires at
    // minute 20.
    const int32_t limit = job.m_options.WaitForLocksMinutes != 0 ? job.m_options.WaitForLocksMinutes : 20;
    CStringW line;
    if (waited < limit) {
        // Several ticks can fall into one minute; only the first of them asks for a run.
        if (waited == job.m_nLastFolderLockRetryMinute)
            return;
        job.m_nLastFolderLockRetryMinute = waited;
        line.Format(u"** Folder Locked, waited for %d min already, try again\n", waited);
        job.AddLogLine(2, kLogLockRetry, line);
        job.RequestRun(job.m_nJobRunMode.load(), guards.m_nBlockedRunMode.load(),
                       CStringW(u"Trying Locks Again"), false, 0);
        return;
    }
    // From here on the test at the top returns early, so this function makes no more retries while
    // the flag stays set.
    job.m_bFolderLockWaitExpired = true;
    job.m_tFolderLockWaitStart = 0;
    line.Format(u"** Folder Locked, waited for locks expired after %d min\n", waited);
    job.AddLogLine(2, kLogLockExpired, line);
}

// False when the job waits for the user and the rest of its handling is skipped.
bool UserWait(CSyncJobFromList& job, int64_t now) {
    // The wait exists only to let an automatic job go on by itself. A job without an automatic
    // trigger drops the flag and is handled normally.
    if (!KrHasAutoRun(job.m_options))
        job.m_bWaitingForResolution = false;
    if (!job.m_bWaitingForResolution.load())
        return true;
    if (job.m_tUserWaitStart == 0)
        job.m_tUserWaitStart = now;
    const int32_t seconds = static_cast<int32_t>(now - job.m_tUserWaitStart);
    CStringW line;
    if (seconds < 30) {
        line.Format(u"** Waiting for User to fix Error or Conflict or Stop: %d of 30 sec\n", seconds);
        job.AddLogLine(3, kLogUserWaiting, line);
        return false;
    }
    job.m_bWaitingForResolution = false;
    job.m_tUserWaitStart = now;
    line.Format(u"** Waiting for User is over, starting Sync: %d sec\n", seconds);
    job.AddLogLine(2, kLogUserWaitOver, line);
    // A job that was already syncing continues its sync; any other is analyzed first and then
    // synced.
    job.RequestRun(job.m_nJobRunMode.load(),
                   job.m_bSync.load() ? KR_REQUEST_CONTINUE_SYNC : KR_REQUEST_ANALYZE_SYNC,
                   CStringW(u"Continue After User Wait"), false, 0);
    return true;
}

// Does two things on a tick: it keeps the wake-up timer at the next due time, and it queues the
// run when the present minute matches the schedule.
void Schedule(CSyncJobFromList& job, int64_t now, bool& bTriggered) {
    const KrTimeSchedule& schedule = job.m_options.Schedule;
    const int64_t minute = now / 60;
    // The minute has fired already. Without this test every further tick inside the matching
    // minute would queue another run.
    if (minute == job.m_nScheduleMinute)
        return;
    // The search starts at the next whole minute: within one minute it always finds the same.
    if (minute != job.m_nScheduleSearchMinute) {
        job.m_nScheduleSearchMinute = minute;
        int64_t tDue = 0;
        if (schedule.GetNextRunTime(now, tDue)) {
            // The timer is set a minute ahead: for a run due at 10:00 it is 09:59. While the next
            // due time stays the same the existing timer is kept.
            if (tDue - 60 != job.m_tWakeUpTime)
                ArmWakeTimer(job, tDue - 60);
        } else {
            job.m_wakeTimer.Close();
            job.m_tWakeUpTime = 0;
        }
    }
    if (schedule.Matches(now) && !WallMinuteAlreadyRan(job, now)) {
        job.RequestRun(KR_RUNMODE_REGULAR, job.m_options.OnScheduleAction,
                       u"On Schedule " + schedule.ToText(), true, 0);
        // The two records guard against different repeats: the minute number against further ticks
        // in this minute, the UTC time against the same wall-clock minute coming back after a
        // clock change.
        job.m_nScheduleMinute = minute;
        job.m_tScheduleFired = now;
        bTriggered = true;
    }
}

// The trigger on file change: detected changes queue an incremental run, at once or after the
// job's delay (at most five minutes after the first change while changes keep coming).
void FileChanges(CSyncJobFromList& job, int64_t now, bool& bTriggered) {
    const CJobOptions& o = job.m_options;
    // A side that cannot be monitored counts as watched; otherwise the changes found on the other
    // side would never be taken.
    auto watching = [](const CFileSysMonitor& m) {
        return m.m_bMonitoringStarted.load() || m.m_bMonitoringNotAvailable.load();
    };
    if (watching(job.m_FSmonitors[0]) && watching(job.m_FSmonitors[1])) {
        if (job.TakeDetectedChanges()) {
            bTriggered = true;
        } else {
            const int32_t state = job.GetRunState();
            // Only a run that was held back is tried again: a run that failed by itself would
            // fail again.
            if ((state == RUN_state_analyze_done || state == RUN_state_sync_done) &&
                job.GetRunResult() == RUN_result_failed && job.m_bHasRun.load() &&
                (now - job.m_tLastRunTime.load()) / 60 >= 2) {
                job.RequestRun(KR_RUNMODE_REGULAR, o.OnFileChangeAction,
                               CStringW(u"Retry of Error in On File Change"), true, 0);
                bTriggered = true;
            }
        }
    }
    // Both times are cleared, so the next change starts a new delay and a new five-minute limit.
    const auto keepComing = [&]() {
        bTriggered = true;
        job.m_tChangeDelayStart = 0;
        job.m_tFirstChange = 0;
        job.RequestRun(KR_RUNMODE_ON_FILE_CHANGE, o.OnFileChangeAction,
                       CStringW(u"On File Change, 5 min passed but Changes keep on coming"), true, 0);
    };
    CStringW line;
    // There is nothing to wait for when the job has no delay, or when a full analysis is due
    // anyway and monitoring is not degraded.
    if (o.OnFileChangeDelay < 1 || (job.m_bFullAnalyzeNeeded.load() && !job.m_bMonitoringDegraded.load())) {
        if (bTriggered)
            job.RequestRun(KR_RUNMODE_ON_FILE_CHANGE, o.OnFileChangeAction,
                           CStringW(u"On File Change Incremental"), true, 0);
    } else if (bTriggered) {
        line.Format(u"Detected File Changes, will start after Delay of %d sec\n", o.OnFileChangeDelay);
        job.AddLogLine(2, kLogChangeDelay, line);
        // Each new change restarts the delay, while the time of the first change stays. With a
        // delay of 60 seconds, changes at second 0 and 50 lead to a run at 110; if they keep
        // coming, the run starts at 300.
        job.m_tChangeDelayStart = now;
        if (job.m_tFirstChange == 0)
            job.m_tFirstChange = now;
        // The run is only postponed, so the trigger is taken back, which leaves the other triggers
        // of this tick free to fire.
        bTriggered = false;
        if (now - job.m_tFirstChange >= kChangesKeepComingSec)
            keepComing();
    } else if (job.m_tChangeDelayStart != 0) {
        const int32_t s = static_cast<int32_t>(now - job.m_tChangeDelayStart);
        const int32_t f = static_cast<int32_t>(now - job.m_tFirstChange);
        if (s >= o.OnFileChangeDelay) {
            bTriggered = true;
            job.m_tChangeDelayStart = 0;
            job.m_tFirstChange = 0;
            job.RequestRun(KR_RUNMODE_ON_FILE_CHANGE, o.OnFileChangeAction,
                           CStringW(u"On File Change, After Delay"), true, 0);
        } else if (f < kChangesKeepComingSec) {
            line.Format(
                u"Waiting out Delay after On File Change: %d out of %d sec, %d sec from the first change\n",
                s, o.OnFileChangeDelay, f);
            job.AddLogLine(2, kLogChangeDelayWait, line);
        } else {
            // The limit also applies without a new change in this tick, so a delay longer than 300
            // seconds ends at 300.
            keepComing();
        }
    }
}

// The monitors run while the job has a monitoring trigger and is left alone otherwise; a
// monitor that ended (or was stopped) is joined here, so that it can be started again.
void MonitorsOnOff(CSyncJobFromList& job, bool bAutoRun, bool bFlags) {
    const CJobOptions& o = job.m_options;
    const bool bMonitored = o.OnFileChangeAction != 0 || o.OnFolderConnectAction != 0;
    if (!bMonitored && !job.m_bStopFileMonitoring.load() && job.IsFileMonitorRunning())
        job.m_bStopFileMonitoring = true;
    // The join comes before any start below and in the same call as a stop requested just above.
    // The flag is cleared only after the monitors have ended.
    if (job.m_bStopFileMonitoring.load()) {
        job.WaitFileMonitorsStopped();
        job.m_bStopFileMonitoring = false;
    }
    if (!bMonitored || bAutoRun || bFlags || job.m_bBeingDeleted.load())
        return;
    DWORD eErr = 0;
    CStringW sErr;
    if (!job.m_bMonitoringDegraded.load()) {
        if (job.StartFileMonitoring(eErr, sErr) && o.OnFileChangeAction != 0) {
            // Changes made before the monitors started were not seen by them, so the first run has
            // to compare everything.
            job.m_bFullAnalyzeNeeded = true;
            job.RequestRun(KR_RUNMODE_ON_FILE_CHANGE, o.OnFileChangeAction,
                           CStringW(u"On File Change First Full Analyze Upon File Monitoring Start"), true,
                           0);
        }
        return;
    }
    if (job.IsBusy())
        return;
    if (job.m_pOwner != nullptr) {
        for (int32_t i = 0; i < job.m_pOwner->GetJobCount(); ++i) {
            CSyncJobFromList* pOther = job.m_pOwner->GetJobAt(i);
            if (pOther != nullptr && pOther != &job && pOther->IsBusy() && job.HasCommonFolder(pOther)) {
                // Degraded monitors give way to a busy job that shares a folder with this one. A
                // later tick starts them again once no such job is busy.
                job.StopFileMonitoring(CStringW(u"Dependent Job Started"), true);
                return;
            }
        }
    }
    job.StartFileMonitoring(eErr, sErr);
}

void DecideJob(CSyncJobFromList& job, int64_t now, bool& bQueued) {
    CJobOptions& o = job.m_options;
    // Both the job's option and its runner mark must agree with the kind of this program, so that
    // the window program and the unattended runner do not both decide for one job.
    if (o.AutoUnattended != g_bUnattendedRunner.load() ||
        job.m_bUnderRunner.load() != g_bUnattendedRunner.load())
        return;
    if (job.IsBusy()) {
        // The time is counted in whole minutes: with a limit of 30 the stop comes at 30:00, not at
        // 29:59. A job whose stop has been clicked already is not asked again.
        if (o.LimitRunTime && o.MaxTimeToRun != 0 && (now - job.m_tRunStart.load()) / 60 >= o.MaxTimeToRun &&
            job.m_nStopClicks.load() == 0) {
            CStringW who;
            who.Format(u"MaxTimeToRun %d", o.MaxTimeToRun);
            job.RequestStop(who);
        }
        return;
    }
    // A job with a request still open takes no further trigger.
    if (job.GetRunState() == RUN_state_requested || job.m_nCurRunKind.load() != KR_REQUEST_NONE)
        return;
    LockWait(job, now);
    if (!UserWait(job, now))
        return;

    bool bTriggered = false;
    bool bWaiting = false;
    if (o.OnFileChangeAction != 0 && o.OnStartAction != 0) {
        job.AddLogLine(2, kLogResetOnStart,
                       CStringW(u"Reset On Korvelan Start option when On File Change is on\n"));
        // This changes the job's own options through the reference, so the line above is not
        // logged again on the next tick.
        o.OnStartAction = 0;
    }
    if (o.OnFileChangeAction != 0 && o.OnFolderConnectAction != 0) {
        job.AddLogLine(2, kLogResetOnConnect,
                       CStringW(u"Reset On Folder Connect option when On File Change is on\n"));
        o.OnFolderConnectAction = 0;
    }
    // The check further up let only KR_REQUEST_NONE through, so this is true only if a request
    // came in since, for example from the lock or user wait.
    const bool bAutoRun = job.m_nCurRunKind.load() != KR_REQUEST_NONE;

    if (o.OnFileChangeAction != 0 && !job.m_bStopFileMonitoring.load())
        FileChanges(job, now, bTriggered);
    MonitorsOnOff(job, bAutoRun, bTriggered || bWaiting);
    // The event is cleared only when it is acted on. If another trigger fired first, it stays set
    // for a later tick.
    if (job.m_bFolderConnectEvent.load() && !bAutoRun && !bTriggered && !bWaiting) {
        job.m_bFolderConnectEvent = false;
        if (o.OnFileChangeAction != 0) {
            job.m_bFullAnalyzeNeeded = true;
            job.RequestRun(KR_RUNMODE_ON_FILE_CHANGE, o.OnFileChangeAction,
                           CStringW(u"On File Change First Full Analyze Upon Folder Connect"), true, 0);
        } else if (o.OnFolderConnectAction != 0) {
            job.RequestRun(KR_RUNMODE_REGULAR, o.OnFolderConnectAction, CStringW(u"On Folder Connect"), true,
                           0);
            bTriggered = true;
        } else {
            NerAssertReport("auto-runs.cpp", __LINE__, 0, u"false", 1);
        }
    }
    if (job.m_bFolderDisconnectEvent.load() && !bAutoRun && !bTriggered && !bWaiting && !job.IsBusy()) {
        job.m_bFolderDisconnectEvent = false;
        // The job lock is held while the progress object is used, until the end of this block.
        CNerLockGuard hold(&job.GetJobLock());
        job.GetProgress()->OnStatusText(CStringW(u"Disconnect Folder"));
    }

    if (o.OnStartAction != 0 && !job.m_bAutoRunRequested.load()) {
        if (now - g_tProgramStart.load() < o.AutoStartDelay) {
            // While the start delay runs, the periodic and schedule triggers below are held back
            // too, so neither gets ahead of the start run.
            bWaiting = true;
        } else {
            job.RequestRun(KR_RUNMODE_REGULAR, o.OnStartAction, CStringW(u"Korvelan Start"), true, 0);
            bTriggered = true;
        }
    }
    // A monitored job runs periodically only while both its sides are reachable.
    const bool bMonitored = o.OnFileChangeAction != 0 || o.OnFolderConnectAction != 0;
    const bool bReachable =
        job.m_FSmonitors[0].m_bConnected.load() && job.m_FSmonitors[1].m_bConnected.load();
    if (o.OnTimerAction != 0 && !bAutoRun && !bTriggered && !bWaiting && (!bMonitored || bReachable)) {
        job.LoadLastRunTime(false);
        // An interval of 1 hour 30 minutes gives 90 * 60 = 5400 seconds. It counts from the job's
        // last run, whatever started that run, and not from the last time the timer fired.
        const int64_t interval = (static_cast<int64_t>(o.TimerIntervalHours) * 60 + o.TimerIntervalMinutes) *
                                 ShortenedSec("KR_TIMER_MINUTE_SEC", 60);
        if (now - job.m_tLastRunTime.load() >= interval) {
            job.RequestRun(KR_RUNMODE_REGULAR, o.OnTimerAction, CStringW(u"Periodic Timer"), true, 0);
            bTriggered = true;
        }
    }
    // Last in order: when an earlier trigger fired, the minute is not marked as run.
    if (o.OnScheduleAction != 0 && !o.Schedule.IsEmpty() && !bAutoRun && !bTriggered && !bWaiting)
        Schedule(job, now, bTriggered);
    if (bTriggered)
        bQueued = true;
}

} // namespace

void KrAutoRunJobs(CKorvelanSettings& settings, bool& bQueued) {
    // Cleared before the early returns, so the caller never sees a value left from an earlier
    // pass. DecideJob only ever sets it.
    bQueued = false;
    if (g_bAutoSuspended.load() || g_bShuttingDown.load())
        return;
    if (g_bSleeping.load()) {
        NerMainLog().Printf(u"=== Do not run Auto jobs in Sleep mode\n");
        return;
    }
    // One time serves the whole pass, so all jobs are judged by the same minute, however long the
    // loop takes.
    const int64_t now = KrJobsNow();
    const int64_t tWake = g_tLastWakeUp.load();
    if (tWake != 0) {
        const int32_t since = static_cast<int32_t>(now - tWake);
        const int32_t pause = WakePauseSec();
        if (since < pause) {
            if (pause == kWakePauseSec)
                NerMainLog().Printf(
                    u"=== Too little time passed since last wakeup, wait for 1 min: now at %d sec\n", since);
            else
                NerMainLog().Printf(u"=== Too little time passed since last wakeup, wait for %d sec: now at %d sec\n",
                                    pause, since);
            return;
        }
    }
    // Mounts are polled before the first job is decided, and not at all during sleep or the pause
    // after a wake-up.
    KrPollMountChanges(settings);
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != nullptr)
            DecideJob(*pJob, now, bQueued);
    }
}

} // namespace NER
