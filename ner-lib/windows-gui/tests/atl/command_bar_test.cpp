// CCommandBarCtrl: a button per top-level item; a click opens the item's popup, the arrows move
// to the neighbours' popups, F10 and mnemonics reach the bar from the keyboard, and a popup the
// keyboard opens starts on its first item as a window's own menu bar's does.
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
        {"right on an item with a sub-menu opens it, on a plain one moves on to a popup on its first item",
         0,
         {VK_DOWN, VK_DOWN, VK_RIGHT, VK_RIGHT, VK_RETURN},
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

// A popup the keyboard opens starts on its first item, a separator passed over and a greyed item
// not, as a window's own menu bar's popup does; one the mouse opens starts on none, and so does
// one the mouse moves to from another. It is the item Down selects first in a popup that has
// none, so a count of Downs reaches the same item whichever way the popup came.
TEST_F(AtlCommandBar, APopupTheKeyboardOpensStartsOnItsFirstItemOneTheMouseOpensOnNone) {
    // Tools has a separator first, Window a greyed item first; Help is there to wrap round to.
    auto makeMenu = [] {
        HMENU bar = CreateMenu();
        HMENU tools = CreatePopupMenu();
        AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(tools, MF_STRING, 401, u"&Paint");
        AppendMenuW(tools, MF_STRING, 402, u"&Zoom");
        HMENU window = CreatePopupMenu();
        AppendMenuW(window, MF_STRING | MF_GRAYED, 501, u"&Tile");
        AppendMenuW(window, MF_STRING, 502, u"&Cascade");
        HMENU help = CreatePopupMenu();
        AppendMenuW(help, MF_STRING, 601, u"&About");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), u"&Tools");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(window), u"&Window");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), u"&Help");
        return bar;
    };
    HMENU menu = makeMenu();
    m_bar.AttachMenu(menu);
    HWND focus = MakeChild(m_top, "focus", 5, RECT{10, 40, 200, 80});
    HWND classic = nullptr;

    // The item the open popup has selected, as its owner hears it.
    std::string selected;
    Handlers()[WM_INITMENUPOPUP] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        selected = "none";
        r = 0;
        return true;
    };
    Handlers()[WM_MENUSELECT] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        bool closed = HIWORD(wp) == 0xFFFF && lp == 0;
        if (!closed && (classic == nullptr || reinterpret_cast<HMENU>(lp) != GetMenu(classic)))
            selected = std::to_string(LOWORD(wp)) + ((HIWORD(wp) & MF_GRAYED) ? " greyed" : "");
        r = 0;
        return true;
    };
    const char16_t letters[] = {u't', u'w', u'h'};
    auto filterKey = [&](UINT message, WPARAM key) {
        MSG m{m_top, message, key, 0, 0, {0, 0}};
        return m_bar.PreTranslateMessage(&m);
    };
    auto barKey = [&](UINT vk) { m_bar.SendMessage(WM_KEYDOWN, vk, 0); };
    // F10 gives the bar the keyboard on its first button; Right walks to the i-th.
    auto f10To = [&](int i) {
        filterKey(WM_SYSKEYDOWN, VK_F10);
        for (int k = 0; k < i; ++k)
            barKey(VK_RIGHT);
    };
    auto altLetter = [&](int i) {
        m_backend.Key(VK_MENU, true);
        m_backend.KeyPress(static_cast<UINT>(letters[i] - u'a' + 'A'), std::u16string(1, letters[i]));
        m_backend.Key(VK_MENU, false);
        Pump();
    };
    auto step = [&](std::function<void()> f) { m_script.push_back(std::move(f)); };
    // A key posted to the thread, which no window takes and a frame's filter might.
    auto keyLeft = [] {
        MSG m{};
        return PeekMessageW(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), WM_KEYDOWN, WM_KEYDOWN,
                            PM_NOREMOVE) != FALSE;
    };
    auto keyStep = [&](UINT vk) { step([this, vk] { m_backend.KeyPress(vk); }); };

    struct Row {
        const char* name;
        bool keyboard;
        std::function<void(int)> open; // opens the i-th popup, or a neighbour's
        std::function<void(int)> lead; // the loop's steps from there to the i-th popup
    };
    const Row rows[] = {
        {"a click on its button", false, [&](int i) { ClickButton(i); }, nullptr},
        {"F10, Down", true,
         [&](int i) {
             f10To(i);
             barKey(VK_DOWN);
         },
         nullptr},
        {"F10, Up", true,
         [&](int i) {
             f10To(i);
             barKey(VK_UP);
         },
         nullptr},
        {"F10, Enter", true,
         [&](int i) {
             f10To(i);
             barKey(VK_RETURN);
         },
         nullptr},
        {"F10, its letter", true,
         [&](int i) {
             f10To(0);
             m_bar.SendMessage(WM_CHAR, letters[i], 0);
         },
         nullptr},
        {"Alt let go alone in the frame's filter, Down", true,
         [&](int i) {
             filterKey(WM_SYSKEYDOWN, VK_MENU);
             filterKey(WM_SYSKEYUP, VK_MENU);
             for (int k = 0; k < i; ++k)
                 barKey(VK_RIGHT);
             barKey(VK_DOWN);
         },
         nullptr},
        {"Alt with its letter in the frame's filter", true, [&](int i) { filterKey(WM_SYSCHAR, letters[i]); },
         nullptr},
        {"Alt let go alone through the default window procedure, Down", true,
         [&](int i) {
             SetFocus(focus);
             m_backend.KeyPress(VK_MENU);
             Pump();
             for (int k = 0; k < i; ++k)
                 m_backend.KeyPress(VK_RIGHT);
             m_backend.KeyPress(VK_DOWN);
             Pump();
         },
         nullptr},
        {"Alt with its letter through the default window procedure", true,
         [&](int i) {
             SetFocus(focus);
             altLetter(i);
         },
         nullptr},
        {"Right from the popup before it, opened by a click", true, [&](int i) { ClickButton((i + 2) % 3); },
         [&](int) { keyStep(VK_RIGHT); }},
        {"Left from the popup after it, opened by a click", true, [&](int i) { ClickButton((i + 1) % 3); },
         [&](int) { keyStep(VK_LEFT); }},
        {"the mouse onto its button from a popup the keyboard opened", false,
         [&](int i) { filterKey(WM_SYSCHAR, letters[(i + 1) % 3]); },
         [&](int i) {
             step([this, i] {
                 POINT p = ButtonCenter(i);
                 m_backend.MouseMove(p.x, p.y);
             });
         }},
    };
    // Per popup: what the keyboard starts on and what Enter then chooses.
    struct Want {
        const char* popup;
        const char* first;
        const char* command;
    };
    const Want wants[] = {{"Tools", "401", "command 401"}, {"Window", "501 greyed", ""}};

    // Runs a way of opening the i-th popup: the popup's first idle reads its selection and
    // presses Enter, the next presses Escape.
    std::string atOpen;
    auto run = [&](const Row& r, int i) {
        m_log.clear();
        m_script.clear();
        m_ranOut = false;
        selected = atOpen = "not opened";
        if (r.lead)
            r.lead(i);
        step([&] {
            atOpen = selected;
            m_backend.KeyPress(VK_RETURN);
        });
        keyStep(VK_ESCAPE);
        r.open(i);
        Pump();
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 2; ++i) {
            const Want& w = wants[i];
            SCOPED_TRACE(std::string(r.name) + ", " + w.popup);
            run(r, i);
            EXPECT_EQ(r.keyboard ? w.first : "none", atOpen);
            std::string command = m_log.empty() ? "" : m_log.back();
            EXPECT_EQ(r.keyboard ? w.command : "", command) << Join(m_log);
            EXPECT_FALSE(m_ranOut) << "the popup did not close";
            EXPECT_EQ(-1, m_bar.GetOpenPopup());
            EXPECT_FALSE(keyLeft()) << "a key was left in the queue";
            if (m_bar.m_bKeyboard)
                barKey(VK_ESCAPE);
            SetFocus(m_top);
        }
    }

    // A window's own menu bar starts on the same items.
    classic = MakeTop("classic", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 150, 650, 450});
    ASSERT_TRUE(SetMenu(classic, makeMenu()));
    SetActiveWindow(classic);
    SetFocus(classic);
    Pump();
    const Row classicRows[] = {
        {"the menu bar: Alt with its letter", true, [&](int i) { altLetter(i); }, nullptr},
        {"the menu bar: Alt, Down", true,
         [&](int) {
             m_backend.KeyPress(VK_MENU);
             Pump();
         },
         [&](int i) {
             for (int k = 0; k < i; ++k)
                 keyStep(VK_RIGHT);
             keyStep(VK_DOWN);
         }},
    };
    for (const Row& r : classicRows) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(r.name) + ", " + wants[i].popup);
            run(r, i);
            EXPECT_EQ(wants[i].first, atOpen);
            // Escape from the bar's item.
            m_backend.KeyPress(VK_ESCAPE);
            Pump();
        }
    }
    HMENU own = GetMenu(classic);
    SetMenu(classic, nullptr);
    DestroyMenu(own);
    DestroyWindow(classic);

    // A popup its parent closes as it opens leaves no Down behind for the frame's loop.
    Handlers()[WM_INITMENUPOPUP] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        EndMenu();
        r = 0;
        return true;
    };
    SetFocus(m_top);
    filterKey(WM_SYSCHAR, u't');
    EXPECT_FALSE(keyLeft()) << "a key was left in the queue";
    Pump();
    m_bar.AttachMenu(m_menu);
    DestroyMenu(menu);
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
    // A letter opens the item it is the mnemonic of, on its first item.
    m_log.clear();
    Keys({VK_RETURN});
    m_bar.SendMessage(WM_CHAR, u'f', 0);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"File", "command 101"}), m_log) << Join(m_log);
    EXPECT_FALSE(m_ranOut);

    // Alt with a mnemonic opens at once; Alt alone enters the bar, Escape leaves it.
    m_log.clear();
    Keys({VK_RETURN});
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
    // Alt with a mnemonic no accelerator took opens its popup on its first item; Enter chooses.
    Keys({VK_RETURN});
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
