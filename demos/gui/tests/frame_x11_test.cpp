// The frame scene's main window on an X server (tools/with-xvfb starts one for the suite),
// driven by xdotool through the server as a user drives it: the splitter dragged, a header
// divider double-clicked, a folder opened by its button, the list sorted by a header click.
// Before the gestures and after each, what import -window shows equals the headless rendering
// of the same state, pixel for pixel, and the window's state is the headless one.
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

class X11DemoFrame : public X11Test {
protected:
    // The xdotool words of a gesture at the window's place on the screen, the pointer leaving
    // the window at the end.
    static std::string Gesture(const KrGuiDemo::FrameStep& s, POINT origin) {
        POINT at{origin.x + s.at.x, origin.y + s.at.y};
        std::string words = "xdotool mousemove " + At(at);
        switch (s.gesture) {
        case KrGuiDemo::FrameGesture::Drag: {
            POINT to{origin.x + s.to.x, origin.y + s.to.y};
            POINT mid{(at.x + to.x) / 2, (at.y + to.y) / 2};
            words += " sleep 0.05 mousedown 1 sleep 0.05 mousemove " + At(mid) + " sleep 0.05 mousemove " +
                     At(to) + " sleep 0.05 mouseup 1";
            break;
        }
        case KrGuiDemo::FrameGesture::DoubleClick:
            words += " sleep 0.05 click --repeat 2 --delay 60 1";
            break;
        case KrGuiDemo::FrameGesture::Click:
            words += " sleep 0.05 click 1";
            break;
        }
        return words + " sleep 0.05 mousemove " + std::to_string(KrGuiDemo::kAwayX) + " " +
               std::to_string(KrGuiDemo::kAwayY);
    }
    // Where the panes are in the frame, the name column's width, whether Photos is open and
    // which row the list shows first.
    static std::string State(const KrGuiDemo::DemoFrame& f) {
        RECT top{}, pane{}, list{};
        GetWindowRect(f.frame, &top);
        GetWindowRect(f.pane, &pane);
        GetWindowRect(f.list, &list);
        OffsetRect(&pane, -top.left, -top.top);
        OffsetRect(&list, -top.left, -top.top);
        char16_t first[128] = {};
        LVITEMW it{};
        it.pszText = first;
        it.cchTextMax = 128;
        SendMessageW(f.list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&it));
        std::string name;
        for (char16_t* c = first; *c != 0; ++c)
            name += static_cast<char>(*c);
        return "panes " + RectText(pane) + " and " + RectText(list) + ", name column " +
               std::to_string(SendMessageW(f.list, LVM_GETCOLUMNWIDTH, 0, 0)) + ", photos " +
               std::to_string(SendMessageW(f.tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(f.photos),
                                           TVIS_EXPANDED)) +
               ", first row " + name;
    }
};

TEST_F(X11DemoFrame, GesturesThroughTheServerLeaveTheWindowAsHeadless) {
    // The headless renderings and states, step by step.
    CloseLayer();
    std::vector<KrGuiDemo::NamedImage> headless;
    std::vector<std::string> headlessStates;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        KrGuiDemo::DemoFrame f;
        ASSERT_TRUE(KrGuiDemo::CreateDemoFrame(f, nullptr));
        Pump();
        headlessStates.push_back(State(f));
        KrGuiDemo::FrameStep step;
        for (size_t i = 0; KrGuiDemo::FrameStepAt(f, i, step); ++i) {
            KrGuiDemo::PerformFrameStep(backend, f, step);
            headlessStates.push_back(State(f));
        }
        DestroyWindow(f.frame);
        Pump();
        NerGuiShutdown();
    }
    {
        std::ostringstream log;
        ASSERT_TRUE(KrGuiDemo::RenderFrameScene(headless, log)) << log.str();
    }
    ASSERT_EQ(1 + KrGuiDemo::kFrameSteps, headless.size());
    ASSERT_EQ(headless.size(), headlessStates.size());

    OpenLayer(true);
    ASSERT_EQ(0, RunCommand("xdotool mousemove " + std::to_string(KrGuiDemo::kAwayX) + " " +
                            std::to_string(KrGuiDemo::kAwayY))
                     .status);
    auto before = m_backend->GetSurfaceIds();
    KrGuiDemo::DemoFrame f;
    ASSERT_TRUE(KrGuiDemo::CreateDemoFrame(f, nullptr));
    // The frame's surface: the new one of the frame's size (the toolbar's tooltip has one too).
    ::Window window = 0;
    RECT frame{};
    GetWindowRect(f.frame, &frame);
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

    const char* const kShots = getenv("KR_X11_FRAME_SHOTS"); // a folder to keep the screenshots in
    for (size_t i = 0; i < headless.size(); ++i) {
        const KrGuiDemo::NamedImage& want = headless[i];
        SCOPED_TRACE(want.name);
        if (i > 0) {
            KrGuiDemo::FrameStep step;
            ASSERT_TRUE(KrGuiDemo::FrameStepAt(f, i - 1, step));
            ASSERT_EQ(want.name, step.name);
            CommandResult r = RunServing(Gesture(step, origin));
            ASSERT_EQ(0, r.status) << r.out;
            ASSERT_TRUE(Settled(window));
        }
        EXPECT_EQ(headlessStates[i], State(f));
        if (kShots != nullptr)
            RunCommand("import -window " + Hex(window) + " " + std::string(kShots) + "/" + want.name +
                       ".png");
        std::string screen = ScreenRgbOf(window);
        ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
        EXPECT_EQ("", Difference(RgbOf(want.image), screen, want.image.width)) << "on the screen";
    }
    DestroyWindow(f.frame);
    Pump();
}

} // namespace
} // namespace NER::gui::test
