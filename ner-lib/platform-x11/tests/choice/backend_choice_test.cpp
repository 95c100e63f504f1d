// The window programs' choice of backend by KR_GUI_BACKEND and DISPLAY, and its errors; on a
// display the windows are published on the accessibility bus, without one they are not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/atspi/atspi-bridge.h"
#include "platform-gui/backend/layer.h"
#include "platform-x11/choice/backend-choice.h"
#include "portable/tests/support/env_test_util.h"

namespace NER::gui {
namespace {

using envtest::ScopedEnv;

TEST(GuiBackendChoice, ByTheVariablesWithClearErrors) {
    // A null backend or display stands for an unset variable. The row of two empty strings expects
    // the same error as the unset one: an empty KR_GUI_BACKEND passes the name check, and an empty
    // DISPLAY counts as not set.
    struct Row {
        const char* backend;
        const char* display;
        const char* name; // null: none, with the error
        const char* error;
    } rows[] = {
        {"headless", nullptr, "headless", ""},
        {"headless", ":0", "headless", ""},
        {nullptr, nullptr, nullptr,
         "no display: DISPLAY is not set (KR_GUI_BACKEND=headless runs without one)"},
        {"", "", nullptr, "no display: DISPLAY is not set (KR_GUI_BACKEND=headless runs without one)"},
        {"x11", "/nowhere/display:7", nullptr, "cannot open the X display \"/nowhere/display:7\""},
        {"wayland", ":0", nullptr, "KR_GUI_BACKEND=\"wayland\" names no backend (headless or x11)"},
    };
    // The "wayland" row has a display and still fails, because the name is checked before DISPLAY
    // is read. The "/nowhere/display:7" row passes both checks and fails only when the display is
    // opened.
    for (const Row& r : rows) {
        ScopedEnv backend("KR_GUI_BACKEND", r.backend);
        ScopedEnv display("DISPLAY", r.display);
        // Fresh for each row: a successful open leaves the string as it was, so an earlier row's
        // message would linger.
        std::string error;
        std::unique_ptr<INerGuiBackend> b = NerGuiOpenBackend(error);
        SCOPED_TRACE(std::string(r.backend ? r.backend : "(unset)") + " " +
                     (r.display ? r.display : "(unset)"));
        // The error is compared only where no backend is expected; the headless rows' "" is not
        // checked.
        if (r.name == nullptr) {
            EXPECT_EQ(nullptr, b);
            EXPECT_EQ(r.error, error);
        } else {
            // ASSERT, since the next line dereferences the backend.
            ASSERT_NE(nullptr, b);
            EXPECT_STREQ(r.name, b->GetName());
        }
    }
}

TEST(GuiBackendChoice, OnlyAProgramOnADisplayPublishesItsWindowsToAScreenReader) {
    struct Row {
        const char* backend;
        const char* display;
        bool published;
    } rows[] = {
        {"headless", ":0", false},
        {"x11", "/nowhere/display:7", true},
        {nullptr, "/nowhere/display:7", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.backend ? r.backend : "(unset)") + " " + r.display);
        // The setting outlives a call, so without this reset a row would see what the one before
        // it left.
        NerGuiPublishAccessibility(false);
        ScopedEnv backend("KR_GUI_BACKEND", r.backend);
        ScopedEnv display("DISPLAY", r.display);
        std::string error;
        std::unique_ptr<INerGuiBackend> b = NerGuiOpenBackend(error);
        // The two x11 rows get no backend, yet expect true: publishing is switched on before the
        // display is tried. Headless returns ahead of that step.
        EXPECT_EQ(r.published, NerGuiIsAccessibilityPublished());
    }
    NerGuiPublishAccessibility(false);
}

TEST(GuiBackendChoice, AMonitorDpiSettingThatCannotBeReadStopsTheStartWithItsReason) {
    ScopedEnv backend("KR_GUI_BACKEND", "x11");
    ScopedEnv display("DISPLAY", "/nowhere/display:7");
    // The first entry is well formed; the second, 12, is below 24, and that one entry refuses the
    // whole setting.
    ScopedEnv dpis("KR_GUI_MONITOR_DPI", "DP-1=144,HDMI-1=12");
    std::string error;
    EXPECT_EQ(nullptr, NerGuiOpenBackend(error));
    EXPECT_EQ("KR_GUI_MONITOR_DPI: \"HDMI-1=12\" is no monitor DPI: NAME=DPI with a DPI from 24 to 1000",
              error);
    ScopedEnv good("KR_GUI_MONITOR_DPI", "DP-1=144");
    // The string still holds the DPI message here, so the exact match below also shows that the
    // new reason replaces it.
    EXPECT_EQ(nullptr, NerGuiOpenBackend(error));
    EXPECT_EQ("cannot open the X display \"/nowhere/display:7\"", error) << "read, then the display tried";
}

// A program run headless has nobody to move a virtual clock: its timers fire by the real one
// (a runner's step timer, a box's time-out), as on a display.
TEST(GuiBackendChoice, AProgramsHeadlessBackendKeepsRealTimeSoItsTimersFire) {
    ScopedEnv backend("KR_GUI_BACKEND", "headless");
    std::string error;
    std::unique_ptr<INerGuiBackend> b = NerGuiOpenBackend(error);
    ASSERT_NE(nullptr, b) << error;
    EXPECT_FALSE(b->IsClockVirtual());
    // The layer gets a bare pointer while b keeps ownership, so b has to live until NerGuiShutdown
    // at the end.
    ASSERT_TRUE(NerGuiInitialize(b.get()));
    const auto start = std::chrono::steady_clock::now();
    const DWORD tickStart = ::GetTickCount();
    // With no window the id passed in is ignored and the returned one identifies the timer; its
    // WM_TIMER comes through the thread's queue.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 60, nullptr);
    EXPECT_NE(0u, timer);
    bool bFired = false;
    MSG msg;
    // Bounded: a timer that never fires ends the wait after 20 s, and the test fails.
    while (!bFired && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        // Takes out everything queued; bFired stays true once set, whatever message follows.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            bFired = bFired || (msg.message == WM_TIMER && msg.wParam == timer);
    }
    EXPECT_TRUE(bFired) << "the timer did not fire";
    // 55 against a timer of 60 leaves 5 ms for coarse clock rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55))
        << "not before its time";
    // Unsigned subtraction stays right if the tick count wraps: from 0xFFFFFFF0 to 0x20 gives 48.
    EXPECT_GE(::GetTickCount() - tickStart, 55u) << "the layer's clock moved with the real one";
    ::KillTimer(nullptr, timer);
    NerGuiShutdown();
}

} // namespace
} // namespace NER::gui
