// The accessibility providers of element trees and what the element families tell them.
#include "windows-gui/ui/NerUIAccessible.h"

#include <string>
#include <type_traits>

#include "portable/base/ner-base.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIVersion.h"

namespace NER {

namespace {

// The role alone does not make a label: LabelForChild and Contribution also require that the
// element cannot take the focus, while NerUIGetAccessibleState reports read-only from the role
// alone.
constexpr LONG kRoleText = ROLE_SYSTEM_TEXT;
// Counts as a push button both in IsDrawnButton (one child for a client) and in IsPushButtonRole
// (can be pressed), so the two tests have to change together.
constexpr LONG kRoleButtonDropDown = 56;

// Identity values of the element providers; the root's is -1.
std::atomic<int32_t> g_nNextIdentity{1};

// Accepts null, and so do the window and provider lookups built on it; callers can pass the result
// of TopOf or a parent lookup without testing it first.
CNerUIElementNativeBase* NativeOf(INerUIElement* p) {
    return p != nullptr ? NerUINativeBaseOf(p) : nullptr;
}

HWND OwnWindowOf(INerUIElement* p) {
    CNerUIElementNativeBase* n = NativeOf(p);
    return n != nullptr ? n->GetOwnWindow() : nullptr;
}

HWND HostWindowOf(INerUIElement* p) {
    CNerUIElementNativeBase* n = NativeOf(p);
    return n != nullptr ? n->GetHostWindow() : nullptr;
}

INerUIElement* TopOf(INerUIElement* p) {
    while (p != nullptr && p->GetParentElement() != nullptr)
        p = p->GetParentElement();
    return p;
}

// With bCreate false only an existing provider is returned. Teardown and change notices use that
// form, so they do not create an object for a client that never asked for one.
CNerUIAccessibleBase* ProviderOf(INerUIElement* p, bool bCreate) {
    CNerUIElementNativeBase* n = NativeOf(p);
    return n != nullptr ? n->GetAccessibleProvider(bCreate) : nullptr;
}

// The provider of the nearest ancestor with a window of its own, or of the tree's root.
CNerUIAccessibleBase* AccessibleParentOf(INerUIElement* pElement) {
    INerUIElement* p = pElement->GetParentElement();
    if (p == nullptr)
        return nullptr;
    // Panes without a window are stepped over, to match NerUICollectAccessibleChildren, which
    // hands their children upwards: in root > plain pane > button the button's parent is the root,
    // and the root's list holds the button.
    while (OwnWindowOf(p) == nullptr && p->GetParentElement() != nullptr)
        p = p->GetParentElement();
    return ProviderOf(p, true);
}

LONG RoleOf(INerUIElement* p) {
    return p != nullptr ? p->GetPropertyAs(NerUIProp::AccRole) : 0;
}

bool IsFocusable(INerUIElement* p) {
    return p->GetProperty(NerUIProp::Focusable).GetBool();
}

// A password edit: nothing of its text reaches a client.
bool IsProtected(INerUIElement* p) {
    return p != nullptr && p->GetProperty(NerUIProp::Protected).GetBool();
}

// A leaf that implements this interface becomes a child for clients even when it cannot be focused
// and has no window.
bool IsTextSource(INerUIElement* p) {
    return dynamic_cast<INerUIAccessibleTextSource*>(NerUIElementBaseOf(p)) != nullptr;
}

// A pane drawn as a button from a picture and a text, outside the focus order as toolbar
// buttons are: the user still sees one button and can click it, so a client gets one object.
bool IsDrawnButton(INerUIElement* p) {
    const LONG role = RoleOf(p);
    // Something inside is part of the test: an element with a button role but neither container
    // nor content is judged by the leaf rules of NerUICollectAccessibleChildren instead.
    return (role == ROLE_SYSTEM_PUSHBUTTON || role == kRoleButtonDropDown) &&
           (p->GetContainer() != nullptr || p->GetContentElement() != nullptr);
}

// What such a button says: the first text drawn inside it, its labels carrying no role of
// their own.
CStringW DrawnButtonText(INerUIElement* p) {
    // Items and content may be null; this also ends the recursion for a chain of contents.
    if (p == nullptr)
        return CStringW();
    CNerUIElementBase* e = NerUIElementBaseOf(p);
    if (auto* source = dynamic_cast<INerUIAccessibleTextSource*>(e))
        return source->GetAccessibleText();
    if (auto* text = dynamic_cast<CNerUIText*>(e))
        return text->GetText();
    if (INerUIContainer* c = p->GetContainer()) {
        // Depth first, in item order, stopping at the first text that is not empty: a picture
        // followed by "Open" and "Ctrl+O" gives "Open".
        for (int i = 0; i < c->GetCount(); ++i)
            if (CStringW s = DrawnButtonText(c->GetItem(i)); !s.IsEmpty())
                return s;
        return CStringW();
    }
    return DrawnButtonText(p->GetContentElement());
}

// The test has to come before any use of lVal, which is meaningful only for this variant type.
bool IsChildVariant(const VARIANT& v) {
    return v.vt == VT_I4;
}

// The caller owns the string. An empty text still gives a string that is not null, so null here
// means only that memory ran out.
HRESULT GiveText(const CStringW& s, BSTR* out) {
    *out = SysAllocStringLen(s.GetString(), static_cast<UINT>(s.GetLength()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A null provider becomes E_INVALIDARG, which lets get_accChild pass on the result of
// ChildProvider untested. On success the caller owns the reference QueryInterface added.
HRESULT GiveDispatch(CNerUIAccessibleBase* p, IDispatch** out) {
    if (p == nullptr)
        return E_INVALIDARG;
    return p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT GiveDispatchVariant(CNerUIAccessibleBase* p, VARIANT* out) {
    IDispatch* d = nullptr;
    HRESULT hr = GiveDispatch(p, &d);
    if (FAILED(hr))
        return hr;
    // Written only after success, so on a failure the variant stays empty as BeginCall left it and
    // the client has nothing to release.
    out->vt = VT_DISPATCH;
    out->pdispVal = d;
    return S_OK;
}

// Mnemonic marks go: each ampersand is deleted and the character moving into its place is kept
// as it is, so "&&" leaves one ampersand.
CStringW WithoutMnemonics(const CStringW& s) {
    std::u16string out;
    const char16_t* p = s.GetString();
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i) {
        if (p[i] == u'&') {
            // Steps onto the character after the mark, which is then copied without being tested:
            // "&File" gives "File", "A&&B" gives "A&B", and a single mark at the end is dropped.
            if (++i >= n)
                break;
        }
        out += p[i];
    }
    return CStringW(out.c_str());
}

// The point in the coordinates of the window that lays the element out.
bool ScreenToHost(INerUIElement* p, LONG x, LONG y, POINT& pt) {
    // A window of the element's own comes first and the host window is the fallback. With neither,
    // or when the conversion fails, the result is false and accHitTest answers S_FALSE.
    HWND h = OwnWindowOf(p);
    if (h == nullptr)
        h = HostWindowOf(p);
    if (h == nullptr)
        return false;
    pt = POINT{x, y};
    return ::ScreenToClient(h, &pt) != FALSE;
}

// The tooltip of the element under the centre of a rectangle, asked from the deepest element
// there upwards.
CStringW TooltipAt(INerUIElement* pElement, const RECT& rcScreen) {
    INerUIElement* root = TopOf(pElement);
    HWND rootHost = HostWindowOf(root);
    if (root == nullptr || rootHost == nullptr)
        return CStringW();
    const POINT centre{(rcScreen.left + rcScreen.right) / 2, (rcScreen.top + rcScreen.bottom) / 2};
    // A copy is converted because the centre is needed again in screen coordinates: each ancestor
    // on the way up may have another host window.
    POINT pt = centre;
    if (!::ScreenToClient(rootHost, &pt))
        return CStringW();
    for (INerUIElement* e = root->HitTest(pt.x, pt.y); e != nullptr; e = e->GetParentElement()) {
        HWND host = HostWindowOf(e);
        POINT local = centre;
        // An element without a host window does not end the search; the loop goes on with its
        // parent.
        if (host == nullptr || !::ScreenToClient(host, &local))
            continue;
        CStringW text;
        if (e->GetTooltip(local.x, local.y, text, nullptr) && !text.IsEmpty())
            return text;
    }
    return CStringW();
}

bool IntersectsAncestors(INerUIElement* pElement) {
    RECT rc = NerUIElementScreenRect(pElement);
    for (INerUIElement* p = pElement->GetParentElement(); p != nullptr; p = p->GetParentElement()) {
        RECT outer = NerUIElementScreenRect(p);
        RECT both{};
        if (!::IntersectRect(&both, &rc, &outer))
            return false;
        // The visible part shrinks at each level, so overlapping every ancestor singly is not
        // enough. An element at x 0 to 50 in a parent at 40 to 200 leaves 40 to 50; a grandparent
        // at 0 to 40 then leaves nothing, although it overlaps the element itself.
        rc = both;
    }
    return !::IsRectEmpty(&rc);
}

// The label of a child: the text of the sibling just before it when that is a static text.
CStringW LabelForChild(INerUIElement* pChild) {
    INerUIElement* parent = pChild->GetParentElement();
    INerUIContainer* c = parent != nullptr ? parent->GetContainer() : nullptr;
    if (c == nullptr)
        return CStringW();
    const int i = c->IndexOf(pChild);
    // The first child has no sibling before it to serve as a label.
    if (i <= 0)
        return CStringW();
    INerUIElement* before = c->GetItem(i - 1);
    // A neighbour that can take the focus is a control in its own right, so it does not name the
    // next one even when it has the text role.
    if (before == nullptr || RoleOf(before) != kRoleText || before->CanTakeFocus())
        return CStringW();
    return NerUIGetAccessibleText(before);
}

// Declared ahead because ContentText and Contribution call each other while descending through
// nested panes.
CStringW ContentText(INerUIElement* pElement);

CStringW Contribution(INerUIElement* p) {
    // Only a text that cannot take the focus speaks for its pane. Anything else is searched for
    // texts inside it, so a focusable leaf contributes nothing to the name of the pane around it.
    if (RoleOf(p) == kRoleText && !p->CanTakeFocus())
        return NerUIGetAccessibleText(p);
    return ContentText(p);
}

// The first text the content of an element gives, in order.
CStringW ContentText(INerUIElement* pElement) {
    if (INerUIContainer* c = pElement->GetContainer()) {
        for (int i = 0; i < c->GetCount(); ++i) {
            INerUIElement* child = c->GetItem(i);
            if (child == nullptr)
                continue;
            CStringW s = Contribution(child);
            if (!s.IsEmpty())
                return s;
        }
        return CStringW();
    }
    if (INerUIElement* content = pElement->GetContentElement())
        return Contribution(content);
    return CStringW();
}

} // namespace

// ======================================================================================
// The UI Automation library
// ======================================================================================

bool NerUILoadUiAutomation() {
    static std::atomic<bool> loaded{false};
    if (loaded.load())
        return true;
    // A successful load is balanced by FreeLibrary below, so repeated calls do not pile up
    // references to the module.
    HMODULE module = ::LoadLibraryW(u"UIAutomationCore.dll");
    if (module == nullptr)
        return false;
    // The layer resolves no exported functions by name, so a module registered under this
    // name cannot give the four functions: it counts as incomplete.
    ::FreeLibrary(module);
    return false;
}

bool UiaClientsAreListening() {
    // Without the library there is no client of it to listen.
    NerUILoadUiAutomation();
    return false;
}

// The output is emptied before the failure is returned, so a caller does not read a stale pointer.
HRESULT UiaHostProviderFromHwnd(HWND, IUnknown** ppProvider) {
    if (ppProvider != nullptr)
        *ppProvider = nullptr;
    NerUILoadUiAutomation();
    return E_FAIL;
}

HRESULT UiaRaiseAutomationEvent(IUnknown*, int) {
    NerUILoadUiAutomation();
    return E_FAIL;
}

// None of the arguments is read: the WM_GETOBJECT answers and the farewell call in Disconnect all
// get the same result.
LRESULT UiaReturnRawElementProvider(HWND, WPARAM, LPARAM, IUnknown*) {
    NerUILoadUiAutomation();
    return E_FAIL;
}

// ======================================================================================
// What the element families tell the providers
// ======================================================================================

void NerUICollectAccessibleChildren(INerUIElement* pElement, std::vector<INerUIElement*>& list,
                                    bool bIncludeSelf) {
    // Appends to the list without clearing it; Children does that. bIncludeSelf is false only for
    // the element whose children are wanted. For a root holding a plain pane with a focusable
    // button and a bare picture, then a focusable pane with a text, the list is the button and the
    // second pane.
    if (pElement == nullptr)
        return;
    // An element without a parent is the top of its tree: it is not listed as a child, and being
    // focusable does not stop the walk from entering it.
    const bool hasParent = pElement->GetParentElement() != nullptr;
    // A pane's window hosts its content as a tree of its own: the pane is one child of its
    // parent, and its own children are those of the content.
    if (auto* pane = dynamic_cast<CNerUIPaneWindow*>(NerUIElementBaseOf(pElement));
        pane != nullptr && !bIncludeSelf) {
        // The content is entered as a possible child, not as a starting point, so a focusable
        // content pane is listed as one child. Without content the list stays empty.
        NerUICollectAccessibleChildren(pane->GetContent(), list, true);
        return;
    }
    INerUIContainer* c = pElement->GetContainer();
    INerUIElement* content = c == nullptr ? pElement->GetContentElement() : nullptr;
    if (c == nullptr && content == nullptr) {
        // Leaves that are only decoration stay out. When the walk starts at a leaf the list stays
        // empty, and get_accChildCount, get_accChild and get_accFocus take that as the sign to ask
        // the window's standard object first.
        if (bIncludeSelf && hasParent &&
            (IsFocusable(pElement) || OwnWindowOf(pElement) != nullptr || IsTextSource(pElement)))
            list.push_back(pElement);
        return;
    }
    // A focusable pane is one stop for the user, so one child for a client, and so is a pane
    // that is a button; any other pane is only a way of laying its children out and stays out
    // of the tree.
    if ((IsFocusable(pElement) || IsDrawnButton(pElement)) && hasParent) {
        if (bIncludeSelf)
            list.push_back(pElement);
        return;
    }
    if (c != nullptr) {
        // Null items need no test here, since the call returns at once for them.
        for (int i = 0; i < c->GetCount(); ++i)
            NerUICollectAccessibleChildren(c->GetItem(i), list, true);
    } else {
        NerUICollectAccessibleChildren(content, list, true);
    }
}

CStringW NerUIGetAccessibleText(INerUIElement* pElement) {
    if (pElement == nullptr)
        return CStringW();
    CNerUIElementBase* e = NerUIElementBaseOf(pElement);
    // Asked first, so an element can supply its own wording whatever its class would give below.
    if (auto* source = dynamic_cast<INerUIAccessibleTextSource*>(e))
        return source->GetAccessibleText();
    if (auto* text = dynamic_cast<CNerUIText*>(e))
        return text->GetText();
    // Every path in this branch returns, so a native control is not named by anything nested in
    // it.
    if (auto* control = dynamic_cast<CNerUIControlNative*>(e)) {
        // An edit or combo box is named by its label, never by what was typed into it.
        const CStringW& cls = control->GetWindowClass();
        // Window class names do not depend on case in Windows, so the comparison ignores it.
        if (cls.CompareNoCase(CStringW(u"Edit")) == 0 || cls.CompareNoCase(CStringW(u"ComboBox")) == 0 ||
            cls.CompareNoCase(CStringW(u"RichEdit20W")) == 0)
            return LabelForChild(pElement);
        // Among the other native controls only a static gives its own text, and not when it is
        // protected; the rest return an empty string, and get_accName then tries the tooltip.
        if (dynamic_cast<CNerUIStatic*>(e) != nullptr && !IsProtected(pElement))
            return control->GetText();
        return CStringW();
    }
    // Comes before the general content search because the labels inside such a button carry no
    // text role, and ContentText would pass over them.
    if (IsDrawnButton(pElement))
        return DrawnButtonText(pElement);
    if (pElement->GetContainer() != nullptr || pElement->GetContentElement() != nullptr)
        return ContentText(pElement);
    return CStringW();
}

LONG NerUIGetAccessibleState(INerUIElement* pElement) {
    LONG s = 0;
    if (pElement->CanTakeFocus())
        s |= STATE_SYSTEM_FOCUSABLE;
    if (pElement->HasFocus())
        s |= STATE_SYSTEM_FOCUSED;
    bool visible = true;
    // Visibility is inherited: the walk ends at the first hidden ancestor, so an element in a
    // hidden pane is reported invisible even if its own flag is set.
    for (INerUIElement* p = pElement; p != nullptr && visible; p = p->GetParentElement())
        visible = p->IsVisible();
    const CNerUIRect r = pElement->GetRect();
    // An element laid out with no width or no height counts as invisible too, since nothing of it
    // can be seen.
    if (!visible || r.Width() == 0 || r.Height() == 0)
        s |= STATE_SYSTEM_INVISIBLE;
    if (RoleOf(pElement) == kRoleText)
        s |= STATE_SYSTEM_READONLY;
    if (!pElement->IsEnabled())
        s |= STATE_SYSTEM_UNAVAILABLE;
    if (CNerUIElementBase* e = NerUIElementBaseOf(pElement); e != nullptr && e->IsPressed())
        s |= STATE_SYSTEM_PRESSED;
    if (IsProtected(pElement))
        s |= STATE_SYSTEM_PROTECTED;
    return s;
}

int NerUIAccessibleIndexInParent(INerUIElement* pElement) {
    // Looking up the parent creates its provider if it has none yet. The index counts from 0, and
    // -1 stands for both a root and an element its parent does not list.
    CNerUIAccessibleBase* parent = AccessibleParentOf(pElement);
    return parent != nullptr ? parent->IndexOfChild(pElement) : -1;
}

RECT NerUIElementScreenRect(INerUIElement* pElement) {
    const CNerUIRect r = pElement->GetRect();
    POINT tl{r.left, r.top};
    // Only the corner is converted; the size comes from the layout. A rectangle 10, 20, 110, 50 in
    // a window whose client area starts at 300, 400 becomes 310, 420, 410, 450. Without a host
    // window the layout coordinates are returned unchanged.
    if (HWND host = HostWindowOf(pElement))
        ::ClientToScreen(host, &tl);
    return RECT{tl.x, tl.y, tl.x + r.Width(), tl.y + r.Height()};
}

// ======================================================================================
// The element's provider
// ======================================================================================

CNerUIAccessibleBase* CNerUIElementNativeBase::GetAccessibleProvider(bool bCreate) {
    // Created on first demand and then kept. The returned pointer is borrowed: the element holds
    // the reference, and DisconnectAccessible gives it up.
    if (m_pAccessible != nullptr || !bCreate)
        return m_pAccessible;
    CNerUIElementBase* e = GetNativeElement();
    if (e == nullptr)
        return nullptr;
    // The kind of provider is settled once, from the parent and window the element has now. Apart
    // from the root, an element has to be initialized first; later changes do not replace a
    // provider already made.
    if (e->GetParentElement() == nullptr) {
        m_pAccessible = new CNerUIAccessibleRoot();
    } else if (!e->IsInitialized()) {
        NerAssertReport("windows\\stables2win", __LINE__, 0, u"IsInitialized()", 0);
        return nullptr;
    } else if (GetOwnWindow() != nullptr) {
        m_pAccessible = new CNerUIAccessibleWindowElement(g_nNextIdentity.fetch_add(1));
    } else {
        m_pAccessible = new CNerUIAccessibleElement(g_nNextIdentity.fetch_add(1));
    }
    // Until this call the provider is not alive, and its accessibility methods answer
    // RPC_E_DISCONNECTED.
    m_pAccessible->Attach(e);
    return m_pAccessible;
}

void CNerUIElementNativeBase::DisconnectAccessible(bool bDetach) {
    CNerUIAccessibleBase* p = m_pAccessible;
    if (p == nullptr)
        return;
    // Cleared before the teardown starts, so a lookup that does not create finds nothing instead
    // of a provider half taken apart.
    m_pAccessible = nullptr;
    // Disconnect also notifies the UI Automation layer and withdraws a waiting action from the
    // root; Forget alone only lets go of what the provider itself holds.
    if (bDetach)
        p->Disconnect();
    else
        p->Forget();
    // Gives up the element's reference only. A client may hold others, and the object then lives
    // on without an element, answering RPC_E_DISCONNECTED.
    p->Release();
}

// ======================================================================================
// CNerUIAccessibleBase
// ======================================================================================

CNerUIAccessibleBase::~CNerUIAccessibleBase() {
    if (m_pStd != nullptr)
        m_pStd->Release();
}

void CNerUIAccessibleBase::Attach(CNerUIElementBase* pElement) {
    // The first element stays; a second call changes nothing.
    if (m_pElement != nullptr || pElement == nullptr)
        return;
    // Set before the alive flag, so a thread that sees the provider alive also finds its element.
    m_pElement = pElement;
    m_bAlive.store(true);
}

void CNerUIAccessibleBase::Disconnect() {
    // The exchange lets only the first caller through, so the farewell and the withdrawal below
    // happen once.
    if (!m_bAlive.exchange(false))
        return;
    // Everything that needs the element, its window and its root, has to be done before Forget
    // clears the pointer.
    HWND window = OwnWindowOf(m_pElement);
    UiaReturnRawElementProvider(window != nullptr ? window : HostWindowOf(m_pElement), 0, 0, nullptr);
    // Only an element below the root with a request outstanding has something waiting there. The
    // root's own pending action is dropped by Forget.
    if (m_bActionRequested.load() && m_pElement->GetParentElement() != nullptr)
        if (CNerUIAccessibleBase* root = ProviderOf(TopOf(m_pElement), false))
            root->ClearPendingAction(m_pElement);
    Forget();
}

void CNerUIAccessibleBase::Forget() {
    m_bAlive.store(false);
    // Null drops whatever is pending. The call comes before m_lock is taken, so this lock and the
    // root's m_pendingLock are not held together here.
    ClearPendingAction(nullptr);
    std::lock_guard<std::mutex> lock(m_lock);
    m_pElement = nullptr;
    m_children.clear();
    m_bChildrenBuilt = false;
    // Released under the lock that CachedStdAccessible takes, so that method cannot hand out the
    // object while it is being let go.
    if (m_pStd != nullptr) {
        m_pStd->Release();
        m_pStd = nullptr;
    }
}

void CNerUIAccessibleBase::InvalidateChildren() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only marks the list as out of date; the next call of Children rebuilds it, so several
    // changes in a row cost one walk.
    m_bChildrenBuilt = false;
}

std::vector<INerUIElement*> CNerUIAccessibleBase::Children() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bChildrenBuilt && m_pElement != nullptr) {
        m_children.clear();
        // The walk runs with m_lock held, and a std::mutex cannot be taken twice by one thread:
        // nothing it calls may come back to a locking method of this provider.
        NerUICollectAccessibleChildren(m_pElement, m_children, false);
        m_bChildrenBuilt = true;
    }
    // Returned as a copy, so callers go through it without the lock and can still call methods
    // that take it, such as CachedStdAccessible.
    return m_children;
}

int CNerUIAccessibleBase::IndexOfChild(INerUIElement* pElement) {
    const std::vector<INerUIElement*> list = Children();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == pElement)
            return static_cast<int>(i);
    return -1;
}

