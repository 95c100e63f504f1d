// A job over two local folders for the tests of the scan, the locks and the state file: the
// folders "left" and "right" and a profile folder (the root of the mirror folders) below one
// temporary folder, a recording sink, a hook table of its own with the state and scan steps in
// it, and a run context whose two file systems are connected to the folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/tests/support/sink_test_util.h"

namespace synctest {

inline CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(s.c_str());
}

// A job whose incremental analysis only counts its calls, as the job list's job applies the changes
// its monitor collected.
class TestJob : public CSyncJob {
public:
    bool IncrementalAnalyzeItems(int, CSyncMainWorker&, const CJobFilters&, KrFileSys*, KrSyncTreeNode*,
                                 DWORD&, CStringW&) override {
        ++m_nIncremental;
        return true;
    }
    int m_nIncremental = 0;
};

class LocalJob {
public:
    explicit LocalJob(const char* tag = "kr-scan") : m_tmp(tag) {
        m_root = std::filesystem::canonical(m_tmp.Path()).string();
        ::chmod(m_root.c_str(), 0755);
        std::filesystem::create_directories(m_root + "/left");
        std::filesystem::create_directories(m_root + "/right");
        std::filesystem::create_directories(m_root + "/profile");
        ::chmod((m_root + "/profile").c_str(), 0777);
        // The platform's roots and the private temporary folder are the test's own, so that
        // downloads of one test never show in the temporary folder another test watches.
        std::filesystem::create_directories(m_root + "/platform");
        std::filesystem::create_directories(m_root + "/tmp");
        ::chmod((m_root + "/tmp").c_str(), 01777);
        SaveEnv("KR_PLATFORM_ROOT", m_root + "/platform", m_savedPlatformRoot);
        SaveEnv("TMPDIR", m_root + "/tmp", m_savedTmpDir);
        m_savedProfile = g_SyncLibOptions.m_sProfileFolder;
        g_SyncLibOptions.m_sProfileFolder = W(m_root + "/profile");
        m_hooks = g_KrSyncPassHooks;
        KrInstallStateScanHooks(m_hooks);
        job.m_pHooks = &m_hooks;
        job.m_options.Name = u"TestJob";
        job.m_options.Side1.m_Eff_Conn.m_sUrl = W("file://" + m_root + "/left");
        job.m_options.Side2.m_Eff_Conn.m_sUrl = W("file://" + m_root + "/right");
        job.SetProgress(&sink);
        job.ResetSyncTree();
        ctx.Attach(&job);
        job.m_pRunContext = &ctx;
    }
    ~LocalJob() {
        ctx.Reset();
        job.m_pRunContext = nullptr;
        job.SetProgress(nullptr);
        g_SyncLibOptions.m_sProfileFolder = m_savedProfile;
        RestoreEnv("KR_PLATFORM_ROOT", m_savedPlatformRoot);
        RestoreEnv("TMPDIR", m_savedTmpDir);
    }
    LocalJob(const LocalJob&) = delete;
    LocalJob& operator=(const LocalJob&) = delete;

    std::string Root() const { return m_root; }
    std::string Left(const std::string& rel = "") const {
        return m_root + "/left" + (rel.empty() ? "" : "/" + rel);
    }
    std::string Right(const std::string& rel = "") const {
        return m_root + "/right" + (rel.empty() ? "" : "/" + rel);
    }
    std::string Side(int side, const std::string& rel = "") const {
        return side == 0 ? Left(rel) : Right(rel);
    }
    KrFolderOptions& Opts(int side) {
        return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
    }

