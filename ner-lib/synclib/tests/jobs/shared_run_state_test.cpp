// The shared run state: object names from the profile's hash, the table's records as the
// programs write, take over and remove them, the poll of the window program, the running-job
// counter and the shutdown signal; two processes on one profile, and another user who can
// neither open the table nor raise the signal.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "platform/namedobj.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/tests/support/sync_test_util.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::AddJob;
using jobstest::RecordingListener;
using jobstest::Utf8;
using jobstest::W;

// The table as another program sees it: opened on its own.
struct RawTable {
    CSharedMemory memory;
    bool Open(bool bGlobal, bool bCreate = false) {
        DWORD eErr = 0;
        CStringW sErr;
        return memory.ConnectCreatorOnly(KrSharedRunStateName(bGlobal), kKrRunStateTableSize, !bCreate, eErr,
                                         sErr);
    }
    uint8_t* Record(int i) const {
        return static_cast<uint8_t*>(memory.GetView()) + static_cast<size_t>(i) * kKrRunStateRecordSize;
    }
    std::string Name(int i) const { return reinterpret_cast<const char*>(Record(i)); }
    int32_t Int(int i, int offset) const {
        int32_t v;
        std::memcpy(&v, Record(i) + offset, 4);
        return v;
    }
    std::string Text(int i) const { return reinterpret_cast<const char*>(Record(i) + kKrRunStateTextOffset); }
    void SetName(int i, const char* name) const {
        std::memset(Record(i), 0, kKrRunStateNameBytes);
        std::memcpy(Record(i), name, std::strlen(name));
    }
};

class SharedRunState : public ::testing::Test {
protected:
    void TearDown() override { KrCloseSharedRunState(); }

    // This process as the runner: it made the table and runs the jobs given.
    void BeRunner() {
        NER::g_bUnattendedRunner = true;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrCreateSharedRunState(true, eErr, sErr)) << Utf8(sErr);
    }
    CSyncJobFromList* RunnerJob(const CStringW& name) {
        CSyncJobFromList* job = AddJob(m_settings, name);
        job->m_bUnderRunner = true;
        job->m_options.AutoUnattended = true;
        return job;
    }

    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
};

