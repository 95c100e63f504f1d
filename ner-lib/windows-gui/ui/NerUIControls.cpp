// The window side shared by the control families: making, adopting and giving up the control,
// the style bits every control shares, the change count, the notifications of the base, and
// Enabled, colours and reading order reaching the control.
#include "windows-gui/ui/NerUIControls.h"

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER {

namespace {

constexpr DWORD kRtlBits = WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT | WS_EX_RTLREADING;
// Texts from this length on do not go through CreateWindowExW for edits.
constexpr int kLongEditText = 0xFC00;

void SetWindowRtl(HWND hWnd, bool bRtl) {
    if (NerSetWindowRtl(hWnd, bRtl))
        ::InvalidateRect(hWnd, nullptr, TRUE);
}

} // namespace

CNerUIControlNative* NerUIControlOf(INerUIElement* pElement) {
    if (pElement == nullptr)
        return nullptr;
    return dynamic_cast<CNerUIControlNative*>(pElement->GetNativeInterface());
}

CNerUIControlNative::CNerUIControlNative(CNerUIElementBase* pElement, const char16_t* pszClass, DWORD style,
                                         DWORD exStyle)
    : CNerUIElementNativeBase(pElement, nullptr), m_dwStyle(style), m_dwExStyle(exStyle),
      m_sClass(pszClass != nullptr ? pszClass : u"") {}

CNerUIControlNative::~CNerUIControlNative() = default;

// ---- style ----

bool CNerUIControlNative::Wraps() {
    // A single-line text with an ellipsis also counts, since what it shows changes with the width.
    // ApplyControlStyle keeps the answer in m_bWidthOnWrap.
    CNerUIElementBase* e = GetNativeElement();
    if (e->GetBoolProperty(NerUIProp::Multiline))
        return e->GetBoolProperty(NerUIProp::WordWrap);
    return e->GetBoolProperty(NerUIProp::EndEllipsis) || e->GetBoolProperty(NerUIProp::PathEllipsis) ||
           e->GetBoolProperty(NerUIProp::WordEllipsis);
}

// Works on the members alone and sends the window nothing. Bits are set or cleared outright, so it
// can run repeatedly, as CreateNativeWindow does and MeasureTextExtent may do before there is a
// window.
void CNerUIControlNative::ApplyControlStyle() {
    CNerUIElementBase* e = GetNativeElement();
    if (e->GetBoolProperty(NerUIProp::Border))
        m_dwExStyle |= WS_EX_CLIENTEDGE;
    else
        m_dwExStyle &= ~WS_EX_CLIENTEDGE;
    m_dwStyle |= WS_CLIPSIBLINGS;
    m_dwExStyle &= ~kRtlBits;
    // The element's own reading order wins, and 0 falls back to the layout direction. Left to
    // right (1) still needs WS_EX_NOINHERITLAYOUT, or a mirrored parent would mirror the control
    // as well.
    const int direction = e->GetReadingOrder() != 0 ? e->GetReadingOrder() : GetLayoutDirection();
    if (direction == 1)
        m_dwExStyle |= WS_EX_NOINHERITLAYOUT;
    else if (direction == 2)
        m_dwExStyle |= kRtlBits;
    m_bWidthOnWrap = Wraps();
    m_bHeightDepends = false;
}

void CNerUIControlNative::ChooseDefaultColours() {
    CNerUIElementBase* e = GetNativeElement();
    bool keep = e->GetBoolProperty(NerUIProp::DefaultColours);
    if (keep) {
        const CNerUIStyleRule& style = e->GetEffectiveStyle();
        // An undefined or inherited value is no choice of this element's own, so it leaves
        // Windows' colours in place.
        auto has = [&](int id) {
            const CNerUIVariant* p = style.Find(id);
            return p != nullptr && !p->IsUndefined() && !p->IsInherited();
        };
        const CNerUIVariant* file = style.Find(NerUIProp::BackgroundImageFile);
        const bool hasFile =
            file != nullptr && file->GetType() == CNerUIVariant::enString && !file->ToString().IsEmpty();
        // Any one colour or image ends the default look, but a gradient needs both ends: a start
        // colour alone changes nothing.
        if (has(NerUIProp::ForegroundColor) || has(NerUIProp::ForegroundSysColor) ||
            has(NerUIProp::BackgroundColor) || has(NerUIProp::BackgroundSysColor) || hasFile ||
            has(NerUIProp::BackgroundImageId) ||
            (has(NerUIProp::BackgroundGradient_Start) && has(NerUIProp::BackgroundGradient_End)))
            keep = false;
    }
    m_bDefaultColours = keep;
}

// ---- making and giving up ----

bool CNerUIControlNative::CreateNativeWindow(HWND hWndParent) {
    if (m_hElementWindow != nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_hElementWindow==NULL", 1);
        return false;
    }
    CNerUIElementBase* e = GetNativeElement();
    BeforeCreate();
    ChooseDefaultColours();
    HWND hWnd = nullptr;
    // An item id takes precedence over a window handle. If the dialog has no such item, hWnd stays
    // null and a new control is made from m_sClass, which fails when the class is empty.
    if (m_nAdoptId > 0) {
        hWnd = ::GetDlgItem(hWndParent, m_nAdoptId);
        if (hWnd != nullptr)
            m_nControlId = m_nAdoptId;
    } else if (m_hAdoptWindow != nullptr && ::IsWindow(m_hAdoptWindow)) {
        hWnd = m_hAdoptWindow;
    }
    if (hWnd != nullptr) {
        // The adopted control keeps the styles its maker gave it.
        m_bAdopted = true;
        m_dwStyle = static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_STYLE));
        m_dwExStyle = static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_EXSTYLE));
        // Its own style says whether it shows: a dialog's items are adopted at WM_INITDIALOG,
        // before the dialog itself is shown.
        e->SetVisible((m_dwStyle & WS_VISIBLE) != 0);
    } else {
        if (m_sClass.IsEmpty())
            return false;
        m_bAdopted = false;
        ApplyControlStyle();
        // An edit text of 64512 characters (0xFC00) or more is left out of the creation call and
        // set afterwards; one of 64511 still goes along with it.
        const bool late = m_sClass.CompareNoCase(u"Edit") == 0 && m_sText.GetLength() >= kLongEditText;
        hWnd = ::CreateWindowExW(m_dwExStyle, m_sClass.GetString(), late ? nullptr : m_sText.GetString(),
                                 m_dwStyle, 0, 0, 0, 0, hWndParent, nullptr, nullptr, nullptr);
        if (hWnd == nullptr) {
            NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
            return false;
        }
        if (late) {
            CChangeScope change(this);
            ::SetWindowTextW(hWnd, m_sText.GetString());
        }
    }
    // IsFromOwnControl answers false while this member is null, so what the control sends during
    // its creation is not taken as a notification of this element's control.
    m_hElementWindow = hWnd;
    // An id taken from a dialog item or set beforehand comes before the element's own. With no
    // positive id the window keeps the one it has.
    if (m_nControlId <= 0 && e->GetID() > 0)
        m_nControlId = e->GetID();
    if (m_nControlId > 0)
        ::SetWindowLongW(hWnd, GWL_ID, m_nControlId);
    if (HFONT font = GetFont()) {
        CChangeScope change(this);
        ::SendMessageW(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        m_hFont = font;
        m_bFontSent = true;
    }
    // The first run came before the window; in this one an overriding family finds
    // m_hElementWindow set and can reach the control. Adopted controls are passed over so that the
    // styles read from their window stay in the members.
    if (!m_bAdopted)
        ApplyControlStyle();
    // An element disabled before its window existed: the window must not take input either.
    if (!e->IsEnabled())
        ::EnableWindow(hWnd, FALSE);
    // Relies on ChooseDefaultColours having run above: a control in Windows' colours keeps its own
    // procedure unless m_bAlwaysSubclass is set.
    if (!m_bDefaultColours || m_bAlwaysSubclass)
        Subclass();
    return AfterCreate();
}

