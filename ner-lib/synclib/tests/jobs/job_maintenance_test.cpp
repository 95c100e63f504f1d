// Job-list maintenance: the sync library's options, the common-folder rule and its texts, the
// dispatcher of queued runs and its limits, the last run times and the daily clean-up.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrSecrets.h"
#include "krfilesys/local/WinFileSys.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::AddJob;
using jobstest::Utf8;

class Maintenance : public ::testing::Test {
protected:
    // The folders are resolved by the file systems of their URLs, as the programs register them.
    void SetUp() override {
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
    }
    void TearDown() override { NER::KrFileSysDone(); }

    CSyncJobFromList* Job(const CStringW& name, const std::string& left, const std::string& right) {
        return AddJob(m_settings, name, 0, m_profile.Url(left), m_profile.Url(right));
    }

    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
};

TEST_F(Maintenance, TheSyncLibraryGetsTheProgramOptions) {
    ProgramOptions& o = m_settings.m_ProgOptions;
    o.m_bGroupSimilarLogLines = false;
    o.m_bUseSmtpToEmail = false;
    o.m_nRetainLogsDays = 3;
    o.m_nSaveMonths_OldGens = 24;
    o.m_bWarn_TimeOutOfRange = true;
    o.m_sCompareProgram = u"/usr/bin/meld";
    o.m_bSavePasswordsLocalEncrd = true;
    o.m_SmtpServer.Host = u"smtp.example.org";
    const bool before = NER::KrGetSavePasswordsLocalEncrd();
    KrSetSyncLibOptsFromGlobal(m_settings);
    EXPECT_FALSE(NER::g_SyncLibOptions.m_bGroupSimilarLogLines);
    EXPECT_FALSE(NER::g_SyncLibOptions.m_bUseSmtpToEmail);
    EXPECT_EQ(Utf8(NER::g_SyncLibOptions.m_SmtpServer.Host), "smtp.example.org");
    EXPECT_EQ(NER::g_SyncLibOptions.m_nRetainLogsDays, 3);
    EXPECT_EQ(NER::g_SyncLibOptions.m_nSaveMonths_OldGens, 24);
    EXPECT_TRUE(NER::g_SyncLibOptions.m_bWarn_TimeOutOfRange);
    EXPECT_EQ(Utf8(NER::g_SyncLibOptions.m_sCompareProgram), "/usr/bin/meld");
    EXPECT_EQ(Utf8(NER::g_SyncLibOptions.m_sProfileFolder), m_profile.ProfilePath());
    EXPECT_TRUE(NER::KrGetSavePasswordsLocalEncrd());
    EXPECT_EQ(NER::g_pfnCanRunJob.load(), &KrCheckCommonFolderJobs);
    CSyncJob job;
    job.m_options.Side1.m_Eff_Conn.m_sUrl = u"file:///x";
    job.m_options.Side2.m_Eff_Conn.m_sUrl = u"file:///y";
    EXPECT_EQ(Utf8(NER::g_KrSyncPassHooks.CompareOptionsText(job)).rfind("/x <-> /y", 0), 0u);
    NER::KrSetSavePasswordsLocalEncrd(before);
}

