// Focus on an X server (tools/with-xvfb starts one for the suite): Tab typed by xdotool moves the
// focus through a dialog of real BUTTON and EDIT controls, the default frame goes to the focused
// push button, the focus cues hidden until then show, and the screen then shows the dialog as
// the headless backend renders it after the same keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/ui/ner-ui-flow-layout.h"
#include "windows-gui/tests/ui/focus_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"

// Xlib's event type of the same name hides the headless backend's key press.
#undef KeyPress

namespace NER::gui::test {
namespace {

// An edit, the default button and a second button in one row.
class CFocusDemo : public CNerUIDialogT<CFocusDemo> {
public:
    CFocusDemo() : CNerUIDialogT<CFocusDemo>(u"Focus demo", 0x82CC0080, 0) {
        SetResizable(false);
        auto* pane = new CNerUIFlowPane();
        GetRootPane()->AddPage(pane);
        m_edit = new CTestControl("edit", u"Edit", ES_AUTOHSCROLL, 1001, 120, 24, u"text");
        m_edit->m_bWantArrows = true;
        pane->Add(m_edit);
        m_ok = new CTestControl("ok", u"Button", BS_PUSHBUTTON, 1002, 80, 24, u"OK");
        m_ok->m_bPush = true;
        m_ok->SetProperty(NerUIProp::Default, true);
        pane->Add(m_ok);
        m_apply = new CTestControl("apply", u"Button", BS_PUSHBUTTON, 1003, 80, 24, u"Apply");
        m_apply->m_bPush = true;
        pane->Add(m_apply);
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
    static bool DefStyle(HWND h) {
        return (static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    }
    CTestControl* m_edit;
    CTestControl* m_ok;
    CTestControl* m_apply;
};

class X11Focus : public X11DialogTest {};

TEST_F(X11Focus, TabTypedOnTheScreenMovesTheFocusAndTheDefaultFrameAsHeadless) {
    int width = 0;
    std::string headless =
        HeadlessRendering<CFocusDemo>(width, [this](CNerHeadlessBackend& backend, CFocusDemo* dlg) {
            backend.KeyPress(VK_TAB);
            Pump();
            backend.KeyPress(VK_TAB);
            Pump();
            EXPECT_EQ(dlg->m_apply->m_hWnd, ::GetFocus());
        });
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CFocusDemo>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitSettled(window, [&] { return ::GetFocus() == dlg->m_edit->m_hWnd; }))
        << "the edit has the focus first";
    EXPECT_TRUE(CFocusDemo::DefStyle(dlg->m_ok->m_hWnd));
    EXPECT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " Tab").status);
    ASSERT_TRUE(WaitSettled(window, [&] { return ::GetFocus() == dlg->m_ok->m_hWnd; }));
    EXPECT_TRUE(CFocusDemo::DefStyle(dlg->m_ok->m_hWnd));
    EXPECT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " Tab").status);
    ASSERT_TRUE(WaitSettled(window, [&] { return ::GetFocus() == dlg->m_apply->m_hWnd; }));
    EXPECT_TRUE(CFocusDemo::DefStyle(dlg->m_apply->m_hWnd)) << "the focused push button shows the frame";
    EXPECT_FALSE(CFocusDemo::DefStyle(dlg->m_ok->m_hWnd)) << "and the default button gives it up";
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/focus-demo-apply.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    CloseOnScreen(dlg, h, owner);
}

// The cues hidden, as for a dialog opened by the mouse: Tab typed on the screen shows them, the
// focused button draws its focus rectangle, and the screen shows what the headless dialog shows
// after the same key.
TEST_F(X11Focus, TabTypedOnTheScreenShowsTheFocusCuesThatWereHiddenAsHeadless) {
    auto hide = [](CFocusDemo* dlg) {
        ::SendMessageW(dlg->m_hWnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    };
    auto hidden = [](HWND h) { return (::SendMessageW(h, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0; };
    int width = 0;
    std::string before;
    std::string headless = HeadlessRendering<CFocusDemo>(
        width, std::function<void(CNerHeadlessBackend&, CFocusDemo*, NerSurfaceId)>(
                   [&](CNerHeadlessBackend& backend, CFocusDemo* dlg, NerSurfaceId surface) {
                       hide(dlg);
                       Pump();
                       EXPECT_TRUE(hidden(dlg->m_ok->m_hWnd));
                       int w = 0;
                       before = RgbOf(surface, w);
                       backend.KeyPress(VK_TAB);
                       Pump();
                       EXPECT_EQ(dlg->m_ok->m_hWnd, ::GetFocus());
                       EXPECT_FALSE(hidden(dlg->m_ok->m_hWnd));
                   }));
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";
    EXPECT_NE(before, headless) << "the shown cue changes the picture";

    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CFocusDemo>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitSettled(window, [&] { return ::GetFocus() == dlg->m_edit->m_hWnd; }));
    hide(dlg);
    ASSERT_TRUE(WaitSettled(window, [&] { return hidden(dlg->m_ok->m_hWnd); }));
    EXPECT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " Tab").status);
    ASSERT_TRUE(WaitSettled(window, [&] { return ::GetFocus() == dlg->m_ok->m_hWnd; }));
    EXPECT_FALSE(hidden(dlg->m_ok->m_hWnd)) << "the keyboard shows the cues";
    Shoot(window, "focus-demo-cues.png");
    ExpectSettlesAsHeadless(surface, window, headless, width);
    CloseOnScreen(dlg, h, owner);
}

} // namespace
} // namespace NER::gui::test
