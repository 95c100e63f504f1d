// Menus: items set and read back, templates, the popup loop driven by keys and the mouse with
// the owner's messages in order, TPM_RETURNCMD and TPM_NONOTIFY, menu mode, the pointer grab,
// and the menu bar in the classic frame.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Copies one char per UTF-16 unit with no real conversion, so it suits ASCII labels such as the
// ones used here; a unit above 0x7F would not come out as the same text.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The owner's menu messages as lines, and a script of input steps the owner runs each time the
// menu loop goes idle (WM_ENTERIDLE); when the script is done the menu is ended, so a loop that
// does not end by itself fails the test instead of hanging it.
class GuiMenus : public GuiTest {
protected:
    // The window is made and pumped before the recorder is installed, so messages caused by
    // creating and showing it do not end up in m_lines.
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 500});
        Pump();
        auto record = [this](HWND, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_lines.push_back(Describe(m, wp, lp));
            r = 0;
            return false;
        };
        // One recorder serves seven messages. A test that puts its own handler in one of these
        // slots replaces the recorder there, so it has to push the Describe line itself if it
        // still wants that message in m_lines.
        for (UINT m : {WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_UNINITMENUPOPUP,
                       WM_MENUSELECT, WM_COMMAND})
            Handlers()[m] = record;
        // This is the motor of the tests. One step runs per idle, so the loop has dealt with the
        // previous step's input, and normally repainted, before the next step looks at the result.
        // The handler must be in place before a loop starts, and with TPM_NONOTIFY it is not
        // called.
        Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            EXPECT_EQ(static_cast<WPARAM>(MSGF_MENU), wp);
            if (m_script.empty()) {
                // The flag stays set once raised; tests that run several loops and look at it
                // after each one clear it themselves between them.
                m_ranOut = true;
                EndMenu();
            } else {
                auto step = m_script.front();
                // The step is copied and popped before it runs, because a step may itself start a
                // menu loop; left at the front, it would be taken again by that loop's idle.
                m_script.pop_front();
                step();
                // Wakes the loop even when the step gave it nothing to read.
                PostMessageW(m_top, WM_NULL, 0, 0);
            }
            r = 0;
            return true;
        };
    }
    // m_menus holds root menus, since DestroyMenu also destroys the sub-menus attached to them.
    // Adding an attached sub-menu here would destroy it twice.
    void TearDown() override {
        for (HMENU m : m_menus)
            DestroyMenu(m);
        GuiTest::TearDown();
    }

    // Turns a message into the text that expected lists are compared with. Handles differ from run
    // to run, so menus appear under the name given to Named; a null handle reads "0" and an
    // unnamed one "?".
    std::string Describe(UINT m, WPARAM wp, LPARAM lp) {
        // The returns have to agree on one deduced type, which is why the literals are wrapped in
        // std::string. The search is linear and the first entry for a handle wins.
        auto name = [this](LPARAM h) {
            for (auto& [menu, n] : m_names)
                if (reinterpret_cast<LPARAM>(menu) == h)
                    return n;
            return h == 0 ? std::string("0") : std::string("?");
        };
        char buf[160];
        switch (m) {
        case WM_ENTERMENULOOP:
            return "WM_ENTERMENULOOP " + std::to_string(wp);
        case WM_EXITMENULOOP:
            return "WM_EXITMENULOOP " + std::to_string(wp);
        case WM_INITMENU:
            return "WM_INITMENU " + name(static_cast<LPARAM>(wp));
        case WM_INITMENUPOPUP:
            // The low word is the position of the item that opens the popup, 0 for a popup opened
            // directly; the high word, which marks a window menu, is left out of the line.
            return "WM_INITMENUPOPUP " + name(static_cast<LPARAM>(wp)) + " " + std::to_string(LOWORD(lp));
        case WM_UNINITMENUPOPUP:
            return "WM_UNINITMENUPOPUP " + name(static_cast<LPARAM>(wp));
        case WM_MENUSELECT:
            // The low word is the command of a plain item but the index of an item with a
            // sub-menu, so Two reads "202 0x0080 recent" while Recent reads "3 0x0090 root". Flags
            // 0xffff with a null menu mean that the menu has closed.
            snprintf(buf, sizeof buf, "WM_MENUSELECT %u 0x%04x %s", LOWORD(wp), HIWORD(wp), name(lp).c_str());
            return buf;
        case WM_COMMAND:
            snprintf(buf, sizeof buf, "WM_COMMAND %u %u", LOWORD(wp), HIWORD(wp));
            return buf;
        default:
            return "?";
        }
    }

    // Returns the handle it was given so that it can wrap the call that creates the menu. Naming
    // does not register the menu for destruction.
    HMENU Named(HMENU m, const std::string& name) {
        m_names.emplace_back(m, name);
        return m;
    }

    // File-like popup: Open, a greyed Save, a separator, Recent (One, Two), Alpha and Another
    // sharing a mnemonic, Exit.
    HMENU MakeSample() {
        // Tests rely on the positions as well as the commands: Open 0, Save 1, separator 2, Recent
        // 3, Alpha 4, Another 5, Exit 6. Adding or moving an item changes the keyboard table, the
        // mouse tests and the WM_MENUCHAR reply, which names position 6.
        HMENU root = Named(CreatePopupMenu(), "root");
        HMENU recent = Named(CreatePopupMenu(), "recent");
        AppendMenuW(recent, MF_STRING, 201, u"&One");
        AppendMenuW(recent, MF_STRING, 202, u"&Two");
        AppendMenuW(root, MF_STRING, 101, u"&Open\tCtrl+O");
        AppendMenuW(root, MF_STRING | MF_GRAYED, 102, u"&Save");
        AppendMenuW(root, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"&Recent");
        AppendMenuW(root, MF_STRING, 105, u"&Alpha");
        AppendMenuW(root, MF_STRING, 106, u"&Another");
        AppendMenuW(root, MF_STRING | MF_CHECKED, 103, u"E&xit");
        // Recent is not registered here: it is attached to root and goes with it.
        m_menus.push_back(root);
        return root;
    }

    // Queues one step per key, so each key arrives at its own idle. Virtual key codes of letters
    // equal 'A' to 'Z', so 'R' is sent with the text "r", while keys such as VK_DOWN lie outside
    // that range and carry no text.
    void Keys(std::initializer_list<UINT> keys) {
        for (UINT k : keys) {
            std::u16string text;
            if (k >= 'A' && k <= 'Z')
                text.push_back(static_cast<char16_t>(k - 'A' + 'a'));
            // k and text are captured by value because the step runs long after this function has
            // returned.
            m_script.push_back([this, k, text] { m_backend.KeyPress(k, text); });
        }
    }

    // Counts what the backend shows rather than what the menu code believes, so a popup left on
    // screen after a loop is noticed. It counts visible popup surfaces without regard to their
    // owner.
    int PopupSurfaces() {
        int n = 0;
        for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
            CNerHeadlessBackend::Surface s;
            if (m_backend.GetSurface(id, s) && s.desc.kind == NerSurfaceKind::Popup && s.visible)
                ++n;
        }
        return n;
    }

    HWND m_top = nullptr;
    std::vector<std::string> m_lines;
    // Steps run front first. Many capture a test's locals by reference, so they must have run, or
    // been cleared, before those locals go out of scope; a step left over would run in the next
    // loop.
    std::deque<std::function<void()>> m_script;
    bool m_ranOut = false;
    std::vector<std::pair<HMENU, std::string>> m_names;
    // Roots that TearDown destroys. A menu that a test destroys itself must not be listed.
    std::vector<HMENU> m_menus;
};