// A and B share a folder (B's left lies inside A's left); C has folders of its own.
TEST_F(Maintenance, TheCommonFolderRule) {
    CSyncJobFromList* a = Job(u"A", "data/a", "out/a");
    CSyncJobFromList* b = Job(u"B", "data/a/sub", "out/b");
    CSyncJobFromList* c = Job(u"C", "data/c", "out/c");
    EXPECT_TRUE(a->HasCommonFolder(b));
    EXPECT_TRUE(b->HasCommonFolder(a));
    EXPECT_FALSE(a->HasCommonFolder(c));
    EXPECT_FALSE(a->HasCommonFolder(a));
    CSyncJobFromList* self = Job(u"Self", "nest", "nest/inner");
    EXPECT_TRUE(self->HasCommonFolder(self)) << "its own two sides overlap";

    const std::string running =
        "Job B has common folder with this job and it is now running. Let it finish first";
    const std::string syncing =
        "Job B has common folder with this job and it is now syncing. Let it finish first";
    const std::string forSync =
        "Job B has common folder with this job and it is now analyzing for sync. Let it finish first";
    const struct {
        int32_t state;
        int32_t kind;
        bool willChange;
        std::string refusal; // empty: allowed
    } cases[] = {
        {RUN_state_sync_running, 0, false, syncing},
        {RUN_state_sync_paused, 0, false, syncing},
        {RUN_state_analyze_running, KR_REQUEST_ANALYZE_SYNC, false, forSync},
        {RUN_state_analyze_paused, KR_REQUEST_ANALYZE_SYNC, false, forSync},
        {RUN_state_analyze_running, KR_REQUEST_ANALYZE, false, ""},
        {RUN_state_analyze_running, KR_REQUEST_NONE, false, ""},
        {RUN_state_analyze_running, KR_REQUEST_NONE, true, running},
        {RUN_state_sync_running, 0, true, running},
        {RUN_state_analyze_done, 0, true, ""},
        {RUN_state_spop_running, 0, true, ""}, // busy only through its thread
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.state) + "/" + std::to_string(t.kind) + "/" +
                     std::to_string(t.willChange));
        b->m_run_state = t.state;
        b->m_nCurRunKind = t.kind;
        a->m_bHasRun = false;
        CStringW sErr;
        EXPECT_EQ(KrCheckCommonFolderJobs(a, t.willChange, sErr), t.refusal.empty());
        EXPECT_EQ(Utf8(sErr), t.refusal);
        // A refused run was held back, and the automatic runs may retry it.
        EXPECT_EQ(a->m_bHasRun.load(), !t.refusal.empty());
    }
    b->m_run_state = RUN_state_sync_running;
    CStringW sErr;
    EXPECT_TRUE(KrCheckCommonFolderJobs(c, true, sErr)) << "no common folder";
    CSyncJob stray;
    EXPECT_TRUE(KrCheckCommonFolderJobs(&stray, true, sErr)) << "a job of no list";
}

// The starter of the window program: the request becomes the current-run kind.
struct Starter {
    std::vector<std::string> started;
    bool operator()(CSyncJobFromList* job) {
        started.push_back(Utf8(job->m_options.Name));
        job->m_nCurRunKind = job->m_nRunRequest.load();
        job->m_nRunRequest = KR_REQUEST_NONE;
        return true;
    }
};

void Queue(CSyncJobFromList* job) {
    job->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE_SYNC, u"Periodic Timer", false, 0);
}

TEST_F(Maintenance, TheDispatcherKeepsToItsLimit) {
    CSyncJobFromList* busy = Job(u"Busy", "b/l", "b/r");
    std::vector<CSyncJobFromList*> queued;
    for (int i = 1; i <= 4; ++i)
        queued.push_back(Job(jobstest::W("Q" + std::to_string(i)), "q" + std::to_string(i) + "/l",
                             "q" + std::to_string(i) + "/r"));
    busy->m_run_state = RUN_state_sync_running;
    const struct {
        int32_t parallel;
        bool shuttingDown;
        size_t starts;
    } cases[] = {{0, false, 0}, {1, false, 0}, {3, false, 2}, {3, true, 0}, {5, false, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parallel) + (c.shuttingDown ? " shutting down" : ""));
        for (CSyncJobFromList* q : queued) {
            q->m_nCurRunKind = KR_REQUEST_NONE;
            q->m_run_state = RUN_state_not_analyzed;
            q->m_nRunRequest = KR_REQUEST_NONE;
            Queue(q);
        }
        m_settings.m_ProgOptions.m_nParallelAutoJobs = c.parallel;
        NER::g_bShuttingDown = c.shuttingDown;
        Starter starter;
        bool none = false;
        CSyncJobFromList::StartRequestedJobs(m_settings, nullptr, std::ref(starter), none);
        EXPECT_EQ(starter.started.size(), c.starts);
    }
    // While shutting down the queued runs go one at a time, whatever the option says.
    NER::g_bShuttingDown = true;
    busy->m_run_state = RUN_state_sync_done;
    for (CSyncJobFromList* q : queued) {
        q->m_nCurRunKind = KR_REQUEST_NONE;
        q->m_run_state = RUN_state_requested;
    }
    Starter starter;
    bool none = true;
    CSyncJobFromList::StartRequestedJobs(m_settings, nullptr, std::ref(starter), none);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"Q1"}));
    EXPECT_FALSE(none);
}

