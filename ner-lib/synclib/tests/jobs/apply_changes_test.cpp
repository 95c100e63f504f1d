// The changes a job's monitors collected, applied to the job's kept tree: a job with a run on
// file change over two local folders runs its first run in full and every later one on the
// changes alone, through the engine's own scan, decision and execution; what it synchronises
// equals what a full analysis finds, and a counting file system shows that it lists nothing but
// the folders that are new. Also the rules by which collected changes are dropped, the steps of
// one change on its path, the preparation of the kept tree, the full-scan hook and the filters
// applied again to a built tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/sync_test_util.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/jobs/file-monitor.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;
using jobstest::W;

// What the local file systems of the test were asked, by operation and path ("" is the root),
// and the paths whose GetInfo fails with a chosen code.
struct FsCalls {
    std::mutex lock;
    std::map<std::string, int> listed;
    std::map<std::string, int> info;
    std::map<std::string, DWORD> failInfo;
    void Reset() {
        std::lock_guard<std::mutex> hold(lock);
        listed.clear();
        info.clear();
    }
    int Listed(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = listed.find(path);
        return it == listed.end() ? 0 : it->second;
    }
    int Info(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = info.find(path);
        return it == info.end() ? 0 : it->second;
    }
};

FsCalls& Calls() {
    static FsCalls s_calls;
    return s_calls;
}

// The local file system with every listing and every information call counted.
class CountingLocalFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new CountingLocalFs(); }
    bool ListDir(const CStringW& p, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        {
            std::lock_guard<std::mutex> hold(Calls().lock);
            ++Calls().listed[Utf8(p)];
        }
        return WinFileSys::ListDir(p, items, eErr, sErr);
    }
    bool GetInfo(const CStringW& p, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        {
            std::lock_guard<std::mutex> hold(Calls().lock);
            ++Calls().info[Utf8(p)];
            auto it = Calls().failInfo.find(Utf8(p));
            if (it != Calls().failInfo.end()) {
                eErr = it->second;
                sErr = u"Access is denied";
                return false;
            }
        }
        return WinFileSys::GetInfo(p, info, eErr, sErr);
    }
};

// A side file system whose monitor reports the changes a test gives it.
class ReportingLocalFs : public NER::WinFileSys {
public:
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD&, CStringW&) override {
        for (const KrFsChange& c : m_pending)
            changes.AddTail(c);
        m_pending.clear();
        return true;
    }
    std::vector<KrFsChange> m_pending;
};

KrFsChange Change(const std::string& path, int32_t kind) {
    KrFsChange c;
    c.m_sPath = W(path);
    c.m_nKind = kind;
    return c;
}

std::vector<std::string> Paths(KrFsChangeList& list) {
    std::vector<std::string> out;
    KrFsChange c;
    while (list.PopFirst(c))
        out.push_back(std::to_string(c.m_nKind) + " " + Utf8(c.m_sPath));
    return out;
}

