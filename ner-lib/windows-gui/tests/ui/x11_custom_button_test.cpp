// Custom buttons and classic theme parts on an X server (tools/with-xvfb starts one for the
// suite): a window of buttons in their states beside a row of parts shows on the screen exactly
// as the headless backend renders the same window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUICustomButton.h"

namespace NER::gui::test {
namespace {

class CStateButton : public CNerUICustomButton {
public:
    CStateButton(const char16_t* text, bool focus, bool hot, bool pressed)
        : CNerUICustomButton(CNerUITextID(text)) {
        m_bFocus = focus;
        m_bHot = hot;
        m_bPressed = pressed;
        // The looks are set by hand: the window's activation on the X server must not give the
        // first button the real focus, which the headless window never gets.
        SetProperty(NerUIProp::Focusable, false);
    }
    // The states are the test's: the host's own focus keeps off these buttons.
    bool CanTakeFocus() override { return false; }
};

class CPart : public CNerUIElementBase, public CNerUIElementNativeThemedBase {
public:
    CPart(int kind, bool hot) : CNerUIElementNativeThemedBase(this, nullptr) {
        SetNativeInterface(this);
        SetPartKind(kind);
        SetHotLook(hot);
    }
    ~CPart() override { SetNativeInterface(nullptr); }
    void Place(const CNerUIRect& r, bool bApply) override { CNerUIElementNativeBase::Place(r, bApply); }
};

class CDemoWindow : public CNerUIWindowT<CDemoWindow> {
public:
    CDemoWindow() {
        auto* root = new CFixedPane;
        root->SetProperty(NerUIProp::BackgroundColor, 0xF8F8F8);
        auto* plain = new CStateButton(u"Plain", false, false, false);
        auto* def = new CStateButton(u"Default", false, false, false);
        def->SetDefaultLook(true);
        auto* focused = new CStateButton(u"Focused", true, false, false);
        focused->SetDefaultLook(true);
        focused->SetFocusCues(false);
        auto* hot = new CStateButton(u"Hot", false, true, false);
        auto* pressed = new CStateButton(u"Pressed", false, true, true);
        auto* disabled = new CStateButton(u"Disabled", false, false, false);
        disabled->SetProperty(NerUIProp::Enabled, false);
        CNerUICustomButton* buttons[] = {plain, def, focused, hot, pressed, disabled};
        for (int i = 0; i < 6; ++i) {
            const int x = 10 + (i % 3) * 100, y = 10 + (i / 3) * 40;
            root->Put(buttons[i], CNerUIRect(x, y, x + 90, y + 30));
        }
        const int kinds[] = {NerUIPartKind::PushButton,    NerUIPartKind::ToolbarButton,
                             NerUIPartKind::ComboDropDown, NerUIPartKind::CloseButton,
                             NerUIPartKind::GroupExpand,   NerUIPartKind::MenuButton,
                             NerUIPartKind::HeaderPin};
        for (int i = 0; i < 7; ++i)
            root->Put(new CPart(kinds[i], i % 2 == 1), CNerUIRect(10 + i * 30, 100, 34 + i * 30, 124));
        GetRootPane()->AddPage(root);
    }
};

class X11CustomButton : public X11AsHeadlessWesternTest {};

TEST_F(X11CustomButton, TheButtonsAndPartsOnTheScreenEqualTheirHeadlessRendering) {
    ExpectWindowAsHeadless([] { return new CDemoWindow; }, RECT{100, 100, 420, 240}, u"buttons",
                           "custom-button-demo.png");
}

} // namespace
} // namespace NER::gui::test
