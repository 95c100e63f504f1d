// The window side of windowless panes.
#include "windows-gui/ui/NerUIPanes.h"

namespace NER {

CNerUIPaneWindowlessBase::CNerUIPaneWindowlessBase(CNerUIPane* pPane, INerUINativeSource* pSource,
                                                   bool bPartOfPane)
    : CNerUIElementNativeBase(pPane, pSource), m_pPane(pPane), m_bPartOfPane(bPartOfPane) {
    if (m_bPartOfPane && m_pPane != nullptr)
        m_pPane->SetNativeInterface(this);
}

CNerUIPaneWindowlessBase::~CNerUIPaneWindowlessBase() {
    if (m_bPartOfPane && m_pPane != nullptr) {
        // The pane's own parts are already gone: the children (which may outlive the pane) must
        // not reach it, and the element model must not call into this side any more. The
        // container's own calls, not the pane's overrides, since the pane is half destroyed.
        CNerUIContainer* pContainer = m_pPane;
        for (int i = 0; i < pContainer->CNerUIContainer::GetCount(); ++i) {
            INerUIElement* pChild = pContainer->CNerUIContainer::GetItem(i);
            if (pChild == nullptr) {
                NerAssertReport("stables2win", 8152, 0, u"pElement != NULL", 1);
                continue;
            }
            pChild->ClearParentElement();
        }
        if (m_pPane->GetNativeInterface() == this)
            m_pPane->SetNativeInterface(nullptr);
    }
    m_owners.clear();
}

void CNerUIPaneWindowlessBase::OnChildAdded(INerUIElement* pChild) {
    if (pChild == nullptr || !IsNativelyInitialized())
        return;
    CNerRefPtr<INerUIElement> hold(pChild);
    pChild->Refresh(0);
    INerUINativeInterface* pNative = NerUIChildNative(pChild, GetNativeSource());
    if (pNative == nullptr)
        return;
    // A failing child stays detached, as one that fails while the whole tree attaches.
    pNative->Attach(GetHostWindow(), GetTooltipWindow(), GetUndoQueue(), GetLayoutDirection());
}

void CNerUIPaneWindowlessBase::OnChildRemoving(INerUIElement* pChild) {
    if (pChild == nullptr)
        return;
    ForgetOwner(pChild);
    INerUINativeInterface* pNative = NerUINativeOf(pChild);
    if (pNative == nullptr || !pNative->IsNativelyInitialized())
        return;
    CNerRefPtr<INerUIElement> hold(pChild);
    // Its area shows what is behind it once it is gone.
    pChild->Invalidate();
    pNative->Detach();
}

void CNerUIPaneWindowlessBase::Detach() {
    m_owners.clear();
    CNerUIElementNativeBase::Detach();
}

void CNerUIPaneWindowlessBase::Place(const CNerUIRect& rect, bool bApply) {
    const CNerUIRect old = m_pPane != nullptr ? m_pPane->GetRect() : CNerUIRect();
    const bool wasShown = m_pPane != nullptr && m_pPane->IsShown();
    CNerUIElementNativeBase::Place(rect, bApply);
    if (GetPaneFrame() == nullptr || !IsNativelyInitialized() || old == rect)
        return;
    // A resize in place repaints only the strips it gained or lost, but the frame line moved
    // inside the old rectangle: both bands are repainted.
    if (wasShown && !old.IsEmpty())
        InvalidateFrameBand(old);
    if (bApply && m_pPane->IsVisible() && !rect.IsEmpty())
        InvalidateFrameBand(rect);
}

void CNerUIPaneWindowlessBase::InvalidateFrameBand(const CNerUIRect& rc) {
    const RECT& m = GetPaneFrame()->GetMargins();
    HRGN band = ::CreateRectRgn(rc.left, rc.top, rc.right, rc.bottom);
    HRGN inner = ::CreateRectRgn(rc.left + m.left, rc.top + m.top, rc.right - m.right, rc.bottom - m.bottom);
    if (band != nullptr && inner != nullptr) {
        ::CombineRgn(band, band, inner, RGN_DIFF);
        if (HWND host = GetHostWindow())
            ::InvalidateRgn(host, band, TRUE);
    }
    if (inner != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(inner));
    if (band != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(band));
}

INerUIElement* CNerUIPaneWindowlessBase::GetControlOwner(HWND hWndControl) const {
    auto it = m_owners.find(hWndControl);
    return it != m_owners.end() ? it->second.p : nullptr;
}

void CNerUIPaneWindowlessBase::RememberOwner(HWND hWndControl, INerUIElement* pChild) {
    if (hWndControl == nullptr || hWndControl == GetHostWindow())
        return;
    m_owners[hWndControl] = pChild;
}

void CNerUIPaneWindowlessBase::ForgetOwner(INerUIElement* pChild) {
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it->second.p == pChild)
            it = m_owners.erase(it);
        else
            ++it;
    }
}