class ApplyChanges : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(NER::KrFsKind::Local)] = []() -> NER::KrFileSys* {
            return new CountingLocalFs();
        };
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        Calls().Reset();
        Calls().failInfo.clear();
        m_hooks = exectest::EngineHooks();
        m_left = m_profile.Path("left");
        m_right = m_profile.Path("right");
        std::filesystem::create_directories(m_left);
        std::filesystem::create_directories(m_right);
        m_left = std::filesystem::canonical(m_left).string();
        m_right = std::filesystem::canonical(m_right).string();
        KrSetSyncLibOptsFromGlobal(m_settings);
        m_job = jobstest::AddJob(m_settings, u"Watched", 0, m_profile.Url("left"), m_profile.Url("right"));
        m_job->m_pHooks = &m_hooks;
        m_job->SetProgress(&m_sink);
        m_job->m_nJobRunMode = KR_RUNMODE_ON_FILE_CHANGE;
        m_job->m_options.OnFileChangeAction = KR_REQUEST_ANALYZE_SYNC;
        m_job->m_options.LimitChanges = false;
        m_job->m_bAutoRunRequested = false;
        // As the start of monitoring leaves it: the first run analyses in full.
        m_job->m_bFullAnalyzeNeeded = true;
        NER::g_bUnattendedMode = true;
        m_savedListChanges = NER::g_bListChanges.load();
        NER::g_bListChanges = true;
    }
    void TearDown() override {
        m_job->StopFileMonitoring(u"Test End", true);
        NER::g_bListChanges = m_savedListChanges;
        m_ctx.Reset();
        m_job->SetProgress(nullptr);
        Calls().failInfo.clear();
        NER::KrFileSysDone();
    }

    std::string Side(int side) const { return side == 0 ? m_left : m_right; }
    void Write(int side, const std::string& rel, const std::string& data, time_t t) {
        const std::string p = Side(side) + rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        testutil::WriteAll(p, data);
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        ::lutimes(p.c_str(), tv);
    }
    void Feed(int side, const std::string& path, int32_t kind) {
        m_job->m_lFileMonChangesAccumulated[side].Add(Change(path, kind));
    }
    // One run on file change through the job's worker, with its sync or without.
    bool Run(bool bSync) {
        m_job->m_bAnalyze = true;
        m_job->m_bSync = bSync;
        m_sink.ResetStop();
        m_lines = m_sink.Lines().size();
        m_job->RunNoGui();
        return m_job->m_bRunSucceeded.load();
    }
    std::string Log() {
        std::string all;
        const auto lines = m_sink.Lines();
        for (size_t i = m_lines; i < lines.size(); ++i)
            all += lines[i].text;
        return all;
    }
    bool Logged(const std::string& part) { return Log().find(part) != std::string::npos; }
    // The action dump of the last run's analysis.
    std::vector<std::string> Dump() {
        std::vector<std::string> out;
        bool in = false;
        const auto lines = m_sink.Lines();
        for (size_t i = m_lines; i < lines.size(); ++i) {
            const std::string& t = lines[i].text;
            if (t == "=== Change List Start ===\n")
                in = true;
            else if (t == "=== Change List End ===\n")
                in = false;
            else if (in && lines[i].kind != NER::KR_LOGLINE_SUMMARY)
                out.push_back(t.substr(0, t.size() - 1));
        }
        return out;
    }
    KrSyncTreeNode* Node(const std::string& path) {
        CStringW err;
        NER::KrNameRules exact;
        exact.m_bExactCase = true;
        exact.m_bUnixNames = true;
        return NER::KrLookupSidePath(m_job->GetTree(), W(path), exact, err);
    }
    bool Present(const std::string& path, int side) {
        KrSyncTreeNode* n = Node(path);
        return n != nullptr && n->m_data.m_cur[side].IsPresentItem();
    }
    // Both sides connected into the test's own context, for the calls made without a run.
    void Connect() {
        m_ctx.Attach(m_job);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(m_job->ReconnectSides(m_ctx.m_fs, false, e, t)) << Utf8(t);
    }
    // A first synchronised state: files on the left, a full run copies them right.
    void FirstRun() {
        Write(0, "/a.txt", "a1", 1600000000);
        Write(0, "/b.txt", "b1", 1600000100);
        Write(0, "/c.txt", "c1", 1600000200);
        Write(0, "/keep/k2.txt", "k2", 1600000300);
        Write(0, "/keep/deep/k1.txt", "k1", 1600000400);
        ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
        ASSERT_TRUE(Logged("First Full Analyze for On File Change")) << Log();
        ASSERT_EQ(exectest::ListSideTree(m_left), exectest::ListSideTree(m_right));
        ASSERT_NE(m_job->GetTree(), nullptr);
        ASSERT_FALSE(m_job->m_bFullAnalyzeNeeded.load());
    }

    jobstest::Profile m_profile{"kr-apply"};
    CKorvelanSettings m_settings;
    NER::KrSyncPassHooks m_hooks;
    synctest::RecordingSink m_sink;
    CSyncJobFromList* m_job = nullptr;
    CSyncMainWorker m_ctx;
    std::string m_left, m_right;
    size_t m_lines = 0;
    bool m_savedListChanges = false;
};

// A monitor whose queue overflowed lost changes: the run lists both sides in full, so that a
// change nobody reported still reaches the other side.
TEST_F(ApplyChanges, AnOverflowedChangeListMakesTheRunAnalyseInFull) {
    FirstRun();
    Write(0, "/unreported.txt", "u", 1600002000);
    Write(0, "/a.txt", "a2 reported", 1600002100);
    Feed(0, "/a.txt", NER::kKrChangeModified);
    Feed(1, "", NER::kKrChangeQueueOverflow);
    Calls().Reset();
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError) << Log();
    EXPECT_TRUE(Logged("First Full Analyze for On File Change")) << Log();
    EXPECT_FALSE(Logged("Incremental Analyze"));
    EXPECT_GE(Calls().Listed(""), 1);
    EXPECT_EQ(exectest::ListSideTree(m_left), exectest::ListSideTree(m_right));
    EXPECT_TRUE(std::filesystem::exists(m_right + "/unreported.txt"));
    EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[0].HasChanges());
    EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[1].HasChanges());
}

