// krcli's runner modes. "/runner" runs the local job list's jobs by their automatic triggers
// until it is told to stop (SIGINT or SIGTERM through the signal thread, or the profile's
// shutdown signal): each cycle it reads the account store and the job list again when another
// program changed them, merges the list into the running one (a changed job is stopped and takes
// its new definition; a deleted one is stopped and removed), makes the automatic-run decision
// and starts the queued runs on the jobs' worker threads. One local runner runs per profile.
//
// "/runner-service=<folder>" is the same runner as a systemd service in the foreground (the
// template unit korvelan-runner@<account>.service): readiness and status go to $NOTIFY_SOCKET,
// and SIGTERM, taken by the signal thread, is the service's stop request. The service also
// takes the computer's power events from the service host: before the computer sleeps every
// job and monitor is stopped and the loop starts no automatic run until a minute after the
// wake; the loop itself goes on.
//
// "/cc-runner" runs for a job server: it registers or logs in at start (a failure is its terminal
// error), then polls the server's jobs and run requests once a minute, runs what it is asked to
// and reports the runs back, until it is stopped.
//
// Threads: the runner loop and the service main run on one thread (the main thread or the
// service's own); the jobs on their worker threads. KrRunnerStopRequest and the stop controls
// of KrRunnerServiceControl come from the signal thread and touch only atomic stop state and the
// jobs' stop requests under the job array's lock. The power events come on the service
// dispatcher's thread; the going-to-sleep one waits for the runner loop's cycle to end, stops
// every job and monitor and blocks until they ended, while the loop waits for it.
#pragma once

#include "platform/types.h"
#include "portable/base/ner-string.h"
#include "synclib/runner/runner-loop.h"

namespace NER {

class CSyncJobFromList;

// The service-specific failure the service manager is told about with its code.
constexpr DWORD kKrServiceSpecificError = 1066;

// The local and the job-server runner: true when the runner ended normally (it was stopped),
// false with the terminal error.
bool KrNoGuiJobRunner(DWORD& eErr, CStringW& sErr);
bool KrEnterpriseRunner(DWORD& eErr, CStringW& sErr);

// The service mode: the profile folder (double quotes trimmed), the dispatcher, the exit code.
int KrRunRunnerService(const CStringW& sFolderArg);
void KrRunnerServiceMain(DWORD argc, char** argv);
// The extended control handler: stop, shutdown, interrogate and the power events (sleep stops
// every job and waits for them, resume sets the wake-up time); ERROR_SUCCESS, or
// ERROR_CALL_NOT_IMPLEMENTED for any other control.
DWORD KrRunnerServiceControl(DWORD control, DWORD eventType = 0, void* eventData = nullptr,
                             void* context = nullptr);
bool KrSetServiceStatus(DWORD state, DWORD controls, DWORD win32Exit, DWORD specificExit);
// The service main runs and has a status handle.
bool KrRunnerServiceActive();
// The stop of every job and of the runner loop, with the requester's text.
void KrRunnerStopRequest(const CStringW& sWho);

} // namespace NER

using NER::kKrServiceSpecificError;
using NER::KrEnterpriseRunner;
using NER::KrNoGuiJobRunner;
using NER::KrRunnerServiceActive;
using NER::KrRunnerServiceControl;
using NER::KrRunnerServiceMain;
using NER::KrRunnerStopRequest;
using NER::KrRunRunnerService;
using NER::KrSetServiceStatus;
