// Folder locks: the lock line, a lock of this very run, locks left by this job (by a process that
// is gone, or one that still runs), another job's lock of a process of this computer that is gone,
// foreign locks by their age under faketime, locks in UTF-16, the user's override, sides that are
// only read, the state check before a sync, and the in-sync stamp at the end of a run; and what
// another run does between a look at the lock and the making of one: a lock made meanwhile, a
// stale lock taken or replaced by another run first, and a store that cannot fill a free name in
// one step; and the lock's private names, drawn without the program's generator.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/procinfo.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/tests/support/faketime_test_util.h"
#include "synclib/tests/support/local_job_util.h"

namespace {

using synctest::LocalJob;
using synctest::Utf8;
using synctest::W;

int Check(LocalJob& j, const char* lockText = "", std::string* pErr = nullptr) {
    DWORD e = 0;
    CStringW t;
    KrMakeLockTexts(j.job);
    const int r = KrCheckLockFile(j.job, 0, j.Fs(0), CStringW(), CStringA(lockText), j.job.m_sLockWhoA, e, t);
    if (pErr != nullptr)
        *pErr = Utf8(t);
    return r;
}

void PutLock(LocalJob& j, const std::string& firstLine) {
    testutil::WriteAll(j.Left("_krdata_/lock.krl"), firstLine + "\n" + j.Left());
}

TEST(FolderLock, TheLockLine) {
    LocalJob j;
    KrMakeLockTexts(j.job);
    const std::string who = Utf8(NerUtf8ToWide(j.job.m_sLockWhoA));
    EXPECT_EQ(who.rfind("By: TestJob.", 0), 0u) << who;
    EXPECT_NE(who.find('@'), std::string::npos);
    const std::string text(j.job.m_sLockTextA.GetString());
    EXPECT_EQ(text.rfind(std::string(j.job.m_sLockWhoA.GetString()) + " at: ", 0), 0u) << text;
    CStringA parsedWho;
    int pid = 0;
    unsigned long long ticks = 0;
    ASSERT_TRUE(KrSplitLockLine(j.job.m_sLockTextA, parsedWho, pid, ticks));
    EXPECT_EQ(parsedWho, j.job.m_sLockWhoA);
    EXPECT_EQ(pid, static_cast<int>(::getpid()));
    unsigned long long own = 0;
    ASSERT_TRUE(NerGetProcessStartTicks("/proc", pid, own));
    EXPECT_EQ(ticks, own);
    // The texts are made once per run.
    const CStringA before = j.job.m_sLockTextA;
    KrMakeLockTexts(j.job);
    EXPECT_EQ(j.job.m_sLockTextA, before);
    // A reader that compares only what stands before " at: " sees the same holder.
    EXPECT_FALSE(KrSplitLockLine("By: Someone at: 2024.01.01 00:00:00 UTC", parsedWho, pid, ticks));
    EXPECT_EQ(parsedWho, "By: Someone");
}

TEST(FolderLock, WriteCheckAndTheRunsOwnLock) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    EXPECT_EQ(Check(j), 1); // free
    DWORD e = 0;
    CStringW t;
    KrMakeLockTexts(j.job);
    ASSERT_EQ(KrWriteLockFile(j.job, 0, j.Fs(0), CStringW(), j.job.m_sLockTextA, j.job.m_sLockWhoA, e, t), 1)
        << Utf8(t);
    EXPECT_EQ(testutil::ReadAll(j.Left("_krdata_/lock.krl")),
              std::string(j.job.m_sLockTextA.GetString()) + "\n" + j.Left());
    ASSERT_EQ(j.job.m_lock_list.GetCount(), 1u);
    // The right side names the same folder: the lock of this very run.
    EXPECT_EQ(KrCheckLockFile(j.job, 0, j.Fs(0), CStringW(), j.job.m_sLockTextA, j.job.m_sLockWhoA, e, t),
              -8);
    EXPECT_EQ(Utf8(t),
              "Locking the already locked folder: means syncing folder with itself or its parent.\n'" +
                  j.Left() + "' same as or parent/child of '" + j.Left() + "'");
    EXPECT_EQ(e, 6u);
}

