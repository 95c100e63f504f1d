// The header's standard accessible object (header.h): the header itself (ROLE_SYSTEM_LIST, as a
// row of items) with its items as children 1 to n by item index (ROLE_SYSTEM_COLUMNHEADER),
// named by their texts (callback texts asked as a paint would), placed where the header shows
// them, invisible at width 0 and off screen outside the header; navigation follows the shown
// order. What concerns the header as a whole goes to the layer's plain standard object. The
// object reads the header each time it is asked.
#include <string>
#include <vector>

#include "platform-gui/common-controls/control-notify.h"
#include "platform-gui/common-controls/header.h"
#include "platform-gui/controls/accessible-base.h"

namespace NER::gui {

namespace {

// Answers accessibility calls about a header by sending the header its own HDM_ messages, so no
// item data is cached here. Calls about the header itself mostly pass to the inner object, while
// calls about an item turn the child id into an item index first, many of them through Check,
// which also clears the output. The shown order matters to navigation alone; child ids follow the
// item index. A client may hold the object longer than the window lives, hence the IsWindow tests
// that answer RPC_E_DISCONNECTED.
class CHeaderAccessible final : public CNerAccessibleBase {
public:
    // Takes over the caller's reference to inner without an AddRef; the destructor releases it.
    CHeaderAccessible(HWND header, IAccessible* inner) : m_header(header), m_inner(inner) {}

