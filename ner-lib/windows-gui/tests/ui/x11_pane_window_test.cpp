// A scrolling pane window on an X server (tools/with-xvfb starts one for the suite): a pane of
// coloured rows in a small window, scrolled down a page while on the screen, shows exactly as
// the headless backend renders the same window scrolled the same way, bar included; a click
// that xdotool gives into the scrolled pane's window clicks the row under the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIPaneWindow.h"

namespace NER::gui::test {
namespace {

// COLORREF keeps red in the low byte, so 0x2060C0 is red C0, green 60, blue 20. The position in
// this array is the row's index in m_rows and in the click test's trace lines.
const COLORREF kRows[] = {0x2060C0, 0x40A040, 0xC06020, 0x20A0C0, 0xA040A0, 0x808080};

// The constructor builds the whole tree, so a test can reach m_rows and attach handlers before
// Create makes any window. Callers hold a reference from before Create until after DestroyWindow.
class CPaneDemo : public CNerUIWindowT<CPaneDemo> {
public:
    CPaneDemo() {
        m_pane = new CNerUITablePaneWnd;
        m_pane->EnableScrolling();
        m_pane->SetProperty(NerUIProp::MinWidth, 20);
        m_pane->SetProperty(NerUIProp::MinHeight, 20);
        for (COLORREF c : kRows) {
            auto* row = new CNerUIText(CStringW(u"row"));
            row->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(c));
            row->SetProperty(NerUIProp::ForegroundColor, 0xFFFFFF);
            // Six rows of 30 ask for 180 in a window 100 high, which leaves the pane something to
            // scroll.
            m_pane->GetTableBuilder().AddRow(row).FillWidth().SetCellHeight(30).EndRow();
            m_rows.push_back(row);
        }
        m_pane->GetTableBuilder().Done();
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_pane.p).FillBoth().Done();
        GetRootPane()->AddPage(page);
    }
    CNerRefPtr<CNerUITablePaneWnd> m_pane;
    // Plain pointers in row order that hold no reference; they are good only while the pane keeps
    // its elements.
    std::vector<CNerUIText*> m_rows;
};

// ShowScrolled and Headless must stay in step: the same rectangle, style and scroll message, or
// the two pictures differ for reasons other than the backend.
class X11PaneWindow : public X11AsHeadlessWesternTest {
protected:
    // The demo on the X server, scrolled down a page while on the screen; null when it did not
    // open.
    HWND ShowScrolled(CPaneDemo* w, NerSurfaceId& surface, ::Window& window) {
        // Taken before Create, so that the surface the window adds can be told from those already
        // there.
        auto before = m_backend->GetSurfaceIds();
        RECT r{100, 100, 260, 200};
        HWND h = w->Create(nullptr, &r, u"pane demo", WS_POPUP | WS_VISIBLE);
        if (h == nullptr)
            return nullptr;
        surface = NewSurface(before, m_backend->GetSurfaceIds());
        window = m_backend->GetSurfaceWindow(surface);
        // The first picture has to be on the screen before the scroll, so that the scroll changes
        // a window already shown; the second wait lets the scrolled picture arrive.
        WaitQuiet(window);
        // Sent to the pane's own window, not to the host h, since it is the pane that scrolls.
        SendMessageW(w->m_pane->GetOwnWindow(), WM_VSCROLL, SB_PAGEDOWN, 0);
        WaitQuiet(window);
        return h;
    }
    // The headless pixels of the demo scrolled down a page.
    std::string Headless(int& width) {
        // The caller closes the X11 layer first, because this backend is initialized in its place.
        // It is a local, so NerGuiShutdown has to run before the function returns.
        CNerHeadlessBackend backend;
        EXPECT_TRUE(NerGuiInitialize(&backend));
        auto* w = new CPaneDemo;
        w->AddRef();
        auto before = backend.GetSurfaceIds();
        RECT r{100, 100, 260, 200};
        HWND h = w->Create(nullptr, &r, u"pane demo", WS_POPUP | WS_VISIBLE);
        EXPECT_NE(nullptr, h);
        Pump();
        SendMessageW(w->m_pane->GetOwnWindow(), WM_VSCROLL, SB_PAGEDOWN, 0);
        Pump();
        NerSurfaceId surface = NewSurface(before, backend.GetSurfaceIds());
        std::string rgb = RgbOf(surface, width);
        if (const char* shots = std::getenv("KR_TEST_SHOTS")) {
            NerSurfacePixels px;
            if (NerGuiGetSurfacePixels(surface, px)) {
                NerSurfacePixelsLock hold;
                NerImage img;
                img.width = px.width;
                img.height = px.height;
                for (int y = 0; y < px.height; ++y)
                    for (int x = 0; x < px.width; ++x) {
                        // Rows start stride bytes apart, which need not equal width * 4. The bytes
                        // lie blue, green, red: row 0's 20 60 C0 becomes 0xFFC06020, with the
                        // alpha forced opaque.
                        const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
                        img.argb.push_back(0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) |
                                           p[0]);
                    }
                WritePngFile(img, std::string(shots) + "/pane-window-headless.png");
            }
        }
        // The pixels are already copied into rgb; the surface is not read after this.
        DestroyWindow(h);
        Pump();
        w->Release();
        NerGuiShutdown();
        return rgb;
    }
};

