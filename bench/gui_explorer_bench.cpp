// The explorer's file view, two ways, each against its peer in the same run:
//  1. A tree of 10,000 files of 4 KB and one 1 GiB file uploaded into a local folder through the
//     view's Upload command (the chosen items, the copy task on its thread, its progress dialog
//     shown at once and refreshed on its timer, the end message and the folder listed again) on
//     the headless backend, against krfstool's replicate of the same tree as a process of its own.
//     Goal: within 1.2x. Best of two runs each, interleaved.
//  3. ("paste") A folder of 10,000 files of 4 KB copied from one view's local folder and pasted
//     into another view's (Copy, then Paste: the clipboard's private block read back, the copy
//     task run as a paste runs it), against the same folder uploaded through the second view's
//     Upload command. Goal: within 1.1x. Best of three runs each, interleaved.
//  2. A folder of 1,000,000 entries listed into the view, then painted: the first page, a page
//     down (the median of many), the jump to the end and a page up there, against the same steps
//     over a folder of 10,000 entries. Goal: each step within 1.5x, no step growing with the count.
//
//  4. ("list") A folder of 100,000 entries opened in the view: the time until its first rows are
//     painted and until every row is in, against `ls -la` of the same folder as a process of its
//     own, in three interleaved rounds (round 2 with ls first). Goals: every row within 1.5x
//     ls -la (median of the rounds' ratios), the first rows painted within 0.5 s in every round.
//
// The headless clock is virtual: while an upload runs it is moved on by the real time that passed,
// so the dialog's refresh timer fires as often as it would on a display.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/big_folder.h"
#include "bench/run_program.h"
#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krexplorer/explorer/progress.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/tests/support/pump_until.h"
#include "portable/system/ner-path.h"
#include "windows-gui/gui/NerResMgr.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSmallFiles = 10000;
constexpr size_t kSmallBytes = 4096;
constexpr uint64_t kBigBytes = 1ull << 30;
constexpr int kCopyRuns = 2;
constexpr int kPages = 40;
constexpr int kEndRuns = 5;

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time (user and system) of this process's threads, or of its waited-for children, in
// milliseconds: the listing's threads hide their cost while other cores are idle.
double CpuMs(int who) {
    struct rusage ru {};
    ::getrusage(who, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

CStringW FileUrl(const std::string& path) {
    return CStringW(u"file://") + NER::NerPathFromNative(path.c_str());
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps, moving the virtual clock with the real one, until done() holds or ten minutes passed.
// With bEachMessage done() is asked after every message, so that a state one message reached is
// seen before the messages queued behind it are handled.
bool PumpUntil(NER::gui::CNerHeadlessBackend& backend, const std::function<bool()>& done,
               bool bEachMessage = false) {
    auto last = Clock::now();
    NER::gui::test::PumpWait how(10 * 60);
    how.eachMessage = bEachMessage;
    how.pollMs = 2;
    how.between = [&backend, &last] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
        if (ms > 0) {
            backend.AdvanceClock(static_cast<uint64_t>(ms));
            last += std::chrono::milliseconds(ms);
        }
    };
    return NER::gui::test::PumpUntil(done, how);
}

bool WriteFileOf(const std::string& path, uint64_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    std::string block(std::min<uint64_t>(size, 1 << 20), fill);
    for (uint64_t left = size; left > 0 && out;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

// The files and bytes below a folder, so that both copies are seen to be whole.
void CountTree(const std::string& root, uint64_t& files, uint64_t& bytes) {
    files = 0;
    bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            ++files;
            bytes += it->file_size(ec);
        }
    }
}

// The explorer's view, connected to a local folder and shown.
class ViewWindow {
public:
    ViewWindow(NerResMgr* res, const std::string& folder) {
        // The view is a child, as in the main frame's splitter.
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"KrExplorerBenchFrame";
        RegisterClassW(&wc);
        m_hFrame = CreateWindowExW(0, u"KrExplorerBenchFrame", u"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                   0, 800, 600, nullptr, nullptr, nullptr, nullptr);
        m_view = new CFileTreeView();
        m_view->AddRef();
        m_view->SetResourceManager(res);
        m_view->m_CurConn.m_Eff_Conn.m_sUrl = FileUrl(folder);
        m_view->m_pProgress = &KrExplorerProgressSink();
        if (m_hFrame != nullptr)
            m_hWnd = m_view->CreateModeless(m_hFrame);
        if (m_hWnd != nullptr) {
            RECT rc{};
            GetClientRect(m_hFrame, &rc);
            MoveWindow(m_hWnd, 0, 0, rc.right, rc.bottom, TRUE);
            ::ShowWindow(m_hWnd, SW_SHOWNA);
            Pump();
        }
    }
    ~ViewWindow() {
        if (m_hWnd != nullptr) {
            m_view->m_TaskQueue.Stop();
            DestroyWindow(m_hWnd);
            Pump();
        }
        if (m_hFrame != nullptr)
            DestroyWindow(m_hFrame);
        Pump();
        m_view->Release();
    }
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    bool Connect(NER::gui::CNerHeadlessBackend& backend) {
        if (m_hWnd == nullptr)
            return false;
        // The view connects to its location as it is made; the root row comes with the answer.
        return PumpUntil(backend, [this] { return !m_view->IsBusy(); }) && Root() != nullptr;
    }
    HTREEITEM Root() { return m_view->m_tree.GetTreeCtrl().GetRootItem(); }
    // The row of a folder by its local path. The tree's top row is the file system's root
    // ("/"), not the folder the view was opened on.
    HTREEITEM Folder(const std::string& path) {
        return m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, NER::NerPathFromNative(path.c_str()));
    }

    CFileTreeView* m_view = nullptr;
    HWND m_hFrame = nullptr;
    HWND m_hWnd = nullptr;
};

// 1. Upload against krfstool's replicate.

bool MakeCopyTree(const std::string& src) {
    std::error_code ec;
    fs::create_directories(src + "/small", ec);
    if (ec)
        return false;
    std::string block(kSmallBytes, 's');
    char name[32];
    for (int i = 0; i < kSmallFiles; ++i) {
        std::snprintf(name, sizeof name, "/small/f-%05d.dat", i);
        block[0] = static_cast<char>('a' + i % 26);
        std::ofstream out(src + name, std::ios::binary);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out)
            return false;
    }
    return WriteFileOf(src + "/big.bin", kBigBytes, 'b');
}

double ExplorerUpload(NER::gui::CNerHeadlessBackend& backend, ViewWindow& w, const std::string& src,
                      const std::string& dst) {
    w.m_view->m_pfnChooseFiles = [&src](HWND, const CStringW&, CNerList<CStringW>& files) {
        files.AddTail(NER::NerPathFromNative(src.c_str()));
        return true;
    };
    // The destination folder is empty: a question about an existing file means the copy took a
    // wrong target. It is answered Skip, counted and the run not timed.
    static std::atomic<int> questions;
    questions = 0;
    CFileOpDlg::OverwriteQuestion() = [](HWND, const NerFileInfo& source, const NerFileInfo&, bool&) {
        if (questions++ == 0)
            std::fprintf(stderr, "gui_explorer_bench: the upload asked to overwrite %s in an empty folder\n",
                         CStringA(source.m_sName).GetString());
        return 1;
    };
    // The dialog at once, as an operation of this size has it after the usual wait.
    w.m_view->m_dwModalWaitMs = 0;
    // The upload goes into the view's own folder, the parent of dst.
    HTREEITEM htInto = w.Folder(dst.substr(0, dst.rfind('/')));
    if (htInto == nullptr) {
        std::fprintf(stderr, "gui_explorer_bench: no row for the upload's folder\n");
        return -1;
    }
    w.m_view->m_tree.GetTreeCtrl().SelectItem(htInto);
    NER::g_iPendingTasks = 0;
    const auto start = Clock::now();
    ::SendMessageW(w.m_hWnd, WM_COMMAND, NER::kKrCmdItemUpload, 0);
    if (NER::g_iPendingTasks == 0 && w.m_view->PendingOps().IsEmpty())
        return -1;
    if (!PumpUntil(backend, [&w] {
            return NER::g_iPendingTasks == 0 && w.m_view->PendingOps().IsEmpty() && !w.m_view->IsBusy();
        }))
        return -1;
    const double ms = Ms(start);
    if (questions > 0) {
        std::fprintf(stderr, "gui_explorer_bench: %d overwrite questions in all\n", questions.load());
        return -1;
    }
    uint64_t files = 0, bytes = 0;
    CountTree(dst, files, bytes);
    if (files != kSmallFiles + 1 || bytes != kSmallFiles * kSmallBytes + kBigBytes) {
        std::fprintf(stderr, "gui_explorer_bench: the upload left %llu files, %llu bytes\n",
                     static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
        return -1;
    }
    return ms;
}

double KrfstoolReplicate(const std::string& src, const std::string& dst) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    int code = 0;
    const std::string from = "file://" + src, to = "file://" + dst;
    const double ms = KrBenchRunProgram({KR_KRFSTOOL_PROGRAM, "replicate", from, to, "--silent"}, code);
    uint64_t files = 0, bytes = 0;
    CountTree(dst, files, bytes);
    if (code != 0 || files != kSmallFiles + 1 || bytes != kSmallFiles * kSmallBytes + kBigBytes) {
        std::fprintf(stderr, "gui_explorer_bench: krfstool ended %d, left %llu files, %llu bytes\n", code,
                     static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
        return -1;
    }
    return ms;
}

bool CopyBench(NER::gui::CNerHeadlessBackend& backend, NerResMgr* res) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-explorer-copy-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return false;
    const std::string root = buf.data(), src = root + "/src", up = root + "/up", peer = root + "/peer";
    std::error_code ec;
    bool ok = MakeCopyTree(src) && fs::create_directories(up, ec);
    double explorer = 1e18, krfstool = 1e18;
    if (ok) {
        ViewWindow w(res, up);
        ok = w.Connect(backend);
        for (int run = 0; ok && run < kCopyRuns; ++run) {
            const double e = ExplorerUpload(backend, w, src, up + "/src");
            fs::remove_all(up + "/src", ec);
            const double k = KrfstoolReplicate(src, peer);
            fs::remove_all(peer, ec);
            ok = e > 0 && k > 0;
            if (e > 0)
                explorer = std::min(explorer, e);
            if (k > 0)
                krfstool = std::min(krfstool, k);
        }
    }
    fs::remove_all(root, ec);
    if (!ok) {
        std::fprintf(stderr, "gui_explorer_bench: the copy runs failed\n");
        // The peer's figure still tells what the upload is to be held against.
        if (krfstool < 1e18)
            std::printf("gui_explorer_bench: krfstool replicate of the tree %9.1f ms; the upload failed\n",
                        krfstool);
        return false;
    }
    const double ratio = explorer / krfstool;
    std::printf("gui_explorer_bench: %d files of 4 KB and one of 1 GiB copied into a local folder\n",
                kSmallFiles);
    std::printf("  krfstool replicate                  %9.1f ms\n", krfstool);
    std::printf("  the explorer's upload, dialog shown %9.1f ms\n", explorer);
    std::printf("  ratio %.2fx (goal <= 1.2x): %s\n", ratio, ratio <= 1.2 ? "met" : "missed");
    return true;
}

// 3. Paste between two views against the upload of the same folder.

bool MakeSmallTree(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string block(kSmallBytes, 's');
    char name[32];
    for (int i = 0; i < kSmallFiles; ++i) {
        std::snprintf(name, sizeof name, "/f-%05d.dat", i);
        block[0] = static_cast<char>('a' + i % 26);
        std::ofstream out(folder + name, std::ios::binary);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out)
            return false;
    }
    return true;
}

