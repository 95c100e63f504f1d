// The change tree of a job's view on the headless backend, each figure against its peer in the
// same run:
// - filling the tree after an analysis of 100,000 files (100 folders of 1000 on the left, the
//   right empty), against the engine's analysis of the same folders; and the heap the program
//   holds per row then, every branch open (the analysed tree with the view's rows; goal at most
//   1 KB a row), with the view's part of it;
// - paging through every row of that tree, all folders open, a page at a time with each page
//   painted, against the fill;
// - the rows rebuilt for the item changes of the sync of those 100,000 files, every folder open
//   (each changed node has a row): the sync reports each node it copied, the view's item-change
//   queue takes them with the ancestors whose pending counts drop, and one drain on the UI thread
//   rebuilds the rows; against the sync itself;
// - on generated sync trees of 1,000,000 and 100,000 items (no disk): one page step, the jump to
//   the last row and a switch of the view mode (All, Conflicts, Changes: the statistics for the
//   new mode and the tree filled again), each per shown row (the rows a page shows; the rows the
//   fill made) against the same at 100,000 items. Goal: within 1.5x per shown row, and no step
//   above 100 ms on the UI thread.
// Best of three runs each.

#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/big_folder.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/program-state.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/engine-steps.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The tree-list's parent: the notifications the change tree needs, as the view's window routes
// them.
class CParent : public ATL::CWindowImpl<CParent, ATL::CWindow, ATL::CFrameWinTraits> {
public:
    NER::CSyncTreeDlgCommon* m_pView = nullptr;
    BEGIN_MSG_MAP(CParent)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    END_MSG_MAP()
    LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->code == TVN_ITEMEXPANDINGW)
            return m_pView->OnTreeItemExpanding(reinterpret_cast<NMTREEVIEWW*>(hdr));
        bHandled = FALSE;
        return 0;
    }
};

// A view of the job with its change tree in a window of 1200 x 800.
struct CBenchView {
    explicit CBenchView(CSyncJobFromList* pJob) : view(pJob) {
        RECT r{0, 0, 1200, 800};
        parent.Create(nullptr, &r, u"bench", WS_POPUP | WS_VISIBLE);
        parent.m_pView = &view;
        view.m_treeList.Create(parent, &r, nullptr, WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 0,
                               NER::kSyncTreeCtlId);
        view.m_hWndTreeList = view.m_treeList.m_hWnd;
        const int widths[] = {300, 80, 150, 60, 26, 60, 80, 150, 100};
        for (int w : widths)
            view.m_treeList.GetHeaderCtrl().AddItem(u"c", w);
        Pump();
    }
    ~CBenchView() {
        view.ClearTree();
        parent.DestroyWindow();
        Pump();
    }
    void Paint() { ::UpdateWindow(view.m_treeList.m_ctrlTree.m_hWnd); }
    NER::CSyncTreeDlgV10 view;
    CParent parent;
};

// A generated tree: nFolders folders of nPer files new on the left; every tenth a conflict.
void Generate(CSyncJobFromList& job, int nFolders, int nPer) {
    job.ResetSyncTree();
    KrSyncTreeNode* root = job.GetTree();
    KrSyncTreeNode* lastFolder = nullptr;
    for (int f = 0; f < nFolders; ++f) {
        auto* folder = new KrSyncTreeNode();
        CStringW name;
        name.Format(u"folder-%05d", f);
        folder->SetName(name);
        folder->m_data.m_cur[0].MakePresentFolder(1700000000, 0, false);
        folder->m_data.m_action = COPY_FILE_LTOR;
        folder->m_pParent = root;
        if (lastFolder == nullptr)
            root->m_pFirstChild = folder;
        else
            lastFolder->m_pNext = folder;
        lastFolder = folder;
        KrSyncTreeNode* last = nullptr;
        for (int i = 0; i < nPer; ++i) {
            auto* n = new KrSyncTreeNode();
            name.Format(u"file-%06d.dat", i);
            n->SetName(name);
            n->m_data.m_cur[0].m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
            n->m_data.m_cur[0].m_modTime = 1700000000;
            n->m_data.m_cur[0].SetSize(static_cast<uint64_t>(i));
            n->m_data.m_action = i % 10 == 0 ? CONFLICT : COPY_FILE_LTOR;
            n->m_pParent = folder;
            if (last == nullptr)
                folder->m_pFirstChild = n;
            else
                last->m_pNext = n;
            last = n;
        }
    }
    job.m_run_state = NER::RUN_state_analyze_done;
}

