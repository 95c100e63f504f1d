// The demo dialog on an X server (tools/with-xvfb starts one for the suite): what import -window
// shows of it, and the X11 backend's buffer behind it, equal the headless backend's rendering of
// the same dialog, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11DemoDialogs : public X11Test {
protected:
    // Serves the layer with the dialog's keys going through IsDialogMessageW, as a program's
    // loop does for a modeless dialog, until the condition holds or the limit passes.
    bool ServeDialog(HWND dialog, const std::function<bool()>& condition, int limitMs = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (!IsDialogMessageW(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
        }
    }
    // Shown, given the keyboard (its caption drawn active, as headless) and done presenting.
    bool SettledWithTheKeyboard(HWND dialog, ::Window window) {
        SettleWatch watch;
        return ServeDialog(dialog, [&] { return SettledRound(window, watch); });
    }
    // The dialog and its X window, made on the X server.
    HWND MakeDemoDialog(std::ostream* log, NerSurfaceId& surface, ::Window& window) {
        auto before = m_backend->GetSurfaceIds();
        HWND dialog = KrGuiDemo::CreateDemoDialog(log);
        surface = FirstNewSurface(before, m_backend->GetSurfaceIds());
        window = m_backend->GetSurfaceWindow(surface);
        return dialog;
    }
};

TEST_F(X11DemoDialogs, TheDemoDialogOnTheScreenIsItsHeadlessRendering) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        auto before = backend.GetSurfaceIds();
        HWND dialog = KrGuiDemo::CreateDemoDialog(nullptr);
        ASSERT_NE(nullptr, dialog);
        Pump();
        headless = RgbOf(FirstNewSurface(before, backend.GetSurfaceIds()), width);
        DestroyWindow(dialog);
        Pump();
        NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    // The pointer away from where the dialog shows, so nothing under it is hot.
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    NerSurfaceId surface = 0;
    ::Window window = 0;
    HWND dialog = MakeDemoDialog(nullptr, surface, window);
    ASSERT_NE(nullptr, dialog);
    ASSERT_NE(0u, window);
    ASSERT_TRUE(SettledWithTheKeyboard(dialog, window));
    int bufferWidth = 0;
    std::string buffer = RgbOf(surface, bufferWidth);
    std::string screen = ScreenRgbOf(window);
    ASSERT_FALSE(screen.empty()) << "the dialog was read off the screen";
    EXPECT_EQ(width, bufferWidth);
    EXPECT_EQ("", Difference(headless, buffer, width)) << "the X11 dialog's buffer";
    EXPECT_EQ("", Difference(headless, screen, width)) << "the X11 dialog on the screen";
    DestroyWindow(dialog);
    Pump();
}

// Keys typed through the server drive the demo dialog as they drive it headless: Tab to the
// next box and Space on it, the combo box by its label's mnemonic with an item picked from its
// list, the edit by its label's mnemonic and a digit typed over its text, then Enter and Escape.
TEST_F(X11DemoDialogs, KeysTypedThroughTheServerDriveTheDemoDialog) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    std::ostringstream log;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    HWND dialog = MakeDemoDialog(&log, surface, window);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(SettledWithTheKeyboard(dialog, window));
    auto typing = RunBeside("xdotool key --delay 40 Tab space alt+k F4 Down Return alt+o 7 Return Escape");
    ASSERT_TRUE(ServeDialog(dialog, [&] {
        return typing.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               log.str().find("Cancel") != std::string::npos;
    }));
    EXPECT_EQ(0, typing.get().status);
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dialog, KrGuiDemo::kChecked))
        << "Space released the checked box";
    char16_t copies[16] = {};
    GetDlgItemTextW(dialog, KrGuiDemo::kCopies, copies, 16);
    EXPECT_EQ(std::u16string(u"7"), std::u16string(copies)) << "the digit replaced the edit's text";
    EXPECT_EQ(1, SendDlgItemMessageW(dialog, KrGuiDemo::kKind, CB_GETCURSEL, 0, 0));
    EXPECT_EQ("WM_COMMAND BN_CLICKED compare contents, check 0\n"
              "WM_COMMAND CBN_DROPDOWN kind, item 0\n"
              "WM_COMMAND CBN_SELCHANGE kind, item 1\n"
              "WM_COMMAND CBN_SELENDOK kind, item 1\n"
              "WM_COMMAND CBN_CLOSEUP kind, item 1\n"
              "WM_COMMAND BN_CLICKED OK, check 0\n"
              "WM_COMMAND BN_CLICKED Cancel, check 0\n",
              log.str());
    DestroyWindow(dialog);
    Pump();
}

} // namespace
} // namespace NER::gui::test