TEST_F(Maintenance, QueuedJobsWithACommonFolderTakeTurns) {
    CSyncJobFromList* first = Job(u"First", "shared", "one");
    CSyncJobFromList* second = Job(u"Second", "shared/inner", "two");
    CSyncJobFromList* robot = Job(u"Robot", "robot/l", "robot/r");
    robot->m_options.AutoUnattended = true; // the runner's job
    Queue(first);
    Queue(second);
    Queue(robot);
    m_settings.m_ProgOptions.m_nParallelAutoJobs = 2;
    Starter starter;
    bool none = true;
    CSyncJobFromList::StartRequestedJobs(m_settings, nullptr, std::ref(starter), none);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"First"}));
    CSyncJobFromList::StartRequestedJobs(m_settings, nullptr, std::ref(starter), none);
    EXPECT_EQ(starter.started.size(), 1u) << "Second waits while First runs";
    EXPECT_TRUE(none);
    first->m_run_state = RUN_state_sync_done;
    CSyncJobFromList::StartRequestedJobs(m_settings, first, std::ref(starter), none);
    EXPECT_EQ(first->m_nCurRunKind.load(), KR_REQUEST_NONE);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(robot->GetRunState(), RUN_state_requested) << "a runner's job is not started here";
}

TEST_F(Maintenance, AfterAFinishedJobTheScanBeginsWithTheNext) {
    std::vector<CSyncJobFromList*> jobs;
    for (const char* name : {"J0", "J1", "J2", "J3"})
        jobs.push_back(Job(jobstest::W(name), std::string(name) + "/l", std::string(name) + "/r"));
    for (int i : {0, 2, 3})
        Queue(jobs[i]);
    jobs[1]->m_nCurRunKind = KR_REQUEST_ANALYZE;
    Starter starter;
    bool none = false;
    CSyncJobFromList::StartRequestedJobs(m_settings, jobs[1], std::ref(starter), none);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"J2"}));
    for (CSyncJobFromList* j : jobs)
        j->m_nCurRunKind = KR_REQUEST_NONE;
    CSyncJobFromList::StartRequestedJobs(m_settings, jobs[2], std::ref(starter), none);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"J2", "J3"}));
    for (CSyncJobFromList* j : jobs)
        j->m_nCurRunKind = KR_REQUEST_NONE;
    CSyncJobFromList::StartRequestedJobs(m_settings, jobs[3], std::ref(starter), none);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"J2", "J3", "J0"})) << "round again from the first";
}

TEST_F(Maintenance, ResetRunRequestsOfEveryJob) {
    CSyncJobFromList* a = Job(u"A", "a/l", "a/r");
    CSyncJobFromList* b = Job(u"B", "b/l", "b/r");
    Queue(a);
    Queue(b);
    b->m_run_state = RUN_state_sync_running;
    EXPECT_EQ(KrResetRunRequestsForAllJobs(m_settings), 2);
    EXPECT_EQ(a->GetRunState(), RUN_state_not_analyzed);
    EXPECT_EQ(a->m_nRunRequest.load(), KR_REQUEST_NONE);
    EXPECT_EQ(b->GetRunState(), RUN_state_sync_running) << "a busy job keeps its state";
    EXPECT_EQ(b->m_nRunRequest.load(), KR_REQUEST_NONE);
}

int64_t g_now = 0;
int64_t TestClock() {
    return g_now;
}

