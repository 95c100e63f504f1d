#include "korvelan/main-program/startup.h"

#include <cstdlib>
#include <ctime>

#include "korvelan/main-program/app-info.h"
#include "korvelan/main-program/service-checks.h"
#include "korvelan/main-program/single-instance.h"
#include "korvelan/main-program/special-runs.h"
#include "krfilesys-gui/browser/fs-image-lists.h"
#include "krfilesys-gui/setup/otp-dialog.h"
#include "platform/thread.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-policy.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/desktop-registration.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/invoker-profile.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/SafeRegKey.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr const char16_t* kProgramKey = u"Software\\Nerin Systems\\Korvelan";

constexpr const char* kUsage =
    "Usage:\n"
    "\tKorvelan [<profile-option>...]  [<run-option>...] [<global-option>...] [<job-command-and-options>]\n"
    "<profile-option>, <job-command-and-options> are defined in KRcli\n"
    "\n"
    "<run-option> can be one of:\n"
    "\t/?, /help - This help message\n"
    "\t/min or /tray - Run minimized to tray icon\n"
    "\t/forcetray    - Run minimized to tray, do not allow to show main or mini window\n"
    "\t/miniwin      - Start in mini window mode, allow main window to show\n"
    "\t/forceminiwin - Start in mini window mode, do not allow main window to show\n"
    "\n"
    "<global-option> can be as described in KRcli, plus these:\n"
    "\t/exit      - Exit Korvlan GUI, after job started by Command Line has finished\n"
    "\t/exit-ifok - Exit Korvlan GUI, after job started by Command Line has finished with no terminal "
    "error\n";

bool HasPrefixNoCase(const CStringW& word, const char16_t* prefix, CStringW& rest) {
    return NerStripPrefixNoCase(word, CStringW(prefix), rest);
}

// The state one start builds and the teardown lets go of, in reverse.
class CStartup {
public:
    CStartup(const NerCmdLineArgs& args, int showCmd, const KrStartupHooks& hooks)
        : m_cmdLine(args), m_showCmd(showCmd), m_hooks(hooks) {
        m_cmdLine.m_nCurrent = 0;
    }

    int Run();

private:
    int Start();
    int Teardown(int code);
    void Fail(const CStringW& text, UINT type = MB_ICONERROR, UINT seconds = kKrStartBoxSeconds) {
        NerMainLog().Printf(u"Start-up: %s\n", text);
        if (m_hooks.showBox)
            m_hooks.showBox(text, type, seconds);
    }
    int SetupSwitch(bool& handled);
    int SetupRun(const CStringW& user, bool runner);
    bool DeElevate(int& code);
    void ServerCheck();
    void RunnerCheck(bool withControlCenterWarning);
    void PostInstallPage();
    void LogOptions();

    NerCmdLineArgs m_cmdLine;
    CStringW m_current;
    int m_showCmd;
    const KrStartupHooks& m_hooks;
    bool m_moduleUp = false;
    bool m_langDebug = false;
    CKrInstanceLock m_lock;
};

int CStartup::Run() {
    // This is the main window program: its job list keeps the system groups and sorts by name.
    g_bMainWindowProgram = true;
    // Steps 1 and 2.
    g_szKrVersionText = kKrProgramVersion;
    KrInitProductStrings();
    g_dwKrMainThreadId = NerPlatformThreadId();
    // Step 3: the sister programs' trace logs of more than a day ago go.
    // The runner's trace is "kr_runner_trace.log"; older ones wrote "kr_runner.log".
    for (const char16_t* name :
         {u"kr_runner.log", u"kr_runner_trace.log", u"kr_explorer_trace.log", u"kr_trace.log"}) {
        CStringW path;
        NerDeleteOldTempFile(CStringW(name), false, path);
    }
    {
        CStringW path;
        NerDeleteOldTempFile(CStringW(u"kserver_trace.log"), true, path);
    }
    // Step 4.
    CStringW sErr;
    if (!NerInitSystemInfo(sErr)) {
        Fail(sErr);
        return kKrExitSystemInfo;
    }
    if (m_hooks.forceElevated >= 0)
        g_bElevated = g_bIsProcessElevated = m_hooks.forceElevated == 1;
    return Teardown(Start());
}

