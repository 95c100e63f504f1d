// The themed wrappers of one content element.
#include "windows-gui/ui/NerUIContentWrapper.h"

#include "windows-gui/ui/NerUIPaint.h"

namespace NER {

namespace {

// Puts a themed frame around one content element and passes layout, reading order, messages and
// control colours through to it. Content is measured without the frame, while a cached size has
// the frame taken off on the way in and added back on the way out. SetContent links the content to
// the wrapper, and CompleteAttach attaches its window side, so the content must be set before that
// call to be attached by it.
INerUINativeInterface* ContentNative(INerUIElement* pContent, INerUINativeSource* pSource) {
    if (INerUINativeInterface* p = NerUINativeOf(pContent))
        return p;
    return pSource != nullptr ? pSource->NativeFor(pContent) : nullptr;
}

bool IsEnlargement(int id) {
    return id == NerUIProp::EnlargeWidthBy || id == NerUIProp::EnlargeHeightBy;
}

} // namespace

CNerUIContentWrapperBase::CNerUIContentWrapperBase() : CNerUIElementNativeThemedBase(this, nullptr) {
    SetNativeInterface(this);
}

CNerUIContentWrapperBase::~CNerUIContentWrapperBase() {
    // Content that is still referenced elsewhere can outlive the wrapper, so its link back is cut
    // first.
    if (m_pContent)
        m_pContent->ClearParentElement();
    SetNativeInterface(nullptr);
}

void CNerUIContentWrapperBase::SetContent(INerUIElement* pContent) {
    if (pContent == m_pContent.p)
        return;
    if (m_pContent)
        m_pContent->ClearParentElement();
    m_pContent = pContent;
    if (pContent != nullptr) {
        pContent->SetParentElement(this);
        // Zero is not passed on here, so new content keeps the order it came with; SetReadingOrder
        // below does forward zero.
        if (GetReadingOrder() != 0)
            pContent->SetReadingOrder(GetReadingOrder());
        // Comes after SetParentElement, so that the restyle runs with the new parent in place.
        if (CNerUIElementBase* pBase = NerUIElementBaseOf(pContent))
            pBase->RestyleSubtree();
    }
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
}

void CNerUIContentWrapperBase::SetReadingOrder(int nMode) {
    CNerUIElementBase::SetReadingOrder(nMode);
    if (m_pContent)
        m_pContent->SetReadingOrder(nMode);
}

void CNerUIContentWrapperBase::SetProperty(int id, const CNerUIVariant& value) {
    // The enlargement widens the content inside the wrapper's border.
    if (IsEnlargement(id) && m_pContent) {
        // The value goes to the content alone and the wrapper's own property stays as it was;
        // without content the wrapper stores it itself.
        m_pContent->SetProperty(id, value);
        return;
    }
    CNerUIElementBase::SetProperty(id, value);
}

CNerUIVariant CNerUIContentWrapperBase::GetDefaultProperty(int id) {
    CNerUIVariant v;
    if (LookupMetricDefault(id, v))
        return v;
    return CNerUIElementBase::GetDefaultProperty(id);
}

// ---- measuring ----

CNerUISize CNerUIContentWrapperBase::CalcContentMinSize() {
    return m_pContent ? m_pContent->CalcMinSize() : CNerUISize();
}

bool CNerUIContentWrapperBase::CalcContentPreferredSize(CNerUISize& size) {
    return m_pContent ? m_pContent->CalcPreferredSize(size) : false;
}

CNerUISize CNerUIContentWrapperBase::BorderToContentBox(CNerUISize size) {
    // An empty content size yields the frame alone. If that is 6 by 4, a border box of 100 by 30
    // leaves 94 by 26 for the content.
    const CNerUISize frame = ContentToBorderBox(CNerUISize());
    size.cx -= frame.cx;
    size.cy -= frame.cy;
    return size;
}

bool CNerUIContentWrapperBase::GetCachedSize(CNerUISize& size) {
    if (!m_pContent)
        return CNerUIElementBase::GetCachedSize(size);
    // The size is both input and result. Working on a copy leaves the caller's value unchanged
    // when the content has nothing cached.
    CNerUISize inner = BorderToContentBox(size);
    if (!m_pContent->GetCachedSize(inner))
        return false;
    size = ContentToBorderBox(inner);
    return true;
}

void CNerUIContentWrapperBase::LayoutChildren() {
    if (m_pContent)
        m_pContent->SetRect(GetContentRect(), IsShown());
}

// ---- the window side ----

bool CNerUIContentWrapperBase::CompleteAttach(HWND hWndHost) {
    if (!CNerUIElementNativeThemedBase::CompleteAttach(hWndHost))
        return false;
    if (!m_pContent)
        return true;
    m_pContent->SetParentElement(this);
    // A wrapper with its own window side may have been given no source: its ancestors' serves.
    INerUINativeSource* pSource = GetNativeSource();
    // The wrapper's own source wins, then that of the nearest ancestor which has one.
    for (CNerUIElementNativeBase* p = GetParentNative(); pSource == nullptr && p != nullptr;
         p = p->GetParentNative())
        pSource = p->GetNativeSource();
    // Content that already has a window side keeps it and needs no source; with neither, the
    // attach reports failure.
    INerUINativeInterface* pNative = ContentNative(m_pContent, pSource);
    return pNative != nullptr &&
           pNative->Attach(hWndHost, GetTooltipWindow(), GetUndoQueue(), GetLayoutDirection());
}

void CNerUIContentWrapperBase::Detach() {
    if (m_pContent) {
        // The content is detached before the wrapper, the reverse of the order in CompleteAttach.
        if (INerUINativeInterface* pNative = NerUINativeOf(m_pContent))
            pNative->Detach();
    }
    CNerUIElementNativeThemedBase::Detach();
}

bool CNerUIContentWrapperBase::ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid,
                                              LRESULT& lResult) {
    // Hidden content gets no reflected messages, and the output arguments stay untouched.
    if (!m_pContent || !m_pContent->IsVisible())
        return false;
    INerUINativeInterface* pNative = NerUINativeOf(m_pContent);
    return pNative != nullptr && pNative->ReflectMessage(msg, bClaimed, bResultValid, lResult);
}

