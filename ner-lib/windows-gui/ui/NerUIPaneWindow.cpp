// Window-backed and scrollable panes.
#include "windows-gui/ui/NerUIPaneWindow.h"

#include <algorithm>

#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIPanes.h"

namespace NER {

namespace {

// Raises the counter for the length of a block and lowers it on every way out. The panes hold it
// around a layout or a move of the content, and WM_SIZE, LayoutChildren and RequestRelayout start
// a layout only at zero, so a size change caused by a running layout cannot start another inside
// it.
struct DepthScope {
    explicit DepthScope(std::atomic<int32_t>& n) : m_n(n) { ++m_n; }
    ~DepthScope() { --m_n; }
    std::atomic<int32_t>& m_n;
};

constexpr char16_t kPaneWindowClass[] = u"NerUIPaneWindow";

} // namespace

// ======================================================================================
// Window elements
// ======================================================================================

void CNerUIWindowElementBase::SyncEnabled(bool bEnabled) {
    if (m_hElementWindow != nullptr)
        ::EnableWindow(m_hElementWindow, bEnabled ? TRUE : FALSE);
}

// The member is cleared before DestroyWindow, because that call sends messages synchronously and
// code reached from them must find no element window. With bDestroy false the window lives on and
// only the element's link to it is dropped.
void CNerUIWindowElementBase::DestroyNativeWindow(bool bDestroy) {
    HWND h = m_hElementWindow;
    m_hElementWindow = nullptr;
    if (bDestroy && h != nullptr && ::IsWindow(h))
        ::DestroyWindow(h);
}

void CNerUIWindowElementBase::ResolveTransparency(CNerUIPaintContext& ctx) {
    // A window that fills its own background unthemed hides whatever lies below it.
    if (m_nTransparencyKind == 0 && m_bOpaqueOwnBackground && ctx.theme == nullptr) {
        // The kind is settled here without asking the base. When the context carries a theme, or a
        // kind is already set, the base decides instead.
        m_nTransparencyKind = 1;
        return;
    }
    CNerUIElementNativeBase::ResolveTransparency(ctx);
}

// ======================================================================================
// Pane window
// ======================================================================================

CNerUIPaneWindow::CNerUIPaneWindow(INerUIElement* pContent, const char16_t* pszText)
    : CNerUIWindowElementBase(this, nullptr) {
    SetNativeInterface(static_cast<CNerUIWindowElementBase*>(this));
    if (pszText != nullptr) {
        m_sText = pszText;
        // Tells a null text from an empty one: CreateNativeWindow passes a title only when this is
        // set.
        m_bHasText = true;
    }
    m_ownerRef.m_pane = this;
    m_owner = &m_ownerRef;
    m_bFloating = false;
    SetContent(pContent);
}

CNerUIPaneWindow::~CNerUIPaneWindow() {
    // The window goes first, while the content is still linked. The content may be held elsewhere
    // and outlive the pane, so its parent link is cleared next, but only if it still points here.
    DetachFromHost(false);
    if (CNerUIElementBase* c = NerUIElementBaseOf(m_pElement.p))
        if (c->GetParentElement() == this)
            c->ClearParentElement();
    SetNativeInterface(nullptr);
}

// Unlinks the old content before linking the new one. An old content that has meanwhile been given
// another parent keeps it. Passing the current content again is harmless, since its link is
// cleared and then set anew; null leaves the pane empty.
void CNerUIPaneWindow::SetContent(INerUIElement* pContent) {
    if (CNerUIElementBase* old = NerUIElementBaseOf(m_pElement.p))
        if (old->GetParentElement() == this)
            old->ClearParentElement();
    m_pElement = pContent;
    // The content hangs below the pane for focus and commands; its host is the pane's window.
    if (pContent != nullptr)
        pContent->SetParentElement(this);
}

// ---- element operations ----

bool CNerUIPaneWindow::CalcPreferredSize(CNerUISize& size) {
    // One suppressed axis is not enough to refuse: only when both are does the pane report no
    // preferred size.
    if (GetBoolProperty(NerUIProp::NoPreferredWidth) && GetBoolProperty(NerUIProp::NoPreferredHeight))
        return false;
    if (m_pElement == nullptr || !m_pElement->CalcPreferredSize(size))
        return false;
    // The reserve is added whether or not a bar is showing, so its later appearance takes no room
    // from the content. With a 17-pixel bar, content 200 wide makes the pane ask for 217.
    if (GetProperty(kNerUIPropReserveVScrollBar).GetBool())
        size.cx += ::GetSystemMetrics(SM_CXVSCROLL);
    if (GetProperty(kNerUIPropReserveHScrollBar).GetBool())
        size.cy += ::GetSystemMetrics(SM_CYHSCROLL);
    return true;
}

// Starts from the content's minimum and replaces it on an axis that scrolls and has its own
// minimum set, since there the window may be smaller than what it shows. Content needing 600 in
// height with VScroll and MinHeight 100 yields 100; without MinHeight it stays 600.
CNerUISize CNerUIPaneWindow::CalcMinSize() {
    CNerUISize size = m_pElement != nullptr ? m_pElement->CalcMinSize() : CNerUISize();
    const CNerUIVariant minW = GetProperty(NerUIProp::MinWidth);
    const CNerUIVariant minH = GetProperty(NerUIProp::MinHeight);
    if (GetBoolProperty(NerUIProp::HScroll) && !minW.IsUndefined())
        size.cx = minW.GetInt();
    if (GetBoolProperty(NerUIProp::VScroll) && !minH.IsUndefined())
        size.cy = minH.GetInt();
    return size;
}

void CNerUIPaneWindow::SetRect(const CNerUIRect& rect, bool bApply) {
    m_bSizedDuringMove = false;
    const bool frame = DrawsGroupFrame();
    // Read before the base call below replaces it. A group frame needs both its old and its new
    // place repainted, or the old frame would stay on screen after a move.
    const CNerUIRect old = GetRect();
    if (frame && bApply && IsVisible() && m_bWasShown) {
        NerUIInvalidateElementRect(this, RECT{old.left, old.top, old.right, old.bottom});
        NerUIInvalidateElementRect(this, RECT{rect.left, rect.top, rect.right, rect.bottom});
    }
    CNerUIElementBase::SetRect(rect, bApply);
    // Kept for the next call, where it tells whether a frame could have been on screen at the old
    // place.
    m_bWasShown = IsShown();
    HWND root = RootHostWindow();
    if (m_hElementWindow != nullptr && root != nullptr && ::IsWindow(root))
        ::SendMessageW(root, NerUIHostMsg::CloseTooltip, 1, reinterpret_cast<LPARAM>(m_hElementWindow));
}

// True only when the content is a table pane with a group title. Empty content fails the cast and
// gives false.
bool CNerUIPaneWindow::DrawsGroupFrame() {
    auto* pane = dynamic_cast<CNerUITablePane*>(m_pElement.p);
    return pane != nullptr && pane->HasGroupTitle();
}

bool CNerUIPaneWindow::PreparePaint(CNerUIPaintContext& ctx, bool bForceTransparent, const RECT& rc,
                                    HWND hWnd) {
    const bool ok = CNerUIWindowElementBase::PreparePaint(ctx, bForceTransparent, rc, hWnd);
    // Set after the base call so that its result cannot replace it: a pane with a group frame
    // counts as having a background whatever the base found.
    if (DrawsGroupFrame())
        ctx.hasBackground = 1;
    return ok;
}

INerUIElement* CNerUIPaneWindow::HitTest(int32_t x, int32_t y) {
    return NerUIHitTestWindowBacked(static_cast<CNerUIElementBase*>(this), m_pElement.p, x, y);
}

void CNerUIPaneWindow::Place(const CNerUIRect& rect, bool bApply) {
    CNerUIWindowElementBase::Place(rect, bApply);
}

void CNerUIPaneWindow::SetEnabled(bool bEnabled) {
    CNerUIElementBase::SetEnabled(bEnabled);
    SyncEnabled(bEnabled);
}

void CNerUIPaneWindow::OnCreated() {
    CNerUIElementBase::OnCreated();
    // The content's own attach in the pane's window has normally created it already.
    if (!m_bContentCreated && m_pElement != nullptr && !m_pElement->IsInitialized()) {
        // Set before the call, so a nested OnCreated does not create the content twice.
        // DetachFromHost clears it, which lets the content be created again with a new window.
        m_bContentCreated = true;
        m_pElement->OnCreated();
    }
}

void CNerUIPaneWindow::ApplyStyleRules() {
    CNerUIElementBase::ApplyStyleRules();
    if (m_pElement != nullptr)
        m_pElement->ApplyStyleRules();
}

void CNerUIPaneWindow::SetReadingOrder(int nMode) {
    CNerUIElementBase::SetReadingOrder(nMode);
    if (m_pElement != nullptr)
        m_pElement->SetReadingOrder(nMode);
}

// Lays the content out again only if its layout has become invalid. Without a window, with an
// empty client area or inside a running layout nothing happens, and the content stays invalid
// until a later pass.
void CNerUIPaneWindow::LayoutChildren() {
    if (m_pElement == nullptr)
        return;
    if (CNerUIElementBase* c = NerUIElementBaseOf(m_pElement.p); c != nullptr && !c->IsLayoutValid())
        if (m_hElementWindow != nullptr) {
            RECT rc;
            if (::GetClientRect(m_hElementWindow, &rc) && !::IsRectEmpty(&rc) && m_nLayoutDepth.load() == 0) {
                DepthScope depth(m_nLayoutDepth);
                LayoutClient(rc);
            }
        }
}

bool CNerUIPaneWindow::NotifyHostFocus(INerUIElement* pElement, bool bUser) {
    // The focus of the content is the focus of the pane's own tree: the top host hears it.
    return CNerUIElementBase::NotifyHostFocus(pElement, bUser);
}

void CNerUIPaneWindow::RequestRelayout(INerUIElement*) {
    // The content asks for room: the pane's tree decides the pane's size, then the content is
    // laid out in the window again.
    CNerUIElementBase::RequestRelayout();
    // Inside a running layout the second step is skipped, because that pass holds the depth
    // counter. The client rectangle is read after the base call, so it reflects any new size the
    // pane's tree gave the window.
    if (m_hElementWindow != nullptr && m_bElementInitialized && m_nLayoutDepth.load() == 0) {
        RECT rc;
        if (::GetClientRect(m_hElementWindow, &rc) && !::IsRectEmpty(&rc)) {
            DepthScope depth(m_nLayoutDepth);
            LayoutClient(rc);
        }
    }
}

bool CNerUIPaneWindow::IsHostShown() {
    return IsShownWithAncestors();
}

// The element's own flag is not enough: one hidden ancestor hides the pane too. The walk starts at
// the pane itself and ends at the element without a parent.
bool CNerUIPaneWindow::IsShownWithAncestors() {
    for (INerUIElement* e = this; e != nullptr; e = e->GetParentElement())
        if (!e->IsVisible())
            return false;
    return true;
}

// Climbs to the topmost element and asks it for its host window, which for nested panes differs
// from the pane's direct host. If the top has no native interface, the pane's own host is the
// answer.
HWND CNerUIPaneWindow::RootHostWindow() {
    INerUIElement* top = this;
    while (top->GetParentElement() != nullptr)
        top = top->GetParentElement();
    if (INerUINativeInterface* n = NerUINativeOf(top))
        return n->GetHostWindow();
    return GetHostWindow();
}

// ---- the window side ----

bool CNerUIPaneWindow::CreateNativeWindow(HWND hWndHost) {
    DWORD style = WS_CHILD | WS_CLIPCHILDREN;
    if (GetBoolProperty(NerUIProp::Border))
        style |= WS_BORDER;
    // Creating a window sends messages before the call returns; this reference keeps the pane
    // alive until the method ends.
    CNerRefPtr<INerUIElement> hold(static_cast<CNerUIElementBase*>(this));
    // The window starts empty and gets its size from a later layout. The WM_SIZE handler ignores
    // zero sizes, so no content is laid out into nothing.
    RECT rc{0, 0, 0, 0};
    HWND h =
        CNerWindowImpl<CNerUIPaneWindow>::Create(hWndHost, &rc, m_bHasText ? m_sText.GetString() : nullptr,
                                                 style, WS_EX_CONTROLPARENT | WS_EX_NOPARENTNOTIFY);
    if (h == nullptr)
        return false;
    // Stored only once creation has succeeded, so code reached by messages during Create still
    // sees no element window.
    m_hElementWindow = h;
    m_bFontSent = false;
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont()), 0);
    return true;
}

