// 10,000 single-line labels with an end ellipsis drawn through DrawTextW into a memory DC,
// against its peer in the same run: the same layout and drawing done with plain Pango and Cairo
// calls (a layout per label, ellipsized at the width, shown on an ARGB32 image surface with the
// same font and font options). Half the labels fit, half are cut. The goal: within 1.5x of the
// peer. Best of five runs each.
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"

namespace {

// Measures the same prepared labels through two text paths, one taking UTF-16 and one UTF-8, and
// compares the fastest time of each. Labels are built and converted before any timing, so only
// layout and drawing count. Both targets are 160 by 720 pixels: 40 rows of 18, reused in turn by
// the 10,000 labels. The row count 40 is written out in both runners and in the bitmap height, so
// these must change together.
constexpr int kLabels = 10000;
constexpr int kWidth = 160;
constexpr int kHeight = 18;

using Clock = std::chrono::steady_clock;

// The text depends only on i modulo 26, 10 and 2, so there are 130 different labels, repeated in
// order.
std::vector<std::u16string> Labels() {
    std::vector<std::u16string> out;
    const char16_t* words[] = {u"Sync",    u"report", u"folder", u"Documents", u"backup",
                               u"changes", u"remote", u"server", u"job",       u"archive"};
    for (int i = 0; i < kLabels; ++i) {
        std::u16string s = u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
        int n = (i % 2) ? 8 : 2; // odd labels are too long for the width
        // i = 0 gives "Item A Sync report"; i = 1 gives "Item B report folder Documents backup
        // changes remote server job".
        for (int k = 0; k < n; ++k)
            s += u" " + std::u16string(words[(i + k) % 10]);
        out.push_back(s);
    }
    return out;
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c); // the labels are ASCII
    return out;
}

double RunLayer(HDC dc, const std::vector<std::u16string>& labels) {
    auto start = Clock::now();
    for (int i = 0; i < kLabels; ++i) {
        // Label 41 lands on row 1, y = 18, over label 1; nothing is erased between labels.
        int y = (i % 40) * kHeight;
        RECT r{0, y, kWidth, y + kHeight};
        DrawTextW(dc, labels[static_cast<size_t>(i)].c_str(),
                  static_cast<int>(labels[static_cast<size_t>(i)].size()), &r,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Surface, context and font are set up before the clock starts and released after it stops;
// creating and freeing each layout is inside the timed loop.
double RunPeer(const std::vector<std::string>& labels) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, 40 * kHeight);
    cairo_t* cr = cairo_create(surface);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    // The context keeps its own copy of the options, so they can be destroyed at once. They must
    // be set before the first layout is made from it.
    pango_cairo_context_set_font_options(ctx, o);
    cairo_font_options_destroy(o);
    PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
    // Absolute size is in device units, so this is 11 pixels, matching the height of -11 given to
    // CreateFontW.
    pango_font_description_set_absolute_size(desc, 11 * PANGO_SCALE);
    cairo_set_source_rgb(cr, 0, 0, 0);
    auto start = Clock::now();
    for (int i = 0; i < kLabels; ++i) {
        PangoLayout* layout = pango_layout_new(ctx);
        pango_layout_set_font_description(layout, desc);
        // Pango ellipsizes only when a width is set; it is in Pango units, not pixels.
        pango_layout_set_width(layout, kWidth * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        const std::string& s = labels[static_cast<size_t>(i)];
        pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Does by hand what DT_VCENTER does in the other path: a layout 13 pixels high starts 2
        // pixels below the row's top.
        cairo_move_to(cr, 0, (i % 40) * kHeight + (kHeight - h) / 2);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    // Flushed before the clock is read, so that any pending drawing is counted.
    cairo_surface_flush(surface);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pango_font_description_free(desc);
    // Only the context is released; the default font map belongs to Pango.
    g_object_unref(ctx);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ms;
}

} // namespace

int main() {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_drawtext_bench: no layer\n");
        return 1;
    }
    std::vector<std::u16string> labels = Labels();
    std::vector<std::string> utf8;
    for (const auto& l : labels)
        utf8.push_back(Utf8(l));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = kWidth;
    // A negative height makes the bitmap top-down, with row 0 first in memory.
    bi.bmiHeader.biHeight = -40 * kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A new memory DC holds only a 1 by 1 monochrome bitmap, so the section must be selected
    // before drawing.
    HGDIOBJ oldBm = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
    // Keeps the text from filling its background, work the peer does not do.
    SetBkMode(dc, TRANSPARENT);
    RunLayer(dc, labels); // warm the font caches of both
    RunPeer(utf8);
    double layer = 1e300, peer = 1e300;
    for (int run = 0; run < 5; ++run) {
        // The two runs alternate, so a slow spell of the machine is likelier to touch both.
        layer = std::min(layer, RunLayer(dc, labels));
        peer = std::min(peer, RunPeer(utf8));
    }
    // The old objects go back first, because GDI objects must not be deleted while selected into a
    // DC.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBm);
    DeleteObject(font);
    DeleteObject(bm);
    DeleteDC(dc);
    NER::gui::NerGuiShutdown();
    double ratio = layer / peer;
    std::printf("gui_drawtext_bench: 10,000 single-line labels with an end ellipsis\n");
    std::printf("  DrawTextW into a memory DC   %9.1f ms\n", layer);
    std::printf("  peer: Pango and Cairo        %9.1f ms\n", peer);
    // The test uses the unrounded ratio: 1.504 prints as 1.50x but counts as missed. A missed goal
    // still exits with 0.
    std::printf("  ratio %.2fx (goal <= 1.5x): %s\n", ratio, ratio <= 1.5 ? "met" : "missed");
    return 0;
}