TEST_F(Maintenance, LastRunTimesLiveInTheUsersRegistry) {
    NER::KrSetJobsClockForTesting(&TestClock);
    g_now = (int64_t{1} << 32) + 5;
    CSyncJobFromList* job = Job(u"Kept", "k/l", "k/r");
    job->SaveLastRunTime();
    EXPECT_EQ(job->m_tLastRunTime.load(), g_now);
    CSyncJobFromList again;
    again.SetName(u"Kept");
    again.LoadLastRunTime(false);
    EXPECT_EQ(again.m_tLastRunTime.load(), 5) << "32 bits are kept";
    again.m_tLastRunTime = 77;
    again.LoadLastRunTime(false);
    EXPECT_EQ(again.m_tLastRunTime.load(), 77) << "a known time is not read again";
    again.LoadLastRunTime(true);
    EXPECT_EQ(again.m_tLastRunTime.load(), 5);

    // Without a name, or with one the job list would never let in, the time stays in memory and
    // reaches no key.
    CSyncJobFromList nameless;
    nameless.SaveLastRunTime();
    EXPECT_EQ(nameless.m_tLastRunTime.load(), g_now);
    CSyncJobFromList nested;
    nested.m_options.Name = u"..\\..\\Policies";
    nested.SaveLastRunTime();
    CSafeRegKey key;
    CStringW sErr;
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan\\Jobs\\..", sErr));
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Policies", sErr));
}

void WriteOld(const std::string& path, int daysAgo) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "log";
    const time_t then = ::time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
    struct timeval times[2] = {{then, 0}, {then, 0}};
    ::utimes(path.c_str(), times);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

TEST_F(Maintenance, TheCleanUpRunsOnceADayUnlessForced) {
    NER::KrSetJobsClockForTesting(&TestClock);
    g_now = ::time(nullptr);
    const std::string profile = m_profile.ProfilePath();
    WriteOld(profile + "/old.log", 10);
    WriteOld(profile + "/new.log", 1);
    WriteOld(profile + "/_mirrors_/side/Korvelan-old.log", 10);
    WriteOld(profile + "/Mirrors/x/anything.dat", 0);
    WriteOld(profile + "/_krdata_mirrors_/y/z.dat", 0);
    KrCleanUpOldLogsAndMirrors(false);
    EXPECT_FALSE(Exists(profile + "/old.log"));
    EXPECT_TRUE(Exists(profile + "/new.log"));
    EXPECT_FALSE(Exists(profile + "/_mirrors_/side/Korvelan-old.log"));
    EXPECT_FALSE(Exists(profile + "/Mirrors"));
    EXPECT_FALSE(Exists(profile + "/_krdata_mirrors_"));
    DWORD stamp = 0;
    NerRegReadDword(stamp, HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", u"CleanUpTime");
    EXPECT_EQ(stamp, static_cast<DWORD>(g_now));

    // Asked again within 23 hours: nothing happens; forced: it runs.
    WriteOld(profile + "/older.log", 10);
    g_now += 22 * 3600;
    KrCleanUpOldLogsAndMirrors(false);
    EXPECT_TRUE(Exists(profile + "/older.log"));
    KrCleanUpOldLogsAndMirrors(true);
    EXPECT_FALSE(Exists(profile + "/older.log"));
    g_now += 2 * 3600;
    WriteOld(profile + "/oldest.log", 10);
    KrCleanUpOldLogsAndMirrors(false);
    EXPECT_FALSE(Exists(profile + "/oldest.log"));

    // A stored time ahead of the clock (set back) does not block it, and the clock's time is kept.
    NerRegWriteDword(static_cast<DWORD>(g_now + 86400), HKEY_CURRENT_USER,
                     u"Software\\Nerin Systems\\Korvelan", u"CleanUpTime");
    WriteOld(profile + "/late.log", 10);
    KrCleanUpOldLogsAndMirrors(false);
    EXPECT_FALSE(Exists(profile + "/late.log"));
    NerRegReadDword(stamp, HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", u"CleanUpTime");
    EXPECT_EQ(stamp, static_cast<DWORD>(g_now));
}

} // namespace