void CNerUIPaneWindow::Detach() {
    DetachFromHost(false);
}

// Takes the pane off its host. The handle is copied first because DestroyNativeWindow clears the
// member, and the copy is needed to see whether m_hWnd names the same window. The root is detached
// while the window still exists. With bKeepWindow both the native window and m_hWnd survive.
void CNerUIPaneWindow::DetachFromHost(bool bKeepWindow) {
    HWND h = m_hElementWindow;
    DetachRoot();
    m_bContentCreated = false;
    DestroyNativeWindow(!bKeepWindow);
    if (h != nullptr && !bKeepWindow && m_hWnd == h)
        m_hWnd = nullptr;
    CNerUIElementNativeBase::Detach();
}

// ---- messages ----

BOOL CNerUIPaneWindow::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                            LRESULT& lResult, DWORD dwMsgMapID) {
    // Only the main message map is served; alternate maps are declined.
    if (dwMsgMapID != 0)
        return FALSE;
    if (uMsg == WM_SIZE) {
        // Minimising, a zero width or height, an uninitialised pane and a running layout all skip
        // the layout, but the message still counts as handled, so the base class never sees
        // WM_SIZE.
        if (m_nLayoutDepth.load() == 0 && (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) &&
            LOWORD(lParam) != 0 && HIWORD(lParam) != 0 && m_bElementInitialized) {
            DepthScope depth(m_nLayoutDepth);
            LayoutClient(RECT{0, 0, static_cast<LONG>(LOWORD(lParam)), static_cast<LONG>(HIWORD(lParam))});
            m_bLaidOut = true;
        }
        lResult = 0;
        return TRUE;
    }
    return PaneMessages(hWnd, uMsg, wParam, lParam, lResult);
}