TEST(FolderLock, ALockOfThisJobFromAGoneOrThisProcessIsAbandoned) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    KrMakeLockTexts(j.job);
    const std::string who(j.job.m_sLockWhoA.GetString());
    // An older program's line without a process, and one of this process but another run.
    for (const std::string& line :
         {who + " at: 2020.01.01 10:00:00 UTC",
          who + " at: 2020.01.01 10:00:00 UTC pid=" + std::to_string(::getpid()) + ":" + std::to_string([] {
              unsigned long long t = 0;
              NerGetProcessStartTicks("/proc", ::getpid(), t);
              return t;
          }())}) {
        PutLock(j, line);
        std::string err;
        EXPECT_EQ(Check(j, "", &err), 2) << line;
        EXPECT_EQ(err, line);
        EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_/lock.krl")));
    }
    // The line names the side whose lock it was.
    EXPECT_NE(j.sink.LogText().find("L: Deleted lock file /_krdata_/lock.krl"), std::string::npos) << j.Log();
}

TEST(FolderLock, ALiveHelperOfTheSameJobHoldsItsLockUntilItIsKilled) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    KrMakeLockTexts(j.job);
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::pause();
        _exit(0);
    }
    ASSERT_GT(helper, 0);
    unsigned long long ticks = 0;
    ASSERT_TRUE(NerGetProcessStartTicks("/proc", helper, ticks));
    const std::string line = std::string(j.job.m_sLockWhoA.GetString()) +
                             " at: 2024.01.01 10:00:00 UTC pid=" + std::to_string(helper) + ":" +
                             std::to_string(ticks);
    PutLock(j, line);
    std::string err;
    EXPECT_EQ(Check(j, "", &err), 0); // a foreign lock while the helper runs
    EXPECT_EQ(err, line);
    // The analysis is refused and the job is marked blocked.
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(KrCheckFolderLock(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), e, t));
    EXPECT_EQ(Utf8(t),
              "Another job is Syncing in folder " + j.Left() + ",\nit was started by: " + line + ".");
    EXPECT_TRUE(KrGuardsOf(j.job).m_bBlocked.load());

    ::kill(helper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_EQ(Check(j, "", &err), 2); // now abandoned
    EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_/lock.krl")));
}

// The line of another job's lock: the job J2 of the given computer, the process and its start.
std::string OtherJobLine(const std::string& computer, const std::string& process) {
    return "By: J2.someone@" + computer + " at: 2024.01.01 10:00:00 UTC" + process;
}

// A process that ran and has ended: its id and start ticks name nobody now.
std::string GoneProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        _exit(0);
    }
    // A failed fork gives -1, and a kill of -1 reaches every process this one may signal.
    if (child < 0) {
        ADD_FAILURE() << "cannot fork";
        return " pid=0:0";
    }
    unsigned long long ticks = 0;
    EXPECT_TRUE(NerGetProcessStartTicks("/proc", child, ticks));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return " pid=" + std::to_string(child) + ":" + std::to_string(ticks);
}