bool SmallTreeArrived(const std::string& folder) {
    uint64_t files = 0, bytes = 0;
    CountTree(folder, files, bytes);
    if (files == kSmallFiles && bytes == kSmallFiles * kSmallBytes)
        return true;
    std::fprintf(stderr, "gui_explorer_bench: %s holds %llu files, %llu bytes\n", folder.c_str(),
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
    return false;
}

// Runs one command of the view and waits for its operation's end; -1 when nothing was started.
double TimedCommand(NER::gui::CNerHeadlessBackend& backend, ViewWindow& w, UINT command) {
    NER::g_iPendingTasks = 0;
    const auto start = Clock::now();
    ::SendMessageW(w.m_hWnd, WM_COMMAND, command, 0);
    if (NER::g_iPendingTasks == 0 && w.m_view->PendingOps().IsEmpty())
        return -1;
    if (!PumpUntil(backend, [&w] {
            return NER::g_iPendingTasks == 0 && w.m_view->PendingOps().IsEmpty() && !w.m_view->IsBusy();
        }))
        return -1;
    return Ms(start);
}

double ViewPaste(NER::gui::CNerHeadlessBackend& backend, ViewWindow& from, ViewWindow& to,
                 const std::string& src, const std::string& dst) {
    // Copy: the folder's row alone marked, as a click marks it.
    HTREEITEM htSrc = from.Folder(src);
    HTREEITEM htInto = to.Folder(dst);
    if (htSrc == nullptr || htInto == nullptr) {
        std::fprintf(stderr, "gui_explorer_bench: no row for the paste's folders\n");
        return -1;
    }
    from.m_view->m_tree.GetTreeCtrl().SelectItem(htSrc);
    from.m_view->m_tree.ClearMarks();
    from.m_view->m_tree.MarkItem(htSrc, true, false);
    ::SendMessageW(from.m_hWnd, WM_COMMAND, NER::kKrCmdEditCopy, 0);
    if (!CFileTreeView::CanPaste()) {
        std::fprintf(stderr, "gui_explorer_bench: the copy put nothing on the clipboard\n");
        return -1;
    }
    to.m_view->m_dwModalWaitMs = 0;
    to.m_view->m_tree.GetTreeCtrl().SelectItem(htInto);
    const double ms = TimedCommand(backend, to, NER::kKrCmdEditPaste);
    return ms > 0 && SmallTreeArrived(dst + src.substr(src.rfind('/'))) ? ms : -1;
}

double ViewUpload(NER::gui::CNerHeadlessBackend& backend, ViewWindow& to, const std::string& src,
                  const std::string& dst) {
    to.m_view->m_pfnChooseFiles = [&src](HWND, const CStringW&, CNerList<CStringW>& files) {
        files.AddTail(NER::NerPathFromNative(src.c_str()));
        return true;
    };
    HTREEITEM htInto = to.Folder(dst);
    if (htInto == nullptr)
        return -1;
    to.m_view->m_dwModalWaitMs = 0;
    to.m_view->m_tree.GetTreeCtrl().SelectItem(htInto);
    const double ms = TimedCommand(backend, to, NER::kKrCmdItemUpload);
    return ms > 0 && SmallTreeArrived(dst + src.substr(src.rfind('/'))) ? ms : -1;
}

bool PasteBench(NER::gui::CNerHeadlessBackend& backend, NerResMgr* res) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-explorer-paste-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return false;
    const std::string root = buf.data(), a = root + "/a", b = root + "/b", src = a + "/small";
    std::error_code ec;
    bool ok = MakeSmallTree(src) && fs::create_directories(b, ec);
    double paste = 1e18, upload = 1e18;
    if (ok) {
        ViewWindow from(res, a), to(res, b);
        ok = from.Connect(backend) && to.Connect(backend);
        // The folders' rows are there once each view listed its folder.
        for (int run = 0; ok && run < 3; ++run) {
            const double p = ViewPaste(backend, from, to, src, b);
            fs::remove_all(b + "/small", ec);
            const double u = ViewUpload(backend, to, src, b);
            fs::remove_all(b + "/small", ec);
            ok = p > 0 && u > 0;
            paste = std::min(paste, p > 0 ? p : 1e18);
            upload = std::min(upload, u > 0 ? u : 1e18);
        }
    }
    fs::remove_all(root, ec);
    if (!ok) {
        std::fprintf(stderr, "gui_explorer_bench: the paste runs failed\n");
        return false;
    }
    const double ratio = paste / upload;
    std::printf("gui_explorer_bench: %d files of 4 KB between two local folders\n", kSmallFiles);
    std::printf("  the explorer's upload               %9.1f ms\n", upload);
    std::printf("  copy in one view, paste in another  %9.1f ms\n", paste);
    std::printf("  ratio %.2fx (goal <= 1.1x): %s\n", ratio, ratio <= 1.1 ? "met" : "missed");
    return true;
}

