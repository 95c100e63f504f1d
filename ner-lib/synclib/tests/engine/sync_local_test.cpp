// Whole syncs of a job over two local folders through the engine's own scan, state, decision and
// execution: a first sync, a run without changes and runs after changes on both sides leave the
// two trees equal (diff -r without `_krdata_`), with state and database files that zcat reads and
// the replaced and deleted files in `_saved_` or `_history_` under their names; moves keep inodes;
// owners, ACLs and extended attributes reach the other side; the job log is uploaded into each
// `_krdata_`; a post-sync program gets each macro as one argument. The version names are checked
// once more against the system clock in a child run under faketime.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/faketime_test_util.h"

namespace {

using exectest::Utf8;

std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    if (status != nullptr)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string Q(const std::string& s) {
    return "'" + s + "'";
}

class SyncLocal : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
    }
    // diff -r of both sides, leaving out the state folders: empty when they are equal.
    std::string Diff() {
        int status = 0;
        const std::string out =
            Shell("diff -r --no-dereference --exclude=_krdata_ " + Q(Side(0)) + " " + Q(Side(1)) + " 2>&1",
                  &status);
        return status == 0 ? std::string() : out + "(diff exit " + std::to_string(status) + ")";
    }
    bool Zcat(const std::string& path, std::string& text) {
        int status = 0;
        text = Shell("zcat " + Q(path) + " 2>&1", &status);
        return status == 0;
    }
    void Run(const char* what) { ASSERT_TRUE(RunSync()) << what << ": " << m_runTextA; }
};

TEST_F(SyncLocal, FirstSyncNoChangesAndChangesOnBothSides) {
    Write(0, "/docs/report.txt", "report v1", 1600000000);
    Write(0, "/docs/notes", "notes", 1600000100);
    Write(0, "/pics/a/b/deep.bin", std::string(300000, 'p'), 1600000200);
    Write(1, "/from-right.txt", "right", 1600000300);
    Write(1, "/gone/soon.txt", "soon gone", 1600000400);
    ASSERT_EQ(::symlink("docs/notes", Path(0, "/link").c_str()), 0);
    Run("first sync");
    EXPECT_EQ(Diff(), "");
    for (int side = 0; side < 2; ++side) {
        // The run's lock became the in-sync stamp.
        EXPECT_TRUE(Exists(side, "/_krdata_/_insync_v4.krl")) << side;
        EXPECT_FALSE(Exists(side, "/_krdata_/lock.krl")) << side;
        std::string state;
        EXPECT_TRUE(Zcat(Path(side, "/_krdata_/_file_state_v4._kr"), state)) << state;
        EXPECT_EQ(state.rfind("^[", 0), 0u) << state.substr(0, 80);
        EXPECT_NE(state.find("report.txt"), std::string::npos);
    }

    // A copied link is recorded as the scan sees it (a link has no size of its own), so it does
    // not count as changed afterwards.
    EXPECT_FALSE(m_sink.Logged("has changed size")) << m_sink.LogText();

    // Nothing changed: nothing is copied.
    m_sink.ClearRecords();
    Run("no-op run");
    EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("Copy Over"));
    EXPECT_FALSE(m_sink.Logged("Copy Link"));
    EXPECT_EQ(Diff(), "");

    // Changes on both sides.
    Write(0, "/docs/report.txt", "report v2", 1600001000);
    std::filesystem::remove(Path(0, "/docs/notes"));
    Write(0, "/docs/new.txt", "new on the left", 1600001100);
    Write(1, "/from-right.txt", "right v2", 1600001200);
    std::filesystem::remove_all(Path(1, "/gone"));
    Write(1, "/pics/from-right.bin", "rr", 1600001300);
    m_sink.ClearRecords();
    Run("sync after changes");
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(1, "/docs/report.txt"), "report v2");
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/docs/report.txt"), "report v1");
    EXPECT_EQ(Read(1, "/_krdata_/_saved_/docs/notes"), "notes");
    EXPECT_TRUE(Exists(1, "/link")); // a link whose target went stays a link
    EXPECT_EQ(Read(0, "/_krdata_/_saved_/from-right.txt"), "right");
    EXPECT_EQ(Read(0, "/_krdata_/_saved_/gone/soon.txt"), "soon gone");
    EXPECT_FALSE(Exists(0, "/gone"));
    std::string db;
    ASSERT_TRUE(Zcat(Path(1, "/_krdata_/_recycled_db._kr"), db)) << db;
    EXPECT_NE(db.find("[o:16:/docs/report.txt|s:16:/docs/report.txt|t=1706745599|]"), std::string::npos)
        << db;
    ASSERT_TRUE(Zcat(Path(0, "/_krdata_/_recycled_db._kr"), db)) << db;
    EXPECT_NE(db.find("s:14:/gone/soon.txt|"), std::string::npos) << db;

    // And once more without changes.
    m_sink.ClearRecords();
    Run("second no-op run");
    EXPECT_FALSE(m_sink.Logged("Copy New"));
    EXPECT_EQ(Diff(), "");
}

