// The element host window: the base and popup levels and the window level's messages. Sizing,
// placement and DPI are in NerUIHostPlacement.cpp.
#include "windows-gui/ui/NerUIHost.h"

#include <vector>

#include "platform/thread.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/gui/NerGuiTimerHost.h"
#include "windows-gui/gui/NerMessageFilter.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUICustomButton.h"
#include "windows-gui/ui/NerUIPanes.h"
#include "windows-gui/ui/NerUIVersion.h"

namespace NER {

// 256 stands for 96 DPI: 120 gives 320, 144 gives 384 and 192 gives 512. The conversion to int
// cuts off fractions, so 97 gives 258.
int NerUIScaleForDpi(int dpi) {
    return static_cast<int>(static_cast<float>(dpi) / 96.0f * 256.0f);
}

namespace {

// Keeps an element referenced while it handles an event, so handlers may change the tree.
bool SendCommandEvent(INerUIElement* pElement, UINT cmd) {
    if (pElement == nullptr)
        return false;
    CNerRefPtr<INerUIElement> hold(pElement);
    CNerUIEvent ev(NerUIEvent::Command, true);
    // The value carries the command whatever its source: a control or menu id, IDCANCEL for a
    // WM_CLOSE, or SC_MINIMIZE and SC_MAXIMIZE. A true answer means that the tree took it.
    ev.m_nValue = cmd;
    return pElement->OnEvent(ev);
}

// A control's custom-draw question comes while it paints: repainting the tree for it would
// paint the control again, which asks again, without end.
bool AskedWhilePainting(const MSG& msg) {
    // Only for WM_NOTIFY does lParam point to an NMHDR; with the other routed messages it must not
    // be read as one.
    if (msg.message != WM_NOTIFY)
        return false;
    const auto* hdr = reinterpret_cast<const NMHDR*>(msg.lParam);
    return hdr != nullptr && hdr->code == NM_CUSTOMDRAW;
}

// Raises a counter for the length of a block and lowers it on every way out. It is a count and not
// a flag, so that nested scopes do not reset each other. The host uses it for m_nBusy, which stops
// nested routing, and m_nLayoutDepth, which stops nested layouts.
struct BusyScope {
    explicit BusyScope(std::atomic<int32_t>& n) : m_n(n) { ++m_n; }
    ~BusyScope() { --m_n; }
    std::atomic<int32_t>& m_n;
};

} // namespace

// ======================================================================================
// Base level
// ======================================================================================

CNerUIElementHostWindowImpl::CNerUIElementHostWindowImpl() = default;

// The map's references keep the elements alive until here. An element's window side is cleared
// only if it is still the one this host made, because another host may have put its own there
// since.
CNerUIElementHostWindowImpl::~CNerUIElementHostWindowImpl() {
    // The window sides the host made die with it: the elements may outlive the host.
    for (auto& [element, made] : m_natives) {
        if (CNerUIElementBase* e = made.m_pNative->GetNativeElement())
            if (e->GetNativeInterface() == made.m_pNative.get())
                e->SetNativeInterface(nullptr);
    }
    if (CNerUIElementBase* root = NerUIElementBaseOf(m_pElement.p))
        root->SetHost(nullptr);
}

// Makes the window side of an element once and keeps it until the host dies. The record holds a
// reference to the element, so the pointer used as key cannot come to mean a new element at the
// same address.
CNerUIElementNativeBase* CNerUIElementHostWindowImpl::NativeFor(INerUIElement* pElement) {
    CNerUIElementBase* e = NerUIElementBaseOf(pElement);
    if (e == nullptr)
        return nullptr;
    auto it = m_natives.find(pElement);
    if (it == m_natives.end())
        it =
            m_natives
                .emplace(pElement, CMadeNative{CNerRefPtr<INerUIElement>(pElement), NerUIMakeNative(e, this)})
                .first;
    // Set on each call, not just the first, so an element that was given another window side in
    // between gets this host's one back.
    e->SetNativeInterface(it->second.m_pNative.get());
    return it->second.m_pNative.get();
}

// Paints the tree in passes over one context: the colours are resolved first, a background pass
// follows if the root's transparency needs the parent, then the opaque pass, and an overlay pass
// if the opaque one returned false. Without a usable root the client area is filled with the
// default background.
bool CNerUIElementHostWindowImpl::PaintTree(HDC hdc) {
    if (hdc == nullptr)
        return false;
    CNerUIElementNativeBase* root = dynamic_cast<CNerUIElementNativeBase*>(RootNative());
    CNerUIPaintContext ctx;
    ctx.dc = hdc;
    if (NerUIThemesUsable(&m_themeHelper)) {
        ctx.theme = &m_themeHelper;
        // Drops the theme data kept from earlier paints, so this one opens it anew.
        m_themeHelper.CloseAllThemeData();
    }
    CNerUISavedClip clip(hdc);
    if (root == nullptr) {
        RECT rc;
        ::GetClientRect(m_hWndHost, &rc);
        ::FillRect(hdc, &rc, NerUIDefaultColors().GetBrush());
        return true;
    }
    root->ResolveColors(ctx, true);
    bool backgroundPainted = false;
    if (ctx.transparent && ctx.needsParent) {
        // A root image with transparency: its background first, then the opaque pass.
        ctx.pass = CNerUIPaintContext::PassBackground;
        root->Paint(ctx);
        clip.Reapply();
        backgroundPainted = true;
    }
    ctx.pass = CNerUIPaintContext::PassOpaque;
    // True means the root has painted all there is. On false the background is filled under the
    // overlay pass, unless the background pass above has already done so, since filling again
    // would cover it.
    if (!root->Paint(ctx)) {
        if (!backgroundPainted) {
            RECT rc;
            ::GetClientRect(m_hWndHost, &rc);
            ctx.FillBackground(m_hWndHost, rc);
        }
        ctx.pass = CNerUIPaintContext::PassOverlay;
        root->Paint(ctx);
    }
    return true;
}

// Prefers the window side the root already has and only names this host as the source of further
// ones; a root without any gets one from NativeFor.
INerUINativeInterface* CNerUIElementHostWindowImpl::RootNative() {
    if (m_pElement == nullptr)
        return nullptr;
    if (INerUINativeInterface* p = NerUINativeOf(m_pElement.p)) {
        if (auto* base = dynamic_cast<CNerUIElementNativeBase*>(p))
            base->SetNativeSource(this);
        return p;
    }
    return NativeFor(m_pElement.p);
}

// Needs m_hWndHost to be set already, as it is handed to the root's window side. It does not set
// m_bElementInitialized: the callers store the result there. A second attach is only reported, not
// stopped.
bool CNerUIElementHostWindowImpl::CoreAttach() {
    if (m_pElement == nullptr) {
        NerAssertReport("windows\\stables2win", 0, 0, u"m_pElement!=NULL", 1);
        return false;
    }
    if (m_bElementInitialized)
        NerAssertReport("windows\\stables2win", 0, 0, u"!m_bElementInitialized", 0);
    // The root learns its host before its window side attaches, so code running during the attach
    // can already find it.
    if (CNerUIElementBase* root = NerUIElementBaseOf(m_pElement.p))
        root->SetHost(this);
    INerUINativeInterface* native = RootNative();
    if (native == nullptr)
        return false;
    return native->Attach(m_hWndHost, GetTooltipWindow(), GetUndoQueue(), GetLayoutDirection());
}

// The flag falls first, so messages that arrive during the detach find the host unattached. The
// window handle is cleared too: ReplaceRoot has to put it back before it attaches again.
void CNerUIElementHostWindowImpl::CoreDetach() {
    m_bElementInitialized = false;
    if (INerUINativeInterface* native = NerUINativeOf(m_pElement.p))
        native->Detach();
    m_hWndHost = nullptr;
}

bool CNerUIElementHostWindowImpl::AttachRoot() {
    return CoreAttach();
}

// May be called repeatedly: WM_DESTROY and WM_NCDESTROY both come here, and the flag lets only the
// first one detach.
void CNerUIElementHostWindowImpl::DetachRoot() {
    if (!m_bElementInitialized)
        return;
    CoreDetach();
}

void CNerUIElementHostWindowImpl::DetachElement() {
    if (!m_bElementInitialized)
        return;
    CoreDetach();
}

bool CNerUIElementHostWindowImpl::HasFocusableElement() {
    return m_pElement != nullptr && m_pElement->NavigateFocus(NerUIFocus::First) != nullptr;
}

void CNerUIElementHostWindowImpl::LayoutClient(const RECT& rc) {
    if (m_pElement == nullptr) {
        NerAssertReport("windows\\stables2win", 0, 0, u"m_pElement!=NULL", 0);
        return;
    }
    SetRootRect(rc);
}

void CNerUIElementHostWindowImpl::SetRootRect(const RECT& rc) {
    if (m_pElement == nullptr)
        return;
    // Read before the layout and used after it, so a tree without a focus does not gain one from
    // being laid out.
    const bool hadFocus = m_pElement->GetFocusChild() != nullptr;
    m_pElement->SetRect(CNerUIRect(rc.left, rc.top, rc.right, rc.bottom), IsHostShown());
    if (hadFocus)
        ReestablishFocus();
}

void CNerUIElementHostWindowImpl::RequestRelayout(INerUIElement* pRoot) {
    if (pRoot != nullptr && pRoot->GetParentElement() != nullptr)
        NerAssertReport("windows\\stables2win", 0, 0, u"m_pParentElement==NULL", 0);
    // A root that is not initialized, or a host without a window, drops the request.
    if (pRoot != nullptr && pRoot->IsInitialized() && m_hWndHost != nullptr)
        ::SendMessageW(m_hWndHost, NerUIHostMsg::Relayout, 0, 0);
}

// True says only that the message was sent, not that the element got the focus. The send is
// synchronous, so the element pointer in lParam is used within this call.
bool CNerUIElementHostWindowImpl::NotifyHostFocus(INerUIElement* pElement, bool bUser) {
    if (m_hWndHost == nullptr || pElement == nullptr || !pElement->IsInitialized())
        return false;
    ::SendMessageW(m_hWndHost, NerUIHostMsg::FocusElement, bUser ? 1 : 0, reinterpret_cast<LPARAM>(pElement));
    return true;
}

// Offers a control's message in turn to the root's window side, the default button (for IDOK), the
// tree as a Command event, the OnSysCommand handlers, and last to the window around an embedded
// host. The first taker ends the round. An outermost call then repaints the whole tree, since the
// handlers may have changed what it shows.
BOOL CNerUIElementHostWindowImpl::RouteCommand(UINT uMsg, LRESULT& lResult) {
    const MSG* cur = GetCurrentMessage();
    lResult = 0;
    if (cur == nullptr)
        return FALSE;
    // A copy, so the parameters read below stay the same while handlers send further messages.
    MSG msg = *cur;
    // Must be read before BusyScope raises the counter; afterwards it would be false each time and
    // the repaint at the end would never run.
    bool guard = m_nBusy.load() == 0;
    BOOL handled = FALSE;
    {
        BusyScope busy(m_nBusy);
        bool claimed = false;
        bool valid = false;
        LRESULT r = 0;
        bool done = false;
        if (m_pElement != nullptr) {
            if (INerUINativeInterface* native = NerUINativeOf(m_pElement.p)) {
                bool answered = native->ReflectMessage(msg, claimed, valid, r);
                // Only an answer that is also valid ends the routing and supplies the result. A
                // message merely claimed goes on, but skips the default button.
                if (answered && valid) {
                    lResult = r;
                    handled = TRUE;
                    done = true;
                }
            }
            // A zero high word is a menu choice or a button click (BN_CLICKED is 0). Other
            // notification codes, such as an edit control's change, do not become commands.
            if (!done && uMsg == WM_COMMAND && HIWORD(msg.wParam) == 0 && LOWORD(msg.wParam) != 0) {
                UINT id = LOWORD(msg.wParam);
                // IDOK presses the tree's default button instead of acting as a plain command, the
                // enabled one being preferred.
                if (id == IDOK && !claimed) {
                    INerUIElement* def = m_pElement->NavigateFocus(NerUIFocus::EnabledDefaultButton);
                    if (def == nullptr)
                        def = m_pElement->NavigateFocus(NerUIFocus::DefaultButton);
                    if (def != nullptr) {
                        // A disabled default button swallows the IDOK, so the window is not closed
                        // past it.
                        if (!def->IsEnabled()) {
                            handled = TRUE;
                            done = true;
                        } else {
                            CNerRefPtr<INerUIElement> hold(def);
                            CNerUIEvent click(NerUIEvent::Click, true);
                            // If the click is not taken, the IDOK goes on as an ordinary command
                            // below.
                            if (def->OnEvent(click)) {
                                handled = TRUE;
                                done = true;
                            }
                        }
                    }
                }
                if (!done && m_pElement->IsInitialized() && SendCommandEvent(m_pElement.p, id)) {
                    handled = TRUE;
                    done = true;
                }
                if (!done && OnSysCommand(id)) {
                    handled = TRUE;
                    done = true;
                }
                // Marks a command nobody took as claimed, which keeps guard and so the repaint. A
                // notification that was neither answered nor claimed loses it in the next test.
                if (!done)
                    claimed = true;
            }
            if (!done && !claimed)
                guard = false;
            // For a host whose root sits inside another tree: the parent element's own window gets
            // the message under the forward number, which its host turns back in
            // ForwardToOwnWindow. Scroll messages are not passed on. It counts as handled whatever
            // that window answers.
            if (!done) {
                INerUIElement* parent = m_pElement->GetParentElement();
                INerUINativeInterface* pn = NerUINativeOf(parent);
                HWND own = pn != nullptr ? pn->GetOwnWindow() : nullptr;
                if (own != nullptr && ::IsWindow(own) && (uMsg == WM_COMMAND || uMsg == WM_NOTIFY)) {
                    lResult = ::SendMessageW(
                        own, uMsg == WM_NOTIFY ? NerUIHostMsg::ForwardNotify : NerUIHostMsg::ForwardCommand,
                        msg.wParam, msg.lParam);
                    handled = TRUE;
                }
            }
        } else {
            guard = false;
        }
    }
    // Outside the busy scope, so the count is already lowered when the tree is invalidated. The
    // walk goes up past this host's root to the top of the surrounding tree.
    if (guard && m_pElement != nullptr && !AskedWhilePainting(msg)) {
        INerUIElement* top = m_pElement.p;
        while (top->GetParentElement() != nullptr)
            top = top->GetParentElement();
        top->Invalidate();
    }
    return handled;
}

BOOL CNerUIElementHostWindowImpl::ForwardToOwnWindow(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                     LRESULT& lResult) {
    const MSG* cur = GetCurrentMessage();
    HWND h = cur != nullptr ? cur->hwnd : m_hWndHost;
    // The message is sent again under its normal number with the count raised.
    // ProcessWindowMessage then finds the host busy and declines to route it, so it reaches the
    // window's further handling instead of circling through RouteCommand.
    BusyScope busy(m_nBusy);
    lResult = ::SendMessageW(h, uMsg == NerUIHostMsg::ForwardNotify ? WM_NOTIFY : WM_COMMAND, wParam, lParam);
    return TRUE;
}

BOOL CNerUIElementHostWindowImpl::AnswerControlColor(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                     LRESULT& lResult) {
    CNerUIElementNativeBase* root = dynamic_cast<CNerUIElementNativeBase*>(RootNative());
    HDC hdc = reinterpret_cast<HDC>(wParam);
    if (root == nullptr || hdc == nullptr)
        return FALSE;
    CNerUIPaintContext ctx;
    root->ResolveColors(ctx, false);
    ctx.dc = hdc;
    if (NerUIThemesUsable(&m_themeHelper))
        ctx.theme = &m_themeHelper;
    HBRUSH brush = nullptr;
    // Without a brush the message is declined and the control keeps its default colours. Windows
    // does not free a brush returned here, so its owner must keep it beyond this call.
    if (!root->HandleControlColor(ctx, uMsg, reinterpret_cast<HWND>(lParam), brush) || brush == nullptr)
        return FALSE;
    lResult = reinterpret_cast<LRESULT>(brush);
    return TRUE;
}

BOOL CNerUIElementHostWindowImpl::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                       LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    // Both states are taken at entry, so a handler that attaches, detaches or starts routing does
    // not change how the current message is treated.
    const bool attached = m_bElementInitialized;
    const bool idle = m_nBusy.load() == 0;
    switch (uMsg) {
    case WM_CREATE: {
        if (!AttachesOnCreate())
            return FALSE;
        // The handle must be known before AttachRoot, which passes it on to the tree. The window's
        // creation continues whether or not the attach succeeds.
        if (const MSG* cur = GetCurrentMessage())
            m_hWndHost = cur->hwnd;
        m_bElementInitialized = AttachRoot();
        if (m_bElementInitialized && m_pElement != nullptr) {
            // Follows the focus chain from the root to its last element and gives that one the
            // focus; a tree without a focus child is left alone.
            INerUIElement* deepest = m_pElement->GetFocusChild();
            while (deepest != nullptr && deepest->GetFocusChild() != nullptr)
                deepest = deepest->GetFocusChild();
            if (deepest != nullptr)
                deepest->SetFocusEx(false, false, true);
        }
        return FALSE;
    }
    case WM_DESTROY:
    case WM_NCDESTROY:
        DetachRoot();
        return FALSE;
    case WM_ERASEBKGND:
        // The whole tree is painted into the erase DC, and the answer 1 tells Windows the
        // background is done. Before the attach the default erase applies.
        if (!attached || wParam == 0)
            return FALSE;
        PaintTree(reinterpret_cast<HDC>(wParam));
        lResult = 1;
        return TRUE;
    case WM_SIZE:
        // A minimized or empty window keeps its last layout. The depth count stops a size change
        // caused by the layout itself from starting another one inside it.
        if (attached && (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && LOWORD(lParam) != 0 &&
            HIWORD(lParam) != 0 && m_nLayoutDepth.load() == 0) {
            BusyScope depth(m_nLayoutDepth);
            LayoutClient(RECT{0, 0, static_cast<LONG>(LOWORD(lParam)), static_cast<LONG>(HIWORD(lParam))});
            m_bLaidOut = true;
        }
        return FALSE;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL:
        // While a command is being routed, or an undo step runs, the messages its handlers cause
        // in the controls are declined here, so they do not start a second round.
        if (!attached || !idle)
            return FALSE;
        return RouteCommand(uMsg, lResult);
    case WM_CLOSE:
        if (!attached || !idle)
            return FALSE;
        // Closing is offered to the tree as IDCANCEL. If an element takes it, the window stays
        // open; otherwise the message goes on.
        if (m_pElement != nullptr && SendCommandEvent(m_pElement.p, IDCANCEL)) {
            lResult = 0;
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND: {
        if (!attached || !idle)
            return FALSE;
        // Windows uses the low four bits of wParam itself, so they are masked off before
        // comparing. Only minimize and maximize are offered to the tree and then to the handlers;
        // one that takes the command prevents the default action.
        UINT cmd = static_cast<UINT>(wParam & 0xFFF0);
        if (cmd != SC_MINIMIZE && cmd != SC_MAXIMIZE)
            return FALSE;
        bool kept =
            m_pElement != nullptr && m_pElement->IsInitialized() && SendCommandEvent(m_pElement.p, cmd);
        if (!kept)
            kept = OnSysCommand(cmd);
        lResult = 0;
        return kept ? TRUE : FALSE;
    }
    case NerUIHostMsg::ForwardCommand:
    case NerUIHostMsg::ForwardNotify:
        return ForwardToOwnWindow(uMsg, wParam, lParam, lResult);
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        if (!attached)
            return FALSE;
        return AnswerControlColor(uMsg, wParam, lParam, lResult);
    // ---- accessibility (NerUIAccessible.cpp) ----
    case WM_GETOBJECT:
        // Answered even when unattached: the result 0 then tells the caller there is no object.
        lResult = attached ? NerUIAnswerHostGetObject(m_hWndHost, m_pElement.p, wParam, lParam) : 0;
        return TRUE;
    default:
        return FALSE;
    }
}

// ======================================================================================
// Popup level
// ======================================================================================

CNerUIElementPopupWindowImpl::CNerUIElementPopupWindowImpl(const char16_t* pszFontFace, int nFontSize)
    : m_sFontFace(pszFontFace != nullptr ? pszFontFace : u""), m_nFontSize(nFontSize) {
    // Sets up the defaults each tree starts from: button colours on the top rule, the custom
    // button rules, and a selector pane as the root. m_pRootPane keeps that pane referenced even
    // after ReplaceRoot has put another root into m_pElement.
    NerInstallWindowTimerHost();
    m_styleSheet.BeginRule("__TOP__")
        .Set(NerUIProp::ForegroundSysColor, COLOR_BTNTEXT)
        .Set(NerUIProp::BackgroundSysColor, COLOR_BTNFACE);
    NerUIAddCustomButtonRules(m_styleSheet);
    m_pRootPane = new CNerUISelectorPane();
    m_pElement = m_pRootPane.p;
}

CNerUIElementPopupWindowImpl::~CNerUIElementPopupWindowImpl() {
    // The filters are members registered by address, so they must leave the thread's lists before
    // the host goes. WM_DESTROY normally does this, and m_bHooked keeps it from happening twice.
    if (m_bHooked) {
        NerRemoveThreadMessageFilter(&m_filter, 0);
        NerRemoveThreadMessageFilter(&m_focusHook, 1);
        m_bHooked = false;
    }
    m_timers.clear();
}

void CNerUIElementPopupWindowImpl::FireEvent(int nList) {
    if (nList < 0 || nList >= NerUIHostEvent::Count)
        return;
    NerInvokeDelegates(m_lists[nList]);
}

bool CNerUIElementPopupWindowImpl::OnSysCommand(UINT cmd) {
    CNerUIEvent ev(NerUIEvent::Command, false);
    ev.m_nValue = cmd;
    return NerInvokeDelegates<CNerUIEvent&>(m_sysCommand, ev, true);
}

bool CNerUIElementPopupWindowImpl::OnCloseRequest(UINT cmd) {
    CNerUIEvent ev(NerUIEvent::Command, false);
    ev.m_nValue = cmd;
    return NerInvokeDelegates<CNerUIEvent&>(m_closeRequest, ev, true);
}

// Turns the DPI of the host window into the tree's scale, so 144 DPI gives 384. The rule is left
// out when the root pane's own style already states the same scale.
void CNerUIElementPopupWindowImpl::PutDpiRule() {
    NerDpiInfo dpi(m_hWndHost);
    m_nTreeDpi = dpi.GetDpiX();
    const int scale = NerUIScaleForDpi(m_nTreeDpi);
    // At 96 DPI too: a tree without a scale sizes its fonts by the system's DPI, the primary
    // monitor's, and a window on a 96 DPI monitor beside one at 192 drew its text at twice the
    // size its other lengths were scaled for.
    const CNerUIVariant* own = m_pRootPane->GetOwnStyle().Find(NerUIProp::Scale);
    if (own == nullptr || own->GetInt() != scale)
        m_styleSheet.BeginRule("__TOP__").Set(NerUIProp::Scale, scale);
}

void CNerUIElementPopupWindowImpl::CreateTooltip() {
    m_hWndTooltip = ::CreateWindowExW(FilterExStyleForOS(WS_EX_TOPMOST), u"tooltips_class32", nullptr,
                                      WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    // A failure costs only the tooltips; the attach goes on.
    if (m_hWndTooltip == nullptr)
        return;
    ::SendMessageW(m_hWndTooltip, TTM_SETMAXTIPWIDTH, 0, 300);
    ::SendMessageW(m_hWndTooltip, TTM_ACTIVATE, TRUE, 0);
    // The control's own delays are read once and kept in the host.
    m_nTipInitial = static_cast<int>(::SendMessageW(m_hWndTooltip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    m_nTipReshow = static_cast<int>(::SendMessageW(m_hWndTooltip, TTM_GETDELAYTIME, TTDT_RESHOW, 0));
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // A tracking tool: the tooltip control does not show it by itself when the mouse rests, so its
    // display and position are up to the program. The host window and the id 1 together name it in
    // later messages.
    ti.uFlags = TTF_TRACK;
    ti.hwnd = m_hWndHost;
    ti.uId = 1;
    ::SendMessageW(m_hWndTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

// The order matters. BeforeAttach lets handlers finish the tree, the scale rule and the style
// sheet come before the elements attach, and AfterAttach finds the hooks, the drop target and the
// tooltip in place. The caller sets m_bElementInitialized after the return.
bool CNerUIElementPopupWindowImpl::AttachRoot() {
    if (m_bElementInitialized) {
        NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
        return true;
    }
    FireEvent(NerUIHostEvent::BeforeAttach);
    // Checked after the event, since a BeforeAttach handler may have replaced the root.
    if (m_pElement == nullptr) {
        NerAssertReport("windows\\stables2win", 0, 0, u"m_pElement!=NULL", 1);
        return false;
    }
    PutDpiRule();
    m_pElement->SetStyleSheet(&m_styleSheet);
    if (!CoreAttach())
        return false;
    if (m_bUseMessageHooks && !m_bHooked) {
        NerAddThreadMessageFilter(&m_filter, 0);
        NerAddThreadMessageFilter(&m_focusHook, 1);
        m_bHooked = true;
    }
    m_dropTarget.Register(m_hWndHost);
    CreateTooltip();
    FireEvent(NerUIHostEvent::AfterAttach);
    // Comes after AfterAttach, so periodic timers that handlers of either event registered are
    // started here; SetHostTimer only records them while the host is not yet attached.
    StartMapTimers();
    return true;
}

void CNerUIElementPopupWindowImpl::DetachRoot() {
    if (!m_bElementInitialized)
        return;
    // Fires while the tree still has its window; AfterDetach fires once m_hWndHost is cleared. The
    // timers stop in between, before the handle they were started on is dropped.
    FireEvent(NerUIHostEvent::BeforeDetach);
    StopMapTimers();
    CoreDetach();
    m_pFocused = nullptr;
    FireEvent(NerUIHostEvent::AfterDetach);
    m_dropTarget.Revoke();
    if (m_hWndTooltip != nullptr) {
        ::DestroyWindow(m_hWndTooltip);
        m_hWndTooltip = nullptr;
    }
}

// Exchanges only the tree: the detach and attach run at the core level, so no host events fire and
// the hooks, timers and tooltip stay. A null element leaves the host detached.
void CNerUIElementPopupWindowImpl::ReplaceRoot(INerUIElement* pElement) {
    if (m_pElement == nullptr)
        NerAssertReport("windows\\stables2win", 16786, 0, u"m_pElement", 0);
    if (pElement == m_pElement.p)
        return;
    bool attached = m_bElementInitialized;
    HWND h = m_hWndHost;
    if (attached)
        CoreDetach();
    m_pElement = pElement;
    if (pElement != nullptr)
        pElement->ClearParentElement();
    if (attached && pElement != nullptr) {
        // CoreDetach cleared the handle, and CoreAttach needs it.
        m_hWndHost = h;
        m_bElementInitialized = CoreAttach();
    }
}

void CNerUIElementPopupWindowImpl::LayoutClient(const RECT& rc) {
    if (m_pElement == nullptr) {
        NerAssertReport("windows\\stables2win", 0, 0, u"m_pElement!=NULL", 0);
        return;
    }
    SetRootRect(rc);
}

bool CNerUIElementPopupWindowImpl::Close() {
    m_associated.clear();
    bool destroyed = false;
    HWND h = m_hWndHost;
    if (h != nullptr && ::IsWindow(h)) {
        // Cleared before the window is destroyed, so a Close called from a handler meanwhile finds
        // no window and does not destroy it twice.
        m_hWndHost = nullptr;
        destroyed = ::DestroyWindow(h) != FALSE;
    }
    // Destroying the window has normally detached the tree through WM_DESTROY already, and this
    // call then does nothing. It serves a host that has no valid window.
    DetachRoot();
    m_hWndHost = nullptr;
    m_bElementInitialized = false;
    return destroyed;
}

bool CNerUIElementPopupWindowImpl::CloseWithResult(int nResult) {
    // A negative result becomes 2, the value of IDCANCEL; 0 and positive results are kept.
    m_nResult = nResult < 0 ? 2 : nResult;
    return Close();
}

// The ids that end a window when nobody else took the command. IDRETRY is not among them, so it
// passes through without closing.
bool CNerUIElementPopupWindowImpl::IsClosingCommand(UINT id) {
    switch (id) {
    case IDOK:
    case IDCANCEL:
    case IDABORT:
    case IDIGNORE:
    case IDYES:
    case IDNO:
        return true;
    default:
        return false;
    }
}

// ---- timers ----

int CNerUIElementPopupWindowImpl::SetHostTimer(bool bPeriodic, UINT_PTR id, int32_t nIntervalMs,
                                               bool bFiresWhenDisabled,
                                               INerDelegate_Ret0T<INerReference, bool>* pHandler) {
    // Held for the call, so that a handler made for a refused record is released.
    CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>> hold(pHandler);
    // One-shot timers need an attached host, and StopMapTimers discards them at the detach. A
    // periodic one may be registered earlier and waits for StartMapTimers.
    if (!bPeriodic && !m_bElementInitialized)
        return 0;
    // An id already in use keeps its record, whose handler, interval and flags are overwritten.
    auto& slot = m_timers[id];
    if (!slot)
        slot = std::make_shared<CTimerRecord>();
    slot->m_bPeriodic = bPeriodic;
    slot->m_bFiresWhenDisabled = bFiresWhenDisabled;
    slot->m_pHandler = pHandler;
    slot->m_nInterval = nIntervalMs;
    if (m_bElementInitialized && m_hWndHost != nullptr) {
        slot->m_timer.Init(m_hWndHost, id, nIntervalMs);
        if (slot->m_timer.Start() == nullptr)
            NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
    }
    return 1;
}

int CNerUIElementPopupWindowImpl::KillPeriodicHostTimer(UINT_PTR id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return 0;
    if (!it->second->m_bPeriodic)
        NerAssertReport("windows\\stables2win", 0, 0, u"pair->m_value.m_bPeriodic", 1);
    it->second->m_timer.Stop();
    m_timers.erase(it);
    return 1;
}

// Stops every timer but forgets only the one-shot ones; the periodic records remain, so that a
// later attach can start them again.
void CNerUIElementPopupWindowImpl::StopMapTimers() {
    BusyScope busy(m_nBusy);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        it->second->m_timer.Stop();
        if (!it->second->m_bPeriodic)
            it = m_timers.erase(it);
        else
            ++it;
    }
}

void CNerUIElementPopupWindowImpl::StartMapTimers() {
    for (auto& [id, rec] : m_timers) {
        rec->m_timer.Init(m_hWndHost, id, rec->m_nInterval);
        if (rec->m_timer.Start() == nullptr)
            NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
    }
}

BOOL CNerUIElementPopupWindowImpl::OnMapTimer(UINT_PTR id) {
    // An unknown id is declined, so a WM_TIMER that is not from this map goes on to the other
    // handlers.
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return FALSE;
    // The hold keeps the record while its handler runs, which may remove or replace it; the
    // guard (declared after it, so gone before it) resumes the timer afterwards.
    std::shared_ptr<CTimerRecord> rec = it->second;
    NerTimerResumeGuard guard;
    if (!rec->m_timer.OnTick(guard)) {
        // The rate cap drops a tick by leaving the timer paused: a periodic timer is started
        // again, so a burst costs ticks, never the timer.
        if (rec->m_bPeriodic && rec->m_timer.GetState() == enNerTimerState_PAUSED)
            rec->m_timer.Start();
        return TRUE;
    }
    if (!rec->m_bFiresWhenDisabled) {
        // A modal dialog disables its owner, so one disabled window on the way up to the desktop
        // is enough to skip this tick. Timers marked to fire when disabled do not come here.
        for (HWND h = m_hWndHost; h != nullptr && h != ::GetDesktopWindow();
             h = ::GetAncestor(h, GA_PARENT)) {
            if (!::IsWindowEnabled(h))
                return TRUE; // the guard starts the timer again
        }
    }
    // Cancelled before the handler runs, so a one-shot timer is not resumed even if its handler
    // runs a message loop.
    if (!rec->m_bPeriodic)
        guard.Cancel();
    // Its own reference, because the handler may overwrite or remove the record that holds it.
    CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>> handler = rec->m_pHandler;
    if (handler)
        handler->Invoke();
    // Looked up again: the handler may have erased the entry, which makes the earlier iterator
    // invalid.
    auto again = m_timers.find(id);
    if (again == m_timers.end() || again->second != rec)
        guard.Cancel(); // removed or replaced: nothing of the old record runs again
    return TRUE;
}

// May be called before the attach, since the timer is periodic. A further call adds its handler to
// the list and reuses the same timer.
void CNerUIElementPopupWindowImpl::StartIdleWatch(INerDelegate_Ret0T<INerReference, bool>* pHandler) {
    if (pHandler != nullptr)
        m_lists[NerUIHostEvent::UserIdle].Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(pHandler));
    m_bIdleWatching = true;
    SetHostTimer(true, NerUIHostTimer::IdleWatch, 200, false,
                 new CNerSimpleEventHandlerT<CNerUIElementPopupWindowImpl>(
                     this, &CNerUIElementPopupWindowImpl::OnIdleTickHandler));
}

bool CNerUIElementPopupWindowImpl::OnIdleTickHandler() {
    OnIdleTick();
    return true;
}

// Reports idleness once, then the return. After more than 200 ms without input both flags are set
// and UserIdle fires; later ticks stop at m_bIdleReported. A key message clears that flag in
// FilterMessage, and the next tick finds m_bIdlePending, fires UserBack and clears it. The tick
// after that measures anew.
void CNerUIElementPopupWindowImpl::OnIdleTick() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetLastInputInfo(&info))
        return;
    if (m_bIdleReported)
        return;
    if (m_bIdlePending) {
        m_bIdlePending = false;
        FireEvent(NerUIHostEvent::UserBack);
        return;
    }
    // The unsigned difference stays right when the tick count wraps: input at 0xFFFFFFF0 and now
    // 0x100 give 272 ms, which is over the limit.
    if (static_cast<DWORD>(::GetTickCount() - info.dwTime) > 200u) {
        m_bIdleReported = true;
        m_bIdlePending = true;
        FireEvent(NerUIHostEvent::UserIdle);
    }
}

// ---- message filters ----

BOOL CNerUIElementPopupWindowImpl::CHostFilter::PreTranslateMessage(MSG* pMsg) {
    return m_host->FilterMessage(pMsg);
}

// Only watches: the FALSE lets each message go on to the other filters and its window.
BOOL CNerUIElementPopupWindowImpl::CFocusHook::PreTranslateMessage(MSG* pMsg) {
    if (pMsg != nullptr)
        m_host->NoteFocusHookMessage(*pMsg);
    return FALSE;
}

// Sees the messages of the whole thread, so it leaves out those without a window and those that
// come while the host is hidden. TRUE means the message is used up and must not be dispatched.
BOOL CNerUIElementPopupWindowImpl::FilterMessage(MSG* pMsg) {
    HWND h = m_hWndHost;
    if (h == nullptr || !::IsWindow(h) || !::IsWindowVisible(h) || pMsg == nullptr || pMsg->hwnd == nullptr)
        return FALSE;
    GUITHREADINFO gti{};
    gti.cbSize = sizeof(gti);
    // While a menu is open, its keys and mouse messages belong to the menu.
    if (::GetGUIThreadInfo(NerPlatformThreadId(), &gti) && (gti.flags & GUI_INMENUMODE))
        return FALSE;
    // The focus rule of a release on the frame around a child host comes before the mouse input.
    ApplyButtonUpFocusRule(*pMsg);
    UINT m = pMsg->message;
    // Done before the mouse filter, which may end the call, so the composing state does not miss a
    // start or an end.
    if (m == 0x010D || m == 0x010E) // WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION
        m_bImeComposing = m == 0x010D;
    BOOL mouseAnswer = FALSE;
    if (m_mouse.Filter(pMsg, mouseAnswer))
        return mouseAnswer;
    switch (m) {
    case 0x010D: // WM_IME_STARTCOMPOSITION
    case 0x010E: // WM_IME_ENDCOMPOSITION
        m_bIdleReported = false;
        return FALSE;
    default:
        break;
    }
    if (m < WM_KEYDOWN || m > WM_UNICHAR)
        return FALSE;
    // Any key message of the thread counts as activity, even one for a window outside this host;
    // the next test keeps such a key from the elements.
    m_bIdleReported = false;
    if (pMsg->hwnd != h && !::IsChild(h, pMsg->hwnd))
        return FALSE;
    return FilterKeyMessage(pMsg) ? TRUE : FALSE;
}

// ---- the popup level's map ----

BOOL CNerUIElementPopupWindowImpl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                        LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    const bool attached = m_bElementInitialized;
    // The mouse, tooltip and focus parts see each message first and may end it. What they leave
    // goes to this switch, then to the base level, and last to the popup's own defaults at the
    // end.
    if (m_mouse.ProcessMessage(hWnd, uMsg, wParam, lParam, lResult))
        return TRUE;
    if (m_tooltip.ProcessMessage(hWnd, uMsg, wParam, lParam, lResult))
        return TRUE;
    // WM_ACTIVATE is held back here so that the Activated and Deactivated handlers run before the
    // focus is restored or given up.
    if (uMsg != WM_ACTIVATE && ProcessFocusMessage(uMsg, wParam, lParam, lResult))
        return TRUE;
    switch (uMsg) {
    case WM_ACTIVATE:
        FireEvent(LOWORD(wParam) != WA_INACTIVE ? NerUIHostEvent::Activated : NerUIHostEvent::Deactivated);
        if (ProcessFocusMessage(uMsg, wParam, lParam, lResult))
            return TRUE;
        break;
    case NerUIHostMsg::CloseWithResult: {
        int code = static_cast<int>(static_cast<INT_PTR>(wParam));
        m_nResult = code < 0 ? 2 : code;
        bool kept = false;
        // A positive code is offered to the tree, the OnSysCommand handlers and the close request
        // handlers, and any of them can keep the window open by taking it. Code 0 closes without
        // asking. The sender gets 1 in both cases.
        if (m_pElement != nullptr && m_nResult > 0) {
            kept = SendCommandEvent(m_pElement.p, static_cast<UINT>(m_nResult));
            if (!kept)
                kept = OnSysCommand(static_cast<UINT>(m_nResult));
            if (!kept)
                kept = OnCloseRequest(static_cast<UINT>(m_nResult));
        }
        if (!kept)
            Close();
        lResult = 1;
        return TRUE;
    }
    case WM_TIMER:
        if (!attached)
            break;
        // Tested before the timer map because both share WM_TIMER. The timer is stopped first, so
        // it runs once for each request, and an empty client area is not laid out.
        if (wParam == NerUIHostTimer::Relayout) {
            ::KillTimer(hWnd, NerUIHostTimer::Relayout);
            RECT rc;
            if (::GetClientRect(hWnd, &rc) && !::IsRectEmpty(&rc))
                LayoutClient(rc);
            lResult = 0;
            return TRUE;
        }
        if (OnMapTimer(wParam)) {
            lResult = 0;
            return TRUE;
        }
        break;
    case NerUIHostMsg::Undo:
        if (attached) {
            // The raised count keeps commands and notifications that the step sets off in controls
            // from being routed as if the user had caused them.
            m_nBusy.fetch_add(1);
            const bool stepped = UndoRedoStep(lParam != 0);
            m_nBusy.fetch_sub(1);
            if (stepped) {
                lResult = 0;
                return TRUE;
            }
        }
        break;
    case NerUIHostMsg::Nothing:
        if (attached && m_nBusy.load() == 0) {
            lResult = 0;
            return TRUE;
        }
        break;
    case DM_SETDEFID:
        // Answered without storing the id, since the default button comes from the tree.
        if (attached) {
            lResult = 1;
            return TRUE;
        }
        break;
    case NerUIHostMsg::Relayout:
        // Setting a timer under the same id restarts it, so a burst of requests ends in one
        // layout, 10 ms after the last.
        if (attached) {
            ::SetTimer(hWnd, NerUIHostTimer::Relayout, 10, nullptr);
            lResult = 0;
            return TRUE;
        }
        break;
    case NerUIHostMsg::ChildrenChanged:
        if (attached) {
            NerUIAccessibleChildrenChanged(m_pElement.p);
            lResult = 0;
            return TRUE;
        }
        break;
    case WM_DPICHANGED:
        if (attached) {
            DpiChangedPopup(wParam, lParam);
            lResult = 0;
            return TRUE;
        }
        break;
    case WM_DESTROY:
        // Fires while the tree is still attached. The break below matters: the base level then
        // receives the message and detaches.
        FireEvent(NerUIHostEvent::Destroying);
        if (::GetCapture() == hWnd)
            ::ReleaseCapture();
        m_associated.clear();
        if (m_bHooked) {
            NerRemoveThreadMessageFilter(&m_filter, 0);
            NerRemoveThreadMessageFilter(&m_focusHook, 1);
            m_bHooked = false;
        }
        break;
    case WM_NCDESTROY:
        FireEvent(NerUIHostEvent::FinalMessage);
        break;
    case WM_NCCREATE:
        // Windows accepts this call only during WM_NCCREATE, so it cannot be moved to a later
        // message.
        if (NerIsPerMonitorDpiAware(nullptr))
            NerEnableNonClientDpiScaling(hWnd);
        break;
    case WM_ENTERSIZEMOVE:
        FireEvent(NerUIHostEvent::EnterSizeMove);
        break;
    default:
        if (uMsg >= NerUIHostMsg::MouseFirst && uMsg <= NerUIHostMsg::MouseMove && attached &&
            m_nBusy.load() == 0) {
            // Mouse and focus input of the elements comes with the input parts.
            lResult = 0;
            return TRUE;
        }
        break;
    }
    // The base level calls virtual methods such as AttachRoot and DetachRoot, so the popup's
    // versions run from there. Only what it declines reaches the switch below.
    if (CNerUIElementHostWindowImpl::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID))
        return TRUE;
    switch (uMsg) {
    case WM_SIZE:
        // The base level has already laid out the new size. Without an invalidate flag this only
        // paints what is pending, for the host and its children, at once.
        if (m_hWndHost != nullptr)
            ::RedrawWindow(m_hWndHost, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        return FALSE;
    case WM_COMMAND:
        // Reached only by a command that nobody took. A main window swallows it and stays open;
        // another window closes with the id as its result, so an untaken IDCANCEL gives 2.
        if (m_bHandlesCommands && HIWORD(wParam) == 0 && IsClosingCommand(LOWORD(wParam))) {
            if (m_bMainWindow) {
                lResult = 0;
                return TRUE;
            }
            m_nResult = LOWORD(wParam);
            lResult = Close() ? 1 : 0;
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        if (!m_bHandlesCommands)
            return FALSE;
        if (m_pElement != nullptr && !m_pElement->IsInitialized()) {
            lResult = 0;
            return TRUE; // nothing to close before the tree exists
        }
        // The tree has already had its chance at the base level; now either group of handlers can
        // refuse the close.
        if (OnSysCommand(IDCANCEL) || OnCloseRequest(IDCANCEL)) {
            lResult = 0;
            return TRUE;
        }
        // Sets the result as for IDCANCEL and declines the message, so that the default handling
        // destroys the window.
        m_nResult = 2;
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace NER
