// Keys through xdotool and the server's keymap: virtual-key codes, scan codes and the extended
// bit, the characters TranslateMessage makes of them (WM_CHAR, WM_SYSCHAR), typed text, a
// character beyond ASCII, and a change of the keymap.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11Keys : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        m_window = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        m_log.Name(m_window, "w");
        ::Window w = XOf(m_window);
        // Shown active, the window has the keyboard.
        ASSERT_TRUE(WaitFor([&]() {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(m_peer, &focus, &revert);
            return Viewable(w) && focus == w;
        }));
        SetFocus(m_window);
        m_log.Start();
    }
    void TearDown() override {
        if (m_spare != 0) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_peer, m_spare, 1, &none, 1);
            XSync(m_peer, False);
        }
        X11Test::TearDown();
    }
    // The key-down and character lines of the window, once the last key's release is in.
    std::vector<std::string> KeyLines(size_t ups) {
        WaitFor(
            [&]() { return m_log.Count(m_window, WM_KEYUP) + m_log.Count(m_window, WM_SYSKEYUP) >= ups; });
        std::vector<std::string> out;
        for (const std::string& l : m_log.LinesOf(m_window))
            if (l.rfind("w WM_KEYDOWN", 0) == 0 || l.rfind("w WM_CHAR", 0) == 0 ||
                l.rfind("w WM_SYSKEYDOWN", 0) == 0 || l.rfind("w WM_SYSCHAR", 0) == 0)
                out.push_back(l);
        return out;
    }
    // Serves the layer while the keys go; TranslateMessage in Pump makes the characters.
    void Keys(const std::string& xdotool) {
        m_log.Clear();
        CommandResult r = RunServing("xdotool " + xdotool);
        ASSERT_EQ(0, r.status) << r.out;
    }
    HWND m_window = nullptr;
    KeyCode m_spare = 0;
};

TEST_F(X11Keys, KeyTable) {
    struct Row {
        const char* keys;
        size_t ups;
        std::vector<std::string> lines;
    } rows[] = {
        {"key a", 1, {"w WM_KEYDOWN 0x41 0x001e0001", "w WM_CHAR 'a' 0x001e0001"}},
        {"key shift+a",
         2,
         {"w WM_KEYDOWN 0x10 0x002a0001", "w WM_KEYDOWN 0x41 0x001e0001", "w WM_CHAR 'A' 0x001e0001"}},
        {"key ctrl+c",
         2,
         {"w WM_KEYDOWN 0x11 0x001d0001", "w WM_KEYDOWN 0x43 0x002e0001", "w WM_CHAR 0x03 0x002e0001"}},
        {"key alt+f",
         2,
         {"w WM_SYSKEYDOWN 0x12 0x20380001", "w WM_SYSKEYDOWN 0x46 0x20210001",
          "w WM_SYSCHAR 'f' 0x20210001"}},
        {"key shift+1",
         2,
         {"w WM_KEYDOWN 0x10 0x002a0001", "w WM_KEYDOWN 0x31 0x00020001", "w WM_CHAR '!' 0x00020001"}},
        {"key F1", 1, {"w WM_KEYDOWN 0x70 0x003b0001"}},
        {"key F12", 1, {"w WM_KEYDOWN 0x7b 0x00580001"}},
        {"key Left", 1, {"w WM_KEYDOWN 0x25 0x014b0001"}},
        {"key Up", 1, {"w WM_KEYDOWN 0x26 0x01480001"}},
        {"key Right", 1, {"w WM_KEYDOWN 0x27 0x014d0001"}},
        {"key Down", 1, {"w WM_KEYDOWN 0x28 0x01500001"}},
        {"key Return", 1, {"w WM_KEYDOWN 0x0d 0x001c0001", "w WM_CHAR 0x0d 0x001c0001"}},
        {"key Escape", 1, {"w WM_KEYDOWN 0x1b 0x00010001", "w WM_CHAR 0x1b 0x00010001"}},
        {"key Delete", 1, {"w WM_KEYDOWN 0x2e 0x01530001"}},
        {"key semicolon", 1, {"w WM_KEYDOWN 0xba 0x00270001", "w WM_CHAR ';' 0x00270001"}},
    };
    for (const Row& r : rows) {
        Keys(r.keys);
        EXPECT_EQ(Join(r.lines), Join(KeyLines(r.ups))) << r.keys;
    }
}

TEST_F(X11Keys, TypedTextAndACharacterBeyondAscii) {
    Keys("type --delay 20 'Hi, 5!'");
    std::string chars;
    WaitFor([&]() { return m_log.Count(m_window, WM_CHAR) >= 6; });
    for (const std::string& l : m_log.LinesOf(m_window))
        if (l.rfind("w WM_CHAR '", 0) == 0)
            chars.push_back(l[11]);
    EXPECT_EQ("Hi, 5!", chars);

    // é on a key of its own, as a layout with it has: the keymap is read again and the key
    // types it (no key of a US keyboard is there, so it comes as VK_PACKET).
    int low = 0, high = 0;
    XDisplayKeycodes(m_peer, &low, &high);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(m_peer, static_cast<KeyCode>(low), high - low + 1, &per);
    for (int k = high; k >= low && m_spare == 0; --k) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && map[(k - low) * per + i] == NoSymbol;
        if (empty)
            m_spare = static_cast<KeyCode>(k);
    }
    XFree(map);
    ASSERT_NE(0, m_spare);
    uint64_t loads = m_backend->GetKeymapLoads();
    KeySym eacute = XStringToKeysym("eacute");
    XChangeKeyboardMapping(m_peer, m_spare, 1, &eacute, 1);
    XSync(m_peer, False);
    ASSERT_TRUE(WaitFor([&]() { return m_backend->GetKeymapLoads() > loads; })) << "the change was heard";
    Keys("type '\u00e9'");
    EXPECT_EQ(Join({"w WM_KEYDOWN 0xe7 0x00000001", "w WM_CHAR 0xe9 0x00000001"}), Join(KeyLines(1)));
}

} // namespace
} // namespace NER::gui::test