// Between two Linux sides names are compared and stored as they are: names with characters that
// Windows refuses, and names that are not UTF-8 (two that differ only in such bytes are two
// files), are copied under their own names and settle: the next run finds nothing to do, not even
// a state merge, and a change of one of them travels back under its name.
TEST_F(SyncLocal, NamesTheLinuxSidesKeepSettle) {
    const std::string names[] = {
        "/a:b.txt",         "/x<y>z|q?*.txt", "/bad\xff\xfe.txt",
        "/bad\xfe\xff.txt", "/latin\xe9.txt", "/dir\xff/f:1",
    };
    time_t t = 1600000000;
    for (const std::string& name : names)
        Write(0, name, "content of " + name, t += 10);
    Run("first sync");
    EXPECT_EQ(Diff(), "");
    EXPECT_FALSE(m_sink.Logged("illegal characters")) << m_sink.LogText();

    m_sink.ClearRecords();
    Run("run without changes");
    EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("Sync State Merge")) << m_sink.LogText();

    Write(1, "/bad\xfe\xff.txt", "changed on the right", t += 100);
    m_sink.ClearRecords();
    Run("run after a change on the right");
    EXPECT_EQ(Read(0, "/bad\xfe\xff.txt"), "changed on the right");
    EXPECT_EQ(Read(0, "/bad\xff\xfe.txt"), "content of /bad\xff\xfe.txt");
    EXPECT_EQ(Diff(), "");
    m_sink.ClearRecords();
    Run("run without changes again");
    EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("Sync State Merge")) << m_sink.LogText();
}

