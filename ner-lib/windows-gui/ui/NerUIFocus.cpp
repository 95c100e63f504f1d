// The window side's focus slots of the plain family, the default button and the focus helpers.
#include "windows-gui/ui/NerUIFocus.h"

#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

// ---- the plain family's focus slots ----

INerUIElement* CNerUIElementNativeBase::FindElementByWindow(HWND hWnd, bool& bHandleChildWindows) {
    CNerUIElementBase* e = GetNativeElement();
    if (e == nullptr || hWnd == nullptr)
        return nullptr;
    // An element with a window answers for that window and everything inside it, and the search
    // does not go on below it. bHandleChildWindows is written only on such a hit, so callers set
    // it to false beforehand.
    if (HWND own = GetOwnWindow()) {
        if (hWnd == own || ::IsChild(own, hWnd)) {
            bHandleChildWindows = e->GetBoolProperty(NerUIProp::HandleChildWindows);
            return e;
        }
        return nullptr;
    }
    if (INerUIContainer* pContainer = e->GetContainer()) {
        // The first item that claims the window ends the search; the content element is asked only
        // when no item did.
        for (int i = 0; i < pContainer->GetCount(); ++i) {
            INerUINativeInterface* pNative = NerUINativeOf(pContainer->GetItem(i));
            if (pNative == nullptr)
                continue;
            if (INerUIElement* pHit = pNative->FindElementByWindow(hWnd, bHandleChildWindows))
                return pHit;
        }
    }
    if (INerUINativeInterface* pContent = NerUINativeOf(e->GetContentElement()))
        return pContent->FindElementByWindow(hWnd, bHandleChildWindows);
    return nullptr;
}

bool CNerUIElementNativeBase::WantsKey(UINT vk) {
    CNerUIElementBase* e = GetNativeElement();
    if (e == nullptr)
        return true;
    switch (vk) {
    case VK_RETURN:
    case VK_SPACE:
        // The two keys are given up only by an element that turns them into a click. Arrow keys
        // work the other way round: they are refused unless the element asks for them.
        return !e->GetBoolProperty(NerUIProp::ClickOnSpaceAndReturn);
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        return e->GetBoolProperty(NerUIProp::WantArrows);
    default:
        return true;
    }
}

bool CNerUIElementNativeBase::SetFocusCues(bool bOn) {
    // True means that the state changed and the area was invalidated. OnFocusElement depends on
    // this and invalidates the element itself when the answer is false.
    if (m_bFocusCues == bOn)
        return false;
    m_bFocusCues = bOn;
    InvalidateOwnArea();
    return true;
}

bool CNerUIElementNativeBase::IsFocusStale() {
    if (!IsNativelyInitialized())
        return false;
    HWND h = GetFocusWindow();
    // GetFocus sees only windows of the calling thread's message queue, so the focus also counts
    // as stale while another application has it. An element without any window to compare is not
    // stale.
    return h != nullptr && ::GetFocus() != h;
}

HWND CNerUIElementNativeBase::GetFocusWindow() {
    // A windowless element has the keyboard focus through its host window.
    HWND own = GetOwnWindow();
    return own != nullptr ? own : GetHostWindow();
}

// ---- helpers ----

INerUIElement* NerUIFocusChainEnd(INerUIElement* pElement) {
    if (pElement == nullptr)
        return nullptr;
    // The chain is finite by construction; the bound only keeps a broken tree from hanging us.
    for (int guard = 0; guard < 4096; ++guard) {
        INerUIElement* pNext = pElement->GetFocusChild();
        // An element that names itself as its focus child ends the chain just as null does. The
        // result is therefore null only for a null argument.
        if (pNext == nullptr || pNext == pElement)
            break;
        pElement = pNext;
    }
    return pElement;
}

INerUIElement* NerUITopElement(INerUIElement* pElement) {
    if (pElement == nullptr)
        return nullptr;
    while (INerUIElement* pParent = pElement->GetParentElement())
        pElement = pParent;
    return pElement;
}

INerUIElement* NerUIFindDefaultButton(INerUIElement* pRoot, bool bEnabledOnly) {
    if (pRoot == nullptr)
        return nullptr;
    // An enabled default button is preferred. A disabled one is returned only if there is no
    // enabled one and the caller accepts it.
    if (INerUIElement* p = pRoot->NavigateFocus(NerUIFocus::EnabledDefaultButton))
        return p;
    return bEnabledOnly ? nullptr : pRoot->NavigateFocus(NerUIFocus::DefaultButton);
}

