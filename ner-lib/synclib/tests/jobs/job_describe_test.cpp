// Job descriptions, option comparison, side swaps and the names of the job logs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-file.h"
#include "portable/tests/support/sync_test_util.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;

// The engine's defaults with both sides given and the three options the edge case names set,
// every other token's option off.
CSyncJob PlainJob() {
    // Tests start from this job and change a few options, so a token in the text can be traced to
    // the option that a test set.
    CSyncJob job;
    job.SetName(u"Plain");
    CJobOptions& o = job.m_options;
    o.Side1.m_Eff_Conn.m_sUrl = u"file:///data/left";
    o.Side2.m_Eff_Conn.m_sUrl = u"file:///data/right";
    o.SavePreviousVersion = false;
    o.CleanupPreviousVersion = false;
    o.ReconnectSeconds = 0;
    o.CopyAttrs = false;
    o.LinksOption = 0;
    // Being off is not silent for this option: it prints NoWaitForLocks. LinksOption likewise
    // prints a token at 0, LinksIgnore.
    o.WaitForLocks = false;
    o.LimitChanges = false;
    // For this option and the next two, on is the silent value, and a token with "No" or
    // "NoEstReq" appears only when they are off.
    o.CopyLockedFiles = true;
    o.DetectMovesAndRenames = true;
    o.EstimateRequiredSpace = true;
    return job;
}

// The whole string is compared, so a token that appears without reason fails the test just as a
// missing one does. The null argument means there is no run whose connected file systems could be
// asked.
TEST(JobDescription, ATwoWayJobWithOnlyTheDefaultsThatPrintNothing) {
    CSyncJob job = PlainJob();
    EXPECT_EQ(Utf8(KrGetCompareOptionsText(job, nullptr)),
              "/data/left <-> /data/right, NoWaitForLocks, LinksIgnore");
    // Turning the three silent options off adds three tokens, placed after NoWaitForLocks and
    // before LinksIgnore.
    job.m_options.CopyLockedFiles = false;
    job.m_options.DetectMovesAndRenames = false;
    job.m_options.EstimateRequiredSpace = false;
    EXPECT_EQ(Utf8(KrGetCompareOptionsText(job, nullptr)),
              "/data/left <-> /data/right, NoWaitForLocks, NoCopyLocked, NoDetectMovesAndRenames, NoEstReq, "
              "LinksIgnore");
}

// The arrow between the sides carries both the direction and whether deletions are propagated; the
// move tags come right after it, before the right side, in both directions.
TEST(JobDescription, DirectionsAndMoveMode) {
    CSyncJob job = PlainJob();
    job.m_options.Direction = 1;
    job.m_options.PropagateDeletions = false;
    job.m_options.DeleteSourceAfterCopy = true;
    job.m_options.DeleteEmptyFoldersMove = true;
    // rfind with position 0 can match only at the start, so this is a prefix test and the tokens
    // that follow the sides do not matter.
    EXPECT_EQ(Utf8(KrGetCompareOptionsText(job, nullptr))
                  .rfind("/data/left =NoPropDels=> (move)+(delete-empty-folders) /data/right", 0),
              0u);
    job.m_options.Direction = 2;
    job.m_options.PropagateDeletions = true;
    job.m_options.DeleteEmptyFoldersMove = false;
    // The same value gives NewerFileWins on the two-way job below, so the missing token here is
    // due to the direction and not to the value.
    job.m_options.AutoResolveConflicts = 3;
    const std::string text = Utf8(KrGetCompareOptionsText(job, nullptr));
    EXPECT_EQ(text.rfind("/data/left <=PropDels= (move) /data/right", 0), 0u) << text;
    EXPECT_EQ(text.find("ResolveConflicts"), std::string::npos) << "no conflict rule on a one-way job";
    job.m_options.Direction = 0;
    // The last pair is a value outside the known rules: it has to print "bad-value" and not a
    // wrong rule name or nothing.
    for (const auto& [rule, token] : std::vector<std::pair<int, std::string>>{{1, "LeftToRight"},
                                                                              {2, "RightToLeft"},
                                                                              {3, "NewerFileWins"},
                                                                              {4, "StopSync"},
                                                                              {9, "bad-value"}}) {
        job.m_options.AutoResolveConflicts = rule;
        EXPECT_NE(Utf8(KrGetCompareOptionsText(job, nullptr)).find(", ResolveConflicts=" + token),
                  std::string::npos);
    }
}