    HRESULT get_accParent(IDispatch** parent) override { return m_inner->get_accParent(parent); }
    HRESULT get_accChildCount(LONG* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        // The count is already 0 here, so a caller that ignores the error still sees no children.
        if (!IsWindow(m_header))
            return RPC_E_DISCONNECTED;
        *count = Count();
        return S_OK;
    }
    HRESULT get_accChild(VARIANT child, IDispatch** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // Items are simple children: they have no objects of their own.
        return Item(child) >= 0 ? S_FALSE : E_INVALIDARG;
    }
    HRESULT get_accName(VARIANT child, BSTR* name) override {
        if (IsSelf(child))
            return m_inner->get_accName(child, name);
        int item = 0;
        if (HRESULT hr = Check(child, name, item); hr != S_OK)
            return hr;
        char16_t buf[260] = {};
        HDITEMW it{};
        it.mask = HDI_TEXT;
        it.pszText = buf;
        it.cchTextMax = 260;
        // The header cuts the text to 259 characters and a terminator, and asks its parent for a
        // callback text. If the item cannot be read, buf stays empty.
        SendMessageW(m_header, HDM_GETITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
        return NerGiveAccessibleText(buf, name);
    }
    HRESULT get_accValue(VARIANT child, BSTR* value) override {
        if (IsSelf(child))
            return m_inner->get_accValue(child, value);
        int item = 0;
        if (HRESULT hr = Check(child, value, item); hr != S_OK)
            return hr;
        // A valid item has no value. Check has run first, so a bad child id gets E_INVALIDARG
        // instead.
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT get_accDescription(VARIANT child, BSTR* out) override {
        if (IsSelf(child))
            return m_inner->get_accDescription(child, out);
        int item = 0;
        HRESULT hr = Check(child, out, item);
        // S_FALSE with a null string says that a valid item has no description; an error from
        // Check is passed on.
        return hr == S_OK ? S_FALSE : hr;
    }
    HRESULT get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr)
            return E_POINTER;
        VariantInit(role);
        if (!IsWindow(m_header))
            return RPC_E_DISCONNECTED;
        // Both the header and its items are answered here, so the child is refused only if it is
        // neither.
        if (!IsSelf(child) && Item(child) < 0)
            return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = IsSelf(child) ? ROLE_SYSTEM_LIST : ROLE_SYSTEM_COLUMNHEADER;
        return S_OK;
    }
    HRESULT get_accState(VARIANT child, VARIANT* state) override {
        if (IsSelf(child))
            return m_inner->get_accState(child, state);
        if (state == nullptr)
            return E_POINTER;
        VariantInit(state);
        if (!IsWindow(m_header))
            return RPC_E_DISCONNECTED;
        int item = Item(child);
        if (item < 0)
            return E_INVALIDARG;
        RECT r = Rect(item);
        RECT client;
        GetClientRect(m_header, &client);
        RECT shown;
        LONG s = STATE_SYSTEM_NORMAL;
        // Width is tested first, because an empty rectangle intersects nothing and would otherwise
        // count as off screen. In a client 200 wide, an item from 210 to 260 is off screen, while
        // one from 180 to 230 is partly shown and stays normal.
        if (r.right <= r.left)
            s |= STATE_SYSTEM_INVISIBLE;
        else if (!IntersectRect(&shown, &r, &client))
            s |= STATE_SYSTEM_OFFSCREEN;
        // A hidden header makes its items invisible whatever their place.
        if (!IsWindowVisible(m_header))
            s |= STATE_SYSTEM_INVISIBLE;
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
    // Help is asked for the header as a whole, whichever child was named.
    HRESULT get_accHelp(VARIANT child, BSTR* help) override { return m_inner->get_accHelp(Self(), help); }
    HRESULT get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return m_inner->get_accHelpTopic(file, child, topic);
    }
    HRESULT get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        if (IsSelf(child))
            return m_inner->get_accKeyboardShortcut(child, shortcut);
        int item = 0;
        HRESULT hr = Check(child, shortcut, item);
        return hr == S_OK ? S_FALSE : hr;
    }
    // The header takes no focus and selects nothing.
    HRESULT get_accFocus(VARIANT* child) override { return m_inner->get_accFocus(child); }
    HRESULT get_accSelection(VARIANT* children) override {
        if (children == nullptr)
            return E_POINTER;
        VariantInit(children);
        return S_FALSE;
    }
    HRESULT get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (IsSelf(child))
            return m_inner->get_accDefaultAction(child, action);
        int item = 0;
        if (HRESULT hr = Check(child, action, item); hr != S_OK)
            return hr;
        // Without HDS_BUTTONS items cannot be clicked, so no action is named; accDoDefaultAction
        // refuses under the same test.
        if (!(GetWindowLongW(m_header, GWL_STYLE) & HDS_BUTTONS))
            return S_FALSE;
        return NerGiveAccessibleText(u"Click", action);
    }
    HRESULT accSelect(LONG flags, VARIANT child) override {
        if (IsSelf(child))
            return m_inner->accSelect(flags, child);
        // Items cannot be selected or focused, so a valid one gets DISP_E_MEMBERNOTFOUND and a bad
        // id E_INVALIDARG.
        return Item(child) >= 0 ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
    }
    HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (IsSelf(child))
            return m_inner->accLocation(left, top, width, height, child);
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        int item = Item(child);
        if (item < 0)
            return E_INVALIDARG;
        RECT r = Rect(item);
        POINT p{r.left, r.top};
        // Just the corner needs mapping to the screen; width and height are taken from the client
        // rectangle.
        ClientToScreen(m_header, &p);
        *left = p.x;
        *top = p.y;
        *width = r.right - r.left;
        *height = r.bottom - r.top;
        return S_OK;
    }
    HRESULT accNavigate(LONG dir, VARIANT start, VARIANT* end) override {
        if (end == nullptr)
            return E_POINTER;
        VariantInit(end);
        // Steps are taken in shown positions and answered as child ids. With order {2, 0, 1}, the
        // first child is item 2, given as 3, and the next after item 0 is item 1, given as 2.
        std::vector<int> order = Order();
        int n = static_cast<int>(order.size());
        int to = -1;
        if (IsSelf(start)) {
            if (dir == NAVDIR_FIRSTCHILD)
                to = n > 0 ? order.front() : -1;
            else if (dir == NAVDIR_LASTCHILD)
                to = n > 0 ? order.back() : -1;
            else
                return m_inner->accNavigate(dir, start, end);
        } else {
            int item = Item(start);
            if (item < 0)
                return E_INVALIDARG;
            int pos = 0;
            while (pos < n && order[static_cast<size_t>(pos)] != item)
                ++pos;
            // At either end of the row, or for up and down, to stays -1 and the answer is S_FALSE
            // with an empty variant.
            if ((dir == NAVDIR_NEXT || dir == NAVDIR_RIGHT) && pos + 1 < n)
                to = order[static_cast<size_t>(pos + 1)];
            else if ((dir == NAVDIR_PREVIOUS || dir == NAVDIR_LEFT) && pos > 0)
                to = order[static_cast<size_t>(pos - 1)];
        }
        if (to < 0)
            return S_FALSE;
        end->vt = VT_I4;
        // Child ids start at 1, as 0 is CHILDID_SELF.
        end->lVal = to + 1;
        return S_OK;
    }
    HRESULT accHitTest(LONG x, LONG y, VARIANT* child) override {
        // The inner object decides whether the point belongs to the header at all. Its answer
        // stands unless an item is hit, and then just the child id is replaced.
        HRESULT hr = m_inner->accHitTest(x, y, child);
        if (hr != S_OK)
            return hr;
        POINT p{x, y};
        ScreenToClient(m_header, &p);
        HDHITTESTINFO info{};
        info.pt = p;
        SendMessageW(m_header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
        // A divider counts as its item, and HHT_ONDIVOPEN lets an item of width 0 be found too.
        if (info.iItem >= 0 && (info.flags & (HHT_ONHEADER | HHT_ONDIVIDER | HHT_ONDIVOPEN)))
            child->lVal = info.iItem + 1;
        return S_OK;
    }
    // A click on a button header, as the mouse's release on the item sends it.
    HRESULT accDoDefaultAction(VARIANT child) override {
        if (IsSelf(child))
            return m_inner->accDoDefaultAction(child);
        int item = Item(child);
        if (item < 0)
            return E_INVALIDARG;
        if (!(GetWindowLongW(m_header, GWL_STYLE) & HDS_BUTTONS))
            return DISP_E_MEMBERNOTFOUND;
        NMHEADERW nm{};
        nm.iItem = item;
        // Goes straight to the parent, so the header's press state and the mouse capture are not
        // touched.
        NerNotifyParent(m_header, HDN_ITEMCLICKW, &nm.hdr);
        return S_OK;
    }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT child, BSTR value) override { return m_inner->put_accValue(child, value); }