BOOL CNerUIPaneWindow::PaneMessages(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    if (uMsg == WM_DESTROY) {
        // The elements let go of the window while its handle is still valid, also when the system
        // destroys it along with its parent. FALSE lets the normal destruction handling continue.
        DetachRoot();
        return FALSE;
    }
    if (IsInitialized()) {
        switch (uMsg) {
        case NerUIHostMsg::CloseWithResult:
        case NerUIHostMsg::ForwardCommand:
        case NerUIHostMsg::ForwardNotify: {
            // Results, commands and notifications pass to the window that hosts the pane, and its
            // answer goes back to the sender. Without a living host the answer is 0. Before
            // initialisation these messages take the ordinary path below.
            HWND host = GetHostWindow();
            lResult = host != nullptr && ::IsWindow(host) ? ::SendMessageW(host, uMsg, wParam, lParam) : 0;
            return TRUE;
        }
        case WM_GETOBJECT:
            lResult = NerUIAnswerPaneGetObject(hWnd, this, wParam, lParam);
            return TRUE;
        case NerUIHostMsg::ChildrenChanged:
            m_bAccessibleListBuilt = false;
            // A client holding the pane's object sees the new children on its next query.
            NerUIAccessibleChildrenChanged(static_cast<CNerUIElementBase*>(this));
            lResult = 0;
            return TRUE;
        default:
            break;
        }
    }
    if (CNerUIElementHostWindowImpl::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0))
        return TRUE;
    // Colour requests from child controls are sent back to the control that asked. The result is a
    // brush handle, so zero means no brush was supplied and the message is left to default
    // handling.
    if (uMsg >= WM_CTLCOLORMSGBOX && uMsg <= WM_CTLCOLORSTATIC) {
        BOOL bHandled = TRUE;
        lResult = ReflectNotifications(uMsg, wParam, lParam, bHandled);
        return lResult != 0 && bHandled;
    }
    return FALSE;
}

