// An element's own mouse cursor: the host sets it while the mouse is over the element or an
// element inside it that has none of its own.
#include <gtest/gtest.h>

#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/mouse_support.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER::gui::test {
namespace {

class ElementCursor : public GuiTest {
protected:
    void TearDown() override {
        m_host.Destroy();
        Pump();
        m_host.Release();
        GuiTest::TearDown();
    }
    NerCursorShape ShapeAt(int x, int y) {
        m_backend.MouseMove(m_origin.x + x, m_origin.y + y);
        Pump();
        CNerHeadlessBackend::Surface s;
        EXPECT_TRUE(m_backend.GetSurface(m_backend.GetSurfaceIds().front(), s));
        return s.cursor;
    }

    CMouseHost m_host;
    POINT m_origin{0, 0};
};

TEST_F(ElementCursor, TheHostShowsTheCursorOfTheElementUnderTheMouse) {
    CNerUIImage hand(MAKEINTRESOURCEW(32649), true);
    CNerUIImage wait(MAKEINTRESOURCEW(32514), true);
    m_host.m_pA->SetCursor(&hand);
    m_host.m_pPane->SetCursor(&wait);
    HWND hWnd = m_host.Create();
    ASSERT_NE(nullptr, hWnd);
    Pump();
    ClientToScreen(hWnd, &m_origin);
    struct Row {
        const char* what;
        int x;
        int y;
        NerCursorShape shape;
    };
    // b has none of its own: the pane's, which holds it, shows.
    const Row rows[] = {
        {"over a", 20, 20, NerCursorShape::Hand},
        {"over b", 110, 20, NerCursorShape::Wait},
        {"over the pane", 80, 60, NerCursorShape::Wait},
        {"over a again", 30, 30, NerCursorShape::Hand},
    };
    for (const Row& r : rows)
        EXPECT_EQ(static_cast<int>(r.shape), static_cast<int>(ShapeAt(r.x, r.y))) << r.what;
}

} // namespace
} // namespace NER::gui::test
