// CCommandBarCtrl: a button per top-level item; a click opens the item's popup, the arrows move
// to the neighbours' popups, F10 and mnemonics reach the bar from the keyboard.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-command-bar.h"
#include "windows-gui/atl/atl-gdi.h"

namespace NER::gui::test {
namespace {

class AtlCommandBar : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_POPUP | WS_VISIBLE, RECT{100, 100, 600, 400});
        m_menu = CreateMenu();
        m_file = CreatePopupMenu();
        AppendMenuW(m_file, MF_STRING, 101, u"&Open");
        m_recent = CreatePopupMenu();
        AppendMenuW(m_recent, MF_STRING, 111, u"One");
        AppendMenuW(m_file, MF_POPUP, reinterpret_cast<UINT_PTR>(m_recent), u"&Recent");
        AppendMenuW(m_file, MF_STRING, 102, u"E&xit");
        m_edit = CreatePopupMenu();
        AppendMenuW(m_edit, MF_STRING, 201, u"&Copy");
        m_view = CreatePopupMenu();
        AppendMenuW(m_view, MF_STRING, 301, u"&Status");
        AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(m_file), u"&File");
        AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(m_edit), u"&Edit");
        AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(m_view), u"&View");

        Handlers()[WM_INITMENUPOPUP] = [this](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            HMENU m = reinterpret_cast<HMENU>(wp);
            m_log.push_back(m == m_file     ? "File"
                            : m == m_edit   ? "Edit"
                            : m == m_view   ? "View"
                            : m == m_recent ? "Recent"
                                            : "?");
            r = 0;
            return true;
        };
        Handlers()[WM_COMMAND] = [this](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            m_log.push_back("command " + std::to_string(LOWORD(wp)));
            r = 0;
            return true;
        };
        // The popup's loop idles between the steps of the script.
        Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            if (m_script.empty()) {
                m_ranOut = true;
                EndMenu();
            } else {
                auto step = m_script.front();
                m_script.pop_front();
                step();
                PostMessageW(m_top, WM_NULL, 0, 0);
            }
            r = 0;
            return true;
        };

        ASSERT_NE(nullptr, m_bar.Create(m_top, RECT{0, 0, 500, 24}));
        m_bar.AttachMenu(m_menu);
        Pump();
    }
    void TearDown() override {
        if (m_bar.m_hWnd != nullptr)
            m_bar.DestroyWindow();
        DestroyMenu(m_menu);
        GuiTest::TearDown();
    }

    POINT ButtonCenter(int i) {
        RECT r{};
        SendMessageW(m_bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(m_bar, &p);
        return p;
    }
    void Keys(std::initializer_list<UINT> keys) {
        for (UINT k : keys)
            m_script.push_back([this, k] { m_backend.KeyPress(k); });
    }
    void ClickButton(int i) {
        POINT p = ButtonCenter(i);
        m_backend.Click(p.x, p.y);
        Pump();
    }

    HWND m_top = nullptr;
    HMENU m_menu = nullptr, m_file = nullptr, m_recent = nullptr, m_edit = nullptr, m_view = nullptr;
    WTL::CCommandBarCtrl m_bar;
    std::vector<std::string> m_log;
    std::deque<std::function<void()>> m_script;
    bool m_ranOut = false;
};

TEST_F(AtlCommandBar, AButtonPerTopLevelItem) {
    ASSERT_EQ(3, static_cast<int>(SendMessageW(m_bar, TB_BUTTONCOUNT, 0, 0)));
    EXPECT_EQ(u"&Edit", m_bar.GetButtonText(WTL::CCommandBarCtrl::kFirstButtonId + 1));
    EXPECT_EQ(2, m_bar.FindMnemonic(u'V'));
    EXPECT_EQ(0, m_bar.FindMnemonic(u'f'));
    EXPECT_EQ(-1, m_bar.FindMnemonic(u'q'));
}