// ======================================================================================
// Scrollable pane window
// ======================================================================================

CNerUIScrollablePaneWindow::~CNerUIScrollablePaneWindow() = default;

BOOL CNerUIScrollablePaneWindow::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                      LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    if (uMsg == WM_SIZE)
        return CNerUIPaneWindow::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
    switch (uMsg) {
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL: {
        // For scroll messages a nonzero lParam is the handle of a bar control, while the window's
        // own bars send zero. The wheel is exempt because its lParam holds the pointer position.
        if (uMsg != WM_MOUSEWHEEL && lParam != 0)
            break; // a bar control inside the content: the content's
        BOOL bHandled = TRUE;
        if (uMsg == WM_VSCROLL)
            lResult = OnVScroll(uMsg, wParam, lParam, bHandled);
        else if (uMsg == WM_HSCROLL)
            lResult = OnHScroll(uMsg, wParam, lParam, bHandled);
        else
            lResult = OnMouseWheel(uMsg, wParam, lParam, bHandled);
        // The scroll handlers may clear the flag; the message then goes on to PaneMessages as if
        // it had not been looked at.
        if (bHandled)
            return TRUE;
        break;
    }
    case WM_KEYDOWN:
        if (ScrollKey(static_cast<UINT>(wParam))) {
            lResult = 0;
            return TRUE;
        }
        break;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        break; // the content paints through the host part
    default:
        break;
    }
    return PaneMessages(hWnd, uMsg, wParam, lParam, lResult);
}

