// kr-runner's start-up, its modes and their exit codes.
#include "kr-runner/runner/start-up.h"

#include <cstdio>
#include <memory>

#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/post-install.h"
#include "kr-runner/runner/stop-uninstall.h"
#include "kr-runner/runner/progress-popup.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-localize.h"
#include "portable/net/ner-net-settings.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/runner/cl-progress.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerDiagZip.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

#ifndef KR_INSTALL_BIN_DIR
// Turns a command line into one mode of work and an exit code. KrRunnerWinMain installs the hooks
// and hands a rewound copy of the words to Runner::Run, which consumes the leading options, picks
// the mode from one command word, then starts the file systems and reads the policies. The runner
// modes take an instance lock, prepare their state and stay in the frame's message loop; the other
// modes do their work and return. All parsers share one cursor, so each goes on where the one
// before it stopped. Once the command word is read, every way out passes through Finish.
#define KR_INSTALL_BIN_DIR "/usr/local/bin"
#endif

namespace NER {

namespace {

// Settled before the file systems start, so an unknown word costs no initialisation. Run's switch
// needs a case that returns for each value.
enum class Mode { Local, CentralServer, Stop, Install, Waiter };

// A policy flag is on exactly when its value is 1; a missing value counts as 1.
bool PolicyFlag(const char16_t* name) {
    // Preset to 1 so that a read that stores nothing leaves the flag on. A stored 0 and a stored 2
    // both turn it off.
    DWORD value = 1;
    NerRegReadDword(value, HKEY_LOCAL_MACHINE, kKrPoliciesKey, name);
    return value == 1;
}

// Owns what a runner mode needs while its loop runs. Finish lets go of the frame and the lock by
// hand, so their order against the global teardown does not depend on member destruction.
class Runner {
public:
    explicit Runner(const KrRunnerHooks& hooks) : m_hooks(hooks) {}

    int Run(NerCmdLineArgs& args);

private:
    void Box(const CStringW& text, KrRunnerBoxIcon icon) { m_hooks.showBox(text, icon); }
    int Usage();
    int RunRunner(NerCmdLineArgs& args, bool bCentral);
    int Finish(int rc);

