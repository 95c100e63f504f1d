// CUpdateUI in a frame: a command's state reaches its toolbar button when the toolbar is
// updated and its menu item when the menu opens (WM_INITMENUPOPUP), the status bar and child
// windows on their updates; commands outside the map are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-frame.h"
#include "windows-gui/atl/atl-updateui.h"

namespace NER::gui::test {
namespace {

// kPane is 0 because a status bar entry is keyed by the index of its pane. kButton is the control
// ID given to the check box in the last test.
constexpr int kOpen = 101, kSave = 102, kRename = 103, kView = 104, kBar = 105, kPane = 0, kButton = 300;

class CUiFrame : public WTL::CFrameWindowImpl<CUiFrame>, public WTL::CUpdateUI<CUiFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"NerTestUpdateUIFrame", 0)

    BEGIN_UPDATE_UI_MAP(CUiFrame)
    UPDATE_ELEMENT(kOpen, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kSave, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kRename, WTL::UPDUI_MENUPOPUP)
    UPDATE_ELEMENT(kView, WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kBar, WTL::UPDUI_MENUBAR)
    UPDATE_ELEMENT(kPane, WTL::UPDUI_STATUSBAR)
    UPDATE_ELEMENT(kButton, WTL::UPDUI_CHILDWINDOW)
    END_UPDATE_UI_MAP()

    BEGIN_MSG_MAP(CUiFrame)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    CHAIN_MSG_MAP(WTL::CUpdateUI<CUiFrame>)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CUiFrame>)
    END_MSG_MAP()

    // The program's own handler sees the message before the chained one.
    LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        ++m_popups;
        // FALSE lets the message go on down the map to CUpdateUI, which writes the states into the
        // menu. Left as handled, it would stop here and the items would never change.
        bHandled = FALSE;
        return 0;
    }
    int m_popups = 0;
};

// A frame with a toolbar of three buttons and a popup menu of three items. kOpen and kSave are in
// both, kView only in the toolbar and kRename only in the menu, so a test can see a state reach
// one place and not the other.
class AtlUpdateUI : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        RECT r{50, 50, 650, 450};
        ASSERT_NE(nullptr, m_frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
        m_tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 100, 30, m_frame,
                               nullptr, nullptr, nullptr);
        // The toolbar must know the size of TBBUTTON before any button is added, since it reads
        // the array by that size.
        SendMessageW(m_tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        TBBUTTON buttons[3]{};
        int ids[3] = {kOpen, kSave, kView};
        for (int i = 0; i < 3; ++i) {
            buttons[i].idCommand = ids[i];
            buttons[i].fsState = TBSTATE_ENABLED;
            // The check style gives the button a pressed look for its checked state, which the
            // check tests set through the map.
            buttons[i].fsStyle = BTNS_CHECK;
            // -1 means no text. The zero left by the initialiser would name the first string of
            // the toolbar.
            buttons[i].iString = -1;
        }
        SendMessageW(m_tb, TB_ADDBUTTONSW, 3, reinterpret_cast<LPARAM>(buttons));
        m_frame.m_hWndToolBar = m_tb;
        // Registers the window with the update map, and UIUpdateToolBar writes to the toolbars
        // registered this way. Setting m_hWndToolBar alone tells only the frame.
        m_frame.UIAddToolBar(m_tb);

        m_popup = CreatePopupMenu();
        AppendMenuW(m_popup, MF_STRING, kOpen, u"&Open");
        AppendMenuW(m_popup, MF_STRING, kSave, u"&Save");
        AppendMenuW(m_popup, MF_STRING, kRename, u"&Rename");
        Pump();
    }
    void TearDown() override {
        // The popup is not attached to a window, so no window destroys it along with itself.
        DestroyMenu(m_popup);
        // The handle is null if SetUp stopped at its ASSERT, because TearDown runs even then.
        if (m_frame.m_hWnd != nullptr)
            m_frame.DestroyWindow();
        GuiTest::TearDown();
    }

    UINT MenuState(int id) {
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_STATE;
        EXPECT_TRUE(GetMenuItemInfoW(m_popup, id, FALSE, &mii));
        return mii.fState;
    }
    std::u16string MenuText(int id) {
        char16_t buf[64]{};
        GetMenuStringW(m_popup, id, buf, 64, MF_BYCOMMAND);
        return buf;
    }
    int ButtonState(int id) { return static_cast<int>(SendMessageW(m_tb, TB_GETSTATE, id, 0)); }
    // Sends the message a menu sends to its owner before it shows, without showing one. The states
    // can then be read from the menu without entering its modal loop.
    void OpenMenu() { SendMessageW(m_frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m_popup), 0); }

    CUiFrame m_frame;
    HWND m_tb = nullptr;
    HMENU m_popup = nullptr;
};

