// The elevated set-ups of this computer's server side: the Connect set-up of the local kr-server,
// the set-up of an account's runner service, and the refresh of kr-server's service. A process
// that runs as root does the work itself; any other starts the program again through pkexec with
// a set-up switch ("/server-config=", "/runner-config=", "/server-refresh"), and that elevated
// copy does it and ends. The wizards themselves are window code: the window programs register
// them here at start, so kr-server, kr-runner and krcli share the rest without a window.
//
// Threads: the calling thread, which the wizards, the elevated start (when waiting) and the
// service waits (up to 30 s each) block.
#pragma once

#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Shows a set-up wizard modally over hParent (null: none) for the account sUser (DOMAIN\user
// or user) and the profile folder; returns when it closes.
using KrSetupWizardFn = void (*)(const CStringW& sUser, const CStringW& sProfileFolder, HWND hParent);
// The window programs' wizards; null unregisters. Without one the elevated routines fail with
// "This program cannot show the set-up".
void KrSetConnectSetupWizard(KrSetupWizardFn fn);
void KrSetRunnerSetupWizard(KrSetupWizardFn fn);

// Starts program with args as root and, with bWait, waits for it to end. Tests replace it with a
// recording stand-in (null: back to pkexec through NerRunAsAdministrator).
using KrElevatedLauncherFn = bool (*)(const CStringW& program, const std::vector<CStringW>& args, bool bWait,
                                      DWORD& eErr, CStringW& sErr);
void KrSetElevatedLauncherForTesting(KrElevatedLauncherFn fn);

// The Connect set-up: the wizard here when root, else the elevated copy with
// "/server-config=<user>" "/elevated" "/profile=<folder>". bWait waits for that copy.
bool KrElevateServerSetup(bool bWait, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr);
// The runner set-up, likewise with "/runner-config=<current user>".
bool KrElevateRunnerSetup(bool bWait, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr);
// The refresh of kr-server's service: stop, create or update, start when stopped; through the
// elevated copy with "/server-refresh" "/profile=<folder>" "/elevated" when not root.
bool KrElevateRefreshStartKrServer(bool bWait, CStringW& sErr);

} // namespace NER

using NER::KrElevateRefreshStartKrServer;
using NER::KrElevateRunnerSetup;
using NER::KrElevateServerSetup;
using NER::KrElevatedLauncherFn;
using NER::KrSetConnectSetupWizard;
using NER::KrSetElevatedLauncherForTesting;
using NER::KrSetRunnerSetupWizard;
using NER::KrSetupWizardFn;