bool CNerUIPaneWindowlessBase::ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid,
                                              LRESULT& lResult) {
    if (m_pPane == nullptr)
        return false;
    const HWND target = NerUIReflectTarget(msg);
    if (target != nullptr && !::IsWindow(target))
        return false;
    if (target != nullptr) {
        auto it = m_owners.find(target);
        if (it != m_owners.end()) {
            CNerRefPtr<INerUIElement> owner = it->second;
            INerUINativeInterface* pNative = NerUINativeOf(owner.p);
            const bool bClaimedBefore = bClaimed;
            if (pNative != nullptr && pNative->ReflectMessage(msg, bClaimed, bResultValid, lResult))
                return true;
            // Its control had it and left it unanswered: the walk below would hand it to that
            // control once more (a button whose click no handler takes ran its handlers again
            // at every level of panes).
            if (bClaimed && !bClaimedBefore)
                return false;
            // The handlers may have changed the cache: drop the entry only if it is still this.
            auto again = m_owners.find(target);
            if (again != m_owners.end() && again->second.p == owner.p)
                m_owners.erase(again);
        }
    }
    INerUIElement* pAnswered = NerUIReflectToVisibleChildren(m_pPane, msg, bClaimed, bResultValid, lResult);
    if (pAnswered == nullptr)
        return false;
    // Only a child still in the pane is remembered: its handlers may have removed it.
    if (m_pPane->IndexOf(pAnswered) >= 0)
        RememberOwner(target, pAnswered);
    return true;
}

bool CNerUIPaneWindowlessBase::HandleControlColor(const CNerUIPaintContext& ctx, UINT uMsg, HWND hWndControl,
                                                  HBRUSH& hBrush) {
    if (m_pPane == nullptr)
        return false;
    CNerUIPaintContext copy = ctx;
    PreparePaint(copy, false, GetPaintRect(), GetHostWindow());
    auto it = m_owners.find(hWndControl);
    if (hWndControl != nullptr && it != m_owners.end()) {
        CNerRefPtr<INerUIElement> owner = it->second;
        INerUINativeInterface* pNative = NerUINativeOf(owner.p);
        if (pNative != nullptr && pNative->HandleControlColor(copy, uMsg, hWndControl, hBrush))
            return true;
        NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
    }
    // Hidden children too: a control may ask for its colours before its page is shown.
    for (int i = 0; i < m_pPane->GetCount(); ++i) {
        INerUIElement* pChild = m_pPane->GetItem(i);
        if (pChild == nullptr)
            continue;
        CNerRefPtr<INerUIElement> hold(pChild);
        INerUINativeInterface* pNative = NerUINativeOf(pChild);
        if (pNative != nullptr && pNative->HandleControlColor(copy, uMsg, hWndControl, hBrush)) {
            if (m_pPane->IndexOf(pChild) >= 0)
                RememberOwner(hWndControl, pChild);
            return true;
        }
    }
    return false;
}

// ---- table panes ----

bool CNerUITablePaneWindowless::Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo,
                                       int nDirection) {
    if (IsNativelyInitialized())
        return true;
    // The row still being built belongs to the pane before its children are attached.
    m_pTablePane->GetTableBuilder().CommitPending();
    if (!CNerUIPaneWindowlessBase::Attach(hWndHost, hWndTooltip, pUndo, nDirection))
        return false;
    if (IsNativelyInitialized() && m_pTablePane->HasGroupTitle() && GetPaneFrame() == nullptr)
        SetPaneFrame(std::make_unique<CNerUIPaneFrame>(m_pTablePane->GetGroupTitle(), GetFont()));
    return true;
}

// ---- the host's window sides ----

std::unique_ptr<CNerUIElementNativeBase> NerUIMakeNative(CNerUIElementBase* pElement,
                                                         INerUINativeSource* pSource) {
    if (auto* table = dynamic_cast<CNerUITablePane*>(pElement))
        return std::make_unique<CNerUITablePaneWindowless>(table, pSource, false);
    if (auto* pane = dynamic_cast<CNerUIPane*>(pElement))
        return std::make_unique<CNerUIPaneWindowlessBase>(pane, pSource, false);
    return std::make_unique<CNerUIElementNativeBase>(pElement, pSource);
}

} // namespace NER
