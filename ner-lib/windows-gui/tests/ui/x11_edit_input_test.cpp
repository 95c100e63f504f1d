// An edit on an X server (tools/with-xvfb starts one for the suite): Ctrl+BackSpace typed by
// xdotool deletes the word before the caret, Ctrl+Z brings it back through the window's undo
// queue, and the screen then shows the dialog as the headless backend renders it after the same
// keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/ui/ner-ui-flow-layout.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIControls.h"

// Xlib's event type of the same name hides the headless backend's key press.
#undef KeyPress

namespace NER::gui::test {
namespace {

class CEditDemo : public CNerUIDialogT<CEditDemo> {
public:
    CEditDemo() : CNerUIDialogT<CEditDemo>(u"Edit demo", 0x82CC0080, 0) {
        SetResizable(false);
        SetUndoKeys(true);
        auto* pane = new CNerUIFlowPane();
        GetRootPane()->AddPage(pane);
        m_edit = new CNerUIEdit(u"foo bar baz");
        m_edit->SetSize(160, 24);
        pane->Add(m_edit);
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
    CStringW Text() { return NerGetWindowText(m_edit->GetOwnWindow()); }
    // The caret at the end, the focus in the edit.
    void Prepare() {
        m_edit->SetFocus();
        const int len = m_edit->GetEditText().GetLength();
        m_edit->SetSel(len, len, true);
    }
    CNerUIEdit* m_edit;
};

class X11EditInput : public X11DialogTest {};

TEST_F(X11EditInput, CtrlBackspaceTypedOnTheScreenDeletesAWordAndCtrlZBringsItBackAsHeadless) {
    int width = 0;
    std::string headless =
        HeadlessRendering<CEditDemo>(width, [this](CNerHeadlessBackend& backend, CEditDemo* dlg) {
            dlg->Prepare();
            Pump();
            backend.Key(VK_CONTROL, true);
            backend.KeyPress(VK_BACK);
            backend.KeyPress(VK_BACK);
            backend.KeyPress('Z');
            backend.Key(VK_CONTROL, false);
            Pump();
            EXPECT_EQ(CStringW(u"foo bar "), dlg->Text());
        });
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CEditDemo>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    dlg->Prepare();
    ASSERT_TRUE(WaitSettled(window, [&] { return ::GetFocus() == dlg->m_edit->GetOwnWindow(); }));
    EXPECT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " ctrl+BackSpace ctrl+BackSpace").status);
    ASSERT_TRUE(WaitSettled(window, [&] { return dlg->Text() == CStringW(u"foo "); }));
    EXPECT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " ctrl+z").status);
    ASSERT_TRUE(WaitSettled(window, [&] { return dlg->Text() == CStringW(u"foo bar "); }));
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/edit-demo-undo.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    CloseOnScreen(dlg, h, owner);
}

} // namespace
} // namespace NER::gui::test