// The result says whether the key is a scrolling key, not whether anything moved: Down at the very
// bottom is still consumed.
bool CNerUIScrollablePaneWindow::ScrollKey(UINT vk) {
    switch (vk) {
    case VK_UP:
        ScrollLineUp();
        return true;
    case VK_DOWN:
        ScrollLineDown();
        return true;
    case VK_PRIOR:
        ScrollPageUp();
        return true;
    case VK_NEXT:
        ScrollPageDown();
        return true;
    case VK_HOME:
        ScrollTop();
        return true;
    case VK_END:
        ScrollBottom();
        return true;
    case VK_LEFT:
        ScrollLineLeft();
        return true;
    case VK_RIGHT:
        ScrollLineRight();
        return true;
    default:
        return false;
    }
}

// Shifts the content's rectangle without touching pixels or scroll bars, which are the caller's
// part. The depth counter keeps size messages raised by the move from starting a layout.
void CNerUIScrollablePaneWindow::MoveContent(int dx, int dy) {
    if (m_pElement == nullptr || (dx == 0 && dy == 0))
        return;
    CNerUIRect r = m_pElement->GetRect();
    r.Offset(dx, dy);
    DepthScope depth(m_nLayoutDepth);
    m_pElement->SetRect(r, IsShownWithAncestors());
}

// The pixels and the child windows move first; the content's elements follow to where their
// windows now are. Moved the other way round, the children went by the distance twice: once
// placed by their elements, once more along with the pixels.
int CNerUIScrollablePaneWindow::ScrollWindowEx(int dx, int dy, const RECT* scroll, const RECT* clip,
                                               HRGN update, RECT* updateRect, UINT flags) {
    const int result = ::ScrollWindowEx(m_hWnd, dx, dy, scroll, clip, update, updateRect, flags);
    if (m_pElement == nullptr)
        NerAssertReport("windows\\stables2win", 0, 0, u"p!=NULL", 0);
    else
        MoveContent(dx, dy);
    return result;
}

// A window that measures its content with no limit on the height (to grow by what a text that
// wraps needs) would otherwise grow by the whole height of what such a pane scrolls.
bool CNerUIScrollablePaneWindow::GetCachedSize(CNerUISize& size) {
    // Must be tested before the base call, because size carries the limits in and the measured
    // size out.
    const bool bScrollsDown = NerUIIsUnbounded(size.cy) && GetBoolProperty(NerUIProp::VScroll);
    if (!CNerUIPaneWindow::GetCachedSize(size))
        return false;
    if (bScrollsDown)
        size.cy = CalcMinSize().cy;
    return true;
}

// Forces an offset into the scrollable range and tells whether it had to change. An axis that does
// not scroll is held at 0. With content 500 high and a client of 200 the limit is 300, so 350
// becomes 300 and the result is true; content smaller than the client gives a limit of 0.
bool CNerUIScrollablePaneWindow::AdjustScrollOffset(int& x, int& y) {
    const int ox = x;
    const int oy = y;
    if (!GetBoolProperty(NerUIProp::HScroll))
        x = 0;
    if (!GetBoolProperty(NerUIProp::VScroll))
        y = 0;
    x = std::clamp(x, 0, std::max<int>(0, m_sizeAll.cx - m_sizeClient.cx));
    y = std::clamp(y, 0, std::max<int>(0, m_sizeAll.cy - m_sizeClient.cy));
    return x != ox || y != oy;
}