TEST_F(GuiMenus, ItemsReadBackAsTheyWereSet) {
    HMENU m = MakeSample();
    HBITMAP bmp = CreateBitmap(16, 16, 1, 32, nullptr);
    MENUITEMINFOW set{};
    set.cbSize = sizeof set;
    set.fMask = MIIM_BITMAP | MIIM_DATA | MIIM_STATE;
    set.hbmpItem = bmp;
    set.dwItemData = 77;
    set.fState = MFS_CHECKED | MFS_DISABLED;
    // FALSE means the item is found by its command, 101; the read below passes TRUE and finds the
    // same item by position 0, so both ways of addressing are exercised.
    ASSERT_TRUE(SetMenuItemInfoW(m, 101, FALSE, &set));

    char16_t text[64];
    MENUITEMINFOW got{};
    got.cbSize = sizeof got;
    got.fMask = MIIM_BITMAP | MIIM_DATA | MIIM_STATE | MIIM_STRING | MIIM_ID | MIIM_FTYPE;
    got.dwTypeData = text;
    got.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(m, 0, TRUE, &got));
    EXPECT_EQ(bmp, got.hbmpItem);
    EXPECT_EQ(77u, got.dwItemData);
    EXPECT_EQ(MFS_CHECKED | MFS_DISABLED, got.fState);
    EXPECT_EQ(101u, got.wID);
    EXPECT_EQ("&Open\tCtrl+O", Narrow(text)) << "the accelerator text stays with the label";
    // Five characters of "&Open", one tab and six of "Ctrl+O" make 12; the terminator is not
    // counted.
    EXPECT_EQ(12u, got.cch);

    // A short buffer gets what fits; cch tells the whole length.
    got.fMask = MIIM_STRING;
    // On input cch is the buffer size with the terminator, on output the length of the text, so it
    // must be set again before every read. With 4 there is room for "&Op" and the null.
    got.cch = 4;
    ASSERT_TRUE(GetMenuItemInfoW(m, 101, FALSE, &got));
    EXPECT_EQ("&Op", Narrow(text));
    EXPECT_EQ(12u, got.cch);

    struct Row {
        UINT item;
        UINT state;
    } rows[] = {
        {102, MF_GRAYED}, {103, MF_CHECKED}, {105, 0}, {201, 0}, // found in the sub-menu by command
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.state, GetMenuState(m, r.item, MF_BYCOMMAND)) << r.item;
    EXPECT_EQ(static_cast<UINT>(MF_SEPARATOR), GetMenuState(m, 2, MF_BYPOSITION));
    // The sub-menu has two items, so the state is 0x0200 | 0x10 = 0x0210.
    EXPECT_EQ(static_cast<UINT>(MF_POPUP | (2 << 8)), GetMenuState(m, 3, MF_BYPOSITION))
        << "count in the high byte";
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuItemID(m, 3)) << "a sub-menu's item has no command";
    EXPECT_EQ(201u, GetMenuItemID(GetSubMenu(m, 3), 0));

    // CheckMenuItem returns the state from before the call, so MF_CHECKED here and 0 on the next
    // line together show the change.
    EXPECT_EQ(static_cast<DWORD>(MF_CHECKED), CheckMenuItem(m, 103, MF_UNCHECKED));
    EXPECT_EQ(0u, GetMenuState(m, 103, MF_BYCOMMAND));
    EnableMenuItem(m, 102, MF_ENABLED);
    EXPECT_EQ(0u, GetMenuState(m, 102, MF_BYCOMMAND));

    // Inserting by position and by command, and the refusals.
    MENUITEMINFOW ins{};
    ins.cbSize = sizeof ins;
    ins.fMask = MIIM_STRING | MIIM_ID;
    ins.wID = 100;
    ins.dwTypeData = const_cast<char16_t*>(u"&New");
    ASSERT_TRUE(InsertMenuItemW(m, 0, TRUE, &ins));
    EXPECT_EQ(100u, GetMenuItemID(m, 0));
    // Seven items from the sample plus the inserted one.
    EXPECT_EQ(8, GetMenuItemCount(m));
    // A cbSize that fits no form of the structure is refused with ERROR_INVALID_PARAMETER, even
    // though the other fields were good enough a moment ago.
    ins.cbSize = 4;
    EXPECT_FALSE(InsertMenuItemW(m, 0, TRUE, &ins));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, NerGetLastError());
    EXPECT_FALSE(SetMenuItemInfoW(m, 999, FALSE, &set));
    EXPECT_EQ(ERROR_MENU_ITEM_NOT_FOUND, NerGetLastError());
    // A window handle is a live handle of the wrong kind, which is a stronger check than null.
    EXPECT_FALSE(AppendMenuW(reinterpret_cast<HMENU>(m_top), MF_STRING, 1, u"x"));
    EXPECT_EQ(ERROR_INVALID_MENU_HANDLE, NerGetLastError());

    // DeleteMenu takes the sub-menu with it; RemoveMenu would not.
    HMENU recent = GetSubMenu(m, 4);
    ASSERT_TRUE(IsMenu(recent));
    ASSERT_TRUE(DeleteMenu(m, 4, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(recent));
    DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
}

