// The execution tests' fixture: a job whose two sides are folders of a temporary tree reached
// through the local file system, a profile folder of the test's own (the mirror folders), a
// recording sink, and a fixed clock for the kept files and the clean-ups.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/exec-hooks.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace exectest {

// ---- a decision of the tests' own --------------------------------------------------------
//
// Until the engine's decision is at hand, the execution's tests decide each item by a small
// two-way rule: what one side has and the other lacks is copied (or, when the lacking side had it
// at the last sync, deleted), of two different files the newer one wins, and what both sides hold
// alike has its saved state written. A test may change the actions afterwards.

inline bool SameRecord(const KrSyncSideItem& a, const KrSyncSideItem& b) {
    if (a.IsPresentItem() != b.IsPresentItem())
        return false;
    if (!a.IsPresentItem())
        return true;
    if ((a.m_kind & (KR_SIDE_FOLDER | KR_SIDE_LINK | KR_SIDE_FILE)) !=
        (b.m_kind & (KR_SIDE_FOLDER | KR_SIDE_LINK | KR_SIDE_FILE)))
        return false;
    if (a.IsFolder())
        return true;
    const int64_t diff = static_cast<int64_t>(a.m_cmpTime) - static_cast<int64_t>(b.m_cmpTime);
    return a.GetSize() == b.GetSize() && diff >= -2 && diff <= 2;
}

inline void DecideNode(KrSyncTreeNode* node) {
    KrSyncNodeData& d = node->m_data;
    if ((d.m_marks & KR_MARK_EXCLUDED) != 0)
        return;
    if (node->m_pParent == nullptr) {
        for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
            DecideNode(child);
        return;
    }
    const KrSyncSideItem& L = d.m_cur[0];
    const KrSyncSideItem& R = d.m_cur[1];
    const bool pL = L.IsPresentItem();
    const bool pR = R.IsPresentItem();
    BYTE a = NO_COPY;
    if (pL && pR) {
        if (SameRecord(L, R))
            a = SameRecord(L, d.m_saved[0]) && SameRecord(R, d.m_saved[1]) ? NO_COPY : UPD_STATE_MERGE_GENS;
        else if (L.IsFolder() && R.IsFolder())
            a = NO_COPY;
        else
            a = L.m_cmpTime >= R.m_cmpTime ? COPY_FILE_LTOR : COPY_FILE_RTOL;
    } else if (pL) {
        // Kept on the left since the last sync and gone on the right: deleted there.
        a = d.m_saved[1].IsPresentItem() && SameRecord(L, d.m_saved[0]) ? COPY_FILE_RTOL : COPY_FILE_LTOR;
    } else if (pR) {
        a = d.m_saved[0].IsPresentItem() && SameRecord(R, d.m_saved[1]) ? COPY_FILE_LTOR : COPY_FILE_RTOL;
    } else if (d.m_saved[0].IsPresentItem() || d.m_saved[1].IsPresentItem()) {
        a = UPD_STATE_MERGE_GENS;
    }
    d.m_action = a;
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        DecideNode(child);
}

inline std::function<void(CSyncJob&)>& DecisionOverride() {
    static std::function<void(CSyncJob&)> s_override;
    return s_override;
}

inline void CountViews(CSyncJob& job, KrSyncTreeNode* node, uint32_t& changes, uint32_t& conflicts) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        const BYTE a = child->GetEffectiveAction();
        if (a == CONFLICT)
            ++conflicts;
        else if (a != NO_COPY)
            ++changes;
        CountViews(job, child, changes, conflicts);
    }
}

// The program's table with the state, scan and execution steps, the tests' decision, and views
// that count what is left to do.
inline NER::KrSyncPassHooks ExecHooks() {
    NER::KrSyncPassHooks h = NER::g_KrSyncPassHooks;
    NER::KrInstallStateScanHooks(h);
    NER::KrInstallExecutionHooks(h);
    h.DecideItemActions = [](CSyncJob& job, CSyncMainWorker&, DWORD&, CStringW&) {
        if (job.GetTree() != nullptr)
            DecideNode(job.GetTree());
        if (DecisionOverride())
            DecisionOverride()(job);
        return true;
    };
    h.RecomputeViews = [](CSyncJob& job, int32_t) {
        KrSyncTreeNode* root = job.GetTree();
        if (root == nullptr)
            return;
        if (root->m_data.m_fstat == nullptr)
            root->m_data.m_fstat = new NER::KrFolderStats();
        uint32_t changes = 0, conflicts = 0;
        CountViews(job, root, changes, conflicts);
        job.m_views[1] = changes;
        job.m_views[21] = changes;
        job.m_views[2] = conflicts;
        job.m_views[23] = changes;
    };
    return h;
}

// The program's whole table: the state and scan steps, the engine's decision, the execution.
inline NER::KrSyncPassHooks EngineHooks() {
    NER::KrSyncPassHooks h = NER::g_KrSyncPassHooks;
    NER::KrInstallStateScanHooks(h);
    NER::KrInstallDecisionSteps(h);
    NER::KrInstallExecutionHooks(h);
    return h;
}

using synctest::Utf8;

inline std::atomic<int64_t>& FixedNow() {
    static std::atomic<int64_t> s_now{1706745599}; // 2024-01-31 23:59:59 UTC
    return s_now;
}
inline int64_t FixedClock() {
    return FixedNow().load();
}