// 2. Listing and painting a big folder against a small one.

struct ScrollSteps {
    double listMs = -1;
    size_t rows = 0;
    double firstPage = 1e18;
    double pageDown = -1;
    double toEnd = 1e18;
    double pageUpAtEnd = -1;
};

bool ScrollFolder(NER::gui::CNerHeadlessBackend& backend, NerResMgr* res, int entries, ScrollSteps& out) {
    BigFolder folder(entries, "kr-explorer-scroll", "big");
    if (folder.Made().empty())
        return false;
    ViewWindow w(res, folder.Made());
    if (!w.Connect(backend)) {
        std::fprintf(stderr, "gui_explorer_bench: the view did not connect to %s\n", folder.Made().c_str());
        return false;
    }
    CFileTreeView* view = w.m_view;
    HTREEITEM big = view->m_tree.FindItemByPath(view->m_sRootUrl, view->m_tree.m_sCommonRoot + u"/big");
    if (big == nullptr) {
        std::fprintf(stderr, "gui_explorer_bench: the view shows no folder \"big\"\n");
        return false;
    }
    WTL::CTreeViewCtrl tree = view->m_tree.GetTreeCtrl();
    HWND hTree = tree.m_hWnd;
    auto start = Clock::now();
    tree.Expand(big, TVE_EXPAND);
    if (!PumpUntil(backend, [view] { return !view->IsBusy(); }))
        return false;
    UpdateWindow(hTree);
    out.listMs = Ms(start);
    for (HTREEITEM ht = tree.GetChildItem(big); ht != nullptr; ht = tree.GetNextSiblingItem(ht))
        ++out.rows;
    if (out.rows != static_cast<size_t>(entries)) {
        std::fprintf(stderr, "gui_explorer_bench: %zu rows listed of %d\n", out.rows, entries);
        return false;
    }

    for (int run = 0; run < kEndRuns; ++run) {
        SendMessageW(hTree, WM_VSCROLL, SB_TOP, 0);
        UpdateWindow(hTree);
        start = Clock::now();
        InvalidateRect(hTree, nullptr, TRUE);
        UpdateWindow(hTree);
        out.firstPage = std::min(out.firstPage, Ms(start));
    }
    std::vector<double> downs;
    for (int page = 0; page < kPages; ++page) {
        start = Clock::now();
        SendMessageW(hTree, WM_VSCROLL, SB_PAGEDOWN, 0);
        UpdateWindow(hTree);
        downs.push_back(Ms(start));
    }
    out.pageDown = Median(downs);
    std::vector<double> ups;
    for (int run = 0; run < kEndRuns; ++run) {
        SendMessageW(hTree, WM_VSCROLL, SB_TOP, 0);
        UpdateWindow(hTree);
        start = Clock::now();
        SendMessageW(hTree, WM_VSCROLL, SB_BOTTOM, 0);
        UpdateWindow(hTree);
        out.toEnd = std::min(out.toEnd, Ms(start));
        start = Clock::now();
        SendMessageW(hTree, WM_VSCROLL, SB_PAGEUP, 0);
        UpdateWindow(hTree);
        ups.push_back(Ms(start));
    }
    out.pageUpAtEnd = Median(ups);
    // The last row is the one shown at the end.
    HTREEITEM last = tree.GetChildItem(big);
    for (HTREEITEM ht = last; ht != nullptr; ht = tree.GetNextSiblingItem(ht))
        last = ht;
    SendMessageW(hTree, WM_VSCROLL, SB_BOTTOM, 0);
    UpdateWindow(hTree);
    RECT rc{};
    return tree.GetItemRect(last, &rc, FALSE) != FALSE;
}

