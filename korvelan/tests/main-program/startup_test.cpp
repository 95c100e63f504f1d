// The start-up from command lines to exit codes: the boxes it shows (answered by the test), the
// lines it logs, what it opens and starts, and whether it reaches the main window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "korvelan/main-program/startup.h"
#include "korvelan/tests/main-program/startup_support.h"
#include "korvelan/tests/support/runner_stand_in.h"
#include "krfilesys-gui/browser/fs-image-lists.h"
#include "portable/tests/support/layers_test_util.h"
#include "portable/tests/support/test_util.h"
#include "platform/thread.h"
#include "portable/system/ner-user.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "synclib/runner/runner-lock.h"
#include "windows/system/SafeRegKey.h"

namespace NER::test {
namespace {

std::string WithProfile(std::string text, const std::string& profile) {
    for (size_t at; (at = text.find("{P}")) != std::string::npos;)
        text.replace(at, 3, profile);
    // The current user as the start-up names it to the elevated copy.
    for (size_t at; (at = text.find("{U}")) != std::string::npos;)
        text.replace(at, 3, Narrow(NerGetDomainUserName()));
    return text;
}

struct StartCase {
    const char* name;
    std::vector<std::string> words; // {P} stands for the profile folder
    int elevated;
    int code;
    const char* box; // the start of the one box shown, null: none
    UINT boxType;
    UINT boxSeconds;
    std::vector<std::string> logged;    // lines the log must hold
    std::vector<std::string> notLogged; // and must not
    bool mainWindow;
    std::vector<std::string> setups = {}; // the set-ups' stand-ins' calls; {B}: the program folder
};

// The start-up's server check, not root, with no server service: the Connect set-up's elevated copy.
const char* const kServerSetUp = "launch {B}/korvelan [/server-config={U}] [/elevated] [/profile={P}] wait";

// clang-format off
const StartCase kCases[] = {
    {"Help", {"/profile={P}", "/help"}, 0, 0, nullptr, 0, 0,
     {"----- Korvelan ver 10.8.3.3", "----- Korvelan has finished -----"}, {"bRunningAlready"}, false},
    {"QuestionMark", {"/profile={P}", "/?"}, 0, 0, nullptr, 0, 0, {"----- Korvelan has finished -----"}, {}, false},
    {"MissingProfile", {"/profile={P}/none"}, 0, -9, "Profile folder '", MB_ICONERROR, 30, {}, {}, false},
    {"ServerRefreshNotRoot", {"/profile={P}", "/server-refresh"}, 0, -15,
     "Korvelan.exe was called with /server-refresh but we did not get elevation, report to support", MB_ICONERROR, 30,
     {"----- Korvelan has finished -----"}, {"KrElevateRefreshStartKrServer: err="}, false},
    // Root refreshes the service itself: created and started on the test's service manager.
    {"ServerRefreshRoot", {"/profile={P}", "/server-refresh"}, 1, 0, nullptr, 0, 0,
     {"----- Korvelan has finished -----"}, {"KrElevateRefreshStartKrServer: err="}, false},
    {"ServerConfigElevatedNotRoot", {"/profile={P}", "/server-config=bob", "/elevated", "/profile=/srv/p"}, 0, -8,
     "Elevation is not possible", MB_ICONERROR, 30, {}, {"KrElevateServerSetup: profile folder"}, false},
    {"ServerConfigRoot", {"/profile={P}", "/server-config=bob", "/elevated", "/profile={P}"}, 1, 0, nullptr, 0, 0,
     {"KrElevateServerSetup: profile folder '{P}'", "----- Korvelan has finished -----"}, {}, false,
     {"connect wizard bob {P} no parent"}},
    {"RunnerConfigRoot", {"/profile={P}", "/runner-config=bob", "/elevated", "/profile={P}"}, 1, 0, nullptr, 0, 0,
     {"KrElevateRunnerSetup: profile folder '{P}'"}, {}, false, {"runner wizard bob {P} no parent"}},
    // Root writes into the folder "/profile=" names: one that is missing (or not the user's) is refused.
    {"ServerConfigRootOtherProfile", {"/profile={P}", "/server-config=bob", "/elevated", "/profile=/srv/p"}, 1, -9,
     "Profile folder '/srv/p' cannot be opened", MB_ICONERROR, 30, {"KrElevateServerSetup: Profile folder '/srv/p'"},
     {}, false},
    // Without a value it is no set-up switch: the job commands refuse it.
    {"ServerConfigNoValue", {"/profile={P}", "/server-config="}, 0, -16, "bad option name: /server-config=",
     MB_ICONERROR, 20, {"bRunningAlready=0"}, {"KrElevateServerSetup: profile folder"}, false, {kServerSetUp}},
    // Not root: the set-up starts the elevated copy for the current user, and waits for it.
    {"RunnerConfig", {"/profile={P}", "/runner-config=bob"}, 0, 0, nullptr, 0, 0,
     {"KrElevateRunnerSetup: profile folder ''"}, {}, false,
     {"launch {B}/korvelan [/runner-config={U}] [/elevated] [/profile=] wait"}},
    {"RegisterDesktop", {"/profile={P}", "/register-desktop=1"}, 0, 0, nullptr, 0, 0,
     {"KrRegisterDesktop: bRegister=1 bElevatedByUser=1", "/data/applications/Korvelan.desktop -> "},
     {"bRunningAlready", "not in this build"}, false},
    {"NormalStart", {"/profile={P}"}, 0, 0, nullptr, 0, 0,
     {"=== bRunningAlready=0 InstanceName=Local\\{6F1C2B7E-3D4A-4E59-9B21-7C0D5E8A4F13} ===",
      "=== Check for KR Server and Runner", "Server check: korvelan-server asked=1 exists=0 running=0",
      "LogoffPriority=511", "----- Korvelan has finished -----"}, {}, true, {kServerSetUp}},
    {"MinSkipsTheChecks", {"/profile={P}", "/min"}, 0, 0, nullptr, 0, 0, {"bRunningAlready=0"},
     {"=== Check for KR Server and Runner"}, true},
    {"FromTaskIsPassedOver", {"/profile={P}", "/from-task=7", "/help"}, 0, -16, "bad option name: /help", MB_ICONERROR, 20,
     {"bRunningAlready=0"}, {}, false, {kServerSetUp}},
    {"RunGsNotRoot", {"/profile={P}", "/rungs"}, 0, 0, nullptr, 0, 0, {"bRunningAlready=0"}, {"De-elevation"}, true,
     {kServerSetUp}},
    {"LangDebugHidesHelp", {"/profile={P}", "/lang-debug", "/help"}, 0, -16, "bad option name: /help", MB_ICONERROR, 20,
     {"bRunningAlready=0"}, {}, false, {kServerSetUp}},
    {"JobCommandFails", {"/profile={P}", "sync", "no-such-job"}, 0, -16, "Job 'no-such-job' not found", MB_ICONERROR, 20,
     {"bRunningAlready=0", "----- Korvelan has finished -----"}, {}, false, {kServerSetUp}},
};
// clang-format on

class StartupTable : public StartupTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartupTable, CodeBoxesLogAndWindow) {
    const StartCase& c = GetParam();
    m_elevated = c.elevated;
    std::vector<std::string> words;
    for (const std::string& w : c.words)
        words.push_back(WithProfile(w, m_profile));
    EXPECT_EQ(Run(words), c.code) << (m_boxes.empty() ? std::string() : m_boxes[0].text);
    if (c.box == nullptr) {
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text;
    } else {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text.rfind(c.box, 0), 0u) << m_boxes[0].text;
        EXPECT_EQ(m_boxes[0].type, c.boxType);
        EXPECT_EQ(m_boxes[0].seconds, c.boxSeconds);
    }
    const std::string log = Log();
    for (const std::string& line : c.logged)
        EXPECT_NE(log.find(WithProfile(line, m_profile)), std::string::npos) << line << "\n" << log;
    for (const std::string& line : c.notLogged)
        EXPECT_EQ(log.find(line), std::string::npos) << line;
    EXPECT_EQ(m_mainWindows.size(), c.mainWindow ? 1u : 0u);
    std::vector<std::string> setups;
    for (const std::string& line : c.setups) {
        std::string filled = WithProfile(line, m_profile);
        for (size_t at; (at = filled.find("{B}")) != std::string::npos;)
            filled.replace(at, 3, m_root + "/bin");
        setups.push_back(filled);
    }
    EXPECT_EQ(KrSetupCalls(), setups);
}

