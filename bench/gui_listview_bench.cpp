// A 10,000-row, five-column report list view painted by the layer: a full page, then a scroll
// by one page (WM_VSCROLL, SB_PAGEDOWN and the paint that follows), against its peer in the same
// run: the same visible rows drawn with plain Cairo and Pango calls (the ground, each cell a
// layout ellipsized at the column's width, the same font and font options) on an ARGB32 image
// of the list's size. The layer keeps the lines it laid out, so rows shown before draw without
// a second shaping; a third step scrolls by a page into rows never shown before, where every
// text is laid out for the first time as it is in the peer. Then the same scroll over a
// million rows, to show that the cost follows the visible rows. The peer of each step draws
// the rows the list showed in it. The goal: within 1.5x of the peer. Best of ten runs each.
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 5;
constexpr int kColumnWidth = 150;
constexpr int kWidth = kColumns * kColumnWidth;
constexpr int kHeight = 600;

using Clock = std::chrono::steady_clock;

std::u16string Cell(int row, int column) {
    static const char16_t* words[] = {u"Documents",        u"report.pdf", u"1,204 KB",
                                      u"2026-12-29 10:15", u"Synced",     u"Pictures",
                                      u"archive",          u"remote",     u"changed on both sides"};
    std::u16string s = words[(row + column * 3) % 9];
    std::string n = std::to_string(row);
    s += u" " + std::u16string(n.begin(), n.end());
    return s;
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c); // the cells are ASCII
    return out;
}

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

HWND MakeList(HWND top, int rows) {
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSCROLL,
                                0, 0, kWidth, kHeight, top, nullptr, nullptr, nullptr);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    for (int c = 0; c < kColumns; ++c) {
        std::u16string title = u"Column " + std::u16string(1, static_cast<char16_t>(u'1' + c));
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.cx = kColumnWidth;
        col.pszText = title.data();
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), 0);
    for (int i = 0; i < rows; ++i) {
        std::u16string first = Cell(i, 0);
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        it.pszText = first.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        for (int c = 1; c < kColumns; ++c) {
            std::u16string cell = Cell(i, c);
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = cell.data();
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
        }
    }
    return list;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The rows' page drawn again (the header above them stays as it is).
double FullPage(HWND list) {
    RECT rows;
    GetClientRect(list, &rows);
    RECT first{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)),
                 reinterpret_cast<LPARAM>(&first));
    rows.top = first.top;
    auto start = Clock::now();
    InvalidateRect(list, &rows, TRUE);
    UpdateWindow(list);
    return Ms(start);
}

// A page down into rows no paint has shown: the list first goes to the page above them.
double FreshPageDown(HWND list, int top, int rowHeight) {
    int now = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    SendMessageW(list, LVM_SCROLL, 0, (top - now) * rowHeight);
    UpdateWindow(list);
    auto start = Clock::now();
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    return Ms(start);
}

double PageDown(HWND list) {
    if (SendMessageW(list, LVM_GETTOPINDEX, 0, 0) > 100)
        SendMessageW(list, WM_VSCROLL, SB_TOP, 0), UpdateWindow(list);
    auto start = Clock::now();
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    return Ms(start);
}

// The rows the list shows from top, drawn as the peer would.
double Peer(int top, int rows, int rowHeight, int headerHeight) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(ctx, o);
    cairo_font_options_destroy(o);
    PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
    pango_font_description_set_absolute_size(desc, 11 * PANGO_SCALE);
    std::vector<std::vector<std::string>> cells;
    for (int r = 0; r < rows; ++r) {
        cells.emplace_back();
        for (int c = 0; c < kColumns; ++c)
            cells.back().push_back(Utf8(Cell(top + r, c)));
    }
    auto start = Clock::now();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, headerHeight, kWidth, kHeight - headerHeight);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int r = 0; r < rows; ++r) {
        int y = headerHeight + r * rowHeight;
        for (int c = 0; c < kColumns; ++c) {
            PangoLayout* layout = pango_layout_new(ctx);
            pango_layout_set_font_description(layout, desc);
            pango_layout_set_width(layout, (kColumnWidth - 12) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            const std::string& s = cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
            pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            cairo_move_to(cr, c * kColumnWidth + 6, y + (rowHeight - h) / 2);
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

} // namespace

int main() {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_listview_bench: no layer\n");
        return 1;
    }
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,       0,           nullptr,
                   nullptr,   nullptr, nullptr,        nullptr, u"BenchTop", nullptr};
    RegisterClassExW(&wc);
    HWND top = CreateWindowExW(0, u"BenchTop", u"bench", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                               nullptr, nullptr, nullptr, nullptr);
    HWND list = MakeList(top, kRows);
    Pump();
    int per = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    int rowHeight = row.bottom - row.top, headerHeight = row.top;
    int visible = (kHeight - headerHeight + rowHeight - 1) / rowHeight;
    FullPage(list); // warm the font caches of both
    Peer(0, visible, rowHeight, headerHeight);
    // Each peer run draws the rows its list run just showed, so that both meet the same texts
    // for the first time or again.
    double full = 1e300, scroll = 1e300, peerFull = 1e300, peerScroll = 1e300, fresh = 1e300, peerFresh = 1e300;
    for (int run = 0; run < 10; ++run) {
        int shown = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
        full = std::min(full, FullPage(list));
        peerFull = std::min(peerFull, Peer(shown, visible, rowHeight, headerHeight));
        scroll = std::min(scroll, PageDown(list));
        shown = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
        peerScroll = std::min(peerScroll, Peer(shown, visible, rowHeight, headerHeight));
        // Far below what the other steps show, each run in a region of its own.
        fresh = std::min(fresh, FreshPageDown(list, 2000 + run * 3 * visible, rowHeight));
        shown = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
        peerFresh = std::min(peerFresh, Peer(shown, visible, rowHeight, headerHeight));
    }
    (void)per;
    DestroyWindow(list);
    Pump();
    auto made = Clock::now();
    HWND big = MakeList(top, 1000000);
    Pump();
    double fill = Ms(made);
    double bigScroll = 1e300;
    for (int run = 0; run < 10; ++run) {
        SendMessageW(big, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
        SendMessageW(big, LVM_ENSUREVISIBLE, static_cast<WPARAM>(500000 + run * 1000), FALSE);
        UpdateWindow(big);
        bigScroll = std::min(bigScroll, PageDown(big));
    }
    DestroyWindow(big);
    DestroyWindow(top);
    Pump();
    NER::gui::NerGuiShutdown();
    double ratioFull = full / peerFull, ratioScroll = scroll / peerScroll, ratioFresh = fresh / peerFresh;
    std::printf("gui_listview_bench: a report list of %d rows and %d columns, %d rows visible\n", kRows,
                kColumns, visible);
    std::printf("  full page painted               %9.2f ms   peer %6.2f ms\n", full, peerFull);
    std::printf("  scrolled by a page and painted  %9.2f ms   peer %6.2f ms\n", scroll, peerScroll);
    std::printf("  scrolled into rows never shown  %9.2f ms   peer %6.2f ms\n", fresh, peerFresh);
    std::printf("  ratio full page %.2fx, scroll %.2fx, scroll to new rows %.2fx (goal <= 1.5x): %s\n", ratioFull,
                ratioScroll, ratioFresh, ratioFull <= 1.5 && ratioScroll <= 1.5 && ratioFresh <= 1.5 ? "met" : "missed");
    std::printf("  a million rows: filled in %.0f ms, scrolled by a page and painted in %.2f ms\n", fill,
                bigScroll);
    return 0;
}
