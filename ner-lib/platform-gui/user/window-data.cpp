// What a window holds and how windows stand to one another: longs and extra bytes, properties,
// text, parent, owner and z-order, enumeration and search.
#include <algorithm>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

// Answers queries and small changes on window records and provides the tree walks that positioning
// and hit testing build on. A handle is resolved to its record under the user lock, and answers
// come from the parent and owner links, the children vectors and the top-level list, the lists
// running front to back in z-order. Helpers ending in Locked expect the caller to hold that lock.
// Before a window procedure or an enumeration callback runs, the needed data is copied and the
// lock dropped; code that uses a window afterwards resolves its handle again, because the callback
// may have destroyed it.
std::u16string NameOrAtom(LPCWSTR name);

// Climbs the parent links, never the owner links, until a window has no parent. A top-level gives
// itself; an unknown handle, or a chain with a parent that no longer resolves, gives null instead
// of the last window reached.
HWND TopLevelOfLocked(HWND h) {
    Window* w = WindowOf(h);
    while (w != nullptr && w->parent != nullptr) {
        h = w->parent;
        w = WindowOf(h);
    }
    return w == nullptr ? nullptr : h;
}

// A window counts as visible when it and its whole parent chain carry WS_VISIBLE, so a shown child
// of a hidden parent is not visible. A chain that ends in a message-only root, or breaks at a
// parent that no longer resolves, gives false, as does a null window.
bool IsVisibleLocked(Window* w) {
    for (; w != nullptr; w = WindowOf(w->parent)) {
        if (!(w->style & WS_VISIBLE))
            return false;
        if (w->parent == nullptr)
            return !(w->flags & kWinMessageOnly);
    }
    return false;
}

// Looks at the window's own WS_DISABLED bit and not at its parents, unlike the visibility test
// above. Null counts as disabled.
bool IsEnabledLocked(Window* w) {
    return w != nullptr && !(w->style & WS_DISABLED);
}

// A window is not its own descendant: the walk compares parents, starting with that of h. Owned
// windows do not count either. SetParent relies on this to keep the tree free of cycles.
bool IsDescendantLocked(HWND ancestor, HWND h) {
    if (ancestor == nullptr || h == nullptr)
        return false;
    for (Window* w = WindowOf(h); w != nullptr && w->parent != nullptr; w = WindowOf(w->parent))
        if (w->parent == ancestor)
            return true;
    return false;
}

// Returns the live list that holds w, not a copy, so erasing from it or inserting into it changes
// the z-order itself. The choice depends on the current parent, so a caller that changes the
// parent must fetch the old list first.
std::vector<HWND>& SiblingsLocked(Window* w) {
    static std::vector<HWND> none;
    if (w->parent != nullptr) {
        if (Window* p = WindowOf(w->parent))
            return p->children;
        none.clear();
        return none;
    }
    // Message-only windows without a parent and the desktop stand in no z-order. They get the
    // shared empty vector, emptied on each request, and so are not found among any siblings.
    if (w->flags & (kWinMessageOnly | kWinDesktop)) {
        none.clear();
        return none;
    }
    return State().topLevels;
}

// A child's rectangles are relative to its parent's client area and a top-level's are in screen
// coordinates, so adding the client origins up the chain gives the screen position. With a
// top-level client at (108,130) and a child client at (10,20), the child's origin is (118,150).
POINT ClientOriginScreenLocked(Window* w) {
    POINT p{w->client.left, w->client.top};
    for (Window* a = WindowOf(w->parent); a != nullptr; a = WindowOf(a->parent)) {
        p.x += a->client.left;
        p.y += a->client.top;
    }
    return p;
}

RECT ScreenWindowRectLocked(Window* w) {
    RECT r = w->window;
    // Without a parent the rectangle is already in screen coordinates and goes back unchanged.
    if (Window* p = WindowOf(w->parent)) {
        POINT o = ClientOriginScreenLocked(p);
        r = RectOffset(r, o.x, o.y);
    }
    return r;
}