INSTANTIATE_TEST_SUITE_P(Starts, StartupTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Connect set-up is offered at one start: what the user finished or cancelled there stays
// the user's choice. Where no service manager runs, a set-up that is due is still offered (it
// makes the server's accounts and settings), and nothing asks for a service.
TEST_F(StartupTest, TheConnectSetUpIsOfferedAtOneStartWithOrWithoutAServiceManager) {
    std::string launch = WithProfile(kServerSetUp, m_profile);
    launch.replace(launch.find("{B}"), 3, m_root + "/bin");
    for (const bool managerRuns : {true, false}) {
        SCOPED_TRACE(managerRuns);
        KrTestUseFakeServices(true);
        KrTestFakeServiceManagerRunning(managerRuns);
        KrSetupCalls().clear();
        EXPECT_EQ(Run({"/profile=" + m_profile}), 0);
        EXPECT_EQ(KrSetupCalls(), std::vector<std::string>{launch});
        // The set-up ended without the choice made (cancelled): the next start leaves it alone.
        KrSetupCalls().clear();
        EXPECT_EQ(Run({"/profile=" + m_profile}), 0);
        EXPECT_TRUE(KrSetupCalls().empty()) << KrSetupCalls().front();
        EXPECT_NE(Log().find("the Connect set-up was offered at an earlier start"), std::string::npos);
        EXPECT_EQ(KrTestFakeServiceState("korvelan-server"), 0u) << "no service was asked for";
        // The next round's user has not seen it yet.
        NerRegDeleteValue(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", u"ConnectSetupOffered");
    }
}

// A failure of the first steps is shown and logged: a profile folder that cannot be used has no
// log of its own, so its failure goes into the log of the default profile folder.
TEST_F(StartupTest, AFailedProfileOptionIsShownAndLogged) {
    std::ofstream(m_root + "/a-file") << "x";
    const std::string fallback = m_root + "/config/korvelan";
    const struct {
        std::vector<std::string> words;
        std::string text;
        std::string logFolder;
    } cases[] = {
        {{"/profile=" + m_root + "/a-file"},
         "Profile folder '" + m_root + "/a-file' cannot be file",
         fallback},
        {{"/profile=" + m_root + "/none"}, "Profile folder '" + m_root + "/none' does not exist", fallback},
        {{"/profile=" + m_profile, "/ll=5"}, "Log level '5' is out of range.", m_profile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_boxes.clear();
        EXPECT_EQ(Run(c.words), -9);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, c.text);
        std::string log;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(c.logFolder, ec))
            if (entry.path().extension() == ".log")
                log += testutil::ReadAll(entry.path().string());
        EXPECT_NE(log.find("Start-up: " + c.text), std::string::npos) << log;
        std::filesystem::remove_all(fallback, ec);
    }
}

// The elevated refresh's outcome reaches its box: a service that cannot be made is a failure.
TEST_F(StartupTest, ServerRefreshAsRootMakesTheServiceOrShowsWhyNot) {
    for (const bool createFails : {false, true}) {
        KrTestUseFakeServices(true);
        if (createFails)
            KrTestFakeServiceFailNext("Create", 5);
        m_boxes.clear();
        m_elevated = 1;
        EXPECT_EQ(Run({"/profile=" + m_profile, "/server-refresh"}), createFails ? -15 : 0);
        if (createFails) {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].text.rfind("Refreshing KrServer: Creating Server Service: ", 0), 0u)
                << m_boxes[0].text;
            EXPECT_EQ(m_boxes[0].seconds, 30u);
            EXPECT_EQ(KrTestFakeServiceState("korvelan-server"), 0u);
        } else {
            EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text;
            EXPECT_EQ(KrTestFakeServiceState("korvelan-server"), 4u) << "running";
        }
        EXPECT_TRUE(KrSetupCalls().empty());
    }
}