void CNerUIControlNative::Subclass() {
    if (m_bSubclassed || m_hElementWindow == nullptr)
        return;
    // The flag is set on success alone, because CallControlProc uses it to choose between the
    // subclass and a plain SendMessage.
    if (m_subclass.SubclassWindow(m_hElementWindow))
        m_bSubclassed = true;
}

void CNerUIControlNative::Unsubclass() {
    if (!m_bSubclassed)
        return;
    m_bSubclassed = false;
    // A window that is already gone has no procedure to put back, so just the handle is dropped.
    if (m_subclass.m_hWnd != nullptr && ::IsWindow(m_subclass.m_hWnd))
        m_subclass.Unsubclass();
    else
        m_subclass.m_hWnd = nullptr;
}

// The subclass comes off first, and m_hElementWindow is cleared before any message goes out, so
// notifications sent during the teardown no longer count as this control's. The id goes to -1,
// which lets a later CreateNativeWindow take the element's id again. Without bDestroy the window
// lives on and the host is told nothing.
void CNerUIControlNative::DestroyNativeWindow(bool bDestroy) {
    m_nControlId = -1;
    Unsubclass();
    HWND hWnd = m_hElementWindow;
    m_hElementWindow = nullptr;
    m_bFontSent = false;
    HWND host = GetHostWindow();
    const bool hostAlive = host != nullptr && ::IsWindow(host);
    if (bDestroy && hWnd != nullptr) {
        if (hostAlive)
            ::SendMessageW(host, kNerUIMsgControlGone, 1, reinterpret_cast<LPARAM>(hWnd));
        // Asked again because the host's handler may have destroyed the window in the meantime.
        if (::IsWindow(hWnd))
            ::DestroyWindow(hWnd);
    }
    if (bDestroy && hostAlive)
        ::SendMessageW(host, kNerUIMsgControlGone, 0, reinterpret_cast<LPARAM>(GetNativeElement()));
}