TEST_F(X11PaneWindow, AScrolledPaneShowsAsItsHeadlessRendering) {
    CloseLayer();
    // The headless run sets the width, which the comparison then uses to split both pictures into
    // rows.
    int width = 0;
    const std::string scrolled = Headless(width);
    ASSERT_FALSE(scrolled.empty());

    OpenLayer(true);
    auto* w = new CPaneDemo;
    w->AddRef();
    NerSurfaceId surface = 0;
    ::Window window = 0;
    HWND h = ShowScrolled(w, surface, window);
    ASSERT_NE(nullptr, h);
    Shoot(window, "pane-window-x11.png");
    ExpectShowsAsHeadless(surface, window, scrolled, width);
    DestroyWindow(h);
    Pump();
    w->Release();
}

TEST_F(X11PaneWindow, AClickIntoTheScrolledPanesWindowClicksTheRowUnderThePointer) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HostTrace().clear();
    auto* w = new CPaneDemo;
    w->AddRef();
    // The elements get raw pointers to these handlers, so the vector must outlive the window.
    // Growing it moves only the unique_ptrs, not the handlers.
    std::vector<std::unique_ptr<CTraceHandler>> handlers;
    for (size_t i = 0; i < w->m_rows.size(); ++i) {
        handlers.push_back(std::make_unique<CTraceHandler>("row " + std::to_string(i) + " click", false));
        w->m_rows[i]->AddEventHandler(NerUIEvent::Click, Simple(handlers.back().get()));
    }
    NerSurfaceId surface = 0;
    ::Window window = 0;
    HWND h = ShowScrolled(w, surface, window);
    ASSERT_NE(nullptr, h);
    // Row 4 covers 120 to 150 of the content, below the 100 high window at offset 0. An offset of
    // 80, for example, would bring it to 40 to 70.
    ASSERT_GT(w->m_pane->GetOffset().y, 0);
    // Row 4 lies inside the window only because the pane is scrolled.
    const RECT row = NerUIElementScreenRect(w->m_rows[4]);
    const POINT at{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
    // Makes sure the click will land in the pane's window and not in the host or another window
    // over it.
    ASSERT_EQ(w->m_pane->GetOwnWindow(), WindowFromPoint(at));
    ASSERT_EQ(0, RunServing("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y)).status);
    ASSERT_EQ(0, RunServing("xdotool click 1").status);
    const std::string clicked = "row 4 click";
    // Waits for any click at all, so a wrong row ends the wait at once and the comparison below
    // names it.
    EXPECT_TRUE(WaitFor([&] { return !HostTrace().empty(); }, 10000));
    EXPECT_EQ(std::vector<std::string>{clicked}, HostTrace());
    ASSERT_EQ(0, RunServing("xdotool mousemove 1200 1000").status);
    DestroyWindow(h);
    Pump();
    w->Release();
    HostTrace().clear();
}

} // namespace
} // namespace NER::gui::test