// Sets the options together and compares the full text, which pins the order and the separators as
// well as the wording. A new token or a changed place in the order has to be carried into the
// expected string.
TEST(JobDescription, EveryTokenInItsOrder) {
    CSyncJob job = PlainJob();
    CJobOptions& o = job.m_options;
    o.CreateFolderIfNotFound = true;
    o.ConflictOnDiffItemsNoCommonHistory = true;
    o.SavePreviousVersion = true;
    o.CleanupPreviousVersion = true;
    o.SaveDaysPreviousVersion = 14;
    o.SavePastVersions = true;
    o.CleanupPastVersions = true;
    o.SaveDaysPastVersions = 60;
    // The plain job has 0 here and prints no token for it; 30 gives ReconnectSecs=30.
    o.ReconnectSeconds = 30;
    o.SyncParallelThreads = true;
    o.WorkerThreads = 4;
    o.SpeedLimit = 500;
    // The trigger tokens show that a trigger is on but not which action it starts: the value 1 for
    // OnStart and 2 for OnLogoff both print the bare name.
    o.OnFileChangeAction = 2;
    o.OnFileChangeDelay = 10;
    o.OnFolderConnectAction = 1;
    o.OnStartAction = 1;
    o.OnTimerAction = 2;
    // Hours and minutes are joined into one token, so 1 and 30 become OnTimer=1:30.
    o.TimerIntervalHours = 1;
    o.TimerIntervalMinutes = 30;
    o.OnLogoutAction = 2;
    o.OnScheduleAction = 2;
    // A range from 5 to 5 is the single minute 5. The schedule text ends each part with a blank,
    // which is why the expected string has "Min=5 ," with a space before the comma.
    o.Schedule.Minute.AddTail(NER::CIntRange(5, 5, 1));
    o.LimitRunTime = true;
    o.MaxTimeToRun = 90;
    o.ShutdownAfterRun = true;
    o.AutoUnattended = true;
    o.LimitChanges = true;
    o.LimitChangesPercent = 40;
    o.WaitForLocks = true;
    o.WaitForLocksMinutes = 5;
    // The rule shows up only because the plain job is two-way.
    o.AutoResolveConflicts = 1;
    o.RenameLosingFile = true;
    o.AutoClearTree = true;
    o.PreAnalyzeScriptOrEmail = u"pre.sh";
    o.PostAnalyzeScriptOrEmail = u"mail:a@b";
    o.PostSyncScriptOrEmail = u"post.sh";
    o.CopyCreateTime = true;
    o.CopyAttrs = true;
    o.CopyOwner = true;
    o.CopyACL = true;
    o.CopyExtendedAttrs = true;
    o.UberUnlockedUpload = true;
    o.FastStop = true;
    o.CopyOriginalFsNames = true;
    // Two different switches lead to similar tokens: this saved option prints
    // CompareAllUsingCheckSumsOpt, and the flag on the job itself prints
    // CompareAllUsingCheckSumsCmd.
    o.CompareMD5crc = true;
    o.LinksOption = 2;
    job.m_bCompareAllUsingCheckSumsCmd = true;
    job.m_bCompareBodies = true;
    EXPECT_EQ(
        Utf8(KrGetCompareOptionsText(job, nullptr)),
        "/data/left <-> /data/right, CreateFolderIfNotFound, ConflictOnDiffItemsNoCommonHistory, "
        "RecycleTo_RecycleBin, SaveDays_RecycleBin=14d, RecycleTo_History, SaveDays_History=60d, "
        "ReconnectSecs=30, SyncWorkerThreads=4, XferSpeedLimit=500, OnFileChange Delay=10, OnFolderConnect, "
        "OnStart, OnTimer=1:30, OnLogoff, OnSchedule=Min=5 , MaxTimeToRun=90, ShutdownAfterRun, Unattended, "
        "ChangeLimit=40, WaitForLocksMin=5, ResolveConflicts=LeftToRight, RenamesLosingFile, AutoClear, "
        "PreAnalyzeAction=pre.sh, PostAnalyzeAction=mail:a@b, PostSyncAction=post.sh, CopyCreateTime, "
        "CopyAttrs, CopyOwner, CopyACL, CopyExtAttrs, UberUnlocked, FastStop, Copy original FS names, "
        "CompareAllUsingCheckSumsOpt, LinksDrill, CompareAllUsingCheckSumsCmd, CompareBodies");
    // A limit of 100 percent limits nothing, so the token goes away even though LimitChanges is
    // still on.
    o.LimitChangesPercent = 100;
    EXPECT_EQ(Utf8(KrGetCompareOptionsText(job, nullptr)).find("ChangeLimit"), std::string::npos);
}