// The classic template: flags, command, text; MF_POPUP items without a command and with their
// items after them; MF_END on each level's last item.
std::vector<unsigned char> Template() {
    // The four zero bytes are the header: a version word of 0 and an offset word of 0, so the
    // items start right after it.
    std::vector<unsigned char> b{0, 0, 0, 0};
    // Writes a 16-bit word low byte first, the order in which the template is read back.
    auto word = [&](WORD w) {
        b.push_back(static_cast<unsigned char>(w & 0xFF));
        b.push_back(static_cast<unsigned char>(w >> 8));
    };
    // Widens ASCII to UTF-16 and ends it with a zero word; an empty string is therefore just the
    // terminator.
    auto text = [&](const char* s) {
        for (; *s; ++s)
            word(static_cast<WORD>(*s));
        word(0);
    };
    // A popup item goes straight from its flags to its text with no command word. The words that
    // follow describe its items until one carries MF_END, here Quit, after which reading returns
    // to the bar's level.
    word(MF_POPUP);
    text("&File");
    word(0);
    word(11);
    text("&Open");
    word(MF_SEPARATOR);
    word(0);
    text("");
    word(MF_END | MF_GRAYED);
    word(12);
    text("&Quit");
    // MF_END here closes the bar's own level, yet About still follows because this last item is
    // also a popup. About then needs an MF_END of its own.
    word(MF_POPUP | MF_END);
    text("&Help");
    word(MF_END);
    word(21);
    text("&About");
    return b;
}

TEST_F(GuiMenus, TemplatesMakeMenusAndDamagedOnesAreRefused) {
    std::vector<unsigned char> t = Template();
    // This call takes a bare pointer and no length, so it cannot be tried with a cut template; the
    // cuts below go through resource entries, which carry a size.
    HMENU m = LoadMenuIndirectW(t.data());
    ASSERT_NE(nullptr, m);
    m_menus.push_back(m);
    ASSERT_EQ(2, GetMenuItemCount(m));
    HMENU file = GetSubMenu(m, 0);
    ASSERT_EQ(3, GetMenuItemCount(file));
    EXPECT_EQ(11u, GetMenuItemID(file, 0));
    EXPECT_EQ(static_cast<UINT>(MF_SEPARATOR), GetMenuState(file, 1, MF_BYPOSITION));
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED), GetMenuState(file, 12, MF_BYCOMMAND));
    EXPECT_EQ(21u, GetMenuItemID(GetSubMenu(m, 1), 0));

    // Through the resources, cut short at every length: each cut is refused, none read past.
    static std::deque<std::vector<unsigned char>> keep;
    static std::deque<NerResourceEntry> entries;
    static std::deque<std::u16string> names;
    // Cuts fall on word boundaries, from the header plus one word up to one word short of the end.
    // The template is 4 + 42 * 2 = 88 bytes, so cut runs from 6 to 86, which makes 41 cuts.
    for (size_t cut = 6; cut < t.size(); cut += 2) {
        keep.emplace_back(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(cut));
        entries.push_back({nullptr, 4, nullptr, 1, keep.back().data(), keep.back().size()});
        // Each cut gets a module name of its own, since the module is looked up by name and a
        // repeated name could find another cut's data.
        std::string n = "menus-cut-" + std::to_string(cut);
        names.push_back(std::u16string(n.begin(), n.end()));
        ASSERT_TRUE(NerRegisterResources(names.back().c_str(), &entries.back(), 1));
        HMENU bad = LoadMenuW(reinterpret_cast<HINSTANCE>(GetModuleHandleW(names.back().c_str())),
                              MAKEINTRESOURCEW(1));
        EXPECT_EQ(nullptr, bad) << "cut at " << cut;
        if (bad != nullptr)
            DestroyMenu(bad);
    }
    // The whole template through the resources.
    keep.push_back(t);
    entries.push_back({nullptr, 4, nullptr, 1, keep.back().data(), keep.back().size()});
    names.push_back(u"menus-whole");
    ASSERT_TRUE(NerRegisterResources(names.back().c_str(), &entries.back(), 1));
    HMENU whole =
        LoadMenuW(reinterpret_cast<HINSTANCE>(GetModuleHandleW(u"menus-whole")), MAKEINTRESOURCEW(1));
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(2, GetMenuItemCount(whole));
    DestroyMenu(whole);
    std::vector<unsigned char> v1 = t;
    // Words are stored low byte first, so this turns the version word from 0 into 1.
    v1[0] = 1;
    EXPECT_EQ(nullptr, LoadMenuIndirectW(v1.data())) << "the extended form is not read";
}

TEST_F(GuiMenus, KeyboardNavigationTable) {
    // "the separator is skipped" goes Open, Save, Recent, Alpha and so gives 105: a greyed item
    // takes the selection, a separator does not. In "Left closes the sub-menu only", R opens
    // Recent on One, Left returns to Recent, Down reaches Alpha and Enter gives 105.
    struct Row {
        const char* name;
        std::initializer_list<UINT> keys;
        UINT cmd;
    } rows[] = {
        {"Down Enter chooses the first item", {VK_DOWN, VK_RETURN}, 101},
        {"Up wraps to the last item", {VK_UP, VK_RETURN}, 103},
        {"a greyed item is never chosen", {VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE}, 0},
        {"the separator is skipped", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 105},
        {"Right opens a sub-menu at its first item",
         {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN},
         202},
        {"a mnemonic opens a sub-menu", {'R', VK_RETURN}, 201},
        {"Left closes the sub-menu only", {'R', VK_LEFT, VK_DOWN, VK_RETURN}, 105},
        {"Escape closes the sub-menu, then the menu", {'R', VK_ESCAPE, VK_ESCAPE}, 0},
        {"a mnemonic chooses its item", {'X'}, 103},
        {"a shared mnemonic moves between its items", {'A', 'A', VK_RETURN}, 106},
        {"mnemonics ignore case and the accelerator text", {'O'}, 101},
        {"Alt ends the menu", {VK_MENU}, 0},
        {"the owner's WM_MENUCHAR may choose an item", {'Z'}, 103},
        {"or close the menu", {'Q'}, 0},
        {"or leave it open", {'J', VK_DOWN, VK_RETURN}, 101},
    };
    // Letters without a mnemonic: Z chooses the item at position 6, Q closes, the rest are ignored.
    std::vector<std::string> asked;
    // The reply packs an item position in the low word and the action in the high word. Position 6
    // is Exit, hence command 103. The comparison is with lower-case letters because Keys sends
    // them so; a reply of 0 lets the loop go on.
    Handlers()[WM_MENUCHAR] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        asked.push_back(std::string(1, static_cast<char>(LOWORD(wp))) + " " + std::to_string(HIWORD(wp)) +
                        (reinterpret_cast<HMENU>(lp) != nullptr ? " menu" : ""));
        WORD ch = LOWORD(wp);
        r = ch == u'z' ? MAKELRESULT(6, MNC_EXECUTE) : ch == u'q' ? MAKELRESULT(0, MNC_CLOSE) : 0;
        return true;
    };
    // One menu serves the whole table, so a row must not alter it.
    HMENU m = MakeSample();
    for (const Row& r : rows) {
        // A row may finish before its steps are used up, and a left-over key would then start the
        // next row; the sticky flag needs the same reset.
        m_script.clear();
        m_ranOut = false;
        Keys(r.keys);
        // With TPM_RETURNCMD the BOOL result carries the chosen command, or 0 when nothing was
        // chosen.
        UINT cmd = static_cast<UINT>(TrackPopupMenuEx(m, TPM_RETURNCMD, 150, 150, m_top, nullptr));
        EXPECT_EQ(r.cmd, cmd) << r.name;
        EXPECT_FALSE(m_ranOut) << r.name << ": the keys did not end the menu";
        EXPECT_EQ(0, PopupSurfaces()) << r.name;
        // Drains what the row left in the queue, such as the WM_NULL posted after a step, so that
        // the next loop starts without it.
        Pump();
    }
    // Mnemonics that match an item never reach the owner, so three rows of the table ask. The 16
    // is MF_POPUP, telling the owner that the menu is a popup and not a bar.
    EXPECT_EQ(Join({"z 16 menu", "q 16 menu", "j 16 menu"}), Join(asked)) << "asked with MF_POPUP";
}

