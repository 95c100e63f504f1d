// Mouse input of an element host.
#include "windows-gui/ui/NerUIMouse.h"

#include <utility>
#include <vector>

#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIFocus.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

namespace {

constexpr UINT kHoverPollMs = 300;

struct CountScope {
    explicit CountScope(std::atomic<int32_t>& n) : m_n(n) { ++m_n; }
    ~CountScope() { --m_n; }
    std::atomic<int32_t>& m_n;
};

HWND ElementWindow(INerUIElement* p, HWND hWndFallback) {
    INerUINativeInterface* n = NerUINativeOf(p);
    HWND h = n != nullptr ? n->GetHostWindow() : nullptr;
    return h != nullptr ? h : hWndFallback;
}

// The element's own cursor, when it has one that loads: true when it was set.
bool NerUISetElementCursor(INerUIElement* p) {
    auto* pElement = dynamic_cast<CNerUIElementBase*>(p);
    auto* pImage = pElement != nullptr ? dynamic_cast<CNerUIImage*>(pElement->GetCursor()) : nullptr;
    HCURSOR hCursor = pImage != nullptr ? pImage->GetCursor() : nullptr;
    if (hCursor == nullptr)
        return false;
    ::SetCursor(hCursor);
    return true;
}

POINT PointOfLParam(LPARAM lParam) {
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

// The innermost visible child window of hWnd under the screen point, hWnd itself when none.
HWND InnermostChildAt(HWND hWnd, POINT ptScreen) {
    for (;;) {
        HWND found = nullptr;
        for (HWND c = ::GetWindow(hWnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
            RECT rc;
            if (::IsWindowVisible(c) && ::GetWindowRect(c, &rc) && ::PtInRect(&rc, ptScreen)) {
                found = c;
                break;
            }
        }
        if (found == nullptr)
            return hWnd;
        hWnd = found;
    }
}

// The private message of a button message, 0 for the ones elements never see.
UINT PrivateMessageOf(UINT uMsg) {
    switch (uMsg) {
    case WM_LBUTTONDOWN:
        return NerUIHostMsg::MouseFirst;
    case WM_LBUTTONUP:
        return NerUIHostMsg::MouseFirst + 1;
    case WM_LBUTTONDBLCLK:
        return NerUIHostMsg::MouseFirst + 2;
    case WM_MBUTTONDOWN:
        return NerUIHostMsg::MouseFirst + 3;
    case WM_MBUTTONUP:
        return NerUIHostMsg::MouseFirst + 4;
    case WM_RBUTTONDOWN:
        return NerUIHostMsg::MouseFirst + 5;
    case WM_RBUTTONUP:
        return NerUIHostMsg::MouseFirst + 6;
    default:
        return 0;
    }
}

// The elements of a set that the pass did not reach, held while they get their events.
template <class TSet>
std::vector<CNerRefPtr<INerUIElement>> Unmarked(const TSet& set) {
    std::vector<CNerRefPtr<INerUIElement>> out;
    for (const auto& [key, entry] : set) {
        if (!entry.bMark)
            out.emplace_back(entry.p.p);
    }
    return out;
}

void DropPressesBelow(INerUIElement* p, const std::map<INerUIElement*, bool>* pKeep) {
    if (p == nullptr)
        return;
    if (pKeep == nullptr || pKeep->count(p) == 0) {
        if (CNerUIElementNativeBase* n = NerUINativeBaseOf(p))
            n->m_bMousePressed = false;
    }
    if (INerUIContainer* c = p->GetContainer()) {
        for (int i = 0; i < c->GetCount(); ++i)
            DropPressesBelow(c->GetItem(i), pKeep);
    }
    DropPressesBelow(p->GetContentElement(), pKeep);
}

// The element of the tree whose own window is hWnd.
INerUIElement* FindByOwnWindow(INerUIElement* p, HWND hWnd) {
    if (p == nullptr)
        return nullptr;
    INerUINativeInterface* n = NerUINativeOf(p);
    if (n != nullptr && n->GetOwnWindow() == hWnd)
        return p;
    if (INerUIContainer* c = p->GetContainer()) {
        for (int i = 0; i < c->GetCount(); ++i)
            if (INerUIElement* hit = FindByOwnWindow(c->GetItem(i), hWnd))
                return hit;
    }
    return FindByOwnWindow(p->GetContentElement(), hWnd);
}

} // namespace

// ---- conversions and hit testing ----

POINT NerUIScreenToElement(INerUIElement* pElement, POINT pt, HWND hWndFallback) {
    if (pElement == nullptr)
        return pt;
    if (HWND h = ElementWindow(pElement, hWndFallback))
        ::ScreenToClient(h, &pt);
    const CNerUIRect rc = pElement->GetRect();
    pt.x -= rc.left;
    pt.y -= rc.top;
    return pt;
}

POINT NerUIElementToScreen(INerUIElement* pElement, POINT pt, HWND hWndFallback) {
    if (pElement == nullptr)
        return pt;
    const CNerUIRect rc = pElement->GetRect();
    pt.x += rc.left;
    pt.y += rc.top;
    if (HWND h = ElementWindow(pElement, hWndFallback))
        ::ClientToScreen(h, &pt);
    return pt;
}

bool NerUIHasOwnWindow(INerUIElement* pElement) {
    INerUINativeInterface* n = NerUINativeOf(pElement);
    return n != nullptr && n->GetOwnWindow() != nullptr;
}

INerUIElement* NerUIHitTestWindowBacked(INerUIElement* pPane, INerUIElement* pContent, int32_t x, int32_t y) {
    if (pPane == nullptr || !pPane->IsVisible())
        return nullptr;
    const CNerUIRect rc = pPane->GetRect();
    if (!rc.Contains(x, y))
        return nullptr;
    if (pContent == nullptr)
        return pPane;
    // Insets are window pixels; padding and enlargement are scaled (GetPropertyAs).
    auto raw = [&](int id) { return pPane->GetProperty(id).GetInt(); };
    const int32_t cx = x - rc.left - raw(NerUIProp::InsetLeft) -
                       pPane->GetPropertyAs(NerUIProp::PaddingLeft) -
                       pPane->GetPropertyAs(NerUIProp::EnlargeWidthBy);
    const int32_t cy = y - rc.top - raw(NerUIProp::InsetTop) - pPane->GetPropertyAs(NerUIProp::PaddingTop) -
                       pPane->GetPropertyAs(NerUIProp::EnlargeHeightBy);
    INerUIElement* pHit = pContent->HitTest(cx, cy);
    return pHit != nullptr ? pHit : pPane;
}

HWND NerUIFindWheelTarget(HWND hWndHost, POINT ptScreen) {
    RECT rc;
    if (hWndHost == nullptr || !::GetClientRect(hWndHost, &rc))
        return nullptr;
    POINT tl{rc.left, rc.top};
    POINT br{rc.right, rc.bottom};
    ::ClientToScreen(hWndHost, &tl);
    ::ClientToScreen(hWndHost, &br);
    RECT screen{tl.x, tl.y, br.x, br.y};
    if (!::PtInRect(&screen, ptScreen))
        return nullptr;
    for (HWND h = InnermostChildAt(hWndHost, ptScreen); h != nullptr; h = ::GetParent(h)) {
        if (::GetWindowLongW(h, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL))
            return h;
        if (h == hWndHost)
            break;
    }
    return nullptr;
}

void NerUIDropPendingPresses(INerUIElement* pRoot, const std::map<INerUIElement*, bool>* pKeep) {
    DropPressesBelow(pRoot, pKeep);
}

// ---- the host's side ----

INerUIElement* CNerUIHostMouse::Root() const {
    return m_pHost->m_pElement.p;
}

HWND CNerUIHostMouse::HostWindow() const {
    return m_pHost->m_hWndHost;
}

bool CNerUIHostMouse::HasTree() const {
    return m_pHost->m_pElement != nullptr && m_pHost->m_bElementInitialized;
}

bool CNerUIHostMouse::IsInHost(HWND h) const {
    HWND host = HostWindow();
    return h != nullptr && host != nullptr && (h == host || ::IsChild(host, h));
}

bool CNerUIHostMouse::IsAssociated(HWND h) const {
    for (const auto& [w, on] : m_pHost->m_associated) {
        if (on && (h == w || ::IsChild(w, h)))
            return true;
    }
    return false;
}

bool CNerUIHostMouse::Filter(MSG* pMsg, BOOL& bAnswer) {
    const UINT m = pMsg->message;
    bAnswer = FALSE;
    if (m == WM_MOUSEWHEEL) {
        m_pHost->m_bIdleReported = false;
        if (IsInHost(pMsg->hwnd) || IsAssociated(pMsg->hwnd)) {
            const POINT pt = PointOfLParam(pMsg->lParam);
            if (HWND target = NerUIFindWheelTarget(HostWindow(), pt))
                pMsg->hwnd = target;
        }
        return true;
    }
    if (const UINT priv = PrivateMessageOf(m)) {
        m_pHost->m_bIdleReported = false;
        // Clicks outside the host only move the focus, which the focus rules decide.
        if (!IsInHost(pMsg->hwnd) || Root() == nullptr || IsDispatching())
            return true;
        POINT pt = PointOfLParam(pMsg->lParam);
        HWND host = HostWindow();
        ::MapWindowPoints(pMsg->hwnd, host, &pt, 1);
        RECT rc;
        if (!::GetClientRect(host, &rc))
            return true;
        if (!::PtInRect(&rc, pt) && ::GetCapture() != host)
            return true;
        const bool bSwallow = PreDispatchMouseButton(m, pt);
        ::PostMessageW(host, priv, pMsg->wParam, MAKELPARAM(pt.x, pt.y));
        bAnswer = bSwallow ? TRUE : FALSE;
        return true;
    }
    if (m == WM_MOUSEMOVE) {
        if (Root() == nullptr || IsDispatching() || !IsInHost(pMsg->hwnd))
            return true;
        HWND capture = ::GetCapture();
        if (capture != nullptr && !IsInHost(capture))
            return true;
        ::PostMessageW(HostWindow(), NerUIHostMsg::MouseMove, pMsg->wParam, pMsg->lParam);
        return true;
    }
    return false;
}

bool CNerUIHostMouse::PreDispatchMouseButton(UINT uMsg, POINT ptClient) {
    uint32_t nButton = 0;
    bool bDown = false;
    switch (uMsg) {
    case WM_LBUTTONDOWN:
        bDown = true;
        [[fallthrough]];
    case WM_LBUTTONUP:
        nButton = 1;
        break;
    case WM_RBUTTONDOWN:
        bDown = true;
        [[fallthrough]];
    case WM_RBUTTONUP:
        nButton = 3;
        break;
    case WM_MBUTTONDOWN:
        bDown = true;
        [[fallthrough]];
    case WM_MBUTTONUP:
        nButton = 2;
        break;
    default:
        return false;
    }
    INerUIElement* root = Root();
    if (root == nullptr)
        return false;
    CNerRefPtr<INerUIElement> hit(root->HitTest(ptClient.x, ptClient.y));
    if (hit == nullptr)
        return false;
    HWND host = HostWindow();
    CNerUIEvent ev(NerUIEvent::MousePreDispatch, false);
    ev.m_nMouseKind = NerUIEvent::MouseButton;
    ev.m_bDown = bDown ? 1 : 0;
    ev.m_nButton = nButton;
    const POINT own = NerUIScreenToElement(hit.p, NerUIElementToScreen(root, ptClient, host), host);
    ev.m_ptX = own.x;
    ev.m_ptY = own.y;
    ev.m_nModifiers = NerUICurrentModifiers();
    bool bAnswer;
    {
        CountScope dispatch(m_nMouseDispatch);
        if (!hit->IsInitialized())
            return true;
        bAnswer = NerUISendElementEvent(hit.p, ev);
    }
    if (uMsg == WM_LBUTTONDOWN && hit->IsInitialized() && !NerUIHasOwnWindow(hit.p))
        hit->SetFocusEx(true, true, false);
    return bAnswer;
}

void CNerUIHostMouse::UpdateCapture(INerUIElement* p, const CNerUIEvent& ev, bool bWasCapturing) {
    if (ev.m_bCapture) {
        CEntry& e = m_capturing[p];
        e.p = p;
        e.bMark = true;
    } else if (bWasCapturing) {
        m_capturing.erase(p);
    }
}

bool CNerUIHostMouse::ServeCapturing(const CNerUIEvent& model, POINT ptScreen) {
    bool bHandled = false;
    HWND host = HostWindow();
    for (auto& p : Unmarked(m_capturing)) {
        if (m_capturing.count(p.p) == 0)
            continue;
        if (!p->IsInitialized()) {
            m_capturing.erase(p.p);
            continue;
        }
        CNerUIEvent ev = model;
        ev.m_bCapture = 1;
        ev.m_bFromDescendant = 0;
        const POINT own = NerUIScreenToElement(p.p, ptScreen, host);
        ev.m_ptX = own.x;
        ev.m_ptY = own.y;
        if (NerUISendElementEvent(p.p, ev))
            bHandled = true;
        if (!ev.m_bCapture)
            m_capturing.erase(p.p);
    }
    return bHandled;
}

void CNerUIHostMouse::SyncWindowCapture(bool bWasEmpty) {
    HWND host = HostWindow();
    if (host == nullptr)
        return;
    if (m_capturing.empty() && !bWasEmpty) {
        if (::GetCapture() == host)
            ::ReleaseCapture();
    } else if (!m_capturing.empty() && bWasEmpty) {
        ::SetCapture(host);
    }
}

void CNerUIHostMouse::DropPendingPresses(bool bKeepCapturing) {
    std::map<INerUIElement*, bool> keep;
    if (bKeepCapturing) {
        for (auto& [key, entry] : m_capturing)
            keep[key] = true;
    }
    NerUIDropPendingPresses(Root(), bKeepCapturing ? &keep : nullptr);
}

bool CNerUIHostMouse::DispatchMouseButton(uint32_t nButton, POINT pt, bool bDown, bool bDoubleClick,
                                          void* pData) {
    INerUIElement* root = Root();
    if (root == nullptr)
        return false;
    CNerRefPtr<INerUIElement> keepRoot(root);
    m_pHost->m_bIdleReported = false;
    CountScope dispatch(m_nMouseDispatch);
    const bool bWasEmpty = m_capturing.empty();
    for (auto& [key, entry] : m_capturing)
        entry.bMark = false;
    HWND host = HostWindow();
    POINT screen;
    POINT client;
    if (pData != nullptr) {
        screen = pt;
        client = NerUIScreenToElement(root, pt, host);
    } else {
        client = pt;
        screen = NerUIElementToScreen(root, pt, host);
    }
    if (!bDown)
        m_pPressed = nullptr;
    CNerUIEvent model(NerUIEvent::Mouse, false);
    model.m_nMouseKind = pData != nullptr ? 9u : NerUIEvent::MouseButton;
    model.m_nButton = nButton;
    model.m_bDown = bDown ? 1 : 0;
    model.m_bDoubleClick = bDoubleClick ? 1 : 0;
    model.m_nModifiers = NerUICurrentModifiers();
    model.m_pData = pData;
    bool bHandled = false;
    CNerRefPtr<INerUIElement> p(root->HitTest(client.x, client.y));
    bool bFirst = true;
    while (p != nullptr) {
        CNerUIEvent ev = model;
        ev.m_bFromDescendant = bFirst ? 0 : 1;
        const POINT own = NerUIScreenToElement(p.p, screen, host);
        ev.m_ptX = own.x;
        ev.m_ptY = own.y;
        const bool bWasCapturing = m_capturing.count(p.p) != 0;
        ev.m_bCapture = bWasCapturing ? 1 : 0;
        if (bFirst && bDown) {
            m_pPressed = p.p;
            m_pressEvent = ev;
        }
        bFirst = false;
        if (p->IsInitialized()) {
            const bool bAnswer = NerUISendElementEvent(p.p, ev);
            UpdateCapture(p.p, ev, bWasCapturing);
            if (bAnswer) {
                bHandled = true;
                break;
            }
        }
        p = p->GetParentElement();
    }
    if (ServeCapturing(model, screen))
        bHandled = true;
    SyncWindowCapture(bWasEmpty);
    // The gesture ends with the left release: no press of it may click a later release.
    if (nButton == 1 && !bDown && !bDoubleClick && pData == nullptr)
        DropPendingPresses(false);
    return bHandled;
}

void CNerUIHostMouse::DragBegin(POINT ptScreen) {
    if (m_pPressed == nullptr || m_pressEvent.m_nType != NerUIEvent::Mouse)
        return;
    HWND host = HostWindow();
    const POINT now = NerUIScreenToElement(m_pPressed.p, ptScreen, host);
    const int dx = now.x - m_pressEvent.m_ptX;
    const int dy = now.y - m_pressEvent.m_ptY;
    if ((dx < 0 ? -dx : dx) < ::GetSystemMetrics(SM_CXDRAG) &&
        (dy < 0 ? -dy : dy) < ::GetSystemMetrics(SM_CYDRAG))
        return;
    CNerRefPtr<INerUIElement> p(std::move(m_pPressed));
    bool bFromDescendant = false;
    while (p != nullptr) {
        if (p->IsInitialized()) {
            CNerUIEvent ev(NerUIEvent::Mouse, false);
            ev.m_nMouseKind = 5;
            ev.m_nButton = m_pressEvent.m_nButton;
            ev.m_bFromDescendant = bFromDescendant ? 1 : 0;
            const POINT own = NerUIScreenToElement(p.p, ptScreen, host);
            ev.m_ptX = own.x;
            ev.m_ptY = own.y;
            if (NerUISendElementEvent(p.p, ev))
                break;
            bFromDescendant = true;
        }
        p = p->GetParentElement();
    }
}

void CNerUIHostMouse::LeavePass(POINT ptScreen, bool bHavePoint, bool bDrag, void* pData) {
    HWND host = HostWindow();
    for (auto& p : Unmarked(m_hovered)) {
        m_hovered.erase(p.p);
        if (!p->IsInitialized())
            continue;
        CNerUIEvent ev(NerUIEvent::Mouse, false);
        ev.m_nMouseKind = bDrag ? 7u : NerUIEvent::MouseLeave;
        ev.m_pData = pData;
        if (bHavePoint) {
            const POINT own = NerUIScreenToElement(p.p, ptScreen, host);
            ev.m_ptX = own.x;
            ev.m_ptY = own.y;
        }
        NerUISendElementEvent(p.p, ev);
    }
}

bool CNerUIHostMouse::TrackMouse(bool bQueryCursor, bool bQueryTooltip, const POINT* pScreen, void* pData) {
    for (auto& [key, entry] : m_hovered)
        entry.bMark = false;
    for (auto& [key, entry] : m_capturing)
        entry.bMark = false;
    const bool bWasEmpty = m_capturing.empty();
    POINT pt{0, 0};
    bool bHavePoint = true;
    if (pScreen != nullptr)
        pt = *pScreen;
    else if (!::GetCursorPos(&pt))
        bHavePoint = false;
    bool bCursorSet = false;
    bool bWalked = false;
    if (bQueryTooltip)
        m_pTooltipElement = nullptr;
    INerUIElement* root = Root();
    CNerRefPtr<INerUIElement> keepRoot(root);
    HWND host = HostWindow();
    if (bHavePoint && root != nullptr && root->IsInitialized()) {
        bWalked = true;
        if (pData == nullptr)
            DragBegin(pt);
        const POINT client = NerUIScreenToElement(root, pt, host);
        CNerRefPtr<INerUIElement> p(root->HitTest(client.x, client.y));
        bool bTooltipFound = false;
        bool bMovesOpen = true;
        while (p != nullptr) {
            if (!p->IsInitialized()) {
                m_hovered.erase(p.p);
                p = p->GetParentElement();
                continue;
            }
            const POINT own = NerUIScreenToElement(p.p, pt, host);
            if (bQueryTooltip && !bTooltipFound) {
                const CNerUIRect rc = p->GetRect();
                CStringW text;
                if (p->GetTooltip(own.x + rc.left, own.y + rc.top, text, nullptr)) {
                    bTooltipFound = true;
                    m_pTooltipElement = p.p;
                }
            }
            // The innermost element with a cursor sets it; without one WM_SETCURSOR falls to
            // the class cursor.
            if (bQueryCursor && !bCursorSet)
                bCursorSet = NerUISetElementCursor(p.p);
            if (m_hovered.count(p.p) == 0) {
                CNerUIEvent enter(NerUIEvent::Mouse, false);
                enter.m_nMouseKind = pData != nullptr ? 6u : NerUIEvent::MouseEnter;
                enter.m_ptX = own.x;
                enter.m_ptY = own.y;
                enter.m_pData = pData;
                NerUISendElementEvent(p.p, enter);
            }
            if (bMovesOpen) {
                CNerUIEvent move(NerUIEvent::Mouse, false);
                move.m_nMouseKind = pData != nullptr ? 8u : NerUIEvent::MouseMove;
                move.m_ptX = own.x;
                move.m_ptY = own.y;
                move.m_pData = pData;
                const bool bWasCapturing = m_capturing.count(p.p) != 0;
                move.m_bCapture = bWasCapturing ? 1 : 0;
                if (NerUISendElementEvent(p.p, move))
                    bMovesOpen = false;
                UpdateCapture(p.p, move, bWasCapturing);
            }
            CEntry& e = m_hovered[p.p];
            e.p = p.p;
            e.bMark = true;
            p = p->GetParentElement();
        }
    }
    LeavePass(pt, bHavePoint, pData != nullptr, pData);
    if (bWalked) {
        CNerUIEvent move(NerUIEvent::Mouse, false);
        move.m_nMouseKind = NerUIEvent::MouseMove;
        ServeCapturing(move, pt);
    }
    SyncWindowCapture(bWasEmpty);
    // The cursor outside the host ends the gesture, except for capturing elements, which
    // are served the release wherever it happens.
    RECT rc;
    POINT client = pt;
    if (!bHavePoint || host == nullptr || !::GetClientRect(host, &rc) || !::ScreenToClient(host, &client) ||
        !::PtInRect(&rc, client))
        DropPendingPresses(true);
    if (!m_hovered.empty() && host != nullptr && ::IsWindow(host))
        ::SetTimer(host, NerUIHostTimer::HoverPoll, kHoverPollMs, nullptr);
    // A pass that does not look for tooltips counts as finding none.
    m_pHost->Tooltip().AfterTrackPass(bQueryTooltip ? m_pTooltipElement.p : nullptr);
    return bCursorSet;
}

void CNerUIHostMouse::LeaveAllHovered(POINT ptScreen, bool bDrag) {
    for (auto& [key, entry] : m_hovered)
        entry.bMark = false;
    LeavePass(ptScreen, true, bDrag, nullptr);
    DropPendingPresses(true);
}

void CNerUIHostMouse::OnHoverPoll(HWND hWnd) {
    m_pHost->Tooltip().OnHoverPoll();
    ::KillTimer(hWnd, NerUIHostTimer::HoverPoll);
    RECT rc;
    if (!::GetClientRect(hWnd, &rc))
        return;
    POINT tl{rc.left, rc.top};
    POINT br{rc.right, rc.bottom};
    if (!::ClientToScreen(hWnd, &tl) || !::ClientToScreen(hWnd, &br))
        return;
    POINT cursor;
    if (!::GetCursorPos(&cursor))
        return;
    RECT screen{tl.x, tl.y, br.x, br.y};
    if (::PtInRect(&screen, cursor))
        ::SetTimer(hWnd, NerUIHostTimer::HoverPoll, kHoverPollMs, nullptr);
    else
        TrackMouse(false, false, nullptr, nullptr);
}

bool CNerUIHostMouse::OnContextMenu(WPARAM wParam, LPARAM lParam) {
    INerUIElement* root = Root();
    if (root == nullptr)
        return false;
    CNerUIEvent ev(NerUIEvent::ContextMenu, true);
    CNerRefPtr<INerUIElement> target;
    const POINT pt = PointOfLParam(lParam);
    if (pt.x != -1 || pt.y != -1) {
        ev.m_ptX = pt.x;
        ev.m_ptY = pt.y;
        POINT client = pt;
        ::ScreenToClient(HostWindow(), &client);
        target = root->HitTest(client.x, client.y);
    } else {
        target = FindByOwnWindow(root, reinterpret_cast<HWND>(wParam));
        ev.m_nVirtualKey = VK_APPS;
    }
    if (target == nullptr)
        return false;
    return NerUISendElementEvent(target.p, ev);
}

void CNerUIHostMouse::OnDestroy(HWND hWnd) {
    if (::GetCapture() == hWnd)
        ::ReleaseCapture();
    m_capturing.clear();
    m_hovered.clear();
    m_pPressed = nullptr;
    m_pTooltipElement = nullptr;
}

BOOL CNerUIHostMouse::ProcessMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    const bool bTree = HasTree();
    if (uMsg >= NerUIHostMsg::MouseFirst && uMsg <= NerUIHostMsg::MouseLast) {
        if (!bTree || IsDispatching() || m_pHost->IsBusy())
            return FALSE;
        static const struct {
            uint32_t button;
            bool down;
            bool dbl;
        } kinds[] = {{1, true, false},  {1, false, false}, {1, false, true}, {2, true, false},
                     {2, false, false}, {3, true, false},  {3, false, false}};
        const auto& k = kinds[uMsg - NerUIHostMsg::MouseFirst];
        DispatchMouseButton(k.button, PointOfLParam(lParam), k.down, k.dbl, nullptr);
        lResult = 0;
        return TRUE;
    }
    switch (uMsg) {
    case NerUIHostMsg::MouseMove:
        if (!bTree || IsDispatching() || m_pHost->IsBusy())
            return FALSE;
        TrackMouse(true, true, nullptr, nullptr);
        lResult = 0;
        return TRUE;
    case WM_SETCURSOR:
        if (HIWORD(lParam) >= WM_LBUTTONDOWN && HIWORD(lParam) <= WM_MOUSEWHEEL)
            m_pHost->Tooltip().OnButtonMessage();
        if (bTree && LOWORD(lParam) == HTCLIENT && HIWORD(lParam) == WM_MOUSEMOVE &&
            TrackMouse(true, true, nullptr, nullptr)) {
            lResult = TRUE;
            return TRUE;
        }
        return FALSE;
    case WM_MOUSEMOVE:
        if (bTree && ::GetCapture() == hWnd)
            TrackMouse(false, false, nullptr, nullptr);
        return FALSE;
    case WM_CAPTURECHANGED:
        if (::GetCapture() != hWnd)
            m_capturing.clear();
        return FALSE;
    case WM_CONTEXTMENU:
        if (bTree)
            OnContextMenu(wParam, lParam);
        return FALSE;
    case WM_TIMER:
        if (wParam != NerUIHostTimer::HoverPoll)
            return FALSE;
        OnHoverPoll(hWnd);
        lResult = 0;
        return TRUE;
    case WM_DESTROY:
        OnDestroy(hWnd);
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace NER