int CStartup::Start() {
    // Step 5: the user agent and whether the hives can be written.
    g_bKrHkcuWritable = NerRegTestHkcuWritable();
    g_bKrHklmWritable = NerRegTestHklmWritable();
    g_bKrHkcrWritable = NerRegTestHkcrWritable();
    // Step 6.
    CStringW appInfo;
    LogAppInfo(appInfo);
    // Steps 7 and 8.
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrParseProfileOptions(m_cmdLine, CStringW(u"Korvelan"), eErr, sErr)) {
        Fail(sErr);
        return kKrExitProfile;
    }
    NerMainLog().Printf(u"%s", appInfo);
    // Steps 10 and 11.
    m_current = m_cmdLine.GetCurrent();
    if (m_current == u"/lang-debug") {
        m_langDebug = true;
        m_cmdLine.GetNext();
    }
    // The desktop registration writes files and a value only: it needs no display, so it is
    // done before the window layer, and a session without one (a terminal, an installer's step)
    // registers too.
    CStringW registration;
    if (HasPrefixNoCase(m_current, u"/register-desktop=", registration) && !registration.IsEmpty()) {
        KrRegisterDesktop(registration == u"1", true);
        return kKrExitOk;
    }
    // Steps 12 and 13: no COM nor common controls to set up; the window layer is the module.
    if (!m_hooks.initModule || !m_hooks.initModule()) {
        Fail(CStringW(u"Cannot initialize Module"));
        return kKrExitModule;
    }
    m_moduleUp = true;
    // The file lists, the bookmark rows and the trees draw each location's icon from the
    // program's image lists.
    KrInstallFsImageLists(&NerResMgr::Instance());
    // Step 16.
    if (m_current == u"/?" || m_current == u"/help") {
        NerConsolePrintf(u"%S", kUsage);
        CStringW sShow;
        if (m_hooks.showText)
            (void)m_hooks.showText(CStringA(kUsage), sShow);
        return kKrExitOk;
    }
    // Step 17.
    KrLoadPolicies();
    // Step 18.
    if (!KrFileSysInit(g_sProfileFolder, false, true, eErr, sErr)) {
        Fail(u"Cannot init File Systems: " + sErr);
        return kKrExitFileSystems;
    }
    // The engine's steps, without which every Analyze the window starts fails; before the
    // language, as the engine's texts are registered with them.
    KrInstallEngineSteps();
    // The online account's one-time codes are asked in a dialog, not on a terminal.
    KrInstallWindowOneTimeCodePrompt();
    // Step 19.
    if (!KrLoadLanguage(CStringW(), m_langDebug, eErr, sErr))
        Fail(sErr, MB_ICONINFORMATION);
    // Step 21.
    bool handled = false;
    const int setupCode = SetupSwitch(handled);
    if (handled)
        return setupCode;
    // Step 22.
    CStringW rest;
    if (HasPrefixNoCase(m_current, u"/from-task=", rest))
        m_cmdLine.GetNext();
    // Step 23.
    if (m_current == u"/rungs") {
        m_current = m_cmdLine.GetNext();
        int code = 0;
        if (DeElevate(code))
            return code;
    }
    // Step 24.
    {
        KrInstanceRequest request;
        request.portable = g_bPortableApp;
        request.cmdLine = KrJoinCmdLineArgs(m_cmdLine);
        request.cmdLineForLog = KrCmdLineForLog(m_cmdLine);
        request.profileFolder = g_sProfileFolder;
        request.current = m_current;
        request.forceTray = KrPolicyOn(CStringW(u"ForceTray"));
        request.forceMiniMode = KrPolicyOn(CStringW(u"ForceMiniMode"));
        KrInstanceHooks instanceHooks;
        instanceHooks.showError = [this](const CStringW& text) { Fail(text); };
        instanceHooks.waitOneSecond = m_hooks.waitOneSecond;
        int code = 0;
        if (!KrEnsureSingleInstance(request, instanceHooks, m_lock, code))
            return code;
    }
    // Step 25: Linux asks no process order at log-off; the value is only logged.
    {
        DWORD priority = 0;
        NerRegReadDword(priority, HKEY_CURRENT_USER, kProgramKey, u"LogoffPriority");
        if (priority == 0)
            priority = 0x1FF;
        NerMainLog().Printf(u"LogoffPriority=%d\n", static_cast<int>(priority));
    }
    // Step 26.
    KrLocalizeMsgBoxTexts();
    // Step 27.
    {
        bool low = false;
        CStringW message;
        NerCheckSystemDiskSpace(true, low, message);
    }
    // Step 28.
    CKorvelanSettings& settings = KrSettings();
    if (HasPrefixNoCase(m_current, u"/jobs-file=", rest)) {
        settings.m_sJobListFile = rest;
        NerMainLog().Printf(u"JobsFilePath=%s\n", rest);
        m_cmdLine.GetNext();
    }
    // Step 29.
    if (!LoadJobsGroupsOptions(settings, false, true, eErr, sErr)) {
        m_lock.Release();
        Fail(u"Cannot Load Accounts/Jobs:\n" + sErr);
        return kKrExitJobList;
    }
    // Step 30.
    if (!g_bPortableApp && m_current != u"/min") {
        NerMainLog().Printf(u"=== Check for KR Server and Runner\n");
        ServerCheck();
        if (KrAnyJobUnattended())
            RunnerCheck(true);
    }
    // Step 31.
    PostInstallPage();
    // Step 32.
    LogOptions();
    // Step 33.
    KrSetSyncLibOptsFromGlobal(settings);
    if (settings.GetStoredCurrentJobName().IsEmpty()) {
        CStringW job, group;
        NerRegReadString(job, HKEY_CURRENT_USER, kProgramKey, u"CurrentJobName");
        NerRegReadString(group, HKEY_CURRENT_USER, kProgramKey, u"CurrentGroupName");
        settings.SetStoredCurrentNames(job, group);
    }
    g_tKrStartTime = static_cast<int64_t>(::time(nullptr));
    LogAppInfo(appInfo);
    // Step 34.
    if (m_cmdLine.m_nCurrent < m_cmdLine.m_args.GetCount()) {
        bool tmpJob = false;
        CStringW command, jobName;
        // A run of a job in Unattended mode is refused as a failed command: this program would
        // never start it, and "/exit" would wait for it for ever.
        if (!KrProcessCommandLine(settings, m_cmdLine, tmpJob, command, jobName, sErr) ||
            !KrWithdrawUnattendedRuns(sErr)) {
            NerMainLog().Printf(u"%s\n", sErr);
            m_lock.Release();
            if (sErr != u"Canceled")
                Fail(sErr, MB_ICONERROR, 20);
            return kKrExitJobCommands;
        }
    }
    // Step 35.
    for (const char16_t* name : {u"SSLCustomRootCANames", u"SSLCertSubjectMatch"}) {
        const CStringW text = NerPolicyFind(CStringW(name)).GetValue();
        if (!text.IsEmpty())
            NerMainLog().Printf(name[3] == u'C' && name[4] == u'u'
                                    ? u"Pass custom root CA list: %s\n"
                                    : u"Pass custom certificate template: %s\n",
                                text);
    }
    // Steps 36 and 37.
    KrMainWindowStart start;
    start.args = m_cmdLine;
    start.cmdLine = KrJoinCmdLineArgs(m_cmdLine);
    start.showCmd = m_showCmd;
    const bool created = m_hooks.runMainWindow && m_hooks.runMainWindow(start);
    m_lock.Release();
    if (!created) {
        Fail(u"Cannot create main window, report to " + KrProduct().m_sSupportEmail);
        return kKrExitModule;
    }
    // The loop's own result does not count; a run option may have asked for the last run's.
    return m_hooks.mainWindowExitCode ? m_hooks.mainWindowExitCode() : kKrExitOk;
}

