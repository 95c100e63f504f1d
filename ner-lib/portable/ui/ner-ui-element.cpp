#include "portable/ui/ner-ui-element.h"

#include <atomic>

#include "portable/ui/ner-ui-style-sheet.h"

namespace NER {

namespace {
std::atomic<bool> g_bGlobalRightToLeft{false};
std::atomic<uint64_t> g_nSizeGeneration{0};

uint64_t SizeKey(const CNerUISize& s) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(s.cx)) << 32) | static_cast<uint32_t>(s.cy);
}
} // namespace

const CNerUIStyleRule& NerUIBaseStyle() {
    static const CNerUIStyleRule* s_pBase = [] {
        auto* p = new CNerUIStyleRule();
        p->Set(NerUIProp::Visible, true);
        p->Set(NerUIProp::Enabled, true);
        return p;
    }();
    return *s_pBase;
}

uint64_t NerUISizeGeneration() {
    return g_nSizeGeneration.load(std::memory_order_relaxed);
}

CNerUIElementBase* NerUIElementBaseOf(INerUIElement* p) {
    return dynamic_cast<CNerUIElementBase*>(p);
}

CNerUIElementBase::CNerUIElementBase() : m_classes(10) {
    m_effStyle.CopyFrom(NerUIBaseStyle());
}

CNerUIElementBase::~CNerUIElementBase() = default;

// ---- properties ----

CNerUIVariant CNerUIElementBase::GetDefaultProperty(int id) {
    if (NerUIIsInheritedByDefault(id))
        return CNerUIVariant(CNerUIVariant::enInherited);
    if (NerUIIsColourProperty(id))
        return CNerUIVariant(-1);
    return CNerUIVariant();
}

CNerUIVariant CNerUIElementBase::GetProperty(int id) {
    CNerUIVariant v;
    if (!m_effStyle.Lookup(id, v))
        v = GetDefaultProperty(id);
    if (!v.IsInherited())
        return v;
    if (m_pParent != nullptr)
        return m_pParent->GetProperty(id);
    CNerUIVariant top;
    if (m_pStyleSheet != nullptr && m_pStyleSheet->LookupTop(id, top) && !top.IsInherited())
        return top;
    return CNerUIVariant();
}

int32_t CNerUIElementBase::GetPropertyAs(int id) {
    int64_t scale = GetProperty(NerUIProp::Scale).GetInt();
    if (scale <= 0)
        scale = 256;
    return static_cast<int32_t>((static_cast<int64_t>(GetProperty(id).GetInt()) * scale) >> 8);
}

void CNerUIElementBase::SetProperty(int id, const CNerUIVariant& value) {
    m_ownStyle.Set(id, value);
    CNerUIVariant old;
    const bool bHad = m_effStyle.Lookup(id, old);
    m_effStyle.Set(id, value);
    if (m_effStyle.m_pDynamic)
        m_effStyle.m_pDynamic->RemoveKey(id);
    if (bHad && old.StrictEquals(value))
        return;
    CNerList<int> ids;
    ids.AddTail(id);
    EffectiveChanged(ids, true);
}

void CNerUIElementBase::SetRawProperty(int id, const CNerUIVariant& value) {
    m_ownStyle.Set(id, value);
    m_effStyle.Set(id, value);
    if (m_effStyle.m_pDynamic)
        m_effStyle.m_pDynamic->RemoveKey(id);
}