    // A reference, so the hooks must outlive the Runner.
    const KrRunnerHooks& m_hooks;
    // Stays empty in the modes without a message loop; the reset in Finish then has no effect.
    std::unique_ptr<IKrRunnerFrame> m_frame;
    KrRunnerInstanceLock m_lock;
};

// Gives the text twice, in a box and as UTF-8 on standard output, for desktop and terminal users
// alike. Asking for help counts as success.
int Runner::Usage() {
    const CStringW text = KrRunnerUsageText();
    Box(text, KR_RUNNER_BOX_WARNING);
    std::fputs(NerWideToUtf8(text).GetString(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return KR_RUNNER_EXIT_OK;
}

// Runs a runner mode until its frame closes. The order matters: options, lock, shared state,
// frame, loop. A failure returns its own exit code and leaves the lock, the shared state and the
// jobs to Finish.
int Runner::RunRunner(NerCmdLineArgs& args, bool bCentral) {
    g_bRunnerCentralServerMode = bCentral;
    // Comes after Run has set both flags from the policies, so an explicit option wins: with the
    // policy MiniProgress at 0, "/mini-progress" still turns the mini window on.
    KrRunnerParseStartOptions(args);
    DWORD eErr = 0;
    CStringW sErr;
    // Taken before any shared state is created, so a second instance leaves before it makes a
    // table of its own.
    const KrRunnerInstanceLock::Result taken = m_lock.Take(g_sProfileFolder, bCentral, eErr, sErr);
    if (taken != KrRunnerInstanceLock::kTaken) {
        // Only kHeld gets the text about a second instance; another failure keeps the lock's own
        // error text. Both end with exit code -6.
        if (taken == KrRunnerInstanceLock::kHeld)
            sErr = bCentral ? u"kr-runner /cc-runner is already running, not starting a 2nd instance"
                            : u"kr-runner /lo-runner is already running, not starting a 2nd instance";
        Box(sErr, KR_RUNNER_BOX_ERROR);
        return KR_RUNNER_EXIT_RUNNING;
    }
    if (bCentral) {
        NerMainLog().Printf(u"KrGuiControlCenterRunner: g_sProfileFolder=%s\n", g_sProfileFolder);
        // On this path the start work is done here, and the block below that creates the user's
        // own table is skipped.
        if (!KrEntepriseRunnerOnStart(eErr, sErr)) {
            Box(u"KrGuiControlCenterRunner: " + sErr, KR_RUNNER_BOX_ERROR);
            return KR_RUNNER_EXIT_SHARED;
        }
        g_bJobServerRunner = true;
    }
    g_bUnattendedRunner = true;
    // 0 means not set yet; a start time that is already there is kept.
    if (g_tProgramStart.load() == 0)
        g_tProgramStart = KrJobsNow();
    CKorvelanSettings& settings = KrSettings();
    // From here on each return must remove this listener again, as the two error paths and the
    // normal end below do.
    settings.AddListener(&KrRunnerProgress());
    if (!bCentral) {
        // Lives to the end of this block, so it spans the creation of the table and is gone before
        // the frame is made.
        KrJobListLock listLock;
        DWORD e = 0;
        CStringW t;
        (void)listLock.Take(e, t);
        // The user's own table: the main program of this session reads it when the machine
        // value LocalRunner says the runner runs on the desktop.
        if (!KrCreateSharedRunState(false, eErr, sErr)) {
            settings.RemoveListener(&KrRunnerProgress());
            Box(u"Cannot create Shared Memory: " + sErr, KR_RUNNER_BOX_ERROR);
            return KR_RUNNER_EXIT_SHARED;
        }
    }
    // Has to precede the frame, whose timer step drives the jobs once the loop runs.
    KrResetRunnerSteps();
    m_frame = m_hooks.createFrame(sErr);
    if (!m_frame) {
        settings.RemoveListener(&KrRunnerProgress());
        Box(u"Cannot Start GUI: " + sErr, KR_RUNNER_BOX_ERROR);
        return KR_RUNNER_EXIT_FRAME;
    }
    // Blocks for the runner's whole life. The loop's result is only logged; the exit code is 0
    // whatever its value.
    const int loop = m_frame->RunMessageLoop();
    NerMainLog().Printf(u"Message loop ended: %d\n", loop);
    settings.RemoveListener(&KrRunnerProgress());
    return KR_RUNNER_EXIT_OK;
}

// Passes rc through unchanged. The window goes first, then the jobs, the file systems and the
// shared state; the lock follows after them, so that a new instance cannot take it while this one
// is still tearing down. It also runs for modes that started little of this: the usage gets here
// before the file systems are up.
int Runner::Finish(int rc) {
    NerMainLog().Printf(u"----- Kr-Runner has finished: nRet=%d -----\n", rc);
    m_frame.reset();
    KrSetRunnerPopup(nullptr);
    KrSettings().DeleteAllJobs();
    KrFileSysTerm();
    KrCloseSharedRunState();
    m_lock.Release();
    // Comes last, so that the teardown steps above can still write to the log.
    NerMainLog().CloseFile(false);
    return rc;
}

// Reads the words in a fixed order: an optional trace word, the profile options, one command word;
// the rest is left to the mode's own parser. Failures before the command word return directly,
// without Finish.
int Runner::Run(NerCmdLineArgs& args) {
    g_szKrVersionText = kKrVersionText;
    CStringW sErr;
    if (!NerInitSystemInfo(sErr)) {
        KrRunnerProgress().PutMessage(1, u"Cannot get OS info: " + sErr + u"\n");
        return KR_RUNNER_EXIT_SYSTEM;
    }
    NerSetUserAgentText(CStringA("Korvelan/") + kKrVersionText);
    g_nLogLevel = 3;
    // The cursor moves only on a match, so the trace word counts only in first place, and tracing
    // is on before the profile options are parsed.
    if (args.GetCurrent() == u"/trace" || args.GetCurrent() == u"/trace=yes") {
        g_bTrace = true;
        args.GetNext();
    }
    {
        CStringW path;
        NerDeleteOldTempFile(CStringW(kKrRunnerTraceFile), false, path);
        if (!path.IsEmpty())
            NerAddDiagnosticPath(path);
    }
    KrInstallEngineSteps();
    {
        DWORD eLang = 0;
        CStringW sLang;
        // A failure here is reported and the start goes on, unlike missing system information,
        // which ends the process with -3.
        if (!CLocalizedString::LoadLanguage(CStringW(), CStringW(), false, eLang, sLang))
            KrRunnerProgress().PutMessage(2, u"Cannot init Localization: " + sLang + u"\n");
    }
    DWORD eErr = 0;
    // Must leave the cursor on the command word, which is read next.
    if (!KrParseProfileOptions(args, CStringW(u"Runner"), eErr, sErr)) {
        Box(sErr, KR_RUNNER_BOX_WARNING);
        return KR_RUNNER_EXIT_START;
    }
    const CStringW command = args.GetCurrent();
    NerMainLog().Printf(u"Command=%s Profile=%s\n", command, g_sProfileFolder);
    // A terminal's user asks as terminal programs are asked.
    if (command.IsEmpty() || command == u"/?" || command == u"/help" || command == u"--help" ||
        command == u"-h")
        return Finish(Usage());

    Mode mode;
    // Filled by the "/install=" branch with what follows the prefix: "/install=/tmp/a.pkg" gives
    // "/tmp/a.pkg".
    CStringW installer;
    if (command == u"/lo-runner")
        mode = Mode::Local;
    else if (command == u"/cc-runner")
        mode = Mode::CentralServer;
    else if (command == u"/stop-remove-services" || command == u"/stop-services" || command == u"/stop-zov")
        mode = Mode::Stop;
    else if (command == u"/wait-for-update")
        mode = Mode::Waiter;
    else if (NerStripPrefixNoCase(command, CStringW(u"/install="), installer))
        mode = Mode::Install;
    else {
        NerMainLog().Printf(u"=== Bad Command: %s ===\n", command);
        std::fputs(
            NerWideToUtf8(u"kr-runner: unknown command '" + command + u"' (kr-runner --help lists them)\n")
                .GetString(),
            stderr);
        return Finish(KR_RUNNER_EXIT_BAD_COMMAND);
    }
    // Steps past the command word, so that the mode's parser begins at the first option behind it.
    args.GetNext();

    if (!m_hooks.initFileSystems(eErr, sErr)) {
        Box(u"Cannot init File Systems: " + sErr, KR_RUNNER_BOX_ERROR);
        return Finish(KR_RUNNER_EXIT_SYSTEM);
    }
    KrSetSyncLibOptsFromGlobal(KrSettings());
    KrLoadPolicies();
    g_bShowProgressMiniWindow = PolicyFlag(u"MiniProgress");
    g_bAllowUserToExit = PolicyFlag(u"UserClose");
    NerMainLog().Printf(u"g_bShowProgressMiniWindow=%d g_bAllowUserToExit=%d\n",
                        static_cast<int32_t>(g_bShowProgressMiniWindow),
                        static_cast<int32_t>(g_bAllowUserToExit));

    switch (mode) {
    case Mode::Local:
        return Finish(RunRunner(args, false));
    case Mode::CentralServer:
        return Finish(RunRunner(args, true));
    case Mode::Waiter:
        return Finish(KrRunnerWaitForUpdate());
    case Mode::Stop:
        // Three words share this mode; the command is passed on so that the callee can tell them
        // apart.
        if (!KrStopRemoveServices(command, args, sErr)) {
            Box(sErr, KR_RUNNER_BOX_WARNING);
            return Finish(KR_RUNNER_EXIT_STOP);
        }
        return Finish(KR_RUNNER_EXIT_OK);
    case Mode::Install:
        if (!KrPostInstallSequence(installer, args, sErr)) {
            Box(sErr, KR_RUNNER_BOX_ERROR);
            return Finish(KR_RUNNER_EXIT_INSTALL);
        }
        return Finish(KR_RUNNER_EXIT_OK);
    }
    // Each mode returns from within the switch; this gives the function a result on the path
    // behind it.
    return Finish(KR_RUNNER_EXIT_BAD_COMMAND);
}

} // namespace

// Stops at the first empty word. Later words overwrite earlier ones: "/mini-progress
// /mini-progress=no" ends with the window off. An absent option leaves the flag as it was.
void KrRunnerParseStartOptions(NerCmdLineArgs& args) {
    for (CStringW word = args.GetCurrent(); !word.IsEmpty(); word = args.GetNext()) {
        CStringW rest;
        if (NerStripPrefixNoCase(word, CStringW(u"/from-task="), rest))
            NerMainLog().Printf(u"=== Started From Task: %s ===\n", rest);
        else if (word == u"/mini-progress" || word == u"/mini-progress=yes")
            g_bShowProgressMiniWindow = true;
        else if (word == u"/mini-progress=no")
            g_bShowProgressMiniWindow = false;
        else if (word == u"/user-close" || word == u"/user-close=yes")
            g_bAllowUserToExit = true;
        else if (word == u"/user-close=no")
            g_bAllowUserToExit = false;
    }
}

CStringW KrRunnerUsageText() {
    CStringW text = u"Kr-Runner ver " + NerUtf8ToWide(CStringA(kKrVersionText)) + u"\r\n";
    text += u"Korvelan runs your unattended jobs in the background, with a tray icon.\n";
    text += u"\n/lo-runner -- Run Local Runner in User Space with GUI";
    text += u"\n/cc-runner -- Run Control Center Runner in User Space with GUI";
    text += u"\n";
    text += u"\nAfter /install=... option:";
    text += u"\n/cc-coid=CompanyId   -- Numeric Company ID for CC Runner";
    text += u"\n/cc-copin=CompanyPin -- Company Pin";
    text += u"\n/cc-url=JobServerURL -- URL of the Control Center server (default: the policy JobServerUrl, "
            u"else https://localhost/)";
    text += u"\n/cc-allow-bad-certs  -- Allow Control Center to present self-signed SSL certificate";
    text += u"\n/mini-progress=yes|no -- Show/Hide Mini Progress Popup, in addition to Taskbar Icon";
    text += u"\n/user-close=yes|no    -- Allow/Disallow User Close of Runner via its Taskbar Icon";
    return text;
}

// Fixed at build time; a build may define KR_INSTALL_BIN_DIR itself. The uninstall derives its
// prefix from this folder too, so a change here moves both.
CStringW KrRunnerInstalledProgramsFolder() {
    return NerUtf8ToWide(CStringA(KR_INSTALL_BIN_DIR));
}

// Polls until the value is no longer empty, then starts one program and returns. Running out of
// reads also gives 0; only a value outside the three known names gives -5.
int KrRunnerWaitForUpdate() {
    const KrRunnerHooks& hooks = KrRunnerHooksInUse();
    NerMainLog().Printf(u"Waiting for Korvelan Install to Finish\n");
    // The first read comes without a pause, so a finished install is picked up at once. 300 reads
    // make 299 sleeps, close to the five minutes the last log line names.
    for (int i = 0; i < kKrWaiterReads; ++i) {
        if (i > 0)
            hooks.sleep(1);
        CStringW done;
        NerRegReadString(done, HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrUpdateDoneName);
        if (done.IsEmpty())
            continue;
        NerMainLog().Printf(u"Install Finished: UpdateDone=%s\n", done);
        // The installed programs' folder is the package's fixed one: the waiter itself runs
        // from a copy in the temporary folder.
        const CStringW folder = KrRunnerInstalledProgramsFolder();
        NerMainLog().Printf(u"Using official sProgFilesDir=%s\n", folder);
        CStringW program, parameters;
        // The value only selects among fixed names: its text never becomes part of the path or the
        // parameters, and an unlisted value starts nothing.
        if (done == u"krgui") {
            program = u"korvelan";
            parameters = u"/from-task=waiter";
        } else if (done == u"cc-runner") {
            program = u"kr-runner";
            parameters = u"/cc-runner /from-task=waiter";
        } else if (done == u"lo-runner") {
            program = u"kr-runner";
            parameters = u"/lo-runner /from-task=waiter";
        } else {
            return KR_RUNNER_EXIT_UPDATE_VALUE;
        }
        const CStringW path = folder + u"/" + program;
        NerMainLog().Printf(u"Starting Korvelan GUI with sProgFilePath=%s sCommandLine=%s\n", path,
                            parameters);
        CStringW sErr;
        if (!hooks.startProgram(path, parameters, sErr))
            NerMainLog().Printf(u"Start Korvelan GUI Error=%s\n", sErr);
        NerMainLog().Printf(u"Started Korvelan GUI with sProgName=%s sCommandLine=%s\n", program, parameters);
        return KR_RUNNER_EXIT_OK;
    }
    NerMainLog().Printf(u"Korvelan Install not Finished after 5 min of waiting, so get out\n");
    return KR_RUNNER_EXIT_OK;
}

// The hooks are installed before the Runner is made, because it keeps a reference to the installed
// ones and free functions such as KrRunnerWaitForUpdate fetch them through KrRunnerHooksInUse.
int KrRunnerWinMain(const NerCmdLineArgs& argsIn, const KrRunnerHooks& hooks) {
    KrSetRunnerHooks(hooks);
    KrInstallRunnerSinkHooks();
    NerCmdLineArgs args = argsIn;
    // Rewinds the copy only, so parsing starts at the first word wherever the caller's cursor
    // stood.
    args.m_nCurrent = 0;
    Runner runner(KrRunnerHooksInUse());
    return runner.Run(args);
}

} // namespace NER
