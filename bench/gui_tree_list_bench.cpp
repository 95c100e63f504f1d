// The tree-list view, three ways, each against its peer in the same run:
//  1. Painting a tree-list of 10,000 rows and five columns (a full page, a scroll by one page,
//     and a scroll by one page into rows never shown, whose texts the drawing layer has not laid
//     out yet), against the same visible cells drawn with plain Cairo and Pango calls (the ground,
//     each cell a layout ellipsized at its column's width, the same font) on an ARGB32 image of
//     the tree's size. Goal: within 1.5x.
//  2. 100,000 cell texts set through SetItem against the same strings stored in a plain map
//     keyed by item and column. Goal: within 2x.
//  3. A tree-list of 1,000,000 rows: a page down, a jump to the end and back, and a folder of a
//     tenth of the rows expanded and collapsed, each step painted, against the same steps at
//     10,000 rows. Goal: within 1.5x, no step growing with the row count.
// Best of several runs each.
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "windows-gui/gui/TreeListView.h"

namespace {

// The column count must stay at or below 8, because SetItemBench packs the column into three bits
// of its map key.
constexpr int kColumns = 5;
constexpr int kColumnWidth = 150;
// Five columns of 150 pixels make 750, so the columns fill the window's width exactly.
constexpr int kWidth = kColumns * kColumnWidth;
constexpr int kHeight = 600;

using Clock = std::chrono::steady_clock;

// Milliseconds with their fraction from start to the moment of the call, so whatever has to be in
// the measure must be finished before it. The steady clock does not jump when the system time is
// set.
double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The text depends on row and column alone, so every run gets the same cells. Row 1, column 2
// picks word (1 + 6) % 9 = 7 and gives "remote 1". The row number at the end keeps the texts of
// different rows apart; within a row columns 0 and 3 match, since three columns on is a step of 9.
std::u16string Cell(int row, int column) {
    static const char16_t* words[] = {u"Documents",        u"report.pdf", u"1,204 KB",
                                      u"2026-12-29 10:15", u"Synced",     u"Pictures",
                                      u"archive",          u"remote",     u"changed on both sides"};
    std::u16string s = words[(row + column * 3) % 9];
    std::string n = std::to_string(row);
    s += u" " + std::u16string(n.begin(), n.end());
    return s;
}

// One byte per UTF-16 unit holds only below 0x80. A word with U+00E9 added to Cell would become
// the lone byte 0xE9, which is not valid UTF-8 for Pango.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c); // the cells are ASCII
    return out;
}

// Empties the queue without waiting. Paint messages come once nothing else is queued, so a pump
// after building or dropping a scene also gets pending paints done before a timer starts.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// One control under test and its row handles: items[i] is row i in the order of insertion. The
// control is owned here from MakeScene to DropScene; top is the shared parent window and outlives
// the scene.
struct Scene {
    HWND top = nullptr;
    CTreeListViewCtrl* ctrl = nullptr;
    std::vector<HTREEITEM> items;
};

// rows rows at the root, or, with a folder, the first root item holding folderRows of them.
void MakeScene(Scene& s, int rows, int columns, bool allTexts, int folderRows = 0) {
    s.ctrl = new CTreeListViewCtrl;
    RECT r{0, 0, kWidth, kHeight};
    s.ctrl->Create(s.top, &r, nullptr, WS_CHILD | WS_VISIBLE, 0, 1);
    for (int c = 0; c < columns; ++c) {
        // A single digit made from '1' + c, so c = 4 gives "Column 5"; it works for up to nine
        // columns.
        std::u16string title = u"Column " + std::u16string(1, static_cast<char16_t>(u'1' + c));
        s.ctrl->GetHeaderCtrl().AddItem(title.c_str(), kColumnWidth);
    }
    WTL::CTreeViewCtrl tree = s.ctrl->GetTreeCtrl();
    s.items.clear();
    s.items.reserve(static_cast<size_t>(rows));
    HTREEITEM folder = nullptr;
    for (int i = 0; i < rows; ++i) {
        std::u16string first = Cell(i, 0);
        HTREEITEM parent = TVI_ROOT;
        // Row 0 has to exist before it can be a parent, hence i > 0. With 10,000 rows and
        // folderRows 1,000, rows 1 to 1,000 go under row 0, and rows 1,001 to 9,999 are at the
        // root again.
        if (folderRows > 0 && i > 0 && i <= folderRows)
            parent = folder;
        HTREEITEM item = tree.InsertItem(TVIF_TEXT, first.c_str(), 0, 0, 0, 0, 0, parent, TVI_LAST);
        if (i == 0)
            folder = item;
        s.items.push_back(item);
        // Only column 0 is filled at insertion. SetItemBench leaves the others out because setting
        // them is what it times.
        if (allTexts)
            for (int c = 1; c < columns; ++c)
                s.ctrl->SetItemText(item, c, Cell(i, c).c_str());
    }
    Pump();
}