TEST_F(SharedRunState, NamesComeFromTheProfilesHash) {
    const std::string tag = Utf8(KrProfileObjectTag());
    ASSERT_EQ(tag.size(), 32u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    EXPECT_EQ(Utf8(KrSharedRunStateName(true)), "Global\\KrSharedJobRunState-" + tag);
    EXPECT_EQ(Utf8(KrSharedRunStateName(false)), "KrSharedJobRunState-" + tag);
    EXPECT_EQ(Utf8(KrRunnerInstanceName(true)), "Global\\{B26B00DA-2E5D-4CF2-83C5-911198C0F000}-" + tag);
    EXPECT_EQ(Utf8(KrRunnerInstanceName(false)), "Global\\{B26B00DA-2E5D-4CF2-83C5-911198C0F001}-" + tag);
    EXPECT_EQ(Utf8(KrProgramInstanceMutexName(false)), "Local\\{B26B00DA-2E5D-4CF2-83C5-911198C0F009}");
    EXPECT_EQ(Utf8(KrProgramInstanceName(true)), "{B26B00DA-2E5D-4CF2-83C5-911198C0F00A}");
    EXPECT_EQ(Utf8(KrShutDownSignalName()), "Global\\WwXffxCznd-7P6V-18Z3-073579R3B444-" + tag);
    EXPECT_EQ(Utf8(KrRunJobCountName()), "Global\\KrRunJobCount-2E5D-83C5-911198C0F009-" + tag);
    EXPECT_EQ(Utf8(KrRunJobCountMutexName()), "Global\\KrRunJobCnt-" + tag);
    const CStringW mine = NER::g_sProfileFolder;
    NER::g_sProfileFolder = mine + u"-other";
    EXPECT_NE(Utf8(KrProfileObjectTag()), tag) << "another profile meets other objects";
    NER::g_sProfileFolder = mine;
}

// Programs of this and other versions meet at these names: the tag is the SHA-256 of the profile
// folder's UTF-8 path, its first 16 bytes in lower-case hexadecimal.
TEST_F(SharedRunState, TheTagIsTheStartOfThePathsSha256) {
    const CStringW mine = NER::g_sProfileFolder;
    NER::g_sProfileFolder = u"/home/ana/.korvelan";
    EXPECT_EQ(Utf8(KrProfileObjectTag()), "7c10d79da8468b2f93f17edea181225b");
    NER::g_sProfileFolder = mine;
}

// Every run names the profile's objects; doing so leaves OpenSSL unstarted, so the configuration
// named after it still rules the first digest (here refusing it).
TEST_F(SharedRunState, DISABLED_NamingTheObjectsLeavesTheCipherLibraryUnstarted) {
    EXPECT_EQ(Utf8(KrProfileObjectTag()).size(), 32u);
    EXPECT_FALSE(KrSharedRunStateName(true).IsEmpty());
    ASSERT_TRUE(crypttest::NameLateConfiguration());
    EXPECT_EQ(std::string(NerMd5Hex("abc", 3).GetString()), "") << "OpenSSL had started before its configuration was named";
}

TEST(SharedRunStateNames, NamingTheObjectsLeavesTheCipherLibraryUnstarted) {
    crypttest::RunInFreshProcess("SharedRunState.DISABLED_NamingTheObjectsLeavesTheCipherLibraryUnstarted");
}

TEST_F(SharedRunState, ALongNameIsCutAtACharacterAndKeepsItsOwnRecord) {
    EXPECT_EQ(std::string(KrRunStateRecordName(u"Docs").GetString()), "Docs");
    const CStringW fits(u'a', 99);
    EXPECT_EQ(KrRunStateRecordName(fits).GetLength(), 99);
    // Forty three-byte characters: 120 bytes.
    CStringW cjk(u'\x6587', 39);
    const CStringW one = cjk + u"\x4E00";
    const CStringW two = cjk + u"\x4E8C";
    const CStringA a = KrRunStateRecordName(one);
    const CStringA b = KrRunStateRecordName(two);
    EXPECT_LE(a.GetLength(), 99);
    EXPECT_NE(std::string(a.GetString()), std::string(b.GetString()));
    // Valid UTF-8: no character was cut.
    EXPECT_EQ(std::string(NER::NerWideToUtf8(NER::NerUtf8ToWide(a)).GetString()), std::string(a.GetString()));
    EXPECT_EQ(std::string(a.GetString()).find('~'), 90u) << "thirty whole characters";
    CStringW upper(u'A', 120), lower(u'a', 120);
    EXPECT_EQ(NER::NerUtf8ToWide(KrRunStateRecordName(upper))
                  .CompareNoCase(NER::NerUtf8ToWide(KrRunStateRecordName(lower)).GetString()),
              0)
        << "a record still matches its job without regard to case";
}

TEST_F(SharedRunState, RecordsArePublishedAndRemovedAsATerminatedPrefix) {
    BeRunner();
    RawTable raw;
    ASSERT_TRUE(raw.Open(true));
    CSyncJobFromList* a = RunnerJob(u"A");
    CSyncJobFromList* b = RunnerJob(u"B");
    CSyncJobFromList* c = RunnerJob(u"C");
    for (CSyncJobFromList* job : {a, b, c})
        KrPublishRunState(job, false, false);
    EXPECT_EQ(raw.Name(0), "A");
    EXPECT_EQ(raw.Name(1), "B");
    EXPECT_EQ(raw.Name(2), "C");
    EXPECT_EQ(b->m_nRunStateSlot.load(), 1);
    KrRemoveFromSharedRunState(b);
    EXPECT_EQ(raw.Name(0), "A");
    EXPECT_EQ(raw.Name(1), "C");
    EXPECT_EQ(raw.Name(2), "");
    EXPECT_EQ(b->m_nRunStateSlot.load(), -1);
    // C's remembered slot now holds nothing of C's: the scan finds it again.
    EXPECT_EQ(c->m_nRunStateSlot.load(), 2);
    c->m_run_state = RUN_state_sync_running;
    KrPublishRunState(c, false, false);
    EXPECT_EQ(c->m_nRunStateSlot.load(), 1);
    EXPECT_EQ(raw.Record(1)[100], RUN_state_sync_running);
    EXPECT_EQ(raw.Name(2), "");
    KrRemoveFromSharedRunState(a);
    KrRemoveFromSharedRunState(c);
    EXPECT_EQ(raw.Name(0), "");
}

TEST_F(SharedRunState, AJobFindsItsRecordWithoutRegardToCase) {
    BeRunner();
    RawTable raw;
    ASSERT_TRUE(raw.Open(true));
    struct Case {
        const char* record; // UTF-8, in record 0
        const char16_t* job;
        bool same;
    };
    const std::string long99(99, 'q');
    const Case cases[] = {
        {"Docs Backup", u"DOCS backup", true},
        {"Docs", u"docs", true},
        {"Alpha", u"Alph", false},
        {"Alpha", u"Alphab", false},
        {"Alpha", u"Alpha ", false},
        {"A-1", u"a_1", false},
        {"\xC3\x9Cn\xC3\xAF J\xC3\xB6" "b", u"\u00FCN\u00CF j\u00D6B", true}, // non-ASCII letters fold too
        {"\xC3\x9Cn\xC3\xAF", u"Uni", false},
        {"Uni", u"\u00DCni", false},
        {long99.c_str(), nullptr, true}, // the longest name kept whole, in upper case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        raw.SetName(0, c.record);
        raw.SetName(1, "");
        CStringW name = c.job != nullptr ? CStringW(c.job) : CStringW(u'Q', 99);
        CSyncJobFromList* job = RunnerJob(name);
        KrPublishRunState(job, false, false);
        EXPECT_EQ(job->m_nRunStateSlot.load(), c.same ? 0 : 1);
        raw.SetName(0, "");
        raw.SetName(1, "");
    }
}

// A program's publication goes to the table the window program made under the name the
// registry's LocalRunner word gives, never to one under the other name; while neither exists
// the registry is not even looked at, though the publication is made at every step of a run.
TEST_F(SharedRunState, APublicationFindsTheWindowProgramsTableByTheRegistryAndLooksNoFurtherWithoutOne) {
    const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";
    NerRegWriteDword(0, HKEY_LOCAL_MACHINE, kKey, u"LocalRunner");
    const std::string keyFolder = std::string(::getenv("KR_PLATFORM_ROOT")) +
                                  "/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan";
    ASSERT_TRUE(std::filesystem::is_directory(keyFolder)) << keyFolder;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, keyFolder.c_str(), IN_OPEN), 0);
    const auto opens = [&] {
        int n = 0;
        alignas(struct inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(struct inotify_event)) +
                                                 reinterpret_cast<struct inotify_event*>(buffer + at)->len)
                ++n;
        return n;
    };
    CSyncJobFromList* job = AddJob(m_settings, u"Docs");
    for (int i = 0; i < 3; ++i)
        KrPublishRunState(job, false, false);
    EXPECT_EQ(opens(), 0) << "the registry was read with no table to open";
    EXPECT_EQ(job->m_nRunStateSlot.load(), -1);

    struct Case {
        DWORD localRunner;
        bool globalTable, userTable;
        int written; // 1: the global table, 2: the user's, 0: none
    };
    const Case cases[] = {
        {0, true, false, 1}, {0, true, true, 1}, {0, false, true, 0},
        {1, false, true, 2}, {1, true, true, 2}, {1, true, false, 0},
    };
    const std::string key = KrRunStateRecordName(u"Docs").GetString();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "LocalRunner " << c.localRunner << ", tables " << c.globalTable << c.userTable);
        NerRegWriteDword(c.localRunner, HKEY_LOCAL_MACHINE, kKey, u"LocalRunner");
        RawTable global, user;
        if (c.globalTable)
            ASSERT_TRUE(global.Open(true, true));
        if (c.userTable)
            ASSERT_TRUE(user.Open(false, true));
        opens();
        KrPublishRunState(job, false, false);
        EXPECT_EQ(opens() > 0, c.globalTable || c.userTable) << "the registry read";
        EXPECT_EQ(c.globalTable ? global.Name(0) : "", c.written == 1 ? key : "");
        EXPECT_EQ(c.userTable ? user.Name(0) : "", c.written == 2 ? key : "");
        KrCloseSharedRunState();
    }
    ::close(watch);
}