// The whole road: changed, created, deleted and renamed items and a new folder with content reach
// the other side, nothing else is listed, and a full analysis afterwards finds nothing to do.
TEST_F(ApplyChanges, AnIncrementalRunSyncsTheChangesAloneAndListsOnlyNewFolders) {
    FirstRun();
    Write(0, "/a.txt", "a2 changed", 1600001000);
    Write(0, "/newdir/top.txt", "top", 1600001100);
    Write(0, "/newdir/sub/n.txt", "n", 1600001200);
    std::filesystem::remove(m_right + "/b.txt");
    std::filesystem::rename(m_left + "/c.txt", m_left + "/c2.txt");
    Write(1, "/r.txt", "from right", 1600001300);
    Feed(0, "/a.txt", NER::kKrChangeModified);
    Feed(0, "/newdir", NER::kKrChangeAdded);
    Feed(0, "/c.txt", NER::kKrChangeRenamedFrom);
    Feed(0, "/c2.txt", NER::kKrChangeRenamedTo);
    Feed(1, "/b.txt", NER::kKrChangeRemoved);
    Feed(1, "/r.txt", NER::kKrChangeAdded);
    Calls().Reset();

    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError) << Log();
    EXPECT_TRUE(Logged("Incremental Analyze for On File Change\n")) << Log();
    EXPECT_FALSE(Logged("First Full Analyze"));
    EXPECT_TRUE(Logged("Scan Newly Added Folder: " + m_left + "/newdir\n")) << Log();
    EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[0].HasChanges());
    EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[1].HasChanges());
    const std::string expected = "/a.txt f a2 changed\n"
                                 "/c2.txt f c1\n"
                                 "/keep d\n"
                                 "/keep/deep d\n"
                                 "/keep/deep/k1.txt f k1\n"
                                 "/keep/k2.txt f k2\n"
                                 "/newdir d\n"
                                 "/newdir/sub d\n"
                                 "/newdir/sub/n.txt f n\n"
                                 "/newdir/top.txt f top\n"
                                 "/r.txt f from right\n";
    EXPECT_EQ(exectest::ListSideTree(m_left), expected);
    EXPECT_EQ(exectest::ListSideTree(m_right), expected);
    // Only the new folder was listed; the untouched ones were neither listed nor looked at.
    EXPECT_EQ(Calls().Listed("/newdir"), 1);
    EXPECT_GE(Calls().Listed("/newdir/sub"), 1);
    for (const char* path : {"", "/keep", "/keep/deep"})
        EXPECT_EQ(Calls().Listed(path), 0) << path;
    for (const char* path : {"/keep/k2.txt", "/keep/deep/k1.txt", "/keep"})
        EXPECT_EQ(Calls().Info(path), 0) << path;

    // What a full analysis finds now: nothing left to do. It lists the root, so the counter
    // itself sees listings.
    Calls().Reset();
    m_job->m_bFullAnalyzeNeeded = true;
    ASSERT_TRUE(Run(false)) << Utf8(m_job->m_sRunError);
    EXPECT_TRUE(Logged("First Full Analyze for On File Change"));
    EXPECT_GE(Calls().Listed(""), 2);
    EXPECT_EQ(m_job->m_nTotalChanges.load(), 0u) << Log();
    EXPECT_TRUE(Dump().empty());
}

// The same road with the side monitors watching the folders: the run takes what they saw.
TEST_F(ApplyChanges, WhatTheMonitorsSawIsSyncedIncrementally) {
    Write(0, "/a.txt", "a1", 1600000000);
    Write(0, "/b.txt", "b1", 1600000100);
    Write(0, "/keep/k.txt", "k", 1600000200);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(m_job->StartFileMonitoring(e, t)) << Utf8(t);
    ASSERT_TRUE(jobstest::WaitFor([&] {
        return m_job->m_FSmonitors[0].m_bMonitoringStarted.load() &&
               m_job->m_FSmonitors[1].m_bMonitoringStarted.load();
    }));
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("First Full Analyze"));
    ASSERT_TRUE(std::filesystem::exists(m_right + "/b.txt"));
    m_job->m_lFileMonChangesAccumulated[0].Clear();
    m_job->m_lFileMonChangesAccumulated[1].Clear();

    Write(0, "/a.txt", "a2 changed", 1600001000);
    std::filesystem::create_directories(m_left + "/made/inner");
    Write(0, "/made/inner/m.txt", "m", 1600001100);
    std::filesystem::remove(m_right + "/b.txt");
    ASSERT_TRUE(jobstest::WaitFor([&] {
        return m_job->m_lFileMonChangesAccumulated[0].GetCount() >= 2 &&
               m_job->m_lFileMonChangesAccumulated[1].HasChanges();
    }));
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    EXPECT_TRUE(Logged("Incremental Analyze for On File Change")) << Log();
    const std::string expected = "/a.txt f a2 changed\n"
                                 "/keep d\n"
                                 "/keep/k.txt f k\n"
                                 "/made d\n"
                                 "/made/inner d\n"
                                 "/made/inner/m.txt f m\n";
    EXPECT_EQ(exectest::ListSideTree(m_left), expected);
    EXPECT_EQ(exectest::ListSideTree(m_right), expected);
    m_job->StopFileMonitoring(u"Test", true);
}