CNerUIAccessibleBase* CNerUIAccessibleBase::ChildProvider(int nIndex) {
    const std::vector<INerUIElement*> list = Children();
    // Any index is accepted, and one outside the list gives null. accNavigate relies on this when
    // it steps past either end.
    if (nIndex < 0 || nIndex >= static_cast<int>(list.size()) || !list[nIndex]->IsInitialized())
        return nullptr;
    return ProviderOf(list[nIndex], true);
}

CNerUIAccessibleBase* CNerUIAccessibleBase::ParentProvider() {
    return AccessibleParentOf(m_pElement);
}

CNerUIAccessibleBase* CNerUIAccessibleBase::RootProvider() {
    // Creates the root's provider when there is none, because it is the object that stores a
    // pending action.
    return ProviderOf(TopOf(m_pElement), true);
}

HRESULT CNerUIAccessibleBase::CachedStdAccessible(HWND hWnd, IAccessible** ppStd) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The window matters only for the call that creates the object; later calls get the cached
    // one.
    if (m_pStd == nullptr) {
        HRESULT hr = ::CreateStdAccessibleObject(hWnd, OBJID_CLIENT, IID_IAccessible,
                                                 reinterpret_cast<void**>(&m_pStd));
        if (FAILED(hr)) {
            // Reset so that the next call tries again instead of using a failed result.
            m_pStd = nullptr;
            return hr;
        }
    }
    // One reference stays with the cache and one goes to the caller, who has to release it.
    m_pStd->AddRef();
    *ppStd = m_pStd;
    return S_OK;
}