// The bytes the program's heap holds now (small blocks and mapped ones).
size_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Every folder opened, then the rows counted.
size_t ExpandAll(CBenchView& bv) {
    WTL::CTreeViewCtrl tree = bv.view.m_treeList.GetTreeCtrl();
    size_t rows = 0;
    for (HTREEITEM h = tree.GetRootItem(); h != nullptr; h = tree.GetNextItem(h, TVGN_NEXT)) {
        std::vector<HTREEITEM> stack{h};
        while (!stack.empty()) {
            HTREEITEM item = stack.back();
            stack.pop_back();
            ++rows;
            tree.Expand(item, TVE_EXPAND);
            for (HTREEITEM c = tree.GetChildItem(item); c != nullptr; c = tree.GetNextSiblingItem(c))
                stack.push_back(c);
        }
    }
    return rows;
}

// The time of one page down with its paint, the jump to the end with its paint, and a switch
// of the view mode, each the worst of the steps measured and the best of the runs.
struct CSteps {
    double page = 1e18, end = 1e18, mode = 1e18;
    size_t rows = 0;
    size_t pageRows = 0; // the rows a page shows
    size_t modeRows = 0; // the most rows a fill of the three modes made
};

size_t CountRows(CBenchView& bv) {
    WTL::CTreeViewCtrl tree = bv.view.m_treeList.GetTreeCtrl();
    size_t rows = 0;
    std::vector<HTREEITEM> stack;
    for (HTREEITEM h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h))
        stack.push_back(h);
    while (!stack.empty()) {
        HTREEITEM item = stack.back();
        stack.pop_back();
        ++rows;
        for (HTREEITEM c = tree.GetChildItem(item); c != nullptr; c = tree.GetNextSiblingItem(c))
            stack.push_back(c);
    }
    return rows;
}

CSteps MeasureSteps(CSyncJobFromList& job, int nFolders, int nPer) {
    CSteps out;
    Generate(job, nFolders, nPer);
    CBenchView bv(&job);
    job.nViewMode = 0;
    bv.view.FillTree();
    out.rows = ExpandAll(bv);
    bv.Paint();
    HWND tree = bv.view.m_treeList.m_ctrlTree.m_hWnd;
    out.pageRows = static_cast<size_t>(::SendMessageW(tree, TVM_GETVISIBLECOUNT, 0, 0));
    for (int run = 0; run < kRuns; ++run) {
        double worst = 0;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            ::SendMessageW(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
            bv.Paint();
            worst = std::max(worst, Ms(start));
        }
        out.page = std::min(out.page, worst);
        auto start = Clock::now();
        ::SendMessageW(tree, WM_VSCROLL, SB_BOTTOM, 0);
        bv.Paint();
        out.end = std::min(out.end, Ms(start));
        ::SendMessageW(tree, WM_VSCROLL, SB_TOP, 0);
        bv.Paint();
    }
    for (int run = 0; run < kRuns; ++run) {
        double worst = 0;
        for (int mode : {2, 1, 0}) {
            const auto start = Clock::now();
            job.nViewMode = mode;
            bv.view.FillTree();
            bv.Paint();
            worst = std::max(worst, Ms(start));
            out.modeRows = std::max(out.modeRows, CountRows(bv));
        }
        out.mode = std::min(out.mode, worst);
    }
    return out;
}

} // namespace

