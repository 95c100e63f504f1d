// The X11 suites' comparison of a window on the screen with its headless rendering: the layer's
// buffer of the surface and what import reads off the screen both equal the headless pixels.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform-x11/tests/support/x11_test_util.h"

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

} // namespace NER::gui::test