TEST_F(AtlUpdateUI, DisablingGreysTheButtonAndTheMenuItem) {
    EXPECT_TRUE(m_frame.UIEnable(kOpen, FALSE));
    // Only recorded until the toolbar is updated and the menu opens.
    EXPECT_EQ(TBSTATE_ENABLED, ButtonState(kOpen));
    EXPECT_EQ(0u, MenuState(kOpen) & MFS_GRAYED);
    // UIGetState answers from the map and so shows the change at once, while the button and the
    // item still have their old state.
    EXPECT_EQ(static_cast<DWORD>(WTL::UPDUI_DISABLED), m_frame.UIGetState(kOpen));

    m_frame.UIUpdateToolBar();
    EXPECT_EQ(0, ButtonState(kOpen) & TBSTATE_ENABLED);
    EXPECT_EQ(TBSTATE_ENABLED, ButtonState(kSave)) << "the other buttons keep their state";
    OpenMenu();
    // The count shows that the frame's own handler ran, and the greyed item below that the chained
    // one ran after it.
    EXPECT_EQ(1, m_frame.m_popups);
    EXPECT_EQ(MFS_GRAYED, MenuState(kOpen) & MFS_GRAYED);
    EXPECT_EQ(0u, MenuState(kSave) & MFS_GRAYED);

    // Enabled again, both follow.
    m_frame.UIEnable(kOpen, TRUE);
    m_frame.UIUpdateToolBar();
    OpenMenu();
    EXPECT_EQ(TBSTATE_ENABLED, ButtonState(kOpen));
    EXPECT_EQ(0u, MenuState(kOpen) & MFS_GRAYED);
}

TEST_F(AtlUpdateUI, AMenuOpenedByTheLayerShowsTheStates) {
    m_frame.UIEnable(kSave, FALSE);
    m_frame.UISetCheck(kOpen, 1);
    // The layer's menu loop asks the owner with WM_INITMENUPOPUP; Escape closes it again.
    m_backend.KeyPress(VK_ESCAPE);
    // With TPM_RETURNCMD the result is the chosen command, and 0 says that none was chosen.
    EXPECT_EQ(0, TrackPopupMenuEx(m_popup, TPM_RETURNCMD, 150, 150, m_frame, nullptr));
    EXPECT_EQ(1, m_frame.m_popups);
    EXPECT_EQ(MFS_GRAYED, MenuState(kSave) & MFS_GRAYED);
    EXPECT_EQ(MFS_CHECKED, MenuState(kOpen) & MFS_CHECKED);
    EXPECT_EQ(0u, MenuState(kRename) & (MFS_GRAYED | MFS_CHECKED));
    Pump();
}

TEST_F(AtlUpdateUI, ChecksRadioDefaultAndText) {
    struct Case {
        int check;
        int button;
        UINT menu;
    };
    // 2 is the undetermined state. The toolbar has a state of its own for it, but a menu item can
    // only be checked, so both 1 and 2 give MFS_CHECKED. 0 comes last to show that a mark already
    // set is taken away again.
    const Case cases[] = {
        {1, TBSTATE_ENABLED | TBSTATE_CHECKED, MFS_CHECKED},
        {2, TBSTATE_ENABLED | TBSTATE_INDETERMINATE, MFS_CHECKED},
        {0, TBSTATE_ENABLED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        m_frame.UISetCheck(kSave, c.check);
        m_frame.UIUpdateToolBar();
        OpenMenu();
        EXPECT_EQ(c.button, ButtonState(kSave));
        EXPECT_EQ(c.menu, MenuState(kSave) & MFS_CHECKED);
    }
    m_frame.UISetRadio(kRename, TRUE);
    m_frame.UISetDefault(kRename, TRUE);
    m_frame.UISetText(kRename, u"Re&name...");
    // One opening carries the radio mark, the default flag and the new text together.
    OpenMenu();
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    // The radio mark is split between two fields: the check is in the state, its round shape in
    // the type. Both have to be fetched.
    mii.fMask = MIIM_STATE | MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(m_popup, kRename, FALSE, &mii));
    EXPECT_EQ(MFS_CHECKED | MFS_DEFAULT, mii.fState & (MFS_CHECKED | MFS_DEFAULT));
    EXPECT_EQ(MFT_RADIOCHECK, mii.fType & MFT_RADIOCHECK);
    EXPECT_EQ(u"Re&name...", MenuText(kRename));
    // A toolbar-only command leaves the menu alone, a menu-only one the toolbar.
    m_frame.UIEnable(kView, FALSE);
    m_frame.UIEnable(kRename, FALSE);
    m_frame.UIUpdateToolBar();
    EXPECT_EQ(0, ButtonState(kView) & TBSTATE_ENABLED);
    OpenMenu();
    EXPECT_EQ(MFS_GRAYED, MenuState(kRename) & MFS_GRAYED);
}