// pkexec names the user who asked; a profile folder that is not that user's is not written.
TEST_F(StartupTest, ElevatedSetUpRefusesAProfileOfAnotherUser) {
    ::setenv("PKEXEC_UID", "12345", 1);
    m_elevated = 1;
    EXPECT_EQ(Run({"/profile=" + m_profile, "/server-config=bob", "/elevated", "/profile=" + m_profile}), -9);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Profile folder '" + m_profile +
                                   "' does not belong to the user who started the set-up (uid 12345)");
    EXPECT_TRUE(KrSetupCalls().empty()) << KrSetupCalls().front();
}

TEST_F(StartupTest, UsageIsPrintedToTheViewerWholeAndNothingElseStarts) {
    EXPECT_EQ(Run({"/profile=" + m_profile, "/help"}), 0);
    ASSERT_EQ(m_texts.size(), 1u);
    EXPECT_EQ(m_texts[0], KrUsageText());
    EXPECT_EQ(m_texts[0].rfind("Usage:\n\tKorvelan [<profile-option>...]", 0), 0u);
    EXPECT_NE(
        m_texts[0].find("\t/forceminiwin - Start in mini window mode, do not allow main window to show\n"),
        std::string::npos);
    EXPECT_EQ(m_texts[0].back(), '\n');
    EXPECT_TRUE(m_mainWindows.empty());
    EXPECT_EQ(m_closes, 1);
}