// The plain job has its change limit switched off, so the token can only come from SetJobType.
// Type 0 brings a limit of 50 percent, while type 1 leaves no limit to show.
TEST(JobDescription, TheDefaultsOfAJobTypeShowInTheChangeLimit) {
    CSyncJob job = PlainJob();
    job.m_options.SetJobType(0);
    EXPECT_NE(Utf8(KrGetCompareOptionsText(job, nullptr)).find(", ChangeLimit=50"), std::string::npos);
    job.m_options.SetJobType(1);
    EXPECT_EQ(Utf8(KrGetCompareOptionsText(job, nullptr)).find("ChangeLimit"), std::string::npos);
}

// With the run's connected file systems the sides show what they resolved to and their options.
TEST(JobDescription, ConnectedSidesShowTheirFolderOptions) {
    ASSERT_TRUE(jobstest::UseLocalFileSystems());
    DWORD eErr = 0;
    CStringW sErr;
    testutil::TempFolder tmp("kr-describe");
    std::filesystem::create_directories(tmp.Path("real"));
    ASSERT_EQ(::symlink(tmp.Path("real").c_str(), tmp.Path("alias").c_str()), 0);
    // The temporary folder may itself lie behind a link. Resolving the path first makes it equal
    // to the one a connected file system reports, which the expected text is built from.
    const std::string real = std::filesystem::canonical(tmp.Path("real")).string();
    CSyncJob job = PlainJob();
    job.m_options.Side1.m_Eff_Conn.m_sUrl = u"file://" + jobstest::W(real);
    job.m_options.Side2.m_Eff_Conn.m_sUrl = u"file://" + jobstest::W(real);
    job.m_options.Side1.m_Eff_Opts.bCompareAttrs = true;
    job.m_options.Side1.m_Eff_Opts.bNoKrData = true;
    // Permissions are printed in octal with the marker still in them, so 0600 appears as the last
    // digits of 020000000600.
    job.m_options.Side1.m_Eff_Opts.nFilePerms = NER::kNerUnixModeMarker | 0600;
    // Only the right side turns the temporary file off, so the left one is expected to show
    // [TmpDest] and the right one [DirDest].
    job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = false;
    CSyncMainWorker run;
    // The run holds one file system for each side, at index 0 for the left and 1 for the right, so
    // both slots must exist before the loop fills them.
    run.m_fs.SetCount(2);
    for (int side = 0; side < 2; ++side) {
        KrFileSysPtr fs(KrCreateFileSysForUrl(job.GetSideUrl(side)));
        ASSERT_TRUE(fs);
        KrConnectInfo conn;
        conn.m_sUrl = job.GetSideUrl(side);
        ASSERT_TRUE(fs->Connect(conn, nullptr, eErr, sErr)) << Utf8(sErr);
        run.m_fs.GetAt(side) = fs;
    }
    const std::string text = Utf8(KrGetCompareOptionsText(job, &run));
    // Both sides have the same folder, so what differs between them in the text comes from their
    // options alone. On the right only [DirDest] is expected.
    EXPECT_EQ(text.rfind(real + " [CompareAttrs] [TmpDest] [NoKrData] FilePerms=020000000600 <-> " + real +
                             " [DirDest], ",
                         0),
              0u)
        << text;
    // Set to false first, so a true value afterwards must have been written by the call. No file
    // system is passed, and the answer is still reported as decided.
    bool bDecided = false;
    EXPECT_TRUE(KrUsesTmpDest(job, 0, nullptr, bDecided));
    EXPECT_TRUE(bDecided);
    EXPECT_FALSE(KrUsesTmpDest(job, 1, run.GetFS(1), bDecided));
    // The run still points to the file systems made above, so it is reset before the file system
    // registry is shut down.
    run.Reset();
    NER::KrFileSysDone();
    // No file system takes the URL: a temporary file is assumed.
    job.m_options.Side2.m_Eff_Conn.m_sUrl = u"nosuch://x";
    EXPECT_TRUE(KrUsesTmpDest(job, 1, nullptr, bDecided));
}