// The window is destroyed before the object that serves it is deleted. The handles left in items
// are dead after this; MakeScene clears them before it fills the list again.
void DropScene(Scene& s) {
    s.ctrl->DestroyWindow();
    delete s.ctrl;
    s.ctrl = nullptr;
    Pump();
}

double Paint(Scene& s) {
    HWND tree = s.ctrl->GetTreeCtrl();
    auto start = Clock::now();
    // The whole client area is marked, and UpdateWindow then sends WM_PAINT directly instead of
    // leaving it to the queue, so the painting is done when the time is taken.
    InvalidateRect(tree, nullptr, TRUE);
    UpdateWindow(tree);
    return Ms(start);
}

double PageDown(Scene& s) {
    HWND tree = s.ctrl->GetTreeCtrl();
    // Each timed page has to start from the first row. If the tree is elsewhere it is taken back
    // and painted here, before the clock starts, so that this repaint is not counted. The tree is
    // left one page down afterwards.
    if (SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0) !=
        reinterpret_cast<LRESULT>(s.items.front())) {
        SendMessageW(tree, WM_VSCROLL, SB_TOP, 0);
        UpdateWindow(tree);
    }
    auto start = Clock::now();
    SendMessageW(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(tree);
    return Ms(start);
}

// The rows shown from the first visible one, drawn as the peer would.
double Peer(Scene& s, int headerHeight, int rowHeight, int rows) {
    HWND tree = s.ctrl->GetTreeCtrl();
    auto first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
    // The texts are fetched and converted before the clock starts, so the peer's time holds
    // drawing only. Fewer rows are drawn when the items run out first.
    std::vector<std::vector<std::string>> cells;
    for (HTREEITEM item = first; item != nullptr && static_cast<int>(cells.size()) < rows;
         item = reinterpret_cast<HTREEITEM>(
             SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)))) {
        cells.emplace_back();
        for (int c = 0; c < kColumns; ++c)
            cells.back().push_back(Utf8(s.ctrl->GetItemText(item, c)));
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    // The default font map belongs to Pango and is not released here; the context made from it is.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(ctx, o);
    cairo_font_options_destroy(o);
    PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
    // An absolute size is in device units: 11 pixels whatever the resolution, not 11 points.
    pango_font_description_set_absolute_size(desc, 11 * PANGO_SCALE);
    auto start = Clock::now();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, headerHeight, kWidth, kHeight - headerHeight);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (size_t r = 0; r < cells.size(); ++r) {
        int y = headerHeight + static_cast<int>(r) * rowHeight;
        for (int c = 0; c < kColumns; ++c) {
            PangoLayout* layout = pango_layout_new(ctx);
            pango_layout_set_font_description(layout, desc);
            // Two pixels stay free at each side of the cell: the layout gets 146 of 150 pixels and
            // is drawn from x + 2. Pango counts in units of 1/1024 pixel, hence the scale.
            pango_layout_set_width(layout, (kColumnWidth - 4) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            const std::string& text = cells[r][static_cast<size_t>(c)];
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            // Centres the text in its row: a layout 12 pixels high in a row of 16 starts 2 pixels
            // down.
            cairo_move_to(cr, c * kColumnWidth + 2, y + (rowHeight - h) / 2);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
    }
    cairo_surface_flush(surface);
    double ms = Ms(start);
    pango_font_description_free(desc);
    g_object_unref(ctx);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ms;
}

void PaintBench(HWND top) {
    Scene s;
    s.top = top;
    MakeScene(s, 10000, kColumns, true);
    HWND tree = s.ctrl->GetTreeCtrl();
    RECT treeRect{}, ctrlRect{};
    GetWindowRect(tree, &treeRect);
    GetWindowRect(*s.ctrl, &ctrlRect);
    // Both rectangles are in screen coordinates, so the difference of their tops is the height the
    // header takes above the tree.
    int headerHeight = treeRect.top - ctrlRect.top;
    int rowHeight = static_cast<int>(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0));
    // Rounded up, so a row cut off at the bottom counts too. With a header of 20 and rows of 16,
    // (600 - 20 + 15) / 16 gives 37, where 36 rows fit whole.
    int visible = (kHeight - headerHeight + rowHeight - 1) / rowHeight;
    // One unrecorded round for each side, so that first-time work such as loading the font falls
    // outside the figures.
    Paint(s);
    Peer(s, headerHeight, rowHeight, visible);
    double full = 1e300, scroll = 1e300, peerFull = 1e300, peerScroll = 1e300;
    for (int run = 0; run < 10; ++run) {
        // Order matters here: Peer starts at the tree's first visible row, so each call draws the
        // page that the step before it has just shown.
        full = std::min(full, Paint(s));
        peerFull = std::min(peerFull, Peer(s, headerHeight, rowHeight, visible));
        scroll = std::min(scroll, PageDown(s));
        peerScroll = std::min(peerScroll, Peer(s, headerHeight, rowHeight, visible));
    }
    // Into rows never shown before: each run from another place, so that no text has been laid
    // out yet.
    double fresh = 1e300, peerFresh = 1e300;
    // Starts run from row 1,000 to row 8,200 in steps of 800. With 16-pixel rows a run shows about
    // two pages, some 74 rows, so it never reaches the next run's rows. The jump is painted before
    // the clock starts; only the page after it is timed.
    for (int run = 0; run < 10; ++run) {
        SendMessageW(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE,
                     reinterpret_cast<LPARAM>(s.items[static_cast<size_t>(1000 + run * 800)]));
        UpdateWindow(tree);
        auto start = Clock::now();
        SendMessageW(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
        UpdateWindow(tree);
        fresh = std::min(fresh, Ms(start));
        // The peer draws the same rows, for it too the first time.
        peerFresh = std::min(peerFresh, Peer(s, headerHeight, rowHeight, visible));
    }
    DropScene(s);
    double rf = full / peerFull, rs = scroll / peerScroll, rn = fresh / peerFresh;
    std::printf("gui_tree_list_bench: a tree-list of 10000 rows and %d columns, %d rows visible\n", kColumns,
                visible);
    std::printf("  full page painted               %9.2f ms   peer %6.2f ms\n", full, peerFull);
    std::printf("  scrolled by a page and painted  %9.2f ms   peer %6.2f ms\n", scroll, peerScroll);
    std::printf("  scrolled into rows never shown  %9.2f ms   peer %6.2f ms\n", fresh, peerFresh);
    std::printf("  ratio full page %.2fx, scroll %.2fx, new rows %.2fx (goal <= 1.5x): %s\n", rf, rs, rn,
                rf <= 1.5 && rs <= 1.5 && rn <= 1.5 ? "met" : "missed");
}

void SetItemBench(HWND top) {
    constexpr int kRows = 20000, kCells = kRows * kColumns;
    Scene s;
    s.top = top;
    MakeScene(s, kRows, kColumns, false);
    // Made once, outside both timings, in the order the loops read them: row i, column c is at i *
    // 5 + c.
    std::vector<std::u16string> texts;
    texts.reserve(kCells);
    for (int i = 0; i < kRows; ++i)
        for (int c = 0; c < kColumns; ++c)
            texts.push_back(Cell(i, c));
    double mine = 1e300, peer = 1e300;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        size_t k = 0;
        for (int i = 0; i < kRows; ++i) {
            for (int c = 0; c < kColumns; ++c) {
                // Everything not set is zero, and the mask names the text as the one field to
                // take.
                NER::TLVITEM it{};
                it.mask = NER::TLVIF_TEXT;
                it.iSubItem = c;
                it.pszText = texts[k++].data();
                s.ctrl->SetItem(s.items[static_cast<size_t>(i)], &it);
            }
        }
        mine = std::min(mine, Ms(start));
        // The peer: the same strings into a map keyed by item and column, made beforehand as
        // the control's records are.
        std::unordered_map<uint64_t, std::u16string> plain;
        plain.reserve(kCells);
        // Making the entries here leaves only lookup and assignment to be timed. The key is the
        // handle times 8 plus the column: columns 0 to 4 stay below 8, so handle 0x1000 uses
        // 0x8000 to 0x8004 and handle 0x1001 starts at 0x8008.
        for (int i = 0; i < kRows; ++i)
            for (int c = 0; c < kColumns; ++c)
                plain[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s.items[static_cast<size_t>(i)])) *
                          8 +
                      static_cast<uint64_t>(c)];
        start = Clock::now();
        // The control's loop has left k at 100,000, one past the last text.
        k = 0;
        for (int i = 0; i < kRows; ++i)
            for (int c = 0; c < kColumns; ++c)
                plain[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s.items[static_cast<size_t>(i)])) *
                          8 +
                      static_cast<uint64_t>(c)]
                    .assign(texts[k++]);
        peer = std::min(peer, Ms(start));
    }
    DropScene(s);
    std::printf(
        "  %d cell texts through SetItem   %9.2f ms   plain map %6.2f ms   ratio %.2fx (goal <= 2x): %s\n",
        kCells, mine, peer, mine / peer, mine / peer <= 2 ? "met" : "missed");
}