// Size and text-layout ids ask for a new layout, colours and images for a repaint; a cell id
// changes the cell in the parent's table, so the parent's grid is computed again.
void CNerUIElementBase::OnPropertiesChanged(const CNerList<int>& ids) {
    bool bSizes = false;
    bool bRepaint = false;
    bool bCell = false;
    for (POSITION pos = ids.GetHeadPosition(); pos != nullptr;) {
        const int id = ids.GetNext(pos);
        if (id == NerUIProp::Visible || id == NerUIProp::Border || (id >= 6 && id <= 27) ||
            (id >= 42 && id <= 58) || id == NerUIProp::MaxTextLength || NerUIIsCellProperty(id))
            bSizes = true;
        if ((id >= 28 && id <= 41) || id == NerUIProp::DefaultColours || id == NerUIProp::Enabled)
            bRepaint = true;
        if (NerUIIsCellProperty(id) || id == NerUIProp::Visible)
            bCell = true;
        // A font property or the scale changed: the font fixed at placement no longer holds.
        if (id == NerUIProp::Scale || (id >= NerUIProp::FontName && id <= NerUIProp::FontCodepage))
            m_bFontResolved = false;
        if (id == NerUIProp::RowGap || id == NerUIProp::ColumnGap)
            bSizes = true;
    }
    if (bSizes)
        Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    if (bCell && m_pParent != nullptr)
        m_pParent->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes | NerUIRefresh::Force);
    // What the element draws changed: repaint it even when it covers its own background.
    if (bRepaint)
        Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
}

// ---- sizes ----

CNerUISize CNerUIElementBase::ContentToBorderBox(CNerUISize size) {
    size.cx += GetPropertyAs(NerUIProp::PaddingLeft) + GetPropertyAs(NerUIProp::PaddingRight) +
               GetPropertyAs(NerUIProp::InsetLeft) + GetPropertyAs(NerUIProp::InsetRight) +
               2 * GetPropertyAs(NerUIProp::EnlargeWidthBy);
    size.cy += GetPropertyAs(NerUIProp::PaddingTop) + GetPropertyAs(NerUIProp::PaddingBottom) +
               GetPropertyAs(NerUIProp::InsetTop) + GetPropertyAs(NerUIProp::InsetBottom) +
               2 * GetPropertyAs(NerUIProp::EnlargeHeightBy);
    return size;
}

CNerUISize CNerUIElementBase::CalcMinSize() {
    if (m_bMinValid)
        return m_minSize;
    CNerUISize size = ContentToBorderBox(CalcContentMinSize());
    const int32_t minW = GetPropertyAs(NerUIProp::MinWidth);
    const int32_t minH = GetPropertyAs(NerUIProp::MinHeight);
    if (size.cx < minW)
        size.cx = minW;
    if (size.cy < minH)
        size.cy = minH;
    m_minSize = size;
    m_bMinValid = true;
    return size;
}

bool CNerUIElementBase::CalcPreferredSize(CNerUISize& size) {
    if (!m_bPrefValid) {
        const bool bNoW = GetProperty(NerUIProp::NoPreferredWidth).GetBool();
        const bool bNoH = GetProperty(NerUIProp::NoPreferredHeight).GetBool();
        const CNerUISize minSize = CalcMinSize();
        CNerUISize content;
        m_bHasPref = !(bNoW && bNoH) && CalcContentPreferredSize(content);
        if (m_bHasPref) {
            CNerUISize pref = ContentToBorderBox(content);
            if (pref.cx < minSize.cx || bNoW)
                pref.cx = minSize.cx;
            if (pref.cy < minSize.cy || bNoH)
                pref.cy = minSize.cy;
            const int32_t prefW = GetPropertyAs(NerUIProp::PreferredWidth);
            const int32_t prefH = GetPropertyAs(NerUIProp::PreferredHeight);
            if (prefW > 0 && prefW < pref.cx)
                pref.cx = prefW < minSize.cx ? minSize.cx : prefW;
            if (prefH > 0 && prefH < pref.cy)
                pref.cy = prefH < minSize.cy ? minSize.cy : prefH;
            m_prefSize = pref;
        }
        m_bPrefValid = true;
    }
    if (m_bHasPref)
        size = m_prefSize;
    return m_bHasPref;
}

// The element takes its preferred size within the proposed one, never less than its minimum.
bool CNerUIElementBase::GetCachedSize(CNerUISize& size) {
    const uint64_t key = SizeKey(size);
    if (const auto* pPair = m_sizeCache.Lookup(key)) {
        size = pPair->m_value;
        return true;
    }
    const CNerUISize minSize = CalcMinSize();
    CNerUISize pref = minSize;
    CalcPreferredSize(pref);
    CNerUISize result(pref.cx < size.cx ? pref.cx : size.cx, pref.cy < size.cy ? pref.cy : size.cy);
    if (result.cx < minSize.cx)
        result.cx = minSize.cx;
    if (result.cy < minSize.cy)
        result.cy = minSize.cy;
    m_sizeCache.SetAt(key, result);
    size = result;
    return true;
}

