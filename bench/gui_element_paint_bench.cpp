// A host window's tree of 2,000 text elements, each with a background colour of its own, painted
// through the toolkit's paint passes (opaque pass with clip exclusion, the host's fill of what
// is left) into a memory DC, against its peer in the same run: the same fills and texts drawn
// with plain Cairo and Pango calls (a rectangle fill and a layout per cell, on an ARGB32 image
// surface, the same face and size). The goal: within 2x of the peer. Best of five runs each.
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/ui/ner-ui-container.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace {

constexpr int kColumns = 25;
constexpr int kRows = 80;
constexpr int kCellW = 64;
constexpr int kCellH = 16;
constexpr int kWidth = kColumns * kCellW;
constexpr int kHeight = kRows * kCellH;

using Clock = std::chrono::steady_clock;

COLORREF CellColour(int i) {
    return (i % 3 == 0) ? 0xF0E0D0 : (i % 3 == 1) ? 0xD0F0E0 : 0xE0D0F0;
}

std::u16string CellText(int i) {
    return u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u" " +
           std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
}

// A pane that puts its children in a grid.
class CGridPane : public CNerUIPane, public CNerUIElementNativeBase {
public:
    CGridPane() : CNerUIElementNativeBase(this, nullptr) { SetNativeInterface(this); }
    ~CGridPane() override { SetNativeInterface(nullptr); }
    void Place(const CNerUIRect& r, bool bApply) override { CNerUIElementNativeBase::Place(r, bApply); }

protected:
    void LayoutChildren() override {
        for (int i = 0; i < GetCount(); ++i) {
            int x = (i % kColumns) * kCellW, y = (i / kColumns) * kCellH;
            GetItem(i)->SetRect(CNerUIRect(x, y, x + kCellW, y + kCellH), IsShown());
        }
    }
    CNerUISize CalcContentMinSize() override { return CNerUISize(); }
};

class CBenchWindow : public CNerUIWindowT<CBenchWindow> {};

UINT Western() {
    return 1252;
}

double RunLayer(CBenchWindow* w, HDC dc) {
    auto start = Clock::now();
    w->PaintTree(dc);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double RunPeer(const std::vector<std::string>& texts, const char* face) {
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
    PangoFontDescription* desc = pango_font_description_from_string(face);
    pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
    auto start = Clock::now();
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    for (size_t i = 0; i < texts.size(); ++i) {
        int x = static_cast<int>(i % kColumns) * kCellW, y = static_cast<int>(i / kColumns) * kCellH;
        COLORREF c = CellColour(static_cast<int>(i));
        cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
        cairo_rectangle(cr, x, y, kCellW, kCellH);
        cairo_fill(cr);
        PangoLayout* layout = pango_layout_new(ctx);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_width(layout, kCellW * PANGO_SCALE);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_text(layout, texts[i].data(), static_cast<int>(texts[i].size()));
        cairo_save(cr);
        cairo_rectangle(cr, x, y, kCellW, kCellH);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
        g_object_unref(layout);
    }
    cairo_surface_flush(surface);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
        std::fprintf(stderr, "gui_element_paint_bench: no layer\n");
        return 1;
    }
    SetCodePageProvider(&Western);
    std::vector<std::string> utf8;
    auto* grid = new CGridPane;
    for (int i = 0; i < kColumns * kRows; ++i) {
        std::u16string s = CellText(i);
        auto* t = new CNerUIText(CStringW(s.c_str()));
        t->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(CellColour(i)));
        grid->Add(t);
        utf8.push_back(std::string(s.begin(), s.end())); // the texts are ASCII
    }
    // The face the elements resolve to, for the peer.
    CNerUIFontSpec spec;
    CNerUIFontSpec resolved = NerUIFontCache().Resolve(spec);
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(NerUIFontCache().GetFont(spec)), sizeof lf, &lf);
    std::u16string face16 = lf.lfFaceName;
    std::string face(face16.begin(), face16.end());
    if (face == "Verdana")
        face = "Liberation Sans"; // the project's font aliases
    auto* w = new CBenchWindow;
    w->AddRef();
    w->GetRootPane()->AddPage(grid);
    RECT r{0, 0, kWidth, kHeight};
    w->Create(nullptr, &r, u"bench", WS_POPUP | WS_VISIBLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = kWidth;
    bi.bmiHeader.biHeight = -kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBm = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
    RunLayer(w, dc); // warm the font caches of both
    RunPeer(utf8, face.c_str());
    double layer = 1e300, peer = 1e300;
    for (int run = 0; run < 5; ++run) {
        layer = std::min(layer, RunLayer(w, dc));
        peer = std::min(peer, RunPeer(utf8, face.c_str()));
    }
    // What the passes drew: the cells' fills and, on them, the texts' dark pixels.
    int dark = 0;
    const auto* px = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < kWidth * kHeight; ++i)
        dark += (px[i] & 0xFF) < 0x80;
    SelectObject(dc, oldBm);
    DeleteObject(bm);
    DeleteDC(dc);
    DestroyWindow(w->m_hWnd);
    w->Release();
    SetCodePageProvider(nullptr);
    NER::gui::NerGuiShutdown();
    double ratio = layer / peer;
    std::printf("gui_element_paint_bench: 2,000 text elements with backgrounds (%s, %d px)\n", face.c_str(),
                -resolved.height);
    std::printf("  paint passes into a memory DC %9.1f ms (%d text pixels)\n", layer, dark);
    std::printf("  peer: Cairo and Pango         %9.1f ms\n", peer);
    std::printf("  ratio %.2fx (goal <= 2x): %s\n", ratio, ratio <= 2.0 ? "met" : "missed");
    return 0;
}
