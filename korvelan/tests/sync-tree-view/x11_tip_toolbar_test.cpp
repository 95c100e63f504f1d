// The tip pane and the tree toolbar on an X server (tools/with-xvfb starts one for the suite):
// a host window shows both, first over the headless backend, then on the screen; the screen
// shows what the headless backend rendered, the native check boxes included.
#include <gtest/gtest.h>

#include <vector>

#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/tip-pane.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "portable/base/ner-localize.h"
#include "synclib/startup/language.h"
#include "windows-gui/ui/NerUIWindow.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

class CX11PanesHost : public CNerUIWindowT<CX11PanesHost> {};

class X11TipToolbar : public X11AsHeadlessTest {
protected:
    void SetUp() override {
        X11AsHeadlessTest::SetUp();
        KrRegisterBuiltInStrings();
        KrResetNotInThisBuildForTesting();
    }
    void TearDown() override {
        m_owners.clear();
        X11AsHeadlessTest::TearDown();
    }

    // A window with the tip (message, choices, the lock check box) over the toolbar in
    // "Changes", its Scroll to Current box shown.
    CX11PanesHost* Make() {
        auto* owner = new CSyncTreeDlgSelector();
        m_owners.push_back(owner);
        auto* tip = new KrTipPaneV10(owner);
        tip->SetMessage(u"Conflicts found: 1. Choose how to resolve them, or decide each item in the tree.");
        tip->SetBackgroundColor(RGB(255, 255, 192));
        tip->ShowChoices(true);
        tip->ShowCheckBox(CLocalizedString::LookupString(523), true);
        tip->SetShown(true);
        auto* toolbar = new CTreeToolbarPane(owner);
        toolbar->SelectViewMode(1);
        toolbar->ShowScrollToCurrent(true, false);
        auto* column = new CNerUITablePane();
        column->GetTableBuilder()
            .AddRow(tip)
            .FillWidth()
            .AddRow(toolbar)
            .FillWidth()
            .AddRow(new CNerUISpace())
            .FillBoth()
            .Done();
        auto* host = new CX11PanesHost;
        host->GetRootPane()->AddPage(column);
        return host;
    }

    std::vector<CNerRefPtr<CSyncTreeDlgSelector>> m_owners;
};

TEST_F(X11TipToolbar, TipAndToolbarShowOnTheScreenAsHeadless) {
    // The toolbar learns the height its buttons wrap to in its first layout and lays out again.
    ExpectWindowAsHeadless([this] { return Make(); }, RECT{200, 150, 900, 450}, u"tip and toolbar",
                           "tip-toolbar.png", true);
}

} // namespace
} // namespace NER::gui::test