TEST_F(StartupTest, ModuleThatCannotStartEndsWithMinusTen) {
    m_moduleFails = true;
    EXPECT_EQ(Run({"/profile=" + m_profile}), -10);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Cannot initialize Module");
    EXPECT_NE(Log().find("----- Korvelan has finished -----"), std::string::npos);
}

// The registration writes files only: without a display (a terminal, an installer's step) it
// still writes the launchers and ends well, and the window layer is never started.
TEST_F(StartupTest, RegisterDesktopNeedsNoDisplay) {
    m_moduleFails = true;
    EXPECT_EQ(Run({"/profile=" + m_profile, "/register-desktop=1"}), 0);
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text;
    EXPECT_EQ(m_moduleInits, 0);
    const std::string launcher = m_root + "/data/applications/Korvelan.desktop";
    EXPECT_NE(testutil::ReadAll(launcher).find("\nExec=" + m_root + "/bin/korvelan\n"), std::string::npos)
        << launcher;
    EXPECT_EQ(Run({"/profile=" + m_profile, "/register-desktop=0"}), 0);
    EXPECT_FALSE(std::filesystem::exists(launcher));
}

TEST_F(StartupTest, MainWindowThatCannotBeCreatedNamesTheSupportAddress) {
    m_windowWorks = false;
    EXPECT_EQ(Run({"/profile=" + m_profile}), -10);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Cannot create main window, report to support@korvelan.com");
    EXPECT_EQ(m_boxes[0].type, static_cast<UINT>(MB_ICONERROR));
}

// The file lists and the trees draw each location's icon from the program's image lists: they
// are there, with the file-system kinds' icons, while the main window runs, and go with the
// window layer at the end.
TEST_F(StartupTest, TheFileSystemIconsAreInstalledWhileTheMainWindowRuns) {
    int local = -2, unknown = -2, count = 0;
    HIMAGELIST small = nullptr;
    KrStartupHooks hooks = Hooks();
    hooks.runMainWindow = [&](const KrMainWindowStart&) {
        local = KrGetFsIconIndex(Wide(m_profile));
        unknown = KrGetFsIconIndex(u"nosuchscheme://host/folder");
        small = KrFsSmallImageList();
        count = small != nullptr ? ImageList_GetImageCount(small) : 0;
        return true;
    };
    NerCmdLineArgs args;
    args.m_args.Add(Wide("/profile=" + m_profile));
    EXPECT_EQ(KrRunMainProgram(args, SW_SHOWNORMAL, hooks), 0);
    ASSERT_NE(small, nullptr) << "no image lists while the window ran";
    EXPECT_GE(local, 0) << "a local folder has its kind's icon";
    EXPECT_GE(unknown, 0) << "a location no kind takes has the error icon";
    EXPECT_NE(local, unknown);
    EXPECT_GT(count, std::max(local, unknown));
    EXPECT_EQ(KrFsSmallImageList(), nullptr) << "the lists outlived the window layer";
    EXPECT_EQ(KrGetFsIconIndex(Wide(m_profile)), -1);
}