CNerUIRect CNerUIElementBase::GetContentRect() {
    CNerUIRect rc = m_rect;
    rc.left += GetPropertyAs(NerUIProp::PaddingLeft) + GetPropertyAs(NerUIProp::InsetLeft);
    rc.top += GetPropertyAs(NerUIProp::PaddingTop) + GetPropertyAs(NerUIProp::InsetTop);
    rc.right -= GetPropertyAs(NerUIProp::PaddingRight) + GetPropertyAs(NerUIProp::InsetRight);
    rc.bottom -= GetPropertyAs(NerUIProp::PaddingBottom) + GetPropertyAs(NerUIProp::InsetBottom);
    if (rc.right < rc.left)
        rc.left = rc.right = (rc.left + rc.right + 1) / 2;
    if (rc.bottom < rc.top)
        rc.top = rc.bottom = (rc.top + rc.bottom + 1) / 2;
    return rc;
}

// ---- placement and refresh ----

void CNerUIElementBase::SetRect(const CNerUIRect& rect, bool bApply) {
    if (m_bRectSet && m_bLayoutValid && m_rect == rect && m_bRectApplied == bApply &&
        (m_pNative == nullptr || !m_pNative->IsRepaintPending()))
        return;
    m_bRectSet = true;
    Place(rect, bApply);
    m_rect = rect;
    m_bRectApplied = bApply && IsVisible();
    m_bFontResolved = true;
    m_bLayoutValid = true;
    LayoutChildren();
}

void CNerUIElementBase::Place(const CNerUIRect& rect, bool bApply) {
    if (m_pNative != nullptr)
        m_pNative->Place(rect, bApply);
}

void CNerUIElementBase::Invalidate() {
    if (m_pNative != nullptr)
        m_pNative->InvalidateOwnArea();
}

void CNerUIElementBase::Refresh(uint32_t flags) {
    uint32_t layout = flags & (NerUIRefresh::Layout | NerUIRefresh::Sizes);
    if (layout == 0 && (flags & NerUIRefresh::Repaint) == 0)
        layout = NerUIRefresh::Layout | NerUIRefresh::Sizes;
    bool bChanged = false;
    if (layout & NerUIRefresh::Sizes) {
        bChanged = m_bMinValid || m_bPrefValid || !m_sizeCache.IsEmpty();
        if (bChanged)
            g_nSizeGeneration.fetch_add(1, std::memory_order_relaxed);
        m_bMinValid = false;
        m_bPrefValid = false;
        m_sizeCache.RemoveAll();
    }
    if (layout & NerUIRefresh::Layout) {
        bChanged = bChanged || m_bLayoutValid;
        m_bLayoutValid = false;
        OnLayoutInvalidated();
    }
    const bool bRepaint = (flags & NerUIRefresh::Repaint) != 0;
    bool bHasChildren = false;
    ForEachChild([&](INerUIElement*) { bHasChildren = true; });
    if (flags & NerUIRefresh::Children) {
        // A repaint of a pane with its children repaints the children, not the pane.
        const uint32_t childFlags = bRepaint ? (flags & ~NerUIRefresh::Children) : flags;
        ForEachChild([&](INerUIElement* pChild) { pChild->Refresh(childFlags); });
    } else if (layout != 0 && (bChanged || (flags & NerUIRefresh::Force))) {
        if (m_pParent != nullptr)
            m_pParent->Refresh(layout | (flags & NerUIRefresh::Force));
        else
            RequestRelayout();
    }
    if (bRepaint && !((flags & NerUIRefresh::Children) && bHasChildren)) {
        if (m_pNative != nullptr)
            m_pNative->RefreshRepaint(flags);
        else
            Invalidate();
    }
}

void CNerUIElementBase::RequestRelayout() {
    if (INerUIElementHost* pHost = GetHost())
        pHost->RequestRelayout(this);
}