// The shortest time seen for each step, in milliseconds; the huge start value gives way to the
// first measurement.
struct Steps {
    double page = 1e300, end = 1e300, back = 1e300, expand = 1e300, collapse = 1e300;
};

Steps ScaleSteps(HWND top, int rows) {
    Scene s;
    s.top = top;
    // Two columns with only the first filled, and a tenth of the rows under the first item: 1,000
    // of 10,000 or 100,000 of 1,000,000.
    MakeScene(s, rows, 2, false, rows / 10);
    HWND tree = s.ctrl->GetTreeCtrl();
    HTREEITEM folder = s.items.front();
    Steps st;
    Paint(s);
    for (int run = 0; run < 5; ++run) {
        st.page = std::min(st.page, PageDown(s));
        auto start = Clock::now();
        SendMessageW(tree, WM_VSCROLL, SB_BOTTOM, 0);
        UpdateWindow(tree);
        st.end = std::min(st.end, Ms(start));
        start = Clock::now();
        // Going back to the top also prepares the next steps: the folder is the first row and has
        // to be in view when it opens.
        SendMessageW(tree, WM_VSCROLL, SB_TOP, 0);
        UpdateWindow(tree);
        st.back = std::min(st.back, Ms(start));
        start = Clock::now();
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
        // The whole tree is marked, so both row counts pay for a full page of painting, however
        // little the control would have repainted by itself.
        InvalidateRect(tree, nullptr, TRUE);
        UpdateWindow(tree);
        st.expand = std::min(st.expand, Ms(start));
        start = Clock::now();
        // Collapsing leaves the tree as the next run needs it, with the folder closed before its
        // page down.
        SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(folder));
        InvalidateRect(tree, nullptr, TRUE);
        UpdateWindow(tree);
        st.collapse = std::min(st.collapse, Ms(start));
    }
    DropScene(s);
    return st;
}

