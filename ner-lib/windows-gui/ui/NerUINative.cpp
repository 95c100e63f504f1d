// The plain family of the elements' window side.
#include "windows-gui/ui/NerUINative.h"

namespace NER {

// Connects elements to a host window and passes the host's reflected messages down to them. Attach
// stores the host's handles, undo queue and direction, then CompleteAttach finds each child's
// window side through NerUIChildNative and attaches it with the same values, so the tree is joined
// from the top down. Detach walks the children too and clears the stored handles. ReflectMessage
// drops a message whose control window is gone and offers the rest to the visible children until
// one answers. The lookups give null where there is no window side of this layer, so callers have
// to test for it.
INerUINativeInterface* NerUINativeOf(INerUIElement* pElement) {
    if (pElement == nullptr)
        return nullptr;
    return dynamic_cast<INerUINativeInterface*>(pElement->GetNativeInterface());
}

// A window side that already has a source keeps it. With neither an own side nor a source the
// result is null, which makes CompleteAttach fail.
INerUINativeInterface* NerUIChildNative(INerUIElement* pChild, INerUINativeSource* pSource) {
    if (INerUINativeInterface* p = NerUINativeOf(pChild)) {
        // An element made with its own window side knows no source: it takes its parent's, so
        // that model elements below it get a window side too.
        if (auto* base = dynamic_cast<CNerUIElementNativeBase*>(p);
            base != nullptr && base->GetNativeSource() == nullptr)
            base->SetNativeSource(pSource);
        return p;
    }
    if (pSource == nullptr)
        return nullptr;
    return pSource->NativeFor(pChild);
}

HWND NerUIReflectTarget(const MSG& msg) {
    switch (msg.message) {
    case WM_SETFOCUS:
        return msg.hwnd;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(msg.lParam);
        // A hot-item change of a button names no control to look for.
        if (hdr != nullptr && static_cast<int>(hdr->code) != -1249)
            return hdr->hwndFrom;
        return nullptr;
    }
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
        return reinterpret_cast<HWND>(msg.lParam);
    default:
        return nullptr;
    }
}

bool CNerUIElementNativeBase::Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo,
                                     int nDirection) {
    if (m_bAttached)
        return true;
    CNerUIElementBase* e = m_pNativeElement;
    if (e == nullptr)
        return false;
    // This flag outlives Detach, so attaching again does not add a second click handler that would
    // send the close message twice.
    if (!m_bFirstAttachDone) {
        m_bFirstAttachDone = true;
        if (!e->GetProperty(NerUIProp::ClosesWindow).IsUndefined())
            e->AddEventHandler(NerUIEvent::Click, new CNerSimpleEventHandlerT<CNerUIElementNativeBase>(
                                                      this, &CNerUIElementNativeBase::OnClosesWindowClick));
    }
    m_hWndHost = hWndHost;
    m_hWndTooltip = hWndTooltip;
    m_pUndo = pUndo;
    // An element kept back while hidden is attached by a later Attach.
    if (e->GetDelayInit() && !e->IsVisible())
        return true;
    // The element's own reading order wins over the one handed down: order 0 under a parent's 2
    // gives 2, order 1 under 2 gives 1.
    if (e->GetReadingOrder() == 0)
        m_nDirection = nDirection;
    else
        m_nDirection = e->GetReadingOrder();
    // Children are handed m_nDirection, not this value, so an undecided 0 travels down as 0 and is
    // settled here by the element's own IsRightToLeft.
    m_nEffectiveDirection = m_nDirection != 0 ? m_nDirection : (e->IsRightToLeft() ? 2 : 1);
    e->RaiseEvent(9, false);
    if (!CreateNativeWindow(hWndHost) || !CompleteAttach(hWndHost))
        return false;
    // Set only once the children are attached, and before OnCreated, so code run from there on
    // sees the element as natively initialised.
    m_bAttached = true;
    e->OnCreated();
    e->RaiseEvent(NerUIEvent::Created, false);
    INerUIElement* pParent = e->GetParentElement();
    if (pParent != nullptr && pParent->IsInitialized() && ::IsWindow(hWndHost))
        ::SendMessageW(hWndHost, kNerUIMsgChildrenChanged, 0, 0);
    return true;
}

bool CNerUIElementNativeBase::CompleteAttach(HWND) {
    INerUIContainer* pContainer = m_pNativeElement->GetContainer();
    if (pContainer == nullptr)
        return true;
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        INerUIElement* pChild = pContainer->GetItem(i);
        if (pChild == nullptr) {
            NerAssertReport("windows\\stables2win", 0, 0, u"pElement != NULL", 0);
            return false;
        }
        pChild->SetParentElement(m_pNativeElement);
        INerUINativeInterface* pNative = NerUIChildNative(pChild, m_pSource);
        // The child gets the handles stored by Attach, so they must be set before this walk
        // starts.
        if (pNative == nullptr || !pNative->Attach(m_hWndHost, m_hWndTooltip, m_pUndo, m_nDirection))
            return false;
    }
    return true;
}

void CNerUIElementNativeBase::Detach() {
    DisconnectAccessible(true);
    CNerUIElementBase* e = m_pNativeElement;
    if (e != nullptr) {
        if (INerUIContainer* pContainer = e->GetContainer()) {
            for (int i = 0; i < pContainer->GetCount(); ++i) {
                // NerUINativeOf is used here, not NerUIChildNative, so that detaching never makes
                // a window side for a child that has none.
                if (INerUINativeInterface* pNative = NerUINativeOf(pContainer->GetItem(i)))
                    pNative->Detach();
            }
        }
        e->OnDetachedFromHost();
    }
    m_bAttached = false;
    m_hWndHost = nullptr;
    m_hWndTooltip = nullptr;
    m_pUndo = nullptr;
}

bool CNerUIElementNativeBase::ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid,
                                             LRESULT& lResult) {
    INerUIContainer* pContainer = m_pNativeElement != nullptr ? m_pNativeElement->GetContainer() : nullptr;
    if (pContainer == nullptr)
        return false;
    HWND target = NerUIReflectTarget(msg);
    // A null target still goes on to the children; only a handle whose window no longer exists
    // ends the message here.
    if (target != nullptr && !::IsWindow(target))
        return false;
    return NerUIReflectToVisibleChildren(pContainer, msg, bClaimed, bResultValid, lResult) != nullptr;
}

INerUIElement* NerUIReflectToVisibleChildren(INerUIContainer* pContainer, const MSG& msg, bool& bClaimed,
                                             bool& bResultValid, LRESULT& lResult) {
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        INerUIElement* pChild = pContainer->GetItem(i);
        if (pChild == nullptr || !pChild->IsVisible())
            continue;
        // The child's handlers may take it out of the pane.
        CNerRefPtr<INerUIElement> hold(pChild);
        INerUINativeInterface* pNative = NerUINativeOf(pChild);
        if (pNative != nullptr && pNative->ReflectMessage(msg, bClaimed, bResultValid, lResult))
            return pChild;
    }
    return nullptr;
}

bool CNerUIElementNativeBase::OnClosesWindowClick() {
    CNerUIElementBase* e = m_pNativeElement;
    if (e == nullptr || m_hWndHost == nullptr)
        return false;
    // A value below 1 names no result, so the element's ID is sent instead: 0 on an element with
    // ID 2 closes with 2.
    int32_t code = e->GetProperty(NerUIProp::ClosesWindow).GetInt();
    if (code < 1)
        code = e->GetID();
    ::SendMessageW(m_hWndHost, kNerUIMsgCloseWithResult, static_cast<WPARAM>(code), 0);
    return true;
}

} // namespace NER
