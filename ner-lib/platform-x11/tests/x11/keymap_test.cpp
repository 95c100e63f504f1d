// Key translation without a server: keymaps compiled from layout names give the virtual-key
// codes, scan codes and text a Windows layout would, by keysym, by the unshifted keysym and by
// the key's place.
#include <gtest/gtest.h>

#include "platform-gui/api/win-keys.h"
#include "platform-x11/x11/x11-keys.h"

namespace NER::gui {
namespace {

// evdev keycodes (the kernel's plus 8) and the core state's modifier bits.
constexpr uint32_t kA = 38, k1 = 10, k2 = 11, kSemicolon = 47, kApostrophe = 48, kF1 = 67, kLeft = 113,
                   kDelete = 119, kKp1 = 87, kReturn = 36, kShiftL = 50, kRightAlt = 108, kY = 29, kLess = 94;
constexpr unsigned int kShift = 0x1, kControl = 0x4, kNumLock = 0x10;

struct Row {
    const char* layout;
    uint32_t keycode;
    unsigned int state;
    bool down;
    UINT vk;
    UINT scan;
    bool extended;
    std::u16string text;
};

TEST(KeymapTranslation, LayoutsGiveTheCodesAWindowsLayoutWould) {
    const Row rows[] = {
        {"us", kA, 0, true, 'A', 0x1E, false, u"a"},
        {"us", kA, kShift, true, 'A', 0x1E, false, u"A"},
        {"us", kA, kControl, true, 'A', 0x1E, false, u"\x01"},
        {"us", kA, 0, false, 'A', 0x1E, false, u""}, // a release types nothing
        {"us", k1, kShift, true, '1', 0x02, false, u"!"},
        {"us", kSemicolon, 0, true, VK_OEM_1, 0x27, false, u";"},
        {"us", kApostrophe, kShift, true, VK_OEM_7, 0x28, false, u"\""},
        {"us", kF1, 0, true, VK_F1, 0x3B, false, u""},
        {"us", kLeft, 0, true, VK_LEFT, 0x4B, true, u""},
        {"us", kDelete, 0, true, VK_DELETE, 0x53, true, u""},
        {"us", kKp1, kNumLock, true, VK_NUMPAD0 + 1, 0x4F, false, u"1"},
        {"us", kKp1, 0, true, VK_END, 0x4F, false, u""},
        {"us", kReturn, 0, true, VK_RETURN, 0x1C, false, u"\r"},
        {"us", kShiftL, 0, true, VK_SHIFT, 0x2A, false, u""},
        {"us", kLess, 0, true, VK_OEM_102, 0x56, false, u"<"},
        // German: Z and Y change places, the umlauts keep the US keys' codes at their places.
        {"de", kY, 0, true, 'Z', 0x15, false, u"z"},
        {"de", kSemicolon, 0, true, VK_OEM_1, 0x27, false, u"\u00f6"},
        {"de", kRightAlt, 0, true, VK_MENU, 0x38, true, u""},
        // French: A where the US Q is; the digits' row types é, & and so on unshifted.
        {"fr", 24, 0, true, 'A', 0x10, false, u"a"},
        {"fr", k2, 0, true, '2', 0x03, false, u"\u00e9"},
        {"fr", k2, kShift, true, '2', 0x03, false, u"2"},
    };
    for (const char* layout : {"us", "de", "fr"}) {
        CNerX11Keyboard keyboard;
        std::string error;
        ASSERT_TRUE(keyboard.LoadFromNames(layout, "", error)) << error;
        for (const Row& r : rows) {
            if (std::string(r.layout) != layout)
                continue;
            NerX11Key k = keyboard.Translate(r.keycode, r.state, r.down);
            SCOPED_TRACE(std::string(layout) + " keycode " + std::to_string(r.keycode) + " state " +
                         std::to_string(r.state));
            EXPECT_EQ(r.vk, k.vk);
            EXPECT_EQ(r.scan, k.scan);
            EXPECT_EQ(r.extended, k.extended);
            EXPECT_EQ(r.text, k.text);
        }
    }
}

TEST(KeymapTranslation, KeysOfNoCodeAndKeysByKeysymAlone) {
    CNerX11Keyboard keyboard;
    std::string error;
    ASSERT_TRUE(keyboard.LoadFromNames("us", "", error)) << error;
    EXPECT_EQ(0u, keyboard.Translate(255, 0, true).vk) << "a key without symbols";
    // Keysyms without a US key: by name, else VK_PACKET for text, else nothing.
    EXPECT_EQ(VK_F1 + 23, NerX11VirtualKey(0xFFD5 /* F24 */, 0, ""));
    EXPECT_EQ(static_cast<UINT>('Q'), NerX11VirtualKey(0x00E9 /* eacute */, 0x00E9, "AD01"));
    EXPECT_EQ(0u, NerX11VirtualKey(0x00E9, 0x00E9, "I250"));
    UINT scan = 1;
    bool extended = true;
    NerX11ScanCode("I250", scan, extended);
    EXPECT_EQ(0u, scan);
    EXPECT_FALSE(extended);
}

} // namespace
} // namespace NER::gui