// Checks what counts as a difference, under which name it is reported, and that the comparison
// stops at the first one. True means equal, and the name is then left untouched.
TEST(OptionComparison, TheFirstDifferingFieldIsNamed) {
    CJobOptions a;
    a.Name = u"Docs";
    CJobOptions b = a;
    CStringA name;
    EXPECT_TRUE(KrFindOptionsDifference(a, b, name));
    EXPECT_TRUE(name.IsEmpty());
    b.FastStop = true;
    b.ConflictOnDiffItemsNoCommonHistory = true;
    b.OnLogoutAction = 2;
    EXPECT_TRUE(KrFindOptionsDifference(a, b, name)) << "these three take no part";

    // Each row changes one option and gives the name expected for it. That name is often not the
    // member's: SpeedLimit is reported as nXferSpeedLimit. Names are compared with their letter
    // case, so Docs against docs is a difference.
    const struct {
        void (*change)(CJobOptions&);
        const char* field;
    } cases[] = {
        {[](CJobOptions& o) { o.Name = u"docs"; }, "name"},
        {[](CJobOptions& o) { o.Side1.m_Eff_Conn.m_sUserID = u"joe"; }, "CoordL"},
        {[](CJobOptions& o) { o.Side2.m_Eff_Opts.bEncryptFiles = true; }, "CoordR"},
        {[](CJobOptions& o) { o.Side2.m_sAcctUrl = u"s3://b"; }, "CoordR"},
        {[](CJobOptions& o) { o.SavePreviousVersion = false; }, "bRecycleTo_RecycleBin"},
        {[](CJobOptions& o) { o.SpeedLimit = 3; }, "nXferSpeedLimit"},
        {[](CJobOptions& o) { o.CompareMD5crc = true; }, "bCompareAllUsingCheckSums"},
        {[](CJobOptions& o) { o.UberUnlockedUpload = true; }, "bUberUnlockedRead"},
        {[](CJobOptions& o) { o.TimerIntervalMinutes = 5; }, "iEveryMinute"},
        {[](CJobOptions& o) { o.Schedule.Hour.AddTail(NER::CIntRange(1, 1, 1)); }, "Schedule"},
        {[](CJobOptions& o) { o.m_sLoserTag = u" (lost)"; }, "sLoserTag"},
        {[](CJobOptions& o) { o.LimitChangesPercent = 20; }, "iLimitChanges"},
        {[](CJobOptions& o) { o.PostSyncScriptOrEmail = u"x"; }, "sPostSyncEmailOrProgram"},
        {[](CJobOptions& o) { o.Filters.Excluded.AddTail(u"*.tmp"); }, "Filter"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so a change from one row cannot hide the difference
        // made by the next.
        CJobOptions changed = a;
        c.change(changed);
        // The text put in beforehand shows that the field name is appended, so a caller that wants
        // the bare name has to pass an empty string.
        CStringA got = "before:";
        EXPECT_FALSE(KrFindOptionsDifference(a, changed, got));
        EXPECT_EQ(std::string(got.GetString()), std::string("before:") + c.field);
    }
    // A side reached through an account is named by its account reference alone.
    CJobOptions viaAccount = a;
    viaAccount.Side1.m_sAcctUrl = u"s3://bucket/data";
    CJobOptions otherOptions = viaAccount;
    // The same option made a difference of CoordR above, on a side without an account. Here both
    // jobs have the account URL set, so it is not looked at.
    otherOptions.Side1.m_Eff_Opts.bEncryptFiles = true;
    CStringA none;
    EXPECT_TRUE(KrFindOptionsDifference(viaAccount, otherOptions, none));
    EXPECT_TRUE(none.IsEmpty());
    CJobOptions two = a;
    two.SpeedLimit = 1;
    two.AutoClearTree = true;
    CStringA got;
    EXPECT_FALSE(KrFindOptionsDifference(a, two, got));
    EXPECT_EQ(std::string(got.GetString()), "nXferSpeedLimit") << "only the first difference";
}

// A swap has to exchange the sides whole and also turn around the values that speak of left and
// right. Doing it twice must therefore give back the starting options.
TEST(OptionComparison, SwappingTwiceRestoresTheOptions) {
    CJobOptions o;
    o.Name = u"Swap";
    o.Side1.m_Eff_Conn.m_sUrl = u"file:///a";
    // The key and the option are set on the left side only, so finding them on the right proves
    // that more than the URL has moved.
    o.Side1.m_sAcctKeyA = "key-a";
    o.Side1.m_Eff_Opts.bNoKrData = true;
    o.Side2.m_Eff_Conn.m_sUrl = u"file:///b";
    o.Direction = 1;
    o.AutoResolveConflicts = 2;
    const CJobOptions before = o;
    KrSwapSides(o);
    EXPECT_EQ(Utf8(o.Side1.m_Eff_Conn.m_sUrl), "file:///b");
    EXPECT_EQ(Utf8(o.Side2.m_Eff_Conn.m_sUrl), "file:///a");
    EXPECT_EQ(std::string(o.Side2.m_sAcctKeyA.GetString()), "key-a");
    EXPECT_TRUE(o.Side2.m_Eff_Opts.bNoKrData);
    // Direction 1 becomes 2, and the conflict rule 2, right to left, becomes 1, left to right.
    // Without this the swapped job would copy the other way.
    EXPECT_EQ(o.Direction, 2);
    EXPECT_EQ(o.AutoResolveConflicts, 1);
    KrSwapSides(o);
    CStringA name;
    EXPECT_TRUE(KrFindOptionsDifference(before, o, name)) << name.GetString();

    // Rule 3, where the newer file wins, and the two-way direction 0 do not depend on the sides,
    // so a swap must leave both as they are.
    o.AutoResolveConflicts = 3;
    o.Direction = 0;
    KrSwapSides(o);
    EXPECT_EQ(o.AutoResolveConflicts, 3);
    EXPECT_EQ(o.Direction, 0);
    // The recorder catches the internal check that a bad direction sets off, so the test can count
    // the reports. The value 5 itself is kept and not turned into a valid one.
    synctest::ReportRecorder reports;
    o.Direction = 5;
    KrSwapSides(o);
    EXPECT_EQ(o.Direction, 5);
    const auto got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].expr, u"0");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrSetSideCoords(o, 2, KrFolderCoords(), eErr, sErr));
    // Take() has already emptied the recorder, so this one report belongs to the refused side
    // index 2; the valid ones are 0 and 1.
    EXPECT_EQ(reports.Take().size(), 1u);
}

