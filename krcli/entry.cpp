// krcli's entry: the start-up in its order, the program's own options, and the end.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "krcli/cl-progress.h"
#include "krcli/krcli.h"
#include "krcli/runner.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrSecrets.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-job.h"
#include "portable/formats/ner-stream.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/switches.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerAutoUpdate.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

bool StartsNoCase(const CStringW& word, const char16_t* prefix, CStringW& rest) {
    return NerStripPrefixNoCase(word, CStringW(prefix), rest);
}

// The end of a run of the program: the closing line, the layer and the job list let go.
int Finish(int rc) {
    NerMainLog().Printf(u"----- KRcli has finished: rc=%d -----\n", rc);
    KrcliStopSignalThread();
    for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i) {
        CSyncJobFromList* pJob = KrSettings().GetJobAt(i);
        if (pJob != nullptr && !pJob->IsWorkerRunning())
            pJob->LeaveTreeToProcessEnd();
    }
    KrSettings().DeleteAllJobs();
    KrFileSysTerm();
    NerMainLog().CloseFile(false);
    return rc;
}

// The account of a URL authorised in the browser, saved, and the words that name it on a
// command line. The URL is the word after the command word.
int KrcliInteractiveAuth(NerCmdLineArgs& cmdLine) {
    const CStringW url = cmdLine.GetNext();
    if (url.IsEmpty()) {
        NerConsolePrintf(u"\nUSAGE: krcli interactive-auth <URL>\n");
        return 1;
    }
    const CStringW store = KrAccountsStorePathForProfile(g_sProfileFolder);
    KrSetAccountsStorePath(store);
    if (NerIsFile(store)) {
        bool changed = false;
        DWORD eLoad = 0;
        CStringW sLoad;
        if (!KrAccounts().Load(store, changed, eLoad, sLoad)) {
            NerConsolePrintf(u"Cannot load Accounts from file (%s): %s\n", store.GetString(),
                             sLoad.GetString());
            return 1;
        }
    }
    KrFileSysPtr fs = KrCreateFileSysForUrl(url);
    if (fs.Get() == nullptr) {
        NerConsolePrintf(u"Unrecognized file system %s\n", url.GetString());
        return 1;
    }
    const CStringW name = fs->GetFsString(0);
    if (!fs->GetFSpropBool(100)) {
        NerConsolePrintf(u"'%s' cannot list servers\n", name.GetString());
        return 1;
    }
    if (!fs->GetFSpropBool(105)) {
        NerConsolePrintf(u"'%s' cannot use interactive auth (OAuth2)\n", name.GetString());
        return 1;
    }
    NerConsolePrintf(u"Invoking interactive auth for '%s'\n", name.GetString());
    KrConnectInfo conn;
    conn.m_sUrl = url;
    DWORD eErr = 0;
    CStringW sErr;
    if (!fs->GetCredentialsFromUser(conn, nullptr, &KrcliProgress(), eErr, sErr)) {
        NerConsolePrintf(u"Failed to obtain credentials: %s\n", sErr.GetString());
        return 1;
    }
    CStringA key;
    if (!KrAccounts().SaveAccount(conn, key, eErr, sErr)) {
        NerConsolePrintf(u"Failed to save account: %s\n", sErr.GetString());
        return 1;
    }
    CNerList<KrConnectInfo> servers;
    if (!fs->ListServers(conn, servers, &KrcliProgress(), eErr, sErr)) {
        NerConsolePrintf(u"Failed to list servers: %s\n", sErr.GetString());
        return 1;
    }
    if (servers.IsEmpty()) {
        NerConsolePrintf(u"No servers\n");
        return 1;
    }
    NerConsolePrintf(
        u"\nAuthorization successful. Use the following parameters in your krcli command line:\n\n");
    NerConsolePrintf(u"/u1=\"%s\" (or /u2 for right side)\n", servers.GetHead().m_sUrl.GetString());
    NerConsolePrintf(u"/k1=\"%s\" (or /k2 for right side)\n", NerUtf8ToWide(key).GetString());
    NerConsolePrintf(u"Servers available:\n\n");
    for (POSITION pos = servers.GetHeadPosition(); pos != nullptr;)
        NerConsolePrintf(u"URL=%s\n", servers.GetNext(pos).m_sUrl.GetString());
    return 0;
}

