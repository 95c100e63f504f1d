#include "synclib/setup/runner-services.h"

#include <sys/stat.h>

#include <mutex>

#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/service.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

constexpr const char16_t* kRunnerPrefix = u"korvelan-runner@";
// The one runner service of older set-ups, without an account.
constexpr const char16_t* kLegacyRunner = u"korvelan-runner";
constexpr const char16_t* kRunnerDescription = u"Korvelan Runner runs Korvelan jobs in Unattended Auto mode";

std::mutex g_programFolderLock;
CStringW g_programFolderForTesting;

std::string Utf8(const CStringW& text) {
    const CStringA bytes = NerWideToUtf8(text);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

CStringW Wide(const std::string& text) {
    return NerUtf8ToWide(text.c_str());
}

// The last service error of this thread: what the back end saw, then the system's sentence.
CStringW LastServiceError(DWORD& eErr) {
    const DWORD code = NerGetLastError();
    eErr = NerWin32ErrorKind(code);
    CStringW text = NerGetWin32ErrorText(code);
    const std::string& detail = NerScLastErrorDetail();
    return detail.empty() ? text : Wide(detail) + u": " + text;
}

// What every runner unit is called on the screen.
CStringW RunnerDisplayName(const CStringW& sAccount) {
    return u"Korvelan Runner " + sAccount;
}

// One runner service as its refresh finds it.
struct Runner {
    NerAccount account;
    CStringW service;
    bool running = false;
};

// The local accounts that have a runner service (only the named one when sOnly is not empty).
void ListRunners(const CStringW& sOnly, std::vector<Runner>& runners) {
    std::vector<NerAccount> accounts;
    if (!KrListLocalAccounts(accounts))
        return;
    const std::string wanted = Utf8(sOnly);
    for (const NerAccount& account : accounts) {
        if (!wanted.empty() && account.name != wanted)
            continue;
        Runner runner;
        runner.account = account;
        runner.service = KrRunnerServiceName(Wide(account.name));
        bool exists = false;
        CStringW why;
        if (!NerServiceQueryState(runner.service, exists, runner.running, why) || !exists)
            continue;
        runners.push_back(runner);
    }
}

// Gives the service its display name, description and command line; the account it runs as is
// read from the unit and written back unchanged.
bool RewriteRunner(const Runner& runner, const CStringW& sProfile, DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(GENERIC_READ));
    if (manager.IsEmpty()) {
        sErr = LastServiceError(eErr);
        return false;
    }
    CNerServiceHandle service(
        NerScOpenService(manager, Utf8(runner.service), SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
    NerScServiceConfig current;
    if (service.IsEmpty() || !NerScQueryConfig(service, current)) {
        sErr = LastServiceError(eErr);
        return false;
    }
    NerScConfigChange change;
    change.displayName = Utf8(RunnerDisplayName(Wide(runner.account.name)));
    change.description = Utf8(kRunnerDescription);
    change.commandLine = Utf8(KrRunnerServiceCommandLine(sProfile));
    change.account = current.account;
    if (!NerScChangeConfig(service, change)) {
        sErr = LastServiceError(eErr);
        return false;
    }
    NerMainLog().Printf(u"Updated Service name=%s exe=%s\n", runner.service, Wide(*change.commandLine));
    return true;
}

// The profile folder of the runner's account, or the log line and false.
bool RunnerProfile(const Runner& runner, CStringW& sProfile) {
    CStringW why;
    if (KrRunnerProfileFolder(runner.account, sProfile, why))
        return true;
    NerMainLog().Printf(u"KrUpdateAllKrServices: cannot get profile dir for acct=%s err=%s\n",
                        Wide(runner.account.name), why);
    return false;
}

} // namespace

bool KrIsPlainAccountName(const std::string& name) {
    if (name.empty() || name.size() > 32)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        const bool lower = ch >= 'a' && ch <= 'z';
        const bool digit = ch >= '0' && ch <= '9';
        if (lower || ch == '_')
            continue;
        if (i > 0 && (digit || ch == '-'))
            continue;
        if (i > 0 && i + 1 == name.size() && ch == '$')
            continue;
        return false;
    }
    return true;
}

