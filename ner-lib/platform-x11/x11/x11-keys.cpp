// Keys through xkbcommon (x11-keys.h).
#include "platform-x11/x11/x11-keys.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform-gui/api/win-keys.h"

namespace NER::gui {

namespace {

// Turns an X keycode and the state of its core event into a virtual-key code, a scan code and
// typed text. Translate sets the xkbcommon state from the event, reads the key's symbols, name and
// text out of it, and passes them to two free functions that search the constant tables. Both
// loaders hand a finished keymap to Adopt, which replaces keymap and state together. Until a load
// has succeeded, Translate returns a key with zero codes and no text.
struct SymEntry {
    uint32_t sym;
    UINT vk;
};

// Keys that type no character, and the keypad, by their keysym in the current state.
constexpr SymEntry kSymKeys[] = {
    {XKB_KEY_BackSpace, VK_BACK},
    {XKB_KEY_Tab, VK_TAB},
    {XKB_KEY_ISO_Left_Tab, VK_TAB},
    {XKB_KEY_Return, VK_RETURN},
    {XKB_KEY_Escape, VK_ESCAPE},
    {XKB_KEY_space, VK_SPACE},
    {XKB_KEY_Pause, VK_PAUSE},
    {XKB_KEY_Scroll_Lock, VK_SCROLL},
    {XKB_KEY_Print, VK_SNAPSHOT},
    {XKB_KEY_Delete, VK_DELETE},
    {XKB_KEY_Insert, VK_INSERT},
    {XKB_KEY_Home, VK_HOME},
    {XKB_KEY_End, VK_END},
    {XKB_KEY_Prior, VK_PRIOR},
    {XKB_KEY_Next, VK_NEXT},
    {XKB_KEY_Left, VK_LEFT},
    {XKB_KEY_Up, VK_UP},
    {XKB_KEY_Right, VK_RIGHT},
    {XKB_KEY_Down, VK_DOWN},
    {XKB_KEY_Shift_L, VK_SHIFT},
    {XKB_KEY_Shift_R, VK_SHIFT},
    {XKB_KEY_Control_L, VK_CONTROL},
    {XKB_KEY_Control_R, VK_CONTROL},
    {XKB_KEY_Alt_L, VK_MENU},
    {XKB_KEY_Alt_R, VK_MENU},
    {XKB_KEY_Meta_L, VK_MENU},
    {XKB_KEY_Meta_R, VK_MENU},
    {XKB_KEY_ISO_Level3_Shift, VK_MENU},
    {XKB_KEY_Super_L, VK_LWIN},
    {XKB_KEY_Super_R, VK_RWIN},
    {XKB_KEY_Menu, VK_APPS},
    {XKB_KEY_Caps_Lock, VK_CAPITAL},
    {XKB_KEY_Num_Lock, VK_NUMLOCK},
    {XKB_KEY_Help, VK_HELP},
    {XKB_KEY_Clear, VK_CLEAR},
    {XKB_KEY_Cancel, VK_CANCEL},
    {XKB_KEY_KP_Enter, VK_RETURN},
    {XKB_KEY_KP_Home, VK_HOME},
    {XKB_KEY_KP_End, VK_END},
    {XKB_KEY_KP_Prior, VK_PRIOR},
    {XKB_KEY_KP_Next, VK_NEXT},
    {XKB_KEY_KP_Left, VK_LEFT},
    {XKB_KEY_KP_Up, VK_UP},
    {XKB_KEY_KP_Right, VK_RIGHT},
    {XKB_KEY_KP_Down, VK_DOWN},
    {XKB_KEY_KP_Insert, VK_INSERT},
    {XKB_KEY_KP_Delete, VK_DELETE},
    {XKB_KEY_KP_Begin, VK_CLEAR},
    {XKB_KEY_KP_Multiply, VK_MULTIPLY},
    {XKB_KEY_KP_Add, VK_ADD},
    {XKB_KEY_KP_Subtract, VK_SUBTRACT},
    {XKB_KEY_KP_Divide, VK_DIVIDE},
    {XKB_KEY_KP_Decimal, VK_DECIMAL},
    {XKB_KEY_KP_Separator, VK_SEPARATOR},
    {XKB_KEY_KP_Space, VK_SPACE},
    {XKB_KEY_KP_Tab, VK_TAB},
};

// ASCII punctuation by the US key that types it unshifted.
constexpr SymEntry kPunctuation[] = {
    {XKB_KEY_semicolon, VK_OEM_1},    {XKB_KEY_equal, VK_OEM_PLUS},    {XKB_KEY_comma, VK_OEM_COMMA},
    {XKB_KEY_minus, VK_OEM_MINUS},    {XKB_KEY_period, VK_OEM_PERIOD}, {XKB_KEY_slash, VK_OEM_2},
    {XKB_KEY_grave, VK_OEM_3},        {XKB_KEY_bracketleft, VK_OEM_4}, {XKB_KEY_backslash, VK_OEM_5},
    {XKB_KEY_bracketright, VK_OEM_6}, {XKB_KEY_apostrophe, VK_OEM_7},
};

struct NameEntry {
    const char* name;
    UINT scan;
    // Tells apart keys that share a scan code: 0x1C is RTRN when false and KPEN when true, 0x47 is
    // KP7 or HOME.
    bool extended;
    UINT vk; // the US layout's key at that place; 0 for keys the keysym always names
};

// The keyboard's keys by their xkb names: set-1 scan codes and the US keys.
constexpr NameEntry kNames[] = {
    {"ESC", 0x01, false, 0},
    {"AE01", 0x02, false, '1'},
    {"AE02", 0x03, false, '2'},
    {"AE03", 0x04, false, '3'},
    {"AE04", 0x05, false, '4'},
    {"AE05", 0x06, false, '5'},
    {"AE06", 0x07, false, '6'},
    {"AE07", 0x08, false, '7'},
    {"AE08", 0x09, false, '8'},
    {"AE09", 0x0A, false, '9'},
    {"AE10", 0x0B, false, '0'},
    {"AE11", 0x0C, false, VK_OEM_MINUS},
    {"AE12", 0x0D, false, VK_OEM_PLUS},
    {"BKSP", 0x0E, false, 0},
    {"TAB", 0x0F, false, 0},
    {"AD01", 0x10, false, 'Q'},
    {"AD02", 0x11, false, 'W'},
    {"AD03", 0x12, false, 'E'},
    {"AD04", 0x13, false, 'R'},
    {"AD05", 0x14, false, 'T'},
    {"AD06", 0x15, false, 'Y'},
    {"AD07", 0x16, false, 'U'},
    {"AD08", 0x17, false, 'I'},
    {"AD09", 0x18, false, 'O'},
    {"AD10", 0x19, false, 'P'},
    {"AD11", 0x1A, false, VK_OEM_4},
    {"AD12", 0x1B, false, VK_OEM_6},
    {"RTRN", 0x1C, false, 0},
    {"LCTL", 0x1D, false, 0},
    {"AC01", 0x1E, false, 'A'},
    {"AC02", 0x1F, false, 'S'},
    {"AC03", 0x20, false, 'D'},
    {"AC04", 0x21, false, 'F'},
    {"AC05", 0x22, false, 'G'},
    {"AC06", 0x23, false, 'H'},
    {"AC07", 0x24, false, 'J'},
    {"AC08", 0x25, false, 'K'},
    {"AC09", 0x26, false, 'L'},
    {"AC10", 0x27, false, VK_OEM_1},
    {"AC11", 0x28, false, VK_OEM_7},
    {"TLDE", 0x29, false, VK_OEM_3},
    {"LFSH", 0x2A, false, 0},
    {"BKSL", 0x2B, false, VK_OEM_5},
    {"AB01", 0x2C, false, 'Z'},
    {"AB02", 0x2D, false, 'X'},
    {"AB03", 0x2E, false, 'C'},
    {"AB04", 0x2F, false, 'V'},
    {"AB05", 0x30, false, 'B'},
    {"AB06", 0x31, false, 'N'},
    {"AB07", 0x32, false, 'M'},
    {"AB08", 0x33, false, VK_OEM_COMMA},
    {"AB09", 0x34, false, VK_OEM_PERIOD},
    {"AB10", 0x35, false, VK_OEM_2},
    {"RTSH", 0x36, false, 0},
    {"KPMU", 0x37, false, 0},
    {"LALT", 0x38, false, 0},
    {"SPCE", 0x39, false, 0},
    {"CAPS", 0x3A, false, 0},
    {"FK01", 0x3B, false, 0},
    {"FK02", 0x3C, false, 0},
    {"FK03", 0x3D, false, 0},
    {"FK04", 0x3E, false, 0},
    {"FK05", 0x3F, false, 0},
    {"FK06", 0x40, false, 0},
    {"FK07", 0x41, false, 0},
    {"FK08", 0x42, false, 0},
    {"FK09", 0x43, false, 0},
    {"FK10", 0x44, false, 0},
    {"NMLK", 0x45, true, 0},
    {"SCLK", 0x46, false, 0},
    {"KP7", 0x47, false, 0},
    {"KP8", 0x48, false, 0},
    {"KP9", 0x49, false, 0},
    {"KPSU", 0x4A, false, 0},
    {"KP4", 0x4B, false, 0},
    {"KP5", 0x4C, false, 0},
    {"KP6", 0x4D, false, 0},
    {"KPAD", 0x4E, false, 0},
    {"KP1", 0x4F, false, 0},
    {"KP2", 0x50, false, 0},
    {"KP3", 0x51, false, 0},
    {"KP0", 0x52, false, 0},
    {"KPDL", 0x53, false, 0},
    {"LSGT", 0x56, false, VK_OEM_102},
    {"FK11", 0x57, false, 0},
    {"FK12", 0x58, false, 0},
    {"KPEN", 0x1C, true, 0},
    {"RCTL", 0x1D, true, 0},
    {"KPDV", 0x35, true, 0},
    {"PRSC", 0x37, true, 0},
    {"RALT", 0x38, true, 0},
    {"HOME", 0x47, true, 0},
    {"UP", 0x48, true, 0},
    {"PGUP", 0x49, true, 0},
    {"LEFT", 0x4B, true, 0},
    {"RGHT", 0x4D, true, 0},
    {"END", 0x4F, true, 0},
    {"DOWN", 0x50, true, 0},
    {"PGDN", 0x51, true, 0},
    {"INS", 0x52, true, 0},
    {"DELE", 0x53, true, 0},
    {"LWIN", 0x5B, true, 0},
    {"RWIN", 0x5C, true, 0},
    {"COMP", 0x5D, true, 0},
    {"MENU", 0x5D, true, 0},
};

// Compares whole names, case included, so an empty name finds nothing. The result points into the
// constant table: it stays valid and is not to be freed.
const NameEntry* FindName(const std::string& name) {
    for (const NameEntry& e : kNames)
        if (name == e.name)
            return &e;
    return nullptr;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
    // Code points past the 16-bit range become a surrogate pair, high half first. U+1F600 less
    // 0x10000 is 0xF600; its top bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// UTF-8 as xkbcommon writes it (valid by construction) to UTF-16.
std::u16string Utf16(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    // The terminating zero is the only end mark, so the caller must not pass a buffer that was
    // filled without one.
    while (*p != 0) {
        uint32_t cp;
        int more;
        if (*p < 0x80) {
            cp = *p;
            more = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            more = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            more = 2;
        } else {
            cp = *p & 0x07;
            more = 3;
        }
        ++p;
        // Each continuation byte adds six bits: C3 A9 starts with 3 from the lead byte, then (3 <<
        // 6) | 0x29 gives U+00E9. The test on the top bits also fails on the terminating zero, so
        // a sequence cut short does not read past the end.
        for (int i = 0; i < more && (*p & 0xC0) == 0x80; ++i, ++p)
            cp = (cp << 6) | (*p & 0x3F);
        AppendUtf16(out, cp);
    }
    return out;
}

} // namespace

// The first rule that matches wins, so the order matters: keys named by their current keysym, then
// the unshifted keysym, then the place on the keyboard.
UINT NerX11VirtualKey(uint32_t keysym, uint32_t unshifted, const std::string& keyName) {
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24)
        return VK_F1 + (keysym - XKB_KEY_F1);
    // Keypad digits carry these keysyms only while the keypad is at its number level. Otherwise
    // the same key arrives as, say, XKB_KEY_KP_Home and the table below makes it VK_HOME, not
    // VK_NUMPAD7.
    if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9)
        return VK_NUMPAD0 + (keysym - XKB_KEY_KP_0);
    for (const SymEntry& e : kSymKeys)
        if (e.sym == keysym)
            return e.vk;
    // The unshifted symbol keeps the code steady under Shift: on a US layout Shift+1 has the
    // keysym for "!", but its base is still "1". The current keysym serves only when the key has
    // no unshifted one.
    uint32_t base = unshifted != XKB_KEY_NoSymbol ? unshifted : keysym;
    // Letter codes are the upper-case ASCII values, so XKB_KEY_a gives 'A'.
    if (base >= XKB_KEY_a && base <= XKB_KEY_z)
        return 'A' + (base - XKB_KEY_a);
    if (base >= XKB_KEY_A && base <= XKB_KEY_Z)
        return base;
    if (base >= XKB_KEY_0 && base <= XKB_KEY_9)
        return base;
    // The symbol goes before the place: a layout with "-" on AB10 gives VK_OEM_MINUS here, where
    // the name table would give VK_OEM_2.
    for (const SymEntry& e : kPunctuation)
        if (e.sym == base)
            return e.vk;
    // Reached by symbols outside ASCII letters, digits and the listed punctuation. A Cyrillic
    // letter on AC01 becomes 'A', and a French "&" on AE01 becomes '1'. A table entry with 0 falls
    // through to the final 0.
    if (const NameEntry* n = FindName(keyName); n != nullptr && n->vk != 0)
        return n->vk;
    return 0;
}