TEST_F(SharedRunState, TheLastFreeRecordKeepsTheTableTerminated) {
    BeRunner();
    RawTable raw;
    ASSERT_TRUE(raw.Open(true));
    for (int i = 0; i < 254; ++i)
        raw.SetName(i, ("J" + std::to_string(i)).c_str());
    static_cast<uint8_t*>(raw.memory.GetView())[65280] = 0xFF;
    CSyncJobFromList* last = RunnerJob(u"Last");
    KrPublishRunState(last, false, false);
    EXPECT_EQ(raw.Name(254), "Last");
    EXPECT_EQ(static_cast<uint8_t*>(raw.memory.GetView())[65280], 0);
    synctest::ReportRecorder reports;
    KrPublishRunState(RunnerJob(u"One too many"), false, false);
    EXPECT_EQ(reports.Take().size(), 1u);
}

TEST_F(SharedRunState, AJobThisProgramRunsIsWrittenWithItsCountsAndLog) {
    BeRunner();
    RawTable raw;
    ASSERT_TRUE(raw.Open(true));
    synctest::RecordingSink sink;
    CSyncJobFromList* job = RunnerJob(u"Docs");
    job->SetProgress(&sink);
    job->m_run_state = RUN_state_analyze_done;
    job->m_nRunResult = RUN_result_conflicts_or_errors;
    job->m_nErrors = 3;
    job->m_nConflicts = 2;
    {
        CNerLockGuard hold(&job->GetJobLock());
        sink.m_nLastPercent = 100;
        job->m_sLastJobLogName = u"2016-0305-140709-PC1-Runner-Docs.log";
    }
    KrPublishRunState(job, false, true);
    EXPECT_EQ(raw.Record(0)[100], RUN_state_analyze_done);
    EXPECT_EQ(raw.Record(0)[101], RUN_result_conflicts_or_errors);
    EXPECT_EQ(raw.Int(0, 102), 100);
    EXPECT_EQ(raw.Int(0, 106), 3);
    EXPECT_EQ(raw.Int(0, 110), 2);
    EXPECT_EQ(raw.Text(0), "2016-0305-140709-PC1-Runner-Docs.log");
    // Another state: counts only where the state has them.
    job->m_run_state = RUN_state_sync_running;
    KrPublishRunState(job, false, false);
    EXPECT_EQ(raw.Int(0, 106), 0);
    EXPECT_EQ(raw.Int(0, 110), 0);
    // A program that reports to a job server publishes nothing.
    NER::g_bJobServerRunner = true;
    job->m_run_state = RUN_state_sync_done;
    KrPublishRunState(job, false, false);
    EXPECT_EQ(raw.Record(0)[100], RUN_state_sync_running);
    job->SetProgress(nullptr);
}

