// Accelerator tables: keys typed through the headless backend into a message loop that asks
// TranslateAcceleratorW first, the WM_COMMAND lines they give, the resource form and refusals.
#include <gtest/gtest.h>

#include <deque>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Queues keys through the backend, runs them through a loop like a program's, and records what
// reaches the window: commands in m_commands and characters in m_typed. A key the table takes
// should show up in the first and not in the second.
class GuiAccelerators : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
        Handlers()[WM_COMMAND] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            // Written as id/source, where the high word is 1 for an accelerator and 0 for a menu:
            // Ctrl+O gives "101/1". A non-zero lParam would name a control, which an accelerator
            // never has.
            m_commands.push_back(std::to_string(LOWORD(wp)) + "/" + std::to_string(HIWORD(wp)) +
                                 (lp == 0 ? "" : " with a control"));
            r = 0;
            return true;
        };
        Handlers()[WM_CHAR] = [this](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            m_typed.push_back(static_cast<char>(wp));
            r = 0;
            return true;
        };
    }
    // The program's loop: the table first, then translation and dispatch.
    void Loop(HACCEL table) {
        MSG msg;
        // Runs until the queue is empty. A WM_CHAR posted by TranslateMessage is picked up by a
        // later turn of the same loop, which is how an entry for a character gets its chance to
        // match.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A taken message has already sent its command, so it must not be translated as well,
            // or the key would also type its character.
            if (TranslateAcceleratorW(m_top, table, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    HWND m_top = nullptr;
    std::vector<std::string> m_commands;
    std::string m_typed;
};

TEST_F(GuiAccelerators, KeysMatchTheirEntriesExactly) {
    ACCEL entries[] = {
        {FVIRTKEY | FCONTROL, 'O', 101},
        {FVIRTKEY, (VK_F1 + 4), 102},
        {FVIRTKEY | FCONTROL | FSHIFT, 'S', 103},
        {0, 'a', 104}, // the character, not the key
        {FVIRTKEY | FALT, 'X', 105},
    };
    HACCEL table = CreateAcceleratorTableW(entries, 5);
    ASSERT_NE(nullptr, table);
    struct Row {
        const char* name;
        std::vector<UINT> held;
        UINT vk;
        std::u16string text;
        const char* command; // "" for none
        // Ctrl with a letter types the letter's low five bits: 'O' is 0x4F and gives 0x0F, 'S' is
        // 0x53 and gives 0x13.
        const char* typed;
    } rows[] = {
        {"Ctrl+O", {VK_CONTROL}, 'O', u"", "101/1", ""},
        {"O alone types", {}, 'O', u"o", "", "o"},
        {"Ctrl+Shift+O is not Ctrl+O", {VK_CONTROL, VK_SHIFT}, 'O', u"", "", "\x0f"}, // the control code
        {"F5", {}, (VK_F1 + 4), u"", "102/1", ""},
        {"Ctrl+Shift+S", {VK_CONTROL, VK_SHIFT}, 'S', u"", "103/1", ""},
        {"Ctrl+S lacks Shift", {VK_CONTROL}, 'S', u"", "", "\x13"},
        {"the character a", {}, 'A', u"a", "104/1", ""},
        {"Shift+A types A", {VK_SHIFT}, 'A', u"A", "", "A"},
        {"Alt+X", {VK_MENU}, 'X', u"x", "105/1", ""},
    };
    for (const Row& r : rows) {
        m_commands.clear();
        m_typed.clear();
        for (UINT k : r.held)
            m_backend.Key(k, true);
        // The modifiers go down, the key is pressed and the modifiers come up before the loop
        // runs. The table must therefore judge Ctrl, Shift and Alt as they were at each message,
        // not as they are by then.
        m_backend.KeyPress(r.vk, r.text);
        for (UINT k : r.held)
            m_backend.Key(k, false);
        Loop(table);
        std::string got = m_commands.empty() ? "" : m_commands[0];
        EXPECT_EQ(r.command, got) << r.name;
        // The comparison above looks at the first command alone, so this catches a key that fires
        // twice.
        EXPECT_LE(m_commands.size(), 1u) << r.name;
        EXPECT_EQ(r.typed, m_typed) << r.name;
    }
    // The toggle bits back as they were, for the suites that run after in the same process.
    for (UINT k : {VK_SHIFT, VK_CONTROL, VK_MENU})
        if (GetKeyState(static_cast<int>(k)) & 1)
            m_backend.KeyPress(k);
    // Takes the messages of those extra presses out of the queue.
    Loop(table);
    ACCEL copy[8];
    // A null buffer asks for the number of entries. With a buffer, at most the given count is
    // copied, in table order, so copy[1] is the F5 entry.
    EXPECT_EQ(5, CopyAcceleratorTableW(table, nullptr, 0));
    ASSERT_EQ(2, CopyAcceleratorTableW(table, copy, 2));
    EXPECT_EQ((VK_F1 + 4), copy[1].key);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_FALSE(DestroyAcceleratorTable(table));
    EXPECT_EQ(ERROR_INVALID_ACCEL_HANDLE, NerGetLastError());
    // A table without entries is refused.
    EXPECT_EQ(nullptr, CreateAcceleratorTableW(entries, 0));
}

TEST_F(GuiAccelerators, ACommandOfAGreyedMenuItemIsNotSent) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    // The text after the tab is a label. What ties the key to the item is the id 101, shared with
    // the table.
    AppendMenuW(file, MF_STRING | MF_GRAYED, 101, u"&Open\tCtrl+O");
    AppendMenuW(file, MF_STRING, 102, u"&Save\tCtrl+S");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
    SetMenu(m_top, bar);
    ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'O', 101}, {FVIRTKEY | FCONTROL, 'S', 102}};
    HACCEL table = CreateAcceleratorTableW(entries, 2);
    for (UINT vk : {'O', 'S'}) {
        m_backend.Key(VK_CONTROL, true);
        m_backend.KeyPress(vk);
        m_backend.Key(VK_CONTROL, false);
    }
    Loop(table);
    // Both keys were queued before the loop ran, yet one command arrives: the table finds item 101
    // in the window's menu bar and holds it back because it is greyed.
    EXPECT_EQ(Join({"102/1"}), Join(m_commands));
    DestroyAcceleratorTable(table);
    // Taken off the window before it is destroyed, so the window is not left with a dead menu
    // handle. Destroying the bar also destroys the File popup attached to it.
    SetMenu(m_top, nullptr);
    DestroyMenu(bar);
}

