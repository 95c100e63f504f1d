// Whole runs of a job over two local folders with the state and scan steps in its hook table:
// both sides scanned and their locks looked at, an analyse-for-sync run that locks both sides and
// leaves the in-sync stamps, and a foreign lock that refuses the run until the user overrides it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::RecordingSink;
using synctest::Utf8;

// The run's preparation of the state folders, as the execution's step makes them.
bool MakeStateFolder(CSyncJob& job, int side, KrFileSys* pFS, bool& bCreated, DWORD& eErr, CStringW& sErr) {
    // Cleared first, so the returns below that make no folder also report that nothing was
    // created.
    bCreated = false;
    // A side whose options set bNoKrData passes the step without a folder.
    if ((side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts.bNoKrData)
        return true;
    if (pFS->MakeFolder(u"/_krdata_", eErr, sErr)) {
        bCreated = true;
        return true;
    }
    // A failed MakeFolder still passes the step when its error is 20, with bCreated left false;
    // another error fails it.
    return eErr == 20;
}

// Runs a job over two real folders with the engine's state and scan hooks; only EnsureStateFolder
// is supplied by the test.
class StateScanRun : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        // The log and error texts are compared with paths built from m_root, so links in the
        // temporary path are resolved once, before the job's URLs are built from it.
        m_root = std::filesystem::canonical(m_tmp.Path()).string();
        for (const char* folder : {"left", "right", "profile"})
            std::filesystem::create_directories(m_root + "/" + folder);
        // Each side gets two files, one of its own and one shared. The scan summaries count on
        // exactly this.
        testutil::WriteAll(m_root + "/left/only-left.txt", "l");
        testutil::WriteAll(m_root + "/right/only-right.txt", "r");
        testutil::WriteAll(m_root + "/left/both.txt", "b");
        testutil::WriteAll(m_root + "/right/both.txt", "b");
        m_savedProfile = g_SyncLibOptions.m_sProfileFolder;
        g_SyncLibOptions.m_sProfileFolder = NerUtf8ToWide((m_root + "/profile").c_str());
        // The hooks are changed in a copy, so the global table keeps its entries for other tests.
        m_hooks = g_KrSyncPassHooks;
        KrInstallStateScanHooks(m_hooks);
        m_hooks.EnsureStateFolder = MakeStateFolder;
        m_job.m_pHooks = &m_hooks;
        m_job.SetProgress(&m_sink);
        m_job.m_options.Name = u"Run job";
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = NerUtf8ToWide(("file://" + m_root + "/left").c_str());
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = NerUtf8ToWide(("file://" + m_root + "/right").c_str());
        m_job.m_bAnalyze = true;
        m_job.m_sStartedBy = u"tester";
    }
    void TearDown() override {
        m_job.SetProgress(nullptr);
        g_SyncLibOptions.m_sProfileFolder = m_savedProfile;
        NER::KrFileSysDone();
    }
    // Clears the last run's error first, because a test may run the same job twice and must not
    // read the earlier text.
    bool Run() {
        m_eErr = 0;
        m_sErr.Empty();
        return KrRunWorker_Regular(&m_job, CJobFilters(), m_eErr, m_sErr);
    }
    std::string Path(const std::string& rel) const { return m_root + "/" + rel; }
    KrSyncTreeNode* Node(const char16_t* path) {
        CStringW err;
        return KrLookupItemByPath(m_job.GetTree(), path, NER::KrNameRules{true, true, false}, nullptr, err);
    }

    testutil::TempFolder m_tmp{"kr-run"};
    std::string m_root;
    CStringW m_savedProfile;
    // The job holds pointers to the hook table and the sink, so both are declared before it:
    // members are destroyed in reverse order and the job goes first.
    NER::KrSyncPassHooks m_hooks;
    RecordingSink m_sink;
    CSyncJob m_job;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(StateScanRun, AnAnalysisScansBothSides) {
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    KrSyncTreeNode* both = Node(u"/both.txt");
    ASSERT_NE(both, nullptr);
    EXPECT_TRUE(both->m_data.m_cur[0].IsFile());
    EXPECT_TRUE(both->m_data.m_cur[1].IsFile());
    EXPECT_TRUE(Node(u"/only-left.txt")->m_data.m_cur[0].IsFile());
    // A file without a counterpart still has a node, whose other side stays unfilled.
    EXPECT_FALSE(Node(u"/only-left.txt")->m_data.m_cur[1].IsFilled());
    EXPECT_TRUE(Node(u"/only-right.txt")->m_data.m_cur[1].IsFile());
    // The test files all lie at the top level, so the one excluded folder is the `_krdata_` that
    // MakeStateFolder made before the scan.
    EXPECT_TRUE(m_sink.Logged("L: Files: 2 (excluded 0). Folders: 0 (excluded 1)."));
    EXPECT_TRUE(m_sink.Logged("R: Files: 2 (excluded 0). Folders: 0 (excluded 1)."));
    EXPECT_TRUE(m_sink.Logged("L: State file does not exist: " + Path("left/_krdata_/_file_state_v4._kr")));
    // An analysis alone writes no lock and no stamp.
    EXPECT_FALSE(std::filesystem::exists(Path("left/_krdata_/lock.krl")));
    EXPECT_FALSE(std::filesystem::exists(Path("left/_krdata_/_insync_v4.krl")));
}

