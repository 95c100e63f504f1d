// The automatic-run decision: on every tick of its timer (the window program) or cycle of its
// loop (the runners) a program looks at each job it runs and queues a run for every job whose
// trigger fired: at the program's start, periodically, on a schedule. It also stops jobs that
// ran longer than their limit, retries jobs that met a folder locked by another job, continues
// jobs that waited for the user, and keeps a wake-up timer armed a minute before each scheduled
// job's next due time. Starting the queued runs is the dispatcher's work
// (CSyncJobFromList::StartRequestedJobs).
//
// Schedules match local wall-clock minutes. A local minute that a daylight-saving change skips
// never comes, so it never runs; a minute that the change back repeats runs only once, since
// the last firing is kept in UTC and a wall-clock minute not later than it, within two hours,
// is passed over.
//
// Jobs with a trigger on file change or on folder connect get their side monitors started and
// stopped here; the changes the monitors detect and the sides' connect events queue runs (on
// file change in run mode 2, after the job's delay), and a periodic job that also has one of
// those triggers runs only while both its sides are reachable.
//
// Threads: the thread that owns the job list; it reads the jobs' atomic run members, which the
// worker threads write.
#pragma once

#include <cstdint>

namespace NER {

class CKorvelanSettings;

// For the first minute after a wake-up no trigger fires; KR_WAKE_PAUSE_SEC (1 to 60 seconds,
// anything else is ignored) makes that pause shorter, for the tests of whole programs, and
// KR_TIMER_MINUTE_SEC (1 to 60 seconds, the same) each minute of a periodic trigger's interval.
//
// The decision over all jobs of the list; bQueued is set when a trigger fired for a job.
void KrAutoRunJobs(CKorvelanSettings& settings, bool& bQueued);

} // namespace NER

using NER::KrAutoRunJobs;
