// The drawing scene: a framed window painting the classic glyphs in their states, text with the
// DrawTextW flags, the system icons and the program's own icon from its resources, alpha
// blending and gradients; its paint list goes to the log and its pixels to a PNG.
#include <iostream>
#include <string>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/images/image-codecs.h"
#include "windows-gui/atl/atl-windowimpl.h"
#include "windows-gui/gui/NerBitmaps.h"

namespace KrGuiDemo {

namespace {

using NER::gui::CNerHeadlessBackend;
using NER::gui::CNerPaintRecorder;

// A negative height asks for the characters' height without the internal leading. The caller owns
// the font and must delete it once it is no longer selected.
HFONT Font(int height, int weight = FW_NORMAL, const char16_t* face = u"MS Shell Dlg") {
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

// DT_NOCLIP lets a text run past the 200 by 14 box, and DT_NOPREFIX shows an ampersand as it is.
// Font and colour are those the DC has at the time.
void Label(HDC dc, int x, int y, const char16_t* text) {
    RECT r{x, y, x + 200, y + 14};
    DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

void Glyphs(HDC dc) {
    Label(dc, 10, 6, u"Frame controls and edges");
    struct Control {
        RECT r;
        UINT type, state;
    };
    const Control controls[] = {
        {{10, 24, 85, 47}, DFC_BUTTON, DFCS_BUTTONPUSH},
        {{92, 24, 167, 47}, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED},
        {{10, 56, 23, 69}, DFC_BUTTON, DFCS_BUTTONCHECK},
        {{28, 56, 41, 69}, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED},
        {{46, 56, 59, 69}, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE},
        {{66, 57, 78, 69}, DFC_BUTTON, DFCS_BUTTONRADIO},
        {{84, 57, 96, 69}, DFC_BUTTON, DFCS_BUTTONRADIO | DFCS_CHECKED},
        {{102, 57, 114, 69}, DFC_BUTTON, DFCS_BUTTONRADIO | DFCS_CHECKED | DFCS_INACTIVE},
        {{122, 54, 139, 71}, DFC_SCROLL, DFCS_SCROLLUP},
        {{141, 54, 158, 71}, DFC_SCROLL, DFCS_SCROLLDOWN},
        {{160, 54, 177, 71}, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | DFCS_INACTIVE},
        {{10, 78, 26, 92}, DFC_CAPTION, DFCS_CAPTIONMIN},
        {{28, 78, 44, 92}, DFC_CAPTION, DFCS_CAPTIONMAX},
        {{46, 78, 62, 92}, DFC_CAPTION, DFCS_CAPTIONRESTORE},
        {{64, 78, 80, 92}, DFC_CAPTION, DFCS_CAPTIONCLOSE},
    };
    for (const Control& c : controls) {
        // DrawFrameControl takes a pointer to a non-const rectangle, so the constant table's entry
        // is copied first.
        RECT r = c.r;
        DrawFrameControl(dc, &r, c.type, c.state);
    }
    const UINT edges[] = {EDGE_RAISED, EDGE_SUNKEN, EDGE_ETCHED, EDGE_BUMP};
    for (int i = 0; i < 4; ++i) {
        // The squares are 20 wide with gaps of 4, so they begin at 90, 114, 138 and 162.
        RECT r{90 + i * 24, 76, 110 + i * 24, 96};
        DrawEdge(dc, &r, edges[i], BF_RECT);
    }
    RECT focus{10, 100, 180, 116};
    // The focus rectangle is drawn by XOR, so drawing it a second time at the same place would
    // erase it.
    DrawFocusRect(dc, &focus);
    Label(dc, 14, 101, u"A focus rectangle");
}

void Texts(HDC dc) {
    HFONT bold = Font(-11, FW_BOLD);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bold));
    Label(dc, 200, 6, u"DrawTextW");
    // The earlier font is put back before the bold one is deleted, since an object must not be
    // deleted while a DC has it selected. The same order is kept for each font, bitmap and DC
    // below.
    SelectObject(dc, old);
    DeleteObject(bold);
    struct Case {
        const char16_t* text;
        UINT flags;
    };
    // The row with "&Prefix" leaves DT_NOPREFIX out, so the P is underlined and "&&" shows as one
    // ampersand.
    const Case cases[] = {
        {u"DT_LEFT | DT_VCENTER", DT_SINGLELINE | DT_VCENTER},
        {u"DT_CENTER", DT_SINGLELINE | DT_CENTER | DT_VCENTER},
        {u"DT_RIGHT", DT_SINGLELINE | DT_RIGHT | DT_VCENTER},
        {u"End ellipsis cuts a long label at its end", DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER},
        {u"Word ellipsis cuts long labels between words", DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_VCENTER},
        {u"C:\\Users\\Korvelan\\Documents\\Sync\\report.txt", DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_VCENTER},
        {u"&Prefix and && ampersand", DT_SINGLELINE | DT_VCENTER},
        {u"Tab\tstops\tare\teight\tcharacters", DT_SINGLELINE | DT_EXPANDTABS | DT_VCENTER},
    };
    // Each row is 18 high with a gap of 3, so the eighth starts at 24 + 7 * 21 = 171 and ends at
    // 189.
    int y = 24;
    for (const Case& c : cases) {
        RECT frame{200, y, 360, y + 18};
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_3DSHADOW));
        // Two pixels narrower than the frame on each side, so that left and right aligned text
        // stays off the border.
        RECT r{202, y, 358, y + 18};
        DrawTextW(dc, c.text, -1, &r, c.flags);
        y += 21;
    }
    RECT wrap{370, 24, 470, 110};
    FrameRect(dc, &wrap, GetSysColorBrush(COLOR_3DSHADOW));
    RECT in{372, 26, 468, 108};
    DrawTextW(dc,
              u"DT_WORDBREAK breaks this text into lines between its words, DT_EDITCONTROL keeps whole lines "
              u"only and the end ellipsis marks the cut.",
              -1, &in, DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS);
    // Starts empty at the wanted corner. DT_CALCRECT draws nothing but moves the right and bottom
    // edges to fit both lines, and the frame and the real drawing then use the result. The same
    // font must be selected for measuring and drawing.
    RECT calc{370, 120, 370, 120};
    DrawTextW(dc, u"DT_CALCRECT\nmeasured", -1, &calc, DT_CALCRECT);
    FrameRect(dc, &calc, GetSysColorBrush(COLOR_HIGHLIGHT));
    DrawTextW(dc, u"DT_CALCRECT\nmeasured", -1, &calc, 0);
    HFONT serif = Font(-14, FW_NORMAL, u"Times New Roman");
    old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(serif));
    // TextOutW gets the number of characters, here 15, so a changed text needs a changed count.
    TextOutW(dc, 370, 160, u"Times New Roman", 15);
    SelectObject(dc, old);
    DeleteObject(serif);
    HFONT mono = Font(-13, FW_NORMAL, u"Courier New");
    old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(mono));
    TextOutW(dc, 370, 182, u"Courier New", 11);
    SelectObject(dc, old);
    DeleteObject(mono);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // With a zero length and a zero size, DrawStateW counts and measures the string itself.
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(u"Disabled (embossed)"), 0, 370, 204, 0, 0,
               DST_TEXT | DSS_DISABLED);
    // Back to black, because the DC is shared with the sections painted after this one.
    SetTextColor(dc, 0);
}