TEST_F(StateScanRun, AnAnalyseForSyncRunLocksBothSidesAndLeavesTheStamps) {
    m_job.m_nRunMode = 2;
    m_job.m_bSync = true;
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_TRUE(m_sink.Logged("Locking folder " + Path("left") + " for write"));
    EXPECT_TRUE(m_sink.Logged("Locking folder " + Path("right") + " for write"));
    for (const char* side : {"left", "right"}) {
        const std::string dir = Path(std::string(side) + "/_krdata_");
        // The lock exists only during the run, so its taking is checked through the log above and
        // its removal here.
        EXPECT_FALSE(std::filesystem::exists(dir + "/lock.krl")) << side;
        ASSERT_TRUE(std::filesystem::exists(dir + "/_insync_v4.krl")) << side;
        const std::string stamp = testutil::ReadAll(dir + "/_insync_v4.krl");
        // rfind with position 0 tests for a prefix: the stamp must begin with the job's name. The
        // side's own path has to start a later line.
        EXPECT_EQ(stamp.rfind("By: Run job.", 0), 0u) << stamp;
        EXPECT_NE(stamp.find(" pid="), std::string::npos) << stamp;
        EXPECT_NE(stamp.find("\n" + Path(side)), std::string::npos) << stamp;
    }
    EXPECT_TRUE(m_job.m_lock_list.IsEmpty());
}

TEST_F(StateScanRun, AForeignLockRefusesTheRunUntilTheUserOverridesIt) {
    // The lock is planted before the run, in two lines: the owner line and a path. The refusal
    // quotes the owner line.
    std::filesystem::create_directories(Path("left/_krdata_"));
    testutil::WriteAll(Path("left/_krdata_/lock.krl"),
                       "By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC\n/x");
    // This job only analyses, so a foreign lock refuses a run even when no sync was asked for.
    EXPECT_FALSE(Run());
    EXPECT_NE(
        Utf8(m_sErr).find("Another job is Syncing in folder " + Path("left") +
                          ",\nit was started by: By: Other.user@elsewhere at: 2024.01.01 10:00:00 UTC."),
        std::string::npos)
        << Utf8(m_sErr);
    EXPECT_TRUE(KrGuardsOf(m_job).m_bBlocked.load());
    EXPECT_TRUE(std::filesystem::exists(Path("left/_krdata_/lock.krl")));

    // The refused run left the job blocked. The test clears that mark and sets the override, then
    // runs the same job object again.
    KrGuardsOf(m_job).m_bBlocked = false;
    KrGuardsOf(m_job).m_bOverrideLock = true;
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_TRUE(m_sink.Logged("User Override Deleted Lock at " + Path("left")));
    // The override removed the foreign lock, and a plain analysis puts none of its own in its
    // place.
    EXPECT_FALSE(std::filesystem::exists(Path("left/_krdata_/lock.krl")));
}

} // namespace
