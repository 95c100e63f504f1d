// The X11 suites' comparison of a window on the screen with its headless rendering: the layer's
// buffer of the surface and what import reads off the screen both equal the headless pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"

namespace NER::gui::test {

inline void ExpectShowsAsHeadless(NerSurfaceId surface, unsigned long window, const std::string& headless,
                                  int width) {
    int bufferWidth = 0;
    std::string buffer = RgbOf(surface, bufferWidth);
    std::string screen = ScreenRgbOf(window);
    ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
    EXPECT_EQ(width, bufferWidth);
    EXPECT_EQ("", Difference(headless, buffer, width)) << "the X11 window's buffer";
    EXPECT_EQ("", Difference(headless, screen, width)) << "the X11 window on the screen";
}

// A suite that shows one toolkit window first on a headless backend, then on the X server, and
// expects the screen to show what the headless backend rendered.
class X11AsHeadlessTest : public X11Test {
protected:
    // make() gives a new window each time it is called; shot names the screenshot taken into
    // the folder $KR_TEST_SHOTS names, when it is set.
    template <class Make>
    void ExpectWindowAsHeadless(Make make, RECT r, const char16_t* title, const std::string& shot) {
        CloseLayer();
        std::string headless;
        int width = 0;
        {
            CNerHeadlessBackend backend;
            ASSERT_TRUE(NerGuiInitialize(&backend));
            auto* w = make();
            w->AddRef();
            auto before = backend.GetSurfaceIds();
            HWND h = w->Create(nullptr, &r, title, WS_POPUP | WS_VISIBLE);
            ASSERT_NE(nullptr, h);
            Pump();
            headless = RgbOf(NewSurface(before, backend.GetSurfaceIds()), width);
            DestroyWindow(h);
            Pump();
            w->Release();
            NerGuiShutdown();
        }
        ASSERT_FALSE(headless.empty()) << "the headless window showed";

        OpenLayer(true);
        auto* w = make();
        w->AddRef();
        auto before = m_backend->GetSurfaceIds();
        HWND h = w->Create(nullptr, &r, title, WS_POPUP | WS_VISIBLE);
        ASSERT_NE(nullptr, h);
        NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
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
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/" + shot);
        ExpectShowsAsHeadless(surface, window, headless, width);
        DestroyWindow(h);
        Pump();
        w->Release();
    }
};

} // namespace NER::gui::test
