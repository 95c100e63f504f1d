// Every script's letters on an X server (tools/with-xvfb starts one for the suite): a dialog's
// report list holds a row of Latin, accented, Greek, Cyrillic, Arabic, Hebrew, Japanese and an
// emoji; each letter comes from a font that has it, the row clicked through xdotool is
// selected, and the screen shows the dialog as the headless backend renders it after the same
// click.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/tests/support/script_letters.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/focus_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

class CScriptsDialog : public CNerUIDialogT<CScriptsDialog> {
public:
    CScriptsDialog() : CNerUIDialogT<CScriptsDialog>(u"Scripts demo", 0x82CC0080, 0) {
        SetResizable(false);
        m_list = new CTestControl("list", WC_LISTVIEWW, LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS,
                                  1001, 580, 40, u"");
        GetRootPane()->AddPage(m_list);
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
    HWND List() const { return m_list->m_hWnd; }
    // The column and the row of every script.
    void Fill() {
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH;
        col.cx = 570;
        ::SendMessageW(List(), LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
        std::u16string row = ScriptsRow();
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        it.pszText = row.data();
        ::SendMessageW(List(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
    bool Selected() const { return ::SendMessageW(List(), LVM_GETITEMSTATE, 0, LVIS_SELECTED) != 0; }
    // A screen point on the row, left of its text.
    POINT RowPoint() const {
        RECT r{LVIR_BOUNDS, 0, 0, 0};
        ::SendMessageW(List(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
        POINT pt{r.left + 3, (r.top + r.bottom) / 2};
        ::ClientToScreen(List(), &pt);
        return pt;
    }
    int Missing() const {
        auto* font = reinterpret_cast<HFONT>(::SendMessageW(List(), WM_GETFONT, 0, 0));
        if (font == nullptr)
            font = reinterpret_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        int missing = 0;
        for (const std::u16string& s : kScripts)
            missing += MissingLetters(font, s);
        return missing;
    }

    CTestControl* m_list;
};

class X11Scripts : public X11DialogTest {};

TEST_F(X11Scripts, ARowInEveryScriptClickedOnTheScreenShowsEachLetterAsHeadless) {
    int width = 0;
    std::string headless =
        HeadlessRendering<CScriptsDialog>(width, [this](CNerHeadlessBackend& backend, CScriptsDialog* dlg) {
            dlg->Fill();
            Pump();
            const POINT at = dlg->RowPoint();
            backend.Click(at.x, at.y);
            Pump();
            EXPECT_TRUE(dlg->Selected());
            EXPECT_EQ(0, dlg->Missing()) << "the headless dialog's font";
        });
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    HWND owner = nullptr, h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CScriptsDialog>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    dlg->Fill();
    ASSERT_TRUE(WaitSettled(window, {}));
    EXPECT_EQ(0, dlg->Missing()) << "the font on the screen";
    const POINT at = dlg->RowPoint();
    EXPECT_EQ(0, RunServing("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                            " click 1 mousemove 1200 1000")
                     .status);
    ASSERT_TRUE(WaitSettled(window, [&] { return dlg->Selected(); })) << "the click selected the row";
    Shoot(window, "scripts-demo-selected.png");
    ExpectSettlesAsHeadless(surface, window, headless, width);
    CloseOnScreen(dlg, h, owner);
}

} // namespace
} // namespace NER::gui::test