void CNerUIControlNative::DetachFromHost(bool bDestroying) {
    CNerUIElementBase* e = GetNativeElement();
    // The host is kept in a local because it is needed once more after the base Detach, for the
    // message about the changed children.
    HWND host = GetHostWindow();
    if (IsNativelyInitialized() && e->IsVisible())
        InvalidateOwnArea();
    INerUIElement* parent = e->GetParentElement();
    const bool parentLive = parent != nullptr && parent->IsInitialized();
    INerUINativeInterface* parentNative = NerUINativeOf(parent);
    const bool tell = parentLive && parentNative != nullptr && parentNative->IsNativelyInitialized();
    // The window goes while the host is still known, so the host hears of it.
    DestroyNativeWindow(bDestroying);
    CNerUIElementNativeBase::Detach();
    if (tell && host != nullptr && ::IsWindow(host))
        ::SendMessageW(host, kNerUIMsgChildrenChanged, 0, 0);
    m_hFont = nullptr;
}

// ---- notifications ----

bool CNerUIControlNative::IsOwnFocusWindow(HWND hWnd) {
    if (hWnd == m_hElementWindow)
        return true;
    // An adopted control that holds windows of its own takes the focus of any of them.
    return m_bAdopted && ::IsChild(m_hElementWindow, hWnd);
}

