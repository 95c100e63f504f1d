// The change tree's Delete and Compare carried out end to end over the real main window: the
// frame makes the job's view, the view analyses two local folders, rows are chosen in the tree,
// the command's question is answered, and the special operation starts through the frame's own
// start, which tells the view that the job changed before the worker runs. What the worker
// deletes or compares is read back from the folders and from the compare program's record; the
// tree's rows then say what is gone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/special-ops.h"
#include "synclib/startup/engine-steps.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace korvelantest {
namespace {

using NER::CSyncTreeDlgV10;
using NER::KrSyncTreeNode;

// Every message box answered with g_nAnswer, its text recorded.
std::vector<std::string> g_boxes;
int g_nAnswer = IDYES;
HWND g_hLastBox = nullptr;
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
    if (code == MSGF_DIALOGBOX && shown != nullptr && ::IsWindow(shown->m_hWnd) &&
        shown->m_hWnd != g_hLastBox) {
        g_hLastBox = shown->m_hWnd;
        g_boxes.push_back(jobstest::Utf8(shown->GetMessageElement()->GetText()));
        EndDialog(shown->m_hWnd, g_nAnswer);
    }
    if (code == MSGF_DIALOGBOX)
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ItemOperations : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        NER::KrInstallEngineSteps();
        g_boxes.clear();
        g_nAnswer = IDYES;
        g_hLastBox = nullptr;
        m_hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
        ASSERT_NE(nullptr, m_hook);
    }
    void TearDown() override {
        if (m_job != nullptr) {
            EXPECT_TRUE(m_job->WaitWorkerThread(60000));
            Pump();
        }
        UnhookWindowsHookEx(m_hook);
        FrameTest::TearDown();
    }

    // The job over two fresh local folders with the files named on each side (each file's text
    // is its side and its name).
    CSyncJobFromList* MakeJob(const std::string& name, const std::vector<std::string>& left,
                              const std::vector<std::string>& right) {
        for (int side = 0; side < 2; ++side) {
            for (const std::string& file : side == 0 ? left : right) {
                const std::filesystem::path p = Side(name, side) + "/" + file;
                std::filesystem::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary) << (side == 0 ? "left " : "right ") << file;
            }
        }
        m_job = AddJob(name);
        return m_job;
    }
    std::string Side(const std::string& name, int side) const {
        return m_profile.Path("sides/" + name + (side == 0 ? "-l" : "-r"));
    }

    // The frame started with the job current, its view made and the job analysed by the view,
    // every folder of the tree open.
    CSyncTreeDlgV10* Analysed() {
        m_settings.SetCurrentJobAndGroup(m_job->m_options.Name, CStringW());
        Start();
        m_view = m_frame->GetSyncTreeView(m_job);
        EXPECT_NE(nullptr, m_view);
        if (m_view == nullptr)
            return nullptr;
        m_view->OnAnalyzeCommand(NER::kCmdAnalyze);
        EXPECT_TRUE(WaitRunEnd(NER::RUN_state_analyze_done)) << m_job->GetRunState();
        int counter = 0;
        ExpandAllLimited(m_view->m_treeList, m_view->m_treeList.GetTreeCtrl().GetRootItem(), counter);
        Settle();
        return m_view;
    }

    // Pumps the loop until the job's worker has ended in the state, under one deadline.
    bool WaitRunEnd(int32_t state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Pump();
            if (m_job->GetRunState() == state && !m_job->IsWorkerRunning()) {
                Pump();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    HTREEITEM Row(const std::string& path) { return RowOfPath(*m_view, path); }
    void Select(const std::vector<std::string>& paths) { ChooseRows(*m_view, paths); }
    void Command(int id) {
        ::SendMessageW(m_view->GetViewWindow(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
        Pump();
    }

    HHOOK m_hook = nullptr;
    CSyncJobFromList* m_job = nullptr;
    CSyncTreeDlgV10* m_view = nullptr;
};

// Delete Left, Right and Both of one and of four chosen rows: exactly the chosen items go, on
// the sides asked, and the rest of both folders stays.
TEST_F(ItemOperations, DeleteRemovesTheChosenRowsOnTheSidesAsked) {
    const std::vector<std::string> files{"a.txt", "b.txt", "docs/c.txt", "docs/d.txt", "e.txt", "keep.txt"};
    struct Case {
        const char* name;
        int id;
        std::vector<std::string> rows;
        const char* question;
    } cases[] = {
        {"L1", NER::kCmdItemDeleteLeft, {"/b.txt"}, "Do you want to delete L file '/b.txt'?"},
        {"R1", NER::kCmdItemDeleteRight, {"/docs/c.txt"}, "Do you want to delete R file '/docs/c.txt'?"},
        {"B1", NER::kCmdItemDeleteBoth, {"/e.txt"}, "Do you want to delete Left and Right file '/e.txt'?"},
        {"L4",
         NER::kCmdItemDeleteLeft,
         {"/a.txt", "/docs/d.txt", "/e.txt", "/b.txt"},
         "Do you want to delete 4 selected items?"},
        {"R4",
         NER::kCmdItemDeleteRight,
         {"/docs/c.txt", "/a.txt", "/e.txt", "/docs/d.txt"},
         "Do you want to delete 4 selected items?"},
        {"B4",
         NER::kCmdItemDeleteBoth,
         {"/e.txt", "/b.txt", "/docs/c.txt", "/a.txt"},
         "Do you want to delete 4 selected items?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each side's copy differs from the other's, so every row is a conflict the tree shows.
        MakeJob(c.name, files, files);
        ASSERT_NE(nullptr, Analysed());
        Select(c.rows);
        g_boxes.clear();
        Command(c.id);
        EXPECT_EQ(std::vector<std::string>{c.question}, g_boxes);
        ASSERT_TRUE(WaitRunEnd(NER::RUN_state_spop_done)) << m_job->GetRunState();
        EXPECT_EQ(NER::RUN_result_ok, m_job->GetRunResult()) << jobstest::Utf8(m_job->m_sRunError);
        for (const std::string& file : files) {
            const std::string rel = "/" + file;
            const bool chosen = std::find(c.rows.begin(), c.rows.end(), rel) != c.rows.end();
            for (int side = 0; side < 2; ++side) {
                const bool asked =
                    c.id == NER::kCmdItemDeleteBoth || (side == 0) == (c.id == NER::kCmdItemDeleteLeft);
                EXPECT_EQ(!(chosen && asked), std::filesystem::exists(Side(c.name, side) + rel))
                    << rel << " on side " << side;
            }
            // The view keeps its analysis, where a deleted item reads as gone on its sides.
            CStringW sErr;
            KrSyncTreeNode* node =
                NER::KrSyncTreeLookupByPath(m_job->GetTree(), jobstest::W(rel), nullptr, sErr);
            ASSERT_NE(nullptr, node) << rel;
            if (!chosen)
                EXPECT_NE(nullptr, Row(rel)) << rel << " still shows";
            for (int side = 0; side < 2; ++side) {
                const bool asked =
                    c.id == NER::kCmdItemDeleteBoth || (side == 0) == (c.id == NER::kCmdItemDeleteLeft);
                EXPECT_EQ(!(chosen && asked), node->m_data.m_cur[side].IsPresentItem())
                    << rel << " on side " << side;
            }
        }
        Stop();
        m_job = nullptr;
        m_settings.DeleteAllJobs();
    }
}

// Compare hands the chosen pair of files to the compare program the options name, each path one
// argument, and leaves the analysis on screen.
TEST_F(ItemOperations, CompareHandsTheChosenPairToTheCompareProgram) {
    const std::string record = m_profile.Path("compared.txt");
    const std::string program = m_profile.Path("compare.sh");
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record
                           << ".part' && mv '" << record << ".part' '" << record << "'\n";
    ::chmod(program.c_str(), 0755);
    NER::g_SyncLibOptions.m_sCompareProgram = jobstest::W(program);
    MakeJob("Cmp", {"x.txt", "docs/same name.txt"}, {"x.txt", "docs/same name.txt"});
    ASSERT_NE(nullptr, Analysed());
    Select({"/docs/same name.txt"});
    Command(NER::kCmdItemCompare);
    ASSERT_TRUE(WaitRunEnd(NER::RUN_state_spop_done)) << m_job->GetRunState();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(record),
              Side("Cmp", 0) + "/docs/same name.txt\n" + Side("Cmp", 1) + "/docs/same name.txt\n");
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_NE(nullptr, Row("/x.txt")) << "the analysis stays on screen";
}

// A compare program that cannot be started is said in a box, and nothing starts; the default,
// runpad's diff, is found on PATH when it is not beside the program.
TEST_F(ItemOperations, CompareFindsItsProgramOrSaysInABoxThatItCannot) {
    MakeJob("Cmp", {"x.txt"}, {"x.txt"});
    ASSERT_NE(nullptr, Analysed());
    NER::g_SyncLibOptions.m_sCompareProgram = jobstest::W(m_profile.Path("no-such-meld") + " %1 %2");
    Select({"/x.txt"});
    Command(NER::kCmdItemCompare);
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ(0u, g_boxes[0].find("Cannot start the compare program " + m_profile.Path("no-such-meld")))
        << g_boxes[0];
    EXPECT_EQ(NER::RUN_state_analyze_done, m_job->GetRunState()) << "nothing started";

    // A runpad of the test's own on PATH records what it is asked to run.
    const std::string bin = m_profile.Path("bin");
    std::filesystem::create_directories(bin);
    const std::string record = m_profile.Path("runpad.txt");
    std::ofstream(bin + "/runpad") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".part' && mv '"
                                   << record << ".part' '" << record << "'\n";
    ::chmod((bin + "/runpad").c_str(), 0755);
    const char* oldPath = ::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    NER::g_SyncLibOptions.m_sCompareProgram.Empty();
    g_boxes.clear();
    Command(NER::kCmdItemCompare);
    const bool ended = WaitRunEnd(NER::RUN_state_spop_done);
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(ended) << m_job->GetRunState();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(record), "diff '" + Side("Cmp", 0) + "/x.txt' '" + Side("Cmp", 1) + "/x.txt'\n");
    EXPECT_TRUE(g_boxes.empty());
}

} // namespace
} // namespace korvelantest
