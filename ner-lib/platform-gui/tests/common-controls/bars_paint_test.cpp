// The bars drawn: recorded paint lists of a toolbar, a rebar and a status bar in their states
// against golden files, and a PNG snapshot of a window with a toolbar in a rebar over a status
// bar (tools/refresh-gui-goldens rewrites them all).
#include <gtest/gtest.h>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/common-controls/bars_test_util.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/golden.h"

namespace NER::gui::test {
namespace {

// Draws the bars in two ways and compares the results with files in the data directory. For the
// text goldens a bar paints itself into a canvas by WM_PRINTCLIENT while a recorder takes down the
// drawing calls, and the sections for the different states are joined under headings into one
// file. For the picture a whole frame is put on the test backend, redrawn, and the pixels of its
// surface are copied into an image. Styles, sizes, texts and the order of the steps all feed the
// goldens, so changing one of them changes the expected files.
const char* const kData = "ner-lib/platform-gui/tests/common-controls/data";

class BarsPaint : public BarsTest {
protected:
    std::string Record(HWND h, int width, int height) {
        CanvasDc canvas(width, height);
        CNerPaintRecorder rec;
        rec.Name(canvas.Dc(), "dc");
        // Recording starts once the canvas is ready. SendMessageW returns after the bar has
        // painted, so the record holds that one paint.
        rec.Start();
        SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
        rec.Stop();
        return rec.Text();
    }
    HWND Toolbar(HWND parent, DWORD style, int id = 50) {
        HWND tb = MakeBar(TOOLBARCLASSNAMEW, style, id, parent, RECT{0, 0, 300, 30});
        SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);
        SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images()));
        // With TBSTYLE_LIST and mixed buttons, just the buttons with BTNS_SHOWTEXT show their
        // text, here "Open" and "Sync"; "Keep" and "Stop" are drawn as images.
        TBBUTTON b[] = {Btn(0, 101, BTNS_SHOWTEXT, TBSTATE_ENABLED, u"Open"),
                        Btn(1, 102, BTNS_CHECK, TBSTATE_ENABLED | TBSTATE_CHECKED, u"Keep"),
                        Btn(0, 0, BTNS_SEP),
                        Btn(2, 103, BTNS_DROPDOWN | BTNS_SHOWTEXT, TBSTATE_ENABLED, u"Sync"),
                        Btn(3, 104, BTNS_BUTTON, 0, u"Stop")};
        SendMessageW(tb, TB_ADDBUTTONSW, 5, reinterpret_cast<LPARAM>(b));
        return tb;
    }
};

TEST_F(BarsPaint, ToolbarInItsStyles) {
    struct Kind {
        const char* name;
        DWORD style;
    };
    // Both kinds keep CCS_NORESIZE and CCS_NOPARENTALIGN, so the toolbar stays at the 300 by 30 it
    // was made with, which is also the canvas size.
    const Kind kinds[] = {
        {"flat list", TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NORESIZE | CCS_NOPARENTALIGN},
        {"classic with divider", CCS_NORESIZE | CCS_NOPARENTALIGN},
    };
    std::string all;
    for (const Kind& k : kinds) {
        HWND tb = Toolbar(m_parent, k.style);
        all += std::string("== ") + k.name + "\n" + Record(tb, 300, 30);
        // The hot button raised, as the pointer makes it.
        SendMessageW(tb, TB_SETHOTITEM, 0, 0);
        all += std::string("== ") + k.name + ", first button hot\n" + Record(tb, 300, 30);
        // The next kind's toolbar has the same parent and id, so this one goes first.
        DestroyWindow(tb);
    }
    ExpectGoldenText(kData, "toolbar-paint.txt", all);
}