TEST_F(GuiMenus, OwnerHearsTheLoopInOrderAndTheCommandIsPosted) {
    HMENU m = MakeSample();
    std::vector<std::string> atInit;
    // Replaces the recorder for this message, so the line is pushed by hand to keep its place in
    // the order.
    Handlers()[WM_INITMENUPOPUP] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        m_lines.push_back(Describe(WM_INITMENUPOPUP, wp, lp));
        // Before the popup shows, in menu mode with the owner.
        GUITHREADINFO gti{};
        gti.cbSize = sizeof gti;
        GetGUIThreadInfo(0, &gti);
        // The count is taken while the message is being handled: 0 for root, and 1 for recent,
        // when root is already visible and the sub-menu is not.
        atInit.push_back(std::to_string(PopupSurfaces()) + " " + std::to_string(gti.flags) + " " +
                         (gti.hwndMenuOwner == m_top ? "owner" : "other"));
        r = 0;
        return true;
    };
    // R opens Recent on One, Down moves to Two and Enter chooses 202. The expected WM_MENUSELECT
    // lines follow those three steps.
    Keys({'R', VK_DOWN, VK_RETURN});
    EXPECT_EQ(TRUE, TrackPopupMenu(m, 0, 150, 150, 0, m_top, nullptr));
    EXPECT_FALSE(m_ranOut);
    // The inner popup is closed before the outer one, and the closing WM_MENUSELECT comes after
    // both. The 1 on the loop messages marks a tracked popup; a bar's loop gives 0.
    std::vector<std::string> expected{
        "WM_ENTERMENULOOP 1",
        "WM_INITMENU root",
        "WM_INITMENUPOPUP root 0",
        "WM_MENUSELECT 3 0x0090 root", // Recent: its index, MF_HILITE | MF_POPUP
        "WM_INITMENUPOPUP recent 3",
        "WM_MENUSELECT 201 0x0080 recent",
        "WM_MENUSELECT 202 0x0080 recent",
        "WM_UNINITMENUPOPUP recent",
        "WM_UNINITMENUPOPUP root",
        "WM_MENUSELECT 0 0xffff 0",
        "WM_EXITMENULOOP 1",
    };
    EXPECT_EQ(Join(expected), Join(m_lines));
    std::string inMode = std::to_string(GUI_INMENUMODE | GUI_POPUPMENUMODE);
    EXPECT_EQ(Join({"0 " + inMode + " owner", "1 " + inMode + " owner"}), Join(atInit))
        << "no popup of its own shows before WM_INITMENUPOPUP";
    // Separates what was sent during the loop from what was only posted: a WM_COMMAND sent
    // directly would already have been in the list compared above.
    m_lines.clear();
    Pump();
    EXPECT_EQ(Join({"WM_COMMAND 202 0"}), Join(m_lines)) << "posted after the loop";

    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    ASSERT_TRUE(GetGUIThreadInfo(0, &gti));
    EXPECT_EQ(0u, gti.flags & GUI_INMENUMODE);
    EXPECT_EQ(nullptr, gti.hwndMenuOwner);
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_EQ(0u, m_backend.GetPointerGrab()) << "no grab is left";
    // The pointer grab would also read 0 if it had never been taken; the count shows that the loop
    // did take it.
    EXPECT_GE(m_backend.GetPointerGrabCount(), 1);
}

TEST_F(GuiMenus, ItemsAddedInInitMenuPopupShowAndCanBeChosen) {
    HMENU m = Named(CreatePopupMenu(), "root");
    m_menus.push_back(m);
    AppendMenuW(m, MF_STRING, 1, u"&First");
    RECT popup{}, late{};
    // wp is the menu about to be shown. Adding to it here must still affect the layout, because
    // programs fill their menus at this point.
    Handlers()[WM_INITMENUPOPUP] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        AppendMenuW(reinterpret_cast<HMENU>(wp), MF_STRING, 2, u"&Late");
        r = 0;
        return true;
    };
    // Both rectangles are read while the popup is open; after the loop there would be no popup to
    // measure.
    m_script.push_back([&] {
        for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
            CNerHeadlessBackend::Surface s;
            if (m_backend.GetSurface(id, s) && s.desc.kind == NerSurfaceKind::Popup)
                popup = s.rect;
        }
        EXPECT_TRUE(GetMenuItemRect(m_top, m, 1, &late));
        m_backend.KeyPress('L', u"l");
    });
    EXPECT_EQ(2, TrackPopupMenuEx(m, TPM_RETURNCMD, 10, 10, m_top, nullptr));
    // The last row ends three pixels above the popup's lower edge. Had the popup been sized for
    // First alone, Late would lie below that edge and the numbers would not meet.
    EXPECT_EQ(popup.bottom - 3, late.bottom) << "the popup was laid out with the late item";
}

TEST_F(GuiMenus, ReturnCmdAndNoNotifyChangeWhatTheOwnerGets) {
    HMENU m = MakeSample();
    struct Row {
        UINT flags;
        BOOL result;
        bool notified;
        bool posted;
    } rows[] = {
        {0, TRUE, true, true},
        {TPM_RETURNCMD, 101, true, false},
        {TPM_NONOTIFY, TRUE, false, true},
        {TPM_RETURNCMD | TPM_NONOTIFY, 101, false, false},
    };
    for (const Row& r : rows) {
        m_lines.clear();
        // Without notifications there is no WM_ENTERIDLE to run a script: the keys wait first.
        m_backend.KeyPress(VK_DOWN);
        m_backend.KeyPress(VK_RETURN);
        EXPECT_EQ(r.result, TrackPopupMenuEx(m, r.flags, 150, 150, m_top, nullptr)) << r.flags;
        // Checks that owner messages came, not which ones. The list is then cleared so that the
        // pump shows just what was posted.
        EXPECT_EQ(r.notified, !m_lines.empty()) << r.flags;
        m_lines.clear();
        Pump();
        // TPM_NONOTIFY silences the loop's messages but not the command: WM_COMMAND is withheld by
        // TPM_RETURNCMD alone. Join ends each line with a newline, and an empty list gives an
        // empty string.
        EXPECT_EQ(r.posted ? "WM_COMMAND 101 0\n" : "", Join(m_lines)) << r.flags;
    }
}