// An incremental analysis plans what a full analysis of the same folders plans, and an item the
// last run left unfinished is analysed again in the next incremental run.
TEST_F(ApplyChanges, TheIncrementalPlanEqualsTheFullOneAndUnfinishedItemsComeBack) {
    FirstRun();
    Write(0, "/a.txt", "a2 changed", 1600001000);
    Write(1, "/keep/k2.txt", "k2 from right", 1600001100);
    Write(0, "/x/y/z.txt", "z", 1600001200);
    std::filesystem::remove(m_left + "/b.txt");
    Feed(0, "/a.txt", NER::kKrChangeModified);
    Feed(1, "/keep/k2.txt", NER::kKrChangeModified);
    Feed(0, "/x", NER::kKrChangeAdded);
    Feed(0, "/b.txt", NER::kKrChangeRemoved);
    ASSERT_TRUE(Run(false)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    const std::vector<std::string> incremental = Dump();
    ASSERT_EQ(incremental.size(), 6u) << ::testing::PrintToString(incremental);

    // No new change: the items waiting for their copy are queued again on both sides.
    ASSERT_TRUE(Run(false)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    EXPECT_EQ(Dump(), incremental);

    m_job->m_bFullAnalyzeNeeded = true;
    ASSERT_TRUE(Run(false)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("First Full Analyze"));
    EXPECT_EQ(Dump(), incremental);
    // Nothing was carried out by the analyses.
    EXPECT_TRUE(std::filesystem::exists(m_right + "/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_right + "/x"));
}

// The pre-analyse action belongs to a full analysis only.
TEST_F(ApplyChanges, ThePreAnalyzeActionRunsBeforeAFullAnalysisOnly) {
    static int s_actions = 0;
    s_actions = 0;
    m_hooks.PreAnalyzeAction = [](CSyncJob&, CSyncMainWorker&, int& nExitCode, DWORD&, CStringW&) {
        ++s_actions;
        nExitCode = 0;
        return true;
    };
    m_job->m_options.PreAnalyzeScriptOrEmail = u"/bin/true";
    FirstRun();
    EXPECT_EQ(s_actions, 1);
    Write(0, "/a.txt", "a2 changed", 1600001000);
    Feed(0, "/a.txt", NER::kKrChangeModified);
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    EXPECT_EQ(s_actions, 1);
    EXPECT_EQ(testutil::ReadAll(m_right + "/a.txt"), "a2 changed");
}

// A run that only synchronises carries out what the analysis before it planned; the change taken
// meanwhile is analysed by the next run.
TEST_F(ApplyChanges, ASyncWithoutAnalysisCarriesOutTheKeptPlan) {
    FirstRun();
    Write(0, "/a.txt", "a2 changed", 1600001000);
    Feed(0, "/a.txt", NER::kKrChangeModified);
    ASSERT_TRUE(Run(false)) << Utf8(m_job->m_sRunError);
    ASSERT_EQ(Dump().size(), 1u);
    Write(0, "/b.txt", "b2 changed", 1600001100);
    Feed(0, "/b.txt", NER::kKrChangeModified);
    m_job->m_bAnalyze = false;
    m_job->m_bSync = true;
    m_sink.ResetStop();
    m_job->RunNoGui();
    ASSERT_TRUE(m_job->m_bRunSucceeded.load()) << Utf8(m_job->m_sRunError);
    EXPECT_EQ(testutil::ReadAll(m_right + "/a.txt"), "a2 changed");
    EXPECT_EQ(testutil::ReadAll(m_right + "/b.txt"), "b1");
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    EXPECT_EQ(testutil::ReadAll(m_right + "/b.txt"), "b2 changed");
    EXPECT_EQ(exectest::ListSideTree(m_left), exectest::ListSideTree(m_right));
}

// On sides that keep letter case two names that differ in case are two items: a change of one
// leaves the other alone.
TEST_F(ApplyChanges, AChangeFindsItsItemByExactNameWhereTheSidesKeepCase) {
    Write(0, "/Doc.txt", "upper", 1600000000);
    Write(0, "/doc.txt", "lower", 1600000100);
    Write(0, "/Dir/one.txt", "one", 1600000200);
    Write(0, "/dir/two.txt", "two", 1600000300);
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    // The lower-case names change; their upper-case twins sort first among their siblings.
    std::filesystem::remove(m_left + "/doc.txt");
    Write(0, "/dir/two.txt", "two changed", 1600002000);
    Feed(0, "/doc.txt", NER::kKrChangeRemoved);
    Feed(0, "/dir/two.txt", NER::kKrChangeModified);
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    EXPECT_FALSE(std::filesystem::exists(m_right + "/doc.txt"));
    EXPECT_EQ(testutil::ReadAll(m_right + "/Doc.txt"), "upper");
    EXPECT_EQ(testutil::ReadAll(m_right + "/dir/two.txt"), "two changed");
    EXPECT_EQ(testutil::ReadAll(m_right + "/Dir/one.txt"), "one");
    EXPECT_EQ(Node("/Dir/two.txt"), nullptr);
    EXPECT_EQ(exectest::ListSideTree(m_left), exectest::ListSideTree(m_right));
}

// An item that cannot be read is unknown, not gone: what lies below it is not deleted on the other
// side.
TEST_F(ApplyChanges, AnUnreadableFolderKeepsItsContentOnTheOtherSide) {
    Write(0, "/p/d/one.txt", "one", 1600000000);
    Write(0, "/p/d/deeper/two.txt", "two", 1600000100);
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(std::filesystem::exists(m_right + "/p/d/deeper/two.txt"));
    Calls().failInfo["/p/d"] = 5;
    Feed(0, "/p/d", NER::kKrChangeDeepFolder);
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    EXPECT_EQ(Node("/p/d")->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_EQ(Node("/p/d/deeper/two.txt")->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_EQ(testutil::ReadAll(m_right + "/p/d/one.txt"), "one");
    EXPECT_EQ(testutil::ReadAll(m_right + "/p/d/deeper/two.txt"), "two");
}

// The steps of one change on its path, run as the engine runs them for a side.
TEST_F(ApplyChanges, MissingParentsAreAddedAndTheTopOneIsScanned) {
    FirstRun();
    Write(0, "/m/other.txt", "other", 1600001000);
    Write(0, "/m/n/o/f.txt", "f", 1600001100);
    Feed(0, "/m/n/o", NER::kKrChangeAdded);
    ASSERT_TRUE(Run(false)) << Utf8(m_job->m_sRunError);
    EXPECT_TRUE(Logged("Adding Intermediate Folder: /m\n"));
    EXPECT_TRUE(Logged("Adding Intermediate Folder: /m/n\n"));
    EXPECT_TRUE(Logged("Scan Newly Added Folder: " + m_left + "/m\n")) << Log();
    for (const char* path : {"/m", "/m/n", "/m/n/o", "/m/n/o/f.txt", "/m/other.txt"})
        EXPECT_TRUE(Present(path, 0)) << path;
    const KrSyncTreeNode* parent = Node("/m/n")->m_pParent;
    EXPECT_EQ(parent, Node("/m"));
}

// A new folder that the scan's own rules keep out is not listed, as a full scan does not go into
// it: its content never reaches the other side.
TEST_F(ApplyChanges, ANewFolderTheScanKeepsOutIsNotListed) {
    FirstRun();
    Write(0, "/System Volume Information/inside.txt", "system", 1600001000);
    Feed(0, "/System Volume Information", NER::kKrChangeAdded);
    Calls().Reset();
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    ASSERT_TRUE(Logged("Incremental Analyze"));
    EXPECT_EQ(Calls().Listed("/System Volume Information"), 0);
    EXPECT_FALSE(std::filesystem::exists(m_right + "/System Volume Information"));
    EXPECT_EQ(Node("/System Volume Information/inside.txt"), nullptr);
}

TEST_F(ApplyChanges, AGoneItemLeavesItsSubtreeAndAGoneParentOnlyItsChange) {
    FirstRun();
    std::filesystem::remove_all(m_left + "/keep");
    Write(0, "/a.txt", "a2 changed", 1600001000);
    Feed(0, "/keep", NER::kKrChangeRemoved);
    Feed(0, "/gone/x.txt", NER::kKrChangeAdded);
    Feed(0, "/a.txt", NER::kKrChangeModified);
    ASSERT_TRUE(Run(true)) << Utf8(m_job->m_sRunError);
    EXPECT_TRUE(Logged("Intermediate folder not present: /gone: ")) << Log();
    EXPECT_EQ(m_job->m_nErrors.load(), 0u);
    EXPECT_EQ(Node("/gone"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_right + "/keep"));
    EXPECT_EQ(testutil::ReadAll(m_right + "/a.txt"), "a2 changed");
    EXPECT_EQ(exectest::ListSideTree(m_left), exectest::ListSideTree(m_right));
}

// Kinds that never reach an incremental analysis are reported and dropped; a metadata change
// counts only when the job copies access rights; a stop leaves what was not taken.
TEST_F(ApplyChanges, KindsOfChangesAndAStop) {
    FirstRun();
    Connect();
    const struct {
        int32_t kind;
        bool copyAcl;
        bool applied;
        int reports;
    } cases[] = {
        {NER::kKrChangeModified, false, true, 0},      {NER::kKrChangeMetadata, false, false, 0},
        {NER::kKrChangeMetadata, true, true, 0},       {NER::kKrChangeQueueOverflow, false, false, 1},
        {NER::kKrChangeNetworkError, false, false, 1}, {NER::kKrChangeInFolder, false, true, 0},
    };
    time_t t = 1600005000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        m_job->m_options.CopyACL = c.copyAcl;
        const std::string content(static_cast<size_t>(t - 1600004990), 'v');
        Write(0, "/a.txt", content, t++);
        m_job->m_lFileMonChangesToAnalyze[0].Add(Change("/a.txt", c.kind));
        synctest::ReportRecorder reports;
        DWORD e = 0;
        CStringW text;
        ASSERT_TRUE(m_job->IncrementalAnalyzeItems(0, m_ctx, CJobFilters(), m_ctx.GetFS(0), m_job->GetTree(),
                                                   e, text))
            << Utf8(text);
        const auto got = reports.Take();
        EXPECT_EQ(static_cast<int>(got.size()), c.reports);
        for (const auto& r : got)
            EXPECT_EQ(r.expr, u"false");
        EXPECT_EQ(Node("/a.txt")->m_data.m_cur[0].GetSize() == content.size(), c.applied);
        EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[0].HasChanges());
    }

    for (const char* p : {"/a.txt", "/b.txt", "/c.txt"})
        m_job->m_lFileMonChangesToAnalyze[1].Add(Change(p, NER::kKrChangeModified));
    m_sink.RequestStop(false, "test");
    DWORD e = 0;
    CStringW text;
    EXPECT_FALSE(
        m_job->IncrementalAnalyzeItems(1, m_ctx, CJobFilters(), m_ctx.GetFS(1), m_job->GetTree(), e, text));
    EXPECT_EQ(e, 13u);
    EXPECT_EQ(Paths(m_job->m_lFileMonChangesToAnalyze[1]),
              (std::vector<std::string>{"2 /b.txt", "2 /c.txt"}));
    m_sink.ResetStop();
}

TEST_F(ApplyChanges, AFullScanTakesOverTheWaitingChanges) {
    m_job->m_lFileMonChangesToAnalyze[0].Add(Change("/a", NER::kKrChangeAdded));
    m_job->m_lFileMonChangesToAnalyze[1].Add(Change("/b", NER::kKrChangeAdded));
    m_job->m_lFileMonChangesAccumulated[1].Add(Change("/c", NER::kKrChangeAdded));
    DWORD e = 0;
    CStringW t;
    {
        // Without the full-analysis flag the detected list must be empty: a broken promise.
        m_job->m_bFullAnalyzeNeeded = false;
        synctest::ReportRecorder reports;
        EXPECT_TRUE(m_job->OnSideFullScan(1, e, t));
        const auto got = reports.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].expr, u"!m_lFileMonChangesAccumulated[nSide].HasChanges()");
        EXPECT_TRUE(m_job->m_lFileMonChangesToAnalyze[1].HasChanges());
    }
    m_job->m_bFullAnalyzeNeeded = true;
    EXPECT_TRUE(m_job->OnSideFullScan(1, e, t));
    EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[1].HasChanges());
    EXPECT_TRUE(m_job->m_lFileMonChangesToAnalyze[0].HasChanges());
    EXPECT_TRUE(m_job->m_lFileMonChangesAccumulated[1].HasChanges());
}

// The preparation of the kept tree, by the state and action each node was left with.
TEST_F(ApplyChanges, TheKeptTreeIsPreparedByWhatEachItemWasLeftWith) {
    const struct {
        BYTE status, action, userAction;
        bool queued;
    } cases[] = {
        {KR_STATUS_NORMAL, NO_COPY, USESYSTEM, false},
        {KR_STATUS_NORMAL, COPY_FILE_LTOR, USESYSTEM, true},
        {KR_STATUS_NORMAL, COPY_FILE_LTOR, NO_COPY, false},
        {KR_STATUS_NORMAL, NO_COPY, COPY_FILE_RTOL, true},
        {KR_STATUS_ANALYSIS_ERROR, NO_COPY, USESYSTEM, true},
        {KR_STATUS_DONE, COPY_FILE_LTOR, USESYSTEM, false},
        {KR_STATUS_FAILED, COPY_FILE_LTOR, USESYSTEM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status) * 1000 + c.action * 10 + c.userAction);
        m_job->ResetSyncTree();
        KrSyncTreeNode* root = m_job->GetTree();
        auto* folder = new KrSyncTreeNode();
        folder->SetName(u"dir");
        folder->m_pParent = root;
        root->m_pFirstChild = folder;
        auto* file = new KrSyncTreeNode();
        file->SetName(u"f.txt");
        file->m_pParent = folder;
        folder->m_pFirstChild = file;
        for (int side = 0; side < 2; ++side) {
            folder->m_data.m_cur[side].MakePresentFolder(1600000000, 0, false);
            NER::KrSideItemSetFile(file->m_data.m_cur[side], 1600000000, 5, 0, 0, CStringA(), false);
            file->m_data.m_saved[side] = file->m_data.m_cur[side];
        }
        file->m_data.m_cur[1].SetText(&KrSideTexts::m_fsName, u"F.txt");
        file->m_data.m_status = c.status;
        file->m_data.m_action = c.action;
        file->m_data.m_userAction = c.userAction;
        file->m_data.m_marks = KR_MARK_CHANGED | KR_MARK_EXCLUDED_BEFORE_2S | KR_MARK_VISITED;
        file->AppendReason(u"L:TimeSize<>");
        file->m_data.m_SideData[0].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);

        CDoInitChangesOnly(root, *m_job);
        const std::vector<std::string> left = Paths(m_job->m_lFileMonChangesToAnalyze[0]);
        const std::vector<std::string> right = Paths(m_job->m_lFileMonChangesToAnalyze[1]);
        if (c.queued) {
            // Each side gets its own spelling of the path.
            EXPECT_EQ(left, (std::vector<std::string>{"5 /dir/f.txt"}));
            EXPECT_EQ(right, (std::vector<std::string>{"5 /dir/F.txt"}));
            EXPECT_FALSE(file->m_data.m_cur[0].IsFilled());
            EXPECT_FALSE(file->m_data.m_cur[1].IsFilled());
            EXPECT_EQ(file->m_data.m_marks & KR_MARK_EXCLUDED, 0);
        } else {
            EXPECT_TRUE(left.empty());
            EXPECT_TRUE(right.empty());
            EXPECT_EQ(file->m_data.m_cur[0].GetSize(), 5u);
            EXPECT_NE(file->m_data.m_marks & KR_MARK_EXCLUDED, 0) << "the one-sided exclusion comes back";
        }
        EXPECT_TRUE(file->m_data.m_saved[0].IsPresentItem());
        EXPECT_EQ(file->m_data.m_action, NO_COPY);
        EXPECT_EQ(file->m_data.m_userAction, USESYSTEM);
        EXPECT_EQ(file->m_data.m_status, KR_STATUS_NORMAL);
        EXPECT_EQ(file->m_data.m_marks & (KR_MARK_CHANGED | KR_MARK_VISITED), 0);
        EXPECT_TRUE(file->GetReason().IsEmpty());
        EXPECT_FALSE(file->m_data.m_SideData[0].RequestsNewGen());
        EXPECT_TRUE(folder->m_data.m_cur[0].IsPresentFolder()) << "an idle folder keeps what it had";
        EXPECT_TRUE(root->m_data.m_cur[0].IsPresentFolder());
    }
}