// Another job's lock made on this computer by a process that is gone holds nobody's run: it is
// abandoned for every job of the folder. One of a live process (this one among them: a runner
// runs several jobs at once), one of another computer and one that names no process hold.
TEST(FolderLock, AnotherJobsLockOfAGoneProcessOfThisComputerIsAbandoned) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    KrMakeLockTexts(j.job);
    const std::string who(j.job.m_sLockWhoA.GetString());
    const std::string here = who.substr(who.rfind('@') + 1);
    unsigned long long ownTicks = 0;
    ASSERT_TRUE(NerGetProcessStartTicks("/proc", ::getpid(), ownTicks));
    const std::string self = " pid=" + std::to_string(::getpid()) + ":" + std::to_string(ownTicks);
    const std::string gone = GoneProcess();
    struct Case {
        const char* what;
        std::string line;
        int result;
    };
    const Case cases[] = {
        {"a gone process of this computer", OtherJobLine(here, gone), 2},
        {"this very process", OtherJobLine(here, self), 0},
        {"this process's id with another start",
         OtherJobLine(here, " pid=" + std::to_string(::getpid()) + ":1"), 2},
        {"a gone process of another computer", OtherJobLine(here + "-other", gone), 0},
        {"no process named", OtherJobLine(here, ""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutLock(j, c.line);
        std::string err;
        EXPECT_EQ(Check(j, "", &err), c.result);
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(std::filesystem::exists(j.Left("_krdata_/lock.krl")), c.result == 0);
    }
}

// A run in a process forked from one that had made its lock texts before (a runner's worker)
// names its own start time: with its parent's, its live lock named a process that never ran, and
// another run of the job took it for abandoned and locked the folder too.
TEST(FolderLock, ARunInAForkedProcessNamesItself) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    KrMakeLockTexts(j.job);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        j.job.m_sLockTextA.Empty();
        KrMakeLockTexts(j.job);
        DWORD e = 0;
        CStringW t;
        const int r =
            KrWriteLockFile(j.job, 0, j.Fs(0), CStringW(), j.job.m_sLockTextA, j.job.m_sLockWhoA, e, t);
        const char done = r == 1 ? 'y' : 'n';
        (void)!::write(ready[1], &done, 1);
        ::pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(done, 'y') << "the child could not lock";
    const std::string lock = testutil::ReadAll(j.Left("_krdata_/lock.krl"));
    CStringA who;
    int pid = 0;
    unsigned long long ticks = 0, childTicks = 0;
    EXPECT_TRUE(KrSplitLockLine(CStringA(lock.substr(0, lock.find('\n')).c_str()), who, pid, ticks)) << lock;
    EXPECT_EQ(pid, child);
    ASSERT_TRUE(NerGetProcessStartTicks("/proc", child, childTicks));
    EXPECT_EQ(ticks, childTicks) << "the child named another start time than its own";
    std::string err;
    EXPECT_EQ(Check(j, "", &err), 0) << "the live child's lock was taken for abandoned";
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// Runs only as the child of ForeignLocksAgeUnderFaketime: checks the lock of the folder that the
// environment names under a shifted clock.
TEST(FolderLockChild, CheckUnderTheShiftedClock) {
    const char* folder = std::getenv("KR_LOCK_FOLDER");
    const char* expect = std::getenv("KR_LOCK_EXPECT");
    if (folder == nullptr || expect == nullptr)
        GTEST_SKIP() << "runs only under faketime, started by FolderLock.ForeignLocksAgeUnderFaketime";
    CSyncJob job;
    job.m_options.Name = u"Child";
    NER::WinFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = W(std::string("file://") + folder);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(fs.Connect(conn, nullptr, e, t)) << Utf8(t);
    KrMakeLockTexts(job);
    EXPECT_EQ(KrCheckLockFile(job, 0, &fs, CStringW(), CStringA(), job.m_sLockWhoA, e, t), std::atoi(expect))
        << Utf8(t);
}

TEST(FolderLock, ForeignLocksAgeUnderFaketime) {
    if (!synctest::HaveFaketime())
        GTEST_SKIP() << "faketime is not installed (tools/install-deps installs it)";
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    struct Case {
        const char* shift;
        int expect;
    } cases[] = {
        {"+0h", 0},  // fresh: it holds
        {"+47h", 0}, // 47 hours old: it holds
        {"+49h", 2}, // older than 48 hours: stale, deleted
        {"-1h", 0},  // written an hour in the future (another computer's clock): it holds
    };
    for (const auto& c : cases) {
        PutLock(j, "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC");
        const synctest::FaketimeRun run = synctest::RunTestUnderFaketime(
            c.shift, "FolderLockChild.CheckUnderTheShiftedClock",
            {{"KR_LOCK_FOLDER", j.Left()}, {"KR_LOCK_EXPECT", std::to_string(c.expect)}});
        EXPECT_TRUE(run.Passed()) << c.shift << "\n" << run.output;
        EXPECT_EQ(std::filesystem::exists(j.Left("_krdata_/lock.krl")), c.expect == 0) << c.shift;
    }
}

TEST(FolderLock, LocksInUtf16AndLinesThatCannotBeParsed) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    const std::string line = "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC";
    std::string wide;
    for (char c : line + "\n/x") {
        wide.push_back(c);
        wide.push_back('\0');
    }
    testutil::WriteAll(j.Left("_krdata_/lock.krl"), wide);
    std::string err;
    EXPECT_EQ(Check(j, "", &err), 0);
    EXPECT_EQ(err, line);
    testutil::WriteAll(j.Left("_krdata_/lock.krl"), "garbage without a time");
    EXPECT_EQ(Check(j, "", &err), 2);
    EXPECT_EQ(err, "cannot parse lock file: garbage without a time");
}

