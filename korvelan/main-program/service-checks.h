// The start-up's checks that the local server and the user's runner are set up: each asks the
// service manager (platform/service: systemd, or the fake back end in tests) about its unit,
// logs the answer, and where a set-up or a restart is due hands over to the elevated set-ups
// (synclib/setup/elevated-setup): as root they run here, else through the elevated copy.
//
// Threads: the start-up's thread, which the set-ups block.
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/runner/unattended-runner.h"
#include "synclib/setup/server-service.h"

namespace NER {

// The local server's service and the user's runner service ("korvelan-runner@<user>").
constexpr const char16_t* kKrServerService = kKrServerServiceName;
constexpr const char16_t* kKrRunnerServicePrefix = u"korvelan-runner@";

// Missing, or its settings (KrFileServer, loaded at start-up) without the Connect choice made or,
// where this process can read them, without an account: the server's set-up, waited for, its
// result not used, offered at one start only (the user's registry remembers it, so what the
// user finished or cancelled stays so); there but stopped: its refresh, waited for; a service
// manager that cannot be asked (none runs): the set-up while its settings say it is due, nothing
// else. False only when that refresh failed, with "ReStarting KrServer: " and the reason, for
// the caller to show.
bool KrServerCheck(CStringW& sErr);
// For the profile's unattended jobs: the runner that runs them now, or else the desktop's runner
// (kr-runner), started over the profile and waited for a bounded time; kNone when none runs,
// with "<who>: " and the reason why it did not start in the main log. The start-up's runner check
// and the job options' save both come here, so that a job marked unattended finds a runner the
// same way whichever of them sees it first.
KrRunnerKind KrRunnerForUnattendedJobs(const CStringW& sWho);
// Called when some job is unattended. The user's runner service is asked about and logged; when
// no runner runs the jobs, the desktop's runner is started (KrRunnerForUnattendedJobs); only when
// that fails and the service is missing, the runner's set-up, not waited for, its result not
// used. An existing service, or a service manager that cannot be asked, is left alone.
void KrRunnerCheck();

} // namespace NER

using NER::KrRunnerCheck;
using NER::KrRunnerForUnattendedJobs;
using NER::KrServerCheck;
