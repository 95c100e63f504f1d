// The post-install sequence: options, machine values, services, the user's part.
#include "kr-runner/runner/post-install.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/runner-hooks.h"
#include "kr-runner/runner/scheduler-ops.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "platform/xdgfolders.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-textconv.h"
#include "synclib/setup/desktop-registration.h"
#include "synclib/setup/invoker-profile.h"
#include "synclib/setup/local-elevation-account.h"
#include "synclib/setup/run-keys.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerFile.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kProductKey = kKrRunnerMachineKey;
constexpr const char16_t* kDefaultJobServerUrl = u"https://localhost/";
constexpr const char16_t* kProductWebSite = u"https://www.korvelan.com/";
constexpr const char16_t* kRunnerProgram = u"kr-runner";

constexpr const char16_t* kNoCompanyText =
    u"CompanyId is not specified for CC Runner.\nTo setup CC Runner GUI:\nKorvelan-CC-Runner-Setup.exe "
    u"/cc-runner=user /cc-coid=CompanyId [/cc-url=JobServerUrl] [/cc-allow-bad-certs] [/cc-acct-pwd=password] "
    u"[/S]\nTo setup CC Runner Service:\nKorvelan-CC-Runner-Setup.exe /cc-runner=service /cc-coid=CompanyId "
    u"/sys-userid=\"WinUser\" /sys-passwd=\"WinPassword\" [/cc-url=JobServerUrl] [/cc-allow-bad-certs] [/S]\n";
constexpr const char16_t* kNoServiceUserText =
    u"Windows User is not specified for CC Runner Service.\nTo setup CC Runner Service:\n"
    u"Korvelan-CC-Runner-Setup.exe /cc-runner=service /cc-coid=CompanyId /sys-userid=\"WinUser\" "
    u"/sys-passwd=\"WinPassword\" [/cc-url=JobServerUrl] [/cc-allow-bad-certs] [/S]\n";

struct Options {
    CStringW sInstPath;
    CStringW sLang;
    CStringW sCompanyId;
    CStringW sCompanyPin;
    CStringW sServerUrl;
    CStringW sSysUser;
    CStringW sSysPassword;
    CStringW sAccountsPassword;
    DWORD dwAllowBadCerts = 0;
    DWORD dwMiniProgress = 1;
    DWORD dwUserClose = 1;
    bool bSilent = false;
    bool bKrZov = false;
    bool bCcRunnerOnly = false;
    bool bLocalRunner = false;
    bool bRunnerService = false;
    bool bRunnerUpdate = false;
};

// What the user's part is to do, decided by the machine part.
struct UserPart {
    bool bShortcuts = false;        // menu launchers and desktop integration
    bool bDesktopIntegration = true; // InstDesktopShortCut of the machine key
    CStringW sRunnerMode;           // "/lo-runner" or "/cc-runner": autostart and start it
    bool bRemoveAutostarts = false; // a service form: neither launcher stays
    bool bMainOnly = false;         // the main program's launcher stays, the runner's goes
};