// The main frame gets the whole command line, each word quoted as the splitter reads it back.
TEST_F(StartupTest, MainWindowGetsTheWholeCommandLine) {
    EXPECT_EQ(Run({"/profile=" + m_profile, "/min"}), 0);
    ASSERT_EQ(m_mainWindows.size(), 1u);
    EXPECT_EQ(m_mainWindows[0], "/profile=" + m_profile + " /min");
}

// A run of a job in Unattended mode is the runner's: the program would never start it, and
// "/exit" would wait for it for ever. It is refused as a failed job command, and the job is left
// without the request.
TEST_F(StartupTest, ACommandLineRunOfAnUnattendedJobIsRefusedAndTheProgramEnds) {
    std::filesystem::create_directories(m_root + "/l");
    std::filesystem::create_directories(m_root + "/r");
    EXPECT_EQ(Run({"/profile=" + m_profile, "/min", "/exit", "job", "U", "/f1=" + m_root + "/l",
                   "/f2=" + m_root + "/r", "/auto-unattended", "/sync"}),
              -16);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Job 'U': This Job is in Unattended mode. To run it here in Full GUI, uncheck "
                               "Unattended mode option");
    EXPECT_TRUE(m_mainWindows.empty()) << "no window waits for a run that never comes";
    EXPECT_NE(Log().find("Job 'U': the command line's run is withdrawn"), std::string::npos) << Log();
}

// A start over a job marked unattended finds it a runner: the desktop's runner when none runs,
// started once over the profile, so that the job does not wait for a runner started by hand. A
// runner already there, the service or the desktop's, is left to run it; where the desktop's
// runner cannot start, the runner service's set-up is offered as before.
TEST_F(StartupTest, AnUnattendedJobGetsTheDesktopRunnerWhenNoneRuns) {
    enum class Runner { kNone, kDesktop, kService };
    struct Case {
        const char* what;
        bool unattended;     // the job list holds an unattended job
        Runner runs;         // the runner that runs before the start
        bool program = true; // kr-runner lies in the program folder
        int starts;          // of kr-runner, over the profile
        const char* logged;
        bool runnerSetUp = false; // the runner service's set-up was started
    };
    const Case cases[] = {
        // The checks ran, the runner's left out.
        {"no unattended job", false, Runner::kNone, true, 0, "=== Check for KR Server and Runner"},
        {"no runner", true, Runner::kNone, true, 1,
         "Runner check: unattended jobs run in Korvelan Runner (kr-runner)"},
        {"the desktop's runner runs", true, Runner::kDesktop, true, 0,
         "Runner check: unattended jobs run in Korvelan Runner (kr-runner)"},
        {"the runner service runs", true, Runner::kService, true, 0,
         "Runner check: unattended jobs run in Korvelan Runner Service"},
        {"no kr-runner to start", true, Runner::kNone, false, 0, "Runner check: Cannot start ", true},
    };
    std::filesystem::create_directories(m_root + "/l");
    std::filesystem::create_directories(m_root + "/r");
    const std::string service = "korvelan-runner@" + Narrow(NerGetUserName());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A profile of its own, the first start over it.
        m_profile = m_root + "/profile-" + std::to_string(++n);
        std::filesystem::create_directories(m_profile);
        KrSettings().m_sJobListFile.Empty();
        std::vector<std::string> job = {"/profile=" + m_profile, "/min", "job", "U", "/f1=" + m_root + "/l",
                                        "/f2=" + m_root + "/r", "/on-timer=sync", "/timer-period=1"};
        if (c.unattended)
            job.push_back("/auto-unattended");
        // The job is made by a start that skips the checks.
        ASSERT_EQ(Run(job), 0) << Log();
        std::filesystem::remove(m_root + "/bin/kr-runner");
        std::optional<korvelantest::RunnerStandIn> runner;
        if (c.program)
            runner.emplace(m_root + "/bin", m_profile);
        KrTestUseFakeServices(true);
        if (c.runs == Runner::kService)
            KrTestFakeServiceRunning(service.c_str());
        KrRunnerInstanceLock desktop;
        if (c.runs == Runner::kDesktop) {
            DWORD e = 0;
            CStringW t;
            ASSERT_EQ(desktop.Take(Wide(m_profile), false, e, t), KrRunnerInstanceLock::kTaken) << Narrow(t);
        }
        KrSetupCalls().clear();

        EXPECT_EQ(Run({"/profile=" + m_profile}), 0);
        const std::string starts = runner ? runner->Starts() : "";
        EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), c.starts) << starts;
        if (c.starts > 0)
            EXPECT_EQ(starts, "/profile=" + m_profile + " /lo-runner\n");
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged << "\n" << Log();
        if (!c.unattended)
            EXPECT_EQ(Log().find("Runner check"), std::string::npos) << "no runner check without such a job";
        const bool setUp =
            std::any_of(KrSetupCalls().begin(), KrSetupCalls().end(), [](const std::string& call) {
                return call.find(" [/runner-config=") != std::string::npos;
            });
        EXPECT_EQ(setUp, c.runnerSetUp) << testing::PrintToString(KrSetupCalls());
        if (c.starts > 0) {
            // The runner the first start found runs on: the next start leaves it be.
            EXPECT_EQ(Run({"/profile=" + m_profile}), 0);
            EXPECT_EQ(runner->Starts(), starts) << "kr-runner started again";
        }
        desktop.Release();
        if (runner)
            EXPECT_TRUE(runner->EndAll()) << "the started runner let go of the profile";
    }
}