// A copied link (of a file, of a folder, of nothing) is compared with its own record: whether the
// items are copied one after another, after a large file, by a pool of workers, through the state
// folder or straight, neither the copy nor the next run takes its source for changed.
TEST_F(SyncLocal, CopiedLinksAreNotTakenForChanged) {
    const struct {
        const char* name;
        bool parallel;
        bool viaState;
    } cases[] = {
        {"one after another, through the state folder", false, true},
        {"one after another, straight", false, false},
        {"by workers, through the state folder", true, true},
        {"by workers, straight", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = "/case" + std::to_string(++n);
        m_job.m_options.SyncParallelThreads = c.parallel;
        m_job.m_options.WorkerThreads = c.parallel ? 4 : 0;
        m_job.m_options.Side1.m_Eff_Opts.bUseTmpDestFile = c.viaState;
        m_job.m_options.Side2.m_Eff_Opts.bUseTmpDestFile = c.viaState;
        Write(0, dir + "/a-large.bin", std::string(3 << 20, 'l'), 1600000000);
        Write(0, dir + "/sub/inner.txt", "inner", 1600000010);
        Write(0, dir + "/z-last.txt", "last", 1600000020);
        ASSERT_EQ(::symlink("a-large.bin", Path(0, dir + "/b-file-link").c_str()), 0);
        ASSERT_EQ(::symlink("sub", Path(0, dir + "/c-folder-link").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", Path(0, dir + "/d-broken-link").c_str()), 0);
        m_sink.ClearRecords();
        Run("first sync");
        EXPECT_EQ(Diff(), "");
        EXPECT_TRUE(m_sink.Logged("Copy Link")) << m_sink.LogText();
        EXPECT_FALSE(m_sink.Logged("has changed")) << m_sink.LogText();
        m_sink.ClearRecords();
        Run("second sync");
        EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
        EXPECT_FALSE(m_sink.Logged("has changed")) << m_sink.LogText();
    }
}

// A first sync killed after it copied part of the files leaves no state on either side: the
// copied files stand alike on both sides. The next automatic run takes them for what they are,
// not for changes, so the change limit lets the sync carry on, and it does every time.
TEST_F(SyncLocal, AResumedFirstSyncIsNotHeldByTheChangeLimit) {
    m_job.m_options.LimitChanges = true;
    m_job.m_options.LimitChangesPercent = 50;
    m_job.m_nRunMode = 2;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        Write(0, name, "content " + std::to_string(i), 1600000000 + i);
        if (i < 8)
            Write(1, name, "content " + std::to_string(i), 1600000000 + i);
    }
    Run("the resumed first sync");
    EXPECT_FALSE(m_sink.Logged("will not synchronize automatically")) << m_sink.LogText();
    EXPECT_TRUE(m_sink.Logged("Most files are new (no overwrites or deletes), so allow automatic sync"));
    EXPECT_EQ(Diff(), "");

    // The limit still holds a run that would overwrite what was synchronised.
    for (int i = 0; i < 20; ++i)
        Write(0, "/f" + std::to_string(i) + ".txt", "changed " + std::to_string(i), 1600001000 + i);
    m_sink.ClearRecords();
    Run("a run with every file changed");
    EXPECT_TRUE(m_sink.Logged("will not synchronize automatically")) << m_sink.LogText();
    EXPECT_EQ(Read(1, "/f0.txt"), "content 0");
}

// A state file that another job wrote, copied with its folder into this job's left side, names
// the folder it was copied from: it is not this folder's state. The left side is taken as never
// synchronised, the run is a first sync, and nothing the foreign state lists is deleted anywhere.
TEST_F(SyncLocal, AStateFileCopiedFromAnotherFolderIsNoStateOfThisOne) {
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt", "/d.txt"})
        Write(0, name, std::string("data of ") + name, 1600000000);
    Run("the other job's sync");
    // This job: a left folder that holds a copy of the other job's left folder without b, c, d,
    // and a right folder that holds all four.
    const std::string left2 = m_root + "/left2", right2 = m_root + "/right2";
    std::filesystem::create_directories(left2 + "/_krdata_");
    std::filesystem::copy_file(Side(0) + "/a.txt", left2 + "/a.txt");
    std::filesystem::copy_file(Side(0) + "/_krdata_/_file_state_v4._kr",
                               left2 + "/_krdata_/_file_state_v4._kr");
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url("left2");
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url("right2");
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt", "/d.txt"}) {
        std::filesystem::create_directories(right2);
        std::filesystem::copy_file(Side(1) + name, right2 + name);
    }
    m_sink.ClearRecords();
    Run("this job's run");
    EXPECT_TRUE(m_sink.Logged("was written for another folder (" + Utf8(Url("left")) + "), not for " +
                              Utf8(Url("left2"))))
        << m_sink.LogText();
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt", "/d.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(right2 + name)) << name << " deleted:\n" << m_sink.LogText();
        EXPECT_TRUE(std::filesystem::exists(left2 + name)) << name << " not copied";
    }
    EXPECT_FALSE(std::filesystem::exists(right2 + "/_krdata_/_saved_"));
}

// A store whose copies do not keep the source's time: a file copied to it shows a time of the
// store's own, one second later. The two sides keep exact seconds, yet a file is not taken for
// two versions because its copy got another time.
class OwnTimesFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new OwnTimesFs(); }
    bool GetFSpropBool(int id) override {
        if (id == NER::kKrPropLocalVolume || id == NER::kKrPropMoveKeepsModTime)
            return false; // copies go through the uploads, and keep no time
        return WinFileSys::GetFSpropBool(id);
    }
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override {
        return WinFileSys::SetFileModTime(sPath, nModTime + 1, nCreTime, eErr, sErr);
    }
};

TEST_F(SyncLocal, ACopyThatGotAnotherTimeIsNoSecondVersion) {
    UseLocalFileSys([]() -> NER::KrFileSys* { return new OwnTimesFs(); });
    Write(0, "/a.txt", "left", 1600000000);
    Write(1, "/b.txt", "right", 1600000100);
    Run("first sync");
    EXPECT_EQ(MTime(Path(1, "/a.txt")), 1600000001) << "the store's own time";
    m_sink.ClearRecords();
    Run("a run without changes");
    EXPECT_TRUE(m_sink.Logged("Analysis summary: Changes: 0, Conflicts: 0, Copy Time: 0, Fix State: 0"))
        << m_sink.LogText();
}