INerUIElementHost* CNerUIElementBase::GetHost() {
    if (m_pHost != nullptr)
        return m_pHost;
    CNerUIElementBase* pParent = NerUIElementBaseOf(m_pParent);
    return pParent ? pParent->GetHost() : nullptr;
}

// ---- identity, classes, misc ----

void CNerUIElementBase::SetID(int32_t nID) {
    m_nID = nID;
    CStringA cls;
    cls.Format("__ID__%d", nID);
    AddClass(cls.GetString());
}

void CNerUIElementBase::SetReadingOrder(int nMode) {
    if (nMode == m_nReadingOrder)
        return;
    m_nReadingOrder = nMode;
    Refresh(0);
}

bool CNerUIElementBase::IsRightToLeft() const {
    return m_nReadingOrder == 2 || (m_nReadingOrder == 0 && g_bGlobalRightToLeft.load());
}

void CNerUIElementBase::SetGlobalRightToLeft(bool b) {
    g_bGlobalRightToLeft.store(b);
}

INerUIElement* CNerUIElementBase::HitTest(int32_t x, int32_t y) {
    if (!IsVisible() || !m_rect.Contains(x, y))
        return nullptr;
    INerUIElement* pHit = nullptr;
    if (INerUIContainer* pContainer = GetContainer()) {
        for (int i = pContainer->GetCount() - 1; i >= 0 && pHit == nullptr; --i) {
            if (INerUIElement* pChild = pContainer->GetItem(i))
                pHit = pChild->HitTest(x, y);
        }
    }
    if (pHit == nullptr) {
        if (INerUIElement* pContent = GetContentElement())
            pHit = pContent->HitTest(x, y);
    }
    return pHit ? pHit : this;
}

bool CNerUIElementBase::GetTooltip(int32_t x, int32_t y, CStringW& sText,
                                   CNerRefPtr<INerUIElement>* ppPopup) {
    if (!m_rect.Contains(x, y))
        return false;
    CNerUITooltipQuery query;
    query.x = x;
    query.y = y;
    if (ppPopup != nullptr && !m_events.m_onCustomTooltip.IsEmpty() &&
        NerInvokeDelegates<CNerUITooltipQuery&>(m_events.m_onCustomTooltip, query, true) && query.pPopup) {
        *ppPopup = query.pPopup;
        return true;
    }
    if (!m_events.m_onTooltip.IsEmpty() &&
        NerInvokeDelegates<CNerUITooltipQuery&>(m_events.m_onTooltip, query, true)) {
        sText = query.sText;
        return true;
    }
    CStringW stored = m_tooltip.GetText();
    if (!stored.IsEmpty()) {
        sText = stored;
        return true;
    }
    return false;
}

void CNerUIElementBase::OnRemoved() {
    if (m_bFocus || m_pFocusChild != nullptr)
        KillFocus(false);
}

void CNerUIElementBase::OnCreated() {
    m_bInitialized = true;
    OnStyleApplied();
}

void CNerUIElementBase::OnStyleApplied() {
    Refresh(NerUIRefresh::Sizes);
    m_bFontResolved = false;
}

bool CNerUIElementBase::ApplyUndoRecord(const CNerUIUndoRecord&, bool) {
    return false;
}

CNerUIVariant CNerUIElementBase::GetValue() {
    GetValueInt();
    return CNerUIVariant();
}

void CNerUIElementBase::SetValue(const CNerUIVariant&) {
    NerAssertReport("stables2", 3490, 0, u"FALSE && \"Setting value to element that can not have value\"", 1);
}

int32_t CNerUIElementBase::GetValueInt() {
    NerAssertReport("stables2", 3482, 0, u"FALSE && \"Getting value from element that can not have value\"",
                    1);
    return 0;
}

CStringA CNerUIElementBase::GetPseudoClasses() {
    CStringA s;
    if (!IsEnabled()) {
        s.AppendChar('d');
        return s;
    }
    if (m_bPressed)
        s.AppendChar('p');
    s.AppendChar(m_bHot ? 'h' : 'i');
    if (m_bFocus)
        s.AppendChar('f');
    return s;
}