// "/cc-runner-config" prints the settings' stored form, which the administrator puts into the
// policy EnterpriseRunnerConfig; "/cc-runner-config-check" asks the job server with them.
int RunnerConfig(const CStringW& command, NerCmdLineArgs& cmdLine) {
    cmdLine.GetNext();
    EntepriseRunnerSettings settings;
    CStringW sErr;
    if (!KrParseEnterpriseRunnerArgs(settings, cmdLine, sErr)) {
        NerConsolePrintf(u"ERROR: cc-runner-config: %s\n", sErr);
        return 1;
    }
    DWORD eErr = 0;
    if (command == u"/cc-runner-config-check") {
        if (!KrEnterpriseCheckConfig(settings, eErr, sErr)) {
            NerConsolePrintf(u"ERROR: %s\n", sErr);
            return 2;
        }
        return KRCLI_EXIT_OK;
    }
    CStringA tix;
    CNerStringStream stream(&tix);
    if (!stream.Open(false, eErr, sErr) || !settings.PutTix(stream, false, 0, eErr, sErr)) {
        NerConsolePrintf(u"ERROR: cc-runner-config: writing TIX: %s\n", sErr);
        return 3;
    }
    NerConsolePrintf(u"%s", NerUtf8ToWide(tix));
    return KRCLI_EXIT_OK;
}

} // namespace

void KrcliReport(int level, const CStringW& sText) {
    KrcliProgress().PutMessage(level, sText);
}

void KrcliEcho(const CStringW& sText) {
    NerMainLog().Write(sText, true);
    if (g_bLogLevelGiven && g_nLogLevel.load() >= 3 && g_bPrintCmdLine.load())
        NerConsolePrintf(u"%s", sText);
}

// The version check with the update site of the machine setting (none built in: without it the
// check fails naming the setting); any newer version is offered, as the user asked.
static int CheckVersion() {
    CNerAutoUpdate update;
    update.m_sProductNameA = "Korvelan";
    update.m_sCheckVersionUrl = KrServiceDefault(kKrCheckVersionUrl);
    const NerVersion4 own = NerParseVersion4(NerUtf8ToWide(kKrcliVersion));
    update.m_request.m_version[0] = own.m_nMajor;
    update.m_request.m_version[1] = own.m_nMinor;
    update.m_request.m_version[2] = own.m_nRelease;
    update.m_request.m_sX = u"krcli";
    DWORD eErr = 0;
    CStringW sErr;
    if (update.m_sCheckVersionUrl.IsEmpty())
        sErr = CStringW(u"the update site is not set: the machine setting \"") + kKrCheckVersionUrl +
               u"\" under Software\\Nerin Systems\\Korvelan names it";
    else if (update.GetVersionFromSite(true, {}, eErr, sErr)) {
        KrcliReport(2, update.m_bDoUpdate ? CStringW(u"New Version is available\n")
                                          : CStringW(u"Your Version is up-to-date\n"));
        return KRCLI_EXIT_NO_JOBS;
    }
    KrcliReport(1, u"Cannot check ver: " + sErr + u"\n");
    return KRCLI_EXIT_CHECK_VER;
}