HRESULT CNerUIAccessibleBase::GetStdAccessible(IAccessible** ppStd, LONG) {
    *ppStd = nullptr;
    // The answer for an element without a window: not an error, but not S_OK either, so TryForward
    // reports false and the method gives its own answer.
    return S_FALSE;
}

bool CNerUIAccessibleBase::IsPushButtonRole() {
    const LONG role = RoleOf(m_pElement);
    return role == ROLE_SYSTEM_PUSHBUTTON || role == kRoleButtonDropDown;
}

void CNerUIAccessibleBase::Request(bool bDefault) {
    // Both flags are set before the root hears of the request, since the action may run as soon as
    // the message is posted. True asks for focus and a click, false for focus alone.
    m_bActionRequested.store(true);
    m_bDefaultAction.store(bDefault);
    if (CNerUIAccessibleBase* root = RootProvider())
        root->RequestAction(m_pElement);
}

void CNerUIAccessibleBase::RunAction(INerUIElement* pElement) {
    // Handlers of the focus change or the click may drop the last other reference to the element;
    // this one keeps it until the method ends.
    CNerRefPtr<INerUIElement> keep(pElement);
    pElement->SetFocusEx(true, false, false);
    // Tested after the focus has moved, because a focus handler may have taken the element down;
    // the click is then left out.
    if (m_bDefaultAction.load() && pElement->IsInitialized()) {
        CNerUIEvent click(NerUIEvent::Click, true);
        pElement->OnEvent(click);
    }
}