int CStartup::SetupSwitch(bool& handled) {
    handled = true;
    CStringW rest;
    if (m_current == u"/server-refresh") {
        if (!g_bElevated) {
            Fail(CStringW(u"Korvelan.exe was called with /server-refresh but we did not get elevation, "
                          u"report to support"));
            return kKrExitServerRefresh;
        }
        CStringW sErr;
        if (!KrElevateRefreshStartKrServer(true, sErr)) {
            Fail(u"Refreshing KrServer: " + sErr);
            return kKrExitServerRefresh;
        }
        return kKrExitOk;
    }
    if (HasPrefixNoCase(m_current, u"/server-config=", rest) && !rest.IsEmpty())
        return SetupRun(rest, false);
    if (HasPrefixNoCase(m_current, u"/runner-config=", rest) && !rest.IsEmpty())
        return SetupRun(rest, true);
    handled = false;
    return kKrExitOk;
}

int CStartup::SetupRun(const CStringW& user, bool runner) {
    const CStringW what(runner ? u"KrElevateRunnerSetup" : u"KrElevateServerSetup");
    m_current = m_cmdLine.GetNext();
    if (m_current == u"/elevated") {
        m_current = m_cmdLine.GetNext();
        if (!g_bElevated) {
            Fail(CStringW(u"Elevation is not possible, because the set-up did not run as root.\nStart it "
                          u"again and confirm the administrator password that pkexec asks for"));
            return kKrExitNotElevated;
        }
    }
    CStringW profile;
    (void)HasPrefixNoCase(m_current, u"/profile=", profile);
    NerMainLog().Printf(u"%s: profile folder '%s'\n", what, profile);
    CStringW sErr;
    // Root writes the user's bookmarks into that folder: only into the invoking user's own.
    if (g_bElevated && !KrCheckInvokerProfileFolder(profile, sErr)) {
        NerMainLog().Printf(u"%s: %s\n", what, sErr);
        Fail(sErr);
        return kKrExitProfile;
    }
    // The result is not looked at: the wizard shows its own failures, the routine logs the rest.
    if (runner)
        (void)KrElevateRunnerSetup(true, user, profile, nullptr, sErr);
    else
        (void)KrElevateServerSetup(true, user, profile, nullptr, sErr);
    return kKrExitOk;
}