// Writes both outputs in every case; an unknown name gives 0 and false, so nothing is left over
// from an earlier key.
void NerX11ScanCode(const std::string& keyName, UINT& scan, bool& extended) {
    const NameEntry* n = FindName(keyName);
    scan = n != nullptr ? n->scan : 0;
    extended = n != nullptr && n->extended;
}

// The context may come back null. The constructor can't report that, so both loaders test it and
// return the error.
CNerX11Keyboard::CNerX11Keyboard() : m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

CNerX11Keyboard::~CNerX11Keyboard() {
    if (m_state != nullptr)
        xkb_state_unref(m_state);
    if (m_keymap != nullptr)
        xkb_keymap_unref(m_keymap);
    if (m_context != nullptr)
        xkb_context_unref(m_context);
}

// Takes over the caller's reference to the keymap, which must not be null; the caller must not
// unref it afterwards. The state is bound to its keymap, so the two are always replaced as a pair.
void CNerX11Keyboard::Adopt(xkb_keymap* keymap) {
    if (m_state != nullptr)
        xkb_state_unref(m_state);
    if (m_keymap != nullptr)
        xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    m_state = xkb_state_new(keymap);
    // Counts adopted keymaps only; a failed load leaves the count and the keymap in use as they
    // were.
    ++m_loads;
}