// ---- events ----

bool CNerUIElementBase::RaiseEvent(int32_t nType, bool bBubble) {
    CNerUIEvent event(nType, bBubble);
    return OnEvent(event);
}

bool CNerUIElementBase::OnEvent(CNerUIEvent& event) {
    CNerRefPtr<INerUIElement> keep(this);
    bool bHandled = false;
    switch (event.m_nType) {
    case NerUIEvent::Click:
        if (IsEnabled())
            bHandled = NerInvokeDelegates(m_events.m_onClick);
        break;
    case NerUIEvent::Focus:
        bHandled = NerInvokeDelegates(m_events.m_onFocus);
        break;
    case NerUIEvent::Blur:
        bHandled = NerInvokeDelegates(m_events.m_onBlur);
        break;
    case NerUIEvent::Mouse: {
        if (event.m_bBubble)
            NerAssertReport("stables2", 2210, 0, u"!pEvent->m_bBubble", 1);
        const bool bHot = m_bHot;
        const bool bPressed = m_bPressed;
        if (event.m_nMouseKind == NerUIEvent::MouseEnter) {
            m_bHot = true;
        } else if (event.m_nMouseKind == NerUIEvent::MouseLeave) {
            m_bHot = false;
            m_bPressed = false;
        } else if (event.m_nMouseKind == NerUIEvent::MouseButton && event.m_nButton == 1) {
            m_bPressed = event.m_bDown != 0;
        }
        if ((bHot != m_bHot || bPressed != m_bPressed) && IsEnabled())
            RestyleForState();
        bHandled = NerInvokeDelegates<CNerUIEvent&>(m_events.m_onMouseEvent, event);
        break;
    }
    case NerUIEvent::Key:
        bHandled = NerInvokeDelegates<CNerUIEvent&>(m_events.m_onKeyboardEvent, event);
        break;
    case NerUIEvent::ContextMenu:
        bHandled = NerInvokeDelegates<CNerUIEvent&>(m_events.m_onContextMenu, event);
        break;
    case NerUIEvent::Change:
        bHandled = NerInvokeDelegates(m_events.m_onChange);
        break;
    case NerUIEvent::Command:
        bHandled = NerInvokeDelegates<CNerUIEvent&>(m_events.m_onCommand, event, true);
        break;
    case NerUIEvent::Undone:
        bHandled = NerInvokeDelegates<bool>(m_events.m_onUndoneRedone, true);
        break;
    case NerUIEvent::Redone:
        bHandled = NerInvokeDelegates<bool>(m_events.m_onUndoneRedone, false);
        break;
    default:
        break;
    }
    if (NerInvokeDelegates<CNerUIEvent&>(m_events.m_onEvent, event))
        bHandled = true;
    if (!bHandled && event.m_bBubble && m_pParent != nullptr) {
        event.m_bFromDescendant = 1;
        bHandled = m_pParent->OnEvent(event);
    }
    return bHandled;
}

CNerUIElementBase* CNerUIElementBase::OnEvent(INerUIEventHandler* pHandler) {
    CNerRefPtr<INerUIEventHandler> hold(pHandler);
    m_events.m_onEvent.Add(hold);
    return this;
}

CNerUIElementBase* CNerUIElementBase::AddEventHandler(int32_t nType, INerUISimpleHandler* pHandler) {
    CNerRefPtr<INerUISimpleHandler> hold(pHandler);
    switch (nType) {
    case NerUIEvent::Click:
        m_events.m_onClick.Add(hold);
        break;
    case NerUIEvent::Focus:
        m_events.m_onFocus.Add(hold);
        break;
    case NerUIEvent::Blur:
        m_events.m_onBlur.Add(hold);
        break;
    case NerUIEvent::Change:
        m_events.m_onChange.Add(hold);
        break;
    default:
        NerAssertReport("stables2", 2290, 0, u"FALSE", 1);
        break;
    }
    return this;
}