// The window program polls: the runner's jobs take their state, percent, counts and log name
// from their records, its own jobs are written.
TEST_F(SharedRunState, ThePollTakesOverTheRunnersJobs) {
    RawTable runner;
    ASSERT_TRUE(runner.Open(true, true)) << "the runner's table";
    runner.SetName(0, "Remote");
    runner.Record(0)[100] = RUN_state_sync_running;
    const int32_t percent = 30, errors = 4, conflicts = 1;
    std::memcpy(runner.Record(0) + 102, &percent, 4);
    std::memcpy(runner.Record(0) + 106, &errors, 4);
    std::memcpy(runner.Record(0) + 110, &conflicts, 4);
    std::memcpy(runner.Record(0) + kKrRunStateTextOffset, "remote.log", 10);

    synctest::RecordingSink remoteSink, localSink;
    CSyncJobFromList* remote = AddJob(m_settings, u"remote");
    remote->m_options.AutoUnattended = true;
    remote->SetProgress(&remoteSink);
    CSyncJobFromList* local = AddJob(m_settings, u"Local");
    local->SetProgress(&localSink);
    local->m_run_state = RUN_state_analyze_running;
    RecordingListener listener;
    m_settings.AddListener(&listener);
    KrPublishRunState(local, false, false); // the window program's own job gets a record
    KrPollSharedRunState(m_settings);
    EXPECT_EQ(remote->GetRunState(), RUN_state_sync_running);
    EXPECT_TRUE(remote->IsBusy());
    EXPECT_TRUE(remote->m_bUnderRunner.load());
    EXPECT_EQ(remote->m_nErrors.load(), 4u);
    EXPECT_EQ(remote->m_nConflicts.load(), 1u);
    EXPECT_EQ(Utf8(remote->m_sLastJobLogName), "remote.log");
    EXPECT_EQ(runner.Text(0), "") << "the reading program clears the log name after taking it";
    EXPECT_EQ(listener.Take(), (std::vector<std::string>{"state remote", "progress remote 30"}));
    EXPECT_EQ(runner.Name(1), "Local");
    EXPECT_EQ(runner.Record(1)[100], RUN_state_analyze_running);

    // No runner any more: its jobs go back to not analysed, without a percent.
    runner.memory.Disconnect();
    KrPollSharedRunState(m_settings);
    EXPECT_EQ(remote->GetRunState(), RUN_state_not_analyzed);
    {
        CNerLockGuard hold(&remote->GetJobLock());
        EXPECT_EQ(remoteSink.m_nLastPercent, -1);
    }
    EXPECT_EQ(local->GetRunState(), RUN_state_analyze_running);
    m_settings.RemoveListener(&listener);
    remote->SetProgress(nullptr);
    local->SetProgress(nullptr);
}

