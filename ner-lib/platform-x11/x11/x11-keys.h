// Keys of the X server's keyboard through xkbcommon: a key press or release becomes the layer's
// key (a virtual-key code, a set-1 scan code with its extended flag, and the text it types).
//
// The virtual-key code follows what a Windows layout gives: keys that type no character by
// their keysym (function keys, arrows, the keypad, modifiers); letters and digits by the key's
// unshifted keysym; ASCII punctuation by its US key; any other key by its place on the keyboard
// (the xkb key name, as the US layout's key there); a key known by none of these that types text
// gets VK_PACKET. Text is the key's UTF-8 in the event's modifier state, as UTF-16; Delete types
// none.
//
// Threads: the backend's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xcb_connection_t;

namespace NER::gui {

struct NerX11Key {
    UINT vk = 0;
    UINT scan = 0;
    bool extended = false;
    std::u16string text;
};

// The virtual-key code and scan code of a key: its keysym in the current state, its unshifted
// keysym and its xkb name ("AC01"; empty when it has none). 0 for a key without a code.
UINT NerX11VirtualKey(uint32_t keysym, uint32_t unshifted, const std::string& keyName);
void NerX11ScanCode(const std::string& keyName, UINT& scan, bool& extended);

class CNerX11Keyboard {
public:
    CNerX11Keyboard();
    ~CNerX11Keyboard();
    CNerX11Keyboard(const CNerX11Keyboard&) = delete;
    CNerX11Keyboard& operator=(const CNerX11Keyboard&) = delete;

    // The server's keymap (again after a change); false with the reason.
    bool LoadFromServer(xcb_connection_t* connection, std::string& error);
    // A keymap from rule names (evdev rules, pc105), for tests without a server.
    bool LoadFromNames(const char* layout, const char* variant, std::string& error);
    uint64_t Loads() const { return m_loads; }

    // A key event: its keycode and the core event's modifier and group state.
    NerX11Key Translate(uint32_t keycode, unsigned int state, bool down);

private:
    void Adopt(xkb_keymap* keymap);

    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    int32_t m_device = -1;
    bool m_extensionReady = false;
    uint64_t m_loads = 0;
};

} // namespace NER::gui