bool ParseOptions(NerCmdLineArgs& args, Options& o, CStringW& sErr) {
    for (CStringW word = args.GetCurrent(); !word.IsEmpty(); word = args.GetNext()) {
        CStringW rest;
        if (NerStripPrefixNoCase(word, CStringW(u"/lang="), rest))
            o.sLang = rest;
        else if (NerStripPrefixNoCase(word, CStringW(u"/cc-coid="), rest))
            o.sCompanyId = rest;
        else if (NerStripPrefixNoCase(word, CStringW(u"/cc-copin="), rest))
            o.sCompanyPin = rest;
        else if (NerStripPrefixNoCase(word, CStringW(u"/cc-url="), rest))
            o.sServerUrl = rest;
        else if (NerStripPrefixNoCase(word, CStringW(u"/sys-userid="), rest))
            o.sSysUser = rest;
        else if (NerStripPrefixNoCase(word, CStringW(u"/sys-passwd="), rest))
            o.sSysPassword = rest;
        else if (NerStripPrefixNoCase(word, CStringW(u"/cc-acct-pwd="), rest))
            o.sAccountsPassword = rest;
        else if (word == u"/cc-allow-bad-certs")
            o.dwAllowBadCerts = 1;
        else if (word == u"/mini-progress" || word == u"/mini-progress=yes")
            o.dwMiniProgress = 1;
        else if (word == u"/mini-progress=no")
            o.dwMiniProgress = 0;
        else if (word == u"/user-close" || word == u"/user-close=yes")
            o.dwUserClose = 1;
        else if (word == u"/user-close=no")
            o.dwUserClose = 0;
        else if (word == u"/S")
            o.bSilent = true;
        else if (word == u"/port")
            o.bKrZov = true;
        else if (word == u"/cc-runner=user") {
            o.bCcRunnerOnly = true;
            o.bLocalRunner = o.bRunnerService = o.bRunnerUpdate = false;
        } else if (word == u"/cc-runner=service") {
            o.bCcRunnerOnly = o.bRunnerService = true;
            o.bLocalRunner = o.bRunnerUpdate = false;
        } else if (word == u"/cc-runner=update") {
            o.bCcRunnerOnly = o.bRunnerUpdate = true;
            o.bLocalRunner = o.bRunnerService = false;
        } else if (word == u"/lo-runner=user") {
            o.bLocalRunner = true;
            o.bCcRunnerOnly = o.bRunnerService = false;
        } else if (word == u"/lo-runner=service") {
            o.bLocalRunner = o.bRunnerService = true;
            o.bCcRunnerOnly = false;
        } else {
            sErr = kKrInstallBadArgText + word;
            return false;
        }
    }
    return true;
}

void WritePolicyString(const char16_t* name, const CStringW& value) {
    NerRegWriteString(value, HKEY_LOCAL_MACHINE, kKrPoliciesKey, name);
}
void WritePolicyDword(const char16_t* name, DWORD value) {
    NerRegWriteDword(value, HKEY_LOCAL_MACHINE, kKrPoliciesKey, name);
}

CStringW ProgramIn(const char16_t* name) {
    return KrSetupProgramFolder() + u"/" + name;
}

// The autostart folder of the user the process acts as now.
bool AutostartFolder(CStringW& folder, CStringW& sErr) {
    std::string path, err;
    if (!NerXdgSpecialFolder(CSIDL_STARTUP, path, err)) {
        sErr = NerUtf8ToWide(err.c_str());
        return false;
    }
    folder = NerPathFromNative(path.c_str());
    return true;
}

void RemoveAutostart(const CStringW& folder, const char16_t* file) {
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW path = folder + u"/" + file;
    if (!NerDeleteFile(path, eErr, sErr) && eErr != ERROR_FILE_NOT_FOUND && eErr != ERROR_PATH_NOT_FOUND)
        NerMainLog().Printf(u"Post-Install: cannot remove %s: %s\n", path, sErr);
}

// The user's part as the user the process acts as. Its steps are only logged when they fail:
// the machine's set-up stands by then.
// The old crontab lines that started the programs go once the user agreed.
bool AskToDeleteOldTasks(const CStringW& sFirstTask) {
    CStringW text;
    text.Format(u"Korvelan switched to its own Scheduler for Auto jobs, so Windows tasks that start Korvelan are no "
                u"longer needed.\nYou will need to redo schedules of all On Schedule jobs using Korvelan Options -> "
                u"On Schedule -> Configure\nDo you want to delete Windows Scheduler tasks named %s, etc "
                u"(Recommended)?",
                sFirstTask.GetString());
    return KrRunnerHooksInUse().askYesNo(text);
}