TEST_F(BarsPaint, RebarAndStatusBar) {
    HWND rb = MakeBar(REBARCLASSNAMEW, RBS_BANDBORDERS | RBS_VARHEIGHT | CCS_NOPARENTALIGN, 60, nullptr,
                      RECT{0, 0, 300, 0});
    HWND a = MakeChild(m_parent, "a", 201, RECT{0, 0, 10, 10});
    HWND b = MakeChild(m_parent, "b", 202, RECT{0, 0, 10, 10});
    // One structure serves both bands. What the second does not set again, such as the minimum
    // size and cx, it takes over from the first, and fMask says which fields count.
    REBARBANDINFOW bi{};
    bi.cbSize = sizeof bi;
    bi.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_TEXT;
    bi.hwndChild = a;
    bi.cxMinChild = 40;
    bi.cyMinChild = 20;
    bi.cx = 120;
    bi.lpText = const_cast<LPWSTR>(u"Tools");
    SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&bi));
    bi.hwndChild = b;
    bi.lpText = const_cast<LPWSTR>(u"Find");
    // Without these bits the style and colours set below would be ignored, and with them the break
    // that puts the second band on a new row.
    bi.fMask |= RBBIM_STYLE | RBBIM_COLORS;
    bi.clrFore = RGB(0, 0, 128);
    bi.clrBack = RGB(255, 255, 224);
    bi.fStyle = RBBS_BREAK;
    SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&bi));
    std::string all = "== rebar, two rows, the second in its own colours\n" + Record(rb, 300, 50);

    HWND sb = MakeBar(STATUSCLASSNAMEW, SBARS_SIZEGRIP);
    // Right edges again: the parts are 80, 80 and 60 wide, and the last takes the rest.
    int rights[] = {80, 160, 220, -1};
    SendMessageW(sb, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(rights));
    SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(u"Ready"));
    // The drawing flags share wParam with the part's index. In the text, what follows the first
    // tab is centred and what follows the second is set to the right.
    SendMessageW(sb, SB_SETTEXTW, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>(u"\tCentred"));
    SendMessageW(sb, SB_SETTEXTW, 2 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(u"\t\tRight"));
    SendMessageW(sb, SB_SETTEXTW, 3, reinterpret_cast<LPARAM>(u"Left\tMiddle\tEnd"));
    // The status bar was made with an empty rectangle and sizes itself, so the canvas size is
    // taken from the result.
    RECT c{};
    GetClientRect(sb, &c);
    all += "== status bar, four parts and the grip\n" + Record(sb, c.right, c.bottom);
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    SendMessageW(sb, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(u"Opens a job"));
    all += "== status bar, simple\n" + Record(sb, c.right, c.bottom);
    ExpectGoldenText(kData, "bars-paint.txt", all);
}

TEST_F(BarsPaint, AToolbarInARebarOverAStatusBar) {
    // The frame's client in the window colour, as a frame's view would be.
    Handlers()[WM_ERASEBKGND] = [](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        RECT c{};
        GetClientRect(h, &c);
        FillRect(reinterpret_cast<HDC>(wp), &c, GetSysColorBrush(COLOR_WINDOW));
        // A non-zero answer says that the background is already erased.
        r = 1;
        return true;
    };
    RegisterClass(u"BarsFrame", CS_DBLCLKS);
    HWND frame = CreateWindowExW(0, u"BarsFrame", u"Bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                                 50, 50, 420, 200, nullptr, nullptr, nullptr, nullptr);
    Pump();
    HWND rb = MakeBar(REBARCLASSNAMEW, RBS_BANDBORDERS | RBS_VARHEIGHT | WS_CLIPCHILDREN, 60, frame);
    HWND tb = Toolbar(rb, TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN, 70);
    SIZE size{};
    // Asked after the buttons are in, since they decide the size. The band gets it as its minimum,
    // and 12 more as its width.
    SendMessageW(tb, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size));
    REBARBANDINFOW bi{};
    bi.cbSize = sizeof bi;
    bi.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_STYLE;
    bi.fStyle = RBBS_CHILDEDGE;
    bi.hwndChild = tb;
    bi.cxMinChild = static_cast<UINT>(size.cx);
    bi.cyMinChild = static_cast<UINT>(size.cy);
    bi.cx = static_cast<UINT>(size.cx + 12);
    SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&bi));
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"Edit", u"*.txt", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                frame, reinterpret_cast<HMENU>(80), nullptr, nullptr);
    // RBBIM_SIZE is left out, so the toolbar's cx still in the structure does not apply to the
    // edit's band. No RBBS_BREAK either: both bands share a row.
    bi.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_TEXT | RBBIM_STYLE;
    bi.fStyle = RBBS_CHILDEDGE;
    bi.hwndChild = edit;
    bi.cxMinChild = 60;
    bi.cyMinChild = 20;
    bi.lpText = const_cast<LPWSTR>(u"Find");
    SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&bi));
    HWND sb = MakeBar(STATUSCLASSNAMEW, SBARS_SIZEGRIP, 90, frame);
    int rights[] = {200, 300, -1};
    SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights));
    SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(u"Ready"));
    SendMessageW(sb, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(u"\t12 files"));
    SendMessageW(sb, SB_SETICON, 2, reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_INFORMATION)));
    SendMessageW(sb, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(u"Done"));
    Pump();
    // Repaints frame, background and children at once, so the picture does not depend on which
    // parts happened to be painted before.
    RedrawWindow(frame, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();

    // Takes the last surface listed as the frame's. The fixture's parent window is on the backend
    // as well, so no other top-level window should be made after the frame.
    NerSurfaceId id = m_backend.GetSurfaceIds().back();
    NerSurfacePixels px;
    ASSERT_TRUE(NerGuiGetSurfacePixels(id, px));
    NerImage image;
    image.width = px.width;
    image.height = px.height;
    {
        // Held while the pixels are read, and given up before the comparison.
        NerSurfacePixelsLock lock;
        for (int y = 0; y < px.height; ++y) {
            // Rows are stride bytes apart, which can be more than width * 4, so each is found by
            // its own offset and just width pixels are copied.
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            image.argb.insert(image.argb.end(), row, row + px.width);
        }
    }
    ExpectGoldenPng(kData, "toolbar-rebar-status.png", image);
    DestroyWindow(frame);
}

} // namespace
} // namespace NER::gui::test