TEST_F(SyncLocal, VersionsInHistoryUnderTheirNames) {
    m_job.m_options.SavePreviousVersion = false;
    m_job.m_options.SavePastVersions = true;
    Write(0, "/docs/report.txt", "v1", 1600000000);
    Write(0, "/cfg/.profile", "p1", 1600000000);
    Run("first sync");
    Write(0, "/docs/report.txt", "v2", 1600001000);
    Write(0, "/cfg/.profile", "p2", 1600001000);
    Run("second sync");
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(1, "/_krdata_/_history_/docs/report_2024-0131-235959.txt"), "v1");
    EXPECT_EQ(Read(1, "/_krdata_/_history_/cfg/_2024-0131-235959.profile"), "p1");
    std::string db;
    ASSERT_TRUE(Zcat(Path(1, "/_krdata_/_history_db._kr"), db)) << db;
    EXPECT_NE(db.find("[o:16:/docs/report.txt|s:33:/docs/report_2024-0131-235959.txt|t=1706745599|]"),
              std::string::npos)
        << db;
}

TEST_F(SyncLocal, MovesKeepTheInodesOfTheOtherSide) {
    Write(0, "/a/x.txt", std::string(5000, 'x'), 1600000000);
    Write(0, "/folder/one.txt", std::string(4000, '1'), 1600000000);
    Write(0, "/folder/sub/two.txt", std::string(3000, '2'), 1600000000);
    Run("first sync");
    const ino_t file = Inode(Path(1, "/a/x.txt"));
    const ino_t inner = Inode(Path(1, "/folder/sub/two.txt"));
    std::filesystem::rename(Path(0, "/a/x.txt"), Path(0, "/a/renamed.txt"));
    std::filesystem::rename(Path(0, "/folder"), Path(0, "/moved"));
    m_sink.ClearRecords();
    Run("sync after the moves");
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Inode(Path(1, "/a/renamed.txt")), file);
    EXPECT_EQ(Inode(Path(1, "/moved/sub/two.txt")), inner);
    EXPECT_EQ(Shell("stat -c %i " + Q(Path(1, "/a/renamed.txt"))), std::to_string(file) + "\n");
    EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    EXPECT_FALSE(Exists(1, "/_krdata_/_saved_/a/x.txt"));
}

TEST_F(SyncLocal, OwnersAclsAndExtendedAttributesReachTheOtherSide) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners can be given away only by root";
    m_job.m_options.CopyOwner = true;
    m_job.m_options.CopyACL = true;
    m_job.m_options.CopyExtendedAttrs = true;
    Write(0, "/f.txt", "data", 1600000000);
    std::filesystem::create_directories(Path(0, "/dir"));
    for (const std::string& p : {Path(0, "/f.txt"), Path(0, "/dir")}) {
        ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
        Shell("setfattr -n user.origin -v left " + Q(p));
        Shell("setfacl -m u:65534:rx " + Q(p));
    }
    Run("first sync");
    for (const char* rel : {"/f.txt", "/dir"}) {
        EXPECT_EQ(Shell("stat -c %u:%g " + Q(Path(1, rel))), "65534:65534\n") << rel;
        EXPECT_EQ(Shell("getfattr -d --absolute-names " + Q(Path(1, rel)) + " | tail -n +2"),
                  Shell("getfattr -d --absolute-names " + Q(Path(0, rel)) + " | tail -n +2"))
            << rel;
        const std::string acl = Shell("getfacl -c " + Q(Path(1, rel)));
        EXPECT_NE(acl.find("user:nobody:r-x"), std::string::npos) << rel << ": " << acl;
        EXPECT_EQ(acl, Shell("getfacl -c " + Q(Path(0, rel)))) << rel;
    }
}