    // Both sides connected afresh (a side's URL may have been changed), each with its options and,
    // unless the side keeps no state folder, its "_krdata_" made as the run's preparation makes it.
    bool Connect() {
        ctx.CloseSides();
        ctx.m_fs.SetCount(2);
        for (int side = 0; side < 2; ++side) {
            auto* fs = new NER::WinFileSys();
            ctx.m_fs.GetAt(side) = fs;
            KrConnectInfo conn;
            conn.m_sUrl = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Conn.m_sUrl;
            if (!fs->Connect(conn, &ctx.m_progress, eErr, sErr)) {
                ADD_FAILURE() << "connect " << side << ": " << Utf8(sErr);
                return false;
            }
            fs->m_Opts = Opts(side);
            if (!Opts(side).bNoKrData && !fs->MakeFolder(u"/_krdata_", eErr, sErr) && eErr != 20) {
                ADD_FAILURE() << "state folder " << side << ": " << Utf8(sErr);
                return false;
            }
        }
        return true;
    }
    KrFileSys* Fs(int side) { return ctx.GetFS(side); }

    // One side's full analysis from an empty tree state of that side.
    bool Analyze(int side, const CJobFilters& filters = CJobFilters(), bool bLock = true) {
        eErr = 0;
        sErr.Empty();
        return NER::KrAnalyzeSide(job, ctx, side, filters, true, bLock, 1700000000, eErr, sErr);
    }
    // An incremental analysis of one side.
    bool AnalyzeChanges(int side) {
        eErr = 0;
        sErr.Empty();
        return NER::KrAnalyzeSide(job, ctx, side, CJobFilters(), false, true, 1700000000, eErr, sErr);
    }
    // What a sync leaves: every node's new records become its saved records.
    void CommitAsSaved(KrSyncTreeNode* node = nullptr) {
        if (node == nullptr)
            node = job.GetTree();
        for (int side = 0; side < 2; ++side) {
            if (node->m_pParent != nullptr)
                node->m_data.m_saved[side] = node->m_data.m_cur[side];
            if (node->m_data.m_cur[side].IsPresentItem() && node->m_data.m_gens[side].IsEmpty())
                node->m_data.m_gens[side].Add(1000);
        }
        for (KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
            CommitAsSaved(c);
    }
    bool Save(int side) {
        eErr = 0;
        sErr.Empty();
        return NER::KrWriteStateFile(job, side, Fs(side), job.GetTree(), CStringW(), eErr, sErr);
    }
    // The new records of both sides emptied, the saved ones kept: a scan again over what the last
    // one found.
    void ClearNew() {
        NER::KrClearSideRecords(job.GetTree(), 0, true);
        NER::KrClearSideRecords(job.GetTree(), 1, true);
    }
    // A fresh tree, as the next analysis starts from.
    void NewTree() {
        job.ResetSyncTree();
        job.m_sides[0].m_stateFiles.RemoveAll();
        job.m_sides[1].m_stateFiles.RemoveAll();
    }
    KrSyncTreeNode* Node(const char16_t* path) {
        CStringW err;
        return NER::KrLookupSidePath(job.GetTree(), path, NER::KrGetNameRules(job, ctx.m_fs), err);
    }
    std::string Log() { return sink.LogText(); }

    TestJob job;
    RecordingSink sink;
    CSyncMainWorker ctx;
    NER::KrSyncPassHooks m_hooks;
    DWORD eErr = 0;
    CStringW sErr;

private:
    struct SavedEnv {
        bool had = false;
        std::string value;
    };
    static void SaveEnv(const char* name, const std::string& value, SavedEnv& saved) {
        const char* old = std::getenv(name);
        saved.had = old != nullptr;
        saved.value = old != nullptr ? old : "";
        ::setenv(name, value.c_str(), 1);
    }
    static void RestoreEnv(const char* name, const SavedEnv& saved) {
        if (saved.had)
            ::setenv(name, saved.value.c_str(), 1);
        else
            ::unsetenv(name);
    }

    SavedEnv m_savedPlatformRoot;
    SavedEnv m_savedTmpDir;
    testutil::TempFolder m_tmp;
    std::string m_root;
    CStringW m_savedProfile;
};

inline bool Excluded(const KrSyncTreeNode* n) {
    return (n->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
}

// The names of a node's children in tree order, the state folder left out.
inline std::vector<std::string> ChildNames(const KrSyncTreeNode* node) {
    std::vector<std::string> names;
    for (const KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
        if (c->GetName() != u"_krdata_")
            names.push_back(Utf8(c->GetName()));
    return names;
}

} // namespace synctest
