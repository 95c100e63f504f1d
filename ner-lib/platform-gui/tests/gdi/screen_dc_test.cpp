// The screen DC: the desktop's, there again after the layer was shut down and set up anew, with
// the system DPI and the virtual screen's size.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

class GdiScreenDc : public GuiTest {};

TEST_F(GdiScreenDc, TheScreenDcOutlivesAShutdownOfTheLayer) {
    for (int round = 0; round < 2; ++round) {
        HDC dc = GetDC(nullptr);
        ASSERT_NE(nullptr, dc) << "round " << round;
        EXPECT_EQ(96, GetDeviceCaps(dc, LOGPIXELSY));
        EXPECT_EQ(1280, GetDeviceCaps(dc, HORZRES));
        EXPECT_EQ(1, ReleaseDC(nullptr, dc));
        // The desktop belonged to this thread: the shutdown took it with the thread's windows.
        NerGuiShutdown();
        ASSERT_TRUE(NerGuiInitialize(&m_backend));
    }
}

} // namespace
} // namespace NER::gui::test
