// The dialog keyboard: IsDialogMessageW with Tab and Shift+Tab over the Tab stops, the arrows
// within a group, Enter, Escape and the mnemonics; the Tab and group orders themselves.
//
// The order is the children's order (the template's), descending into children that have
// WS_EX_CONTROLPARENT in place of the child itself. A group runs from a window with WS_GROUP to
// the window before the next one with WS_GROUP among the same parent's children.
#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

struct Item {
    HWND hwnd;
    DWORD style;
};

// The order under one hold of the layer's lock: Tab and the arrows walk it often.
void FlattenLocked(HWND parent, std::vector<Item>& out) {
    Window* w = WindowOf(parent);
    if (w == nullptr)
        return;
    for (HWND c : w->children) {
        Window* cw = WindowOf(c);
        if (cw == nullptr || (cw->flags & kWinNcDestroyed))
            continue;
        bool usable = (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED);
        if ((cw->exStyle & WS_EX_CONTROLPARENT) && usable)
            FlattenLocked(c, out);
        else
            out.push_back(Item{c, cw->style});
    }
}

void Flatten(HWND parent, std::vector<Item>& out) {
    UserLock lock;
    FlattenLocked(parent, out);
}

void Flatten(HWND parent, std::vector<HWND>& out) {
    std::vector<Item> items;
    Flatten(parent, items);
    for (const Item& i : items)
        out.push_back(i.hwnd);
}

bool HasStyle(HWND h, DWORD style) {
    return (static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & style) != 0;
}

// The next window after from (cyclic, in either direction) that passes the test; from itself
// when no other does, the first that does when from is not in the list.
HWND Step(const std::vector<HWND>& list, HWND from, bool previous, bool (*pass)(HWND)) {
    if (list.empty())
        return nullptr;
    auto it = std::find(list.begin(), list.end(), from);
    if (it == list.end()) {
        if (previous) {
            for (auto r = list.rbegin(); r != list.rend(); ++r)
                if (pass(*r))
                    return *r;
        } else {
            for (HWND h : list)
                if (pass(h))
                    return h;
        }
        return nullptr;
    }
    size_t n = list.size();
    size_t at = static_cast<size_t>(it - list.begin());
    for (size_t k = 1; k < n; ++k) {
        size_t i = previous ? (at + n - k) % n : (at + k) % n;
        if (pass(list[i]))
            return list[i];
    }
    return from;
}

void ShowCues(HWND dialog, WORD which) {
    SendMessageW(dialog, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, which), 0);
}

bool HasMnemonic(const std::u16string& text, char16_t ch) {
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return fold(text[i + 1]) == fold(ch);
    }
    return false;
}

std::u16string TextOf(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    n = GetWindowTextW(h, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

// The control whose text carries &ch, searched from the one after the focus so that a
// repeated mnemonic goes round the controls that share it.
bool Mnemonic(HWND dialog, char16_t ch) {
    std::vector<HWND> list;
    Flatten(dialog, list);
    if (list.empty())
        return false;
    HWND focus = GetFocus();
    auto it = std::find(list.begin(), list.end(), focus);
    size_t start = it == list.end() ? 0 : static_cast<size_t>(it - list.begin()) + 1;
    for (size_t k = 0; k < list.size(); ++k) {
        HWND h = list[(start + k) % list.size()];
        if (!DialogItemUsable(h))
            continue;
        LRESULT code = SendMessageW(h, WM_GETDLGCODE, 0, 0);
        // A static without prefixes shows its & as it is.
        if ((code & DLGC_STATIC) && HasStyle(h, SS_NOPREFIX) && !(code & DLGC_BUTTON))
            continue;
        if (!HasMnemonic(TextOf(h), ch))
            continue;
        ShowCues(dialog, UISF_HIDEACCEL);
        if (code & DLGC_STATIC) {
            // A label hands the focus on to the control that follows it.
            HWND next = GetNextDlgTabItem(dialog, h, FALSE);
            if (next != nullptr)
                DialogSetFocus(dialog, next);
        } else if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON | DLGC_RADIOBUTTON)) {
            DialogSetFocus(dialog, h);
            SendMessageW(h, BM_CLICK, 0, 0);
        } else {
            DialogSetFocus(dialog, h);
        }
        return true;
    }
    return false;
}

