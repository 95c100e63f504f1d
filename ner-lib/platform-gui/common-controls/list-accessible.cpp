// The list view's standard accessible object (list-accessible.h). What concerns the list as a
// whole goes to the layer's plain standard object; the items are answered here.
#include "platform-gui/common-controls/list-accessible.h"

#include <string>

#include "platform-gui/controls/accessible-base.h"

namespace NER::gui {

namespace {

std::u16string Text(HWND list, int item, int subItem) {
    char16_t buf[260] = {};
    LVITEMW it{};
    it.iSubItem = subItem;
    it.pszText = buf;
    it.cchTextMax = 260;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    return buf;
}

class CListAccessible final : public CNerAccessibleBase {
public:
    CListAccessible(HWND list, IAccessible* inner) : m_list(list), m_inner(inner) {}

    HRESULT GetTypeInfoCount(UINT* count) override { return m_inner->GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT i, LCID l, void** t) override { return m_inner->GetTypeInfo(i, l, t); }
    HRESULT GetIDsOfNames(REFIID iid, LPWSTR* n, UINT c, LCID l, DISPID* d) override {
        return m_inner->GetIDsOfNames(iid, n, c, l, d);
    }
    HRESULT Invoke(DISPID d, REFIID iid, LCID l, WORD f, void* p, VARIANT* r, void* e, UINT* a) override {
        return m_inner->Invoke(d, iid, l, f, p, r, e, a);
    }

    HRESULT get_accParent(IDispatch** parent) override { return m_inner->get_accParent(parent); }
    HRESULT get_accChildCount(LONG* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        if (!IsWindow(m_list))
            return RPC_E_DISCONNECTED;
        *count = static_cast<LONG>(Count());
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
        return NerGiveAccessibleText(Text(m_list, item, 0), name);
    }
    HRESULT get_accValue(VARIANT child, BSTR* value) override {
        if (IsSelf(child))
            return m_inner->get_accValue(child, value);
        int item = 0;
        if (HRESULT hr = Check(child, value, item); hr != S_OK)
            return hr;
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT get_accDescription(VARIANT child, BSTR* out) override {
        if (IsSelf(child))
            return m_inner->get_accDescription(child, out);
        int item = 0;
        if (HRESULT hr = Check(child, out, item); hr != S_OK)
            return hr;
        std::u16string d;
        HWND header = reinterpret_cast<HWND>(SendMessageW(m_list, LVM_GETHEADER, 0, 0));
        int columns = header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
        for (int c = 1; c < columns; ++c) {
            char16_t title[260] = {};
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_SUBITEM;
            col.pszText = title;
            col.cchTextMax = 260;
            SendMessageW(m_list, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
            if (!d.empty())
                d += u", ";
            d += std::u16string(title) + u": " + Text(m_list, item, col.iSubItem);
        }
        if (d.empty())
            return S_FALSE;
        return NerGiveAccessibleText(d, out);
    }
    HRESULT get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr)
            return E_POINTER;
        VariantInit(role);
        if (!IsWindow(m_list))
            return RPC_E_DISCONNECTED;
        if (!IsSelf(child) && Item(child) < 0)
            return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = IsSelf(child) ? ROLE_SYSTEM_LIST : ROLE_SYSTEM_LISTITEM;
        return S_OK;
    }
    HRESULT get_accState(VARIANT child, VARIANT* state) override {
        if (IsSelf(child)) {
            HRESULT hr = m_inner->get_accState(child, state);
            if (hr == S_OK && !(GetWindowLongW(m_list, GWL_STYLE) & LVS_SINGLESEL))
                state->lVal |= STATE_SYSTEM_MULTISELECTABLE;
            return hr;
        }
        if (state == nullptr)
            return E_POINTER;
        VariantInit(state);
        if (!IsWindow(m_list))
            return RPC_E_DISCONNECTED;
        int item = Item(child);
        if (item < 0)
            return E_INVALIDARG;
        UINT st = static_cast<UINT>(
            SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED | LVIS_FOCUSED));
        LONG s = STATE_SYSTEM_SELECTABLE | STATE_SYSTEM_FOCUSABLE;
        if (st & LVIS_SELECTED)
            s |= STATE_SYSTEM_SELECTED;
        if ((st & LVIS_FOCUSED) && GetFocus() == m_list)
            s |= STATE_SYSTEM_FOCUSED;
        if (!SendMessageW(m_list, LVM_ISITEMVISIBLE, static_cast<WPARAM>(item), 0))
            s |= STATE_SYSTEM_OFFSCREEN;
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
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
    HRESULT get_accFocus(VARIANT* child) override {
        if (child == nullptr)
            return E_POINTER;
        VariantInit(child);
        if (!IsWindow(m_list))
            return RPC_E_DISCONNECTED;
        if (GetFocus() != m_list)
            return S_FALSE;
        int focus =
            static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        child->vt = VT_I4;
        child->lVal = focus >= 0 ? focus + 1 : CHILDID_SELF;
        return S_OK;
    }
    // The first selected item; a client wanting all of them walks the children's states.
    HRESULT get_accSelection(VARIANT* children) override {
        if (children == nullptr)
            return E_POINTER;
        VariantInit(children);
        int first =
            static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        if (first < 0)
            return S_FALSE;
        children->vt = VT_I4;
        children->lVal = first + 1;
        return S_OK;
    }
    HRESULT get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (IsSelf(child))
            return m_inner->get_accDefaultAction(child, action);
        int item = 0;
        if (HRESULT hr = Check(child, action, item); hr != S_OK)
            return hr;
        return NerGiveAccessibleText(u"Double Click", action);
    }
    HRESULT accSelect(LONG flags, VARIANT child) override {
        if (IsSelf(child))
            return m_inner->accSelect(flags, child);
        int item = Item(child);
        if (item < 0)
            return E_INVALIDARG;
        LVITEMW st{};
        if (flags & SELFLAG_TAKESELECTION) {
            st.stateMask = LVIS_SELECTED;
            SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&st));
            flags |= SELFLAG_ADDSELECTION;
        }
        st.stateMask = 0;
        st.state = 0;
        if (flags & SELFLAG_TAKEFOCUS) {
            st.stateMask |= LVIS_FOCUSED;
            st.state |= LVIS_FOCUSED;
        }
        if (flags & (SELFLAG_ADDSELECTION | SELFLAG_REMOVESELECTION)) {
            st.stateMask |= LVIS_SELECTED;
            if (flags & SELFLAG_ADDSELECTION)
                st.state |= LVIS_SELECTED;
        }
        if (st.stateMask != 0)
            SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&st));
        return S_OK;
    }
    HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (IsSelf(child))
            return m_inner->accLocation(left, top, width, height, child);
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        int item = Item(child);
        if (item < 0)
            return E_INVALIDARG;
        RECT r{LVIR_BOUNDS, 0, 0, 0};
        SendMessageW(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
        POINT p{r.left, r.top};
        ClientToScreen(m_list, &p);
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
        int n = Count();
        int at = IsSelf(start) ? -1 : Item(start);
        if (!IsSelf(start) && at < 0)
            return E_INVALIDARG;
        int to = -1;
        if (at < 0) {
            if (dir == NAVDIR_FIRSTCHILD)
                to = n > 0 ? 0 : -1;
            else if (dir == NAVDIR_LASTCHILD)
                to = n - 1;
            else
                return m_inner->accNavigate(dir, start, end);
        } else if (dir == NAVDIR_NEXT || dir == NAVDIR_DOWN) {
            to = at + 1 < n ? at + 1 : -1;
        } else if (dir == NAVDIR_PREVIOUS || dir == NAVDIR_UP) {
            to = at - 1;
        }
        if (to < 0)
            return S_FALSE;
        end->vt = VT_I4;
        end->lVal = to + 1;
        return S_OK;
    }
    HRESULT accHitTest(LONG x, LONG y, VARIANT* child) override {
        HRESULT hr = m_inner->accHitTest(x, y, child);
        if (hr != S_OK)
            return hr;
        POINT p{x, y};
        ScreenToClient(m_list, &p);
        LVHITTESTINFO info{};
        info.pt = p;
        SendMessageW(m_list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info));
        if (info.iItem >= 0)
            child->lVal = info.iItem + 1;
        return S_OK;
    }
    HRESULT accDoDefaultAction(VARIANT child) override {
        if (IsSelf(child))
            return m_inner->accDoDefaultAction(child);
        return Item(child) >= 0 ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
    }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT child, BSTR value) override { return m_inner->put_accValue(child, value); }