// Returns the content size and changes avail to the client size left beside the bars. Bars now
// showing are first added back, so the choice does not depend on the previous state: a client 183
// wide beside a 17-pixel bar counts as 200. If the content is then too high, the width drops to
// 183 and the content is measured again, since wrapping text may grow.
SIZE CNerUIScrollablePaneWindow::ContentSizeFor(SIZE& avail) {
    const bool vs = GetBoolProperty(NerUIProp::VScroll);
    const bool hs = GetBoolProperty(NerUIProp::HScroll);
    if (m_hWnd != nullptr) {
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
        if (style & WS_VSCROLL)
            avail.cx += ::GetSystemMetrics(SM_CXVSCROLL);
        if (style & WS_HSCROLL)
            avail.cy += ::GetSystemMetrics(SM_CYHSCROLL);
    }
    auto ask = [&](SIZE a) {
        if (!vs && !hs)
            return a;
        CNerUISize s(a.cx, a.cy);
        if (vs && LaysOutTheWholeHeight() && m_pElement != nullptr) {
            // Asks for the height the content would take without a limit. An answer that is still
            // unbounded is no use as a scroll range, so the ordinary question below is asked
            // instead. The result is at least the available height.
            CNerUISize whole(a.cx, kNerUIUnbounded);
            if (m_pElement->GetCachedSize(whole) && !NerUIIsUnbounded(whole.cy))
                return SIZE{hs ? whole.cx : a.cx, std::max<int>(whole.cy, a.cy)};
        }
        if (m_pElement == nullptr || !m_pElement->GetCachedSize(s))
            s = CNerUISize(a.cx, a.cy);
        return SIZE{hs ? s.cx : a.cx, vs ? s.cy : a.cy};
    };
    SIZE content = ask(avail);
    if (vs && avail.cy < content.cy) {
        avail.cx -= ::GetSystemMetrics(SM_CXVSCROLL);
        content = ask(avail);
    }
    // A scroll size of zero is avoided; an empty content counts as one pixel.
    if (content.cx == 0)
        content.cx = 1;
    if (content.cy == 0)
        content.cy = 1;
    if (hs && avail.cx < content.cx)
        avail.cy -= ::GetSystemMetrics(SM_CYHSCROLL);
    if (!hs)
        content.cx = avail.cx;
    if (!vs)
        content.cy = avail.cy;
    return content;
}

void CNerUIScrollablePaneWindow::UpdateScrollSize(SIZE sizeClient) {
    SIZE content = ContentSizeFor(sizeClient);
    // The range is unchanged, so only the client size may differ. A client that grew can leave the
    // offset too large: content 500 and offset 300 with a client growing from 200 to 250 gives
    // offset 250, and the content moves down by 50.
    if (content.cx == m_sizeAll.cx && content.cy == m_sizeAll.cy) {
        const CPoint before = m_ptOffset;
        m_sizeClient = CSize(sizeClient.cx, sizeClient.cy);
        int x = m_ptOffset.x;
        int y = m_ptOffset.y;
        AdjustScrollOffset(x, y);
        m_ptOffset = CPoint(x, y);
        UpdateBars();
        MoveContent(before.x - x, before.y - y);
        return;
    }
    m_sizeClient = CSize(sizeClient.cx, sizeClient.cy);
    SetScrollSize(content.cx, content.cy, TRUE, false);
    // SetScrollSize reads the client back from the window; the bars' room is what counts.
    m_sizeClient = CSize(sizeClient.cx, sizeClient.cy);
    int x = m_ptOffset.x;
    int y = m_ptOffset.y;
    AdjustScrollOffset(x, y);
    m_ptOffset = CPoint(x, y);
    UpdateBars();
    if (content.cx != 0 && content.cy != 0 && m_hWnd != nullptr) {
        HDC dc = ::GetDC(m_hWnd);
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(GetFont()));
        SIZE w{};
        ::GetTextExtentPoint32W(dc, u"W", 1, &w);
        ::SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
        // One line step is half the size of a W in the pane's font, at least one pixel, so a tiny
        // font cannot make line scrolling stand still.
        SetScrollLine(std::max<int>(1, w.cx / 2), std::max<int>(1, w.cy / 2));
    }
}

