// Whole analyses of a job over two local folders, made and changed with the system's own tools
// (mkdir, cp -p, touch -d, mv, rm) as a user would: the job runs through KrRunWorker_Regular with
// the scan, state and decision steps in its hook table, and the test reads what it planned through
// the action dump in the job log, the view counts and the items of the tree.
//
// A first run establishes the state of two equal trees: its sync step carries nothing out, it
// only records the state every item has after a sync in which nothing needed copying (saved
// records equal to the new ones, both generation lists the same) and saves the state files. Any
// item that would need a copy then fails the test.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/tests/support/sink_test_util.h"

namespace synctest {

class LocalAnalysis {
public:
    explicit LocalAnalysis(const char* tag = "kr-decide") : m_tree(tag) {
        m_root = std::filesystem::canonical(m_tree.Path()).string();
        for (const char* folder : {"left", "right", "profile", "left/_krdata_", "right/_krdata_"})
            std::filesystem::create_directories(m_root + "/" + folder);
        m_savedProfile = g_SyncLibOptions.m_sProfileFolder;
        g_SyncLibOptions.m_sProfileFolder = localtest::W(m_root + "/profile");
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        m_hooks = g_KrSyncPassHooks;
        NER::KrInstallStateScanHooks(m_hooks);
        m_savedTimeShifts = NER::g_pfnKrDetectTimeShifts;
        KrInstallDecisionSteps(m_hooks);
        m_hooks.RunSyncActions = CommitStateOnly;
        job.m_pHooks = &m_hooks;
        job.m_options.Name = u"Decide";
        job.m_options.Side1.m_Eff_Conn.m_sUrl = localtest::W("file://" + m_root + "/left");
        job.m_options.Side2.m_Eff_Conn.m_sUrl = localtest::W("file://" + m_root + "/right");
        // Plain two-way defaults, so that each test switches on what it looks at.
        job.m_options.LimitChanges = false;
        job.m_options.SavePreviousVersion = false;
        job.SetProgress(&sink);
        job.m_sStartedBy = u"tester";
        m_savedListChanges = g_bListChanges.load();
        g_bListChanges = true;
    }
    ~LocalAnalysis() {
        for (const auto& mount : m_mounted)
            localtest::Tool({"umount", mount});
        job.SetProgress(nullptr);
        g_bListChanges = m_savedListChanges;
        NER::g_pfnKrDetectTimeShifts = m_savedTimeShifts;
        g_SyncLibOptions.m_sProfileFolder = m_savedProfile;
        NER::KrFileSysDone();
    }
    LocalAnalysis(const LocalAnalysis&) = delete;
    LocalAnalysis& operator=(const LocalAnalysis&) = delete;

    std::string Path(const std::string& rel) const { return m_root + "/" + rel; }

    // A tool run in the test's folder: relative paths name "left/..." and "right/...".
    void Sh(std::vector<std::string> argv) {
        for (size_t i = 1; i < argv.size(); ++i)
            if (!argv[i].empty() && argv[i][0] != '-' && argv[i][0] != '@' && argv[i][0] != '+' &&
                (argv[i].rfind("left", 0) == 0 || argv[i].rfind("right", 0) == 0))
                argv[i] = Path(argv[i]);
        const localtest::ToolResult r = localtest::Tool(argv);
        std::string line;
        for (const auto& a : argv)
            line += a + " ";
        ASSERT_EQ(r.exitCode, 0) << line;
    }
    // A file of the given content with the given time (seconds since 1970) on a side.
    void File(const std::string& rel, const std::string& content, long long t) {
        testutil::WriteAll(Path(rel), content);
        Touch(rel, t);
    }
    void Touch(const std::string& rel, long long t) {
        Sh({"touch", "-h", "-d", "@" + std::to_string(t), rel});
    }
    // The same file on both sides, as cp -p leaves it.
    void Both(const std::string& rel, const std::string& content, long long t) {
        File("left/" + rel, content, t);
        Sh({"cp", "-p", "left/" + rel, "right/" + rel});
    }
    void Folders(const std::string& rel) {
        Sh({"mkdir", "-p", "left/" + rel});
        Sh({"mkdir", "-p", "right/" + rel});
    }