bool RunUserPart(const Options& o, const UserPart& part) {
    if (!o.bSilent)
        KrDeleteOldKorvelanTasks(&AskToDeleteOldTasks);
    if (part.bShortcuts) {
        NerRegWriteDword(0, HKEY_CURRENT_USER, kProductKey, u"CleanUpTime");
        NerMainLog().Printf(u"==== UnRegisterGrvOpenHandler ===\n");
        KrRegisterOffice365Handler(false);
        KrRegisterDesktopShortcuts(true, o.bCcRunnerOnly);
        if (!o.bCcRunnerOnly)
            KrRegisterDesktop(part.bDesktopIntegration, false);
    }
    CStringW autostart, why;
    if (!AutostartFolder(autostart, why)) {
        NerMainLog().Printf(u"Post-Install: no autostart folder: %s\n", why);
    } else if (part.bRemoveAutostarts) {
        RemoveAutostart(autostart, kKrAutostartMain);
        RemoveAutostart(autostart, kKrAutostartRunner);
    } else if (!part.sRunnerMode.IsEmpty()) {
        DWORD eErr = 0;
        CStringW folderErr;
        if (!NerCreateFolderPath(autostart, 0700, eErr, folderErr))
            NerMainLog().Printf(u"Post-Install: cannot make %s: %s\n", autostart, folderErr);
        CStringW shortcutErr;
        if (!NerCreateShortcut(ProgramIn(kRunnerProgram), part.sRunnerMode, autostart + u"/" + kKrAutostartRunner,
                               CStringW(u"Korvelan Runner"), 1, CStringW(), CStringW(), 0, shortcutErr))
            NerMainLog().Printf(u"Post-Install: cannot write the runner's autostart: %s\n", shortcutErr);
        RemoveAutostart(autostart, kKrAutostartMain);
    } else if (part.bMainOnly) {
        RemoveAutostart(autostart, kKrAutostartRunner);
    }
    NerRegWriteString(KrInstallPageAddress(u"afterinstall.html"), HKEY_CURRENT_USER, kProductKey,
                      u"PostInstallUrl");
    if (!part.sRunnerMode.IsEmpty()) {
        // The runner the user would have started at log-on starts now, as the user.
        CStringW startErr;
        if (KrRunnerHooksInUse().startProgram(ProgramIn(kRunnerProgram), part.sRunnerMode + u" /from-task=install",
                                               startErr)) {
            NerMainLog().Printf(u"=== De-elevation did occur, quitting this instance\n");
        } else {
            const bool cc = part.sRunnerMode == u"/cc-runner";
            KrRunnerHooksInUse().showBox(CStringW(cc ? u"De-elevation did not occur:\n-Start CC Runner manually by "
                                                       u"clicking its desktop icon:\n-"
                                                     : u"De-elevation did not occur:\n-Start Local Runner manually "
                                                       u"by clicking its desktop icon:\n-") +
                                             startErr,
                                         KR_RUNNER_BOX_WARNING);
        }
    }
    return true;
}

} // namespace

std::string KrUserSessionFolder(uint32_t uid) {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    return (root != nullptr && *root != 0 ? std::string(root) : std::string()) + "/run/user/" + std::to_string(uid);
}