int NerUIDefaultButtonId(INerUIElement* pRoot) {
    INerUINativeInterface* pNative = NerUINativeOf(NerUIFindDefaultButton(pRoot, false));
    HWND own = pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
    // The result 0 stands for "no usable button": none was found, or the one found has no window
    // and so no control id. The DM_GETDEFID handler treats it that way.
    return own != nullptr ? ::GetDlgCtrlID(own) : 0;
}

void NerUIUpdateDefaultLook(INerUIElement* pPrevious, INerUIElement* pFocused) {
    // The look is taken from the old button first, because a later step may give it back. When the
    // focus goes from Cancel to an edit field and OK is the default, Cancel loses the look here
    // and OK gets it at the end.
    if (pPrevious != nullptr && pPrevious != pFocused && pPrevious->IsPushButton())
        if (INerUINativeInterface* p = NerUINativeOf(pPrevious))
            p->SetDefaultLook(false);
    if (pFocused == nullptr)
        return;
    // The search starts at the top of the tree, since the default button need not be near the
    // focused element.
    INerUIElement* pDefault = NerUIFindDefaultButton(NerUITopElement(pFocused), true);
    if (pFocused->IsPushButton()) {
        if (INerUINativeInterface* p = NerUINativeOf(pFocused))
            p->SetDefaultLook(true);
        if (pDefault != nullptr && pDefault != pFocused &&
            !pFocused->GetProperty(NerUIProp::Default).GetBool())
            if (INerUINativeInterface* p = NerUINativeOf(pDefault))
                p->SetDefaultLook(false);
        return;
    }
    if (INerUINativeInterface* p = NerUINativeOf(pDefault))
        p->SetDefaultLook(true);
}

bool NerUIDefaultLookAfterChange(INerUIElement* pButton, int nChangedId, bool bLook) {
    if (pButton == nullptr)
        return bLook;
    // A tree without a focused element (a lone root) has no push button holding the focus.
    INerUIElement* pFocus = NerUIFocusChainEnd(NerUITopElement(pButton));
    if (pFocus != nullptr && pFocus->HasFocus() && pFocus->IsPushButton())
        return nChangedId == NerUIProp::Enabled ? false : bLook;
    // This function sets nothing; it returns the look the button should have after the change,
    // with bLook as the answer when the change does not matter.
    if (nChangedId == NerUIProp::Default)
        return pButton->GetProperty(NerUIProp::Default).GetBool();
    if (nChangedId == NerUIProp::Enabled && pButton->IsEnabled() &&
        pButton->GetProperty(NerUIProp::Default).GetBool()) {
        INerUIElement* pParent = pButton->GetParentElement();
        // A button enabled again regains the look only if its parent is enabled too, or if it has
        // no parent.
        if (pParent == nullptr || pParent->IsEnabled())
            return true;
    }
    return bLook;
}

uint32_t NerUICurrentModifiers() {
    uint32_t n = 0;
    // GetKeyState is negative while the key is down. It tells the state as of the last message
    // taken from the queue, so it fits the event being handled.
    if (::GetKeyState(VK_MENU) < 0)
        n |= NerUIEvent::ModAlt;
    if (::GetKeyState(VK_CONTROL) < 0)
        n |= NerUIEvent::ModCtrl;
    if (::GetKeyState(VK_SHIFT) < 0)
        n |= NerUIEvent::ModShift;
    return n;
}

// ---- the host ----

namespace {

// This is a counter and not a flag because the scopes can nest: a move inside RestoreFocus may
// raise it from 1 to 2, and leaving the inner scope must not open the guard for the outer one.
struct GuardScope {
    explicit GuardScope(std::atomic<int32_t>& n) : m_n(n) { m_n.fetch_add(1); }
    ~GuardScope() { m_n.fetch_sub(1); }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
    std::atomic<int32_t>& m_n;
};

CNerUIElementNativeBase* NativeBaseOf(INerUIElement* pElement) {
    return dynamic_cast<CNerUIElementNativeBase*>(NerUINativeOf(pElement));
}

HWND OwnWindowOf(INerUIElement* pElement) {
    INerUINativeInterface* p = NerUINativeOf(pElement);
    return p != nullptr ? p->GetOwnWindow() : nullptr;
}

// The focus event of a windowless element for accessibility clients; one with a window of its
// own has its control raise it.
void NotifyAccessibleFocus(INerUIElement* pElement) {
    CNerUIElementNativeBase* p = NativeBaseOf(pElement);
    if (p == nullptr || p->GetOwnWindow() != nullptr || !pElement->IsInitialized())
        return;
    if (::IsWinEventHookInstalled(EVENT_OBJECT_FOCUS))
        NerUINotifyAccessibleEvent(p, EVENT_OBJECT_FOCUS);
}

bool RaiseFocusEvent(INerUIElement* pElement, int32_t nType, bool bBubble) {
    // The handler may drop the last other reference to the element, so one is held until OnEvent
    // has returned.
    CNerRefPtr<INerUIElement> hold(pElement);
    CNerUIEvent ev(nType, bBubble);
    return pElement->OnEvent(ev);
}

} // namespace