bool ScrollBench(NER::gui::CNerHeadlessBackend& backend, NerResMgr* res) {
    constexpr int kSmall = 10000, kBig = 1000000;
    ScrollSteps small, large;
    if (!ScrollFolder(backend, res, kSmall, small) || !ScrollFolder(backend, res, kBig, large)) {
        std::fprintf(stderr, "gui_explorer_bench: the folder was not listed and scrolled\n");
        return false;
    }
    std::printf("gui_explorer_bench: a folder of %d entries against one of %d in the file view\n", kBig,
                kSmall);
    std::printf("  listed (not a paint step)    %10.1f ms %10.1f ms\n", small.listMs, large.listMs);
    struct Step {
        const char* name;
        double small, large;
    } steps[] = {{"first page", small.firstPage, large.firstPage},
                 {"page down", small.pageDown, large.pageDown},
                 {"to the end", small.toEnd, large.toEnd},
                 {"page up at the end", small.pageUpAtEnd, large.pageUpAtEnd}};
    bool all = true;
    for (const Step& s : steps) {
        const double ratio = s.large / s.small;
        all = all && ratio <= 1.5;
        std::printf("  %-28s %10.2f ms %10.2f ms  ratio %.2fx\n", s.name, s.small, s.large, ratio);
    }
    std::printf("  every paint step within 1.5x: %s\n", all ? "met" : "missed");
    return true;
}

