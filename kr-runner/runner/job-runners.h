// The runner's timer step and its two runners. The local runner (/lo-runner) runs the jobs of
// the user's job list that are marked to run unattended and follows the changes the main
// program saves: at each step the account and job lists are read again when their files
// changed, a changed job is stopped and takes its new definition, a deleted one is stopped and
// dropped. The job-server runner (/cc-runner) asks the job server for its jobs and its run and
// stop requests at its first step and then at most once a minute, and for the run and stop
// requests alone at every step while one of its jobs runs. Both then make the
// automatic-run decision and start the queued runs (KrTellJobToAutoStart). The step also watches
// the profile's shutdown signal: when an installation asks every program to end it starts the
// update waiter (a copy of the program in the temporary folder, "/wait-for-update") when the
// machine value ServerInstallNow says so, and closes the frame.
//
// Threads: the UI thread; the jobs run on their worker threads.
#pragma once

#include <cstdint>

#include "kr-runner/runner/runner-frame.h"
#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

class CKorvelanSettings;

constexpr const char16_t* kKrRunnerMachineKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kKrServerInstallNowName = u"ServerInstallNow";

// The runner's mode: set for /cc-runner, cleared for /lo-runner.
extern bool g_bRunnerCentralServerMode;

// The step of the frame's timer (see above); the timer is off while it runs.
void GuiControlCenterRunnerStep(IKrRunnerFrame& frame);
// One step of the local runner; false with the error.
bool KrGuiJobRunner(DWORD& eErr, CStringW& sErr);
// One step of the job-server runner; false with the error ("KrEnterpriseGetJobs: ...").
bool KrEnterpriseGetJobsStep(DWORD& eErr, CStringW& sErr);
// Waits for every busy job of the list and stops every job's monitors.
void KrWaitJobs();
// The period of the step in milliseconds: AutoJobQuantSec seconds, at least 1.
uint32_t KrRunnerStepPeriodMs(const CKorvelanSettings& settings);
// Forgets what the steps remembered (last job request, file stamps, busy state shown): a new
// runner starts afresh. For the start-up and tests.
void KrResetRunnerSteps();

} // namespace NER

using NER::g_bRunnerCentralServerMode;
using NER::GuiControlCenterRunnerStep;
using NER::kKrRunnerMachineKey;
using NER::kKrServerInstallNowName;
using NER::KrEnterpriseGetJobsStep;
using NER::KrGuiJobRunner;
using NER::KrResetRunnerSteps;
using NER::KrRunnerStepPeriodMs;
using NER::KrWaitJobs;