// TZ=UTC for the test's lifetime, so that local-time stamps are predictable.
class UtcZone {
public:
    UtcZone() {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Every file, folder and link below a side's root, but the state folder: "path kind content"
// lines in name order ("f" file with its bytes, "d" folder, "l" link with its target).
inline std::string ListSideTree(const std::string& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().string().substr(root.size());
        if (rel == "/_krdata_" || rel.rfind("/_krdata_/", 0) == 0) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec))
            lines.push_back(rel + " l " + std::filesystem::read_symlink(it->path(), ec).string());
        else if (it->is_directory(ec))
            lines.push_back(rel + " d");
        else
            lines.push_back(rel + " f " + testutil::ReadAll(it->path().string()));
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

class LocalJob : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        m_root = std::filesystem::canonical(m_tmp.Path()).string();
        std::filesystem::create_directories(m_root + "/left");
        std::filesystem::create_directories(m_root + "/right");
        std::filesystem::create_directories(m_root + "/profile");
        m_oldProfile = g_SyncLibOptions.m_sProfileFolder;
        g_SyncLibOptions.m_sProfileFolder = NER::NerPathFromNative((m_root + "/profile").c_str());
        NER::KrSetKeptFilesClock(&FixedClock);
        FixedNow() = 1706745599;
        m_job.SetProgress(&m_sink);
        m_job.m_options.Name = u"Exec job";
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url("left");
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url("right");
        m_savedTimeShifts = NER::g_pfnKrDetectTimeShifts;
        m_hooks = ExecHooks();
        DecisionOverride() = nullptr;
    }
    // The engine's own decision instead of the tests' one.
    void UseEngineDecision() { m_hooks = EngineHooks(); }
    // Both sides through a file system of the test's own in place of the local one.
    void UseLocalFileSys(std::function<NER::KrFileSys*()> make) {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(NER::KrFsKind::Local)] = std::move(make);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
    }
    void TearDown() override {
        DecisionOverride() = nullptr;
        NER::g_pfnKrDetectTimeShifts = m_savedTimeShifts;
        m_ctx.Reset();
        NER::KrSetKeptFilesClock(nullptr);
        g_SyncLibOptions.m_sProfileFolder = m_oldProfile;
        NER::KrFileSysDone();
    }

    CStringW Url(const std::string& rel) const {
        return u"file://" + NER::NerPathFromNative((m_root + "/" + rel).c_str());
    }
    std::string Side(int side) const { return m_root + (side == 0 ? "/left" : "/right"); }
    std::string Path(int side, const std::string& rel) const { return Side(side) + rel; }
    // Connects both sides into the run context.
    void Connect() {
        m_ctx.Attach(&m_job);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(m_job.ReconnectSides(m_ctx.m_fs, false, e, t)) << Utf8(t);
    }
    NER::KrFileSys* FS(int side) { return m_ctx.GetFS(side); }
    // The program's global filter that every run of the job takes (none unless a test sets it).
    CJobFilters m_globalFilters;
    // One whole run that analyses and synchronises, with the tests' decision.
    bool RunSync() {
        m_job.m_pHooks = &m_hooks;
        m_job.m_bAnalyze = true;
        m_job.m_bSync = true;
        m_job.m_sStartedBy = u"tester";
        m_runErr = 0;
        m_runText.Empty();
        const bool ok = KrRunWorker_Regular(&m_job, m_globalFilters, m_runErr, m_runText);
        m_runTextA = Utf8(m_runText);
        return ok;
    }
    // Every file, folder and link below the side's root, but the state folder: "path kind
    // content" lines in name order ("f" file with its bytes, "d" folder, "l" link with its target).
    std::string Listing(int side) const { return ListTree(Side(side)); }
    static std::string ListTree(const std::string& root) { return ListSideTree(root); }
    static time_t MTime(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mtime;
    }
    void Write(int side, const std::string& rel, const std::string& data, time_t mtime = 0) {
        const std::string p = Path(side, rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        testutil::WriteAll(p, data);
        if (mtime != 0)
            SetTime(p, mtime);
    }
    static void SetTime(const std::string& p, time_t t) {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        ::lutimes(p.c_str(), tv);
    }
    bool Exists(int side, const std::string& rel) const {
        struct stat st;
        return ::lstat(Path(side, rel).c_str(), &st) == 0;
    }
    std::string Read(int side, const std::string& rel) const { return testutil::ReadAll(Path(side, rel)); }
    static ino_t Inode(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_ino;
    }
    // The decompressed bytes of a database or state file.
    static std::string Unzip(const std::string& p) {
        gzFile f = gzopen(p.c_str(), "rb");
        if (f == nullptr)
            return "<cannot open>";
        std::string out;
        char buf[4096];
        int n;
        while ((n = gzread(f, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        gzclose(f);
        return out;
    }

    testutil::TempFolder m_tmp{"kr-exec"};
    std::string m_root;
    CStringW m_oldProfile;
    synctest::RecordingSink m_sink;
    CSyncJob m_job;
    CSyncMainWorker m_ctx;
    UtcZone m_utc;
    NER::KrSyncPassHooks m_hooks;
    NER::KrDetectTimeShiftsFn m_savedTimeShifts = nullptr;
    DWORD m_runErr = 0;
    CStringW m_runText;
    std::string m_runTextA;
};

} // namespace exectest