// 4. A folder of 100,000 entries opened against ls -la.

struct ListTimes {
    double firstMs = -1; // the first rows painted
    double allMs = -1;   // every row in
    double cpuMs = -1;   // the process's CPU time until then
};

bool ListFolder(NER::gui::CNerHeadlessBackend& backend, NerResMgr* res, const BigFolder& folder, int entries,
                ListTimes& out) {
    ViewWindow w(res, folder.Made());
    if (!w.Connect(backend))
        return false;
    CFileTreeView* view = w.m_view;
    HTREEITEM big = view->m_tree.FindItemByPath(view->m_sRootUrl, view->m_tree.m_sCommonRoot + u"/big");
    if (big == nullptr)
        return false;
    WTL::CTreeViewCtrl tree = view->m_tree.GetTreeCtrl();
    HWND hTree = tree.m_hWnd;
    const double cpuStart = CpuMs(RUSAGE_SELF);
    const auto start = Clock::now();
    tree.Expand(big, TVE_EXPAND);
    size_t rows = 0;
    const bool done = PumpUntil(
        backend,
        [&] {
            // A row of the folder's entries, not the place holder a closed folder shows.
            HTREEITEM first = tree.GetChildItem(big);
            if (out.firstMs < 0 && first != nullptr && tree.GetItemText(first).rfind(u"file-", 0) == 0) {
                UpdateWindow(hTree);
                out.firstMs = Ms(start);
            }
            if (view->IsBusy())
                return false;
            rows = 0;
            for (HTREEITEM ht = tree.GetChildItem(big); ht != nullptr; ht = tree.GetNextSiblingItem(ht))
                ++rows;
            return rows == static_cast<size_t>(entries);
        },
        true);
    UpdateWindow(hTree);
    out.allMs = Ms(start);
    out.cpuMs = CpuMs(RUSAGE_SELF) - cpuStart;
    if (out.firstMs < 0)
        out.firstMs = out.allMs;
    if (!done)
        std::fprintf(stderr, "gui_explorer_bench: %zu rows listed of %d\n", rows, entries);
    return done;
}