RECT ScreenClientRectLocked(Window* w) {
    RECT r = w->client;
    if (Window* p = WindowOf(w->parent)) {
        POINT o = ClientOriginScreenLocked(p);
        r = RectOffset(r, o.x, o.y);
    }
    return r;
}

// Gives the corner of the top-level's window rectangle, not of its client area, so a position
// measured from it includes the frame. An unresolved chain gives (0,0).
POINT SurfaceOriginLocked(Window* w) {
    Window* top = WindowOf(TopLevelOfLocked(w->handle));
    if (top == nullptr)
        return POINT{0, 0};
    return POINT{top->window.left, top->window.top};
}

namespace {

// The whole value has to lie inside the extra bytes, not just its first one. With 16 extra bytes
// and a size of 8, index 8 passes (16 <= 16) and index 12 fails (20 > 16). The sign is tested
// before the cast, which would turn a negative index into a huge one.
bool LongIndexInExtra(Window* w, int index, size_t size) {
    return index >= 0 && static_cast<size_t>(index) + size <= w->extra.size();
}

// The named indexes are negative and the extra bytes start at 0, so the two cannot collide. The
// size matters for extra bytes only. ok tells a stored 0 from a failed read, since both return 0.
LONG_PTR ReadLong(Window* w, int index, size_t size, bool& ok) {
    ok = true;
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc.load());
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        // One index serves both relations: a child answers with its parent, and a window without a
        // parent with its owner, which may be null.
        return reinterpret_cast<LONG_PTR>(w->parent != nullptr ? w->parent : w->owner);
    case GWLP_ID:
        return w->id;
    case GWL_STYLE:
        // The cast through LONG sign-extends where LONG_PTR is wider: a style with WS_POPUP
        // (0x80000000) comes back negative, just as the 32-bit call returns it.
        return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
        return w->userData;
    default:
        break;
    }
    if (LongIndexInExtra(w, index, size)) {
        if (size == sizeof(LONG_PTR)) {
            LONG_PTR v = 0;
            // Copied byte by byte because the index need not be aligned for the value's type.
            std::copy_n(w->extra.data() + index, size, reinterpret_cast<uint8_t*>(&v));
            return v;
        }
        LONG v = 0;
        std::copy_n(w->extra.data() + index, size, reinterpret_cast<uint8_t*>(&v));
        return v;
    }
    ok = false;
    NerSetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Returns the previous value, or 0 on failure. Most indexes are written under one lock and return
