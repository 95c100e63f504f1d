// Text dragged by the pointer on an X server (tools/with-xvfb starts one for the suite): xdotool
// presses on an element of one of our windows, drags to an element of another and releases
// there; the text arrives through the layer's drag loop and the second host's drop target. Text
// dragged between edits leaves both windows on the screen as the headless backend renders them
// after the same click and drag through its own drag loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/drop_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

// The screen point of the character at the index of an edit.
POINT PointAt(CNerUIEdit* edit, int index) {
    HWND h = edit->GetOwnWindow();
    const LRESULT r = SendMessageW(h, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0);
    POINT pt{static_cast<int16_t>(LOWORD(r)) + 2, static_cast<int16_t>(HIWORD(r)) + 4};
    ClientToScreen(h, &pt);
    return pt;
}
std::string CharAt(CNerUIEdit* edit, int index) {
    const POINT pt = PointAt(edit, index);
    return std::to_string(pt.x) + " " + std::to_string(pt.y);
}

// An edit that drags its text out and takes text dropped in; its drags run the script when it
// has one (the headless backend's input comes from the test, not from a user at the pointer).
class CDragEdit : public CNerUIEdit {
public:
    explicit CDragEdit(const char16_t* text) : CNerUIEdit(text) {
        SetEditOptions(CNerUIEdit::TextDragOut | CNerUIEdit::TextDropIn);
    }
    CNerDropSource* GetTextDragSource() override { return m_pScript; }
    CScriptedSource* m_pScript = nullptr;
};

// The two windows of the edit drag and what they show once the text is dropped.
struct CEditDragScene {
    CDragEdit* from = nullptr;
    CDragEdit* into = nullptr;
    NerSurfaceId source = 0;
    NerSurfaceId target = 0;
    // Which of our windows and edits hold the foreground and the focus.
    std::string Holders(const CDropHost& a, const CDropHost& b) const {
        const HWND fg = GetForegroundWindow();
        const HWND focus = GetFocus();
        auto name = [&](HWND h) -> std::string {
            if (h == nullptr)
                return "none";
            if (h == a.m_hWnd)
                return "the source window";
            if (h == b.m_hWnd)
                return "the target window";
            if (h == from->GetOwnWindow())
                return "the source edit";
            if (h == into->GetOwnWindow())
                return "the target edit";
            return "another window";
        };
        return "foreground " + name(fg) + ", focus " + name(focus);
    }
};