void ScaleBench(HWND top) {
    Steps small = ScaleSteps(top, 10000);
    // Taken before the scene is built, so the total covers inserting the million rows, all five
    // runs and the teardown.
    auto made = Clock::now();
    Steps big = ScaleSteps(top, 1000000);
    double total = Ms(made);
    struct Row {
        const char* name;
        double big, small;
    };
    const Row rows[] = {{"a page down", big.page, small.page},
                        {"to the end", big.end, small.end},
                        {"back to the top", big.back, small.back},
                        {"a folder of a tenth expanded", big.expand, small.expand},
                        {"and collapsed", big.collapse, small.collapse}};
    bool met = true;
    std::printf("  1,000,000 rows against 10,000 (each step painted; all of it %.0f ms):\n", total);
    for (const Row& r : rows) {
        double ratio = r.big / r.small;
        // One step over 1.5 misses the goal for all of them; the rows are still printed to the
        // end.
        met = met && ratio <= 1.5;
        std::printf("    %-30s %8.2f ms   at 10,000 %6.2f ms   %.2fx\n", r.name, r.big, r.small, ratio);
    }
    std::printf("  goal <= 1.5x at every step: %s\n", met ? "met" : "missed");
}

} // namespace

int main() {
    // Declared first in main, so it outlives the layer, which is given its address and is shut
    // down before main returns.
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_tree_list_bench: no layer\n");
        return 1;
    }
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"TreeListTop", nullptr};
    RegisterClassExW(&wc);
    // As large as the control, so the parent does not clip any part of it.
    HWND top = CreateWindowExW(0, u"TreeListTop", u"bench", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                               nullptr, nullptr, nullptr, nullptr);
    PaintBench(top);
    SetItemBench(top);
    ScaleBench(top);
    DestroyWindow(top);
    Pump();
    NER::gui::NerGuiShutdown();
    // A missed goal shows in the printed text alone; the exit code is 1 only when the layer does
    // not start.
    return 0;
}