// The built-in self-test: a temporary job "test job" between a local folder of its own (one small
// file in it) and the WebDAV folder of the machine setting, with the test account of the two
// other settings, analysed and synced in a profile folder of its own. 0 when the run succeeded.
static int TestSync() {
    const CStringW url = KrServiceDefault(kKrTestSyncUrl);
    if (url.IsEmpty()) {
        KrcliReport(1,
                    CStringW(u"Sync error: the self-test's target URL is not set: the machine setting \"") +
                        kKrTestSyncUrl + u"\" under Software\\Nerin Systems\\Korvelan names it\n");
        return KRCLI_EXIT_START;
    }
    char folder[] = "/tmp/kr-test-sync.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        KrcliReport(1, CStringW(u"Sync error: cannot make the self-test's folder in /tmp\n"));
        return KRCLI_EXIT_START;
    }
    const CStringW root = NerPathFromNative(folder);
    const CStringW left = root + u"/left";
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerCreateFolderPath(left, 0700, eErr, sErr) ||
        !NerCreateFolderPath(root + u"/profile", 0700, eErr, sErr) ||
        !NerWriteFileFromStringA(left + u"/test-sync.txt", CStringA("Korvelan self-test\n"), eErr, sErr)) {
        KrcliReport(1, u"Sync error: " + sErr + u"\n");
        return KRCLI_EXIT_START;
    }
    NerCmdLineArgs args;
    args.m_args.Add(u"/profile=" + root + u"/profile");
    args.m_args.Add(u"job-tmp");
    args.m_args.Add(u"test job");
    args.m_args.Add(u"/f1=" + left);
    args.m_args.Add(u"/f2=" + url);
    args.m_args.Add(u"/userid2=" + KrServiceDefault(kKrTestSyncUserId));
    args.m_args.Add(u"/password2=" + KrServiceDefault(kKrTestSyncPassword));
    args.m_args.Add(u"/sync");
    const int rc = KrcliWMain(args);
    if (rc != KRCLI_EXIT_OK) {
        CStringW text;
        text.Format(u"Sync error: the self-test's run ended with %d; its folder is %s\n", rc, root);
        KrcliReport(1, text);
        return KRCLI_EXIT_START;
    }
    NerConsolePrintf(u"Self-test passed; its folder is %s\n", root);
    return KRCLI_EXIT_OK;
}