// Built from local time through mktime, so the digits in the log names are the same in whatever
// time zone the test runs. Months count from 0, so 2 is printed as 03, and -1 lets the library
// decide about daylight saving.
int64_t FixedClock() {
    struct tm tm {};
    tm.tm_year = 2016 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&tm));
}

std::string HostName() {
    // The buffer starts as zeros and its last byte is never offered to gethostname, so the name
    // ends in a zero even when it is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name = host;
    // Only the part before the first dot is used. Without a dot, find gives npos and substr
    // returns the whole name.
    return name.substr(0, name.find('.'));
}

// Follows one job through three calls: a new runner log, the same name kept after closing, and a
// new name with a suffix. The expected name is put together from the fixed clock and the real host
// name.
TEST(JobLogNames, DateHostRunnerJobAndKind) {
    jobstest::Profile profile;
    NER::KrSetJobsClockForTesting(&FixedClock);
    // The environment does not choose the host part of a log's name.
    ::setenv("COMPUTERNAME", "../../evil", 1);
    CSyncJobFromList job;
    job.SetName(u"Docs");
    // The folder is set before the name is made, since the log's full path is checked to be this
    // folder plus that name.
    job.m_sides[0].m_log.SetFolder(jobstest::W(profile.ProfilePath()));
    job.MakeJobLogName(CStringW(), true, false);
    const std::string expected = "2016-0305-140709-" + HostName() + "-Runner-Docs.log";
    EXPECT_EQ(Utf8(job.GetJobLogName()), expected);
    CStringW path;
    job.m_sides[0].m_log.GetFilePath(path);
    EXPECT_EQ(Utf8(path), profile.ProfilePath(expected));

    // Kept: the same name again for both logs.
    job.CloseJobLogs();
    job.m_sides[0].m_log.GetFilePath(path);
    EXPECT_TRUE(path.IsEmpty());
    // The last argument asks to keep the earlier name, so both the suffix and the missing runner
    // flag have no effect here, and the log gets its path back.
    job.MakeJobLogName(u".user-action", false, true);
    EXPECT_EQ(Utf8(job.GetJobLogName()), expected);
    job.m_sides[0].m_log.GetFilePath(path);
    EXPECT_EQ(Utf8(path), profile.ProfilePath(expected));

    // With keeping off a new name is made: no Runner part this time, and the suffix goes between
    // the job's name and ".log".
    job.MakeJobLogName(u".user-oper", false, false);
    EXPECT_EQ(Utf8(job.GetJobLogName()), "2016-0305-140709-" + HostName() + "-Docs.user-oper.log");
    ::unsetenv("COMPUTERNAME");
}