TEST_F(GuiAccelerators, AnAltKeyTakenByTheTableOpensNoMenuBar) {
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_STRING, 1, u"&File");
    SetMenu(m_top, bar);
    int loops = 0;
    Handlers()[WM_ENTERMENULOOP] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++loops;
        // Ends the menu loop as soon as it starts; otherwise it would wait for input that never
        // comes and the test would hang.
        EndMenu();
        r = 0;
        return true;
    };
    ACCEL entries[] = {{FVIRTKEY | FALT, 'X', 105}};
    HACCEL table = CreateAcceleratorTableW(entries, 1);
    m_backend.Key(VK_MENU, true);
    m_backend.KeyPress('X', u"x");
    // Releasing Alt normally activates the menu bar, unless another key was used while it was
    // down. Here that key was swallowed by the table and must still count.
    m_backend.Key(VK_MENU, false);
    Loop(table);
    EXPECT_EQ(Join({"105/1"}), Join(m_commands));
    EXPECT_EQ(0, loops) << "the release of Alt after Alt+X";
    // Alt alone still opens it.
    m_backend.KeyPress(VK_MENU);
    Loop(table);
    EXPECT_EQ(1, loops);
    DestroyAcceleratorTable(table);
    SetMenu(m_top, nullptr);
    DestroyMenu(bar);
}

// RT_ACCELERATOR: flags, key, command and padding as WORDs; 0x80 on the last entry's flags.
TEST_F(GuiAccelerators, TablesLoadFromResourcesAndUnendedOnesAreRefused) {
    // Each entry is four little-endian WORDs, 8 bytes in all, with the low byte first: 'O', 0 is
    // the key and 101, 0 the command.
    static const unsigned char kGood[] = {
        FVIRTKEY | FCONTROL, 0, 'O',  0, 101, 0, 0, 0, // Ctrl+O
        FVIRTKEY | 0x80,     0, 0x74, 0, 102, 0, 0, 0, // F5, the last
    };
    static const unsigned char kUnended[] = {FVIRTKEY, 0, 0x74, 0, 102, 0, 0, 0};
    // Type 9 is RT_ACCELERATOR, and the numbers 1 to 3 are the names the loads below ask for. The
    // third has 12 bytes, one whole entry and half of the next.
    static const NerResourceEntry kEntries[] = {
        {nullptr, 9, nullptr, 1, kGood, sizeof kGood},
        {nullptr, 9, nullptr, 2, kUnended, sizeof kUnended},
        {nullptr, 9, nullptr, 3, kGood, 12}, // cut inside an entry
    };
    // Static, so a repeated run in one process registers the module once. The tables it points to
    // are static too and outlive the test.
    static bool registered = NerRegisterResources(u"accel-tests", kEntries, 3);
    ASSERT_TRUE(registered);
    auto module = reinterpret_cast<HINSTANCE>(GetModuleHandleW(u"accel-tests"));
    HACCEL table = LoadAcceleratorsW(module, MAKEINTRESOURCEW(1));
    ASSERT_NE(nullptr, table);
    ACCEL got[2];
    ASSERT_EQ(2, CopyAcceleratorTableW(table, got, 2));
    EXPECT_EQ(FVIRTKEY | FCONTROL, got[0].fVirt);
    EXPECT_EQ(FVIRTKEY, got[1].fVirt) << "the end flag is not an entry's";
    m_backend.KeyPress((VK_F1 + 4));
    Loop(table);
    EXPECT_EQ(Join({"102/1"}), Join(m_commands));
    DestroyAcceleratorTable(table);
    for (int bad : {2, 3}) {
        EXPECT_EQ(nullptr, LoadAcceleratorsW(module, MAKEINTRESOURCEW(bad))) << bad;
        EXPECT_EQ(ERROR_INVALID_DATA, NerGetLastError()) << bad;
    }
    // No resource has this number, so there is nothing to read and the load gives null.
    EXPECT_EQ(nullptr, LoadAcceleratorsW(module, MAKEINTRESOURCEW(9)));
}

} // namespace
} // namespace NER::gui::test
