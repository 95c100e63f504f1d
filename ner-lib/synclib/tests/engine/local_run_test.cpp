// A job over two temporary local folders through the local file system: both sides connect, the
// options are adjusted to what the file systems answer, same and nested folders are refused (by
// their real paths), the analysis reports its phases in order, stop requests from another thread
// end it, and a run without the engine's steps fails without touching the folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/engine_test_util.h"

namespace {

using synctest::RecordingSink;
using synctest::RunScript;
using synctest::Utf8;

class LocalRun : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        std::filesystem::create_directories(m_tmp.Path("left/sub"));
        std::filesystem::create_directories(m_tmp.Path("right"));
        testutil::WriteAll(m_tmp.Path("left/a.txt"), "left");
        m_hooks = synctest::RecordingHooks();
        synctest::CurrentScript() = &m_script;
        m_job.m_pHooks = &m_hooks;
        m_job.SetProgress(&m_sink);
        m_job.m_options.Name = u"Local job";
        SetSides("left", "right");
        m_job.m_bAnalyze = true;
        m_job.m_sStartedBy = u"tester";
    }
    void TearDown() override {
        synctest::CurrentScript() = nullptr;
        NER::KrFileSysDone();
    }
    // On the folder's real path, so that the URLs are the real folders unless a test links them.
    std::string Path(const std::string& rel) const {
        return std::filesystem::canonical(m_tmp.Path()).string() + "/" + rel;
    }
    CStringW Url(const std::string& rel) const { return u"file://" + NER::NerUtf8ToWide(Path(rel).c_str()); }
    void SetSides(const std::string& left, const std::string& right) {
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url(left);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url(right);
    }
    bool Run() {
        m_eErr = 0;
        m_sErr.Empty();
        return KrRunWorker_Regular(&m_job, CJobFilters(), m_eErr, m_sErr);
    }

    testutil::TempFolder m_tmp{"kr-engine"};
    RunScript m_script;
    NER::KrSyncPassHooks m_hooks;
    RecordingSink m_sink;
    CSyncJob m_job;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(LocalRun, BothSidesConnectAndTheOptionsAdjust) {
    m_job.m_options.CopyOwner = true;
    m_job.m_options.CopyACL = true;
    m_job.m_options.CopyOriginalFsNames = true;
    m_job.m_options.CompareMD5crc = true;
    m_job.m_options.RenameLosingFile = true;
    // The folders' answers, asked of connections of the same class.
    bool acl = false;
    {
        NER::KrFileSysPtr probe(NER::KrCreateFileSysForUrl(Url("left")));
        ASSERT_TRUE(probe);
        KrConnectInfo conn;
        conn.m_sUrl = Url("left");
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(probe->Connect(conn, nullptr, e, t)) << Utf8(t);
        acl = probe->GetFSpropBool(42);
        probe->Close();
    }
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_TRUE(m_job.m_bSidesConnected);
    EXPECT_TRUE(m_sink.Logged("Connected to " + Path("left")));
    EXPECT_TRUE(m_sink.Logged("Connected to " + Path("right")));
    // Both local: owners, links and names carried; the checksums of both sides of one kind.
    EXPECT_TRUE(m_job.m_options.CopyOwner);
    EXPECT_TRUE(m_job.m_options.CopyOriginalFsNames);
    EXPECT_EQ(m_job.m_options.LinksOption, 1);
    EXPECT_EQ(m_job.m_options.CopyACL, acl);
    EXPECT_EQ(m_sink.Logged("Turning Off Copy ACL"), !acl);
    EXPECT_FALSE(m_sink.Logged("Turning Off Copy Owner"));
    EXPECT_TRUE(m_sink.Logged("== Analyze Compares CheckSums of ALL files, so it will run SLOWLY"));
    EXPECT_TRUE(m_sink.Logged("== Rename Conflict Losing File is On"));
    // The local file system reports disk space: the statistics name each side's need, each line
    // with its side.
    EXPECT_TRUE(m_sink.Logged("L: Disk file:///"));
    EXPECT_TRUE(m_sink.Logged("R: Disk file:///"));
    EXPECT_TRUE(m_sink.Logged(" needs 0 bytes for this sync, "));
    EXPECT_EQ(m_sink.m_sideInfo.size() >= 2, true);
    EXPECT_NE(m_sink.m_sideInfo.back().find("Free: "), std::string::npos);
}

// A side whose folder is a file fails by saying so, and a side that failed was never announced
// as connected.
TEST_F(LocalRun, AFileForAFolderIsNotAFolderAndNotConnected) {
    for (const bool create : {false, true}) {
        m_sink.ClearRecords();
        m_job.m_options.CreateFolderIfNotFound = create;
        SetSides("left/a.txt", "right");
        EXPECT_FALSE(Run());
        EXPECT_EQ(Utf8(m_sErr), Path("left/a.txt") + " is not a folder") << create;
        EXPECT_FALSE(m_sink.Logged("Connected to " + Path("left/a.txt"))) << m_sink.LogText();
        EXPECT_EQ(testutil::ReadAll(m_tmp.Path("left/a.txt")), "left") << "the file stays as it was";
    }
    // A missing folder is missing, and is not announced either.
    m_sink.ClearRecords();
    m_job.m_options.CreateFolderIfNotFound = false;
    SetSides("left/none", "right");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Utf8(m_sErr), "Sync folder does not exist: " + Path("left/none"));
    EXPECT_FALSE(m_sink.Logged("Connected to " + Path("left/none"))) << m_sink.LogText();
}

