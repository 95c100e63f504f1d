// The elevated set-ups of this computer's server side: the Connect set-up of the local kr-server,
// the set-up of an account's runner service, and the refresh of kr-server's service. A process
// that runs as root does the work itself; any other starts the program again through pkexec with
// a set-up switch ("/server-config=", "/runner-config=", "/server-refresh"), and that elevated
// copy does it and ends. The wizards themselves are window code: the window programs register
// them here at start, so kr-server, kr-runner and krcli share the rest without a window.
//
// "Root" is g_bElevated; the portable profile refuses every set-up. The refresh stops kr-server's
// service, rewrites it and starts it again; a rewrite that fails fails the refresh with
// "Creating Server Service: " and the reason, so a service that could not be made is never
// reported as refreshed.
//
// Threads: the calling thread, which the wizards, the elevated start (when waiting) and the
// service waits (up to 30 s each) block.
#pragma once

#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The main program's file in KrSetupProgramFolder(), the one the elevated copy runs.
constexpr const char16_t* kKrMainProgramFileName = u"korvelan";
constexpr const char16_t* kKrConnectPortableText =
    u"Korvelan Connect cannot be setup from KorvelanZov, it can be done only from installed Korvelan";
constexpr const char16_t* kKrRunnerPortableText =
    u"Korvelan Connect/Runner cannot be setup from KorvelanZov, it can be done only from installed Korvelan";
constexpr const char16_t* kKrNoSetupWizardText = u"This program cannot show the set-up";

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
// "/server-config=<current user>" "/elevated" "/profile=<folder>" (each one argument, so no
// quotes). bWait waits for that copy; its exit code is not looked at. False with
// "Korvelan is not found: " and the path, or the launcher's text (pkexec refused or declined).
bool KrElevateServerSetup(bool bWait, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr);
// The runner set-up, likewise with "/runner-config=<current user>".
bool KrElevateRunnerSetup(bool bWait, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr);
// The refresh of kr-server's service: stop, create or update, start when stopped; through the
// elevated copy with "/server-refresh" "/profile=<g_sProfileFolder>" "/elevated" when not root.
// As root, false with "Creating Server Service: " or "Cannot Start KrServer Service: " and the
// reason; a stop that fails is only logged.
bool KrElevateRefreshStartKrServer(bool bWait, CStringW& sErr);

} // namespace NER

using NER::kKrConnectPortableText;
using NER::kKrMainProgramFileName;
using NER::kKrNoSetupWizardText;
using NER::kKrRunnerPortableText;
using NER::KrElevatedLauncherFn;
using NER::KrElevateRefreshStartKrServer;
using NER::KrElevateRunnerSetup;
using NER::KrElevateServerSetup;
using NER::KrSetConnectSetupWizard;
using NER::KrSetElevatedLauncherForTesting;
using NER::KrSetRunnerSetupWizard;
using NER::KrSetupWizardFn;
