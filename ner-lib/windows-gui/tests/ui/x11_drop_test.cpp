// Text dragged by the pointer on an X server (tools/with-xvfb starts one for the suite): xdotool
// presses on an element of one of our windows, drags to an element of another and releases
// there; the text arrives through the layer's drag loop and the second host's drop target.
#include <gtest/gtest.h>

#include <string>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/drop_support.h"

namespace NER::gui::test {
namespace {

class X11Drop : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        Events().clear();
        ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    }
    void TearDown() override {
        m_b.Destroy();
        m_a.Destroy();
        Pump();
        Events().clear();
        HostTrace().clear();
        X11Test::TearDown();
    }
    // Creates the host's window and waits until the server shows it.
    void Show(CDropHost& host, RECT r, const char16_t* title) {
        auto before = m_backend->GetSurfaceIds();
        host.Create(r, title);
        ASSERT_NE(nullptr, host.m_hWnd);
        NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
        ASSERT_NE(0u, surface);
        ::Window window = m_backend->GetSurfaceWindow(surface);
        ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    }
    std::string At(const CDropHost& host, int x, int y) {
        return std::to_string(host.m_origin.x + x) + " " + std::to_string(host.m_origin.y + y);
    }

    CDropHost m_a, m_b;
};

TEST_F(X11Drop, TextDraggedFromOneWindowIntoAnother) {
    m_a.Begin("pane a");
    CDropElement* src = m_a.Add("src", CNerUIRect(10, 10, 110, 40));
    src->m_sDragText = u"dragged t\u00E9xt";
    Show(m_a, RECT{100, 100, 400, 300}, u"drag source");
    m_b.Begin("pane b");
    CDropElement* dst = m_b.Add("dst", CNerUIRect(10, 10, 110, 40));
    dst->m_bRefuseOwn = true;
    Show(m_b, RECT{600, 100, 900, 300}, u"drop target");

    CommandResult drag =
        RunServing("xdotool mousemove " + At(m_a, 20, 20) + " sleep 0.3 mousedown 1 sleep 0.3 " +
                   "mousemove " + At(m_a, 40, 30) + " sleep 0.3 mousemove " + At(m_b, 20, 20) +
                   " sleep 0.3 mousemove " + At(m_b, 30, 25) + " sleep 0.5 mouseup 1");
    ASSERT_EQ(0, drag.status) << drag.out;
    ASSERT_TRUE(WaitFor([&] { return !dst->m_sDropped.IsEmpty(); })) << Join(Events());
    EXPECT_EQ(CStringW(u"dragged t\u00E9xt"), dst->m_sDropped);
    EXPECT_EQ(m_a.m_hWnd, dst->m_hWndSourceAtDrop) << "the drag of the other window's element";
    ASSERT_TRUE(WaitFor([&] { return src->m_hrDrag != E_FAIL; }));
    EXPECT_EQ(DRAGDROP_S_DROP, src->m_hrDrag);
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow());
}

} // namespace
} // namespace NER::gui::test