TEST_F(SharedRunState, TheShutdownSignalAndTheRunningJobCounter) {
    EXPECT_FALSE(KrMustShutDown()) << "no program has raised it";
    {
        KrSharedCounter signal(KrShutDownSignalName());
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrRaiseShutDownSignal(signal, eErr, sErr)) << Utf8(sErr);
        EXPECT_TRUE(KrMustShutDown());
    }
    EXPECT_FALSE(KrMustShutDown()) << "the signal lives while its raiser holds it";

    KrSharedCounter counter(KrRunJobCountName());
    EXPECT_EQ(counter.Get(), 0);
    int32_t n = 0;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(counter.Increment(n, eErr, sErr));
    ASSERT_TRUE(counter.Increment(n, eErr, sErr));
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(counter.Decrement(n, eErr, sErr));
    EXPECT_EQ(n, 1);
    KrSharedCounter reader(KrRunJobCountName());
    EXPECT_EQ(reader.Get(), 1);
    struct stat st {};
    const std::string file = m_profile.Path("platform/run/korvelan/s-") + Utf8(KrRunJobCountName()).substr(7);
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the profile owner's alone";
}

// ---- two processes on one profile ------------------------------------------------------------

constexpr const char* kChild = "SharedRunStateChild.DISABLED_Role";

