// Window classes and the atom table that class names and registered messages share (numbers
// from 0xC000, one per name in any case).
#include <algorithm>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Answers the class and atom calls from the lists held in State(). Registering a class resolves
// its name, refuses a duplicate, takes an atom for the name and stores a record that the class
// list owns. Windows point at that record through cls, so a class that still has windows is not
// removed. The helpers ending in Locked take no lock themselves; the exported calls hold UserLock
// around them. Names are compared through Fold, which raises only a to z, so other letters must
// match exactly.
char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// Walks the whole table, because it is keyed by number and not by name. Zero means not found,
// which works because no entry is numbered zero.
ATOM FindAtomLocked(const std::u16string& name) {
    for (auto& [atom, e] : State().atoms)
        if (SameNoCase(e.name, name))
            return atom;
    return 0;
}

ATOM AddAtomLocked(const std::u16string& name) {
    // Names run from 1 to 255 characters; an empty or longer one takes no number.
    if (name.empty() || name.size() > 255) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A known name in any case gives back its number and gains a reference; the spelling first
    // stored stays. After "NerProp", adding "NERPROP" returns the same atom with refs at 2.
    if (ATOM a = FindAtomLocked(name)) {
        ++State().atoms[a].refs;
        return a;
    }
    UserState& st = State();
    // A counter of zero means the numbers are used up. Going on would hand out 0, which callers
    // read as failure.
    if (st.nextAtom == 0) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    ATOM a = st.nextAtom++;
    st.atoms[a] = AtomEntry{name, 1};
    return a;
}

} // namespace

// Turns a name argument into text, whether it is a string or an atom packed into the pointer. The
// test for a packed atom has to come before the pointer is read as a string, since such a value is
// no address. Null gives an empty string.
std::u16string NameOrAtom(LPCWSTR name) {
    if (name == nullptr)
        return {};
    if (IS_INTRESOURCE(name)) {
        ATOM a = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        auto it = State().atoms.find(a);
        if (it != State().atoms.end())
            return it->second.name;
        // An unknown atom becomes "#" followed by one character whose code is the number, so the
        // result is never empty.
        return u"#" + std::u16string(1, static_cast<char16_t>(a));
    }
    return std::u16string(name);
}

// The list owns the record, so the pointer is only borrowed. It survives later registrations, as
// the list holds pointers and not the records themselves, but not the removal of its class.
WndClass* FindClassLocked(LPCWSTR name) {
    if (name == nullptr)
        return nullptr;
    std::u16string n = NameOrAtom(name);
    for (auto& c : State().classes)
        if (SameNoCase(c->name, n))
            return c.get();
    return nullptr;
}

ATOM RegisterClassLocked(const WNDCLASSEXW& wc, bool system) {
    // Extra bytes are limited to 0 to 40000 each. The check comes first because a negative count,
    // cast to size_t below, would ask for a huge buffer.
    if (wc.lpszClassName == nullptr || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 || wc.cbClsExtra > 40000 ||
        wc.cbWndExtra > 40000) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name = NameOrAtom(wc.lpszClassName);
    // Checked before the atom is taken, so a refused duplicate adds no reference to the name.
    if (FindClassLocked(wc.lpszClassName) != nullptr) {
        NerSetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The name may already be in the table as a message or a global atom; the class then shares
    // that number.
    ATOM atom = AddAtomLocked(name);
    if (atom == 0)
        return 0;
    auto c = std::make_unique<WndClass>();
    c->atom = atom;
    c->name = name;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = wc.cbClsExtra;
    c->wndExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    if (wc.lpszMenuName != nullptr && !IS_INTRESOURCE(wc.lpszMenuName))
        c->menuName = wc.lpszMenuName;
    // The class's extra bytes start as zero and keep this size, which bounds the offsets accepted
    // by GetClassLongPtrW and SetClassLongPtrW.
    c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    // Marks a class that UnregisterClassW will not remove.
    c->system = system;
    State().classes.push_back(std::move(c));
    return atom;
}

} // namespace NER::gui

using namespace NER::gui;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UserLock lock;
    return RegisterClassLocked(*wc, false);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (wc == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Widens the older structure: cbSize is filled in so that the size check passes, and the small
    // icon is null.
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

// The instance is not looked at; the name alone decides. A system class is reported as if it did
// not exist.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    UserLock lock;
    WndClass* c = FindClassLocked(className);
    if (c == nullptr || c->system) {
        NerSetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows hold a plain pointer to the class, which erasing it would leave dangling.
    if (c->windows > 0) {
        NerSetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& list = State().classes;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [c](const std::unique_ptr<WndClass>& p) { return p.get() == c; }),
               list.end());
    return TRUE;
}