void CNerUIAccessibleBase::PerformPendingAction() {
    if (!m_bAlive.load())
        return;
    // Cleared before the action runs: if the action tears the element down, Disconnect finds no
    // request left to withdraw.
    m_bActionRequested.store(false);
    RunAction(m_pElement);
}

// ---- IAccessible ----

namespace {

// The same call on the standard object for the child id: true with its answer in hr; false
// with the failure of getting the object in hr.
template <class F>
bool TryForward(CNerUIAccessibleBase* pProvider, LONG nChild, HRESULT& hr, F&& call) {
    IAccessible* pStd = nullptr;
    hr = pProvider->GetStdAccessible(&pStd, nChild);
    // Compared with S_OK and not tested for mere success, because S_FALSE is how a provider says
    // that it has no standard object.
    if (hr != S_OK)
        return false;
    hr = call(pStd);
    pStd->Release();
    return true;
}

template <class F>
HRESULT Forward(CNerUIAccessibleBase* pProvider, LONG nChild, F&& call) {
    // For methods with no answer of their own. An element without a window ends up with S_FALSE,
    // and a child id the provider refuses gives its E_INVALIDARG.
    HRESULT hr = S_OK;
    TryForward(pProvider, nChild, hr, call);
    return hr;
}

// What every call checks first: the output (emptied), the provider alive, the child a VT_I4.
template <class T>
HRESULT BeginCall(bool bAlive, T* pOut, const VARIANT* pChild) {
    if (pOut == nullptr)
        return E_POINTER;
    // The output is emptied before the checks that follow, so a client that ignores the error
    // still finds nothing to free.
    if constexpr (std::is_same_v<T, VARIANT>)
        VariantInit(pOut);
    else
        *pOut = nullptr;
    if (!bAlive)
        return RPC_E_DISCONNECTED;
    // A null pChild means that the method has no child argument or, as in get_accChild, tests it
    // itself.
    if (pChild != nullptr && !IsChildVariant(*pChild))
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

HRESULT CNerUIAccessibleBase::get_accParent(IDispatch** ppParent) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), ppParent, nullptr); hr != S_OK)
        return hr;
    CNerUIAccessibleBase* parent = ParentProvider();
    return parent != nullptr ? GiveDispatch(parent, ppParent) : S_FALSE;
}