TEST(FolderLock, OverrideDeletesAForeignLockAndLocks) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    PutLock(j, "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC");
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), false, e, t));
    EXPECT_TRUE(KrGuardsOf(j.job).m_bBlocked.load());
    KrGuardsOf(j.job).m_bBlocked = false;
    KrGuardsOf(j.job).m_bOverrideLock = true;
    ASSERT_TRUE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), false, e, t)) << Utf8(t);
    EXPECT_TRUE(j.sink.Logged("User Override Deleted Lock at " + j.Left()));
    EXPECT_EQ(testutil::ReadAll(j.Left("_krdata_/lock.krl")).rfind(j.job.m_sLockTextA.GetString(), 0), 0u);
    EXPECT_TRUE(j.job.m_bLocksTaken.load());
    EXPECT_EQ(KrGuardsOf(j.job).m_nBlockedRunMode.load(), 0);
}

TEST(FolderLock, AOneWayJobDoesNotLockTheSideItOnlyReads) {
    LocalJob j;
    j.Opts(0).bNoKrData = true;
    j.job.m_options.Direction = 1;
    ASSERT_TRUE(j.Connect());
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), false, e, t)) << Utf8(t);
    EXPECT_TRUE(j.sink.Logged("Do not lock folder, because it is read-only"));
    EXPECT_TRUE(j.job.m_lock_list.IsEmpty());
    // The other way the lock goes into the side's mirror folder.
    j.job.m_options.Direction = 2;
    ASSERT_TRUE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), false, e, t)) << Utf8(t);
    CStringW lockPath;
    bool local = false;
    ASSERT_TRUE(KrGetLockFilePath(j.job, 0, j.Fs(0), CStringW(), lockPath, local, e, t));
    EXPECT_TRUE(local);
    EXPECT_TRUE(std::filesystem::exists(Utf8(lockPath)));
    EXPECT_EQ(Utf8(lockPath).rfind(j.Root() + "/profile/_mirrors_/", 0), 0u) << Utf8(lockPath);
}

TEST(FolderLock, AStateFileChangedSinceTheAnalysisRefusesTheSync) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "a");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    j.CommitAsSaved();
    ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), true, e, t)) << Utf8(t);
    // Another job synchronised in between and wrote the state file anew.
    ASSERT_TRUE(KrDeleteLockFile(j.job, 0, j.Fs(0), CStringW(), e, t));
    testutil::WriteAll(j.Left("_krdata_/_file_state_v4._kr"),
                       "another job's state, longer than before ......");
    EXPECT_FALSE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), true, e, t));
    EXPECT_EQ(Utf8(t).rfind("Please click Analyze again because another job has Synced", 0), 0u) << Utf8(t);
}

TEST(FolderLock, ACleanRunLeavesTheStampAFailedOneNeither) {
    for (bool clean : {true, false}) {
        LocalJob j;
        ASSERT_TRUE(j.Connect());
        testutil::WriteAll(j.Left("_krdata_/_insync_v4.krl"), "By: an old stamp");
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(KrLockFolderForWrite(j.job, 0, j.Fs(0), j.job.GetTree(), CStringW(), false, e, t))
            << Utf8(t);
        EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_/_insync_v4.krl"))); // the lock removed it
        const std::string lock = testutil::ReadAll(j.Left("_krdata_/lock.krl"));
        if (!clean)
            j.job.m_nErrors = 1; // a failed state save counts so
        KrReleaseFolderLocks(true, j.job, j.ctx);
        EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_/lock.krl")));
        EXPECT_EQ(std::filesystem::exists(j.Left("_krdata_/_insync_v4.krl")), clean);
        if (clean) {
            EXPECT_EQ(testutil::ReadAll(j.Left("_krdata_/_insync_v4.krl")), lock);
        }
        EXPECT_TRUE(j.job.m_lock_list.IsEmpty());
    }
    // Two stop requests: the locks stay for a later run to remove.
    LocalJob k;
    ASSERT_TRUE(k.Connect());
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrLockFolderForWrite(k.job, 0, k.Fs(0), k.job.GetTree(), CStringW(), false, e, t));
    k.job.m_nStopClicks = 2;
    KrReleaseFolderLocks(true, k.job, k.ctx);
    EXPECT_TRUE(std::filesystem::exists(k.Left("_krdata_/lock.krl")));
}

