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

} // namespace

bool KrServerCheck(CStringW& sErr) {
    bool exists = false, running = false;
    CStringW why;
    // A service manager that cannot be asked (no systemd, as in a container) could not take the
    // service the set-up makes either: the set-up would fail at its last steps, at every start.
    if (!Ask(CStringW(kKrServerService), u"Server check", exists, running))
        return true;
    if (!exists || ServerSetupDue()) {
        (void)KrElevateServerSetup(true, NerGetDomainUserName(), g_sProfileFolder, nullptr, why);
    } else if (!running && !KrElevateRefreshStartKrServer(true, why)) {
        sErr = u"ReStarting KrServer: " + why;
        return false;
    }
    return true;
}

void KrRunnerCheck() {
    bool exists = false, running = false;
    if (Ask(CStringW(kKrRunnerServicePrefix) + NerGetUserName(), u"Runner check", exists, running) && !exists) {
        CStringW why;
        (void)KrElevateRunnerSetup(false, NerGetDomainUserName(), g_sProfileFolder, nullptr, why);
    }
}

} // namespace NER