TEST_F(LocalRun, AnalysisPhasesInOrder) {
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    std::vector<int> percents;
    for (const auto& p : m_sink.Progress())
        percents.push_back(p.first);
    EXPECT_EQ(percents, (std::vector<int>{0, 0, 95, 96, 97, 98, 99, 99, 99, 100}));
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"scan left", "scan right", "decide", "upload ok"}));
    EXPECT_EQ(m_sink.Progress().back().second, "Analyzed, no changes detected");
}

TEST_F(LocalRun, SameAndNestedFoldersAreRefused) {
    SetSides("left", "left");
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(Utf8(m_sErr), "Left and right folders are the same.");

    SetSides("left", "left/sub");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Utf8(m_sErr), "Folder '" + Utf8(Url("left")) + "' is a sub-folder of folder '" +
                                Utf8(Url("left/sub")) + "' or vice versa. Cannot Analyze nested folders.");

    // Through a link the URLs differ, the real folders do not.
    ASSERT_EQ(symlink(m_tmp.Path("left").c_str(), m_tmp.Path("alias").c_str()), 0);
    SetSides("alias/sub", "left");
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_eErr, 6u);
    const std::string text = Utf8(m_sErr);
    EXPECT_EQ(text.rfind("Folder '" + Utf8(Url("alias/sub")) + " == ", 0), 0u) << text;
    EXPECT_NE(text.find("/left/sub' is a sub-folder of folder '" + Utf8(Url("left")) + "'"),
              std::string::npos)
        << text;

    // Names that differ only in letter case are two folders on a case-sensitive volume; folders
    // side by side are not nested.
    std::filesystem::create_directories(m_tmp.Path("Left"));
    SetSides("Left", "left/sub");
    EXPECT_TRUE(Run()) << Utf8(m_sErr);
    std::filesystem::create_directories(m_tmp.Path("left2"));
    SetSides("left", "left2");
    EXPECT_TRUE(Run()) << Utf8(m_sErr);
}

TEST_F(LocalRun, SoftAndHardStopsFromAnotherThread) {
    std::atomic<int> phase{0};
    m_script.analyzeSide = [&](int side, DWORD& e, CStringW& t) {
        if (side != 0)
            return true;
        phase = 1;
        while (phase < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    std::thread stopper([&] {
        while (phase < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_sink.RequestStop(false, "the window");
        phase = 2;
    });
    EXPECT_FALSE(Run());
    stopper.join();
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(Utf8(m_sErr), "stopped by the window");
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"scan left", "upload failed run"}));

    // A second request makes it hard: it is reported inside a no-stop section too.
    m_sink.ResetStop();
    m_script.steps.clear();
    phase = 0;
    m_script.analyzeSide = [&](int side, DWORD& e, CStringW& t) {
        if (side != 1)
            return true;
        CNoStopGuard section(m_job.GetProgress());
        phase = 1;
        while (phase < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !m_job.GetProgress()->CheckStop(e, t);
    };
    std::thread hard([&] {
        while (phase < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_sink.RequestStop(false, "the window");
        m_sink.RequestStop(true, "the window");
        phase = 2;
    });
    EXPECT_FALSE(Run());
    hard.join();
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(Utf8(m_sErr), "Error analyzing " + Path("right") + ": hard-stopped by the window");
}

// Every entry below the test's folder, names and sizes, the state folders included.
std::string EveryEntry(const std::string& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string line = it->path().string().substr(root.size());
        if (it->is_regular_file(ec))
            line += " " + std::to_string(it->file_size(ec));
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// A program that runs a job without the engine's steps in its table gets a failed run that has
// neither scanned, locked nor written anything, never a run reported as synchronised.
TEST_F(LocalRun, WithoutTheEngineStepsEveryRunFailsAndTouchesNothing) {
    m_job.m_pHooks = &g_KrSyncPassHooks;
    const std::string before = EveryEntry(Path(""));
    const struct {
        const char* what;
        bool analyze;
        bool sync;
        int runMode;
        const char16_t* preAnalyze;
    } runs[] = {
        {"analysis", true, false, 0, u""},
        {"analysis and sync", true, true, 0, u""},
        {"analysis followed by its sync unseen", true, true, 2, u""},
        {"sync of the last analysis", false, true, 0, u""},
        {"analysis after a pre-analyze action", true, true, 0, u"/bin/true"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        m_job.m_options.PreAnalyzeScriptOrEmail = r.preAnalyze;
        m_job.m_bAnalyze = r.analyze;
        m_job.m_bSync = r.sync;
        m_job.m_nRunMode = r.runMode;
        EXPECT_FALSE(Run());
        EXPECT_NE(Utf8(m_sErr).find("engine steps not installed"), std::string::npos) << Utf8(m_sErr);
        EXPECT_EQ(m_eErr, 50u);
        EXPECT_EQ(EveryEntry(Path("")), before);
    }
}

} // namespace