// at once. The two styles leave the first block with styleKind set, because their messages have to
// be sent without the lock.
LONG_PTR WriteLong(HWND hwnd, int index, LONG_PTR value, size_t size) {
    LONG_PTR old;
    int styleKind = 0;
    STYLESTRUCT ss{};
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        bool ok;
        // Reading first also checks the index: past this point an index that is not named is known
        // to fit in the extra bytes, and the copy in the default case relies on that.
        old = ReadLong(w, index, size, ok);
        if (!ok)
            return 0;
        switch (index) {
        case GWLP_WNDPROC:
            // The window procedure may be replaced only from the thread that owns the window; the
            // other indexes have no such test here.
            if (w->threadId != NerPlatformThreadId()) {
                NerSetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            w->proc.store(reinterpret_cast<WNDPROC>(value));
            return old;
        case GWLP_HINSTANCE:
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT: {
            // A window with a parent keeps it: this index changes owners only, and the call still
            // returns the old value without an error. SetParent is the way to change the parent.
            if (w->parent != nullptr)
                return old;
            // The owner is always a top-level, as at creation.
            HWND owner = value != 0 && ValidWindow(reinterpret_cast<HWND>(value)) != nullptr
                             ? TopLevelOfLocked(reinterpret_cast<HWND>(value))
                             : nullptr;
            // A window cannot own itself. Since the owner is first raised to its top-level, naming
            // one of the window's own children ends here too.
            if (owner == w->handle)
                return old;
            w->owner = owner;
            Window* ow = WindowOf(owner);
            // Both surface ids are read before the unlock, so the backend call works on plain
            // numbers and not on records that may be gone by then. An owner of 0 means the window
            // has none.
            NerSurfaceId id = w->surface, ownerSurface = ow != nullptr ? ow->surface : 0;
            lock.Unlock();
            if (id != 0)
                BackendCall([id, ownerSurface](INerGuiBackend& b) { b.SetSurfaceOwner(id, ownerSurface); });
            return old;
        }
        case GWLP_ID:
            w->id = value;
            return old;
        case GWLP_USERDATA:
            w->userData = value;
            return old;
        case GWL_STYLE:
        case GWL_EXSTYLE:
            styleKind = index;
            ss.styleOld = static_cast<DWORD>(old);
            ss.styleNew = static_cast<DWORD>(value);
            break;
        default:
            std::copy_n(reinterpret_cast<const uint8_t*>(&value), size, w->extra.data() + index);
            return old;
        }
    }
    // The style change is announced before and after, and the window may adjust it.
    SendInternal(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(styleKind), reinterpret_cast<LPARAM>(&ss));
    {
        // The procedure has just run and may have destroyed the window, so the handle is resolved
        // again. The structure was passed by address, so styleNew may by now differ from the value
        // the caller gave.
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        if (styleKind == GWL_STYLE) {
            // Visibility changes only through ShowWindow and SetWindowPos.
            w->style = (ss.styleNew & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
        } else {
            w->exStyle = ss.styleNew;
        }
    }
    SendInternal(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(styleKind), reinterpret_cast<LPARAM>(&ss));
    // Still the style read before the first message, whatever the handlers did since.
    return old;
}

// Stored names went through NameOrAtom in SetPropW, so converting the sought name the same way
// makes atoms and strings comparable. The comparison is case-sensitive after that conversion.
bool PropNameMatches(const std::u16string& stored, LPCWSTR name) {
    return stored == NameOrAtom(name);
}

// A null class or title matches anything. Class names compare without regard to case for a to z
// only, so "Button" matches "BUTTON" while accented letters must be equal. The title must match
// whole and in case.
bool ClassAndTitleMatch(Window* w, LPCWSTR className, LPCWSTR windowName) {
    if (className != nullptr) {
        std::u16string n = NameOrAtom(className);
        std::u16string c = w->cls->name;
        // Equal lengths are what keep c[i] in range in the loop below.
        if (n.size() != c.size())
            return false;
        for (size_t i = 0; i < n.size(); ++i) {
            char16_t a = n[i], b = c[i];
            if (a >= u'a' && a <= u'z')
                a = static_cast<char16_t>(a - 32);
            if (b >= u'a' && b <= u'z')
                b = static_cast<char16_t>(b - 32);
            if (a != b)
                return false;
        }
    }
    return windowName == nullptr || w->text == windowName;
}

// Depth first, with a window listed before its own children and siblings in z-order: children A
// and B, where A holds A1, give A, A1, B. The window h itself is not listed.
void CollectDescendantsLocked(HWND h, std::vector<HWND>& out) {
    Window* w = WindowOf(h);
    if (w == nullptr)
        return;
    for (HWND c : w->children) {
        out.push_back(c);
        CollectDescendantsLocked(c, out);
    }
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

BOOL IsWindow(HWND hwnd) {
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerIsWindow(hwnd);
    UserLock lock;
    Window* w = WindowOf(hwnd);
    // A record can outlast its window for a while; once it is marked kWinNcDestroyed the handle no
    // longer counts as a window.
    return w != nullptr && !(w->flags & kWinNcDestroyed);
}

BOOL IsWindowVisible(HWND hwnd) {
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerWindowState(hwnd, WS_VISIBLE);
    UserLock lock;
    return IsVisibleLocked(WindowOf(hwnd));
}

BOOL IsWindowEnabled(HWND hwnd) {
    UserLock lock;
    return IsEnabledLocked(WindowOf(hwnd));
}

// Windows here have no ANSI variant, so any existing window answers yes.
BOOL IsWindowUnicode(HWND hwnd) {
    return IsWindow(hwnd);
}

BOOL IsChild(HWND parent, HWND hwnd) {
    UserLock lock;
    return IsDescendantLocked(parent, hwnd);
}

BOOL IsIconic(HWND hwnd) {
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerWindowState(hwnd, WS_MINIMIZE);
    UserLock lock;
    Window* w = WindowOf(hwnd);
    return w != nullptr && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hwnd) {
    UserLock lock;
    Window* w = WindowOf(hwnd);
    return w != nullptr && (w->style & WS_MAXIMIZE);
}

// On failure the result is 0 and *processId is left as it was. A window found in the local records
// belongs to this process, so its process id is simply the current one.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerThreadProcessId(hwnd, processId);
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    if (processId != nullptr)
        *processId = NerPlatformProcessId();
    return w->threadId;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    bool ok;
    return ReadLong(w, index, sizeof(LONG_PTR), ok);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    // 0 can be a true previous value as well as a failure. With the last error cleared first, a
    // caller that gets 0 can tell the two apart by looking at it afterwards.
    NerSetLastError(ERROR_SUCCESS);
    return WriteLong(hwnd, index, value, sizeof(LONG_PTR));
}

LONG GetWindowLongW(HWND hwnd, int index) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    bool ok;
    return static_cast<LONG>(ReadLong(w, index, sizeof(LONG), ok));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    NerSetLastError(ERROR_SUCCESS);
    return static_cast<LONG>(WriteLong(hwnd, index, value, sizeof(LONG)));
}