bool CNerUIControlNative::IsFromOwnControl(const MSG& msg) {
    if (m_hElementWindow == nullptr)
        return false;
    switch (msg.message) {
    case WM_SETFOCUS:
        return IsOwnFocusWindow(msg.hwnd);
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(msg.lParam);
        return hdr != nullptr && hdr->hwndFrom == m_hElementWindow;
    }
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(msg.lParam) == m_hElementWindow)
            return true;
        // A command without a window handle comes from a menu or an accelerator; it belongs to
        // this control when its low word is the control's id. An id of 0 or -1 never matches.
        return msg.lParam == 0 && m_nControlId > 0 && static_cast<int>(LOWORD(msg.wParam)) == m_nControlId;
    case WM_HSCROLL:
    case WM_VSCROLL:
        return reinterpret_cast<HWND>(msg.lParam) == m_hElementWindow;
    default:
        return false;
    }
}

bool CNerUIControlNative::RaiseElementEvent(int32_t nType, bool bBubble) {
    return GetNativeElement()->RaiseEvent(nType, bBubble);
}

bool CNerUIControlNative::OnFamilyNotify(const MSG&, LRESULT&) {
    return false;
}

// The order matters: messages of other windows go to the base, those arriving while the change
// count is raised are answered with 0, then the family has its say, and the rest is settled here.
// bClaimed marks a message as this control's even when false is returned because nobody answered
// it.
bool CNerUIControlNative::ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid,
                                         LRESULT& lResult) {
    if (!IsFromOwnControl(msg))
        return CNerUIElementNativeBase::ReflectMessage(msg, bClaimed, bResultValid, lResult);
    bClaimed = true;
    if (m_nChangeCount.load() != 0) {
        // The control reports what the element itself just did.
        bResultValid = true;
        lResult = 0;
        return true;
    }
    CNerUIElementBase* e = GetNativeElement();
    // A handler may drop the last other reference to the element; this one keeps it alive until
    // the method returns.
    CNerRefPtr<INerUIElement> hold(e);
    LRESULT r = 0;
    if (OnFamilyNotify(msg, r)) {
        bResultValid = true;
        lResult = r;
        return true;
    }
    switch (msg.message) {
    case WM_SETFOCUS:
        e->SetFocusEx(true, true, false);
        bResultValid = true;
        lResult = 0;
        return true;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(msg.lParam);
        CNerUIEvent ev(NerUIEvent::Command, false);
        ev.m_nValue = hdr->code;
        ev.m_pData = const_cast<NMHDR*>(hdr);
        const bool answered = NerInvokeDelegates(m_notifyHandlers, ev);
        bResultValid = answered;
        lResult = answered ? 1 : 0;
        return answered;
    }
    case WM_COMMAND: {
        if (e->Events().m_onCommand.IsEmpty())
            return false;
        CNerUIEvent ev(NerUIEvent::Command, false);
        ev.m_nValue = LOWORD(msg.wParam);
        ev.m_pData = const_cast<MSG*>(&msg);
        // Unlike WM_NOTIFY, a command that has handlers counts as handled even if none of them
        // answers true; the result is then 0.
        lResult = NerInvokeDelegates(e->Events().m_onCommand, ev) ? 1 : 0;
        bResultValid = true;
        return true;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        bResultValid = true;
        lResult = 0;
        return true;
    default:
        return false;
    }
}

bool CNerUIControlNative::CSubclassOwner::EraseBackground(HDC hdc) {
    // False means nothing was painted here, which is the answer for a control that keeps Windows'
    // colours or does not show its parent's background.
    if (m_p->m_bDefaultColours || !m_p->m_bParentBackground)
        return false;
    // The parent's background shows through: the host paints its tree there.
    HWND host = m_p->GetHostWindow();
    HWND own = m_p->m_hElementWindow;
    if (host == nullptr || own == nullptr)
        return false;
    RECT rc;
    ::GetClientRect(own, &rc);
    HBRUSH brush = nullptr;
    CNerUIPaintContext ctx;
    ctx.dc = hdc;
    if (!m_p->AnswerControlColor(ctx, own, brush) || brush == nullptr)
        return false;
    ::FillRect(hdc, &rc, brush);
    return true;
}

// ---- values ----

