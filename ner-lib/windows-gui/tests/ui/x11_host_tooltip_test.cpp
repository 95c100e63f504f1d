// A host's tooltip on an X server (tools/with-xvfb starts one for the suite): the pointer moved
// by xdotool onto an element with a tooltip text, the tip appearing after its delay below the
// pointer, on the screen as the headless backend renders the same tip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/mouse_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUITooltip.h"

namespace NER::gui::test {
namespace {

class X11HostTooltip : public X11Test {
protected:
    // The host and its elements, on whichever layer is open.
    void Build() {
        m_pWindow = new CTestWindow;
        m_pWindow->AddRef();
        m_pWindow->m_bTraceLayout = false;
        m_pPane = new CMousePane("pane");
        m_pA = new CMouseElement("a");
        m_pA->SetTooltipText(u"Alpha: a tooltip over the X server");
        m_pPane->Put(m_pA, CNerUIRect(10, 10, 60, 40));
        m_pWindow->GetRootPane()->AddPage(m_pPane);
    }
    void Open() {
        ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
        Build();
        RECT r{100, 100, 400, 300};
        m_before = m_backend->GetSurfaceIds();
        m_hWnd = m_pWindow->Create(nullptr, &r, u"tooltip", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ASSERT_NE(nullptr, m_hWnd);
        m_hostSurface = NewSurface(m_before, m_backend->GetSurfaceIds());
        ASSERT_NE(0u, m_hostSurface);
        ASSERT_TRUE(WaitFor([&] { return Viewable(m_backend->GetSurfaceWindow(m_hostSurface)); }));
        POINT origin{0, 0};
        ClientToScreen(m_hWnd, &origin);
        m_origin = origin;
    }
    // The tip's pixels as the headless backend renders them after the same hover (empty when
    // it showed none). The X11 layer is closed for it and opened again after.
    std::string Headless(int& width) {
        CloseLayer();
        std::string pixels;
        {
            CNerHeadlessBackend backend;
            if (!NerGuiInitialize(&backend))
                return pixels;
            Build();
            RECT r{100, 100, 400, 300};
            auto before = backend.GetSurfaceIds();
            HWND h = m_pWindow->Create(nullptr, &r, u"tooltip", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
            Pump();
            NerSurfaceId host = NewSurface(before, backend.GetSurfaceIds());
            POINT origin{0, 0};
            ClientToScreen(h, &origin);
            backend.MouseMove(origin.x + 20, origin.y + 20);
            Pump();
            backend.AdvanceClock(5000);
            Pump();
            for (NerSurfaceId id : backend.GetSurfaceIds())
                if (id != host && std::find(before.begin(), before.end(), id) == before.end() &&
                    m_pWindow->Tooltip().IsShown())
                    pixels = RgbOf(id, width);
            DestroyWindow(h);
            Pump();
            m_pWindow->Release();
            m_pWindow = nullptr;
            NerGuiShutdown();
        }
        OpenLayer(true);
        return pixels;
    }
    void TearDown() override {
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        Pump();
        if (m_pWindow != nullptr)
            m_pWindow->Release();
        Events().clear();
        HostTrace().clear();
        X11Test::TearDown();
    }
    // The tooltip control's surface: the one the host made besides its own.
    NerSurfaceId TipSurface() {
        for (NerSurfaceId id : m_backend->GetSurfaceIds())
            if (id != m_hostSurface && std::find(m_before.begin(), m_before.end(), id) == m_before.end())
                return id;
        return 0;
    }

    CTestWindow* m_pWindow = nullptr;
    CMousePane* m_pPane = nullptr;
    CMouseElement* m_pA = nullptr;
    HWND m_hWnd = nullptr;
    std::vector<NerSurfaceId> m_before;
    NerSurfaceId m_hostSurface = 0;
    POINT m_origin{};
};

TEST_F(X11HostTooltip, ATipAppearsAfterItsDelayBelowTheHoveredElement) {
    int headlessWidth = 0;
    const std::string headless = Headless(headlessWidth);
    ASSERT_FALSE(headless.empty()) << "the headless backend showed the tip";
    Open();
    HWND tip = m_pWindow->GetTooltipWindow();
    ASSERT_TRUE(IsWindow(tip));
    ASSERT_EQ(0, RunServing("xdotool mousemove " + std::to_string(m_origin.x + 20) + " " +
                            std::to_string(m_origin.y + 20))
                     .status);
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->Mouse().IsHovered(m_pA); }));
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->Tooltip().IsShown(); }));
    EXPECT_TRUE(IsWindowVisible(tip));
    const NerSurfaceId surface = TipSurface();
    ASSERT_NE(0u, surface);
    ::Window window = m_backend->GetSurfaceWindow(surface);
    uint64_t presents = ~uint64_t{0};
    int quiet = 0;
    ASSERT_TRUE(WaitFor([&] {
        m_backend->Sync();
        uint64_t now = m_backend->GetPresentCount();
        quiet = now == presents ? quiet + 1 : 0;
        presents = now;
        return Viewable(window) && quiet >= 5;
    }));
    const RECT g = Geometry(window);
    EXPECT_EQ(m_origin.x + 20, g.left) << RectText(g);
    EXPECT_EQ(m_origin.y + 20 + NerUICursorOffset(), g.top) << "below the pointer's shape: " << RectText(g);
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/tooltip-x11.png");
    ExpectShowsAsHeadless(surface, window, headless, headlessWidth);

    // Off the window: the hover poll hides it.
    ASSERT_EQ(0, RunServing("xdotool mousemove 1200 1000").status);
    ASSERT_TRUE(WaitFor([&] { return !m_pWindow->Tooltip().IsShown(); }));
    EXPECT_FALSE(IsWindowVisible(tip));
}

// A press as the pointer arrives, let go at once or held while the tip comes: the tip that
// shows after it is drawn as the headless backend draws it, not left black.
TEST_F(X11HostTooltip, ATipAfterAPressAtTheArrivalShowsItsPixels) {
    int headlessWidth = 0;
    const std::string headless = Headless(headlessWidth);
    ASSERT_FALSE(headless.empty()) << "the headless backend showed the tip";
    Open();
    struct Case {
        const char* press;
        const char* after;
    } cases[] = {{"click 1", ""}, {"mousedown 1", "mouseup 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        ASSERT_EQ(0, RunServing("xdotool mousemove " + std::to_string(m_origin.x + 20) + " " +
                                std::to_string(m_origin.y + 20) + " " + c.press)
                         .status);
        ASSERT_TRUE(WaitFor([&] { return m_pWindow->Tooltip().IsShown(); }));
        const NerSurfaceId surface = TipSurface();
        ASSERT_NE(0u, surface);
        ::Window window = m_backend->GetSurfaceWindow(surface);
        uint64_t presents = ~uint64_t{0};
        int quiet = 0;
        ASSERT_TRUE(WaitFor([&] {
            m_backend->Sync();
            uint64_t now = m_backend->GetPresentCount();
            quiet = now == presents ? quiet + 1 : 0;
            presents = now;
            return Viewable(window) && quiet >= 5;
        }));
        ExpectShowsAsHeadless(surface, window, headless, headlessWidth);
        if (*c.after != 0)
            ASSERT_EQ(0, RunServing(std::string("xdotool ") + c.after).status);
        ASSERT_EQ(0, RunServing("xdotool mousemove 1200 1000").status);
        ASSERT_TRUE(WaitFor([&] { return !m_pWindow->Tooltip().IsShown(); }));
    }
}

} // namespace
} // namespace NER::gui::test