// What another run does to the state folder at one step of this run's locking.
enum class Meddle {
    None,
    LockBeforePlacing,   // a lock is made between this run's look and its placing
    LockAfterMove,       // a store without an atomic create: the other run's move comes after ours
    ReplaceBeforeTaking, // the stale lock was taken away and replaced by another run's first
    TakeBeforeTaking,    // the stale lock was taken away by another run first
};

// The local file system with another run's step at the chosen moment; with bAtomicStore false it
// moves onto a free name as a store without that step does (look, then move).
class MeddledFs : public NER::WinFileSys {
public:
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override {
        const bool away = sFrom == u"/_krdata_/lock.krl" && sTo.EndsWith(u"-old.tmp");
        if (away && m_meddle == Meddle::ReplaceBeforeTaking)
            testutil::WriteAll(m_root + "/_krdata_/lock.krl", kOther);
        if (away && m_meddle == Meddle::TakeBeforeTaking)
            std::filesystem::remove(m_root + "/_krdata_/lock.krl");
        const bool ok = WinFileSys::MoveFile(sFrom, sTo, eErr, sErr);
        if (sTo == u"/_krdata_/lock.krl" && m_meddle == Meddle::LockAfterMove)
            testutil::WriteAll(m_root + "/_krdata_/lock.krl", kOther);
        return ok;
    }
    bool MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                           CStringW& sErr) override {
        if (sTo == u"/_krdata_/lock.krl" && m_meddle == Meddle::LockBeforePlacing && m_placings++ == 0)
            testutil::WriteAll(m_root + "/_krdata_/lock.krl", kOther);
        if (!m_bAtomicStore)
            return KrFileSys::MoveFileNoReplace(sFrom, sTo, bAtomic, eErr, sErr);
        return WinFileSys::MoveFileNoReplace(sFrom, sTo, bAtomic, eErr, sErr);
    }

    static constexpr const char* kOther = "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC\n/x";
    std::string m_root;
    Meddle m_meddle = Meddle::None;
    bool m_bAtomicStore = true;
    int m_placings = 0;
};

// The names in the state folder, lock and temporaries alike.
std::vector<std::string> StateFolderNames(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root + "/_krdata_"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderLock, WhatAnotherRunDoesMeanwhileNeverGivesBothTheLock) {
    const std::string stale = "By: Gone.user@elsewhere at: 2020.01.01 10:00:00 UTC\n/x";
    struct Case {
        const char* what;
        Meddle meddle;
        bool atomicStore;
        const char* before; // the lock that stands at the start (stale when it parses), or none
        int expect;
        bool ours; // the run's own lock stands at the end, else the other run's
    } cases[] = {
        {"a free folder", Meddle::None, true, nullptr, 1, true},
        {"a lock made between the look and the placing", Meddle::LockBeforePlacing, true, nullptr, 0, false},
        {"a store that looks and moves, left alone", Meddle::None, false, nullptr, 1, true},
        {"a store that looks and moves, whose lock another run's move replaced", Meddle::LockAfterMove, false,
         nullptr, 0, false},
        {"a stale lock replaced by another run before it was taken", Meddle::ReplaceBeforeTaking, true,
         stale.c_str(), 0, false},
        {"a stale lock another run took away first", Meddle::TakeBeforeTaking, true, stale.c_str(), 1, true},
        {"a lock that cannot be parsed", Meddle::None, true, "garbage without a time", 1, true},
    };
    for (const Case& c : cases) {
        LocalJob j;
        ASSERT_TRUE(j.Connect());
        auto* fs = new MeddledFs();
        fs->m_root = j.Left();
        j.ctx.m_fs.GetAt(0) = fs;
        KrConnectInfo conn;
        conn.m_sUrl = W("file://" + j.Left());
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(fs->Connect(conn, nullptr, e, t)) << Utf8(t);
        if (c.before != nullptr) {
            testutil::WriteAll(j.Left("_krdata_/lock.krl"), c.before);
            struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
            ASSERT_EQ(::utimes(j.Left("_krdata_/lock.krl").c_str(), old), 0);
        }
        fs->m_meddle = c.meddle;
        fs->m_bAtomicStore = c.atomicStore;
        KrMakeLockTexts(j.job);
        EXPECT_EQ(KrWriteLockFile(j.job, 0, fs, CStringW(), j.job.m_sLockTextA, j.job.m_sLockWhoA, e, t),
                  c.expect)
            << c.what << ": " << Utf8(t);
        const std::string lock = testutil::ReadAll(j.Left("_krdata_/lock.krl"));
        if (c.ours) {
            EXPECT_EQ(lock, std::string(j.job.m_sLockTextA.GetString()) + "\n" + j.Left()) << c.what;
            EXPECT_EQ(j.job.m_lock_list.GetCount(), 1u) << c.what;
        } else {
            EXPECT_EQ(lock, MeddledFs::kOther) << c.what;
            EXPECT_EQ(Utf8(t), "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC") << c.what;
            EXPECT_TRUE(j.job.m_lock_list.IsEmpty()) << c.what;
        }
        // Nothing but the lock is left in the state folder: no temporary, nothing taken away.
        EXPECT_EQ(StateFolderNames(j.Left()), std::vector<std::string>{"lock.krl"}) << c.what;
    }
}

