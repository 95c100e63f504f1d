// CMenu and CMenuHandle (who destroys the menu) and the menu calls through them; CToolTipCtrl
// showing a tracking tip.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-menu.h"
#include "windows-gui/atl/atl-tooltip.h"

namespace NER::gui::test {
namespace {

using GuiAtlMenu = GuiTest;

// The raw handles are copied out inside the inner scope so that they can be tested after both
// CMenu destructors have run.
TEST_F(GuiAtlMenu, CMenuDestroysItsMenuAndCMenuHandleDoesNot) {
    HMENU kept = nullptr, sub = nullptr;
    {
        WTL::CMenu menu;
        ASSERT_TRUE(menu.CreatePopupMenu());
        WTL::CMenu popup;
        ASSERT_TRUE(popup.CreatePopupMenu());
        popup.AppendMenu(MF_STRING, 11, u"&Inner");
        // Detach takes the handle out of popup, so popup's destructor has nothing left to destroy
        // and the parent menu becomes the one owner.
        ASSERT_TRUE(menu.AppendMenu(MF_STRING, popup.Detach(), u"&Sub"));
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING | MF_GRAYED, 12, u"&Off");
        EXPECT_EQ(3, menu.GetMenuItemCount());
        // Sub-menus are found by position, and the separator counts as an item: the sub-menu is 0,
        // the separator 1 and the greyed item 2, three in all.
        WTL::CMenuHandle h = menu.GetSubMenu(0);
        sub = h;
        EXPECT_EQ(11u, h.GetMenuItemID(0));
        EXPECT_EQ(static_cast<UINT>(MF_GRAYED), menu.GetMenuState(12, MF_BYCOMMAND));
        kept = menu;
        { WTL::CMenuHandle other(kept); }
        EXPECT_TRUE(IsMenu(kept)) << "a handle leaves the menu alone";
    }
    EXPECT_FALSE(IsMenu(kept));
    EXPECT_FALSE(IsMenu(sub)) << "its sub-menus go with it";
}

TEST_F(GuiAtlMenu, TrackPopupMenuThroughTheWrapper) {
    HWND top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Pump();
    WTL::CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, 21, u"&First");
    menu.AppendMenu(MF_STRING, 22, u"&Second");
    // The key must be waiting before the call below, which does not return until the menu is
    // closed. It matches the letter marked in "&Second", hence 22.
    m_backend.KeyPress('S', u"s");
    // With TPM_RETURNCMD the result is the chosen item's id, not a success flag.
    EXPECT_EQ(22, menu.TrackPopupMenu(TPM_RETURNCMD, 150, 150, top));
}

TEST_F(GuiAtlMenu, CToolTipCtrlShowsATrackingTip) {
    HWND top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    WTL::CToolTipCtrl tip;
    ASSERT_NE(nullptr, tip.Create(top));
    // TTF_TRACK leaves showing the tip to TrackActivate instead of hovering, and TTF_ABSOLUTE puts
    // it exactly at the tracked point. The window and the id 5 together identify the tool in later
    // calls.
    WTL::CToolInfo ti(TTF_TRACK | TTF_ABSOLUTE, top, 5, nullptr, const_cast<char16_t*>(u"Tracked"));
    ASSERT_TRUE(tip.AddTool(&ti));
    EXPECT_EQ(1, tip.GetToolCount());
    // The result is the previous width, and -1 means that none was set.
    EXPECT_EQ(-1, tip.SetMaxTipWidth(300));
    EXPECT_EQ(static_cast<int>(GetDoubleClickTime()), tip.GetDelayTime(TTDT_INITIAL));
    tip.TrackPosition(222, 333);
    tip.TrackActivate(&ti, TRUE);
    bool shown = false;
    // The tip is checked through the surface the backend holds for it, so both its visibility and
    // its screen position are covered.
    for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (m_backend.GetSurface(id, s) && s.desc.kind == NerSurfaceKind::Tooltip) {
            shown = s.visible && s.rect.left == 222 && s.rect.top == 333;
        }
    }
    EXPECT_TRUE(shown);
    char16_t buf[32];
    tip.UpdateTipText(u"Changed", top, 5);
    // buf receives the text through this structure, and the 32 in the message below limits the
    // copy to its size.
    WTL::CToolInfo get(0, top, 5, nullptr, buf);
    SendMessageW(tip, TTM_GETTEXTW, 32, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(u"Changed", std::u16string(buf));
    tip.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
