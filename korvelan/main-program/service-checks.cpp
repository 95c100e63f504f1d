#include "korvelan/main-program/service-checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "krfilesys/krtp/NerFileServer.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

bool Ask(const CStringW& service, const char16_t* what, bool& exists, bool& running) {
    CStringW sErr;
    const bool asked = NerServiceQueryState(service, exists, running, sErr);
    NerMainLog().Printf(u"%s: %s asked=%d exists=%d running=%d %s\n", CStringW(what), service, asked ? 1 : 0,
                        exists ? 1 : 0, running ? 1 : 0, sErr);
    return asked;
}

// The server's set-up is still due when its settings (loaded at start-up) say the Connect choice
// was never made, or its account list holds no account. The list is root's alone: a process
// that cannot read it has an empty model that says nothing, so only a readable list counts, and
// a list that is not there at all (its folder searchable, the file missing) holds none.
bool ServerSetupDue() {
    NerFileServer& server = KrFileServer();
    CNerLockGuard guard(&server.GetLock());
    if (!server.m_Settings.m_bKrConnectDecided) {
        NerMainLog().Printf(u"Server check: the Connect choice is not made yet\n");
        return true;
    }
    if (!server.m_Accounts.IsEmpty() || server.GetUsersPath().IsEmpty())
        return false;
    const int fd = ::open(NerPathToNative(server.GetUsersPath()).GetString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        return false;
    if (fd >= 0)
        ::close(fd);
    NerMainLog().Printf(u"Server check: the server has no account\n");
    return true;
}

constexpr const char16_t* kProgramKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kSetupOfferedValue = u"ConnectSetupOffered";

// The start offers the Connect set-up once: what the user finished or cancelled there is the
// user's choice, and Tools > Korvelan Connect Setup is where it is made again.
void OfferServerSetup() {
    DWORD offered = 0;
    NerRegReadDword(offered, HKEY_CURRENT_USER, kProgramKey, kSetupOfferedValue);
    if (offered != 0) {
        NerMainLog().Printf(u"Server check: the Connect set-up was offered at an earlier start\n");
        return;
    }
    CStringW why;
    if (!KrElevateServerSetup(true, NerGetDomainUserName(), g_sProfileFolder, nullptr, why))
        return;
    NerRegWriteDword(1, HKEY_CURRENT_USER, kProgramKey, kSetupOfferedValue);
}

} // namespace

bool KrServerCheck(CStringW& sErr) {
    bool exists = false, running = false;
    // Where no service manager can be asked (none runs, as in a container) the set-up still
    // makes the accounts and settings that local requests need, and leaves the service out; it
    // is offered only while it is due.
    if (!Ask(CStringW(kKrServerService), u"Server check", exists, running)) {
        if (ServerSetupDue())
            OfferServerSetup();
        return true;
    }
    CStringW why;
    if (!exists || ServerSetupDue()) {
        OfferServerSetup();
    } else if (!running && !KrElevateRefreshStartKrServer(true, why)) {
        sErr = u"ReStarting KrServer: " + why;
        return false;
    }
    return true;
}

// How long a start of the desktop's runner waits for it to take the profile's lock.
constexpr uint32_t kDesktopRunnerWaitMs = 10000;

KrRunnerKind KrRunnerForUnattendedJobs(const CStringW& sWho) {
    KrRunnerKind runner = KrRunnerKind::kNone;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrStartDesktopRunner(g_sProfileFolder, kDesktopRunnerWaitMs, runner, eErr, sErr))
        NerMainLog().Printf(u"%s: %s\n", sWho, sErr);
    return runner;
}

void KrRunnerCheck() {
    bool exists = false, running = false;
    const bool asked =
        Ask(CStringW(kKrRunnerServicePrefix) + NerGetUserName(), u"Runner check", exists, running);
    // The desktop's runner is the user's own program and needs neither root nor a password: the
    // service's set-up is for when it cannot run the jobs.
    if (const KrRunnerKind runner = KrRunnerForUnattendedJobs(u"Runner check");
        runner != KrRunnerKind::kNone) {
        NerMainLog().Printf(u"Runner check: unattended jobs run in %s\n", KrRunnerKindName(runner));
        return;
    }
    if (asked && !exists) {
        CStringW why;
        (void)KrElevateRunnerSetup(false, NerGetDomainUserName(), g_sProfileFolder, nullptr, why);
    }
}

} // namespace NER