TEST_F(AtlCommandBar, AClickOpensThePopupAndTheArrowsMoveBetweenPopups) {
    struct Row {
        const char* name;
        int button;
        std::vector<UINT> keys;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {"a click opens, an item is chosen", 1, {VK_DOWN, VK_RETURN}, {"Edit", "command 201"}},
        {"right moves on and wraps round", 1, {VK_RIGHT, VK_RIGHT, VK_ESCAPE}, {"Edit", "View", "File"}},
        {"left wraps round backwards", 0, {VK_LEFT, VK_ESCAPE}, {"File", "View"}},
        {"right on an item with a sub-menu opens it, on a plain one moves on",
         0,
         {VK_DOWN, VK_DOWN, VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN},
         {"File", "Recent", "Edit", "command 201"}},
        {"left in a sub-menu closes only the sub-menu",
         0,
         {VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT, VK_DOWN, VK_RETURN},
         {"File", "Recent", "command 102"}},
    };
    for (const Row& r : rows) {
        m_log.clear();
        m_script.clear();
        m_ranOut = false;
        for (UINT k : r.keys)
            m_script.push_back([this, k] { m_backend.KeyPress(k); });
        ClickButton(r.button);
        Pump();
        EXPECT_EQ(r.log, m_log) << r.name << "\n" << Join(m_log);
        EXPECT_FALSE(m_ranOut) << r.name << ": the keys did not end the menu";
        EXPECT_EQ(-1, m_bar.GetOpenPopup()) << r.name;
    }
}

TEST_F(AtlCommandBar, TheMouseOnAnotherButtonSwitchesPopups) {
    m_script.push_back([this] {
        POINT p = ButtonCenter(2);
        m_backend.MouseMove(p.x, p.y);
    });
    Keys({VK_DOWN, VK_RETURN});
    ClickButton(0);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"File", "View", "command 301"}), m_log) << Join(m_log);
    EXPECT_FALSE(m_ranOut);
}

TEST_F(AtlCommandBar, TheKeyboardReachesTheBarThroughTheMessageFilter) {
    MSG f10{m_top, WM_SYSKEYDOWN, VK_F10, 0, 0, {0, 0}};
    EXPECT_TRUE(m_bar.PreTranslateMessage(&f10));
    EXPECT_EQ(static_cast<HWND>(m_bar), GetFocus());
    EXPECT_EQ(0, m_bar.GetHotItem());
    m_bar.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(1, m_bar.GetHotItem());
    m_bar.SendMessage(WM_KEYDOWN, VK_LEFT, 0);
    m_bar.SendMessage(WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(2, m_bar.GetHotItem());

    // Down opens the hot button's popup; Escape comes back to the bar with it still hot.
    Keys({VK_ESCAPE});
    m_bar.SendMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ((std::vector<std::string>{"View"}), m_log);
    EXPECT_EQ(2, m_bar.GetHotItem());
    // A letter opens the item it is the mnemonic of.
    m_log.clear();
    Keys({VK_DOWN, VK_RETURN});
    m_bar.SendMessage(WM_CHAR, u'f', 0);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"File", "command 101"}), m_log) << Join(m_log);
    EXPECT_FALSE(m_ranOut);

    // Alt with a mnemonic opens at once; Alt alone enters the bar, Escape leaves it.
    m_log.clear();
    Keys({VK_DOWN, VK_RETURN});
    MSG altE{m_top, WM_SYSCHAR, u'e', 0, 0, {0, 0}};
    EXPECT_TRUE(m_bar.PreTranslateMessage(&altE));
    Pump();
    EXPECT_EQ((std::vector<std::string>{"Edit", "command 201"}), m_log) << Join(m_log);
    SetFocus(m_top);
    MSG altDown{m_top, WM_SYSKEYDOWN, VK_MENU, 0, 0, {0, 0}};
    MSG altUp{m_top, WM_SYSKEYUP, VK_MENU, 0, 0, {0, 0}};
    EXPECT_FALSE(m_bar.PreTranslateMessage(&altDown));
    EXPECT_TRUE(m_bar.PreTranslateMessage(&altUp));
    EXPECT_EQ(0, m_bar.GetHotItem());
    m_bar.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(-1, m_bar.GetHotItem());
    EXPECT_EQ(m_top, GetFocus());
}