void CNerUIScrollablePaneWindow::SetRootRect(const RECT& rc) {
    if (rc.left != 0 || rc.top != 0)
        NerAssertReport("windows\\stables2win", 0, 0, u"rectClient.left==0 && rectClient.top==0", 0);
    CNerRefPtr<INerUIElement> hold(static_cast<CNerUIElementBase*>(this));
    // Updating the bars can change the client area and send WM_SIZE; the counter keeps that from
    // laying out again in the middle of this pass.
    DepthScope depth(m_nLayoutDepth);
    UpdateScrollSize(SIZE{rc.right - rc.left, rc.bottom - rc.top});
    if (m_pElement == nullptr)
        return;
    // The content fills at least the client and starts at minus the offset. With an offset of 80,
    // content 500 high and a client of 200, it runs from -80 to 420.
    const int w = std::max<int>(m_sizeAll.cx, m_sizeClient.cx);
    const int h = std::max<int>(m_sizeAll.cy, m_sizeClient.cy);
    m_pElement->SetRect(CNerUIRect(-m_ptOffset.x, -m_ptOffset.y, -m_ptOffset.x + w, -m_ptOffset.y + h),
                        IsShownWithAncestors());
}

void CNerUIScrollablePaneWindow::LayoutClient(const RECT& rc) {
    CNerUIPaneWindow::LayoutClient(rc);
    // Waits for the layout, because only now do the requested elements have their final
    // rectangles.
    FlushScrollIntoView();
}

// Scrolls by the least distance that brings a client rectangle into view. Adding the offset turns
// it into content coordinates. With offset 100 and client height 200, a rectangle from 250 to 280
// becomes 350 to 380; its end lies past 300, so the offset becomes 180 and everything moves up by
// 80. When the start lies before the view, the start decides.
void CNerUIScrollablePaneWindow::EnsureVisible(const RECT& rcClient) {
    const CPoint before = m_ptOffset;
    RECT r = rcClient;
    ::OffsetRect(&r, m_ptOffset.x, m_ptOffset.y);
    int x = m_ptOffset.x;
    int y = m_ptOffset.y;
    if (r.left < x)
        x = r.left;
    else if (r.right > x + m_sizeClient.cx)
        x = r.right - m_sizeClient.cx;
    if (r.top < y)
        y = r.top;
    else if (r.bottom > y + m_sizeClient.cy)
        y = r.bottom - m_sizeClient.cy;
    AdjustScrollOffset(x, y);
    if (x == before.x && y == before.y)
        return;
    m_ptOffset = CPoint(x, y);
    UpdateBars();
    if (m_hWnd != nullptr)
        ::ScrollWindowEx(m_hWnd, before.x - x, before.y - y, nullptr, nullptr, nullptr, nullptr,
                         SW_INVALIDATE | SW_ERASE | SW_SCROLLCHILDREN);
    // The call above has moved the pixels and child windows; the elements' rectangles follow by
    // the same distance.
    MoveContent(before.x - x, before.y - y);
}

void CNerUIScrollablePaneWindow::ScrollIntoViewLater(INerUIElement* pElement) {
    if (pElement == nullptr)
        return;
    // Queued even when it can be served at once, so both cases go through the same flush. A pane
    // not yet shown keeps the request for its next layout.
    m_pending.emplace_back(pElement);
    if (IsShown() && m_hWnd != nullptr)
        FlushScrollIntoView();
}

void CNerUIScrollablePaneWindow::FlushScrollIntoView() {
    std::vector<CNerRefPtr<INerUIElement>> pending;
    // The list is emptied before any element is asked, so a request added meanwhile waits in the
    // member and does not disturb this loop.
    pending.swap(m_pending);
    for (auto& e : pending)
        if (e->IsVisible())
            m_pendingRects.push_back(e->GetRect());
    pending.clear();
    CNerUIRect u;
    bool any = false;
    for (const CNerUIRect& r : m_pendingRects) {
        if (r.IsEmpty())
            continue;
        if (!any) {
            u = r;
            any = true;
        } else {
            u = CNerUIRect(std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                           std::max(u.bottom, r.bottom));
        }
    }
    m_pendingRects.clear();
    if (!any)
        return;
    // Trims the union of all requests to the client size, keeping its left and top. Otherwise
    // EnsureVisible would align the far edge: with offset 0 and client height 200, a union from
    // 250 to 750 is cut to 450, which gives offset 250 and shows its beginning.
    u.right = u.left + std::min<int>(u.Width(), m_sizeClient.cx);
    u.bottom = u.top + std::min<int>(u.Height(), m_sizeClient.cy);
    EnsureVisible(RECT{u.left, u.top, u.right, u.bottom});
}