class X11Drop : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        Events().clear();
        ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    }
    void TearDown() override {
        m_b.Destroy();
        m_a.Destroy();
        Pump();
        Events().clear();
        HostTrace().clear();
        X11Test::TearDown();
    }
    // Creates the host's window and waits until the server shows it.
    void Show(CDropHost& host, RECT r, const char16_t* title, NerSurfaceId* shown = nullptr) {
        auto before = m_backend->GetSurfaceIds();
        host.Create(r, title);
        ASSERT_NE(nullptr, host.m_hWnd);
        NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
        ASSERT_NE(0u, surface);
        if (shown != nullptr)
            *shown = surface;
        ::Window window = m_backend->GetSurfaceWindow(surface);
        ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    }
    std::string At(const CDropHost& host, int x, int y) {
        return std::to_string(host.m_origin.x + x) + " " + std::to_string(host.m_origin.y + y);
    }

    // The edits put in the hosts on whichever layer is open; Create still to be called.
    void Build(CEditDragScene& scene) {
        m_a.Begin("pane a");
        scene.from = new CDragEdit(u"foo bar baz");
        m_a.m_pPane->Put(scene.from, CNerUIRect(10, 10, 210, 34));
        m_b.Begin("pane b");
        scene.into = new CDragEdit(u"abcdef");
        m_b.m_pPane->Put(scene.into, CNerUIRect(10, 10, 210, 34));
    }
    // The pixels of both windows as the headless backend renders them after the same click,
    // selection and drag through its own drag loop; the holders of the foreground and focus
    // noted. The X11 layer is closed for it and opened again after.
    void Headless(std::string& source, std::string& target, int& sourceWidth, int& targetWidth,
                  std::string& holders) {
        CloseLayer();
        {
            CNerHeadlessBackend backend;
            ASSERT_TRUE(NerGuiInitialize(&backend));
            CEditDragScene scene;
            Build(scene);
            auto before = backend.GetSurfaceIds();
            m_a.Create(RECT{100, 100, 400, 300}, u"edit source");
            scene.source = NewSurface(before, backend.GetSurfaceIds());
            before = backend.GetSurfaceIds();
            m_b.Create(RECT{600, 100, 900, 300}, u"edit target");
            scene.target = NewSurface(before, backend.GetSurfaceIds());
            Pump();
            const POINT click = PointAt(scene.from, 1);
            backend.Click(click.x, click.y);
            Pump();
            EXPECT_EQ(scene.from->GetOwnWindow(), ::GetFocus()) << "the click gave the source edit the focus";
            scene.from->SetSel(4, 7, true);
            Pump();
            const POINT press = PointAt(scene.from, 5);
            const POINT drop = PointAt(scene.into, 3);
            CScriptedSource script;
            script.m_steps = {
                [&] { backend.MouseMove(drop.x, drop.y); },
                [&] { backend.MouseMove(drop.x + 1, drop.y); },
                [&] { backend.MouseMove(drop.x, drop.y); },
                [&] { backend.MouseButton(NerMouseButton::Left, false); },
            };
            scene.from->m_pScript = &script;
            backend.AdvanceClock(1000);
            backend.MouseMove(press.x, press.y);
            Pump();
            backend.MouseButton(NerMouseButton::Left, true);
            Pump();
            backend.MouseMove(press.x + 20, press.y + 2);
            Pump();
            backend.MouseMove(press.x + 21, press.y + 2);
            Pump();
            backend.AdvanceClock(1000);
            Pump();
            EXPECT_EQ(CStringW(u"abcbardef"), NerGetWindowText(scene.into->GetOwnWindow()))
                << "the headless drop";
            scene.from->m_pScript = nullptr;
            holders = scene.Holders(m_a, m_b);
            source = RgbOf(scene.source, sourceWidth);
            target = RgbOf(scene.target, targetWidth);
            m_b.Destroy();
            m_a.Destroy();
            Pump();
            NerGuiShutdown();
        }
        OpenLayer(true);
    }
    // Served until both windows show, the state holds and the layer has presented nothing new
    // for five rounds.
    bool WaitQuiet(::Window a, ::Window b, const std::function<bool()>& state) {
        SettleWatch watch;
        return WaitFor([&] {
            m_backend->Sync();
            const uint64_t now = m_backend->GetPresentCount();
            watch.quiet = now == watch.presents ? watch.quiet + 1 : 0;
            watch.presents = now;
            return Viewable(a) && Viewable(b) && watch.quiet >= 5 && state();
        });
    }

    CDropHost m_a, m_b;
};

TEST_F(X11Drop, TextDraggedFromOneWindowIntoAnother) {
    m_a.Begin("pane a");
    CDropElement* src = m_a.Add("src", CNerUIRect(10, 10, 110, 40));
    src->m_sDragText = u"dragged t\u00E9xt";
    Show(m_a, RECT{100, 100, 400, 300}, u"drag source");
    m_b.Begin("pane b");
    CDropElement* dst = m_b.Add("dst", CNerUIRect(10, 10, 110, 40));
    dst->m_bRefuseOwn = true;
    Show(m_b, RECT{600, 100, 900, 300}, u"drop target");

    auto heard = [](const std::string& line) {
        return std::find(Events().begin(), Events().end(), line) != Events().end();
    };
    // The press, a motion past the drag threshold; over the target once the drag runs, and the
    // release once the target has answered.
    ASSERT_EQ("", RunSteps({{"the press", [] { return true; },
                             "xdotool mousemove " + At(m_a, 20, 20) + " mousedown 1 mousemove " + At(m_a, 40, 30)},
                            {"the drag's begin", [&] { return heard("src drag begin"); },
                             "xdotool mousemove " + At(m_b, 20, 20) + " mousemove " + At(m_b, 30, 25)},
                            {"the target's answer", [&] { return heard("dst drag over"); }, "xdotool mouseup 1"}}))
        << Join(Events());
    ASSERT_TRUE(WaitFor([&] { return !dst->m_sDropped.IsEmpty(); })) << Join(Events());
    EXPECT_EQ(CStringW(u"dragged t\u00E9xt"), dst->m_sDropped);
    EXPECT_EQ(m_a.m_hWnd, dst->m_hWndSourceAtDrop) << "the drag of the other window's element";
    ASSERT_TRUE(WaitFor([&] { return src->m_hrDrag != E_FAIL; }));
    EXPECT_EQ(DRAGDROP_S_DROP, src->m_hrDrag);
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow());
}

