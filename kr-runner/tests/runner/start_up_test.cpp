// The runner's command line: the command words, the instance locks shared with the command-line
// program's runners, the start options and the update waiter.
#include <signal.h>
#include <sys/stat.h>

#include "kr-runner/tests/runner/runner_test_util.h"
#include "portable/system/ner-mutex.h"
#include "platform/namedobj.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/startup/policies.h"
#include "windows/system/SafeRegKey.h"

namespace {

using runnertest::Program;
using runnertest::RunnerTest;
using synctest::Utf8;

class RunnerCommandLine : public RunnerTest {};

TEST_F(RunnerCommandLine, CommandWordsDecideTheModeBeforeTheFileSystemsStart) {
    struct Case {
        std::vector<std::string> words;
        int rc;
        bool bad;        // logged as a bad command
        int fileSystems; // starts of the file systems
    };
    const Case cases[] = {
        {{"/bogus"}, KR_RUNNER_EXIT_BAD_COMMAND, true, 0},
        {{"/LO-RUNNER"}, KR_RUNNER_EXIT_BAD_COMMAND, true, 0},
        {{"/Cc-Runner"}, KR_RUNNER_EXIT_BAD_COMMAND, true, 0},
        {{"/lo-runner-x"}, KR_RUNNER_EXIT_BAD_COMMAND, true, 0},
        // The installer's prefix is matched without regard to case; its sequence is not built.
        {{"/INSTALL=/tmp/korvelan.deb"}, KR_RUNNER_EXIT_INSTALL, false, 1},
        {{"/help"}, KR_RUNNER_EXIT_OK, false, 0},
        {{"/?"}, KR_RUNNER_EXIT_OK, false, 0},
        {{"--help"}, KR_RUNNER_EXIT_OK, false, 0},
        {{"-h"}, KR_RUNNER_EXIT_OK, false, 0},
    };
    for (const Case& c : cases) {
        m_record.fileSystemStarts = 0;
        EXPECT_EQ(Main(c.words), c.rc) << c.words[0];
        EXPECT_EQ(m_record.fileSystemStarts, c.fileSystems) << c.words[0];
        const bool logged = Logs().find("=== Bad Command: " + c.words[0] + " ===") != std::string::npos;
        EXPECT_EQ(logged, c.bad) << c.words[0];
        EXPECT_EQ(m_record.framesMade, 0) << c.words[0];
    }
}

TEST_F(RunnerCommandLine, UsageNamesTheModesAndTheStartOptions) {
    // No word at all, and the word a terminal's user tries first.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        m_record.boxes.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Main(words), KR_RUNNER_EXIT_OK);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(m_record.boxes.size(), 1u);
        const std::string& usage = m_record.boxes[0];
        EXPECT_EQ(printed, usage + "\n") << "the terminal shows it too";
        EXPECT_EQ(usage.rfind("Kr-Runner ver 10.8.3.3\r\n", 0), 0u) << usage;
        for (const char* line :
             {"\n/lo-runner -- Run Local Runner in User Space with GUI",
              "\n/cc-runner -- Run Control Center Runner in User Space with GUI",
              "\nAfter /install=... option:",
              "\n/mini-progress=yes|no -- Show/Hide Mini Progress Popup, in addition to Taskbar Icon",
              "\n/user-close=yes|no    -- Allow/Disallow User Close of Runner via its Taskbar Icon"})
            EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
}

TEST_F(RunnerCommandLine, LocalRunnerEndsWithZeroWhateverItsLoopReturnedAndTakesItsOptions) {
    struct Case {
        std::vector<std::string> words;
        DWORD miniPolicy; // 3: no policy value
        bool mini, userClose;
    };
    const Case cases[] = {
        {{"/lo-runner"}, 3, true, true},
        {{"/lo-runner", "/mini-progress=no", "/user-close=no"}, 1, false, false},
        {{"/lo-runner", "/from-task=install"}, 2, false, true},
        {{"/lo-runner", "/mini-progress"}, 0, true, true},
    };
    for (const Case& c : cases) {
        if (c.miniPolicy != 3)
            NerRegWriteDword(c.miniPolicy, HKEY_LOCAL_MACHINE, kKrPoliciesKey, u"MiniProgress");
        m_record.framesMade = 0;
        EXPECT_EQ(Main(c.words), KR_RUNNER_EXIT_OK) << c.words.size();
        EXPECT_EQ(m_record.framesMade, 1);
        EXPECT_EQ(g_bShowProgressMiniWindow, c.mini) << c.words.size() << " policy " << c.miniPolicy;
        EXPECT_EQ(g_bAllowUserToExit, c.userClose) << c.words.size();
    }
    EXPECT_NE(Logs().find("=== Started From Task: install ==="), std::string::npos);
    EXPECT_NE(Logs().find("----- Kr-Runner has finished: nRet=0 -----"), std::string::npos);
}

// Polls until the profile's local runner lock is held by someone else.
bool LockHeldElsewhere(const std::string& profile) {
    return jobstest::WaitFor([&] {
        KrRunnerInstanceLock probe;
        DWORD e = 0;
        CStringW t;
        return probe.Take(runnertest::W(profile), false, e, t) == KrRunnerInstanceLock::kHeld;
    });
}

TEST_F(RunnerCommandLine, OneLocalRunnerPerProfileWhicheverProgramRunsIt) {
    {
        // The command-line program's runner holds the profile: the second one is refused.
        Program krcli({KR_KRCLI_PROGRAM, "/profile=" + Profile(), "/runner"}, m_profile.Path("krcli.out"));
        ASSERT_TRUE(LockHeldElsewhere(Profile()));
        EXPECT_EQ(Main({"/lo-runner"}), KR_RUNNER_EXIT_RUNNING);
        ASSERT_EQ(m_record.boxes.size(), 1u);
        EXPECT_EQ(m_record.boxes[0], "kr-runner /lo-runner is already running, not starting a 2nd instance");
        EXPECT_EQ(m_record.framesMade, 0);
        // The job-server runner is another mode: its lock is free.
        KrRunnerInstanceLock central;
        DWORD e = 0;
        CStringW t;
        EXPECT_EQ(central.Take(runnertest::W(Profile()), true, e, t), KrRunnerInstanceLock::kTaken)
            << Utf8(t);

        // Another profile starts.
        std::filesystem::create_directories(m_profile.Path("other"));
        m_record.boxes.clear();
        EXPECT_EQ(
            NER::KrRunnerWinMain(runnertest::Args({"/profile=" + m_profile.Path("other"), "/lo-runner"}),
                                 runnertest::RecordingHooks(m_record)),
            KR_RUNNER_EXIT_OK);
        EXPECT_EQ(m_record.framesMade, 1);
        EXPECT_TRUE(m_record.boxes.empty());
        krcli.Signal(SIGTERM);
        EXPECT_EQ(krcli.Wait(), 1);
    }
    // The lock this program takes keeps the command-line program's runner off.
    KrRunnerInstanceLock held;
    DWORD e = 0;
    CStringW t;
    ASSERT_EQ(held.Take(runnertest::W(Profile()), false, e, t), KrRunnerInstanceLock::kTaken) << Utf8(t);
    Program second({KR_KRCLI_PROGRAM, "/profile=" + Profile(), "/runner"}, m_profile.Path("second.out"));
    EXPECT_EQ(second.Wait(), -25);
    EXPECT_NE(runnertest::ReadFile(m_profile.Path("second.out"))
                  .find("Krcli Runner /runner is already running, not starting a 2nd instance"),
              std::string::npos);
    // The lock lives in the profile's own folder, closed to others.
    struct stat st {};
    ASSERT_EQ(::stat(m_profile.ProfilePath("locks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// As uid 65534: the objects another user can make before the profile's owner starts his runner.
TEST(RunnerLockChild, DISABLED_Planter) {
    if (jobstest::Role() == nullptr)
        GTEST_SKIP() << "started by the cross-process tests only";
    NER::g_sProfileFolder = runnertest::W(std::getenv("KR_JOBS_TEST_PROFILE"));
    // The runners' lock objects of the system scope, open to everyone and held.
    NerNamedObjectRule open{kNerNamedObjectFileMode};
    int made = 0;
    for (bool central : {false, true}) {
        const CStringW name = KrRunnerInstanceName(central);
        HANDLE h =
            NerCreateNamedMutex(std::u16string_view(name.GetString(), name.GetLength()), &open, nullptr);
        if (h != nullptr && NerWaitForNamedMutex(h, 0) == WAIT_OBJECT_0)
            ++made;
    }
    // And the lock folder in the profile, which its owner keeps closed.
    const std::string locks = std::string(std::getenv("KR_JOBS_TEST_PROFILE")) + "/locks";
    const bool folder = ::mkdir(locks.c_str(), 0777) == 0;
    jobstest::TellParent(static_cast<char>('0' + made + (folder ? 4 : 0)));
    jobstest::HearParent();
    ::_exit(0);
}

TEST_F(RunnerCommandLine, ALockObjectAnotherUserMadeFirstDoesNotStopTheStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's side needs root to become uid 65534";
    ASSERT_EQ(::chmod(m_profile.Root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_profile.Path("platform").c_str(), 0755), 0);
    ::setenv("KR_JOBS_TEST_PROFILE", Profile().c_str(), 1);
    // The system scope is the machine's: it stands before any user comes.
    std::string scope;
    ASSERT_TRUE(NerNamedObjectScope(true, scope));
    jobstest::Child planter("RunnerLockChild.DISABLED_Planter", "planter", 65534);
    // Both objects of the system scope are made and held; the profile stays closed to him.
    EXPECT_EQ(planter.Hear(), '2');
    EXPECT_EQ(Main({"/lo-runner"}), KR_RUNNER_EXIT_OK);
    EXPECT_EQ(m_record.framesMade, 1);
    EXPECT_TRUE(m_record.boxes.empty()) << m_record.boxes[0];
    Program krcli({KR_KRCLI_PROGRAM, "/profile=" + Profile(), "/runner"}, m_profile.Path("krcli.out"));
    EXPECT_TRUE(LockHeldElsewhere(Profile()));
    krcli.Signal(SIGTERM);
    EXPECT_EQ(krcli.Wait(), 1) << runnertest::ReadFile(m_profile.Path("krcli.out"));
    planter.Tell('q');
    EXPECT_EQ(planter.Wait(), 0);
    ::unsetenv("KR_JOBS_TEST_PROFILE");
}

class RunnerWaiter : public RunnerTest {};

TEST_F(RunnerWaiter, StartsTheProgramThatTheInstallerNames) {
    struct Case {
        const char16_t* value;
        int rc;
        const char* program; // null: nothing starts
        const char* parameters;
    };
    const Case cases[] = {
        {u"krgui", KR_RUNNER_EXIT_OK, "korvelan", "/from-task=waiter"},
        {u"cc-runner", KR_RUNNER_EXIT_OK, "kr-runner", "/cc-runner /from-task=waiter"},
        {u"lo-runner", KR_RUNNER_EXIT_OK, "kr-runner", "/lo-runner /from-task=waiter"},
        {u"KRGUI", KR_RUNNER_EXIT_UPDATE_VALUE, nullptr, nullptr},
        {u"gui", KR_RUNNER_EXIT_UPDATE_VALUE, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        NerRegWriteString(CStringW(c.value), HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrUpdateDoneName);
        m_record.started.clear();
        m_record.sleeps.clear();
        EXPECT_EQ(Main({"/wait-for-update"}), c.rc) << Utf8(c.value);
        EXPECT_TRUE(m_record.sleeps.empty());
        if (c.program == nullptr) {
            EXPECT_TRUE(m_record.started.empty()) << Utf8(c.value);
            continue;
        }
        ASSERT_EQ(m_record.started.size(), 1u) << Utf8(c.value);
        EXPECT_EQ(m_record.started[0].program, std::string(KR_INSTALL_BIN_DIR) + "/" + c.program);
        EXPECT_EQ(m_record.started[0].parameters, c.parameters);
        // The waiter leaves the value for the program it starts.
        CStringW left;
        NerRegReadString(left, HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrUpdateDoneName);
        EXPECT_EQ(Utf8(left), Utf8(c.value));
    }
    EXPECT_NE(Logs().find("Install Finished: UpdateDone=krgui"), std::string::npos);
}

TEST_F(RunnerWaiter, ReadsThreeHundredTimesASecondApartThenGivesUp) {
    // The value appears just before the last read: it is still taken.
    m_record.onSleep = [](size_t n) {
        if (n == kKrWaiterReads - 1)
            NerRegWriteString(CStringW(u"krgui"), HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrUpdateDoneName);
    };
    EXPECT_EQ(Main({"/wait-for-update"}), KR_RUNNER_EXIT_OK);
    EXPECT_EQ(m_record.sleeps.size(), static_cast<size_t>(kKrWaiterReads - 1));
    EXPECT_EQ(m_record.started.size(), 1u);

    NerRegWriteString(CStringW(), HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrUpdateDoneName);
    m_record.onSleep = nullptr;
    m_record.sleeps.clear();
    m_record.started.clear();
    EXPECT_EQ(Main({"/wait-for-update"}), KR_RUNNER_EXIT_OK);
    EXPECT_EQ(m_record.sleeps.size(), static_cast<size_t>(kKrWaiterReads - 1));
    for (int64_t s : m_record.sleeps)
        ASSERT_EQ(s, 1);
    EXPECT_TRUE(m_record.started.empty());
    EXPECT_NE(Logs().find("Korvelan Install not Finished after 5 min of waiting, so get out"),
              std::string::npos);
}

} // namespace