// The lock's private names (the stale lock's new name, the temporary the lock is written to) are
// names, not secrets: taking a stale lock away and placing the run's own draws nothing from the
// program's generator, OpenSSL's, which a run that needs no secret then never starts.
TEST(FolderLock, TheLocksPrivateNamesDrawNothingFromTheGenerator) {
    LocalJob j;
    ASSERT_TRUE(j.Connect());
    testutil::WriteAll(j.Left("_krdata_/lock.krl"), "By: Gone.user@elsewhere at: 2020.01.01 10:00:00 UTC\n/x");
    struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimes(j.Left("_krdata_/lock.krl").c_str(), old), 0);
    crypttest::ScriptedRandom generator(std::vector<unsigned char>(4096, 0x5a));
    KrMakeLockTexts(j.job);
    DWORD e = 0;
    CStringW t;
    EXPECT_EQ(KrWriteLockFile(j.job, 0, j.Fs(0), CStringW(), j.job.m_sLockTextA, j.job.m_sLockWhoA, e, t), 1)
        << Utf8(t);
    EXPECT_EQ(testutil::ReadAll(j.Left("_krdata_/lock.krl")),
              std::string(j.job.m_sLockTextA.GetString()) + "\n" + j.Left());
    EXPECT_EQ(StateFolderNames(j.Left()), std::vector<std::string>{"lock.krl"});
    EXPECT_EQ(generator.Draws(), std::vector<int>{}) << "sizes of the draws from the generator";
}

TEST(FolderLock, AMirrorLockMadeMeanwhileIsNeverReplaced) {
    LocalJob j;
    j.Opts(0).bNoKrData = true;
    ASSERT_TRUE(j.Connect());
    DWORD e = 0;
    CStringW t;
    CStringW lockPath;
    bool local = false;
    ASSERT_TRUE(KrGetLockFilePath(j.job, 0, j.Fs(0), CStringW(), lockPath, local, e, t));
    ASSERT_TRUE(local);
    // Another program of this computer makes its lock right before this one's is linked into place.
    struct Other {
        std::string path;
        bool done = false;
    } other{Utf8(lockPath)};
    NerSetAtomicFileHookForTests(
        [](NerAtomicFileCall call, const char* path, void* context) -> int {
            auto* o = static_cast<Other*>(context);
            if (call == NerAtomicFileCall::Rename && o->path == path && !o->done) {
                o->done = true;
                testutil::WriteAll(o->path, MeddledFs::kOther);
            }
            return 0;
        },
        &other);
    KrMakeLockTexts(j.job);
    const int result =
        KrWriteLockFile(j.job, 0, j.Fs(0), CStringW(), j.job.m_sLockTextA, j.job.m_sLockWhoA, e, t);
    NerSetAtomicFileHookForTests(nullptr, nullptr);
    EXPECT_EQ(result, 0) << Utf8(t);
    EXPECT_EQ(Utf8(t), "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC");
    EXPECT_EQ(testutil::ReadAll(Utf8(lockPath)), MeddledFs::kOther);
    EXPECT_TRUE(j.job.m_lock_list.IsEmpty());
}

} // namespace