HRESULT CNerUIAccessibleBase::get_accChildCount(LONG* pCount) {
    if (pCount == nullptr)
        return E_POINTER;
    *pCount = 0;
    if (!m_bAlive.load())
        return RPC_E_DISCONNECTED;
    const size_t n = Children().size();
    // A native control may have children that only its window knows, such as the items of a list.
    // When there is no standard object either, the count is 0.
    if (n == 0) {
        if (HRESULT hr = S_OK; TryForward(this, CHILDID_SELF, hr,
                                          [&](IAccessible* pStd) { return pStd->get_accChildCount(pCount); }))
            return hr;
    }
    *pCount = static_cast<LONG>(n);
    return S_OK;
}

HRESULT CNerUIAccessibleBase::get_accChild(VARIANT child, IDispatch** ppChild) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), ppChild, nullptr); hr != S_OK)
        return hr;
    // The element itself is not its own child, so id 0 is refused here, unlike in the methods that
    // describe an object.
    if (!IsChildVariant(child) || child.lVal == CHILDID_SELF)
        return E_INVALIDARG;
    if (Children().empty()) {
        if (HRESULT hr = S_OK; TryForward(
                this, child.lVal, hr, [&](IAccessible* pStd) { return pStd->get_accChild(child, ppChild); }))
            return hr;
    }
    // Child ids count from 1 because 0 means the object itself: id 1 is index 0. With three
    // children, id 4 becomes index 3, ChildProvider gives null and the client gets E_INVALIDARG.
    return GiveDispatch(ChildProvider(child.lVal - 1), ppChild);
}

HRESULT CNerUIAccessibleBase::get_accName(VARIANT child, BSTR* pName) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pName, &child); hr != S_OK)
        return hr;
    // Ids other than 0 can only mean parts of the window's standard object; the toolkit's own
    // children are separate objects, each with its own name.
    if (child.lVal != CHILDID_SELF)
        return Forward(this, child.lVal, [&](IAccessible* pStd) { return pStd->get_accName(child, pName); });
    // Sources in order: the explicit property, the window's own name, the text derived from the
    // element, and the tooltip. The first that is not empty wins.
    CStringW name = m_pElement->GetProperty(NerUIProp::AccName).ToString();
    HRESULT failure = S_FALSE;
    if (name.IsEmpty()) {
        IAccessible* pStd = nullptr;
        failure = GetStdAccessible(&pStd, CHILDID_SELF);
        if (failure == S_OK) {
            BSTR answer = nullptr;
            failure = pStd->get_accName(child, &answer);
            pStd->Release();
            // The window's own answer is already as a client should read it.
            if (failure == S_OK && answer != nullptr && SysStringLen(answer) > 0) {
                *pName = answer;
                return S_OK;
            }
            // Frees an empty answer; null is allowed here.
            SysFreeString(answer);
            // Success with an empty name must not become the final result: if the later sources
            // are empty too, the client gets S_FALSE along with its null string.
            if (failure == S_OK)
                failure = S_FALSE;
        }
    }
    if (name.IsEmpty())
        name = NerUIGetAccessibleText(m_pElement);
    if (name.IsEmpty())
        name = TooltipAt(m_pElement, NerUIElementScreenRect(m_pElement));
    if (name.IsEmpty())
        return failure;
    return GiveText(WithoutMnemonics(name), pName);
}