// The rules by which a collected change is dropped before it is kept.
TEST_F(ApplyChanges, CollectedChangesAreDroppedByNameProfileFolderTouchAndFilter) {
    std::filesystem::create_directories(m_left + "/fold");
    std::filesystem::create_directories(m_left + "/Prof/inner");
    ASSERT_EQ(::symlink("fold", (m_left + "/flink").c_str()), 0);
    for (const char* f :
         {"/data.tmp", "/_kr_test.txt", "/a_krdata_b", "/x._krtmp.y", "/a.skip", "/plain.txt"})
        Write(0, f, "x", 1600000000);
    m_job->m_options.Filters.Excluded.AddTail(u"/*.skip");
    const struct {
        const char* path;
        int32_t kind;
        bool copyOwner, copyAcl;
        bool kept;
    } cases[] = {
        {"/_krdata_/state", NER::kKrChangeModified, false, false, false},
        {"/sub/_KRDATA_/x", NER::kKrChangeAdded, false, false, false},
        {"/x._krtmp", NER::kKrChangeAdded, false, false, false},
        {"/X._KRTMP", NER::kKrChangeAdded, false, false, false},
        {"/_kr_test42.tmp", NER::kKrChangeAdded, false, false, false},
        {"/_KR_TEST42.TMP", NER::kKrChangeAdded, false, false, false},
        {"/data.tmp", NER::kKrChangeAdded, false, false, true},
        {"/_kr_test.txt", NER::kKrChangeAdded, false, false, true},
        {"/a_krdata_b", NER::kKrChangeAdded, false, false, true},
        {"/x._krtmp.y", NER::kKrChangeAdded, false, false, true},
        {"/prof/inner/f.txt", NER::kKrChangeAdded, false, false, false},
        {"/fold", NER::kKrChangeModified, false, false, false},
        {"/fold", NER::kKrChangeModified, true, false, true},
        {"/fold", NER::kKrChangeModified, false, true, true},
        {"/fold", NER::kKrChangeAdded, false, false, true},
        {"/flink", NER::kKrChangeModified, false, false, true},
        {"", NER::kKrChangeModified, false, false, false},
        {"", NER::kKrChangeQueueOverflow, false, false, true},
        {"/a.skip", NER::kKrChangeAdded, false, false, false},
        {"/plain.txt", NER::kKrChangeModified, false, false, true},
    };
    m_ctx.Attach(m_job);
    auto* fs = new ReportingLocalFs();
    m_job->m_FSmonitors[0].m_pFS = fs;
    KrConnectInfo conn;
    conn.m_sUrl = m_profile.Url("left");
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(fs->Connect(conn, &m_ctx.m_progress, e, t)) << Utf8(t);
    // The profile folder, named in another letter case than the change's path.
    const CStringW savedProfile = NER::g_sProfileFolder;
    NER::g_sProfileFolder = W(m_left + "/PROF");
    CJobFilters filters;
    m_job->LogFilters(CJobFilters(), filters);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.kind));
        m_job->m_options.CopyOwner = c.copyOwner;
        m_job->m_options.CopyACL = c.copyAcl;
        fs->m_pending = {Change(c.path, c.kind)};
        m_lines = m_sink.Lines().size();
        int32_t n = -1;
        ASSERT_TRUE(m_job->CollectMonitoredChanges(0, filters, n, e, t)) << Utf8(t);
        EXPECT_EQ(n, c.kept ? 1 : 0);
        EXPECT_EQ(m_job->m_lFileMonChangesAccumulated[0].GetCount(), c.kept ? 1u : 0u);
        // A dropped change is not even logged.
        EXPECT_EQ(Logged("Change detected [0]: "), c.kept);
        m_job->m_lFileMonChangesAccumulated[0].Clear();
    }
    NER::g_sProfileFolder = savedProfile;
    m_job->m_FSmonitors[0].m_pFS.Release();
}