void Icons(HDC dc, HINSTANCE module) {
    Label(dc, 10, 124, u"Icons: the system's, the program's");
    // The system's icons are shared and are not destroyed. Those loaded below with LoadImageW,
    // without LR_SHARED, belong to this function, which destroys each after drawing it.
    LPCWSTR system[] = {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING, IDI_INFORMATION, IDI_SHIELD};
    for (int i = 0; i < 6; ++i)
        DrawIconEx(dc, 10 + i * 30, 142, LoadIconW(nullptr, system[i]), 28, 28, 0, nullptr, DI_NORMAL);
    int x = 10;
    for (int size : {16, 24, 32, 48}) {
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(100), IMAGE_ICON, size, size, 0));
        // Adding 48 - size lines up the lower edges at 228: the 16-pixel icon starts at 212, the
        // 48-pixel one at 180. A width and height of 0 keep the icon's own size.
        DrawIconEx(dc, x, 180 + (48 - size), icon, 0, 0, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
        x += size + 8;
    }
    HICON disabled = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(100), IMAGE_ICON, 32, 32, 0));
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(disabled), 0, 150, 196, 32, 32,
               DST_ICON | DSS_DISABLED);
    DestroyIcon(disabled);
}

void AlphaAndGradients(HDC dc) {
    Label(dc, 10, 236, u"Alpha blending and gradients");
    // Colour channels are 16 bits wide, with the usual 8-bit value in the high byte, so 0x1F00
    // stands for 0x1F. The two vertices are opposite corners, and the colour runs from left to
    // right between them.
    TRIVERTEX v[2] = {{10, 254, 0x1F00, 0x5F00, 0xBF00, 0xFF00}, {250, 294, 0xF200, 0xB700, 0x0500, 0xFF00}};
    GRADIENT_RECT gr{0, 1};
    GradientFill(dc, v, 2, &gr, 1, GRADIENT_FILL_RECT_H);
    TRIVERTEX t[3] = {
        {270, 294, 0xFF00, 0, 0, 0xFF00}, {330, 294, 0, 0xFF00, 0, 0xFF00}, {300, 254, 0, 0, 0xFF00, 0xFF00}};
    // The numbers are indexes into t, one for each corner.
    GRADIENT_TRIANGLE tri{0, 1, 2};
    GradientFill(dc, t, 3, &tri, 1, GRADIENT_FILL_TRIANGLE);
    // Constant alpha: a black square at 255, 191, 127 and 63 over the gradient.
    HDC mem = CreateCompatibleDC(dc);
    // Made compatible with dc, not mem: a new memory DC holds a one-bit bitmap, and a bitmap made
    // to match it would be monochrome.
    HBITMAP square = CreateCompatibleBitmap(dc, 24, 24);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(square));
    RECT all{0, 0, 24, 24};
    FillRect(mem, &all, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    for (int i = 0; i < 4; ++i) {
        // The strength falls by 64 a step: 255, 191, 127, 63. The last 0 means the source has no
        // alpha of its own, so only this constant counts.
        BLENDFUNCTION bf{AC_SRC_OVER, 0, static_cast<BYTE>(255 - i * 64), 0};
        AlphaBlend(dc, 20 + i * 56, 262, 24, 24, mem, 0, 0, 24, 24, bf);
    }
    SelectObject(mem, old);
    DeleteObject(square);
    DeleteDC(mem);
    // Per-pixel alpha: the program's PNG logo, through an OLE picture, and its half-opaque blend.
    IPicture* logo = nullptr;
    CStringW error;
    // If the picture cannot be loaded, this part is skipped and the paint goes on.
    if (NerLoadResourcePicture(RT_RCDATA, MAKEINTRESOURCEW(300), &logo, error)) {
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        logo->get_Width(&w);
        logo->get_Height(&h);
        // The picture's own units count upwards from the bottom, so the source starts at h and its
        // height is negative. With a positive height the logo would be upside down.
        logo->Render(dc, 350, 258, 96, 32, 0, h, w, -h, nullptr);
        OLE_HANDLE handle = 0;
        logo->get_Handle(&handle);
        HDC src = CreateCompatibleDC(dc);
        // The bitmap still belongs to the picture. It is selected only for the blend, taken out
        // again and not deleted; the picture is released last.
        HGDIOBJ prev = SelectObject(src, reinterpret_cast<HGDIOBJ>(NerPictureBitmap(handle)));
        NerBlendWithAlpha(dc, 350, 294, 96, 32, src, 0, 0, 96, 32, 128);
        SelectObject(src, prev);
        DeleteDC(src);
        logo->Release();
    }
}