HRESULT CNerUIAccessibleBase::get_accValue(VARIANT child, BSTR* pValue) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pValue, &child); hr != S_OK)
        return hr;
    // What a password edit hides on the screen it hides from clients, whatever its window says.
    if (IsProtected(m_pElement))
        return E_ACCESSDENIED;
    return Forward(this, child.lVal, [&](IAccessible* pStd) { return pStd->get_accValue(child, pValue); });
}

HRESULT CNerUIAccessibleBase::get_accDescription(VARIANT child, BSTR* pDescription) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pDescription, &child); hr != S_OK)
        return hr;
    // The toolkit adds no description of its own: an element without a window answers S_FALSE with
    // the null string BeginCall left.
    return Forward(this, child.lVal,
                   [&](IAccessible* pStd) { return pStd->get_accDescription(child, pDescription); });
}

HRESULT CNerUIAccessibleBase::get_accRole(VARIANT child, VARIANT* pRole) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pRole, &child); hr != S_OK)
        return hr;
    HRESULT hr = S_OK;
    // The standard object's role wins where there is one; the element's role property is used only
    // without it.
    if (TryForward(this, child.lVal, hr, [&](IAccessible* pStd) { return pStd->get_accRole(child, pRole); }))
        return hr;
    if (child.lVal != CHILDID_SELF)
        return hr;
    pRole->vt = VT_I4;
    pRole->lVal = RoleOf(m_pElement);
    return S_OK;
}

HRESULT CNerUIAccessibleBase::get_accState(VARIANT child, VARIANT* pState) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pState, &child); hr != S_OK)
        return hr;
    LONG state = NerUIGetAccessibleState(m_pElement);
    // Differs from invisible: the element may be shown and have a size, yet be clipped away
    // entirely by the panes around it.
    if (!IntersectsAncestors(m_pElement))
        state |= STATE_SYSTEM_OFFSCREEN;
    IAccessible* pStd = nullptr;
    if (GetStdAccessible(&pStd, CHILDID_SELF) == S_OK) {
        VARIANT own;
        VariantInit(&own);
        // The window's bits are joined with OR, so they can add states but not clear those found
        // from the element. An answer of another variant type is ignored.
        if (pStd->get_accState(child, &own) == S_OK && own.vt == VT_I4)
            state |= own.lVal;
        VariantClear(&own);
        pStd->Release();
    }
    pState->vt = VT_I4;
    pState->lVal = state;
    return S_OK;
}

HRESULT CNerUIAccessibleBase::get_accHelp(VARIANT child, BSTR* pHelp) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pHelp, &child); hr != S_OK)
        return hr;
    return Forward(this, child.lVal, [&](IAccessible* pStd) { return pStd->get_accHelp(child, pHelp); });
}

HRESULT CNerUIAccessibleBase::get_accHelpTopic(BSTR* pFile, VARIANT child, LONG* pTopic) {
    // BeginCall handles a single output, so the same checks are written out here for two.
    if (pFile == nullptr || pTopic == nullptr)
        return E_POINTER;
    *pFile = nullptr;
    *pTopic = 0;
    if (!m_bAlive.load())
        return RPC_E_DISCONNECTED;
    if (!IsChildVariant(child))
        return E_INVALIDARG;
    return Forward(this, child.lVal,
                   [&](IAccessible* pStd) { return pStd->get_accHelpTopic(pFile, child, pTopic); });
}

HRESULT CNerUIAccessibleBase::get_accKeyboardShortcut(VARIANT child, BSTR* pShortcut) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pShortcut, &child); hr != S_OK)
        return hr;
    return Forward(this, child.lVal,
                   [&](IAccessible* pStd) { return pStd->get_accKeyboardShortcut(child, pShortcut); });
}

HRESULT CNerUIAccessibleBase::get_accFocus(VARIANT* pChild) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pChild, nullptr); hr != S_OK)
        return hr;
    if (Children().empty()) {
        if (HRESULT hr = S_OK;
            TryForward(this, CHILDID_SELF, hr, [&](IAccessible* pStd) { return pStd->get_accFocus(pChild); }))
            return hr;
    }
    // When a descendant has the focus, the chain of focus children is followed to its end, and
    // that element's provider is returned rather than the pane in between.
    if (!m_pElement->HasFocus()) {
        INerUIElement* f = m_pElement;
        while (INerUIElement* next = f->GetFocusChild())
            f = next;
        if (f != m_pElement && f->IsInitialized())
            if (CNerUIAccessibleBase* p = ProviderOf(f, true))
                return GiveDispatchVariant(p, pChild);
    }
    pChild->vt = VT_I4;
    pChild->lVal = CHILDID_SELF;
    return S_OK;
}

HRESULT CNerUIAccessibleBase::get_accSelection(VARIANT* pChildren) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pChildren, nullptr); hr != S_OK)
        return hr;
    return Forward(this, CHILDID_SELF, [&](IAccessible* pStd) { return pStd->get_accSelection(pChildren); });
}

HRESULT CNerUIAccessibleBase::get_accDefaultAction(VARIANT child, BSTR* pAction) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pAction, &child); hr != S_OK)
        return hr;
    HRESULT hr = S_OK;
    if (TryForward(this, child.lVal, hr,
                   [&](IAccessible* pStd) { return pStd->get_accDefaultAction(child, pAction); }))
        return hr;
    // No standard object was available: for a child id the reason goes back to the client, for the
    // element itself the role decides.
    if (child.lVal != CHILDID_SELF)
        return hr;
    if (!IsPushButtonRole())
        return S_FALSE;
    // A button of the toolkit's own is pressed as a system push button is.
    IAccessible* button = nullptr;
    // The proxy is used only for the wording of the action and released at once; pressing the
    // button goes through accDoDefaultAction.
    hr = ::CreateStdAccessibleProxyW(HostWindowOf(m_pElement), u"Button", OBJID_CLIENT, IID_IAccessible,
                                     reinterpret_cast<void**>(&button));
    if (FAILED(hr))
        return hr;
    hr = button->get_accDefaultAction(child, pAction);
    button->Release();
    return hr;
}