private:
    // The plain object it answers through goes with it.
    ~CHeaderAccessible() override { m_inner->Release(); }

    // A variant of another type is not taken for the header, even if it holds 0.
    static bool IsSelf(const VARIANT& v) { return v.vt == VT_I4 && v.lVal == CHILDID_SELF; }
    static VARIANT Self() {
        VARIANT v{};
        v.vt = VT_I4;
        v.lVal = CHILDID_SELF;
        return v;
    }
    // SendMessageW to a destroyed window gives 0, which makes each child id out of range.
    LONG Count() const { return static_cast<LONG>(SendMessageW(m_header, HDM_GETITEMCOUNT, 0, 0)); }
    // With three items, child 3 gives index 2 and child 4 gives -1. CHILDID_SELF gives -1 as well,
    // so callers that accept the header test IsSelf first.
    int Item(const VARIANT& v) const {
        if (v.vt != VT_I4 || v.lVal < 1 || v.lVal > Count())
            return -1;
        return static_cast<int>(v.lVal - 1);
    }
    RECT Rect(int item) const {
        // Starts empty, so a refused HDM_GETITEMRECT reads as an item of width 0.
        RECT r{0, 0, 0, 0};
        SendMessageW(m_header, HDM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    std::vector<int> Order() const {
        std::vector<int> order(static_cast<size_t>(Count()));
        // The header fills the array only when the size passed equals its item count, which is why
        // the vector is sized by Count just before.
        if (!order.empty())
            SendMessageW(m_header, HDM_GETORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
        return order;
    }
    // Tests the output pointer, then the window, then the child. The output is null on each
    // failure after the first test, and item is the zero-based index when S_OK is returned.
    HRESULT Check(const VARIANT& child, BSTR* out, int& item) const {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsWindow(m_header))
            return RPC_E_DISCONNECTED;
        item = Item(child);
        return item >= 0 ? S_OK : E_INVALIDARG;
    }

    HWND m_header;
    // One reference, owned by this object.
    IAccessible* m_inner;
};

} // namespace

// On success the caller holds the reference that QueryInterface gave. The creating reference is
// dropped either way, so a refused iid leaves no object behind, and inner goes with it.
HRESULT NerCreateHeaderAccessible(HWND header, REFIID iid, void** object) {
    IAccessible* inner = nullptr;
    // The plain object of a window of no known class: the header's window answers as a client.
    HRESULT hr =
        CreateStdAccessibleProxyW(header, u"", OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&inner));
    if (FAILED(hr))
        return hr;
    auto* acc = new CHeaderAccessible(header, inner);
    hr = acc->QueryInterface(iid, object);
    acc->Release();
    return hr;
}

} // namespace NER::gui
