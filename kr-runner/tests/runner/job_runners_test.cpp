// The runner's timer step over a job list that the main program changes: an unattended job over
// two local folders runs on its trigger, a changed one takes its new definition, a deleted one
// goes, the run-state table reads as the main program reads it, and the shutdown signal closes
// the runner after the wait for its jobs.
#include <sys/stat.h>

#include <pwd.h>
#include <unistd.h>

#include <functional>

#include "kr-runner/tests/runner/runner_test_util.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "ssh/tests/support/key_util.h"
#include "ssh/tests/support/sshd_fixture.h"
#include "portable/system/ner-temp.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/runner/cl-progress.h"
#include "synclib/runner/runner-loop.h"
#include "synclib/startup/engine-steps.h"
#include "windows/system/SafeRegKey.h"

namespace {

using runnertest::RecordingFrame;
using runnertest::RunnerTest;
using runnertest::W;
using synctest::Utf8;

// The main program's side: the job list as it saves it, each job's options changed by the step
// given.
void SaveList(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& jobs,
              int32_t delay = 60, const std::function<void(CJobOptions&)>& change = {}) {
    CKorvelanSettings s;
    for (const auto& [name, sides] : jobs) {
        CSyncJobFromList* p = jobstest::AddJob(s, W(name), 0, u"file://" + W(sides.first), u"file://" + W(sides.second));
        ASSERT_NE(p, nullptr);
        p->m_options.OnStartAction = KR_AUTO_SYNC;
        p->m_options.AutoStartDelay = delay;
        p->m_options.AutoUnattended = true;
        if (change)
            change(p->m_options);
    }
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(SaveJobsGroupsOptionsAccounts(s, CStringW(), u"test", true, false, e, t)) << Utf8(t);
}

class RunnerStep : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrInstallEngineSteps();
        for (const char* side : {"l1", "r1", "r2"})
            std::filesystem::create_directories(m_profile.Path(side));
        std::ofstream(m_profile.Path("l1/a.txt")) << "one";
        NerMainLog().SetFolder(W(Profile()));
        NerMainLog().SetPrefix(CStringW(u"RunnerLocal"), true, true);
        g_bUnattendedRunner = true;
        g_tProgramStart = runnertest::Now().load();
        // The main program of the session reads the user's own table.
        NerRegWriteDword(1, HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, u"LocalRunner");
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(KrCreateSharedRunState(false, e, t)) << Utf8(t);
        KrSettings().AddListener(&KrRunnerProgress());
        KrInstallRunnerSinkHooks();
    }
    void TearDown() override {
        KrWaitJobs();
        KrSettings().RemoveListener(&KrRunnerProgress());
        KrSettings().DeleteAllJobs();
        // The list the runner read was this test's.
        KrSettings().m_sJobListFile.Empty();
        KrCloseSharedRunState();
        NerMainLog().CloseFile(false);
        RunnerTest::TearDown();
    }
    // One tick of the frame's timer, then the end of the runs it started.
    void Tick(int64_t seconds = 1) {
        runnertest::Now() += seconds;
        GuiControlCenterRunnerStep(m_frame);
        ASSERT_TRUE(jobstest::WaitFor([] {
            for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
                if (KrSettings().GetJobAt(i)->IsWorkerRunning())
                    return false;
            return true;
        }));
    }
    CSyncJobFromList* Live(const char16_t* name) { return KrSettings().FindJobByName(CStringW(name)); }
    std::string L(const char* rel) { return m_profile.Path(rel); }

    RecordingFrame m_frame;
};

TEST_F(RunnerStep, AnUnattendedJobRunsOnItsTriggerAndFollowsTheMainProgramsChanges) {
    SaveList({{"J1", {L("l1"), L("r1")}}});
    Tick();
    ASSERT_NE(Live(u"J1"), nullptr);
    EXPECT_TRUE(Live(u"J1")->m_bUnderRunner.load());
    // The start trigger waits its delay on the job list's clock.
    Tick(30);
    EXPECT_FALSE(std::filesystem::exists(L("r1/a.txt")));
    Tick(31);
    Tick();
    EXPECT_TRUE(std::filesystem::exists(L("r1/a.txt")));
    EXPECT_EQ(Live(u"J1")->GetRunState(), RUN_state_sync_done) << Logs();
    EXPECT_TRUE(m_frame.timerOn);
    // The default AutoJobQuantSec.
    EXPECT_EQ(m_frame.periods.back(), 3000u);
    const std::string logs = Logs();
    EXPECT_NE(logs.find("KrGuiJobRunner: reading updated Jobs-Groups from "), std::string::npos);
    EXPECT_NE(logs.find("New Job went to Runner: J1"), std::string::npos);
    EXPECT_NE(logs.find("KrTellJobToAutoStart: Job is starting: J1"), std::string::npos);

    // The main program moves the job's right side: the runner takes the new definition.
    SaveList({{"J1", {L("l1"), L("r2")}}}, 0);
    Tick();
    EXPECT_NE(Logs().find("Runner Changing Existing Job: J1: "), std::string::npos);
    EXPECT_NE(Utf8(Live(u"J1")->GetSideUrl(1)).find("/r2"), std::string::npos);
    Tick();
    EXPECT_EQ(KrSettings().GetJobCount(), 1);

    // Deleted in the main program: stopped and dropped.
    SaveList({});
    Tick();
    EXPECT_EQ(Live(u"J1"), nullptr);
    EXPECT_EQ(KrSettings().GetJobCount(), 0);
    EXPECT_NE(Logs().find("Runner is Deleting Job J1"), std::string::npos);
}