void CNerUIElementHostWindowImpl::ReestablishFocus() {
    if (!m_bElementInitialized || m_pElement == nullptr)
        return;
    // Only the element itself is tested, not its ancestors. The walk below starts at the root and
    // tests each element on the way down, which covers them.
    auto usable = [](INerUIElement* e) { return e->IsVisible() && e->IsEnabled() && e->IsInitialized(); };
    INerUIElement* pDeepest = m_pElement.p;
    if (!usable(pDeepest))
        return;
    // The first element of the chain that can no longer hold the focus, if any.
    INerUIElement* pBroken = nullptr;
    for (INerUIElement* p = pDeepest->GetFocusChild(); p != nullptr && p != pDeepest;
         p = p->GetFocusChild()) {
        if (!usable(p)) {
            pBroken = p;
            break;
        }
        // pDeepest moves on only past usable elements, so after the loop it is the last one that
        // can still hold the focus, and pBroken, if set, is its direct focus child.
        pDeepest = p;
    }
    if (pBroken == nullptr && pDeepest->HasFocus())
        return;
    // The navigation and focus calls below can run handlers that change the tree, so both elements
    // are kept alive until the end.
    CNerRefPtr<INerUIElement> hold(pDeepest);
    CNerRefPtr<INerUIElement> holdBroken(pBroken);
    INerUIElement* pTarget = pDeepest->NavigateFocus(NerUIFocus::DefaultFocus);
    // The neighbours are those of the element that lost the focus, in its parent's order.
    INerUIElement* pFrom = pBroken != nullptr ? pBroken : pDeepest;
    // The default focus below the last usable element comes first; after that the search goes in
    // one direction from the lost element and then in the other. If all of them fail, the focus is
    // left as it is.
    if (pTarget == nullptr)
        pTarget = pFrom->FindNextFocus(nullptr, true, false);
    if (pTarget == nullptr)
        pTarget = pFrom->FindNextFocus(nullptr, false, false);
    // Any push button found this way gives way to the enabled default button, if there is one, so
    // the focus does not land on some other button by chance.
    if (pTarget != nullptr && pTarget->IsPushButton())
        if (INerUIElement* pDefault = NerUIFindDefaultButton(m_pElement.p, true))
            pTarget = pDefault;
    if (pTarget != nullptr)
        pTarget->SetFocusEx(false, false, false);
}

bool CNerUIElementPopupWindowImpl::IsHostWindow(HWND hWnd) {
    if (hWnd == nullptr || m_hWndHost == nullptr)
        return false;
    // Windows count as the host's if they are the host, lie inside it or belong to an associated
    // window. The focus code relies on this to tell a move within the host from one that leaves
    // it.
    if (hWnd == m_hWndHost || ::IsChild(m_hWndHost, hWnd))
        return true;
    for (auto& [w, registered] : m_associated) {
        if (w == hWnd || ::IsChild(w, hWnd))
            return true;
    }
    return false;
}

void CNerUIElementPopupWindowImpl::MoveWindowFocus(HWND hWnd) {
    // SetFocus sends its messages before it returns, so the guard is still raised when WM_SETFOCUS
    // arrives and RestoreFocus is not started again.
    GuardScope guard(m_nFocusGuard);
    ::SetFocus(hWnd);
}