// A copied file gets the mode its source's record gives, set-id bits left out without its owner,
// whether the copy already gave that mode or only a part of it (the sticky bit, which the copy
// leaves to the attributes).
TEST_F(SyncLocal, ACopyGetsTheModeOfItsSourcesRecord) {
    struct Case {
        const char* name;
        mode_t source;
        mode_t copy;
    };
    const Case cases[] = {
        {"/plain", 0644, 0644},    {"/private", 0600, 0600}, {"/program", 0755, 0755},
        {"/sticky", 01755, 01755}, {"/setuid", 04755, 0755}, {"/setgid", 02750, 0750},
        {"/readonly", 0444, 0444},
    };
    for (const Case& c : cases) {
        Write(0, c.name, c.name, 1600000000);
        ASSERT_EQ(::chmod(Path(0, c.name).c_str(), c.source), 0) << c.name;
    }
    Run("first sync");
    for (const Case& c : cases) {
        struct stat st {};
        ASSERT_EQ(::lstat(Path(1, c.name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.copy) << c.name;
    }
}

TEST_F(SyncLocal, TheJobLogGoesIntoEachStateFolder) {
    const std::string logs = m_root + "/logs";
    std::filesystem::create_directories(logs);
    for (auto& side : m_job.m_sides)
        side.m_log.SetFolder(NER::NerUtf8ToWide(logs.c_str()));
    m_job.m_sides[0].m_log.SetFileName(u"Exec job-L.log");
    m_job.m_sides[1].m_log.SetFileName(u"Exec job-R.log");
    m_job.m_sides[0].m_log.Write(u"a line of the left log\n", true);
    Write(0, "/a.txt", "a", 1600000000);
    Run("sync");
    EXPECT_NE(Read(0, "/_krdata_/Exec job-L.log").find("a line of the left log"), std::string::npos);
    EXPECT_NE(Read(1, "/_krdata_/Exec job-L.log").find("a line of the left log"), std::string::npos);
    EXPECT_EQ(m_sink.m_nLogsDone.load(), 1);
}

// The speed the run reports is the bytes it copied over its time, also for a run shorter than a
// second (a second-clock average of such a run is 0), and not the weights of the progress.
synctest::RecordingSink* g_speedSink = nullptr;
bool (*g_realSyncActions)(CSyncJob&, NER::CSyncMainWorker&, DWORD&, CStringW&) = nullptr;

TEST_F(SyncLocal, ARunShorterThanASecondShowsItsRealSpeed) {
    Write(0, "/big.bin", std::string(300000, 'b'), 1600000000);
    Write(1, "/small.txt", "five!", 1600000100);
    g_speedSink = &m_sink;
    g_realSyncActions = m_hooks.RunSyncActions;
    // The copies take a quarter of a second of the sink's clock.
    m_hooks.RunSyncActions = [](CSyncJob& job, NER::CSyncMainWorker& ctx, DWORD& e, CStringW& t) {
        const bool ok = g_realSyncActions(job, ctx, e, t);
        g_speedSink->m_nowMs += 250;
        return ok;
    };
    Run("sync");
    EXPECT_EQ(Diff(), "");
    const std::string speed = Utf8(NER::NerFormatByteSize(300005ull * 1000 / 250));
    EXPECT_TRUE(m_sink.Logged("Synchronization completed in 00:00:00, speed " + speed + "/s, Synced OK: 2"))
        << m_sink.LogText();
}

// The speed limit holds every copy, also the small ones a batch commits later: twenty files of
// 64 KiB at 64 KB/s take twenty seconds of the sink's clock, which only the limit's waits move.
TEST_F(SyncLocal, TheSpeedLimitHoldsSmallCopiesToo) {
    for (int i = 0; i < 20; ++i)
        Write(0, "/f" + std::to_string(i) + ".bin", std::string(65536, static_cast<char>('a' + i)),
              1600000000);
    m_job.m_options.SpeedLimit = 64;
    Run("sync");
    EXPECT_EQ(Diff(), "");
    uint64_t slept = 0;
    for (DWORD ms : m_sink.m_sleeps)
        slept += ms;
    EXPECT_GE(slept, 19000u) << "the limit let the copies through";
    EXPECT_LE(slept, 21000u);
}

// Each run is held to the limit from its own start: two runs of a job in the same second of the
// sink's clock, each copying 256 KiB at 64 KB/s, take four seconds of waits each. The second run
// had shared the first one's clock (it took the same phase start and byte total for the same
// phase) and went through without a wait.
TEST_F(SyncLocal, TheSpeedLimitHoldsEachRunFromItsOwnStart) {
    m_job.m_options.SpeedLimit = 64;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        for (int i = 0; i < 4; ++i)
            Write(0, "/f" + std::to_string(i) + ".bin", std::string(65536, static_cast<char>('a' + run * 4 + i)),
                  1600000000 + run * 100);
        m_sink.m_sleeps.clear();
        Run("sync");
        EXPECT_EQ(Diff(), "");
        uint64_t slept = 0;
        for (DWORD ms : m_sink.m_sleeps)
            slept += ms;
        EXPECT_GE(slept, 3800u) << "the limit let the copies through";
        EXPECT_LE(slept, 4200u);
    }
}

// The program gets each macro as one argument and no shell runs its text.
TEST_F(SyncLocal, APostSyncProgramGetsEachMacroAsOneArgument) {
    const std::string odd = m_root + "/l \"q\"; $(touch PWNED) dir";
    std::filesystem::create_directories(odd);
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"file://" + NER::NerUtf8ToWide(odd.c_str());
    m_job.m_options.Name = u"Job \"x\"; $(touch PWNED2) `id` y";
    const std::string recorder = m_root + "/recorder.py";
    testutil::WriteAll(recorder, "#!/usr/bin/env python3\nimport sys\nopen(sys.argv[1], "
                                 "'w').write('\\n'.join(sys.argv[2:]) + '\\n')\n");
    ::chmod(recorder.c_str(), 0755);
    const std::string out = m_root + "/args.txt";
    m_job.m_options.PostSyncScriptOrEmail = NER::NerUtf8ToWide(
        (recorder + " " + out + " %JOBNAME% --left=%LF% %SYNCOK% %ERRORS% \"%RF_ACT%\"").c_str());
    testutil::WriteAll(odd + "/a.txt", "a");
    Run("sync");
    std::ifstream in(out);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    EXPECT_EQ(args, (std::vector<std::string>{"Job \"x\"; $(touch PWNED2) `id` y", "--left=" + odd, "1", "0",
                                              m_root + "/right"}));
    for (const char* m : {"PWNED", "PWNED2"}) {
        EXPECT_FALSE(std::filesystem::exists(m_root + "/" + m));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / m));
    }
}