TEST_F(GuiMenus, TheMouseChoosesAndAClickOutsideDismisses) {
    HMENU m = MakeSample();
    // The middle of an item of the open popup, in screen coordinates.
    auto at = [&](HMENU menu, UINT index) {
        RECT r{};
        EXPECT_TRUE(GetMenuItemRect(m_top, menu, index, &r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    m_script.push_back([&] {
        POINT p = at(m, 0);
        m_backend.MouseMove(p.x, p.y);
    });
    m_script.push_back([&] {
        POINT p = at(m, 0);
        m_backend.Click(p.x, p.y);
    });
    EXPECT_EQ(101, TrackPopupMenuEx(m, TPM_RETURNCMD, 200, 200, m_top, nullptr));
    EXPECT_FALSE(m_ranOut);

    // Over Recent its sub-menu opens; a click far off ends everything.
    m_script.push_back([&] {
        POINT p = at(m, 3);
        m_backend.MouseMove(p.x, p.y);
    });
    // Hovering in the step before must have opened the sub-menu by now, so root and recent make
    // two. The point (900,900) lies outside the popups and also outside the owner window, which
    // ends at (600,500).
    m_script.push_back([&] {
        EXPECT_EQ(2, PopupSurfaces());
        m_backend.Click(900, 900);
    });
    EXPECT_EQ(0, TrackPopupMenuEx(m, TPM_RETURNCMD, 200, 200, m_top, nullptr));
    EXPECT_FALSE(m_ranOut);
    EXPECT_EQ(0, PopupSurfaces());
    EXPECT_EQ(0u, m_backend.GetPointerGrab());

    // The greyed item and the right button choose nothing (the script runs out), the right
    // button does with TPM_RIGHTBUTTON.
    struct Row {
        UINT index;
        NerMouseButton button;
        UINT flags;
        BOOL result;
    } rows[] = {
        {1, NerMouseButton::Left, 0, 0},
        {0, NerMouseButton::Right, 0, 0},
        {0, NerMouseButton::Right, TPM_RIGHTBUTTON, 101},
    };
    // A row that expects 0 must leave the menu open after its click. The proof is that the script
    // then runs out and the idle handler ends the loop, so m_ranOut is expected to be true exactly
    // when the result is 0.
    for (const Row& r : rows) {
        m_ranOut = false;
        m_script.push_back([&] {
            POINT p = at(m, r.index);
            // Rows click the same spot again, so the clock is moved on by a second to keep their
            // clicks apart in time.
            m_backend.AdvanceClock(1000);
            m_backend.Click(p.x, p.y, r.button);
        });
        EXPECT_EQ(r.result, TrackPopupMenuEx(m, TPM_RETURNCMD | r.flags, 200, 200, m_top, nullptr))
            << r.index;
        EXPECT_EQ(r.result == 0, m_ranOut);
    }
}

// The table below stores a pointer to this rectangle, so it needs an address that outlives the
// initializer.
constexpr RECT kButton{250, 250, 400, 350};

TEST_F(GuiMenus, PopupsStayOnTheMonitorAndFollowTheAlignment) {
    HMENU m = MakeSample();
    // Popup sizes depend on the font, so "right" and "corner" are keywords for the checks below,
    // while the other rows give exact coordinates. With the button excluded, (300,300) falls
    // inside it: by default the popup keeps its top and moves right to x = 400, with TPM_VERTICAL
    // it keeps its left and moves down to y = 350.
    struct Row {
        POINT at;
        UINT flags;
        const char* where; // left,top of the popup
        const RECT* exclude = nullptr;
    } rows[] = {
        {{300, 300}, 0, "300,300"},
        {{1270, 300}, 0, "right"}, // pushed back inside the monitor's right edge
        {{300, 300}, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, "corner"},
        {{300, 300}, 0, "400,300", &kButton}, // kept off a button from (250,250) to (400,350)
        {{300, 300}, TPM_VERTICAL, "300,350", &kButton},
    };
    for (const Row& r : rows) {
        // Reset for every row, so that a popup that never appeared leaves zeros and fails the
        // check instead of passing on the previous row's rectangle.
        RECT seen{};
        m_script.push_back([&] {
            for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
                CNerHeadlessBackend::Surface s;
                if (m_backend.GetSurface(id, s) && s.desc.kind == NerSurfaceKind::Popup)
                    seen = s.rect;
            }
            m_backend.KeyPress(VK_ESCAPE);
        });
        // The empty rectangle is a filler: without an exclusion the call below passes null instead
        // of params.
        TPMPARAMS params{sizeof params, r.exclude != nullptr ? *r.exclude : RECT{}};
        TrackPopupMenuEx(m, r.flags | TPM_RETURNCMD, r.at.x, r.at.y, m_top,
                         r.exclude != nullptr ? &params : nullptr);
        std::string where = std::to_string(seen.left) + "," + std::to_string(seen.top);
        if (std::string(r.where) == "right")
            EXPECT_EQ(1280, seen.right) << where;
        else if (std::string(r.where) == "corner")
            EXPECT_TRUE(seen.right == 300 && seen.bottom == 300) << where;
        else
            EXPECT_EQ(r.where, where);
    }
}

TEST_F(GuiMenus, OneLoopAtATimeUnlessRecursive) {
    HMENU m = MakeSample();
    // Neither TRUE nor FALSE, so the check below also fails if the step never ran.
    BOOL inner = -1;
    m_script.push_back([&] {
        // The inner call lacks TPM_RECURSE and must return at once. If it did start a loop, that
        // loop would find the script empty and end itself.
        inner = TrackPopupMenuEx(m, TPM_RETURNCMD, 10, 10, m_top, nullptr);
        m_backend.KeyPress(VK_ESCAPE);
    });
    TrackPopupMenuEx(m, TPM_RETURNCMD, 150, 150, m_top, nullptr);
    EXPECT_EQ(FALSE, inner);
    EXPECT_FALSE(TrackPopupMenuEx(reinterpret_cast<HMENU>(m_top), 0, 0, 0, m_top, nullptr));
    EXPECT_EQ(ERROR_INVALID_MENU_HANDLE, NerGetLastError());
}

// What a popup paints: the highlight on the selected row, the menu colour elsewhere, the
// accelerator text at the right of its row only, a 32-bit item bitmap blended by its alpha.
TEST_F(GuiMenus, APopupPaintsItsRowsInTheClassicLook) {
    HMENU m = Named(CreatePopupMenu(), "root");
    m_menus.push_back(m);
    // 16 x 16, top-down: the left half opaque red, the right half transparent.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 16;
    // A negative height makes the rows run from the top down, so index y * 16 + x below matches
    // the picture as seen.
    bi.bmiHeader.biHeight = -16;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, bmp);
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px[y * 16 + x] = x < 8 ? 0xFFFF0000u : 0x00000000u;
    AppendMenuW(m, MF_STRING, 1, u"&Open\tCtrl+O");
    AppendMenuW(m, MF_STRING, 2, u"&Plain");
    // AppendMenuW sets a text or a bitmap, not both, so the picture item goes in through
    // MENUITEMINFOW.
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING | MIIM_ID | MIIM_BITMAP;
    mi.wID = 3;
    mi.dwTypeData = const_cast<char16_t*>(u"&Picture");
    mi.hbmpItem = bmp;
    InsertMenuItemW(m, 2, TRUE, &mi);

    COLORREF menu = GetSysColor(COLOR_MENU), highlight = GetSysColor(COLOR_HIGHLIGHT);
    std::vector<std::string> seen;
    // Selecting and looking are two steps because the highlight is painted by the loop between
    // them; reading pixels straight after the key press would see the old state.
    m_script.push_back([&] { m_backend.KeyPress(VK_DOWN); });
    m_script.push_back([&] {
        RECT r0{}, r1{}, r2{};
        GetMenuItemRect(m_top, m, 0, &r0);
        GetMenuItemRect(m_top, m, 1, &r1);
        GetMenuItemRect(m_top, m, 2, &r2);
        // TrackPopupMenuEx gives no window for the popup, so it is found from a point inside its
        // first row.
        HWND popup = WindowFromPoint(POINT{r0.left + 2, r0.top + 2});
        RECT wr{};
        GetWindowRect(popup, &wr);
        HDC dc = GetDC(popup);
        // Item rectangles are in screen coordinates and the DC is in client coordinates.
        // Subtracting the window corner is right as long as the popup's client area starts at that
        // corner.
        auto at = [&](int sx, int sy) { return GetPixel(dc, sx - wr.left, sy - wr.top); };
        // Ink (anything but the ground) in the right third of a row, where accelerator texts go.
        auto inkRight = [&](const RECT& r, COLORREF ground) {
            int n = 0;
            // Scans the last third of the row without its final 16 pixels. For a row 120 wide
            // starting at 0, that is x from 80 to 103.
            for (int x = r.right - (r.right - r.left) / 3; x < r.right - 16; ++x)
                for (int y = r.top; y < r.bottom; ++y)
                    n += at(x, y) != ground;
            return n;
        };
        seen.push_back(at(r0.left + 2, r0.top + 1) == highlight ? "selected highlighted" : "selected plain");
        seen.push_back(at(r1.left + 2, r1.top + 1) == menu ? "other in menu colour" : "other coloured");
        seen.push_back(inkRight(r0, highlight) > 0 ? "accelerator text" : "no accelerator text");
        seen.push_back(inkRight(r1, menu) == 0 ? "nothing at the right" : "ink at the right");
        int midY = (r2.top + r2.bottom) / 2;
        // The bitmap starts one pixel inside the row. Column 4 lies in its opaque half (0 to 7)
        // and column 12 in the transparent one (8 to 15), where the menu colour must show through.
        seen.push_back(at(r2.left + 1 + 4, midY) == RGB(255, 0, 0) ? "bitmap opaque" : "bitmap missing");
        seen.push_back(at(r2.left + 1 + 12, midY) == menu ? "bitmap transparent" : "bitmap not blended");
        ReleaseDC(popup, dc);
        m_backend.KeyPress(VK_ESCAPE);
    });
    TrackPopupMenuEx(m, TPM_RETURNCMD, 300, 300, m_top, nullptr);
    // The findings are compared as one list, so a failure shows the result of every probe at once.
    EXPECT_EQ(Join({"selected highlighted", "other in menu colour", "accelerator text",
                    "nothing at the right", "bitmap opaque", "bitmap transparent"}),
              Join(seen));
    DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
}

// Marks and greyed text: the check and the sub-menu arrow are drawn in their item's text colour
// over the row's own (no box of another colour round them), and a greyed item stays grey when
// it is highlighted.
TEST_F(GuiMenus, MarksTakeTheirRowsColoursAndAGreyedItemStaysGrey) {
    HMENU m = Named(CreatePopupMenu(), "root");
    m_menus.push_back(m);
    // Neither named nor registered: it belongs to m once attached and is destroyed with it.
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 9, u"&Inner");
    AppendMenuW(m, MF_STRING | MF_CHECKED, 1, u"&Checked");
    AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&Sub");
    AppendMenuW(m, MF_STRING | MF_GRAYED, 3, u"&Greyed");
    int check = GetSystemMetrics(SM_CXMENUCHECK);
    std::vector<std::string> seen;
    // What a part of a row shows: its top left pixel, whether a colour is in it.
    auto look = [&](UINT index, bool markAtLeft, COLORREF corner, COLORREF ink, const char* what) {
        RECT r{};
        // A failed ASSERT leaves just this lambda, so nothing is pushed and the final comparison
        // of seen fails as well.
        ASSERT_TRUE(GetMenuItemRect(m_top, m, index, &r));
        RECT part = markAtLeft ? RECT{r.left + 1, r.top, r.left + 1 + check, r.bottom}
                               : RECT{r.right - check, r.top, r.right, r.bottom};
        // Narrows the strip to a square of side check centred in the row. In a row 21 high with a
        // check of 13 it starts 4 pixels down.
        part.top += (r.bottom - r.top - check) / 2;
        part.bottom = part.top + check;
        HWND popup = WindowFromPoint(POINT{r.left + 2, r.top + 2});
        RECT wr{};
        GetWindowRect(popup, &wr);
        HDC dc = GetDC(popup);
        bool has = false;
        // One pixel of exactly the ink colour is enough, since smoothed edges may hold mixtures.
        // The corner pixel read afterwards must still be the row's ground, which a mark drawn on a
        // box of its own would break.
        for (int y = part.top; y < part.bottom; ++y)
            for (int x = part.left; x < part.right; ++x)
                has = has || GetPixel(dc, x - wr.left, y - wr.top) == ink;
        COLORREF c = GetPixel(dc, part.left - wr.left, part.top - wr.top);
        ReleaseDC(popup, dc);
        seen.push_back(std::string(what) + (c == corner ? " on its row" : " boxed") +
                       (has ? " inked" : " blank"));
    };
    COLORREF menu = GetSysColor(COLOR_MENU), text = GetSysColor(COLOR_MENUTEXT);
    COLORREF hl = GetSysColor(COLOR_HIGHLIGHT), hlText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    m_script.push_back([&] { m_backend.KeyPress(VK_DOWN); });
    m_script.push_back([&] {
        // Checked is selected now and Sub is not, so the two marks are expected in different
        // colour pairs within the same popup.
        look(0, true, hl, hlText, "selected check");
        look(1, false, menu, text, "arrow");
        m_backend.KeyPress(VK_UP); // wraps round to the greyed item
    });
    // The highlighted greyed row: ink, each pixel a mix of the grey text colour and the highlight
    // (the edges are smoothed), so no channel above both.
    auto greyRow = [&] {
        RECT r{};
        GetMenuItemRect(m_top, m, 2, &r);
        HWND popup = WindowFromPoint(POINT{r.left + 2, r.top + 2});
        RECT wr{};
        GetWindowRect(popup, &wr);
        HDC dc = GetDC(popup);
        int inked = 0, brighter = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                COLORREF c = GetPixel(dc, x - wr.left, y - wr.top);
                // inked counts pixels that differ from the highlight, so that an unpainted label
                // cannot pass as "in grey". brighter counts those with a channel above both
                // colours, which a label in a lighter text colour would produce.
                inked += c != hl;
                brighter += GetRValue(c) > std::max(GetRValue(grey), GetRValue(hl)) ||
                            GetGValue(c) > std::max(GetGValue(grey), GetGValue(hl)) ||
                            GetBValue(c) > std::max(GetBValue(grey), GetBValue(hl));
            }
        ReleaseDC(popup, dc);
        seen.push_back(inked == 0      ? "greyed row blank"
                       : brighter == 0 ? "greyed row in grey"
                                       : "greyed row brighter than grey");
    };
    m_script.push_back([&] {
        // After Up the Checked row is no longer selected, so the same mark must have gone back to
        // the normal colours.
        look(0, true, menu, text, "check");
        greyRow();
        m_backend.KeyPress(VK_ESCAPE);
    });
    TrackPopupMenuEx(m, TPM_RETURNCMD, 300, 300, m_top, nullptr);
    EXPECT_EQ(Join({"selected check on its row inked", "arrow on its row inked", "check on its row inked",
                    "greyed row in grey"}),
              Join(seen));
}