BOOL CNerUIElementPopupWindowImpl::ProcessFocusMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                       LRESULT& lResult) {
    // FALSE leaves the message to further processing; TRUE means it is done and lResult is set.
    if (!m_bElementInitialized)
        return FALSE;
    switch (uMsg) {
    case NerUIHostMsg::FocusElement:
        lResult = OnFocusElement(wParam != 0, reinterpret_cast<INerUIElement*>(lParam));
        return TRUE;
    case WM_ACTIVATE:
        // The high word is not zero while the window is minimized; no focus is restored then.
        if (LOWORD(wParam) == WA_INACTIVE || HIWORD(wParam) != 0 || m_pElement == nullptr)
            return FALSE;
        RestoreFocus(reinterpret_cast<HWND>(lParam));
        // The default processing would put the focus on the window itself; the focus element
        // decides where it goes, and only a window left without any focus gets it.
        if (!IsHostWindow(::GetFocus()))
            MoveWindowFocus(m_hWndHost);
        lResult = 0;
        return TRUE;
    case WM_SETFOCUS:
        if (m_pElement == nullptr)
            return FALSE;
        // A focus move the host makes itself comes back here as the window's own WM_SETFOCUS;
        // the element focus is already where it belongs.
        if (m_nFocusGuard.load() == 0)
            RestoreFocus(reinterpret_cast<HWND>(wParam));
        lResult = 0;
        return TRUE;
    case NerUIHostMsg::FocusLeft:
        // These notices are posted, so the state is tested when they are read, not only when they
        // were sent. A notice that arrives during a focus move or while the host is busy is not
        // acted on.
        if (m_nFocusGuard.load() != 0 || m_nBusy.load() != 0)
            return FALSE;
        OnFocusLeft();
        lResult = 0;
        return TRUE;
    case NerUIHostMsg::FocusEntered:
        if (m_nFocusGuard.load() != 0 || m_nBusy.load() != 0)
            return FALSE;
        OnFocusEntered(reinterpret_cast<HWND>(lParam));
        lResult = 0;
        return TRUE;
    case DM_GETDEFID: {
        if (m_pElement == nullptr)
            return FALSE;
        int id = NerUIDefaultButtonId(m_pElement.p);
        // The reply carries the id in its low 16 bits, so only 1 to 0xFFFF can be reported. 0 is
        // what NerUIDefaultButtonId returns when there is no button.
        if (id < 1 || id > 0xFFFF)
            return FALSE;
        lResult = MAKELRESULT(id, DC_HASDEFID);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

LRESULT CNerUIElementPopupWindowImpl::OnFocusElement(bool bUser, INerUIElement* pElement) {
    CNerRefPtr<INerUIElement> previous = m_pFocused;
    // The old element is repainted so that its focus mark goes away. With a null pElement this and
    // clearing m_pFocused are all that happens.
    if (previous != nullptr)
        previous->Invalidate();
    m_pFocused = pElement;
    if (pElement == nullptr)
        return 0;
    CNerRefPtr<INerUIElement> hold(pElement);
    INerUINativeInterface* pNative = NerUINativeOf(pElement);
    // SetFocusCues repaints only if it changes something, so an element whose cues were already on
    // needs its own Invalidate.
    if (pNative == nullptr || !pNative->SetFocusCues(true))
        pElement->Invalidate();
    NerUIUpdateDefaultLook(previous.p, pElement);
    // SetFocus activates the window it is used on. Unless the user caused the change, the keyboard
    // focus is therefore moved only when the host or its top-level window is already active;
    // otherwise only the element focus is recorded.
    if (!bUser && ::GetActiveWindow() != m_hWndHost &&
        ::GetActiveWindow() != NerGetTopLevelWindow(m_hWndHost))
        return 0;
    HWND own = pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
    HWND focus = ::GetFocus();
    if (own != nullptr) {
        bool handleChildren = false;
        // If the focus is already in a window inside the element's own, it stays there. Moving it
        // to the outer window would take the caret from an edit field inside a combined control.
        if (focus != own &&
            (focus == nullptr || pNative->FindElementByWindow(focus, handleChildren) != pElement)) {
            // Windows may be hiding focus marks in this control until the keyboard is used, so
            // that state is cleared before the focus arrives.
            if (::SendMessageW(own, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)
                ::SendMessageW(own, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
            MoveWindowFocus(own);
        }
    } else if (focus != m_hWndHost) {
        MoveWindowFocus(m_hWndHost);
    }
    NotifyAccessibleFocus(pElement);
    return 0;
}

void CNerUIElementPopupWindowImpl::RestoreFocus(HWND hWndLost) {
    if (m_pElement == nullptr)
        return;
    // The guard covers the direct SetFocus calls below; without it the WM_SETFOCUS they cause
    // would start this method again.
    GuardScope guard(m_nFocusGuard);
    CNerRefPtr<INerUIElement> root = m_pElement;
    // No element has had the focus yet, so the root chooses one. If it finds none, the host window
    // takes the keyboard focus so that keys still arrive here.
    if (root->GetFocusChild() == nullptr) {
        root->SetFocus();
        if (root->GetFocusChild() == nullptr && ::GetFocus() != m_hWndHost)
            ::SetFocus(m_hWndHost);
        return;
    }
    // The focus was already within the host, so no focus events are raised; only the window of the
    // focused element gets it back. If that element is windowless, nothing is moved.
    if (hWndLost != nullptr && IsHostWindow(hWndLost)) {
        if (HWND own = OwnWindowOf(NerUIFocusChainEnd(root.p)))
            ::SetFocus(own);
        return;
    }
    // The focus comes from outside: the chain hears of it from the top down, and the focused
    // element shows its focus again.
    INerUIElement* p = root.p;
    for (int depth = 0; p != nullptr && depth < 4096; ++depth) {
        // An element that answers true has handled the focus itself, and the walk ends there.
        if (p->IsInitialized() && RaiseFocusEvent(p, NerUIEvent::Focus, false))
            return;
        INerUIElement* pChild = p->GetFocusChild();
        if (pChild == nullptr || pChild == p)
            return;
        if (pChild->HasFocus()) {
            if (INerUINativeInterface* pn = NerUINativeOf(pChild)) {
                pn->SetFocusCues(true);
                if (HWND own = pn->GetOwnWindow()) {
                    ::SetFocus(own);
                    return;
                }
            }
            // A windowless element has no window to receive the focus, so it is announced here and
            // the walk goes on to its own focus child.
            NotifyAccessibleFocus(pChild);
        }
        p = pChild;
    }
}

void CNerUIElementPopupWindowImpl::OnFocusLeft() {
    // The notice was posted: the focus may have come back before it is read, and the restore
    // then already showed the focus again.
    if (IsHostWindow(::GetFocus()))
        return;
    GuardScope guard(m_nFocusGuard);
    // Without a focused element the root receives the blur. m_pFocused is not cleared, so the
    // element is still known when the focus returns.
    CNerRefPtr<INerUIElement> target = m_pFocused != nullptr ? m_pFocused : m_pElement;
    if (m_pFocused != nullptr)
        if (INerUINativeInterface* p = NerUINativeOf(m_pFocused.p))
            p->SetFocusCues(false);
    if (target != nullptr)
        RaiseFocusEvent(target.p, NerUIEvent::Blur, true);
}

void CNerUIElementPopupWindowImpl::OnFocusEntered(HWND hWnd) {
    // The host window itself is left to the WM_SETFOCUS case. The notice was posted, so the window
    // may have been destroyed in the meantime, hence IsWindow.
    if (hWnd == nullptr || hWnd == m_hWndHost || m_pElement == nullptr || !::IsWindow(hWnd))
        return;
    GuardScope guard(m_nFocusGuard);
    CNerRefPtr<INerUIElement> root = m_pElement;
    INerUINativeInterface* pRoot = NerUINativeOf(root.p);
    if (pRoot == nullptr)
        return;
    // A WM_SETFOCUS is built by hand and sent through the tree, so the native sides can react as
    // if the control had reported it. The results are not used; the owner is looked up separately
    // below.
    MSG msg{};
    msg.hwnd = hWnd;
    msg.message = WM_SETFOCUS;
    bool claimed = false;
    bool valid = false;
    LRESULT r = 0;
    pRoot->ReflectMessage(msg, claimed, valid, r);
    // The owner takes the element focus, also when its family did not do it on the routing.
    bool handleChildren = false;
    INerUIElement* pOwner = pRoot->FindElementByWindow(hWnd, handleChildren);
    if (pOwner != nullptr && !pOwner->HasFocus())
        pOwner->SetFocusEx(true, false, false);
}

void CNerUIElementPopupWindowImpl::NoteFocusHookMessage(const MSG& msg) {
    if (!m_bElementInitialized || m_hWndHost == nullptr)
        return;
    if (msg.message == WM_KILLFOCUS) {
        // wParam is the window that receives the focus. Moves between two windows of the host are
        // not reported, only those that leave it.
        if (IsHostWindow(msg.hwnd) && !IsHostWindow(reinterpret_cast<HWND>(msg.wParam)))
            ::PostMessageW(m_hWndHost, NerUIHostMsg::FocusLeft, msg.wParam, msg.lParam);
    } else if (msg.message == WM_SETFOCUS) {
        // Moves made by the host itself run under the guard and post nothing. The notice is posted
        // rather than handled at once because the focus change is still in progress at this point.
        // The window that got the focus travels in lParam, where OnFocusEntered expects it.
        if (m_nFocusGuard.load() == 0 && IsHostWindow(msg.hwnd))
            ::PostMessageW(m_hWndHost, NerUIHostMsg::FocusEntered, msg.wParam,
                           reinterpret_cast<LPARAM>(msg.hwnd));
    }
}

} // namespace NER