// The roles the parent starts; each reports failure through its exit code.
int RunnerRole() {
    NER::g_bUnattendedRunner = true;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrCreateSharedRunState(true, eErr, sErr))
        return 10;
    CKorvelanSettings settings;
    CSyncJobFromList* shared = AddJob(settings, u"Shared", 0, jobstest::W(std::getenv("KR_JOBS_TEST_LEFT")),
                                      jobstest::W(std::getenv("KR_JOBS_TEST_RIGHT")));
    shared->m_options.AutoUnattended = true;
    shared->m_bUnderRunner = true;
    CSyncJobFromList* theirs = AddJob(settings, u"Mine");
    // As the runner's listener does on every state change: the state goes to the table.
    settings.SetJobRunState(shared, RUN_state_sync_running, RUN_result_null);
    KrPublishRunState(shared, false, false);
    jobstest::TellParent('r');
    if (jobstest::HearParent() != 'c')
        return 11;
    // The window program runs "Mine": its counts come from its record.
    KrPublishRunState(theirs, false, false);
    if (theirs->m_nErrors.load() != 2 || theirs->m_nConflicts.load() != 1)
        return 12;
    settings.SetJobRunState(shared, RUN_state_sync_done, RUN_result_ok);
    KrPublishRunState(shared, false, false);
    jobstest::TellParent('d');
    if (jobstest::HearParent() != 'q')
        return 13;
    KrCloseSharedRunState();
    return 0;
}

// As uid 65534: the profile owner's table and signal are closed to it; the signal it makes
// itself is nobody's concern.
int OtherUserRole() {
    CSharedMemory table;
    DWORD eErr = 0;
    CStringW sErr;
    if (table.Connect(KrSharedRunStateName(true), kKrRunStateTableSize, true, eErr, sErr)) {
        jobstest::TellParent('t');
        return 20;
    }
    if (std::string(std::getenv(jobstest::kRoleVariable)) == "other-raise") {
        KrSharedCounter signal(KrShutDownSignalName());
        const bool raised = KrRaiseShutDownSignal(signal, eErr, sErr);
        jobstest::TellParent(raised ? 'y' : 'n');
        if (jobstest::HearParent() != 'q')
            return 21;
        return 0;
    }
    return 0;
}

TEST(SharedRunStateChild, DISABLED_Role) {
    const char* role = jobstest::Role();
    if (role == nullptr)
        GTEST_SKIP() << "started by the cross-process tests only";
    NER::g_sProfileFolder = jobstest::W(std::getenv("KR_JOBS_TEST_PROFILE"));
    const std::string r = role;
    const int code = r == "runner" ? RunnerRole() : OtherUserRole();
    ::_exit(code);
}

class TwoPrograms : public SharedRunState {
protected:
    void SetUp() override { ::setenv("KR_JOBS_TEST_PROFILE", m_profile.ProfilePath().c_str(), 1); }
    void TearDown() override {
        ::unsetenv("KR_JOBS_TEST_PROFILE");
        ::unsetenv("KR_JOBS_TEST_LEFT");
        ::unsetenv("KR_JOBS_TEST_RIGHT");
        SharedRunState::TearDown();
    }
};