bool CNerX11Keyboard::LoadFromServer(xcb_connection_t* connection, std::string& error) {
    if (m_context == nullptr) {
        error = "xkbcommon has no context";
        return false;
    }
    // The setup is done once per object, not per connection, so later calls must pass the same
    // connection. The flag is set only after success, so a failed setup is tried again on the next
    // load.
    if (!m_extensionReady) {
        if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                         XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                         nullptr, nullptr, nullptr, nullptr)) {
            error = "the X server lacks the XKB extension";
            return false;
        }
        m_extensionReady = true;
        m_device = xkb_x11_get_core_keyboard_device_id(connection);
    }
    // A negative device id means the server named no core keyboard; it ends in the same error as a
    // keymap that can't be read.
    xkb_keymap* keymap = m_device >= 0 ? xkb_x11_keymap_new_from_device(m_context, connection, m_device,
                                                                        XKB_KEYMAP_COMPILE_NO_FLAGS)
                                       : nullptr;
    if (keymap == nullptr) {
        error = "the X server's keymap could not be read";
        return false;
    }
    Adopt(keymap);
    return true;
}

bool CNerX11Keyboard::LoadFromNames(const char* layout, const char* variant, std::string& error) {
    if (m_context == nullptr) {
        error = "xkbcommon has no context";
        return false;
    }
    // The fields are rules, model, layout, variant and options, in that order.
    xkb_rule_names names{"evdev", "pc105", layout, variant, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        error = std::string("no keymap for the layout ") + layout;
        return false;
    }
    Adopt(keymap);
    return true;
}