bool Enter(HWND dialog, HWND target, LRESULT code) {
    HWND control = nullptr;
    int id;
    if ((code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && target != nullptr &&
        IsChild(dialog, target)) {
        control = target;
        id = GetDlgCtrlID(target);
    } else {
        // Asked every time: the dialog's answer, not a copy kept here, decides.
        LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
        id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        control = GetDlgItem(dialog, id);
    }
    if (control != nullptr && !IsWindowEnabled(control)) {
        MessageBeep(0);
        return true;
    }
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
    return true;
}

bool KeyDown(HWND dialog, MSG* msg) {
    LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    if (code & DLGC_WANTMESSAGE)
        return false;
    switch (msg->wParam) {
    case VK_TAB: {
        if (code & DLGC_WANTTAB)
            return false;
        HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
        ShowCues(dialog, UISF_HIDEFOCUS);
        if (next != nullptr)
            DialogSetFocus(dialog, next);
        return true;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        if (code & DLGC_WANTARROWS)
            return false;
        HWND focus = GetFocus();
        HWND next = GetNextDlgGroupItem(dialog, focus, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
        ShowCues(dialog, UISF_HIDEFOCUS);
        if (next != nullptr && next != focus) {
            LRESULT nextCode = SendMessageW(next, WM_GETDLGCODE, 0, 0);
            DialogSetFocus(dialog, next);
            // Moving onto a radio button chooses it.
            if (nextCode & DLGC_RADIOBUTTON)
                SendMessageW(next, BM_CLICK, 0, 0);
        }
        return true;
    }
    case VK_RETURN:
        return Enter(dialog, msg->hwnd, code);
    case VK_ESCAPE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel != nullptr && !IsWindowEnabled(cancel))
            MessageBeep(0);
        else
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool DialogItemUsable(HWND hwnd) {
    // The control's own styles: a dialog not shown yet still has its order.
    auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

} // namespace NER::gui

using namespace NER::gui;

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog))
        return nullptr;
    std::vector<Item> items;
    Flatten(dialog, items);
    if (items.empty())
        return nullptr;
    auto tabStop = [](const Item& i) {
        return (i.style & WS_VISIBLE) && !(i.style & WS_DISABLED) && (i.style & WS_TABSTOP);
    };
    // A window inside one of the items (a combo box's edit) stands for the item holding it.
    auto find = [&items](HWND h) {
        return std::find_if(items.begin(), items.end(), [h](const Item& i) { return i.hwnd == h; });
    };
    auto at = find(control);
    for (HWND up = control; at == items.end() && up != nullptr && IsChild(dialog, up);) {
        up = GetParent(up);
        at = find(up);
        if (at != items.end())
            control = up;
    }
    size_t n = items.size();
    if (at == items.end()) {
        for (size_t k = 0; k < n; ++k) {
            const Item& i = items[previous ? n - 1 - k : k];
            if (tabStop(i))
                return i.hwnd;
        }
        return nullptr;
    }
    auto from = static_cast<size_t>(at - items.begin());
    for (size_t k = 1; k < n; ++k) {
        const Item& i = items[previous ? (from + n - k) % n : (from + k) % n];
        if (tabStop(i))
            return i.hwnd;
    }
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog))
        return nullptr;
    if (control == nullptr)
        control = GetWindow(dialog, GW_CHILD);
    if (control == nullptr)
        return nullptr;
    HWND parent = GetParent(control);
    std::vector<HWND> siblings;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        siblings.push_back(c);
    auto at = std::find(siblings.begin(), siblings.end(), control);
    if (at == siblings.end())
        return nullptr;
    auto first = at;
    while (first != siblings.begin() && !HasStyle(*first, WS_GROUP))
        --first;
    auto last = at + 1;
    while (last != siblings.end() && !HasStyle(*last, WS_GROUP))
        ++last;
    std::vector<HWND> group(first, last);
    return Step(group, control, previous != FALSE, &DialogItemUsable);
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
    if (msg == nullptr || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
        if (KeyDown(dialog, msg))
            return TRUE;
        break;
    case WM_CHAR: {
        LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (!(code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) &&
            Mnemonic(dialog, static_cast<char16_t>(msg->wParam)))
            return TRUE;
        break;
    }
    case WM_SYSCHAR:
        if (Mnemonic(dialog, static_cast<char16_t>(msg->wParam)))
            return TRUE;
        break;
    case WM_SYSKEYDOWN:
        if (msg->wParam == VK_MENU)
            ShowCues(dialog, UISF_HIDEACCEL);
        break;
    default:
        break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}