// The default item's label is bold: the same label takes more ink in its row than a plain one.
TEST_F(GuiMenus, TheDefaultItemIsDrawnBold) {
    HMENU m = Named(CreatePopupMenu(), "root");
    m_menus.push_back(m);
    AppendMenuW(m, MF_STRING, 1, u"Full Mode");
    AppendMenuW(m, MF_STRING, 2, u"Full Mode");
    // FALSE selects by command, so this is the second item, command 2, at index 1 in the ink
    // array.
    ASSERT_TRUE(SetMenuDefaultItem(m, 2, FALSE));
    int ink[2] = {};
    // No key is pressed before the pixels are counted, so neither row is highlighted and one
    // ground colour serves for both.
    m_script.push_back([&] {
        COLORREF ground = GetSysColor(COLOR_MENU);
        for (UINT i = 0; i < 2; ++i) {
            RECT r{};
            // If this fails, the step returns before Escape is pressed; the script is then empty
            // and the next idle ends the menu.
            ASSERT_TRUE(GetMenuItemRect(m_top, m, i, &r));
            HWND popup = WindowFromPoint(POINT{r.left + 2, r.top + 2});
            RECT wr{};
            GetWindowRect(popup, &wr);
            HDC dc = GetDC(popup);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    ink[i] += GetPixel(dc, x - wr.left, y - wr.top) != ground;
            ReleaseDC(popup, dc);
        }
        m_backend.KeyPress(VK_ESCAPE);
    });
    TrackPopupMenuEx(m, TPM_RETURNCMD, 300, 300, m_top, nullptr);
    EXPECT_GT(ink[0], 0);
    // Asks for more than a fifth extra, in whole numbers: with 100 plain pixels the default row
    // needs at least 121. A slight difference in smoothing would not pass as bold.
    EXPECT_GT(ink[1], ink[0] + ink[0] / 5) << "plain " << ink[0] << ", default " << ink[1];
}