TEST_F(AtlCommandBar, AFrameThatKeepsItsMessagesStillHandsAltToTheBar) {
    // No message filter: the keys go through the input path to the focus, whose default
    // procedure turns them into the top-level window's SC_KEYMENU.
    HWND focus = MakeChild(m_top, "focus", 5, RECT{10, 40, 200, 80});
    SetFocus(focus);
    Pump();
    m_backend.KeyPress(VK_MENU);
    Pump();
    EXPECT_EQ(static_cast<HWND>(m_bar), GetFocus()) << "Alt let go alone selects the bar";
    EXPECT_EQ(0, m_bar.GetHotItem());
    // The frame's loop takes every key it sees for its own navigation, as a frame that gives
    // its keys to the dialog manager does: the bar's keys still reach the bar.
    auto pumpTakingKeys = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_KEYDOWN || msg.message == WM_CHAR)
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    };
    m_backend.KeyPress(VK_RIGHT);
    pumpTakingKeys();
    EXPECT_EQ(1, m_bar.GetHotItem());
    m_backend.KeyPress(VK_ESCAPE);
    Pump();
    EXPECT_EQ(-1, m_bar.GetHotItem());
    EXPECT_EQ(focus, GetFocus()) << "Escape gives the focus back";
    // Alt with a mnemonic no accelerator took opens its popup; Down and Enter choose.
    Keys({VK_DOWN, VK_RETURN});
    m_backend.Key(VK_MENU, true);
    m_backend.KeyPress('V', u"v");
    m_backend.Key(VK_MENU, false);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"View", "command 301"}), m_log) << Join(m_log);
    // A window with a menu of its own keeps its SC_KEYMENU.
    HMENU own = CreateMenu();
    AppendMenuW(own, MF_STRING, 900, u"&Own");
    SetMenu(m_top, own);
    SetFocus(focus);
    m_backend.KeyPress(VK_MENU);
    m_backend.KeyPress(VK_ESCAPE);
    Pump();
    EXPECT_NE(static_cast<HWND>(m_bar), GetFocus());
    SetMenu(m_top, nullptr);
    DestroyMenu(own);
}

TEST_F(AtlCommandBar, AnOpeningPopupGetsTheImagesOfItsCommands) {
    // A 16 by 16 image: a green square on a magenta ground, the ground masked away.
    HDC screen = GetDC(nullptr);
    WTL::CDC dc;
    dc.CreateCompatibleDC(screen);
    WTL::CBitmap image;
    image.CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HBITMAP old = dc.SelectBitmap(image);
    dc.FillSolidRect(0, 0, 16, 16, RGB(255, 0, 255));
    dc.FillSolidRect(4, 4, 8, 8, RGB(0, 160, 0));
    dc.SelectBitmap(old);
    ASSERT_TRUE(m_bar.AddBitmap(image, 201));
    EXPECT_EQ(1, m_bar.GetImageList().GetImageCount());

    Keys({VK_ESCAPE});
    ClickButton(1);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"Edit"}), m_log);
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_BITMAP;
    ASSERT_TRUE(GetMenuItemInfoW(m_edit, 201, FALSE, &mii));
    ASSERT_NE(nullptr, mii.hbmpItem);
    old = dc.SelectBitmap(mii.hbmpItem);
    EXPECT_EQ(RGB(0, 160, 0), dc.GetPixel(6, 6));
    EXPECT_EQ(GetSysColor(COLOR_MENU), dc.GetPixel(1, 1));
    dc.SelectBitmap(old);
    // Items of other commands keep no bitmap.
    mii.hbmpItem = nullptr;
    ASSERT_TRUE(GetMenuItemInfoW(m_view, 301, FALSE, &mii));
    EXPECT_EQ(nullptr, mii.hbmpItem);
}

} // namespace
} // namespace NER::gui::test