int KrcliWMain(const NerCmdLineArgs& argsIn) {
    NerCmdLineArgs cmdLine = argsIn;
    cmdLine.m_nCurrent = 0;
    int rc = KRCLI_EXIT_NO_JOBS;

    g_szKrVersionText = kKrcliVersion;
    CStringW sErr;
    if (!NerInitSystemInfo(sErr)) {
        KrcliReport(1, u"Cannot get OS info: " + sErr + u"\n");
        return KRCLI_EXIT_OS_INFO;
    }
    // No one may be asked anything: a console program runs unattended.
    g_nLogLevel = 3;

    const CStringW first = cmdLine.GetCurrent();
    if (first == u"/test-sync")
        return TestSync();
    if (first == u"/trace" || first == u"/trace=yes") {
        g_bTrace = true;
        cmdLine.GetNext();
    }
    if (std::getenv("NOLOADTIC") != nullptr)
        g_bLoadTic = false;
    {
        // The version and the usage are answered before the profile is decided or the log
        // opened: they write nothing anywhere (no profile folder, no log, no machine record).
        const CStringW word = KrWordAfterProfileOptions(cmdLine);
        if (word == u"/version") {
            NerConsolePrintf(u"KRCLI ver %S\r\n\n", kKrcliVersion);
            return KRCLI_EXIT_OK;
        }
        if (word == u"/?" || word == u"/help") {
            NerConsolePrintf(u"Korvelan ver %S\r\n\n%S\n", kKrcliVersion, KrcliUsageText());
            return KRCLI_EXIT_OK;
        }
        if (word.IsEmpty()) {
            // Nothing to do: how to use the program, and a code that says the command line was
            // refused. Like the usage, it writes nothing anywhere.
            NerConsolePrintf(u"%s", KrcliUsageHead());
            return KRCLI_EXIT_PARSE;
        }
    }
    KrInstallEngineSteps();
    {
        DWORD eErr = 0;
        CStringW sLang;
        if (!CLocalizedString::LoadLanguage(CStringW(), CStringW(), false, eErr, sLang))
            KrcliReport(2, u"Cannot init Localization: " + sLang + u"\n");
    }
    DWORD eErr = 0;
    if (!KrParseProfileOptions(cmdLine, CStringW(u"krcli"), eErr, sErr)) {
        KrcliReport(1, sErr + u"\n");
        return KRCLI_EXIT_START;
    }
    NerSetSecretsFolder(g_sProfileFolder);
    {
        // Passwords given as "-" are read now, before any part of the program sees the words.
        CStringW sRead;
        if (!KrReadSecretValues(cmdLine, STDIN_FILENO, sRead)) {
            KrcliReport(1, u"Error parsing command line: " + sRead + u"\n");
            return Finish(KRCLI_EXIT_PARSE);
        }
    }

    const CStringW command = cmdLine.GetCurrent();
    if (command.IsEmpty()) {
        // Only passwords read from standard input stood there.
        NerConsolePrintf(u"%s", KrcliUsageHead());
        return Finish(KRCLI_EXIT_PARSE);
    }
    KrcliEcho(u"Command=" + KrMaskSecretArg(command) + u" Profile=" + g_sProfileFolder + u"\n");
    KrLoadPolicies();

    CStringW rest;
    if (command == u"/check-ver") {
        const int code = CheckVersion();
        return code == KRCLI_EXIT_CHECK_VER ? code : Finish(code);
    }
    if (StartsNoCase(command, u"/encrypt-plain=", rest) && !rest.IsEmpty()) {
        CStringW key, sKey;
        CStringA text;
        DWORD eKey = 0;
        if (!KrGetMasterKey(key, eKey, sKey) || !KrEncryptString(rest, key, text, sKey)) {
            KrcliReport(1, sKey + u"\n");
            return Finish(KRCLI_EXIT_ENCRYPT);
        }
        KrcliReport(0, NerUtf8ToWide(text) + u"\n");
        return Finish(KRCLI_EXIT_OK);
    }
    // The browser authorisation needs someone at the browser: the file systems run attended.
    const bool oauth = command.CompareNoCase(u"/oauth") == 0;
    if (command.StartsWith(u"/cc-runner-config"))
        return Finish(RunnerConfig(command, cmdLine));
    // The runner modes start after the file systems; the service names its profile folder.
    enum class Runner { None, Local, JobServer, Service } runner = Runner::None;
    CStringW serviceFolder;
    if (command.CompareNoCase(u"/cc-runner") == 0) {
        runner = Runner::JobServer;
    } else if (command.CompareNoCase(u"/runner") == 0) {
        runner = Runner::Local;
    } else if (StartsNoCase(command, u"/runner-service=", rest) && !rest.IsEmpty()) {
        runner = Runner::Service;
        serviceFolder = rest;
        serviceFolder.TrimRight(u'"').TrimLeft(u'"');
        g_sProfileFolder = serviceFolder;
        NerSetSecretsFolder(g_sProfileFolder);
    }

    KrcliEcho(u"FirstAfterLogOpts=" + KrMaskSecretArg(command) + u" Profile=" + g_sProfileFolder + u"\n");
    if (const int signals = KrcliStartSignalThread(); signals != 0) {
        KrcliReport(1, signals == KRCLI_EXIT_SIGINT
                           ? CStringW(u"Cannot to set signal handler for SIGINT\n")
                           : CStringW(u"Cannot to set signal handler for SIGTERM\n"));
        return Finish(signals);
    }
    if (!KrFileSysInit(g_sProfileFolder, !oauth, true, eErr, sErr)) {
        KrcliReport(1, u"Cannot init File Systems: " + sErr + u"\n");
        return Finish(KRCLI_EXIT_INIT);
    }
    // Every way of the browser authorisation ends without the end line.
    if (oauth)
        return KrcliInteractiveAuth(cmdLine);
    if (runner == Runner::Service)
        return Finish(KrRunRunnerService(serviceFolder));
    if (runner != Runner::None) {
        // A terminal error has its own code: a runner that failed must not look like one that
        // was stopped.
        DWORD eRun = 0;
        CStringW sRun;
        const bool ok =
            runner == Runner::Local ? KrNoGuiJobRunner(eRun, sRun) : KrEnterpriseRunner(eRun, sRun);
        if (!ok)
            KrcliReport(1, u"Runner Error (terminal): " + sRun + u"\n");
        return Finish(ok ? KRCLI_EXIT_RUNNER_OK : KRCLI_EXIT_RUNNER_TERMINAL);
    }
    rc = KrcliJobCommands(cmdLine);
    return Finish(rc);
}

} // namespace NER
