// The demo scenes painted headless equal their golden snapshots, pixel for pixel, and what
// they painted is in their paint lists.
#include <gtest/gtest.h>

#include <sstream>

#include "demos/gui/scenes.h"
#include "platform-gui/tests/support/golden.h"

namespace {

TEST(GuiDemoScenes, TheDrawingSceneEqualsItsGoldenSnapshot) {
    NER::gui::NerImage image;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderDrawingScene(image, log));
    EXPECT_EQ(500, image.width);
    EXPECT_EQ(380, image.height);
    NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", "drawing.png", image);
    std::string list = log.str();
    for (const char* call :
         {"DrawFrameControl(paint", "DrawEdge(paint", "DrawTextW(paint", "DrawIconEx(paint",
          "AlphaBlend(paint", "GradientFill(paint", "DrawStateW(paint"})
        EXPECT_NE(std::string::npos, list.find(call)) << call;
}

} // namespace
