// Folder locks: the lock line, a lock of this very run, locks left by this job (by a process that
// is gone, or one that still runs), foreign locks by their age under faketime, locks in UTF-16,
// the user's override, sides that are only read, the state check before a sync, and the in-sync
// stamp at the end of a run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/procinfo.h"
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
    KrForgetJobGuards(job);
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

} // namespace
