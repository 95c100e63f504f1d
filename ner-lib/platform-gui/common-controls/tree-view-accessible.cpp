// The tree view's standard accessible object: the outline with its shown items as children,
// numbered from 1 in the order they are shown.
#include <string>

#include "platform-gui/common-controls/tree-view-internal.h"
#include "platform-gui/controls/accessible-base.h"

namespace NER::gui {

namespace {

// Answers accessibility queries about a tree view window, with the window itself as the object and
// its shown rows as plain numbered children. Queries about one element go first through Item,
// which turns the child id into a node, the hidden root standing for the control. The object keeps
// only the window handle and looks the tree up again when asked, so it can outlive the window and
// then reports RPC_E_DISCONNECTED. Child numbers are row positions, so they shift when branches
// open or close and must not be kept. Selecting and expanding are sent to the window as TVM_
// messages.
constexpr LONG kRoleOutline = 0x23;
constexpr LONG kRoleOutlineItem = 0x24;
constexpr LONG kStateSelected = 0x00000002;
constexpr LONG kStateExpanded = 0x00000200;
constexpr LONG kStateCollapsed = 0x00000400;
constexpr LONG kStateOffscreen = 0x00010000;
constexpr LONG kStateSelectable = 0x00200000;

// Lifetime is by reference count alone: the destructor is private, so the object can be neither
// placed on the stack nor deleted from outside.
class CTreeAccessible final : public CNerAccessibleBase {
public:
    explicit CTreeAccessible(HWND hwnd) : m_hwnd(hwnd) {}