// A job whose name never passed the job list's rules still cannot name a file outside the log
// folder.
TEST(JobLogNames, ANameOutsideTheRulesIsMadeSafe) {
    jobstest::Profile profile;
    NER::KrSetJobsClockForTesting(&FixedClock);
    // Slashes, the backslash, the colon and the line break each become an underscore, while dots
    // inside a longer name stay. A name that is just ".." turns into a single underscore. The
    // reserved group name is harmless in a log name and is left as it is.
    const struct {
        CStringW name;
        std::string part;
    } cases[] = {
        {u"../../etc/x", "-.._.._etc_x.log"},
        {u"..", "-_.log"},
        {u"a\\b:c", "-a_b_c.log"},
        {u"line\nbreak", "-line_break.log"},
        {u"KR10GroupInfo", "-KR10GroupInfo.log"},
    };
    for (const auto& c : cases) {
        CSyncJobFromList job;
        // Written straight into the options, so that a name that breaks the rules reaches the log
        // code.
        job.m_options.Name = c.name;
        job.MakeJobLogName(CStringW(), false, false);
        const std::string name = Utf8(job.GetJobLogName());
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        // Only the end is compared, because the time and the host come first. The part begins with
        // the dash that separates it from them, so nothing extra can stand before the job's name
        // unnoticed.
        EXPECT_EQ(name.substr(name.size() - c.part.size()), c.part) << name;
    }
}

} // namespace