void CNerUIControlNative::SetText(const CStringW& sText) {
    // An equal text ends here, without a repaint, an accessibility event or a refresh of the
    // sizes.
    if (sText == m_sText)
        return;
    m_sText = sText;
    if (m_hElementWindow != nullptr) {
        // Setting the text can make an edit notify its parent at once, inside this call; the
        // raised count keeps that from looking like typing.
        CChangeScope change(this);
        ::SetWindowTextW(m_hElementWindow, m_sText.GetString());
        InvalidateOwnArea();
        NerUINotifyAccessibleEvent(this, EVENT_OBJECT_NAMECHANGE);
    }
    GetNativeElement()->Refresh(NerUIRefresh::Sizes);
}

// ---- property changes ----

void CNerUIControlNative::OnControlPropertiesChanged(const CNerList<int>& ids) {
    if (ids.IsEmpty())
        return;
    bool enabledChanged = false;
    bool sizes = false;
    for (POSITION pos = ids.GetHeadPosition(); pos != nullptr;) {
        const int id = ids.GetNext(pos);
        if (id == NerUIProp::Enabled)
            enabledChanged = true;
        // The font test covers a range of ids, so it relies on the font properties being numbered
        // together from FontName to FontCodepage.
        if (id == NerUIProp::Multiline || id == NerUIProp::WordWrap || id == NerUIProp::Border ||
            (id >= NerUIProp::FontName && id <= NerUIProp::FontCodepage))
            sizes = true;
    }
    if ((sizes || enabledChanged) && m_hElementWindow != nullptr)
        InvalidateOwnArea();
    // The old decision is kept for comparison: going from default to own colours puts the subclass
    // on, the way back takes it off. With m_bAlwaysSubclass set the subclass stays either way.
    const bool wasDefault = m_bDefaultColours;
    ChooseDefaultColours();
    if (m_hElementWindow != nullptr && wasDefault != m_bDefaultColours && !m_bAlwaysSubclass) {
        if (m_bDefaultColours)
            Unsubclass();
        else
            Subclass();
        ::InvalidateRect(m_hElementWindow, nullptr, TRUE);
    }
    if (enabledChanged && m_hElementWindow != nullptr)
        ::EnableWindow(m_hElementWindow, GetNativeElement()->IsEnabled() ? TRUE : FALSE);
    if (m_hElementWindow != nullptr && !m_bAdopted)
        ApplyChangedStyleToWindow(ids);
}

void CNerUIControlNative::ApplyReadingOrderToWindow() {
    if (m_hElementWindow == nullptr)
        return;
    const bool rtl = GetNativeElement()->IsRightToLeft();
    SetWindowRtl(m_hElementWindow, rtl);
    for (HWND child = ::GetWindow(m_hElementWindow, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        SetWindowRtl(child, rtl);
    // The drop-down list of a combo box is not among its child windows, so the loop above misses
    // it and its handle has to come from GetComboBoxInfo.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (NerIsWindowClass(m_hElementWindow, u"ComboBox") && ::GetComboBoxInfo(m_hElementWindow, &info)) {
        if (info.hwndItem != nullptr && info.hwndItem != m_hElementWindow)
            SetWindowRtl(info.hwndItem, rtl);
        if (info.hwndList != nullptr && info.hwndList != m_hElementWindow)
            SetWindowRtl(info.hwndList, rtl);
    }
}

bool CNerUIControlNative::GetControlDefault(int id, CNerUIVariant& value) {
    // Just three ids are answered here; the first two follow the switches set by SetOwnMultiline
    // and SetOwnWordWrap.
    if (id == NerUIProp::Multiline) {
        value = CNerUIVariant(m_bOwnMultiline);
        return true;
    }
    if (id == NerUIProp::WordWrap) {
        value = CNerUIVariant(m_bOwnWordWrap);
        return true;
    }
    if (id == NerUIProp::ClickOnSpaceAndReturn) {
        value = CNerUIVariant(false);
        return true;
    }
    return false;
}

} // namespace NER
