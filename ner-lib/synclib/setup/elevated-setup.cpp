#include "synclib/setup/elevated-setup.h"

#include <atomic>

#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

std::atomic<KrSetupWizardFn> g_connectWizard{nullptr};
std::atomic<KrSetupWizardFn> g_runnerWizard{nullptr};
std::atomic<KrElevatedLauncherFn> g_launcher{nullptr};

bool RunAsAdministrator(const CStringW& program, const std::vector<CStringW>& args, bool bWait, DWORD& eErr,
                        CStringW& sErr) {
    // The elevated copy's own exit code says nothing to this side: it shows its failures itself.
    int exitCode = 0;
    return NerRunAsAdministrator(program, args, bWait, &exitCode, eErr, sErr);
}

// The routine's failure: logged as "<routine>: err=<text>" and handed to the caller.
bool Failed(const char16_t* szRoutine, const CStringW& sText, CStringW& sErr) {
    sErr = sText;
    NerMainLog().Printf(u"%s: err=%s\n", CStringW(szRoutine), sErr);
    return false;
}

// Starts the installed program as root with the set-up's switches; false with the text when it
// is missing or cannot be started (pkexec refused, the user declined).
bool StartElevatedCopy(const char16_t* szRoutine, const std::vector<CStringW>& args, bool bWait,
                       CStringW& sErr) {
    const CStringW program = KrSetupProgramFolder() + u"/" + kKrMainProgramFileName;
    if (!NerPathExists(program))
        return Failed(szRoutine, u"Korvelan is not found: " + program, sErr);
    KrElevatedLauncherFn launch = g_launcher.load();
    if (launch == nullptr)
        launch = &RunAsAdministrator;
    DWORD eErr = 0;
    CStringW why;
    if (!launch(program, args, bWait, eErr, why))
        return Failed(szRoutine, why, sErr);
    return true;
}

// Root shows the wizard here; any other user starts the elevated copy with "<switch><user>".
bool ElevateSetup(const char16_t* szRoutine, const char16_t* szPortable, KrSetupWizardFn wizard,
                  const char16_t* szSwitch, bool bWait, const CStringW& sUser, const CStringW& sProfileFolder,
                  HWND hOwner, CStringW& sErr) {
    if (NerIsPortableProfile())
        return Failed(szRoutine, CStringW(szPortable), sErr);
    if (g_bElevated) {
        if (wizard == nullptr)
            return Failed(szRoutine, CStringW(kKrNoSetupWizardText), sErr);
        wizard(sUser, sProfileFolder, hOwner);
        return true;
    }
    // The copy sets up the account of the user who starts it, whoever the caller named.
    const std::vector<CStringW> args = {CStringW(szSwitch) + NerGetDomainUserName(), CStringW(u"/elevated"),
                                        u"/profile=" + sProfileFolder};
    return StartElevatedCopy(szRoutine, args, bWait, sErr);
}

} // namespace

void KrSetConnectSetupWizard(KrSetupWizardFn fn) {
    g_connectWizard.store(fn);
}

void KrSetRunnerSetupWizard(KrSetupWizardFn fn) {
    g_runnerWizard.store(fn);
}

void KrSetElevatedLauncherForTesting(KrElevatedLauncherFn fn) {
    g_launcher.store(fn);
}

bool KrElevateServerSetup(bool bWait, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr) {
    return ElevateSetup(u"KrElevateServerSetup", kKrConnectPortableText, g_connectWizard.load(),
                        u"/server-config=", bWait, sUser, sProfileFolder, hOwner, sErr);
}

bool KrElevateRunnerSetup(bool bWait, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr) {
    return ElevateSetup(u"KrElevateRunnerSetup", kKrRunnerPortableText, g_runnerWizard.load(),
                        u"/runner-config=", bWait, sUser, sProfileFolder, hOwner, sErr);
}

bool KrElevateRefreshStartKrServer(bool bWait, CStringW& sErr) {
    const char16_t* const szRoutine = u"KrElevateRefreshStartKrServer";
    if (NerIsPortableProfile())
        return Failed(szRoutine, CStringW(kKrConnectPortableText), sErr);
    if (!g_bElevated) {
        const std::vector<CStringW> args = {CStringW(u"/server-refresh"), u"/profile=" + g_sProfileFolder,
                                            CStringW(u"/elevated")};
        return StartElevatedCopy(szRoutine, args, bWait, sErr);
    }
    DWORD eErr = 0;
    CStringW why;
    // A server that does not stop is rewritten all the same; its start below then finds it running.
    if (!KrStopServerService(false, eErr, why))
        NerMainLog().Printf(u"%s: stopping: %s\n", CStringW(szRoutine), why);
    if (!KrCreateOrUpdateServerService(eErr, why))
        return Failed(szRoutine, u"Creating Server Service: " + why, sErr);
    if (!KrStartServerServiceIfStopped(eErr, why))
        return Failed(szRoutine, u"Cannot Start KrServer Service: " + why, sErr);
    return true;
}

} // namespace NER
