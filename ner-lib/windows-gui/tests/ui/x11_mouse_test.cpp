// Mouse input of a host on an X server (tools/with-xvfb starts one for the suite), the pointer
// driven by xdotool: hovering an element, a click on it, a gesture that ends on another element
// and the next one that ends on it (no click either time), and the hover poll finding out that
// the pointer left the window.
#include <gtest/gtest.h>

#include <string>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/mouse_support.h"

namespace NER::gui::test {
namespace {

class X11Mouse : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        Events().clear();
        ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
        auto before = m_backend->GetSurfaceIds();
        m_hWnd = m_host.Create();
        m_pWindow = m_host.m_pWindow;
        ASSERT_NE(nullptr, m_hWnd);
        // The host's surface comes before its tooltip's.
        NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
        ASSERT_NE(0u, surface);
        ::Window window = m_backend->GetSurfaceWindow(surface);
        ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
        POINT origin{0, 0};
        ClientToScreen(m_hWnd, &origin);
        m_origin = origin;
    }
    void TearDown() override {
        m_host.Destroy();
        Pump();
        m_host.Release();
        X11Test::TearDown();
    }
    // An xdotool command at a point of the client area, the layer served meanwhile.
    void PointerTo(int x, int y) {
        ASSERT_EQ(0, RunServing("xdotool mousemove " + std::to_string(m_origin.x + x) + " " +
                                std::to_string(m_origin.y + y))
                         .status);
    }
    void Button(const char* what) { ASSERT_EQ(0, RunServing(std::string("xdotool ") + what + " 1").status); }
    bool Saw(const std::string& line) {
        for (const auto& l : Events())
            if (l == line)
                return true;
        return false;
    }

    CMouseHost m_host;
    CMouseElement* m_pA = m_host.m_pA;
    CMouseElement* m_pB = m_host.m_pB;
    CTestWindow* m_pWindow = nullptr;
    HWND m_hWnd = nullptr;
    POINT m_origin{};
};

TEST_F(X11Mouse, HoverClickAGestureEndingElsewhereAndThePoll) {
    PointerTo(20, 20);
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->Mouse().IsHovered(m_pA); })) << Join(Events());
    Button("click");
    ASSERT_TRUE(WaitFor([&] { return m_pA->m_nClicks == 1; })) << Join(Events());

    // Pressed on a, released on b; then pressed on b and released on a.
    Events().clear();
    Button("mousedown");
    PointerTo(120, 20);
    Button("mouseup");
    ASSERT_TRUE(WaitFor([&] { return Saw("b left up"); })) << Join(Events());
    Button("mousedown");
    PointerTo(20, 20);
    Button("mouseup");
    ASSERT_TRUE(WaitFor([&] { return Saw("a left up"); })) << Join(Events());
    Pump();
    EXPECT_EQ(1, m_pA->m_nClicks) << "no press of this gesture was on a: " << Join(Events());
    EXPECT_EQ(0, m_pB->m_nClicks);

    // The pointer leaves; the poll makes everything leave.
    Events().clear();
    ASSERT_EQ(0, RunServing("xdotool mousemove 1200 1000").status);
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->Mouse().GetHoveredCount() == 0; })) << Join(Events());
    EXPECT_TRUE(Saw("a leave"));
    EXPECT_TRUE(Saw("pane leave"));
}

} // namespace
} // namespace NER::gui::test