    HRESULT get_accParent(IDispatch** parent) override {
        if (parent == nullptr)
            return E_POINTER;
        *parent = nullptr;
        return S_FALSE;
    }
    HRESULT get_accChildCount(LONG* count) override {
        if (count == nullptr)
            return E_POINTER;
        // The count covers rows, so items inside collapsed branches are not children. Valid child
        // ids run from 1 to this count.
        TreeView* tv = Tree();
        if (tv == nullptr)
            return RPC_E_DISCONNECTED;
        *count = tv->TotalRows();
        return S_OK;
    }
    HRESULT get_accChild(VARIANT, IDispatch** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE; // items are simple children, named by their number
    }
    HRESULT get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr)
            return E_POINTER;
        *name = nullptr;
        uint32_t n;
        // S_OK from Item also means that the tree exists, which is why Tree() is used below
        // without a null check. The methods that skip Item test it themselves.
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        if (n == kRootNode) {
            // The control's name is its window text. An empty one is reported as no name, with a
            // null string and S_FALSE.
            std::u16string s = WindowText();
            *name = s.empty() ? nullptr : SysAllocString(s.c_str());
            return s.empty() ? S_FALSE : S_OK;
        }
        std::u16string s = Tree()->TextOf(n);
        *name = SysAllocString(s.c_str());
        return S_OK;
    }
    // An item's value is its level, as screen readers expect of an outline.
    HRESULT get_accValue(VARIANT child, BSTR* value) override {
        if (value == nullptr)
            return E_POINTER;
        *value = nullptr;
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        if (n == kRootNode)
            return S_FALSE;
        // The digits are ASCII, so widening them one by one gives valid UTF-16: level 12 becomes
        // "12".
        std::string level = std::to_string(Tree()->N(n).level);
        std::u16string s(level.begin(), level.end());
        *value = SysAllocString(s.c_str());
        return S_OK;
    }
    HRESULT get_accDescription(VARIANT, BSTR* d) override { return Nothing(d); }
    HRESULT get_accHelp(VARIANT, BSTR* h) override { return Nothing(h); }
    HRESULT get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        // The topic pointer may be null, but a null file pointer still fails with E_POINTER in
        // Nothing.
        if (topic != nullptr)
            *topic = 0;
        return Nothing(file);
    }
    HRESULT get_accKeyboardShortcut(VARIANT, BSTR* k) override { return Nothing(k); }
    HRESULT get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr)
            return E_POINTER;
        VariantInit(role);
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        role->vt = VT_I4;
        role->lVal = n == kRootNode ? kRoleOutline : kRoleOutlineItem;
        return S_OK;
    }
    HRESULT get_accState(VARIANT child, VARIANT* state) override {
        if (state == nullptr)
            return E_POINTER;
        VariantInit(state);
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        TreeView* tv = Tree();
        LONG s = STATE_SYSTEM_NORMAL;
        if (n == kRootNode) {
            // Focus, enabled and visible are properties of the window, so the last two are
            // reported on the control only and not repeated on its items.
            s |= STATE_SYSTEM_FOCUSABLE;
            if (GetFocus() == m_hwnd)
                s |= STATE_SYSTEM_FOCUSED;
            if (!IsWindowEnabled(m_hwnd))
                s |= STATE_SYSTEM_UNAVAILABLE;
            if (!IsWindowVisible(m_hwnd))
                s |= STATE_SYSTEM_INVISIBLE;
        } else {
            s |= kStateSelectable | STATE_SYSTEM_FOCUSABLE;
            // The caret item is the selected one. It counts as focused only while the window has
            // the focus, so a tree in the background shows a selection without focus.
            if (n == tv->caret) {
                s |= kStateSelected;
                if (GetFocus() == m_hwnd)
                    s |= STATE_SYSTEM_FOCUSED;
            }
            // An item without children gets neither bit, which tells a leaf from a closed branch.
            if (tv->HasChildren(n))
                s |= (tv->N(n).state & TVIS_EXPANDED) ? kStateExpanded : kStateCollapsed;
            RECT r, rc;
            GetClientRect(m_hwnd, &rc);
            // Only the vertical position counts, and a partly visible row is still on screen. With
            // a client height of 200, a row from 190 to 210 is not marked, while one from 200 to
            // 220 is.
            if (!tv->ItemRect(n, false, &r) || r.bottom <= 0 || r.top >= rc.bottom)
                s |= kStateOffscreen;
        }
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
    HRESULT get_accFocus(VARIANT* child) override { return Caret(child, true); }
    HRESULT get_accSelection(VARIANT* children) override { return Caret(children, false); }
    HRESULT get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (action == nullptr)
            return E_POINTER;
        *action = nullptr;
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        if (n == kRootNode || !Tree()->HasChildren(n))
            return S_FALSE;
        *action = SysAllocString((Tree()->N(n).state & TVIS_EXPANDED) ? u"Collapse" : u"Expand");
        return S_OK;
    }
    HRESULT accSelect(LONG, VARIANT child) override {
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        // SetFocus returns the window that had the focus before, which can be null even on
        // success, so GetFocus settles that case.
        if (n == kRootNode)
            return SetFocus(m_hwnd) != nullptr || GetFocus() == m_hwnd ? S_OK : S_FALSE;
        return SendMessageW(m_hwnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Tree()->Handle(n)))
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        RECT r{};
        if (n == kRootNode) {
            GetWindowRect(m_hwnd, &r);
        } else {
            // Settle comes before the rectangle is read, so that the answer does not rest on a
            // layout still to be brought up to date.
            Tree()->Settle();
            if (!Tree()->ItemRect(n, true, &r))
                return S_FALSE;
            // ItemRect works in client coordinates and the caller wants the screen. With the
            // client origin at (100, 200), a label from (20, 40) to (80, 56) gives left 120, top
            // 240, width 60 and height 16.
            POINT a{r.left, r.top}, b{r.right, r.bottom};
            ClientToScreen(m_hwnd, &a);
            ClientToScreen(m_hwnd, &b);
            r = RECT{a.x, a.y, b.x, b.y};
        }
        *left = r.left;
        *top = r.top;
        *width = r.right - r.left;
        *height = r.bottom - r.top;
        return S_OK;
    }
    HRESULT accNavigate(LONG, VARIANT, VARIANT* end) override {
        if (end != nullptr)
            VariantInit(end);
        return S_FALSE;
    }
    HRESULT accHitTest(LONG x, LONG y, VARIANT* child) override {
        if (child == nullptr)
            return E_POINTER;
        VariantInit(child);
        TreeView* tv = Tree();
        if (tv == nullptr)
            return RPC_E_DISCONNECTED;
        POINT p{x, y};
        ScreenToClient(m_hwnd, &p);
        RECT rc;
        GetClientRect(m_hwnd, &rc);
        // The right and bottom edges lie outside. A point beyond the client area leaves the result
        // VT_EMPTY.
        if (p.x < 0 || p.y < 0 || p.x >= rc.right || p.y >= rc.bottom)
            return S_FALSE;
        tv->Settle();
        uint32_t n = kNoNode;
        UINT hit = tv->HitTest(p, &n);
        child->vt = VT_I4;
        // This is the reverse of Item: row 4 is child 5. Empty ground, the indent and the expand
        // button are not TVHT_ONITEM and give the control itself.
        child->lVal = n != kNoNode && (hit & TVHT_ONITEM) ? tv->RowOf(n) + 1 : CHILDID_SELF;
        return S_OK;
    }
    HRESULT accDoDefaultAction(VARIANT child) override {
        uint32_t n;
        HRESULT hr = Item(child, &n);
        if (hr != S_OK)
            return hr;
        if (n == kRootNode || !Tree()->HasChildren(n))
            return DISP_E_MEMBERNOTFOUND;
        // TVE_TOGGLE carries out whichever of "Collapse" and "Expand" get_accDefaultAction names
        // for the item's present state.
        SendMessageW(m_hwnd, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(Tree()->Handle(n)));
        return S_OK;
    }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~CTreeAccessible() = default;

    // The handle is tested first because the window may have been destroyed while a client still
    // holds this object.
    TreeView* Tree() const { return IsWindow(m_hwnd) ? TreeViewOf(m_hwnd) : nullptr; }
    std::u16string WindowText() const {
        int n = GetWindowTextLengthW(m_hwnd);
        // One extra unit leaves room for the terminator. The resize then cuts to the count really
        // copied, and a failed read gives an empty string.
        std::u16string s(static_cast<size_t>(n) + 1, u'\0');
        n = GetWindowTextW(m_hwnd, s.data(), n + 1);
        s.resize(static_cast<size_t>(n > 0 ? n : 0));
        return s;
    }
    static HRESULT Nothing(BSTR* out) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }
    // The node a child id names: the hidden root for CHILDID_SELF, the shown item of that
    // number otherwise.
    HRESULT Item(const VARIANT& child, uint32_t* n) const {
        TreeView* tv = Tree();
        if (tv == nullptr)
            return RPC_E_DISCONNECTED;
        // Only VT_I4 ids are accepted; an empty variant is not taken to mean the control.
        if (child.vt != VT_I4)
            return E_INVALIDARG;
        if (child.lVal == CHILDID_SELF) {
            *n = kRootNode;
            return S_OK;
        }
        // Ids start at 1 and rows at 0, so child 1 is row 0. A number without a row fails and
        // leaves *n unset.
        uint32_t x = tv->AtRow(child.lVal - 1);
        if (x == kNoNode)
            return E_INVALIDARG;
        *n = x;
        return S_OK;
    }
    HRESULT Caret(VARIANT* out, bool focusOnly) const {
        if (out == nullptr)
            return E_POINTER;
        VariantInit(out);
        TreeView* tv = Tree();
        if (tv == nullptr)
            return RPC_E_DISCONNECTED;
        if (focusOnly && GetFocus() != m_hwnd)
            return S_FALSE;
        // The caret can sit inside a collapsed branch, where it has no row and so no number. The
        // focus then falls back to the control, while the selection is reported as empty.
        if (tv->caret == kNoNode || !tv->Shown(tv->caret)) {
            if (!focusOnly)
                return S_FALSE;
            out->vt = VT_I4;
            out->lVal = CHILDID_SELF;
            return S_OK;
        }
        out->vt = VT_I4;
        out->lVal = tv->RowOf(tv->caret) + 1;
        return S_OK;
    }

    HWND m_hwnd;
};

} // namespace

HRESULT NerCreateTreeViewAccessible(HWND hwnd, REFIID iid, void** object) {
    if (TreeViewOf(hwnd) == nullptr)
        return E_INVALIDARG;
    // QueryInterface takes the caller's reference and Release gives up the one from creation. If
    // the interface is not supported, that was the last one and the object goes away here.
    auto* acc = new CTreeAccessible(hwnd);
    HRESULT hr = acc->QueryInterface(iid, object);
    acc->Release();
    return hr;
}

} // namespace NER::gui
