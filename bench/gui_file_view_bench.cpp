// A folder of 100,000 files listed into the file view against the local file system's own
// ListDir of the same folder, in the same run. The view's side is the whole way a user's
// expansion takes: the listing task on the view's queue thread, its result message, InsertListing
// (filter and sort) and the insertion into the file tree with its columns, on the headless
// backend. Goal: within 3x of ListDir. Best of three runs each; the view's peak memory per row
// is the growth of the process's peak resident size over the first listing.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/big_folder.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/system/ner-path.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIControls.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100000;
constexpr int kRuns = 3;

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The view as a window lays it out: only the tree, files shown.
class BenchView : public NER::CFileViewBase {
public:
    BenchView() : CFileViewBase(WS_POPUP | WS_CAPTION) {
        m_bShowFiles = true;
        m_tree.AddColumn(NER::FT_COL_SIZE);
        m_tree.AddColumn(NER::FT_COL_MTIME);
        m_tree.AddColumn(NER::FT_COL_STATUS);
    }
    void BuildLayout() override {
        auto* root = new NER::CNerUITablePane();
        root->GetTableBuilder().AddRow(new NER::CNerUINativeHost(m_tree.m_hWnd)).FillBoth().Done();
        GetRootPane()->AddPage(root);
    }
};

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool PumpUntilIdle(BenchView& view) {
    const auto end = Clock::now() + std::chrono::minutes(5);
    for (;;) {
        Pump();
        if (!view.IsBusy())
            return true;
        if (Clock::now() > end)
            return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
}

// Kilobytes of a "Vm..." line of /proc/self/status.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double ListDirMs(const std::string& folder, size_t& count) {
    NER::WinFileSys fs;
    NER::KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + NER::NerPathFromNative(folder.c_str());
    DWORD eErr = 0;
    CStringW sErr;
    if (!fs.Connect(conn, nullptr, eErr, sErr))
        return -1;
    double best = 1e18;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        CNerList<NerFileInfo> items;
        if (!fs.ListDir(u"", items, eErr, sErr))
            return -1;
        best = std::min(best, Ms(start));
        count = static_cast<size_t>(items.GetCount());
    }
    return best;
}

} // namespace

int main() {
    // The parent folder holds one folder, "big", of the files.
    BigFolder folder(kEntries, "kr-fileview", "big");
    if (folder.Made().empty()) {
        std::fprintf(stderr, "gui_file_view_bench: cannot make the folder\n");
        return 1;
    }
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_file_view_bench: no layer\n");
        return 1;
    }
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr);
    // The view's icons; they go before the window layer does.
    auto res = std::make_unique<NerResMgr>(
        CStringW(NER::NerPathFromNative(KR_SOURCE_ROOT "/ner-lib/krfilesys-gui")), CStringW());

    size_t listed = 0;
    const double peer = ListDirMs(folder.Path(), listed);

    auto* view = new BenchView();
    view->AddRef();
    view->SetResourceManager(res.get());
    view->m_CurConn.m_Eff_Conn.m_sUrl = CStringW(u"file://") + NER::NerPathFromNative(folder.Made().c_str());
    view->SetInitialSize(800, 600);
    HWND owner = nullptr;
    HWND hWnd = view->CreateModeless(owner);
    int rc = 1;
    if (hWnd != nullptr) {
        Pump();
        PostMessageW(hWnd, WM_COMMAND, NER::kKrCmdConnect, 0);
        if (PumpUntilIdle(*view)) {
            const CStringW parentPath = view->m_tree.m_sCommonRoot;
            HTREEITEM big = view->m_tree.FindItemByPath(view->m_sRootUrl, parentPath + u"/big");
            WTL::CTreeViewCtrl tree = view->m_tree.GetTreeCtrl();
            double best = 1e18;
            long rssBefore = StatusKb("VmRSS:");
            long peakAfterFirst = -1;
            size_t rows = 0;
            for (int run = 0; big != nullptr && run < kRuns; ++run) {
                const auto start = Clock::now();
                tree.Expand(big, TVE_EXPAND);
                if (!PumpUntilIdle(*view))
                    break;
                best = std::min(best, Ms(start));
                if (run == 0)
                    peakAfterFirst = StatusKb("VmHWM:");
                rows = 0;
                for (HTREEITEM ht = tree.GetChildItem(big); ht != nullptr; ht = tree.GetNextSiblingItem(ht))
                    ++rows;
                view->m_tree.ResetFolderItem(big, true, true);
                Pump();
            }
            if (big != nullptr && rows == listed && peer > 0) {
                const double ratio = best / peer;
                std::printf("gui_file_view_bench: a folder of %d files listed into the file view\n",
                            kEntries);
                std::printf("  ListDir of the local file system   %9.2f ms\n", peer);
                std::printf("  listed into the view (%zu rows)   %9.2f ms\n", rows, best);
                std::printf("  ratio %.2fx (goal <= 3x): %s\n", ratio, ratio <= 3.0 ? "met" : "missed");
                if (peakAfterFirst > 0 && rssBefore > 0)
                    std::printf("  peak memory per row %.0f bytes\n",
                                static_cast<double>(peakAfterFirst - rssBefore) * 1024.0 /
                                    static_cast<double>(rows));
                rc = 0;
            } else {
                std::fprintf(stderr, "gui_file_view_bench: listed %zu rows of %zu\n", rows, listed);
            }
        }
        view->m_TaskQueue.Stop();
        DestroyWindow(hWnd);
        Pump();
    }
    view->Release();
    res.reset();
    NER::KrFileSysDone();
    NER::gui::NerGuiShutdown();
    return rc;
}
