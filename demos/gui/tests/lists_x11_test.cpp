// The lists scene's window on an X server (tools/with-xvfb starts one for the suite), driven by
// xdotool as a user drives it: a row dragged, a header clicked to sort, a divider double-clicked,
// a name edited with Enter, a folder opened, rows marked with Ctrl and Shift, the columns
// scrolled. Before the gestures and after each, what the screen shows equals the headless
// rendering of the same state, pixel for pixel, and the window's state is the headless one.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

std::string At(POINT p) {
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

class X11DemoLists : public X11Test {
protected:
    // The xdotool words of a gesture at the window's place on the screen, the pointer leaving
    // the window at the end.
    static std::string Gesture(const KrGuiDemo::ListsStep& s, POINT origin) {
        POINT at{origin.x + s.at.x, origin.y + s.at.y};
        POINT to{origin.x + s.to.x, origin.y + s.to.y};
        std::string words = "xdotool mousemove " + At(at);
        switch (s.gesture) {
        case KrGuiDemo::ListsGesture::Drag: {
            POINT mid{(at.x + to.x) / 2, (at.y + to.y) / 2};
            words += " sleep 0.05 mousedown 1 sleep 0.05 mousemove " + At(mid) + " sleep 0.05 mousemove " +
                     At(to) + " sleep 0.05 mouseup 1";
            break;
        }
        case KrGuiDemo::ListsGesture::DoubleClick:
            words += " sleep 0.05 click --repeat 2 --delay 60 1";
            break;
        case KrGuiDemo::ListsGesture::Click:
            words += " sleep 0.05 click 1";
            break;
        case KrGuiDemo::ListsGesture::Clicks3:
            words += " sleep 0.6 click 1 sleep 0.6 click 1 sleep 0.6 click 1";
            break;
        case KrGuiDemo::ListsGesture::ShiftClick:
            words += " sleep 0.05 keydown shift click 1 keyup shift";
            break;
        case KrGuiDemo::ListsGesture::ClickThenCtrlClick:
            words += " sleep 0.05 click 1 sleep 0.6 mousemove " + At(to) + " keydown ctrl click 1 keyup ctrl";
            break;
        case KrGuiDemo::ListsGesture::Edit:
            // type takes every word after it: the rest goes in a command of its own.
            words += " sleep 0.05 click 1 sleep 0.6 key Return sleep 0.1 type --delay 30 " + s.text +
                     " && xdotool sleep 0.1 key Return";
            break;
        }
        return words + " sleep 0.05 mousemove " + std::to_string(KrGuiDemo::kAwayX) + " " +
               std::to_string(KrGuiDemo::kAwayY);
    }
};

TEST_F(X11DemoLists, XdotoolGesturesLeaveTheListsAsHeadless) {
    // The headless renderings and states, step by step.
    CloseLayer();
    std::vector<KrGuiDemo::NamedImage> headless;
    std::vector<std::string> headlessStates;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        KrGuiDemo::DemoLists f;
        ASSERT_TRUE(KrGuiDemo::CreateDemoLists(f, nullptr));
        Pump();
        headlessStates.push_back(KrGuiDemo::ListsState(f));
        KrGuiDemo::ListsStep step;
        for (size_t i = 0; KrGuiDemo::ListsStepAt(f, i, step); ++i) {
            KrGuiDemo::PerformListsStep(backend, f, step);
            headlessStates.push_back(KrGuiDemo::ListsState(f));
        }
        DestroyWindow(f.top);
        Pump();
        NerGuiShutdown();
    }
    {
        std::ostringstream log;
        ASSERT_TRUE(KrGuiDemo::RenderListsScene(headless, log)) << log.str();
    }
    ASSERT_EQ(1 + KrGuiDemo::kListsSteps, headless.size());
    ASSERT_EQ(headless.size(), headlessStates.size());

    OpenLayer(true);
    ASSERT_EQ(0, RunCommand("xdotool mousemove " + std::to_string(KrGuiDemo::kAwayX) + " " +
                            std::to_string(KrGuiDemo::kAwayY))
                     .status);
    auto before = m_backend->GetSurfaceIds();
    KrGuiDemo::DemoLists f;
    ASSERT_TRUE(KrGuiDemo::CreateDemoLists(f, nullptr));
    // The frame's surface: the new one of the frame's size (the toolbar's tooltip has one too).
    ::Window window = 0;
    RECT frame{};
    GetWindowRect(f.top, &frame);
    for (NerSurfaceId id : m_backend->GetSurfaceIds())
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            ::Window w = m_backend->GetSurfaceWindow(id);
            RECT r = Geometry(w);
            if (w != 0 && r.right - r.left == frame.right - frame.left &&
                r.bottom - r.top == frame.bottom - frame.top)
                window = w;
        }
    ASSERT_NE(0u, window);
    ASSERT_TRUE(Settled(window));
    RECT shown = Geometry(window);
    POINT origin{shown.left, shown.top};

    const char* const kShots = getenv("KR_X11_LISTS_SHOTS"); // a folder to keep the screenshots in
    for (size_t i = 0; i < headless.size(); ++i) {
        const KrGuiDemo::NamedImage& want = headless[i];
        SCOPED_TRACE(want.name);
        if (i > 0) {
            KrGuiDemo::ListsStep step;
            ASSERT_TRUE(KrGuiDemo::ListsStepAt(f, i - 1, step));
            ASSERT_EQ(want.name, step.name);
            CommandResult r = RunServing(Gesture(step, origin));
            ASSERT_EQ(0, r.status) << r.out;
            ASSERT_TRUE(Settled(window));
        }
        EXPECT_EQ(headlessStates[i], KrGuiDemo::ListsState(f));
        if (kShots != nullptr)
            RunCommand("import -window " + Hex(window) + " " + std::string(kShots) + "/" + want.name +
                       ".png");
        std::string screen = ScreenRgbOf(window);
        ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
        EXPECT_EQ("", Difference(RgbOf(want.image), screen, want.image.width)) << "on the screen";
    }
    DestroyWindow(f.top);
    Pump();
}

} // namespace
} // namespace NER::gui::test