private:
    // The plain object it answers through goes with it.
    ~CListAccessible() override { m_inner->Release(); }

    static bool IsSelf(const VARIANT& v) { return v.vt == VT_I4 && v.lVal == CHILDID_SELF; }
    static VARIANT Self() {
        VARIANT v{};
        v.vt = VT_I4;
        v.lVal = CHILDID_SELF;
        return v;
    }
    LONG Count() const { return static_cast<LONG>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0)); }
    int Item(const VARIANT& v) const {
        if (v.vt != VT_I4 || v.lVal < 1 || v.lVal > Count())
            return -1;
        return static_cast<int>(v.lVal - 1);
    }
    HRESULT Check(const VARIANT& child, BSTR* out, int& item) const {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsWindow(m_list))
            return RPC_E_DISCONNECTED;
        item = Item(child);
        return item >= 0 ? S_OK : E_INVALIDARG;
    }

    HWND m_list;
    IAccessible* m_inner;
};

} // namespace

HRESULT NerCreateListAccessible(HWND list, REFIID iid, void** object) {
    IAccessible* inner = nullptr;
    // The plain object of a window of no known class: the list's window answers as a client.
    HRESULT hr =
        CreateStdAccessibleProxyW(list, u"", OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&inner));
    if (FAILED(hr))
        return hr;
    auto* acc = new CListAccessible(list, inner);
    hr = acc->QueryInterface(iid, object);
    acc->Release();
    return hr;
}

} // namespace NER::gui