CNerUIElementBase* CNerUIElementBase::AddEventHandler(int32_t nType, INerUIEventHandler* pHandler) {
    CNerRefPtr<INerUIEventHandler> hold(pHandler);
    switch (nType) {
    case NerUIEvent::Mouse:
        m_events.m_onMouseEvent.Add(hold);
        break;
    case NerUIEvent::Key:
        m_events.m_onKeyboardEvent.Add(hold);
        break;
    case NerUIEvent::ContextMenu:
        m_events.m_onContextMenu.Add(hold);
        break;
    case NerUIEvent::Command:
        m_events.m_onCommand.Add(hold);
        break;
    default:
        m_events.m_onEvent.Add(hold);
        break;
    }
    return this;
}

CNerUIElementBase* CNerUIElementBase::AddTooltipHandler(INerUITooltipHandler* pHandler, bool bCustomPopup) {
    CNerRefPtr<INerUITooltipHandler> hold(pHandler);
    (bCustomPopup ? m_events.m_onCustomTooltip : m_events.m_onTooltip).Add(hold);
    return this;
}

CNerUIElementBase* CNerUIElementBase::AddUndoHandler(INerUIUndoHandler* pHandler) {
    CNerRefPtr<INerUIUndoHandler> hold(pHandler);
    m_events.m_onUndoneRedone.Add(hold);
    return this;
}

// ---- fluent setters ----

CNerUIElementBase* CNerUIElementBase::SetWidth(int n) {
    SetProperty(NerUIProp::MinWidth, n);
    SetProperty(NerUIProp::PreferredWidth, n);
    return this;
}

CNerUIElementBase* CNerUIElementBase::SetHeight(int n) {
    SetProperty(NerUIProp::MinHeight, n);
    SetProperty(NerUIProp::PreferredHeight, n);
    return this;
}

CNerUIElementBase* CNerUIElementBase::SetSize(int w, int h) {
    SetWidth(w);
    return SetHeight(h);
}

CNerUIElementBase* CNerUIElementBase::SetPadding(int left, int top, int right, int bottom) {
    SetProperty(NerUIProp::PaddingLeft, left);
    SetProperty(NerUIProp::PaddingTop, top);
    SetProperty(NerUIProp::PaddingRight, right);
    SetProperty(NerUIProp::PaddingBottom, bottom);
    return this;
}

CNerUIElementBase* CNerUIElementBase::SetMinWidthChars(int n) {
    SetProperty(NerUIProp::MinWidthChars, n);
    SetProperty(NerUIProp::NoPreferredWidth, true);
    return this;
}

CNerUIElementBase* CNerUIElementBase::SetWrapWords() {
    SetProperty(NerUIProp::WordWrap, true);
    SetProperty(NerUIProp::EndEllipsis, false);
    SetProperty(NerUIProp::PathEllipsis, false);
    SetProperty(NerUIProp::WordEllipsis, false);
    return this;
}

CNerUIElementBase* CNerUIElementBase::SetFillWidth() {
    SetProperty(NerUIProp::CellWidthLengthMode, 2);
    SetProperty(NerUIProp::CellWidthLengthValue, 0);
    return this;
}

CNerUIElementBase* NerUISetVisibleProp(CNerUIElementBase* pElement, bool b) {
    pElement->SetProperty(NerUIProp::Visible, b);
    return pElement;
}

CNerUIElementBase* NerUISetEnabledProp(CNerUIElementBase* pElement, bool b) {
    pElement->SetProperty(NerUIProp::Enabled, b);
    return pElement;
}

CNerUIElementBase* NerUISetVScroll(CNerUIElementBase* pElement) {
    pElement->SetProperty(NerUIProp::VScroll, true);
    return pElement;
}

CNerUIElementBase* NerUICenterVertically(CNerUIElementBase* pElement) {
    pElement->SetProperty(NerUIProp::CellVerticalFill, false);
    pElement->SetProperty(NerUIProp::CellVerticalAlign, 1);
    return pElement;
}

CNerUIElementBase* NerUISetTooltip(CNerUIElementBase* pElement, const CNerUITextID& text) {
    pElement->SetTooltipText(text);
    return pElement;
}

} // namespace NER