TEST_F(AtlUpdateUI, OnlyPendingStatesReachTheToolbarUnlessForced) {
    m_frame.UIEnable(kOpen, FALSE);
    // This update uses up the pending change, which is why the plain one below has nothing to send
    // and leaves the button as it was altered.
    m_frame.UIUpdateToolBar();
    // The toolbar changed behind the map's back: a plain update leaves it, a forced one mends it.
    SendMessageW(m_tb, TB_ENABLEBUTTON, kOpen, MAKELONG(TRUE, 0));
    m_frame.UIUpdateToolBar();
    EXPECT_EQ(TBSTATE_ENABLED, ButtonState(kOpen));
    m_frame.UIUpdateToolBar(TRUE);
    EXPECT_EQ(0, ButtonState(kOpen) & TBSTATE_ENABLED);
    // Setting the same state again is no change; bForceUpdate makes it pending.
    SendMessageW(m_tb, TB_ENABLEBUTTON, kOpen, MAKELONG(TRUE, 0));
    m_frame.UIEnable(kOpen, FALSE);
    m_frame.UIUpdateToolBar();
    EXPECT_EQ(TBSTATE_ENABLED, ButtonState(kOpen));
    // The third argument marks the state as pending although it has not changed, so even a plain
    // update writes it.
    m_frame.UIEnable(kOpen, FALSE, TRUE);
    m_frame.UIUpdateToolBar();
    EXPECT_EQ(0, ButtonState(kOpen) & TBSTATE_ENABLED);

    // An ID without an entry is refused and not added, so a command has to be listed in the map
    // before its state can be set.
    EXPECT_FALSE(m_frame.UIEnable(999, FALSE)) << "not in the map";
    EXPECT_FALSE(m_frame.UISetText(999, u"x"));
}

TEST_F(AtlUpdateUI, MenuBarItemsFollowOnTheirUpdate) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kBar, u"&Close");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
    // From here the menu belongs to the window and is destroyed with it, the File popup included,
    // so the test frees neither.
    SetMenu(m_frame, bar);
    // The map is given the window and not the menu handle.
    m_frame.UIAddMenuBar(m_frame);
    m_frame.UIEnable(kBar, FALSE);
    m_frame.UISetCheck(kBar, 1);
    // Reads the item anew at each call, so the same lambda serves before and after the update. The
    // mask drops the flags this test does not set.
    auto state = [&] {
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_STATE;
        EXPECT_TRUE(GetMenuItemInfoW(file, kBar, FALSE, &mii));
        return mii.fState & (MFS_GRAYED | MFS_CHECKED);
    };
    EXPECT_EQ(0u, state());
    // FALSE keeps it a plain update, enough because both changes are pending. TRUE asks for the
    // window's main menu.
    m_frame.UIUpdateMenuBar(FALSE, TRUE);
    EXPECT_EQ(MFS_GRAYED | MFS_CHECKED, state());
}

TEST_F(AtlUpdateUI, StatusBarAndChildWindows) {
    ASSERT_TRUE(m_frame.CreateSimpleStatusBar(u"Ready"));
    m_frame.UIAddStatusBar(m_frame.m_hWndStatusBar);
    // A plain static control serves as the container. The check box is its child and not the
    // frame's, so it can be found by its ID only through the container registered below.
    HWND dlg = CreateWindowExW(0, u"Static", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, m_frame, nullptr,
                               nullptr, nullptr);
    HWND check =
        CreateWindowExW(0, u"Button", u"Old", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 80, 20, dlg,
                        reinterpret_cast<HMENU>(static_cast<intptr_t>(kButton)), nullptr, nullptr);
    m_frame.UIAddChildWindowContainer(dlg);

    m_frame.UISetText(kPane, u"Connected");
    // As with the toolbar, the text is only recorded until the status bar is updated.
    EXPECT_EQ(u"Ready", WTL::CStatusBarCtrl(m_frame.m_hWndStatusBar).GetText(0));
    m_frame.UIUpdateStatusBar();
    EXPECT_EQ(u"Connected", WTL::CStatusBarCtrl(m_frame.m_hWndStatusBar).GetText(0));

    m_frame.UIEnable(kButton, FALSE);
    m_frame.UISetCheck(kButton, 1);
    m_frame.UISetText(kButton, u"New");
    // One update carries all three changes to the control: disabled, checked and renamed.
    m_frame.UIUpdateChildWindows();
    EXPECT_FALSE(IsWindowEnabled(check));
    EXPECT_EQ(BST_CHECKED, SendMessageW(check, BM_GETCHECK, 0, 0));
    EXPECT_EQ(u"New", CWindow(check).GetWindowText());
}

} // namespace
} // namespace NER::gui::test