// --- the menu bar -----------------------------------------------------------------------------

class GuiMenuBar : public GuiMenus {
protected:
    void SetUp() override {
        GuiMenus::SetUp();
        m_bar = Named(CreateMenu(), "bar");
        m_file = Named(CreatePopupMenu(), "file");
        m_edit = Named(CreatePopupMenu(), "edit");
        AppendMenuW(m_file, MF_STRING, 11, u"&New");
        AppendMenuW(m_file, MF_STRING, 12, u"&Quit");
        AppendMenuW(m_edit, MF_STRING, 21, u"&Copy\tCtrl+C");
        AppendMenuW(m_bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_file), u"&File");
        AppendMenuW(m_bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_edit), u"&Edit");
        RECT before{};
        // Has to be read before SetMenu, since the bar takes its row from the client area. A
        // client rectangle starts at 0, so bottom is the height.
        GetClientRect(m_top, &before);
        m_clientBefore = before.bottom;
        ASSERT_TRUE(SetMenu(m_top, m_bar));
        Pump();
        // Drops whatever attaching the bar may have caused, so that the lists in the tests start
        // with their own input.
        m_lines.clear();
    }
    void TearDown() override {
        // Detached first because destroying a window also destroys the menu attached to it, and
        // the bar would then be destroyed twice. DestroyMenu takes File and Edit along, so none of
        // the three is in m_menus.
        SetMenu(m_top, nullptr);
        DestroyMenu(m_bar);
        GuiMenus::TearDown();
    }
    HMENU m_bar = nullptr, m_file = nullptr, m_edit = nullptr;
    int m_clientBefore = 0;
};

TEST_F(GuiMenuBar, TheBarTakesAFrameRow) {
    EXPECT_EQ(m_bar, GetMenu(m_top));
    RECT client{};
    GetClientRect(m_top, &client);
    EXPECT_EQ(m_clientBefore - GetSystemMetrics(SM_CYMENU), client.bottom);
    // Works back from the client size to the window size with the menu flag TRUE. The heights
    // agree only if the frame and AdjustWindowRectEx count the same single row for the bar.
    RECT wr{}, adjusted{0, 0, client.right, client.bottom};
    GetWindowRect(m_top, &wr);
    AdjustWindowRectEx(&adjusted, WS_OVERLAPPEDWINDOW, TRUE, 0);
    EXPECT_EQ(wr.bottom - wr.top, adjusted.bottom - adjusted.top);
    RECT item{};
    ASSERT_TRUE(GetMenuItemRect(m_top, m_bar, 1, &item));
    // The hit test takes screen coordinates, as GetMenuItemRect returns them.
    LRESULT hit = SendMessageW(m_top, WM_NCHITTEST, 0, MAKELPARAM(item.left + 2, item.top + 2));
    EXPECT_EQ(HTMENU, hit);
    SetMenu(m_top, nullptr);
    GetClientRect(m_top, &client);
    EXPECT_EQ(m_clientBefore, client.bottom);
    SetMenu(m_top, m_bar);
}