bool ListBench(NER::gui::CNerHeadlessBackend& backend, NerResMgr* res) {
    constexpr int kEntries = 100000, kRounds = 3;
    BigFolder folder(kEntries, "kr-explorer-list", "big");
    if (folder.Made().empty())
        return false;
    std::vector<double> ratios, firsts, alls, lss, cpuRatios;
    for (int round = 1; round <= kRounds; ++round) {
        ListTimes t;
        double ls = 0, lsCpu = 0;
        int code = 0;
        auto runLs = [&] {
            const double before = CpuMs(RUSAGE_CHILDREN);
            ls = KrBenchRunProgram({"/bin/ls", "-la", folder.Path()}, code);
            lsCpu = CpuMs(RUSAGE_CHILDREN) - before;
        };
        if (round == 2)
            runLs();
        if (!ListFolder(backend, res, folder, kEntries, t))
            return false;
        if (round != 2)
            runLs();
        if (code != 0) {
            std::fprintf(stderr, "gui_explorer_bench: ls -la failed\n");
            return false;
        }
        firsts.push_back(t.firstMs);
        alls.push_back(t.allMs);
        lss.push_back(ls);
        ratios.push_back(t.allMs / ls);
        cpuRatios.push_back(lsCpu > 0 ? t.cpuMs / lsCpu : -1);
        std::printf(
            "  round %d: first rows painted %8.1f ms, every row %8.1f ms, ls -la %8.1f ms, ratio %.2fx; "
            "CPU %8.1f ms, ls -la's %8.1f ms, ratio %.2fx\n",
            round, t.firstMs, t.allMs, ls, t.allMs / ls, t.cpuMs, lsCpu, cpuRatios.back());
    }
    const double median = Median(ratios);
    const double worstFirst = *std::max_element(firsts.begin(), firsts.end());
    std::printf("gui_explorer_bench: a folder of %d entries opened in the file view against ls -la\n",
                kEntries);
    std::printf("  every row / ls -la: %.2fx (%.2f-%.2f) (goal <= 1.5x): %s\n", median,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median <= 1.5 ? "met" : "MISSED");
    std::printf("  CPU time / ls -la's: %.2fx (%.2f-%.2f)\n", Median(cpuRatios),
                *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                *std::max_element(cpuRatios.begin(), cpuRatios.end()));
    std::printf("  first rows painted, the slowest round: %.1f ms (goal <= 500 ms): %s\n", worstFirst,
                worstFirst <= 500 ? "met" : "MISSED");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // "copy", "scroll", "paste" or "list" runs only that part (to profile one); without an argument
    // all run.
    const std::string only = argc > 1 ? argv[1] : "";
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_explorer_bench: no layer\n");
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
    bool ok = true;
    if (only.empty() || only == "list")
        ok = ListBench(backend, res.get()) && ok;
    if (only.empty() || only == "scroll")
        ok = ScrollBench(backend, res.get()) && ok;
    if (only.empty() || only == "copy")
        ok = CopyBench(backend, res.get()) && ok;
    if (only.empty() || only == "paste")
        ok = PasteBench(backend, res.get()) && ok;
    res.reset();
    NER::KrFileSysDone();
    NER::gui::NerGuiShutdown();
    return ok ? 0 : 1;
}
