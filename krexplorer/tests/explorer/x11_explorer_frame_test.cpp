// The explorer's main frame on an X server (tools/with-xvfb starts one for the suite), sized by
// another program as a window manager or xdotool sizes it: the window the screen shows is the
// one the layer laid out, and every button of its menu bar and toolbar lies whole inside it.
#include <gtest/gtest.h>

#include <string>

#include "krexplorer/tests/support/main_frame_support.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace {

using NER::explorer_test::CutButtons;

class X11ExplorerFrame : public NER::explorer_test::StandInFrameTest<NER::gui::test::X11Test> {
protected:
    void Open() {
        KrMainFrameHooks hooks;
        hooks.showBox = [this](HWND, const CStringW&, UINT) {
            ++m_boxes;
            return IDOK;
        };
        OpenFrame(hooks, u"file:///srv/data");
        if (HasFatalFailure())
            return;
        auto ids = m_backend->GetSurfaceIds();
        m_window = m_backend->GetSurfaceWindow(NER::gui::test::SurfaceOfTop(m_frame->m_hWnd, ids));
        ASSERT_NE(m_window, 0u);
        ASSERT_TRUE(WaitFor([&] { return Viewable(m_window); }));
    }

    long LayerWidth() {
        RECT r{};
        ::GetWindowRect(m_frame->m_hWnd, &r);
        return r.right - r.left;
    }
    // Sizes the X window from the other connection and serves the layer until it has taken the
    // change (its width left the one before) and the screen shows the size the layer kept.
    bool SizeFromOutside(int width, int height) {
        const long before = LayerWidth();
        XResizeWindow(m_peer, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(m_peer);
        const bool taken = WaitFor([&] {
            m_backend->Sync();
            const RECT shown = Geometry(m_window);
            return LayerWidth() != before && shown.right - shown.left == LayerWidth();
        });
        if (!taken) {
            const RECT shown = Geometry(m_window);
            ADD_FAILURE() << "asked " << width << ": the layer's width " << LayerWidth() << " (" << before
                          << " before), the screen's " << NER::gui::test::RectText(shown);
        }
        return taken;
    }

    ::Window m_window = 0;
    int m_boxes = 0;
};

TEST_F(X11ExplorerFrame, NarrowedFromOutsideItKeepsEveryMenuAndToolbarButtonOnTheScreen) {
    Open();
    const HWND bars[] = {m_frame->m_CmdBar.m_hWnd, m_frame->m_hToolbar};
    int wide = 1000;
    for (const int width : {900, 560, 300, 40}) {
        SCOPED_TRACE("sized " + std::to_string(width) + " wide");
        // From a width that shows everything each time, so that every step is a change; each
        // time another, as the layer takes a size it asked for itself for the server's answer.
        ASSERT_TRUE(SizeFromOutside(wide += 10, 500));
        ASSERT_TRUE(SizeFromOutside(width, 500));
        for (HWND bar : bars)
            EXPECT_EQ("", CutButtons(m_frame->m_hWnd, bar));
        const RECT shown = Geometry(m_window);
        EXPECT_EQ(LayerWidth(), shown.right - shown.left) << "the screen shows the window the layer laid out";
        EXPECT_EQ(500, shown.bottom - shown.top);
        if (width >= 900)
            EXPECT_EQ(width, shown.right - shown.left) << "a width that shows every button is kept";
    }
    EXPECT_EQ(0, m_boxes);
}

} // namespace