TEST_F(GuiMenuBar, KeyboardEntersTheBar) {
    // enter merely queues the input that opens the bar; keys are the steps that follow at idle.
    // With F10, File is selected, Right moves to Edit, the first Enter opens its popup on Copy and
    // the second chooses 21.
    struct Row {
        const char* name;
        std::function<void()> enter;
        std::initializer_list<UINT> keys;
        const char* command; // the WM_COMMAND line, "" for none
    } rows[] = {
        {"Alt alone, Down, Enter",
         [&] { m_backend.KeyPress(VK_MENU); },
         {VK_DOWN, VK_RETURN},
         "WM_COMMAND 11 0"},
        {"F10, Right, Enter, Enter",
         [&] { m_backend.KeyPress(VK_F10); },
         {VK_RIGHT, VK_RETURN, VK_RETURN},
         "WM_COMMAND 21 0"},
        {"Alt+F, Q",
         [&] {
             // Alt stays down while the letter is pressed and is released after it; a complete
             // press of Alt first would be the "Alt alone" way in.
             m_backend.Key(VK_MENU, true);
             m_backend.KeyPress('F', u"f");
             m_backend.Key(VK_MENU, false);
         },
         {'Q'},
         "WM_COMMAND 12 0"},
        {"Alt+E, Left moves to File",
         [&] {
             m_backend.Key(VK_MENU, true);
             m_backend.KeyPress('E', u"e");
             m_backend.Key(VK_MENU, false);
         },
         {VK_LEFT, VK_RETURN},
         "WM_COMMAND 11 0"},
        {"Alt, Escape, Escape", [&] { m_backend.KeyPress(VK_MENU); }, {VK_DOWN, VK_ESCAPE, VK_ESCAPE}, ""},
    };
    for (const Row& r : rows) {
        m_lines.clear();
        m_ranOut = false;
        m_script.clear();
        // The steps must be in place before Pump, because the whole menu loop runs inside that
        // call.
        Keys(r.keys);
        r.enter();
        Pump();
        EXPECT_FALSE(m_ranOut) << r.name;
        // Keeps the last WM_COMMAND line and passes over the loop's other messages. It stays empty
        // when nothing was chosen, which is what the Escape row expects.
        std::string command;
        for (const std::string& l : m_lines)
            if (l.rfind("WM_COMMAND", 0) == 0)
                command = l;
        EXPECT_EQ(r.command, command) << r.name << "\n" << Join(m_lines);
        EXPECT_EQ(0, PopupSurfaces()) << r.name;
    }
}

// The bar's loop is menu mode without popup mode, and the owner hears it as the bar's.
TEST_F(GuiMenuBar, TheBarsLoopIsMenuModeAndTheOwnerHearsItAsTheBars) {
    std::vector<std::string> modes;
    m_script.push_back([&] {
        GUITHREADINFO gti{};
        gti.cbSize = sizeof gti;
        GetGUIThreadInfo(0, &gti);
        // Alt alone selects on the bar without opening a popup, so at the first idle the flags
        // must be exactly GUI_INMENUMODE.
        modes.push_back(std::to_string(gti.flags) + (gti.hwndMenuOwner == m_top ? " owner" : " other"));
        m_backend.KeyPress(VK_ESCAPE);
    });
    m_script.push_back([&] { m_backend.KeyPress(VK_ESCAPE); });
    m_backend.KeyPress(VK_MENU);
    Pump();
    EXPECT_EQ(Join({std::to_string(GUI_INMENUMODE) + " owner"}), Join(modes));
    // An ASSERT, because the lines below take front, index 1 and back, which need entries to
    // exist.
    ASSERT_GE(m_lines.size(), 3u);
    EXPECT_EQ("WM_ENTERMENULOOP 0", m_lines.front());
    EXPECT_EQ("WM_INITMENU bar", m_lines[1]);
    EXPECT_EQ("WM_EXITMENULOOP 0", m_lines.back());
    GUITHREADINFO after{};
    after.cbSize = sizeof after;
    GetGUIThreadInfo(0, &after);
    EXPECT_EQ(0u, after.flags & GUI_INMENUMODE);
}

TEST_F(GuiMenuBar, AClickOnTheBarOpensItsPopup) {
    RECT item{};
    ASSERT_TRUE(GetMenuItemRect(m_top, m_bar, 0, &item));
    // Runs at the first idle after the click and shows that the button press alone opened File's
    // popup, before more input comes.
    m_script.push_back([&] { EXPECT_EQ(1, PopupSurfaces()); });
    // Over Edit the popup switches; Escape leaves the bar, a second one the loop.
    RECT edit{};
    GetMenuItemRect(m_top, m_bar, 1, &edit);
    m_script.push_back([&] { m_backend.MouseMove(edit.left + 3, edit.top + 3); });
    m_script.push_back([&] { m_backend.KeyPress(VK_ESCAPE); });
    m_script.push_back([&] { m_backend.KeyPress(VK_ESCAPE); });
    m_backend.AdvanceClock(1000);
    m_backend.Click(item.left + 3, item.top + 3);
    Pump();
    EXPECT_FALSE(m_ranOut);
    // 0x8090 is MF_MOUSESELECT | MF_HILITE | MF_POPUP, where the keyboard gives 0x0090; the number
    // before it is the index on the bar. File is closed before Edit is selected, so two popups of
    // the bar are never open together.
    std::vector<std::string> expected{
        "WM_ENTERMENULOOP 0",      "WM_INITMENU bar",         "WM_MENUSELECT 0 0x8090 bar",
        "WM_INITMENUPOPUP file 0", "WM_UNINITMENUPOPUP file", "WM_MENUSELECT 1 0x8090 bar",
        "WM_INITMENUPOPUP edit 1", "WM_UNINITMENUPOPUP edit", "WM_MENUSELECT 0 0xffff 0",
        "WM_EXITMENULOOP 0",
    };
    EXPECT_EQ(Join(expected), Join(m_lines));
    EXPECT_EQ(0u, m_backend.GetPointerGrab());
}

} // namespace
} // namespace NER::gui::test