// Run only as the child of TheSystemClockNamesTheVersions: the kept files take the real clock,
// which faketime sets.
TEST(SyncLocalFaketimeChild, VersionUnderTheSystemClock) {
    const char* root = std::getenv("KR_FAKETIME_ROOT");
    if (root == nullptr)
        GTEST_SKIP()
            << "runs only under faketime, started by SyncLocalFaketime.TheSystemClockNamesTheVersions";
    struct Child : exectest::LocalJob {
        void TestBody() override {}
        void Go(const std::string& root) {
            SetUp();
            NER::KrSetKeptFilesClock(nullptr);
            UseEngineDecision();
            m_job.m_options.SavePreviousVersion = false;
            m_job.m_options.SavePastVersions = true;
            Write(0, "/docs/report.txt", "v1", 1600000000);
            EXPECT_TRUE(RunSync()) << m_runTextA;
            Write(0, "/docs/report.txt", "v2", 1600001000);
            EXPECT_TRUE(RunSync()) << m_runTextA;
            std::string name;
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(Path(1, "/_krdata_/_history_/docs"), ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                name = it->path().filename().string();
            testutil::WriteAll(root + "/names.txt", name);
            TearDown();
        }
    } child;
    child.Go(root);
}

TEST(SyncLocalFaketime, TheSystemClockNamesTheVersions) {
    const std::string faketime = synctest::LibFaketime();
    if (faketime.empty())
        GTEST_SKIP() << "libfaketime is not installed (tools/install-deps installs faketime)";
    testutil::TempFolder out("kr-faketime");
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TZ", "UTC", 1);
        ::setenv("KR_FAKETIME_ROOT", out.Path().c_str(), 1);
        // The clock starts at the faked time and runs on.
        ::setenv("FAKETIME", "@2024-01-31 12:00:05", 1);
        ::setenv("LD_PRELOAD", faketime.c_str(), 1);
        std::string asan = "verify_asan_link_order=0:detect_leaks=0";
        if (const char* old = std::getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        const std::string filter = "--gtest_filter=SyncLocalFaketimeChild.VersionUnderTheSystemClock";
        std::vector<char*> argv = {self, const_cast<char*>(filter.c_str()), nullptr};
        ::execv(self, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // The clock runs on from the faked start: the stamp lies within that minute.
    const std::string name = testutil::ReadAll(out.Path("names.txt"));
    EXPECT_EQ(name.rfind("report_2024-0131-1200", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("report_2024-0131-120005.txt").size()) << name;
}

} // namespace