TEST_F(X11Drop, TextDraggedFromAnEditIntoAnEditOfAnotherWindow) {
    std::string headlessSource, headlessTarget, headlessHolders;
    int sourceWidth = 0, targetWidth = 0;
    ASSERT_NO_FATAL_FAILURE(
        Headless(headlessSource, headlessTarget, sourceWidth, targetWidth, headlessHolders));
    ASSERT_FALSE(headlessSource.empty()) << "the headless source window showed";
    ASSERT_FALSE(headlessTarget.empty()) << "the headless target window showed";

    CEditDragScene scene;
    Build(scene);
    CDragEdit* from = scene.from;
    CDragEdit* into = scene.into;
    ASSERT_NO_FATAL_FAILURE(Show(m_a, RECT{100, 100, 400, 300}, u"edit source", &scene.source));
    ASSERT_NO_FATAL_FAILURE(Show(m_b, RECT{600, 100, 900, 300}, u"edit target", &scene.target));
    const ::Window sourceWindow = m_backend->GetSurfaceWindow(scene.source);
    const ::Window targetWindow = m_backend->GetSurfaceWindow(scene.target);

    // A click gives the source edit the focus; the selection to drag is then set.
    ASSERT_EQ(0, ClickAt(PointAt(from, 1)).status);
    ASSERT_TRUE(WaitFor([&] { return ::GetFocus() == from->GetOwnWindow(); }));
    from->SetSel(4, 7, true);
    const std::string press = CharAt(from, 5);
    const std::string drop = CharAt(into, 3);
    // The press pairs with the click before into a double click, which selects a word, unless
    // the double-click time has passed. Over the target once the drag runs: the target, in this
    // process, answers each motion before the drag loop takes the next event.
    PastDoubleClick();
    ASSERT_EQ("", RunSteps({{"the press", [] { return true; },
                             "xdotool mousemove " + press + " mousedown 1 mousemove_relative 20 2"},
                            {"the drag's begin", [] { return NerUIGetDragSourceWindow() != nullptr; },
                             "xdotool mousemove " + drop + " mousemove_relative 1 0 mousemove " + drop +
                                 " mouseup 1"}}));
    ASSERT_TRUE(WaitFor([&] { return NerGetWindowText(into->GetOwnWindow()) == CStringW(u"abcbardef"); }));
    EXPECT_EQ(3, into->GetSelStart());
    EXPECT_EQ(6, into->GetSelEnd());
    EXPECT_EQ(CStringW(u"foo bar baz"), NerGetWindowText(from->GetOwnWindow())) << "a copy only";
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow());

    const std::string holders = headlessHolders;
    ASSERT_TRUE(WaitQuiet(sourceWindow, targetWindow, [&] { return scene.Holders(m_a, m_b) == holders; }))
        << scene.Holders(m_a, m_b) << " where headless had " << holders;
    Shoot(sourceWindow, "edit-drag-source.png");
    Shoot(targetWindow, "edit-drag-target.png");
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window root " + std::string(shots) + "/edit-drag.png");
    {
        SCOPED_TRACE("the target window");
        ExpectShowsAsHeadless(scene.target, targetWindow, headlessTarget, targetWidth);
    }
    {
        SCOPED_TRACE("the source window");
        ExpectShowsAsHeadless(scene.source, sourceWindow, headlessSource, sourceWidth);
    }
}

} // namespace
} // namespace NER::gui::test
