/*
 * Maps key presses to menu command ids through three constant tables, one per modifier state, and
 * sends the result to the main window. TranslateKey passes each message to KrTranslateShortcutKey,
 * which reads the modifiers and the frame's m_bFilterTextEditing, asks KrShortcutCommand for the
 * id and sends it. The focus handlers in menus.cpp keep that flag.
 */
#include "korvelan/main-program/keys.h"

#include "korvelan/main-window/main-frame.h"

namespace NER {

namespace {

struct KeyCommand {
    UINT m_nKey;
    WORD m_nCommand;
};

// The function key Fn: the virtual-key codes of F1 to F24 follow one another.
constexpr UINT Fn(int n) {
    // Fn(4) is VK_F1 + 3, which is VK_F4.
    return VK_F1 + static_cast<UINT>(n - 1);
}

// Without Alt and Ctrl.
constexpr KeyCommand kPlainKeys[] = {
    {VK_ESCAPE, 906}, {VK_DELETE, 32505}, {Fn(1), 32307}, {Fn(2), 32518}, {Fn(4), 913},  {Fn(5), 901},
    {Fn(6), 908},     {Fn(7), 907},       {Fn(8), 914},   {Fn(9), 911},   {Fn(10), 910},
};

// With Ctrl alone.
constexpr KeyCommand kCtrlKeys[] = {{'A', 32521}, {'T', 906}};

// With Alt alone; the digits 1 to 9 are computed.
constexpr KeyCommand kAltKeys[] = {
    {'A', 901},   {'B', 902},   {'C', 32503}, {'D', 32505}, {'E', 1266},  {'F', 1255},  {'G', 1254},
    {'I', 32513}, {'L', 32515}, {'M', 903},   {'N', 32514}, {'O', 32517}, {'P', 32703}, {'R', 32516},
    {'S', 907},   {'T', 906},   {'W', 32522}, {'X', 57665}, {'Y', 911},   {'Z', 905},
};

template <size_t N>
WORD Find(const KeyCommand (&table)[N], UINT nKey) {
    for (const KeyCommand& k : table)
        if (k.m_nKey == nKey)
            return k.m_nCommand;
    // 0 is the "no command" answer, so no table may use it as an id.
    return 0;
}

} // namespace

WORD KrShortcutCommand(UINT nVirtualKey, bool bAlt, bool bCtrl, bool bTextEditing) {
    // AltGr arrives as Ctrl+Alt on many keyboard layouts, so characters typed with it must not
    // fire shortcuts.
    if (bAlt && bCtrl)
        return 0;
    if (bAlt) {
        // The digit's character code plus 962: Alt+1 is 1011, the first job.
        if (nVirtualKey >= '1' && nVirtualKey <= '9')
            return static_cast<WORD>(nVirtualKey + 962);
        return Find(kAltKeys, nVirtualKey);
    }
    if (bCtrl) {
        if (bTextEditing && nVirtualKey == 'A')
            return 0;
        return Find(kCtrlKeys, nVirtualKey);
    }
    if (bTextEditing && (nVirtualKey == VK_DELETE || nVirtualKey == VK_ESCAPE))
        return 0;
    return Find(kPlainKeys, nVirtualKey);
}

bool KrTranslateShortcutKey(KrMainFrmCommon& frame, const MSG* pMsg) {
    if (pMsg == nullptr || (pMsg->message != WM_KEYDOWN && pMsg->message != WM_SYSKEYDOWN))
        return false;
    // GetKeyState sets the high bit of its SHORT while the key is down, which makes the value
    // negative.
    const bool bAlt = ::GetKeyState(VK_MENU) < 0;
    const bool bCtrl = ::GetKeyState(VK_CONTROL) < 0;
    const WORD nCommand =
        KrShortcutCommand(static_cast<UINT>(pMsg->wParam), bAlt, bCtrl, frame.m_bFilterTextEditing);
    if (nCommand == 0)
        return false;
    ::SendMessageW(frame.GetWindowHandle(), WM_COMMAND, nCommand, 0);
    return true;
}

bool CMainFrameV10::TranslateKey(MSG* pMsg) {
    return KrTranslateShortcutKey(*this, pMsg);
}

} // namespace NER