TEST_F(ApplyChanges, FiltersAppliedAgainExcludeAnItemAndEverythingBelowIt) {
    FirstRun();
    m_settings.m_ProgOptions.m_GlobFilter.Excluded.AddTail(u"/c.txt");
    m_job->m_options.Filters.Excluded.AddTail(u"/keep");
    const size_t before = m_sink.m_changed.size();
    m_job->ReapplyFilters();
    for (const char* path : {"/keep", "/keep/deep", "/keep/deep/k1.txt", "/keep/k2.txt", "/c.txt"}) {
        SCOPED_TRACE(path);
        KrSyncTreeNode* n = Node(path);
        ASSERT_NE(n, nullptr);
        EXPECT_NE(n->m_data.m_marks & KR_MARK_EXCLUDED, 0);
        EXPECT_EQ(n->m_data.m_action, NO_COPY);
        EXPECT_EQ(n->m_data.m_userAction, USESYSTEM);
    }
    EXPECT_EQ(Utf8(Node("/keep/deep/k1.txt")->GetReason()), "excluded: child of excluded");
    EXPECT_EQ(Utf8(Node("/keep/k2.txt")->GetReason()), "excluded: child of excluded");
    EXPECT_EQ(Utf8(Node("/keep")->GetReason()), "excluded: match /keep");
    for (const char* path : {"/a.txt", "/b.txt"})
        EXPECT_EQ(Node(path)->m_data.m_marks & KR_MARK_EXCLUDED, 0) << path;
    // The sink heard of each newly excluded item, the ones the filter named with force set.
    std::vector<std::string> forced;
    for (size_t i = before; i < m_sink.m_changed.size(); ++i)
        if (m_sink.m_changed[i].second)
            forced.push_back(Utf8(KrSyncNodePath(m_sink.m_changed[i].first)));
    EXPECT_NE(std::find(forced.begin(), forced.end(), "/keep"), forced.end());
    EXPECT_NE(std::find(forced.begin(), forced.end(), "/c.txt"), forced.end());
    EXPECT_EQ(std::find(forced.begin(), forced.end(), "/a.txt"), forced.end());
}

} // namespace
