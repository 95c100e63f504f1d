// 10,000 items inserted into a tree view through TVM_INSERTITEMW (100 folders of 99 items
// each, text and lParam as a program gives them) and every folder expanded with TVM_EXPAND,
// then the count of rows the tree shows read back, against its peer in the same run: the same
// inserts into a plain vector of nodes that keeps the shown-row count as it goes. The goal:
// within 2x of the peer. Best of five runs each. The page the tree paints afterwards is timed
// apart, to show it costs what the rows on screen cost, not the 10,000.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"

namespace {

constexpr int kFolders = 100;
constexpr int kPerFolder = 99;
constexpr int kItems = kFolders * (kPerFolder + 1);
using Clock = std::chrono::steady_clock;

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::u16string Name(int folder, int item) {
    std::string s = "Item " + std::to_string(folder) + "." + std::to_string(item);
    return std::u16string(s.begin(), s.end());
}

struct Scene {
    HWND top = nullptr;
    HWND tree = nullptr;
};

Scene MakeScene() {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,        0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"GuiTreeExpandBench", nullptr};
    RegisterClassExW(&wc);
    Scene s;
    s.top = CreateWindowExW(0, u"GuiTreeExpandBench", u"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500,
                            400, nullptr, nullptr, nullptr, nullptr);
    s.tree = CreateWindowExW(0, WC_TREEVIEWW, nullptr,
                             WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 10, 10,
                             460, 330, s.top, nullptr, nullptr, nullptr);
    Pump();
    return s;
}

// The tree: inserts, expansions, and the shown rows read back (the last shown item's row).
double RunTree(int& rows, double& paintMs) {
    Scene s = MakeScene();
    std::vector<std::u16string> names;
    names.reserve(kItems);
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i <= kPerFolder; ++i)
            names.push_back(Name(f, i));
    std::vector<HTREEITEM> folders;
    auto start = Clock::now();
    size_t k = 0;
    for (int f = 0; f < kFolders; ++f) {
        TVINSERTSTRUCTW tvis{};
        tvis.hParent = TVI_ROOT;
        tvis.hInsertAfter = TVI_LAST;
        tvis.item.mask = TVIF_TEXT | TVIF_PARAM;
        tvis.item.pszText = names[k].data();
        tvis.item.lParam = static_cast<LPARAM>(k++);
        auto folder = reinterpret_cast<HTREEITEM>(
            SendMessageW(s.tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
        folders.push_back(folder);
        tvis.hParent = folder;
        for (int i = 0; i < kPerFolder; ++i) {
            tvis.item.pszText = names[k].data();
            tvis.item.lParam = static_cast<LPARAM>(k++);
            SendMessageW(s.tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis));
        }
    }
    for (HTREEITEM folder : folders)
        SendMessageW(s.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    SendMessageW(s.tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0); // settles the bars
    GetScrollInfo(s.tree, SB_VERT, &si);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    rows = si.nMax + 1;
    auto paint = Clock::now();
    Pump();
    paintMs = std::chrono::duration<double, std::milli>(Clock::now() - paint).count();
    DestroyWindow(s.top);
    Pump();
    return ms;
}

// The peer: a vector of nodes, each with its text, lParam, parent, child count and whether
// it is expanded, and the shown-row count kept at each insert and expansion.
struct Node {
    std::u16string text;
    LPARAM param = 0;
    int parent = -1;
    int children = 0;
    bool expanded = false;
};

double RunPeer(int& rows) {
    std::vector<std::u16string> names;
    names.reserve(kItems);
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i <= kPerFolder; ++i)
            names.push_back(Name(f, i));
    auto start = Clock::now();
    std::vector<Node> nodes;
    std::vector<int> folders;
    int shown = 0;
    size_t k = 0;
    for (int f = 0; f < kFolders; ++f) {
        Node folder;
        folder.text = names[k];
        folder.param = static_cast<LPARAM>(k++);
        nodes.push_back(std::move(folder));
        int at = static_cast<int>(nodes.size()) - 1;
        folders.push_back(at);
        ++shown;
        for (int i = 0; i < kPerFolder; ++i) {
            Node n;
            n.text = names[k];
            n.param = static_cast<LPARAM>(k++);
            n.parent = at;
            nodes.push_back(std::move(n));
            ++nodes[static_cast<size_t>(at)].children;
            if (nodes[static_cast<size_t>(at)].expanded)
                ++shown;
        }
    }
    for (int folder : folders) {
        Node& n = nodes[static_cast<size_t>(folder)];
        if (!n.expanded) {
            n.expanded = true;
            shown += n.children;
        }
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    rows = shown;
    return ms;
}

} // namespace

int main() {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::printf("gui_tree_expand_bench: the layer did not start\n");
        return 1;
    }
    double tree = 1e300, peer = 1e300, paint = 1e300;
    int treeRows = 0, peerRows = 0;
    for (int i = 0; i < 5; ++i) {
        double p = 0;
        double a = RunTree(treeRows, p), b = RunPeer(peerRows);
        tree = a < tree ? a : tree;
        peer = b < peer ? b : peer;
        paint = p < paint ? p : paint;
    }
    NER::gui::NerGuiShutdown();
    bool ok = treeRows == kItems && peerRows == kItems;
    double ratio = tree / peer;
    std::printf("gui_tree_expand_bench: 10,000 tree items inserted and all expanded\n");
    std::printf("  tree view (TVM_INSERTITEMW, TVM_EXPAND) %8.2f ms (%.2f us an item)\n", tree,
                tree * 1000 / kItems);
    std::printf("  peer: a vector of nodes               %8.2f ms (%.2f us an item)\n", peer,
                peer * 1000 / kItems);
    std::printf("  the first page painted after          %8.2f ms\n", paint);
    std::printf("  rows shown: %d and %d (%s)\n", treeRows, peerRows, ok ? "as expected" : "WRONG");
    std::printf("  ratio %.2fx (goal <= 2x): %s\n", ratio, ratio <= 2.0 ? "met" : "missed");
    return ok ? 0 : 1;
}