bool CNerUIContentWrapperBase::HandleControlColor(const CNerUIPaintContext& ctx, UINT uMsg, HWND hWndControl,
                                                  HBRUSH& hBrush) {
    INerUINativeInterface* pNative = m_pContent ? NerUINativeOf(m_pContent) : nullptr;
    if (pNative == nullptr)
        return false;
    // PreparePaint and the transparency test change the context, so they work on a copy and the
    // caller's stays as it was.
    CNerUIPaintContext copy = ctx;
    PreparePaint(copy, false, GetPaintRect(), GetHostWindow());
    // A part with see-through corners: the content's control shows what lies behind the
    // wrapper rather than a colour of its own.
    CNerUIThemePart part;
    // The theme is asked only when PreparePaint has not already set needsParent.
    if (copy.theme != nullptr && copy.needsParent == 0 && GetThemePart(part) && part.pszClass != nullptr) {
        HTHEME hTheme = copy.theme->OpenThemeDataCached(GetHostWindow(), part.pszClass);
        if (hTheme != nullptr &&
            copy.theme->IsThemeBackgroundPartiallyTransparent(hTheme, part.nPart, part.nState))
            copy.needsParent = 1;
    }
    return pNative->HandleControlColor(copy, uMsg, hWndControl, hBrush);
}

void CNerUIContentWrapperBase::DrawFocus(CNerUIPaintContext& ctx) {
    if (!HasFocus() || !m_bFocusCues)
        return;
    // The focus rectangle lies one pixel outside the content on each side: content at 10, 10, 50,
    // 30 gives 9, 9, 51, 31.
    const CNerUIRect content = GetContentRect();
    RECT rc{content.left - 1, content.top - 1, content.right + 1, content.bottom + 1};
    ::DrawFocusRect(ctx.dc, &rc);
}

} // namespace NER