HRESULT CNerUIAccessibleBase::accSelect(LONG flags, VARIANT child) {
    if (!m_bAlive.load())
        return RPC_E_DISCONNECTED;
    if (!IsChildVariant(child))
        return E_INVALIDARG;
    if (HRESULT hr = S_OK;
        TryForward(this, child.lVal, hr, [&](IAccessible* pStd) { return pStd->accSelect(flags, child); }))
        return hr;
    // Without a standard object, taking the focus is the only selection offered; other flags sent
    // along with it have no effect.
    if ((flags & SELFLAG_TAKEFOCUS) == 0)
        return DISP_E_MEMBERNOTFOUND;
    // S_OK means that the request was handed to the root, not that the focus has already moved.
    Request(false);
    return S_OK;
}

HRESULT CNerUIAccessibleBase::accLocation(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight,
                                          VARIANT child) {
    if (pLeft == nullptr || pTop == nullptr || pWidth == nullptr || pHeight == nullptr)
        return E_POINTER;
    *pLeft = *pTop = *pWidth = *pHeight = 0;
    if (!m_bAlive.load())
        return RPC_E_DISCONNECTED;
    if (!IsChildVariant(child))
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    // An element with a window reports where that window really is; the layout rectangle serves
    // only elements without one.
    if (TryForward(this, child.lVal, hr,
                   [&](IAccessible* pStd) { return pStd->accLocation(pLeft, pTop, pWidth, pHeight, child); }))
        return hr;
    if (child.lVal != CHILDID_SELF)
        return hr;
    const RECT r = NerUIElementScreenRect(m_pElement);
    *pLeft = r.left;
    *pTop = r.top;
    *pWidth = r.right - r.left;
    *pHeight = r.bottom - r.top;
    return S_OK;
}

HRESULT CNerUIAccessibleBase::accNavigate(LONG direction, VARIANT start, VARIANT* pEnd) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pEnd, &start); hr != S_OK)
        return hr;
    if (start.lVal != CHILDID_SELF) {
        // With toolkit children in the list, navigation starts from their own objects, not from an
        // id; only a window without them can understand such a start.
        if (!Children().empty())
            return E_INVALIDARG;
        return Forward(this, CHILDID_SELF,
                       [&](IAccessible* pStd) { return pStd->accNavigate(direction, start, pEnd); });
    }
    CNerUIAccessibleBase* found = nullptr;
    switch (direction) {
    case NAVDIR_NEXT:
    case NAVDIR_PREVIOUS: {
        CNerUIAccessibleBase* parent = ParentProvider();
        const int i = parent != nullptr ? parent->IndexOfChild(m_pElement) : -1;
        // A root without a parent provider has no siblings, and neither has an element its parent
        // does not list.
        if (i < 0)
            return E_INVALIDARG;
        // The index is not checked here. From index 2 of three, next asks for 3 and gets null,
        // which becomes S_FALSE below; previous from index 0 asks for -1 in the same way.
        found = parent->ChildProvider(direction == NAVDIR_NEXT ? i + 1 : i - 1);
        break;
    }
    case NAVDIR_FIRSTCHILD:
    case NAVDIR_LASTCHILD: {
        const int n = static_cast<int>(Children().size());
        found = n == 0 ? nullptr : ChildProvider(direction == NAVDIR_FIRSTCHILD ? 0 : n - 1);
        break;
    }
    default:
        return E_INVALIDARG;
    }
    if (found == nullptr)
        return S_FALSE;
    return GiveDispatchVariant(found, pEnd);
}

HRESULT CNerUIAccessibleBase::accHitTest(LONG x, LONG y, VARIANT* pChild) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), pChild, nullptr); hr != S_OK)
        return hr;
    const std::vector<INerUIElement*> list = Children();
    // A window without toolkit children knows its own parts, so the whole question goes to its
    // standard object.
    if (list.empty() && OwnWindowOf(m_pElement) != nullptr)
        return Forward(this, CHILDID_SELF, [&](IAccessible* pStd) { return pStd->accHitTest(x, y, pChild); });
    POINT pt{};
    if (!ScreenToHost(m_pElement, x, y, pt))
        return S_FALSE;
    for (INerUIElement* child : list) {
        if (!child->IsInitialized() || !child->GetRect().Contains(pt.x, pt.y))
            continue;
        // The first child in list order that contains the point and has a provider is taken, so
        // with overlapping children the earlier one wins.
        if (CNerUIAccessibleBase* p = ProviderOf(child, true))
            return GiveDispatchVariant(p, pChild);
    }
    if (!m_pElement->GetRect().Contains(pt.x, pt.y))
        return S_FALSE;
    pChild->vt = VT_I4;
    pChild->lVal = CHILDID_SELF;
    return S_OK;
}

HRESULT CNerUIAccessibleBase::accDoDefaultAction(VARIANT child) {
    if (!m_bAlive.load())
        return RPC_E_DISCONNECTED;
    if (!IsChildVariant(child))
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (TryForward(this, child.lVal, hr, [&](IAccessible* pStd) { return pStd->accDoDefaultAction(child); }))
        return hr;
    // An element without a window returns S_FALSE here unless it has a button role.
    if (child.lVal != CHILDID_SELF || !IsPushButtonRole())
        return hr;
    // Only queued, so that a click handler, which may open a dialog, does not run inside the
    // client's call.
    Request(true);
    return S_OK;
}

HRESULT CNerUIAccessibleBase::put_accName(VARIANT, BSTR) {
    return m_bAlive.load() ? E_NOTIMPL : RPC_E_DISCONNECTED;
}

HRESULT CNerUIAccessibleBase::put_accValue(VARIANT, BSTR) {
    return m_bAlive.load() ? E_NOTIMPL : RPC_E_DISCONNECTED;
}

// ======================================================================================
// The three providers
// ======================================================================================

HRESULT CNerUIAccessibleRoot::get_accParent(IDispatch** ppParent) {
    if (HRESULT hr = BeginCall(m_bAlive.load(), ppParent, nullptr); hr != S_OK)
        return hr;
    // The parent of the tree is the standard object of the host window itself, which ties the
    // elements into the system's own hierarchy.
    return ::CreateStdAccessibleObject(HostWindowOf(m_pElement), OBJID_WINDOW, IID_IDispatch,
                                       reinterpret_cast<void**>(ppParent));
}