// A name occurs once in the list: an existing entry is overwritten in place and keeps its
// position. The handle is only stored; replacing it or removing it frees nothing.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || name == nullptr)
        return FALSE;
    for (auto& p : w->props) {
        if (PropNameMatches(p.first, name)) {
            p.second = data;
            return TRUE;
        }
    }
    w->props.emplace_back(NameOrAtom(name), data);
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || name == nullptr)
        return nullptr;
    for (auto& p : w->props)
        if (PropNameMatches(p.first, name))
            return p.second;
    return nullptr;
}

// Hands the stored handle back to the caller, who now has the last reference this list held. Null
// means either no such property or one stored as null.
HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || name == nullptr)
        return nullptr;
    for (auto it = w->props.begin(); it != w->props.end(); ++it) {
        if (PropNameMatches(it->first, name)) {
            HANDLE v = it->second;
            w->props.erase(it);
            return v;
        }
    }
    return nullptr;
}

// Works on a copy of the properties, so the callback runs without the lock and may add or remove
// entries without disturbing the loop. A property removed meanwhile is still reported. The result
// is the callback's last value, or -1 when there was nothing to report.
int EnumPropsExW(HWND hwnd, PROPENUMPROCEXW proc, LPARAM lParam) {
    std::vector<std::pair<std::u16string, HANDLE>> props;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || proc == nullptr)
            return -1;
        props = w->props;
    }
    int last = -1;
    for (auto& p : props) {
        last = proc(hwnd, p.first.data(), p.second, static_cast<ULONG_PTR>(lParam));
        if (!last)
            break;
    }
    return last;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int cchMax) {
    if (buffer == nullptr || cchMax <= 0)
        return 0;
    // Set before the window is looked up, so a failed call still leaves an empty string in the
    // buffer.
    buffer[0] = 0;
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerWindowText(hwnd, buffer, cchMax);
    bool own;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        // Only the window's own thread goes through WM_GETTEXT, where the procedure may answer
        // differently from the stored text. For another thread a message could block on a thread
        // that is not handling messages.
        own = w->threadId == NerPlatformThreadId();
        if (!own) {
            // Another thread's window answers from what it holds, without a message.
            int n = std::min<int>(static_cast<int>(w->text.size()), cchMax - 1);
            std::copy_n(w->text.data(), n, buffer);
            // The terminator counts against cchMax: ten characters into a buffer of 5 copy 4 and
            // put the 0 at index 4. The returned length leaves the terminator out.
            buffer[n] = 0;
            return n;
        }
    }
    return static_cast<int>(
        SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(cchMax), reinterpret_cast<LPARAM>(buffer)));
}