bool KrListLocalAccounts(std::vector<NerAccount>& accounts) {
    accounts.clear();
    std::vector<NerAccount> all;
    if (!NerListAccounts(all))
        return false;
    for (const NerAccount& account : all) {
        if (account.uid < kKrFirstLocalUid)
            continue;
        if (!KrIsPlainAccountName(account.name)) {
            NerMainLog().Printf(u"Account name not usable for a service: %s\n",
                                NerEscapeForLogA(CStringA(account.name.c_str())));
            continue;
        }
        struct stat st {};
        if (account.home.empty() || account.home[0] != '/' || ::stat(account.home.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        accounts.push_back(account);
    }
    return true;
}

CStringW KrRunnerServiceName(const CStringW& sAccount) {
    return kRunnerPrefix + sAccount;
}

bool KrRunnerProfileFolder(const NerAccount& account, CStringW& sFolder, CStringW& sErr) {
    sFolder.Empty();
    struct stat st {};
    if (account.home.empty() || ::stat(account.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        sErr = u"no home folder: " + NerPathFromNative(account.home.c_str());
        return false;
    }
    sFolder = NerPathFromNative(account.home.c_str());
    NerRemoveTrailingSlash(sFolder);
    sFolder += u"/.config/korvelan";
    return true;
}

CStringW KrRunnerServiceCommandLine(const CStringW& sProfileFolder) {
    return u"\"" + KrSetupProgramFolder() + u"/krcli\" /runner-service=\"" + sProfileFolder + u"\"";
}

CStringW KrSetupProgramFolder() {
    {
        std::lock_guard<std::mutex> guard(g_programFolderLock);
        if (!g_programFolderForTesting.IsEmpty())
            return g_programFolderForTesting;
    }
    CStringW program, folder, why;
    if (!NerGetProgramPath(program, why))
        return CStringW();
    NerGetParentPath(folder, program);
    NerRemoveTrailingSlash(folder);
    return folder;
}

void KrSetSetupProgramFolderForTesting(const CStringW& sFolder) {
    std::lock_guard<std::mutex> guard(g_programFolderLock);
    g_programFolderForTesting = sFolder;
}

bool KrCreateRunnerService(const CStringW& sServiceName, const CStringW& sProfileFolder,
                           const CStringW& sAccount, const CStringW& sPassword, bool bStopDeleteFirst,
                           DWORD& eErr, CStringW& sErr) {
    if (bStopDeleteFirst) {
        // One status poll is enough: what is left is replaced below anyway.
        DWORD e = 0;
        CStringW why;
        NerServiceStopAndWait(sServiceName, 30, true, e, why);
    }
    DWORD e = 0;
    CStringW why;
    if (!NerServiceCreateOrUpdate(sServiceName, RunnerDisplayName(sAccount), kRunnerDescription,
                                  KrRunnerServiceCommandLine(sProfileFolder), sAccount, sPassword, e, why))
        return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral,
                       u"Creating Runner Service " + sServiceName + u": " + why);
    return true;
}

bool KrUpdateAllKrServices(DWORD&, CStringW&) {
    std::vector<Runner> runners;
    ListRunners(CStringW(), runners);
    for (const Runner& runner : runners) {
        if (runner.running)
            continue;
        CStringW profile;
        if (!RunnerProfile(runner, profile))
            continue;
        DWORD e = 0;
        CStringW why;
        if (!RewriteRunner(runner, profile, e, why))
            NerMainLog().Printf(u"KrUpdateAllKrServices: service=%s not updated: %s\n", runner.service, why);
    }
    return true;
}

bool KrStopRemoveRunnerServices(bool bRemove, DWORD& eErr, CStringW& sErr) {
    if (!NerServiceStopAllByPrefix(kRunnerPrefix, bRemove, eErr, sErr))
        return false;
    // Its absence is what a newer set-up leaves, and no failure.
    DWORD e = 0;
    CStringW why;
    NerServiceStopAndWait(kLegacyRunner, kKrRunnerServiceWaitMs, true, e, why);
    return true;
}

bool KrStartRunnerServices(DWORD&, CStringW&) {
    std::vector<Runner> runners;
    ListRunners(CStringW(), runners);
    for (const Runner& runner : runners) {
        if (runner.running)
            continue;
        DWORD e = 0;
        CStringW why;
        NerServiceStartAndWait(runner.service, kKrRunnerServiceWaitMs, e, why);
    }
    return true;
}

bool KrRefreshRunnerServices(const CStringW& sSysUser, DWORD& eErr, CStringW& sErr) {
    std::vector<Runner> runners;
    ListRunners(sSysUser, runners);
    for (const Runner& runner : runners) {
        CStringW profile;
        if (!RunnerProfile(runner, profile))
            continue;
        DWORD e = 0;
        CStringW why;
        NerServiceStopAndWait(runner.service, kKrRunnerServiceWaitMs, false, e, why);
        if (!RewriteRunner(runner, profile, e, why))
            return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral,
                           u"Cannot Update KrRunner service: " + why);
        if (!NerServiceStartAndWait(runner.service, kKrRunnerServiceWaitMs, e, why))
            return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral,
                           u"Cannot Start KrRunner service: " + why);
    }
    return true;
}

} // namespace NER