// The name may be a string or an atom. The structure's cbSize is written here and not checked, so
// the caller need not set it.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc) {
    if (wc == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UserLock lock;
    WndClass* c = FindClassLocked(className);
    if (c == nullptr) {
        NerSetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wc->cbSize = sizeof(WNDCLASSEXW);
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = c->clsExtra;
    wc->cbWndExtra = c->wndExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    // This pointer and the class name below point into the class record. They are good only while
    // the class stays registered, so a caller that needs them longer must copy them.
    wc->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
    wc->lpszClassName = c->name.c_str();
    wc->hIconSm = c->iconSmall;
    // The reference answers the atom as BOOL.
    return c->atom;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int cchMax) {
    // Peer handles are answered elsewhere, before the lock is taken and before the window lookup.
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerClassName(hwnd, buffer, cchMax);
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || buffer == nullptr || cchMax <= 0)
        return 0;
    // Leaves room for the closing zero: "NerSuper" with room for 5 gives "NerS" and returns 4. The
    // count excludes the zero.
    int n = std::min<int>(static_cast<int>(w->cls->name.size()), cchMax - 1);
    std::copy(w->cls->name.begin(), w->cls->name.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    WndClass* c = w->cls;
    // The named indexes pick a field of the class; an index from zero up is a byte offset into the
    // extra bytes.
    switch (index) {
    case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(c->proc);
    case GCL_STYLE:
        return c->style;
    case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(c->wndExtra);
    case GCL_CBCLSEXTRA:
        return static_cast<ULONG_PTR>(c->clsExtra);
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(c->background);
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(c->cursor);
    case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(c->icon);
    case GCLP_HICONSM:
        return reinterpret_cast<ULONG_PTR>(c->iconSmall);
    case GCLP_HMODULE:
        return reinterpret_cast<ULONG_PTR>(c->instance);
    case GCW_ATOM:
        return c->atom;
    default:
        break;
    }
    // The whole value must fit. With 16 extra bytes and 8-byte values, offset 8 passes and 9 is
    // refused. The sign is tested first, since a negative index would turn into a huge size_t.
    if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= c->extra.size()) {
        ULONG_PTR v = 0;
        // Copied byte by byte because the offset need not be aligned for a ULONG_PTR.
        std::copy_n(c->extra.data() + index, sizeof v, reinterpret_cast<uint8_t*>(&v));
        return v;
    }
    NerSetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Returns the previous value. The change is made in the shared class record, so it is seen through
// every window of that class. The atom, the module and the two extra-byte counts have no case
// here, so asking to set them ends in ERROR_INVALID_INDEX.
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    WndClass* c = w->cls;
    ULONG_PTR old = 0;
    switch (index) {
    case GCLP_WNDPROC:
        old = reinterpret_cast<ULONG_PTR>(c->proc);
        c->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GCL_STYLE:
        old = c->style;
        c->style = static_cast<UINT>(value);
        return old;
    case GCLP_HBRBACKGROUND:
        old = reinterpret_cast<ULONG_PTR>(c->background);
        c->background = reinterpret_cast<HBRUSH>(value);
        return old;
    case GCLP_HCURSOR:
        old = reinterpret_cast<ULONG_PTR>(c->cursor);
        c->cursor = reinterpret_cast<HCURSOR>(value);
        return old;
    case GCLP_HICON:
        old = reinterpret_cast<ULONG_PTR>(c->icon);
        c->icon = reinterpret_cast<HICON>(value);
        return old;
    case GCLP_HICONSM:
        old = reinterpret_cast<ULONG_PTR>(c->iconSmall);
        c->iconSmall = reinterpret_cast<HICON>(value);
        return old;
    default:
        break;
    }
    if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= c->extra.size()) {
        // The old bytes are read before the new ones overwrite them.
        std::copy_n(c->extra.data() + index, sizeof old, reinterpret_cast<uint8_t*>(&old));
        std::copy_n(reinterpret_cast<const uint8_t*>(&value), sizeof value, c->extra.data() + index);
        return old;
    }
    NerSetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// The atom serves as the message number, so callers that register the same name, in any case, get
// the same message.
UINT RegisterWindowMessageW(LPCWSTR name) {
    if (name == nullptr || IS_INTRESOURCE(name)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UserLock lock;
    return AddAtomLocked(name);
}

ATOM GlobalAddAtomW(LPCWSTR name) {
    if (name == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A number packed into the pointer is returned as it is: nothing is stored and no reference is
    // counted.
    if (IS_INTRESOURCE(name))
        return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    UserLock lock;
    return AddAtomLocked(name);
}

// Only looks: it adds neither an entry nor a reference, and sets no last error when the name is
// absent.
ATOM GlobalFindAtomW(LPCWSTR name) {
    if (name == nullptr || IS_INTRESOURCE(name))
        return 0;
    UserLock lock;
    return FindAtomLocked(name);
}

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int cchMax) {
    UserLock lock;
    auto it = State().atoms.find(atom);
    if (it == State().atoms.end() || buffer == nullptr || cchMax <= 0) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Cuts the name to the buffer as GetClassNameW does and returns the length without the closing
    // zero.
    int n = std::min<int>(static_cast<int>(it->second.name.size()), cchMax - 1);
    std::copy(it->second.name.begin(), it->second.name.begin() + n, buffer);
    buffer[n] = 0;
    return static_cast<UINT>(n);
}