bool KrRunAsUser(uint32_t uid, const std::function<bool(CStringW&)>& part, CStringW& sErr) {
    if (uid == static_cast<uint32_t>(::geteuid()))
        return part(sErr);
    NerAccount account;
    if (!NerLookupUserByUid(uid, account)) {
        sErr.Format(u"The user %u who started the set-up has no account", uid);
        return false;
    }
    std::vector<uint32_t> groups;
    if (!NerLookupUserGroups(account, groups))
        groups.assign(1, account.gid);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        sErr = u"Cannot make a pipe for the user's part";
        return false;
    }
    NerMainLog().Flush();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        sErr = u"Cannot start the user's part";
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<gid_t> gids(groups.begin(), groups.end());
        if (::setgroups(gids.size(), gids.data()) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        ::setenv("HOME", account.home.c_str(), 1);
        ::setenv("USER", account.name.c_str(), 1);
        ::setenv("LOGNAME", account.name.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            ::unsetenv(name);
        // The user's session, where its programs listen (below the platform root in tests).
        const std::string runtime = KrUserSessionFolder(uid);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        CStringW childErr;
        const bool ok = part(childErr);
        NerMainLog().Flush();
        const CStringA text = NerWideToUtf8(childErr);
        if (!ok && text.GetLength() > 0) {
            ssize_t w = ::write(fds[1], text.GetString(), static_cast<size_t>(text.GetLength()));
            (void)w;
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (text.size() < 4096)
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        sErr.Format(u"Cannot act as the user %u", uid);
    else if (!text.empty())
        sErr = NerUtf8ToWide(text.c_str());
    else
        sErr = u"The user's part failed";
    return false;
}

namespace {

// The runner service of a user: created anew (stopping an old one first) unless an update only
// restarts it, then started and waited for.
bool RunnerService(const Options& o, const CStringW& sUser, bool bCreate, const char16_t* startFailure,
                   CStringW& sErr) {
    const CStringW service = KrRunnerServiceName(sUser);
    DWORD eErr = 0;
    if (bCreate) {
        NerAccount account;
        CStringW profile, why;
        if (!NerLookupUserByName(std::string(NerWideToUtf8(sUser).GetString()), account) ||
            !KrRunnerProfileFolder(account, profile, why)) {
            sErr = u"Cannot get Profile Dir for User: " + sUser;
            return false;
        }
        CStringW createErr;
        if (!KrCreateRunnerService(service, profile, sUser, o.sSysPassword, true, eErr, createErr)) {
            sErr = u"Cannot create KrRunner Service: " + createErr;
            return false;
        }
    }
    CStringW startErr;
    if (!NerServiceStartAndWait(service, kKrRunnerServiceWaitMs, eErr, startErr)) {
        sErr = startFailure;
        if (*startFailure != 0 && CStringW(startFailure).Right(2) == u": ")
            sErr += startErr;
        return false;
    }
    return true;
}

CStringW InvokerName(uint32_t uid) {
    NerAccount account;
    return NerLookupUserByUid(uid, account) ? NerUtf8ToWide(account.name.c_str()) : CStringW();
}

} // namespace

CStringW KrObscureInstallRecord(const CStringW& record) {
    CStringW out;
    for (int i = 0; i < record.GetLength(); ++i) {
        const unsigned b = static_cast<unsigned>(~static_cast<unsigned>(record[i])) & 0xFFu;
        out += static_cast<char16_t>(u'A' + (b & 0x0Fu));
        out += static_cast<char16_t>(u'A' + (b >> 4));
    }
    return out;
}

CStringW KrInstallPageAddress(const char16_t* page) {
    struct utsname un {};
    CStringW os;
    if (::uname(&un) == 0)
        os = NerUtf8ToWide(un.sysname) + u" " + NerUtf8ToWide(un.release);
    std::string computer;
    (void)NerGetComputerName(computer);
    NerAccount account;
    const CStringW user = NerLookupUserByUid(static_cast<uint32_t>(::getuid()), account)
                              ? NerUtf8ToWide(account.name.c_str())
                              : CStringW();
    const CStringW record = u"v=" + NerUtf8ToWide(CStringA(kKrVersionText)) + u";os=" + os +
                            u";pc=" + NerUtf8ToWide(computer.c_str()) + u";u=" + user;
    return CStringW(kProductWebSite) + page + u"?aaa=" + KrObscureInstallRecord(record);
}

bool KrPostInstallSequence(const CStringW& sInstallerPath, NerCmdLineArgs& args, CStringW& sErr) {
    // 1. The machine's hand-over value, and whose install this is.
    DWORD dwServerInstallNow = 0;
    NerRegReadDword(dwServerInstallNow, HKEY_LOCAL_MACHINE, kProductKey, u"ServerInstallNow");
    NerRegWriteDword(0, HKEY_LOCAL_MACHINE, kProductKey, u"ServerInstallNow");
    uint32_t invoker = 0;
    CStringW uidErr;
    if (!KrGetInvokingUid(invoker, uidErr)) {
        sErr = uidErr;
        return false;
    }
    const bool bRoot = ::geteuid() == 0;
    const bool bSystemAccount =
        bRoot && std::getenv("PKEXEC_UID") == nullptr && std::getenv("SUDO_UID") == nullptr;
    NerMainLog().Printf(u"Post-Install: dwServerInstallNow=%d bSystemAccount=%d\n",
                        static_cast<int32_t>(dwServerInstallNow), bSystemAccount ? 1 : 0);
    g_nLogLevel = 4;

    // 2. Options.
    Options o;
    o.sInstPath = sInstallerPath;
    o.sInstPath.Replace(u"\\", u"/");
    if (!ParseOptions(args, o, sErr))
        return false;
    NerMainLog().Printf(u"Post-Install: sInstPath=%s sLang=%s bSilent=%d bKrZov=%d\n", o.sInstPath, o.sLang,
                        o.bSilent ? 1 : 0, o.bKrZov ? 1 : 0);
    NerMainLog().Printf(u"Post-Install: bCC_RunnerOnly=%d bLocalRunner=%d bRunnerService=%d\n",
                        o.bCcRunnerOnly ? 1 : 0, o.bLocalRunner ? 1 : 0, o.bRunnerService ? 1 : 0);
    NerMainLog().Printf(u"Post-Install: dwMiniProgress=%d dwUserClose=%d dwAllowBadCerts=%d\n",
                        static_cast<int32_t>(o.dwMiniProgress), static_cast<int32_t>(o.dwUserClose),
                        static_cast<int32_t>(o.dwAllowBadCerts));
    // 3. The language files are chosen by the desktop's locale here; a number is only logged.
    if (!o.sLang.IsEmpty())
        NerMainLog().Printf(u"Post-Install: language number %s left to the desktop's locale\n", o.sLang);
    // 4. The package manager checked the package's signature before these files were put here.
    NerMainLog().Printf(u"Post-Install: signature check skipped: the package manager checks the package\n");

    UserPart part;
    if (!o.bKrZov) {
        // 5. Firewall, shortcuts, desktop integration.
        NerMainLog().Printf(u"==== Install Firewall Rules ===\n");
        DWORD eErr = 0;
        CStringW fwErr;
        if (!KrRemoveFirewallRules(eErr, fwErr))
            NerMainLog().Printf(u"KrRemoveFirewallRules: err=%s\n", fwErr);
        fwErr.Empty();
        if (!KrAddFirewallRules(eErr, fwErr))
            NerMainLog().Printf(u"KrAddFirewallRules: err=%s\n", fwErr);
        part.bShortcuts = true;
        DWORD inst = 1;
        NerRegReadDword(inst, HKEY_LOCAL_MACHINE, kProductKey, kKrInstDesktopShortCut);
        part.bDesktopIntegration = inst != 0;

        // 6. to 8. kr-server's service and the local elevation account.
        NerMainLog().Printf(u"==== Service Setup Started ===\n");
        CStringW svcErr;
        if (!KrCreateOrUpdateServerService(eErr, svcErr)) {
            sErr = u"Creating Server Service: " + svcErr;
            return false;
        }
        NerFileServer& server = KrFileServer();
        CStringW loadErr;
        NerFileServerAccount existing;
        CStringW missing;
        const bool loaded = server.LoadSettingsAndUsers(CStringW(u"KrServer"), eErr, loadErr);
        if (!loaded || !server.GetUser(CStringW(kKrLocalElevationUserId), existing, missing)) {
            CStringW acctErr;
            if (!KrCreateLocalElevationAccount(eErr, acctErr)) {
                sErr = u"Cannot Create Local Account: " + acctErr;
                return false;
            }
        }
        svcErr.Empty();
        if (!KrCreateOrUpdateServerService(eErr, svcErr)) {
            sErr = u"Creating Server Service: " + svcErr;
            return false;
        }
        svcErr.Empty();
        if (!KrStartServerServiceIfStopped(eErr, svcErr)) {
            sErr = u"Cannot Start KrServer Service: " + svcErr;
            return false;
        }

        if (o.bCcRunnerOnly) {
            // 9. The job-server runner.
            CStringW sUser = o.sSysUser;
            if (o.bRunnerUpdate) {
                NerRegReadString(sUser, HKEY_LOCAL_MACHINE, kKrPoliciesKey, u"RunnerServiceUserId");
                o.bRunnerService = !sUser.IsEmpty();
            }
            CStringW company = o.sCompanyId;
            if (company.IsEmpty())
                NerRegReadString(company, HKEY_LOCAL_MACHINE, kKrPoliciesKey, u"CompanyId");
            if (company.IsEmpty()) {
                sErr = kNoCompanyText;
                return false;
            }
            WritePolicyString(u"CompanyId", company);
            if (!o.sCompanyPin.IsEmpty())
                WritePolicyString(u"CompanyPin", o.sCompanyPin);
            if (!o.sAccountsPassword.IsEmpty()) {
                CStringA sealed;
                CStringW sealErr;
                if (!NerEncryptLocalSaved(NerWideToUtf8(o.sAccountsPassword), true, sealed, eErr, sealErr)) {
                    sErr = u"Cannot protect the accounts password: " + sealErr;
                    return false;
                }
                WritePolicyString(u"AccountsEncryptPassword", NerUtf8ToWide(sealed));
            }
            CStringW url = o.sServerUrl;
            if (url.IsEmpty())
                NerRegReadString(url, HKEY_LOCAL_MACHINE, kKrPoliciesKey, u"JobServerUrl");
            if (url.IsEmpty())
                url = kDefaultJobServerUrl;
            WritePolicyString(u"JobServerUrl", url);
            NerMainLog().Printf(u"Control Center: bRunnerService=%d bRunnerUpdate=%d sCC_CompanyId=%s sCC_ServerUrl=%s\n",
                                o.bRunnerService ? 1 : 0, o.bRunnerUpdate ? 1 : 0, company, url);
            WritePolicyDword(u"AllowBadCerts", o.dwAllowBadCerts);
            WritePolicyDword(u"MiniProgress", o.dwMiniProgress);
            WritePolicyDword(u"UserClose", o.dwUserClose);
            WritePolicyString(u"EnterpriseRunnerConfig", CStringW(u"x"));
            NerRegWriteDword(0, HKEY_LOCAL_MACHINE, kProductKey, u"LocalRunner");
            if (o.bRunnerService) {
                if (!o.bRunnerUpdate && sUser.IsEmpty()) {
                    sErr = kNoServiceUserText;
                    return false;
                }
                part.bRemoveAutostarts = !o.bRunnerUpdate;
                if (!RunnerService(o, sUser, !o.bRunnerUpdate, u"Cannot start KrRunner Service", sErr))
                    return false;
                WritePolicyString(u"RunnerServiceUserId", sUser);
            } else {
                if (bSystemAccount) {
                    NerMainLog().Printf(u"=== Signal UpdateDone=cc-runner\n");
                    NerRegWriteString(CStringW(u"cc-runner"), HKEY_LOCAL_MACHINE, kProductKey, u"UpdateDone");
                } else {
                    part.sRunnerMode = u"/cc-runner";
                }
                WritePolicyString(u"RunnerServiceUserId", CStringW());
            }
        } else if (o.bLocalRunner) {
            // 10. The local runner.
            WritePolicyString(u"EnterpriseRunnerConfig", CStringW());
            if (o.bRunnerService) {
                NerRegWriteDword(0, HKEY_LOCAL_MACHINE, kProductKey, u"LocalRunner");
                part.bRemoveAutostarts = true;
                // No user named: the service runs the jobs of the user who installed.
                const CStringW sUser = o.sSysUser.IsEmpty() ? InvokerName(invoker) : o.sSysUser;
                if (!RunnerService(o, sUser, true, u"Cannot start KrRunner Service: ", sErr))
                    return false;
            } else {
                NerRegWriteDword(1, HKEY_LOCAL_MACHINE, kProductKey, u"LocalRunner");
                if (bSystemAccount) {
                    NerMainLog().Printf(u"=== Signal UpdateDone=lo-runner\n");
                    NerRegWriteString(CStringW(u"lo-runner"), HKEY_LOCAL_MACHINE, kProductKey, u"UpdateDone");
                } else {
                    part.sRunnerMode = u"/lo-runner";
                }
            }
        } else {
            // 11. The main program only.
            part.bMainOnly = true;
            CStringW runErr;
            if (!NerUpdateRunKeyForAll(eErr, runErr))
                NerMainLog().Printf(u"==== All Users reg update error: %s\n", runErr);
            if (dwServerInstallNow == 0)
                WritePolicyString(u"EnterpriseRunnerConfig", CStringW());
            NerRegWriteDword(0, HKEY_LOCAL_MACHINE, kProductKey, u"LocalRunner");
            CStringW upErr;
            (void)KrUpdateAllKrServices(eErr, upErr);
            (void)KrStartRunnerServices(eErr, upErr);
            if (bSystemAccount) {
                NerMainLog().Printf(u"=== Signal UpdateDone=krgui\n");
                NerRegWriteString(CStringW(u"krgui"), HKEY_LOCAL_MACHINE, kProductKey, u"UpdateDone");
            }
        }
        NerMainLog().Printf(u"==== Service Setup Finished ===\n");
    }

    // The user's part, then 12. and 13.
    if (bSystemAccount) {
        NerMainLog().Printf(u"Post-Install: no user started the install, the user's part is left out\n");
    } else if (!KrRunAsUser(
                   invoker, [&o, &part](CStringW&) { return RunUserPart(o, part); }, sErr)) {
        return false;
    }
    return true;
}

} // namespace NER