int main() {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_sync_tree_bench: no layer\n");
        return 1;
    }
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr);
    NER::KrInstallEngineSteps();

    // 100 folders of 1000 files on the left, an empty right side, a profile of their own.
    BigFolder base(0, "kr-synctree");
    if (base.Made().empty())
        return 1;
    const std::string left = base.Made() + "/left", right = base.Made() + "/right",
                      profile = base.Made() + "/profile", platform = base.Made() + "/platform";
    for (const std::string& d : {left, right, profile, platform})
        std::filesystem::create_directories(d);
    ::setenv("KR_PLATFORM_ROOT", platform.c_str(), 1);
    NER::g_sProfileFolder = NER::NerPathFromNative(profile.c_str());
    NER::g_SyncLibOptions.m_sProfileFolder = NER::g_sProfileFolder;
    for (int f = 0; f < 100; ++f) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "/d%03d", f);
        std::filesystem::create_directories(left + dir);
        for (int i = 0; i < 1000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/f%04d.dat", dir, i);
            FILE* fp = std::fopen((left + name).c_str(), "w");
            if (fp != nullptr)
                std::fclose(fp);
        }
    }
    NER::CKorvelanSettings settings;
    if (!settings.CreateJob(u"Bench", 0, u"", CStringW(u"file://") + NER::NerPathFromNative(left.c_str()),
                            CStringW(u"file://") + NER::NerPathFromNative(right.c_str()), sErr)) {
        std::fprintf(stderr, "gui_sync_tree_bench: no job\n");
        return 1;
    }
    CSyncJobFromList* pJob = settings.GetCurrentJob();
    double analysis = 1e18, fill = 1e18, paging = 1e18;
    double heapPerRow = 0, viewPerRow = 0;
    size_t pagedRows = 0;
    for (int run = 0; run < kRuns; ++run) {
        pJob->ResetSyncTree();
        pJob->m_bAnalyze = true;
        pJob->m_bSync = false;
        pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
        auto start = Clock::now();
        pJob->RunNoGui();
        analysis = std::min(analysis, Ms(start));
        if (pJob->GetRunState() != NER::RUN_state_analyze_done) {
            std::fprintf(stderr, "gui_sync_tree_bench: the analysis failed\n");
            return 1;
        }
        const size_t heapBefore = HeapInUse();
        CBenchView bv(pJob);
        start = Clock::now();
        bv.view.FillTree();
        bv.Paint();
        fill = std::min(fill, Ms(start));
        pagedRows = ExpandAll(bv);
        bv.Paint();
        const size_t heapOpen = HeapInUse();
        heapPerRow = std::max(heapPerRow, static_cast<double>(heapOpen) / static_cast<double>(pagedRows));
        viewPerRow = std::max(viewPerRow, (static_cast<double>(heapOpen) - static_cast<double>(heapBefore)) /
                                              static_cast<double>(pagedRows));
        HWND tree = bv.view.m_treeList.m_ctrlTree.m_hWnd;
        ::SendMessageW(tree, WM_VSCROLL, SB_TOP, 0);
        bv.Paint();
        start = Clock::now();
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        for (;;) {
            ::GetScrollInfo(tree, SB_VERT, &si);
            if (si.nPos + static_cast<int>(si.nPage) > si.nMax)
                break;
            ::SendMessageW(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
            bv.Paint();
        }
        paging = std::min(paging, Ms(start));
    }
    std::printf("gui_sync_tree_bench: the change tree of 100,000 files\n");
    std::printf("  engine's analysis                   %9.2f ms\n", analysis);
    std::printf("  fill of the tree                    %9.2f ms  ratio %.3fx of the analysis\n", fill,
                fill / analysis);
    std::printf("  paging through %zu rows painted   %9.2f ms  ratio %.2fx of the fill\n", pagedRows, paging,
                paging / fill);
    std::printf("  memory per row, every branch open: %.0f B in use (the view's rows %.0f B of it)  (goal <= "
                "1024 B): %s\n",
                heapPerRow, viewPerRow, heapPerRow <= 1024 ? "met" : "MISSED");

    // The sync of the 100,000 files and the rows its item changes rebuild; each run is a first
    // sync: the right side emptied and both sides' state folders removed.
    double sync = 1e18, rebuild = 1e18;
    size_t queued = 0, changedRows = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::error_code ec;
        std::filesystem::remove_all(right, ec);
        std::filesystem::remove_all(left + "/_krdata_", ec);
        std::filesystem::create_directories(right);
        pJob->ResetSyncTree();
        pJob->m_bAnalyze = true;
        pJob->m_bSync = false;
        pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
        pJob->RunNoGui();
        if (pJob->GetRunState() != NER::RUN_state_analyze_done) {
            std::fprintf(stderr, "gui_sync_tree_bench: the analysis before the sync failed\n");
            return 1;
        }
        CBenchView bv(pJob);
        bv.view.FillTree();
        ExpandAll(bv);
        bv.Paint();
        // The run reports to the job's no-op sink; the view's queue is fed below with what the
        // engine reported, so that the drain is timed on its own.
        pJob->SetProgress(nullptr);
        const uint32_t serial = pJob->m_nTreeSerial.load();
        pJob->m_bAnalyze = false;
        pJob->m_bSync = true;
        auto start = Clock::now();
        pJob->RunNoGui();
        sync = std::min(sync, Ms(start));
        if (!pJob->m_bRunSucceeded.load() || pJob->m_nTreeSerial.load() != serial) {
            std::fprintf(stderr, "gui_sync_tree_bench: the sync failed or replaced its tree: %s\n",
                         NER::NerWideToUtf8(pJob->m_sRunError).GetString());
            return 1;
        }
        // Every node the sync finished, in the order the engine walks them, as it reports them.
        std::vector<KrSyncTreeNode*> done;
        std::vector<KrSyncTreeNode*> stack{pJob->GetTree()};
        while (!stack.empty()) {
            KrSyncTreeNode* n = stack.back();
            stack.pop_back();
            if (n->m_pParent != nullptr && n->m_data.m_status == NER::KR_STATUS_DONE)
                done.push_back(n);
            for (KrSyncTreeNode* c = n->m_pFirstChild; c != nullptr; c = c->m_pNext)
                stack.push_back(c);
        }
        changedRows = done.size();
        for (KrSyncTreeNode* n : done)
            bv.view.OnItemChanged(n, true);
        queued = bv.view.m_lChangedItems.GetCount();
        start = Clock::now();
        BOOL bHandled = FALSE;
        bv.view.OnItemChangedMsg(0, 0, 0, bHandled);
        bv.Paint();
        rebuild = std::min(rebuild, Ms(start));
    }
    std::printf("  sync of the 100,000 files            %9.2f ms\n", sync);
    std::printf("  rows rebuilt for its item changes    %9.2f ms  ratio %.3fx of the sync  (%zu nodes done, "
                "%zu queue entries, one drain)\n",
                rebuild, rebuild / sync, changedRows, queued);

    CSyncJobFromList generated;
    const CSteps small = MeasureSteps(generated, 100, 1000);
    const CSteps big = MeasureSteps(generated, 1000, 1000);
    auto line = [&](const char* what, double a, double b, size_t smallRows, size_t bigRows) {
        const double ratio = (b / static_cast<double>(bigRows)) / (a / static_cast<double>(smallRows));
        std::printf("  %-14s %8.2f ms at 100,000  %8.2f ms at 1,000,000  per row %.3fx  (goal <= 1.5x, <= "
                    "100 ms): %s\n",
                    what, a, b, ratio, ratio <= 1.5 && b <= 100.0 ? "met" : "missed");
    };
    std::printf("gui_sync_tree_bench: generated trees of %zu and %zu rows\n", small.rows, big.rows);
    line("page step", small.page, big.page, small.pageRows, big.pageRows);
    line("jump to end", small.end, big.end, small.pageRows, big.pageRows);
    line("view mode", small.mode, big.mode, small.modeRows, big.modeRows);
    std::printf("  (rows shown: %zu and %zu a page, %zu and %zu made by a fill of a view mode)\n",
                small.pageRows, big.pageRows, small.modeRows, big.modeRows);
    settings.DeleteAllJobs();
    NER::KrFileSysDone();
    NER::gui::NerGuiShutdown();
    return 0;
}