// The runner runs "Shared"; the window program sees it running and will not start it or run a
// job that shares its folder, and the runner sees the counts of the window program's own job.
TEST_F(TwoPrograms, SeeEachOthersJobsAndNeverRunOneTwice) {
    ASSERT_TRUE(jobstest::UseLocalFileSystems());
    const CStringW left = m_profile.Url("data/left"), right = m_profile.Url("data/right");
    ::setenv("KR_JOBS_TEST_LEFT", Utf8(left).c_str(), 1);
    ::setenv("KR_JOBS_TEST_RIGHT", Utf8(right).c_str(), 1);

    CSyncJobFromList* shared = AddJob(m_settings, u"Shared", 0, left, right);
    shared->m_options.AutoUnattended = true;
    CSyncJobFromList* mine = AddJob(m_settings, u"Mine", 0, m_profile.Url("mine/l"), m_profile.Url("mine/r"));
    CSyncJobFromList* overlap =
        AddJob(m_settings, u"Overlap", 0, m_profile.Url("data/left/sub"), m_profile.Url("elsewhere"));
    KrSetSyncLibOptsFromGlobal(m_settings);
    synctest::RecordingSink sink;
    overlap->SetProgress(&sink);

    jobstest::Child runner(kChild, "runner");
    ASSERT_EQ(runner.Hear(), 'r');
    KrPollSharedRunState(m_settings);
    EXPECT_EQ(shared->GetRunState(), RUN_state_sync_running);
    EXPECT_TRUE(shared->IsBusy());
    EXPECT_EQ(Utf8(shared->GetRunStateText(shared->GetRunState())), "Synchronizing");

    // Not started here while the runner runs it, and no job with a common folder runs beside it.
    overlap->m_bAnalyze = true;
    overlap->m_bSync = true;
    overlap->m_nJobRunMode = KR_RUNMODE_REGULAR;
    overlap->RunNoGui();
    EXPECT_EQ(overlap->GetRunState(), RUN_state_analyze_done);
    EXPECT_EQ(overlap->GetRunResult(), RUN_result_failed);
    EXPECT_EQ(Utf8(overlap->m_sRunError),
              "Job Shared has common folder with this job and it is now running. Let it finish first");
    CStringW sRefusal;
    EXPECT_TRUE(KrCheckCommonFolderJobs(mine, true, sRefusal)) << Utf8(sRefusal);

    m_settings.SetJobRunState(mine, RUN_state_analyze_done, RUN_result_conflicts_or_errors);
    mine->m_nErrors = 2;
    mine->m_nConflicts = 1;
    // As the end of one of its runs does.
    KrPublishRunState(mine, false, true);
    runner.Tell('c');
    ASSERT_EQ(runner.Hear(), 'd') << "the runner did not see the window program's counts";
    KrPollSharedRunState(m_settings);
    EXPECT_EQ(shared->GetRunState(), RUN_state_sync_done);
    EXPECT_FALSE(shared->IsBusy());
    EXPECT_TRUE(KrCheckCommonFolderJobs(overlap, true, sRefusal));
    runner.Tell('q');
    EXPECT_EQ(runner.Wait(), 0);
    overlap->SetProgress(nullptr);
    NER::KrFileSysDone();
}

// Another user of the computer can neither open the profile owner's table nor raise its signal;
// a signal he makes under its name before the owner does is ignored.
TEST_F(TwoPrograms, AnotherUserCanNeitherOpenTheTableNorRaiseTheSignal) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's side needs root to become uid 65534";
    // The other user may walk to the system scope, nothing more.
    std::string scope;
    ASSERT_TRUE(NerNamedObjectScope(true, scope));
    ASSERT_EQ(::chmod(m_profile.Root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_profile.Path("platform").c_str(), 0755), 0);
    {
        // On a profile whose owner has not raised the signal yet: what he makes under its
        // name counts for nothing.
        const CStringW mine = NER::g_sProfileFolder;
        NER::g_sProfileFolder = jobstest::W(m_profile.Path("second-profile"));
        ::setenv("KR_JOBS_TEST_PROFILE", m_profile.Path("second-profile").c_str(), 1);
        jobstest::Child planter(kChild, "other-raise", 65534);
        EXPECT_EQ(planter.Hear(), 'y') << "his own object under the name";
        EXPECT_FALSE(KrMustShutDown()) << "a signal the owner did not make is ignored";
        planter.Tell('q');
        EXPECT_EQ(planter.Wait(), 0);
        NER::g_sProfileFolder = mine;
        ::setenv("KR_JOBS_TEST_PROFILE", m_profile.ProfilePath().c_str(), 1);
    }
    BeRunner();
    KrSharedCounter signal(KrShutDownSignalName());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrRaiseShutDownSignal(signal, eErr, sErr)) << Utf8(sErr);
    ASSERT_TRUE(signal.Set(0, eErr, sErr));
    jobstest::Child other(kChild, "other-raise", 65534);
    ASSERT_EQ(other.Hear(), 'n') << "t: he could open the owner's table; y: he could raise the signal";
    EXPECT_FALSE(KrMustShutDown());
    other.Tell('q');
    EXPECT_EQ(other.Wait(), 0);
}

} // namespace