// The main program's view of the table: it loads the list and polls the table once.
TEST(RunnerTableChild, DISABLED_MainProgram) {
    if (jobstest::Role() == nullptr)
        GTEST_SKIP() << "started by the cross-process tests only";
    NER::g_sProfileFolder = W(std::getenv("KR_JOBS_TEST_PROFILE"));
    NER::g_bMainWindowProgram = true;
    CKorvelanSettings settings;
    DWORD e = 0;
    CStringW t;
    if (!LoadJobsGroupsOptions(settings, false, false, e, t))
        ::_exit(10);
    KrPollSharedRunState(settings);
    CSyncJobFromList* pJob = settings.FindJobByName(CStringW(u"J1"));
    jobstest::TellParent(pJob == nullptr ? 'x' : static_cast<char>('A' + pJob->GetRunState()));
    ::_exit(0);
}

TEST_F(RunnerStep, TheRunStateTableReadsAsTheMainProgramReadsIt) {
    SaveList({{"J1", {L("l1"), L("r1")}}}, 0);
    Tick();
    Tick();
    ASSERT_TRUE(std::filesystem::exists(L("r1/a.txt")));
    const int32_t state = Live(u"J1")->GetRunState();
    ASSERT_EQ(state, RUN_state_sync_done);
    ::setenv("KR_JOBS_TEST_PROFILE", Profile().c_str(), 1);
    {
        jobstest::Child main("RunnerTableChild.DISABLED_MainProgram", "main");
        EXPECT_EQ(main.Hear(), 'A' + state);
        EXPECT_EQ(main.Wait(), 0);
    }
    // A deleted job's record goes with it.
    SaveList({});
    Tick();
    SaveList({{"J1", {L("l1"), L("r1")}}}, 3600);
    {
        jobstest::Child main("RunnerTableChild.DISABLED_MainProgram", "main");
        EXPECT_EQ(main.Hear(), 'A' + RUN_state_not_analyzed);
        EXPECT_EQ(main.Wait(), 0);
    }
    ::unsetenv("KR_JOBS_TEST_PROFILE");
}

TEST_F(RunnerStep, TheShutdownSignalClosesTheRunnerAndStartsTheWaiterWhenAnInstallAsksForIt) {
    SaveList({{"J1", {L("l1"), L("r1")}}}, 3600);
    Tick();
    KrSharedCounter signal(KrShutDownSignalName());
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrRaiseShutDownSignal(signal, e, t)) << Utf8(t);
    // Without ServerInstallNow nothing starts.
    Tick();
    EXPECT_EQ(m_frame.closes, std::vector<UINT_PTR>{kKrCloseByShutdownSignal});
    EXPECT_TRUE(m_record.started.empty());
    NerRegWriteDword(1, HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrServerInstallNowName);
    Tick();
    ASSERT_EQ(m_record.started.size(), 1u) << Logs();
    EXPECT_EQ(m_record.started[0].parameters, "/wait-for-update");
    CStringW temp;
    ASSERT_TRUE(NerGetTempFolder(temp, e, t));
    EXPECT_EQ(m_record.started[0].program, Utf8(temp) + "/kr-waiter");
    EXPECT_TRUE(std::filesystem::exists(Utf8(temp) + "/kr-waiter"));
    // A start that fails is told in the timed box.
    m_record.startFails = true;
    Tick();
    ASSERT_FALSE(m_frame.boxes.empty());
    EXPECT_EQ(m_frame.boxes.back(), "Cannot Run Waiter: no such program");
    EXPECT_NE(Logs().find("=== Kr-Runner MainFrame got ShutDown signal via mutex dwServerInstallNow=1"),
              std::string::npos);
}