bool CStartup::DeElevate(int& code) {
    // Only a start as root on behalf of a user that elevated it goes back to that user.
    if (!g_bElevated || (std::getenv("PKEXEC_UID") == nullptr && std::getenv("SUDO_UID") == nullptr))
        return false;
    if (!g_bPortableApp) {
        NerMainLog().Printf(u"=== Kr-Runner Checks for KR Server and Runner\n");
        ServerCheck();
    }
    NerCmdLineArgs all;
    all.m_args.Add(g_sProgramPath);
    for (uint32_t i = 0; i < m_cmdLine.m_args.GetCount(); ++i)
        all.m_args.Add(m_cmdLine.m_args[i]);
    CStringW sErr;
    if (m_hooks.startAsDesktopUser &&
        m_hooks.startAsDesktopUser(g_sProgramPath, KrJoinCmdLineArgs(all), sErr)) {
        NerMainLog().Printf(u"=== De-elevation did occur, quitting this instance\n");
        code = kKrExitNotReached;
        return true;
    }
    Fail(u"De-elevation did not occur:\n-Start Korvelan from the desktop's menu as yourself:\n-" + sErr,
         MB_ICONWARNING);
    code = kKrExitOk;
    return true;
}

void CStartup::ServerCheck() {
    CStringW sErr;
    if (!KrServerCheck(sErr))
        Fail(sErr);
}

void CStartup::RunnerCheck(bool withControlCenterWarning) {
    if (withControlCenterWarning) {
        CStringW value;
        NerRegReadString(value, HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems\\Korvelan",
                         u"EnterpriseRunnerConfig");
        if (!value.IsEmpty())
            Fail(CStringW(
                u"\nKorvelan Runner Service on this Computer runs Jobs from Control Center,\nso it will "
                u"not run Korvelan local jobs.\nSwitch Off Control Center Runner mode, or Do not use "
                u"Unattended Local Jobs"));
    }
    KrRunnerCheck();
}

void CStartup::PostInstallPage() {
    CStringW url;
    NerRegReadString(url, HKEY_CURRENT_USER, kProgramKey, u"PostInstallUrl");
    if (url.IsEmpty())
        return;
    NerRegDeleteValue(HKEY_CURRENT_USER, kProgramKey, u"PostInstallUrl");
    // Anyone who can write the user's settings could name a program or a file here: only a web
    // page is ever opened.
    if (!KrIsWebAddress(url)) {
        NerMainLog().Printf(u"PostInstallUrl is not a web address, deleted: %s\n", url);
        return;
    }
    CStringW sErr;
    if (!m_hooks.openUrl || !m_hooks.openUrl(url, sErr))
        Fail(u"Cannot show post-install page: " + sErr);
}

void CStartup::LogOptions() {
    const ProgramOptions& options = KrSettings().m_ProgOptions;
    if (!g_bLogLevelGiven) {
        int level = options.m_llLogLevel;
        if ((level < 0 || level > 4) && level != kNerLogLevelOff)
            level = 2;
        g_nLogLevel = level;
    }
    if (!g_bLogFolderGiven && !options.m_sLogFolder.IsEmpty()) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerSwitchLogFolder(options.m_sLogFolder, eErr, sErr))
            Fail(u"Cannot Set Log Folder from Program Options: " + sErr);
    }
}

int CStartup::Teardown(int code) {
    m_lock.Release();
    // The window goes first: its views are their jobs' sinks and listeners until their
    // WM_DESTROY, which a loop ended by a quit leaves to this step.
    if (m_hooks.closeMainWindow)
        m_hooks.closeMainWindow();
    KrSettings().DeleteAllJobs();
    KrInstallFsImageLists(nullptr);
    KrFileSysTerm();
    if (m_moduleUp && m_hooks.termModule)
        m_hooks.termModule();
    NerMainLog().Printf(u"----- Korvelan has finished -----\n");
    NerMainLog().CloseFile(false);
    return code;
}

} // namespace

const char* KrUsageText() {
    return kUsage;
}

bool KrIsWebAddress(const CStringW& url) {
    CStringW rest;
    return (NerStripPrefixNoCase(url, CStringW(u"http://"), rest) ||
            NerStripPrefixNoCase(url, CStringW(u"https://"), rest)) &&
           !rest.IsEmpty();
}

int KrRunMainProgram(const NerCmdLineArgs& args, int showCmd, const KrStartupHooks& hooks) {
    CStartup startup(args, showCmd, hooks);
    return startup.Run();
}

} // namespace NER