class CDrawingWindow : public CWindowImpl<CDrawingWindow, CWindow, CFrameWinTraits> {
public:
    DECLARE_WND_CLASS_EX(u"KrDemoDrawing", 0, COLOR_3DFACE)
    BEGIN_MSG_MAP(CDrawingWindow)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    END_MSG_MAP()

    CNerPaintRecorder* m_recorder = nullptr;

    // Paints all sections into one DC with a common font and a transparent background. The
    // recorder, when there is one, runs from before the first drawing call until the font is
    // restored, so it sees the whole paint.
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(&ps);
        if (m_recorder != nullptr) {
            m_recorder->Name(dc, "paint");
            m_recorder->Start();
        }
        HFONT font = Font(-11);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
        SetBkMode(dc, TRANSPARENT);
        Glyphs(dc);
        Texts(dc);
        Icons(dc, GetModuleHandleW(nullptr));
        AlphaAndGradients(dc);
        SelectObject(dc, old);
        DeleteObject(font);
        if (m_recorder != nullptr)
            m_recorder->Stop();
        EndPaint(&ps);
        return 0;
    }
};

// Handles what is queued without waiting. WM_PAINT comes once no other messages are left, so the
// window has painted when this returns.
void PumpAll() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

} // namespace

bool RenderDrawingScene(NER::gui::NerImage& image, std::ostream& log) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    bool ok = false;
    {
        CDrawingWindow w;
        CNerPaintRecorder recorder;
        // Set before Create, so that even a paint during the creation would be recorded.
        w.m_recorder = &recorder;
        RECT r{40, 40, 40 + 500, 40 + 380};
        w.Create(nullptr, &r, u"Korvelan \u2014 drawing scene", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ::SetActiveWindow(w.m_hWnd);
        PumpAll();
        for (const std::string& line : recorder.Lines())
            log << line << "\n";
        NER::gui::NerSurfacePixels px;
        auto ids = backend.GetSurfaceIds();
        // The backend is new and this is its one top-level window, so the first surface is taken.
        // The test for an empty list must come before ids[0].
        if (!ids.empty() && NER::gui::NerGuiGetSurfacePixels(ids[0], px)) {
            NER::gui::NerSurfacePixelsLock hold;
            image.width = px.width;
            image.height = px.height;
            const auto* p = reinterpret_cast<const uint32_t*>(px.data);
            image.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
            ok = true;
        }
        // Destroyed while the recorder is still alive, since the window holds a bare pointer to
        // it, and before the layer is shut down.
        w.DestroyWindow();
        PumpAll();
    }
    NER::gui::NerGuiShutdown();
    return ok;
}

int RunDrawing(std::ostream& out, const std::string& pngPath) {
    NER::gui::NerImage image;
    if (!RenderDrawingScene(image, out)) {
        std::cerr << "kr-gui-demo: the drawing scene did not paint\n";
        return 1;
    }
    // With an empty path no file is written, but the picture's size is still logged.
    if (!pngPath.empty() && !NER::gui::WritePngFile(image, pngPath)) {
        std::cerr << "kr-gui-demo: cannot write " << pngPath << "\n";
        return 1;
    }
    out << "snapshot " << image.width << "x" << image.height << (pngPath.empty() ? "" : " in " + pngPath)
        << "\n";
    return 0;
}

} // namespace KrGuiDemo