    // The state of the trees as they are, as the first sync of two equal trees leaves it.
    void Baseline() {
        m_baselineFailures.clear();
        job.m_bAnalyze = true;
        job.m_bSync = true;
        job.m_nRunMode = 0;
        sink.m_bAllowSync = true;
        CurrentFailures() = &m_baselineFailures;
        ASSERT_TRUE(KrRunWorker_Regular(&job, CJobFilters(), eErr, sErr)) << Utf8(sErr);
        CurrentFailures() = nullptr;
        for (const auto& f : m_baselineFailures)
            ADD_FAILURE() << "the baseline would have to copy: " << f;
        m_lines = sink.Lines().size();
    }
    // An analysis without a sync; in run mode 2 the sync is asked for and then refused by the
    // listener, so that the rules of analyse-for-sync runs apply and nothing is carried out.
    bool Analyze(int nRunMode) {
        m_lines = sink.Lines().size();
        job.m_bAnalyze = true;
        job.m_bSync = nRunMode == 2;
        job.m_nRunMode = nRunMode;
        sink.m_bAllowSync = false;
        return KrRunWorker_Regular(&job, CJobFilters(), eErr, sErr);
    }
    // The lines of the last analysis's action dump.
    std::vector<std::string> Dump() {
        std::vector<std::string> out;
        bool in = false;
        const auto lines = sink.Lines();
        for (size_t i = m_lines; i < lines.size(); ++i) {
            const std::string& t = lines[i].text;
            if (t == "=== Change List Start ===\n") {
                in = true;
            } else if (t == "=== Change List End ===\n") {
                in = false;
            } else if (in && lines[i].kind != NER::KR_LOGLINE_SUMMARY) {
                // Runs of dump lines are folded in the log, but every line still arrives.
                out.push_back(t.substr(0, t.size() - 1));
            }
        }
        return out;
    }
    // The job log of the last analysis.
    std::string Log() {
        std::string all;
        const auto lines = sink.Lines();
        for (size_t i = m_lines; i < lines.size(); ++i)
            all += lines[i].text;
        return all;
    }
    bool Logged(const std::string& part) { return Log().find(part) != std::string::npos; }
    uint32_t View(int v) const { return job.m_views[v].load(); }
    KrSyncTreeNode* Node(const char16_t* path) {
        KrSyncTreeNode* parent = nullptr;
        CStringW err;
        NER::KrNameRules exact;
        exact.m_bExactCase = true;
        return NER::KrLookupItemByPath(job.GetTree(), path, exact, &parent, err);
    }
    std::string Reason(const char16_t* path) {
        KrSyncTreeNode* n = Node(path);
        return n == nullptr ? std::string("(no item)") : Utf8(n->GetReason());
    }
    BYTE Action(const char16_t* path) {
        KrSyncTreeNode* n = Node(path);
        return n == nullptr ? 0 : KrChosenAction(n);
    }
    // A FAT image made with mkfs.vfat and loop-mounted at the folder for the object's life; false
    // with the reason when this system cannot (the caller must be root).
    bool MountFat(const std::string& rel, std::string& why) {
        const std::string image = Path(rel + ".img");
        std::filesystem::create_directories(Path(rel));
        if (localtest::Tool({"truncate", "-s", "16M", image}).exitCode != 0) {
            why = "cannot make the image file";
            return false;
        }
        if (localtest::Tool({"mkfs.vfat", image}).exitCode != 0) {
            why = "mkfs.vfat (dosfstools) cannot format the image";
            return false;
        }
        if (localtest::Tool({"mount", "-o", "loop", image, Path(rel)}).exitCode != 0) {
            why = "this system refuses to loop-mount a FAT image (no vfat in its kernel, or no loop devices)";
            return false;
        }
        m_mounted.push_back(Path(rel));
        return true;
    }
    KrFolderOptions& Opts(int side) {
        return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
    }

    CSyncJob job;
    RecordingSink sink;
    DWORD eErr = 0;
    CStringW sErr;

private:
    static std::vector<std::string>*& CurrentFailures() {
        static std::vector<std::string>* s_failures = nullptr;
        return s_failures;
    }
    // Records the state of items that need no copy, as carrying them out would; notes any other.
    static void Commit(KrSyncTreeNode* node, CSyncJob& job) {
        for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
            if ((child->m_data.m_marks & KR_MARK_EXCLUDED) != 0)
                continue;
            const BYTE action = child->GetEffectiveAction();
            if (action == UPD_STATE_MERGE_GENS) {
                DWORD e = 0;
                CStringW t;
                if (!NER::KrMergeLRgenerations(child, -1, 0, job, e, t) && CurrentFailures() != nullptr)
                    CurrentFailures()->push_back(Utf8(t));
                child->m_data.m_gens[1] = child->m_data.m_gens[0];
            } else if (action != NO_COPY && CurrentFailures() != nullptr) {
                CurrentFailures()->push_back(Utf8(KrSyncNodePath(child)) + " " +
                                             Utf8(NER::ActionName(action)));
            }
            for (int side = 0; side < 2; ++side)
                child->m_data.m_saved[side] = child->m_data.m_cur[side];
            Commit(child, job);
        }
    }
    static bool CommitStateOnly(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
        Commit(job.GetTree(), job);
        return NER::KrSaveFolderState(job.GetTree(), job, ctx, eErr, sErr);
    }

    localtest::Tree m_tree;
    std::string m_root;
    CStringW m_savedProfile;
    bool m_savedListChanges = false;
    NER::KrDetectTimeShiftsFn m_savedTimeShifts = nullptr;
    NER::KrSyncPassHooks m_hooks;
    std::vector<std::string> m_baselineFailures;
    size_t m_lines = 0;
    std::vector<std::string> m_mounted;
};

} // namespace synctest