HRESULT CNerUIAccessibleRoot::GetStdAccessible(IAccessible** ppStd, LONG nChild) {
    *ppStd = nullptr;
    // Ids other than 0 would mean children of the window, but the children of a root are its
    // elements, so only the window itself is forwarded to.
    if (nChild != CHILDID_SELF)
        return E_INVALIDARG;
    return CachedStdAccessible(HostWindowOf(m_pElement), ppStd);
}

void CNerUIAccessibleRoot::RequestAction(INerUIElement* pElement) {
    HWND host = HostWindowOf(m_pElement);
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        // There is one slot, so a newer request replaces one still waiting. The slot holds a
        // reference, which keeps the element until the action is done or withdrawn.
        m_pPending = pElement;
    }
    // Posted after the lock is released, and not sent, so the call returns without waiting for the
    // action. The message carries no data; the element waits in m_pPending.
    if (host != nullptr)
        ::PostMessageW(host, kNerUIMsgAccessibleAction, 0, 0);
}

void CNerUIAccessibleRoot::ClearPendingAction(INerUIElement* pElement) {
    // Declared before the lock so that it is destroyed after it: releasing the last reference may
    // tear the element down, and that path can come back to this method and take the same mutex.
    CNerRefPtr<INerUIElement> drop;
    std::lock_guard<std::mutex> lock(m_pendingLock);
    if (pElement == nullptr || m_pPending.p == pElement)
        drop = std::move(m_pPending);
}

void CNerUIAccessibleRoot::PerformPendingAction() {
    if (!m_bAlive.load())
        return;
    CNerRefPtr<INerUIElement> pending;
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        // Copied, not moved: the slot stays filled while the action runs, and ClearPendingAction
        // afterwards empties it only if it still holds this element, so a request made meanwhile
        // for another one survives.
        pending = m_pPending;
    }
    if (pending == nullptr)
        return;
    // The root's own action runs directly, because passing it on through the provider would call
    // this same method again.
    if (pending.p == static_cast<INerUIElement*>(m_pElement)) {
        RunAction(m_pElement);
        m_bActionRequested.store(false);
        return;
    }
    // If the provider has gone since the request, nothing is done and the slot is still emptied.
    if (CNerUIAccessibleBase* p = ProviderOf(pending, false))
        p->PerformPendingAction();
    ClearPendingAction(pending);
}

HRESULT CNerUIAccessibleWindowElement::GetStdAccessible(IAccessible** ppStd, LONG nChild) {
    *ppStd = nullptr;
    // With toolkit children in the list, ids would mean those and not parts of the window. Without
    // them, ids go through to the standard object, which may number parts such as list items.
    if (nChild != CHILDID_SELF && !Children().empty())
        return E_INVALIDARG;
    return CachedStdAccessible(OwnWindowOf(m_pElement), ppStd);
}

// ======================================================================================
// Windows asking for the objects
// ======================================================================================

namespace {

LRESULT GiveProvider(INerUIElement* pElement, WPARAM wParam) {
    CNerUIAccessibleBase* p = ProviderOf(pElement, true);
    // A result of 0 tells the system that no object was given.
    if (p == nullptr)
        return 0;
    return ::LresultFromObject(IID_IAccessible, wParam, static_cast<IAccessible*>(p));
}

} // namespace

LRESULT NerUIAnswerHostGetObject(HWND hWnd, INerUIElement* pRoot, WPARAM wParam, LPARAM lParam) {
    // Whatever is not answered here gives 0, and DefWindowProcW is not called; the two functions
    // below do call it in that case.
    if (pRoot == nullptr || !pRoot->IsInitialized())
        return 0;
    // Object ids are 32-bit values, negative for the system's own, so the upper half of a 64-bit
    // lParam is cut off before comparing.
    const LONG id = static_cast<LONG>(lParam);
    if (id == OBJID_CLIENT)
        return GiveProvider(pRoot, wParam);
    if (id == kNerUiaRootObjectId && IsWin7OrLater() && NerUIIsDialogWindow(hWnd))
        return UiaReturnRawElementProvider(hWnd, wParam, lParam, ProviderOf(pRoot, true));
    return 0;
}

LRESULT NerUIAnswerPaneGetObject(HWND hWnd, INerUIElement* pPane, WPARAM wParam, LPARAM lParam) {
    if (pPane != nullptr && pPane->IsInitialized()) {
        const LONG id = static_cast<LONG>(lParam);
        if (id == OBJID_CLIENT)
            return GiveProvider(pPane, wParam);
        // A pane is offered to UI Automation when the window of its whole tree is a dialog.
        if (id == kNerUiaRootObjectId && IsWin7OrLater() && NerUIIsDialogWindow(HostWindowOf(TopOf(pPane))))
            return UiaReturnRawElementProvider(hWnd, wParam, lParam, ProviderOf(pPane, true));
    }
    return ::DefWindowProcW(hWnd, WM_GETOBJECT, wParam, lParam);
}

LRESULT NerUIAnswerControlGetObject(HWND hWnd, INerUIElement* pElement, WPARAM wParam, LPARAM lParam) {
    // Only the client object comes from the toolkit; requests for the window's other parts, such
    // as its scroll bars, get the system's default answer.
    if (static_cast<LONG>(lParam) == OBJID_CLIENT && pElement != nullptr && pElement->IsInitialized())
        return GiveProvider(pElement, wParam);
    return ::DefWindowProcW(hWnd, WM_GETOBJECT, wParam, lParam);
}

LRESULT CNerUIControlNative::CSubclassOwner::GetAccessibleObject(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    return NerUIAnswerControlGetObject(hwnd, m_p->GetNativeElement(), wParam, lParam);
}

void NerUIPerformAccessibleAction(INerUIElement* pRoot) {
    // A missing provider means that nothing is waiting, since Request creates the root's provider
    // before storing an action in it.
    if (CNerUIAccessibleBase* p = ProviderOf(pRoot, false))
        p->PerformPendingAction();
}

void NerUIAccessibleChildrenChanged(INerUIElement* pRoot) {
    // Without a provider there is no cached list to refresh. Only the list of the element passed
    // in is marked, not those of providers further down.
    if (CNerUIAccessibleBase* p = ProviderOf(pRoot, false))
        p->InvalidateChildren();
}

} // namespace NER