// "/exit" after a failed run: the program ends with the code the frame was given, not the loop's.
TEST_F(StartupTest, TheProgramEndsWithTheCodeTheMainFrameSet) {
    m_frameExitCode = 12;
    EXPECT_EQ(Run({"/profile=" + m_profile}), 12);
    EXPECT_EQ(m_closes, 1);
}

struct RunGsCase {
    const char* name;
    const char* uidVariable;
    bool startWorks;
    int code;
    bool warning;
};

class RunGsTable : public StartupTest, public ::testing::WithParamInterface<RunGsCase> {};

TEST_P(RunGsTable, RootStartsAgainAsTheUserThatElevated) {
    const RunGsCase& c = GetParam();
    ::setenv(c.uidVariable, "1000", 1);
    m_elevated = 1;
    m_startWorks = c.startWorks;
    EXPECT_EQ(Run({"/profile=" + m_profile, "/rungs", "job a"}), c.code);
    ASSERT_EQ(m_starts.size(), 1u);
    // The same words again, program first, each one whole.
    EXPECT_NE(m_starts[0].find(" /profile=" + m_profile + " /rungs \"job a\""), std::string::npos)
        << m_starts[0];
    EXPECT_TRUE(m_mainWindows.empty());
    const std::string log = Log();
    EXPECT_NE(log.find("=== Kr-Runner Checks for KR Server and Runner"), std::string::npos);
    EXPECT_EQ(log.find("=== De-elevation did occur, quitting this instance") != std::string::npos,
              c.startWorks);
    EXPECT_EQ(log.find("bRunningAlready"), std::string::npos);
    if (c.warning) {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
        EXPECT_EQ(m_boxes[0].text.rfind("De-elevation did not occur:\n-", 0), 0u);
        EXPECT_NE(m_boxes[0].text.find("no desktop user"), std::string::npos);
    } else {
        EXPECT_TRUE(m_boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Users, RunGsTable,
                         ::testing::Values(RunGsCase{"Sudo", "SUDO_UID", true, 1, false},
                                           RunGsCase{"Pkexec", "PKEXEC_UID", true, 1, false},
                                           RunGsCase{"StartFails", "SUDO_UID", false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, RootWithoutAnInvokingUserStartsNormally) {
    m_elevated = 1;
    EXPECT_EQ(Run({"/profile=" + m_profile, "/rungs"}), 0);
    EXPECT_TRUE(m_starts.empty());
    EXPECT_EQ(m_mainWindows.size(), 1u);
}

struct PostInstallCase {
    const char* name;
    const char* url;
    bool opened;
    bool openWorks;
    const char* box;
};

class PostInstallTable : public StartupTest, public ::testing::WithParamInterface<PostInstallCase> {};

// Whatever the value names, it is deleted; only a web page is ever opened.
TEST_P(PostInstallTable, OnlyWebPagesOpenAndTheValueGoes) {
    const PostInstallCase& c = GetParam();
    NerRegWriteString(Wide(c.url), HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan",
                      u"PostInstallUrl");
    m_openWorks = c.openWorks;
    EXPECT_EQ(Run({"/profile=" + m_profile}), 0);
    CStringW left, sErr;
    EXPECT_FALSE(NerRegReadStringEx(left, HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan",
                                    u"PostInstallUrl", 0, sErr));
    EXPECT_EQ(m_urls.size(), c.opened ? 1u : 0u);
    if (c.opened)
        EXPECT_EQ(m_urls[0], c.url);
    else
        EXPECT_NE(Log().find(std::string("PostInstallUrl is not a web address, deleted: ") + c.url),
                  std::string::npos);
    if (c.box == nullptr) {
        EXPECT_TRUE(m_boxes.empty());
    } else {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, c.box);
    }
    EXPECT_EQ(m_mainWindows.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PostInstallTable,
    ::testing::Values(PostInstallCase{"Https", "https://www.korvelan.com/welcome", true, true, nullptr},
                      PostInstallCase{"HttpCapitals", "HTTP://www.korvelan.com/", true, true, nullptr},
                      PostInstallCase{"OpenFails", "https://www.korvelan.com/", true, false,
                                      "Cannot show post-install page: no browser"},
                      PostInstallCase{"File", "file:///etc/passwd", false, true, nullptr},
                      PostInstallCase{"Program", "/usr/bin/xterm", false, true, nullptr},
                      PostInstallCase{"SchemeOnly", "https://", false, true, nullptr},
                      PostInstallCase{"Javascript", "javascript:alert(1)", false, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, LogoffPriorityIsReadAndLogged) {
    NerRegWriteDword(0x280, HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", u"LogoffPriority");
    EXPECT_EQ(Run({"/profile=" + m_profile}), 0);
    EXPECT_NE(Log().find("LogoffPriority=640"), std::string::npos);
}

} // namespace
} // namespace NER::test

namespace NER::test {
namespace {

// The program's own main window step: the frame made, shown and run until it is closed, then the
// teardown after the job list is empty.
// The program's own hooks for the real main window, over the test's module, boxes and rights.
KrStartupHooks RealWindowHooks(const KrStartupHooks& test) {
    KrStartupHooks hooks = KrDefaultStartupHooks();
    hooks.initModule = test.initModule;
    hooks.termModule = test.termModule;
    hooks.showBox = test.showBox;
    hooks.forceElevated = 0;
    return hooks;
}

// The loop can end while the window still stands (a quit posted to the thread, as the session's
// end does): the window, whose views are their jobs' sinks and listeners, goes before the jobs.
// Under the sanitizers a view reaching its deleted job at its WM_DESTROY stops the test.
TEST_F(StartupTest, AWindowStillOpenWhenTheLoopEndsGoesBeforeItsJobs) {
    std::filesystem::create_directories(m_root + "/left");
    std::filesystem::create_directories(m_root + "/right");
    // job-new saves the job.
    const layertest::RunResult made = layertest::RunTool(
        std::string(KR_KRCLI_PROGRAM) + " " + layertest::Quote("/profile=" + m_profile) + " job-new J " +
        layertest::Quote("/f1=" + m_root + "/left") + " " + layertest::Quote("/f2=" + m_root + "/right"));
    ASSERT_TRUE(std::filesystem::exists(m_profile + "/jobs-groups-options.tic")) << made.out;
    KrStartupHooks hooks = RealWindowHooks(Hooks());
    std::atomic<bool> shown{false};
    std::atomic<bool> stop{false};
    const DWORD uiThread = NerPlatformThreadId();
    std::thread quitter([&] {
        for (int i = 0; i < 400 && !stop && !shown; ++i) {
            HWND frame = FindWindowW(nullptr, u"Korvelan - J");
            if (frame != nullptr && IsWindowVisible(frame))
                shown = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    });
    NerCmdLineArgs args;
    args.m_args.Add(Wide("/profile=" + m_profile));
    EXPECT_EQ(KrRunMainProgram(args, SW_SHOWNORMAL, hooks), 0);
    stop = true;
    quitter.join();
    EXPECT_TRUE(shown.load()) << "the frame showed the job";
    EXPECT_NE(Log().find("----- Korvelan has finished -----"), std::string::npos) << Log();
}

TEST_F(StartupTest, TheRealMainWindowRunsUntilItIsClosed) {
    // A profile with a job: on an empty job list the new-job wizard comes first.
    std::filesystem::create_directories(m_root + "/left");
    std::filesystem::create_directories(m_root + "/right");
    const layertest::RunResult made = layertest::RunTool(
        std::string(KR_KRCLI_PROGRAM) + " " + layertest::Quote("/profile=" + m_profile) + " job-new J " +
        layertest::Quote("/f1=" + m_root + "/left") + " " + layertest::Quote("/f2=" + m_root + "/right"));
    ASSERT_TRUE(std::filesystem::exists(m_profile + "/jobs-groups-options.tic")) << made.out;
    KrStartupHooks hooks = RealWindowHooks(Hooks());
    // Closed as the user's close box would, from outside, once it shows.
    std::atomic<HWND> closed{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<bool> forced{false};
    const DWORD uiThread = NerPlatformThreadId();
    std::thread closer([&] {
        for (int i = 0; i < 400 && !stop; ++i) {
            HWND frame = FindWindowW(nullptr, u"Korvelan - J");
            if (frame != nullptr && IsWindowVisible(frame)) {
                closed = frame;
                PostMessageW(frame, WM_CLOSE, 0, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Never shown, or a closed window that did not end the loop: it is ended all the same,
        // and the test fails on it below.
        for (int i = 0; i < 400 && !stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!stop) {
            forced = true;
            PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
        }
    });
    NerCmdLineArgs args;
    args.m_args.Add(Wide("/profile=" + m_profile));
    EXPECT_EQ(KrRunMainProgram(args, SW_SHOWNORMAL, hooks), 0);
    stop = true;
    closer.join();
    EXPECT_NE(closed.load(), nullptr) << "the frame's window was shown\n" << Log();
    EXPECT_FALSE(forced.load()) << "the loop ended only when the test ended it";
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text;
    const std::string log = Log();
    const size_t banner = log.find("=== bRunningAlready=0");
    const size_t finished = log.find("----- Korvelan has finished -----");
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(finished, std::string::npos);
    EXPECT_LT(banner, finished);
}

// The sister programs' trace logs of more than a day ago go at start, the runner's under both of
// its names; a fresh one stays.
TEST_F(StartupTest, OldTraceLogsOfTheSisterProgramsGo) {
    CStringW temp, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetTempFolder(temp, eErr, sErr));
    const std::string folder = NerWideToUtf8(temp).GetString();
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(49);
    for (const char* name : {"kr_runner_trace.log", "kr_runner.log", "kr_explorer_trace.log"}) {
        std::ofstream(folder + "/" + name) << "old";
        std::filesystem::last_write_time(folder + "/" + name, old);
    }
    std::ofstream(folder + "/kr_trace.log") << "fresh";
    EXPECT_EQ(Run({"/profile=" + m_profile, "/min"}), 0);
    for (const char* name : {"kr_runner_trace.log", "kr_runner.log", "kr_explorer_trace.log"})
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::exists(folder + "/kr_trace.log"));
    std::filesystem::remove(folder + "/kr_trace.log");
}

} // namespace
} // namespace NER::test