// Follows the same split as GetWindowTextW, so the length and the text come from the same source
// for a given caller.
int GetWindowTextLengthW(HWND hwnd) {
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        if (w->threadId != NerPlatformThreadId())
            return static_cast<int>(w->text.size());
    }
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND GetParent(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    // The style decides, not the links: WS_CHILD is tested first, then WS_POPUP gives the owner.
    // An overlapped window gets null even if it has an owner; GetWindow with GW_OWNER reports that
    // one.
    if (w->style & WS_CHILD)
        return w->parent;
    if (w->style & WS_POPUP)
        return w->owner;
    return nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
    UserLock lock;
    Window* w = ValidWindow(child);
    if (w == nullptr)
        return nullptr;
    if (newParent != nullptr && ValidWindow(newParent) == nullptr)
        return nullptr;
    // Putting a window under itself or under one of its descendants would close a loop in the
    // parent links, and the upward walks would then never end.
    if (newParent == child || IsDescendantLocked(child, newParent)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND old = w->parent != nullptr ? w->parent : State().desktop;
    if (w->parent == nullptr || !(w->style & WS_CHILD)) {
        // Making a top-level into a child (or back) would move it on or off a backend surface.
        if ((newParent == nullptr) != (w->parent == nullptr)) {
            NerSetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
    }
    // The old list and the screen rectangles both depend on w->parent, so they are taken before
    // the parent is changed.
    std::vector<HWND>& from = SiblingsLocked(w);
    from.erase(std::remove(from.begin(), from.end(), child), from.end());
    RECT screen = ScreenWindowRectLocked(w);
    RECT client = ScreenClientRectLocked(w);
    w->parent = newParent;
    if (Window* p = WindowOf(newParent)) {
        POINT o = ClientOriginScreenLocked(p);
        // Keeps the window at the same place on the screen by expressing it in the new parent's
        // client area. A window at screen (110,110), under a parent with its client origin at
        // (300,50), gets (-190,60).
        w->window = RectOffset(screen, -o.x, -o.y);
        w->client = RectOffset(client, -o.x, -o.y);
        // The front of the list is the top of the z-order, so the window arrives above its new
        // siblings.
        p->children.insert(p->children.begin(), child);
    }
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    switch (flags) {
    case GA_PARENT:
        // A top-level has no stored parent and answers with the desktop; the desktop itself
        // answers null.
        return w->parent != nullptr ? w->parent : ((w->flags & kWinDesktop) ? nullptr : State().desktop);
    case GA_ROOT:
        return TopLevelOfLocked(hwnd);
    case GA_ROOTOWNER: {
        HWND h = TopLevelOfLocked(hwnd);
        // One pass up the owner links is enough, because WriteLong stores only top-levels as
        // owners.
        for (Window* t = WindowOf(h); t != nullptr && t->owner != nullptr; t = WindowOf(h))
            h = t->owner;
        return h;
    }
    default:
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    if (cmd == GW_CHILD) {
        // The top-levels are kept in their own list, which stands in for the desktop's children
        // here.
        if (w->flags & kWinDesktop)
            return State().topLevels.empty() ? nullptr : State().topLevels.front();
        return w->children.empty() ? nullptr : w->children.front();
    }
    if (cmd == GW_OWNER)
        return w->owner;
    // Takes the frontmost visible and enabled top-level whose direct owner is this window, and
    // null when there is none.
    if (cmd == GW_ENABLEDPOPUP) {
        HWND found = nullptr;
        for (HWND t : State().topLevels) {
            Window* o = WindowOf(t);
            if (o != nullptr && o->owner == hwnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) {
                found = t;
                break;
            }
        }
        return found;
    }
    std::vector<HWND>& list = SiblingsLocked(w);
    auto it = std::find(list.begin(), list.end(), hwnd);
    // Windows outside any z-order, such as message-only ones, end here, before cmd is checked.
    if (it == list.end())
        return nullptr;
    switch (cmd) {
    case GW_HWNDFIRST:
        return list.front();
    case GW_HWNDLAST:
        return list.back();
    case GW_HWNDNEXT:
        return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return it == list.begin() ? nullptr : *(it - 1);
    default:
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd) {
    if (hwnd == nullptr)
        return GetWindow(GetDesktopWindow(), GW_CHILD);
    return GetWindow(hwnd, GW_CHILD);
}

HWND GetDesktopWindow() {
    UserLock lock;
    return State().desktop;
}

// The list is copied so that callbacks run without the lock and may create or destroy windows. A
// window destroyed by an earlier callback is skipped, and one created meanwhile is not seen. FALSE
// means that a callback stopped the run.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    std::vector<HWND> tops;
    {
        UserLock lock;
        tops = State().topLevels;
    }
    for (HWND h : tops)
        if (IsWindow(h) && !proc(h, lParam))
            return FALSE;
    return TRUE;
}

// With a null parent only the top-levels are listed, without their children; with a real one, its
// descendants at every depth.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    std::vector<HWND> all;
    {
        UserLock lock;
        if (parent == nullptr) {
            for (HWND t : State().topLevels)
                all.push_back(t);
        } else {
            CollectDescendantsLocked(parent, all);
        }
    }
    for (HWND h : all)
        if (IsWindow(h) && !proc(h, lParam))
            return FALSE;
    return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
    std::vector<HWND> mine;
    {
        UserLock lock;
        for (HWND t : State().topLevels)
            if (Window* w = WindowOf(t); w != nullptr && w->threadId == threadId)
                mine.push_back(t);
    }
    for (HWND h : mine)
        if (IsWindow(h) && !proc(h, lParam))
            return FALSE;
    return TRUE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    if (HWND h = FindWindowExLocal(nullptr, nullptr, className, windowName))
        return h;
    // None here: the user's other programs' top-level windows, when this one looks for them.
    return peer::FindPeerWindow(className, windowName);
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
    return FindWindowExLocal(parent, childAfter, className, windowName);
}

// Searches one level, front to back. A childAfter that is not in the chosen list ends the search
// with null and does not restart it, so repeated calls that pass the last hit walk through all
// matches.
HWND NER::gui::FindWindowExLocal(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
    UserLock lock;
    std::vector<HWND> list;
    if (parent == HWND_MESSAGE) {
        // Message-only windows stand in no list, so they are gathered from the handle table, and
        // only HWND_MESSAGE reaches them.
        State().windows.ForEach([&](uintptr_t v, Window* w) {
            if ((w->flags & kWinMessageOnly) && w->parent == nullptr && !(w->flags & kWinNcDestroyed))
                list.push_back(reinterpret_cast<HWND>(v));
        });
    } else if (parent == nullptr || parent == State().desktop) {
        list = State().topLevels;
    } else {
        Window* p = ValidWindow(parent);
        if (p == nullptr)
            return nullptr;
        list = p->children;
    }
    auto it = list.begin();
    if (childAfter != nullptr) {
        it = std::find(list.begin(), list.end(), childAfter);
        if (it == list.end())
            return nullptr;
        ++it;
    }
    for (; it != list.end(); ++it) {
        Window* w = WindowOf(*it);
        if (w != nullptr && !(w->flags & kWinNcDestroyed) && ClassAndTitleMatch(w, className, windowName))
            return *it;
    }
    return nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    UserLock lock;
    Window* w = ValidWindow(dialog);
    if (w == nullptr)
        return nullptr;
    // Looks at direct children only, so a control inside a nested container is not found. When ids
    // repeat, the frontmost child wins.
    for (HWND c : w->children)
        if (Window* cw = WindowOf(c); cw != nullptr && cw->id == id)
            return c;
    NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    // 0 stands both for an invalid window and for a control whose id is 0.
    return w == nullptr ? 0 : static_cast<int>(w->id);
}