// ======================================================================================
// Table pane window
// ======================================================================================

CNerUITablePaneWnd::CNerUITablePaneWnd() : m_pPane(new CNerUITablePane()) {
    SetContent(m_pPane);
}

CNerUITablePaneWnd::~CNerUITablePaneWnd() = default;

CNerUITablePane* CNerUITablePaneWnd::GetPane() const {
    if (m_pPane == nullptr)
        NerAssertReport("windows\\stables2win", 16281, 0, u"p!=NULL", 0);
    return m_pPane;
}

CNerUITablePaneWnd* CNerUITablePaneWnd::SetColumnWidth(int nColumn, int nWidth) {
    GetPane()->SetColumnSize(nColumn, nWidth);
    // The cached layout must be marked invalid before the relayout is requested, or the old column
    // widths could be taken as still good.
    GetTableLayout().SetValid(false);
    GetPane()->RequestRelayout();
    return this;
}

CNerUITablePaneWnd* CNerUITablePaneWnd::EnableScrolling() {
    // Both properties are read afresh whenever sizes and offsets are worked out, so they take
    // effect at the next layout; none is started here.
    SetProperty(NerUIProp::HScroll, true);
    SetProperty(NerUIProp::VScroll, true);
    return this;
}

CNerUITablePaneWnd* CNerUITablePaneWnd::SetHelpText(const CNerUITextID& text) {
    CNerUIElementBase::SetHelpText(text);
    return this;
}

CNerUITablePaneWnd* CNerUITablePaneWnd::SetGroupTitle(const CStringW& sTitle) {
    GetPane()->SetGroupTitle(sTitle);
    return this;
}

bool CNerUITablePaneWnd::CreateNativeWindow(HWND hWndHost) {
    if (!CNerUIScrollablePaneWindow::CreateNativeWindow(hWndHost))
        return false;
    // Only notes that a window was made. The delegates wait for OnCreated, when the content has
    // been created as well.
    m_bCreatedPending = true;
    return true;
}

void CNerUITablePaneWnd::OnCreated() {
    CNerUIScrollablePaneWindow::OnCreated();
    if (m_bCreatedPending) {
        // Cleared before the delegates run, so they are called once for each window created, even
        // if one of them leads back here.
        m_bCreatedPending = false;
        NerInvokeDelegates(m_created);
    }
}

void CNerUITablePaneWnd::OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) {
    if (m_bElementInitialized && pFocused != nullptr && m_hWnd != nullptr) {
        CNerUIRect r = pFocused->GetRect();
        RECT win;
        ::GetWindowRect(m_hWnd, &win);
        POINT tl{r.left, r.top};
        // Right and bottom lie just outside the element, so one is subtracted to get its last
        // pixel: an element from 10 to 110 is tested at 109.
        POINT br{r.right - 1, r.bottom - 1};
        ::ClientToScreen(m_hWnd, &tl);
        ::ClientToScreen(m_hWnd, &br);
        // Scrolls only when both the first and the last corner are outside the window, so an
        // element that shows one of them stays where it is and focus changes do not make the view
        // jump.
        if (!::PtInRect(&win, tl) && !::PtInRect(&win, br))
            EnsureVisible(RECT{r.left, r.top, r.right, r.bottom});
    }
    CNerUIElementBase::OnChildFocused(pFocused, pChild, bUser);
}

bool CNerUITablePaneWnd::RemoveElement(INerUIElement* pElement) {
    return GetPane()->Remove(pElement);
}

void CNerUITablePaneWnd::RemoveAllElements() {
    GetPane()->RemoveAll();
}

} // namespace NER