TEST_F(RunnerStep, ThePlainFrameEndsAfterTheWaitForItsJobs) {
    SaveList({{"J1", {L("l1"), L("r1")}}}, 0);
    std::vector<int64_t> sleeps;
    CKrRunnerPlainFrame frame([&](int64_t s) {
        sleeps.push_back(s);
        runnertest::Now() += s;
    }, nullptr);
    // The first step comes three seconds after the frame was made.
    EXPECT_EQ(frame.DueTime(), runnertest::Now().load() + 3);
    ASSERT_TRUE(frame.RunOnce());
    EXPECT_EQ(sleeps, std::vector<int64_t>{3});
    ASSERT_NE(Live(u"J1"), nullptr);
    KrSharedCounter signal(KrShutDownSignalName());
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrRaiseShutDownSignal(signal, e, t)) << Utf8(t);
    EXPECT_EQ(frame.RunMessageLoop(), 0);
    EXPECT_TRUE(frame.IsClosed());
    EXPECT_EQ(frame.CloseReason(), kKrCloseByShutdownSignal);
    // The run the first step started (stopped by the shutdown) ended before the runner did.
    EXPECT_FALSE(Live(u"J1")->IsBusy());
    EXPECT_FALSE(Live(u"J1")->IsWorkerRunning());
    const std::string logs = Logs();
    const size_t wait = logs.find("+++ Wait Jobs");
    ASSERT_NE(wait, std::string::npos);
    const size_t job = logs.find("Waiting for job J1", wait);
    ASSERT_NE(job, std::string::npos);
    EXPECT_NE(logs.find("--- Wait Jobs", job), std::string::npos);
    g_bShuttingDown = false;
}

TEST_F(RunnerStep, AFailedRunEndsWithItsErrorAndASuccessfulOneWithTheNameAlone) {
    SaveList({{"J1", {L("l1"), L("r1")}}, {"J2", {L("missing"), L("r2")}}}, 0);
    Tick();
    Tick();
    ASSERT_TRUE(std::filesystem::exists(L("r1/a.txt")));
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Job FINISHED: J1\r\n"), std::string::npos) << logs;
    const size_t failed = logs.find("Job FINISHED: J2: ERROR=");
    ASSERT_NE(failed, std::string::npos) << logs;
    EXPECT_NE(logs.substr(failed, logs.find('\n', failed) - failed).find("missing"), std::string::npos)
        << logs.substr(failed, 200);
}

// A run that met an SSH server for the first time stored its host key: the runner, whose runs
// have no window, says so with the key's fingerprint in its timed box at the next step, once;
// a later run, the key known, shows none.
TEST_F(RunnerStep, AFirstContactWithAnSshServerIsShownInTheTimedBoxOnce) {
    if (::access("/usr/sbin/sshd", X_OK) != 0)
        GTEST_SKIP() << "no sshd here (tools/install-deps installs openssh-server)";
    KrFileSysDone();
    KrFsPrototypeMakers makers;
    KrAddLocalFileSysMaker(makers);
    KrAddSftpFileSysMaker(makers);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
    sshtest::PrivateSshd sshd{"kr-runner-sshd"};
    ASSERT_EQ(0, ::mkdir(sshd.Path("store").c_str(), 0755));
    sshd.AuthorizeKey(keytest::Key("rsa", 2048));
    ASSERT_TRUE(sshd.Start()) << "sshd did not start";
    const std::string fingerprint = sshd.Key("rsa")->Fingerprint();
    const passwd* pw = ::getpwuid(::geteuid());
    const std::string user = pw != nullptr ? pw->pw_name : "root";
    SaveList({{"S1", {L("l1"), L("r1")}}}, 0, [&](CJobOptions& o) {
        KrConnectInfo& right = o.Side2.m_Eff_Conn;
        right.m_sUrl = W("sftp://127.0.0.1:" + std::to_string(sshd.Port()) + sshd.Path("store"));
        right.m_sUserID = W(user);
        right.m_sPvtKeyPath = W(keytest::Key("rsa", 2048).openssh);
    });
    for (int i = 0; i < 5 && !std::filesystem::exists(sshd.Path("store/a.txt")); ++i)
        Tick();
    ASSERT_TRUE(std::filesystem::exists(sshd.Path("store/a.txt"))) << Logs();
    ASSERT_NE(Live(u"S1"), nullptr);
    Tick();
    EXPECT_EQ(Live(u"S1")->GetRunState(), RUN_state_sync_done) << Utf8(Live(u"S1")->m_sRunError);
    const std::string shown = "Job 'S1':\r\nR: You connected to this SFTP server for the first time, so "
                              "Korvelan stores its Host Key " +
                              fingerprint;
    EXPECT_EQ(m_frame.boxes, std::vector<std::string>{shown});
    Tick();
    EXPECT_EQ(m_frame.boxes.size(), 1u) << "shown once";

    // Another run over the same server: its key is known.
    Live(u"S1")->m_nRunRequest = KR_REQUEST_ANALYZE_SYNC;
    ASSERT_TRUE(KrTellJobToAutoStart(Live(u"S1")));
    ASSERT_TRUE(Live(u"S1")->WaitWorkerThread(60000));
    EXPECT_TRUE(Live(u"S1")->m_bRunSucceeded.load()) << Utf8(Live(u"S1")->m_sRunError);
    Tick();
    Tick();
    EXPECT_EQ(m_frame.boxes.size(), 1u) << testing::PrintToString(m_frame.boxes);
}

} // namespace