// The state is overwritten from every event, not tracked from presses, so a missed release can't
// leave a modifier stuck. A state of 0x2001 gives modifier mask 1 (Shift) and group 1, the second
// layout.
NerX11Key CNerX11Keyboard::Translate(uint32_t keycode, unsigned int state, bool down) {
    NerX11Key key;
    if (m_keymap == nullptr || m_state == nullptr)
        return key;
    // The core event's state: the eight modifiers, the group in bits 13 and 14.
    xkb_state_update_mask(m_state, state & 0xFF, 0, 0, 0, 0, (state >> 13) & 0x3);
    // Must follow the state update above, as do the layout and text queries: they all answer for
    // the modifiers and group just set.
    xkb_keysym_t sym = xkb_state_key_get_one_sym(m_state, keycode);
    xkb_layout_index_t layout = xkb_state_key_get_layout(m_state, keycode);
    const xkb_keysym_t* syms = nullptr;
    xkb_keysym_t unshifted = XKB_KEY_NoSymbol;
    // Level 0 of the layout in effect is the key without modifiers. The symbols belong to the
    // keymap and are not freed; a key without any leaves XKB_KEY_NoSymbol.
    if (layout != XKB_LAYOUT_INVALID &&
        xkb_keymap_key_get_syms_by_level(m_keymap, keycode, layout, 0, &syms) > 0)
        unshifted = syms[0];
    const char* name = xkb_keymap_key_get_name(m_keymap, keycode);
    std::string keyName = name != nullptr ? name : "";
    char text[64];
    int n = xkb_state_key_get_utf8(m_state, keycode, text, sizeof text);
    std::u16string typed;
    // The returned length leaves out the terminating zero and may exceed the buffer, so only 1 to
    // 63 bytes are a complete text; longer ones are dropped whole. A lone 0x7F is what Delete
    // yields.
    if (n > 0 && n < static_cast<int>(sizeof text) && !(n == 1 && text[0] == 0x7F))
        typed = Utf16(text);
    key.vk = NerX11VirtualKey(sym, unshifted, keyName);
    if (key.vk == 0 && !typed.empty())
        key.vk = VK_PACKET; // the release of such a key too
    // The text is worked out for releases as well, because the VK_PACKET choice above needs it,
    // but only a press hands it on.
    if (down)
        key.text = typed;
    NerX11ScanCode(keyName, key.scan, key.extended);
    return key;
}

} // namespace NER::gui
