/*
 * Keeps a list of counted child references in step with the children's parent links, and measures,
 * places and moves focus through that list. Edits to the list end in ChildrenChanged, which lets
 * the pane drop what its layout has cached before it asks the owner for a refresh. A pane leaves
 * sizes and placement to its layout object and adds its own border, while a content element does
 * the same work directly for one child. Focus questions travel two ways: NavigateFocus only
 * descends, whereas FindNextFocus can also climb to the parent, and its first argument tells each
 * element where the step came from.
 */
#include "portable/ui/ner-ui-container.h"

namespace NER {

// ---- CNerUIContainer ----

CNerUIContainer::~CNerUIContainer() {
    // The children may outlive the pane (others hold them): they must not point at it.
    for (size_t i = 0; i < m_items.GetCount(); ++i) {
        // Insert refuses null, so an empty slot is unexpected: it is reported and skipped, and the
        // remaining children are still unlinked.
        if (m_items[i] == nullptr) {
            NerAssertReport("stables2win", 8152, 0, u"pElement != NULL", 1);
            continue;
        }
        m_items[i]->ClearParentElement();
    }
}

INerUIElement* CNerUIContainer::GetItem(int nIndex) {
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.GetCount())
        return nullptr;
    return m_items[static_cast<size_t>(nIndex)];
}

int CNerUIContainer::IndexOf(INerUIElement* pElement) {
    for (size_t i = 0; i < m_items.GetCount(); ++i) {
        if (m_items[i] == pElement)
            return static_cast<int>(i);
    }
    return -1;
}

// The hook runs before the refresh, so the layout pass that the refresh asks for cannot work from
// a grid built for the previous child list.
void CNerUIContainer::ChildrenChanged() {
    OnChildrenChanged();
    // Sizes alone would let a pane that keeps its rectangle skip its layout, leaving a new child
    // unplaced and exchanged children where they were.
    m_pOwner->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
}

int CNerUIContainer::Insert(INerUIElement* pElement, int nIndex) {
    if (pElement == nullptr) {
        NerAssertReport("stables2", 1420, 0, u"pElement != NULL", 1);
        return -1;
    }
    // Any index outside 0 to count means append: with 3 children, -1 and 7 both become 3. The
    // corrected index is what the caller gets back.
    if (nIndex < 0 || nIndex > GetCount())
        nIndex = GetCount();
    CNerRefPtr<INerUIElement> hold(pElement);
    m_items.InsertAt(static_cast<size_t>(nIndex), hold);
    // The link has to stand before the restyle below, because the sheets in force are found by
    // climbing parent links from the element.
    pElement->SetParentElement(m_pOwner);
    // The new child comes under this tree's sheets.
    if (CNerUIElementBase* pBase = NerUIElementBaseOf(pElement))
        pBase->RestyleSubtree();
    ChildrenChanged();
    // The window side hears of the child last, when it is already in the list, linked and styled.
    if (INerUIElementNativeInterface* pNative = m_pOwner->GetNativeInterface())
        pNative->OnChildAdded(pElement);
    return nIndex;
}

// False when the element is not a child here. The window side and the focus link are dealt with
// while the child is still in the list and linked; the parent link and the slot go only after
// that.
bool CNerUIContainer::Remove(INerUIElement* pElement) {
    const int i = IndexOf(pElement);
    if (i < 0)
        return false;
    // The list's reference may be the last one; this one keeps the child alive through the
    // callbacks and past RemoveAt.
    CNerRefPtr<INerUIElement> keep(pElement);
    if (INerUIElementNativeInterface* pNative = m_pOwner->GetNativeInterface())
        pNative->OnChildRemoving(pElement);
    if (m_pOwner->GetFocusChild() == pElement)
        m_pOwner->SetFocusChild(nullptr);
    pElement->OnRemoved();
    pElement->ClearParentElement();
    m_items.RemoveAt(static_cast<size_t>(i));
    ChildrenChanged();
    return true;
}

// Works in bulk: the window side is told about each child while the list is still complete, and
// one ChildrenChanged at the end covers all the removals.
void CNerUIContainer::RemoveAll() {
    if (INerUIElementNativeInterface* pNative = m_pOwner->GetNativeInterface()) {
        for (int i = 0; i < GetCount(); ++i) {
            if (INerUIElement* pChild = GetItem(i))
                pNative->OnChildRemoving(pChild);
        }
    }
    m_pOwner->SetFocusChild(nullptr);
    // The references are copied aside and the list is emptied before the first OnRemoved runs. A
    // callback that looks at this container then finds no children, yet each child stays alive
    // until the copy goes out of scope.
    CNerArray<CNerRefPtr<INerUIElement>> old;
    for (size_t i = 0; i < m_items.GetCount(); ++i)
        old.Add(m_items[i]);
    m_items.RemoveAll();
    for (size_t i = 0; i < old.GetCount(); ++i) {
        if (old[i] == nullptr)
            continue;
        old[i]->OnRemoved();
        old[i]->ClearParentElement();
    }
    ChildrenChanged();
}

// IndexOf gives -1 for an element that is not a child here, so foreign elements are refused along
// with null and an element paired with itself. Parent links and styles need no work, since both
// children stay under the same parent.
bool CNerUIContainer::Exchange(INerUIElement* pFirst, INerUIElement* pSecond) {
    const int a = IndexOf(pFirst);
    const int b = IndexOf(pSecond);
    if (pFirst == nullptr || pSecond == nullptr || pFirst == pSecond || a < 0 || b < 0) {
        NerAssertReport("stables2", 1480, 0, u"pFirst != pSecond && nFirst >= 0 && nSecond >= 0", 1);
        return false;
    }
    CNerRefPtr<INerUIElement> t = m_items[static_cast<size_t>(a)];
    m_items[static_cast<size_t>(a)] = m_items[static_cast<size_t>(b)];
    m_items[static_cast<size_t>(b)] = t;
    ChildrenChanged();
    return true;
}

bool CNerUIContainer::MoveItemOnly(int nFrom, int nTo) {
    if (nFrom == nTo)
        return true;
    if (nFrom < 0 || static_cast<size_t>(nFrom) >= m_items.GetCount()) {
        AtlThrow(E_INVALIDARG, "ner-coll", 720);
        return false;
    }
    // To counts positions after the removal: the last valid one is count - 1.
    if (nTo < 0 || static_cast<size_t>(nTo) >= m_items.GetCount()) {
        AtlThrow(E_INVALIDARG, "ner-coll", 720);
        return false;
    }
    // Holds the child between removal and insertion, when the list has no reference to it. Moving
    // 0 to 2 in A B C D first leaves B C D, then inserts at 2 and gives B C A D.
    CNerRefPtr<INerUIElement> keep = m_items[static_cast<size_t>(nFrom)];
    m_items.RemoveAt(static_cast<size_t>(nFrom));
    m_items.InsertAt(static_cast<size_t>(nTo), keep);
    return true;
}

bool CNerUIContainer::MoveItem(int nFrom, int nTo) {
    // A move onto the same index succeeds at once, before the range check and without a refresh.
    if (nFrom == nTo)
        return true;
    if (!MoveItemOnly(nFrom, nTo))
        return false;
    ChildrenChanged();
    return true;
}

// ---- CNerUIPane ----

CNerUIPane::CNerUIPane(INerUILayout* pLayout) : CNerUIContainer(this) {
    // The container base was given this pane as its owner, so list changes refresh the pane
    // itself. The layout passes into the pane's ownership here.
    m_pLayout.Attach(pLayout);
}

// The layout is destroyed first, then the container base unlinks the children, and the element
// base goes last.
CNerUIPane::~CNerUIPane() = default;

void CNerUIPane::SetLayout(INerUILayout* pLayout) {
    m_pLayout.Attach(pLayout);
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
}

CNerUISize CNerUIPane::CalcContentMinSize() {
    return m_pLayout ? m_pLayout->CalcMinSize(this) : CNerUISize();
}

// Without a layout the content counts as empty and the answer is still true; with one, the layout
// decides whether there is a preferred size.
bool CNerUIPane::CalcContentPreferredSize(CNerUISize& size) {
    if (!m_pLayout) {
        size = CNerUISize();
        return true;
    }
    return m_pLayout->CalcPreferredSize(this, size);
}

// On entry size is the space available, border included; on return it is the size the pane takes
// within it.
bool CNerUIPane::GetCachedSize(CNerUISize& size) {
    if (!m_pLayout)
        return CNerUIElementBase::GetCachedSize(size);
    // Converting an empty content size yields the border's own share. If that is 10 by 6, an offer
    // of 200 by 100 leaves 190 by 94 for the children; a layout that uses 150 by 40 of it gives
    // 160 by 46, which the minimum may still raise.
    const CNerUISize border = ContentToBorderBox(CNerUISize());
    CNerUISize avail(size.cx - border.cx, size.cy - border.cy);
    CNerUISize content = m_pLayout->CalcSizeFor(this, avail);
    CNerUISize result = ContentToBorderBox(content);
    const CNerUISize minSize = CalcMinSize();
    if (result.cx < minSize.cx)
        result.cx = minSize.cx;
    if (result.cy < minSize.cy)
        result.cy = minSize.cy;
    size = result;
    return true;
}

void CNerUIPane::LayoutChildren() {
    if (m_pLayout)
        m_pLayout->Arrange(this, GetContentRect(), m_bRectApplied, IsRightToLeft());
}

void CNerUIPane::OnLayoutInvalidated() {
    if (m_pLayout)
        m_pLayout->Invalidate();
}

void CNerUIPane::OnChildrenChanged() {
    if (m_pLayout)
        m_pLayout->Invalidate();
}

bool CNerUIPane::Notify(CNerUIEvent& event) {
    return NerInvokeDelegates<CNerUIEvent&>(m_events.m_onEvent, event);
}

// Looks downward only. First asks the pane before its children and Last asks the children in
// reverse before the pane, so the two mirror each other. The other kinds make their own checks and
// then share the loop at the end.
INerUIElement* CNerUIPane::NavigateFocus(int nKind) {
    const bool bVisible = IsVisible();
    const bool bEnabled = IsEnabled();
    const int n = GetCount();
    switch (nKind) {
    case NerUIFocus::First:
        if (!bVisible || !bEnabled)
            return nullptr;
        if (CanTakeFocus())
            return this;
        for (int i = 0; i < n; ++i) {
            if (INerUIElement* pHit = GetItem(i) ? GetItem(i)->NavigateFocus(nKind) : nullptr)
                return pHit;
        }
        return nullptr;
    case NerUIFocus::Last:
        if (!bVisible || !bEnabled)
            return nullptr;
        for (int i = n - 1; i >= 0; --i) {
            if (INerUIElement* pHit = GetItem(i) ? GetItem(i)->NavigateFocus(nKind) : nullptr)
                return pHit;
        }
        return CanTakeFocus() ? this : nullptr;
    case NerUIFocus::DefaultFocus:
        if (!bVisible || !bEnabled)
            return nullptr;
        if (GetProperty(NerUIProp::DefaultFocus).GetBool() && CanTakeFocus())
            return this;
        break;
    case NerUIFocus::EnabledDefaultButton:
        if (!bVisible || !bEnabled)
            return nullptr;
        break;
    // A disabled pane is still searched, because this kind asks for the default button whether or
    // not it is enabled.
    case NerUIFocus::DefaultButton:
        if (!bVisible)
            return nullptr;
        break;
    default:
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        if (INerUIElement* pHit = GetItem(i) ? GetItem(i)->NavigateFocus(nKind) : nullptr)
            return pHit;
    }
    return nullptr;
}

// A pre-order walk: the pane before its children, children in container order; a pane entered
// while hidden yields nothing.
INerUIElement* CNerUIPane::FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) {
    // pFrom is null when the step starts at this pane, the parent when the walk enters from above,
    // and a child when that child had nothing further to offer.
    const int n = GetCount();
    auto askParent = [&]() -> INerUIElement* {
        return m_pParent ? m_pParent->FindNextFocus(this, bForward, bArrow) : nullptr;
    };
    // The child receives this pane as pFrom and recognises its parent, so when it finds nothing it
    // returns null instead of climbing back up here.
    auto enter = [&](int i) -> INerUIElement* {
        INerUIElement* pChild = GetItem(i);
        return pChild ? pChild->FindNextFocus(this, bForward, bArrow) : nullptr;
    };
    const bool bFromParent = pFrom != nullptr && pFrom == m_pParent;
    if (bFromParent && !IsVisible())
        return nullptr;
    if (bForward) {
        if (pFrom == nullptr) {
            for (int i = 0; i < n; ++i) {
                if (INerUIElement* pHit = enter(i))
                    return pHit;
            }
            return askParent();
        }
        if (bFromParent) {
            if (CanTakeFocus())
                return this;
            if (!IsEnabled())
                return nullptr;
            for (int i = 0; i < n; ++i) {
                if (INerUIElement* pHit = enter(i))
                    return pHit;
            }
            return nullptr;
        }
        const int at = IndexOf(pFrom);
        // An unknown pFrom gives -1, and the test on at then skips the loop, which would otherwise
        // start over at child 0.
        for (int i = at + 1; at >= 0 && i < n; ++i) {
            if (INerUIElement* pHit = enter(i))
                return pHit;
        }
        return askParent();
    }
    // The pane precedes its children in the walk, so nothing inside it can come before it.
    if (pFrom == nullptr)
        return askParent();
    // Entered from behind, the pane offers its children in reverse and itself last: P with
    // children A and B gives P, A, B forward and B, A, P backward.
    if (bFromParent) {
        if (IsEnabled()) {
            for (int i = n - 1; i >= 0; --i) {
                if (INerUIElement* pHit = enter(i))
                    return pHit;
            }
        }
        return CanTakeFocus() ? this : nullptr;
    }
    const int at = IndexOf(pFrom);
    for (int i = at - 1; i >= 0; --i) {
        if (INerUIElement* pHit = enter(i))
            return pHit;
    }
    if (CanTakeFocus())
        return this;
    return askParent();
}

// ---- CNerUIContentElementBase ----

CNerUIContentElementBase::CNerUIContentElementBase(INerUIElement* pContent) {
    SetContent(pContent);
}

CNerUIContentElementBase::~CNerUIContentElementBase() {
    if (m_pContent)
        m_pContent->ClearParentElement();
}

void CNerUIContentElementBase::SetContent(INerUIElement* pContent) {
    // The old content is unlinked while the reference still holds it, as the assignment that
    // follows may release the last one. Passing null just empties the element.
    if (m_pContent)
        m_pContent->ClearParentElement();
    m_pContent = pContent;
    if (pContent != nullptr) {
        pContent->SetParentElement(this);
        if (CNerUIElementBase* pBase = NerUIElementBaseOf(pContent))
            pBase->RestyleSubtree();
    }
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
}

CNerUISize CNerUIContentElementBase::CalcContentMinSize() {
    return m_pContent ? m_pContent->CalcMinSize() : CNerUISize();
}

// Content without a preferred size of its own is taken at its minimum, so this answers true in
// every case.
bool CNerUIContentElementBase::CalcContentPreferredSize(CNerUISize& size) {
    if (!m_pContent) {
        size = CNerUISize();
        return true;
    }
    if (!m_pContent->CalcPreferredSize(size))
        size = m_pContent->CalcMinSize();
    return true;
}

void CNerUIContentElementBase::LayoutChildren() {
    if (m_pContent)
        m_pContent->SetRect(GetContentRect(), m_bRectApplied);
}

INerUIElement* CNerUIContentElementBase::NavigateFocus(int nKind) {
    INerUIElement* pContent = m_pContent;
    switch (nKind) {
    case NerUIFocus::First:
        if (!IsVisible() || !IsEnabled())
            return nullptr;
        if (CanTakeFocus())
            return this;
        return pContent ? pContent->NavigateFocus(nKind) : nullptr;
    case NerUIFocus::Last: {
        if (!IsVisible() || !IsEnabled())
            return nullptr;
        if (INerUIElement* pHit = pContent ? pContent->NavigateFocus(nKind) : nullptr)
            return pHit;
        return CanTakeFocus() ? this : nullptr;
    }
    case NerUIFocus::DefaultFocus:
        if (GetProperty(NerUIProp::DefaultFocus).GetBool() && CanTakeFocus())
            return this;
        return pContent ? pContent->NavigateFocus(nKind) : nullptr;
    case NerUIFocus::EnabledDefaultButton:
        if (!IsVisible() || !IsEnabled())
            return nullptr;
        return pContent ? pContent->NavigateFocus(nKind) : nullptr;
    case NerUIFocus::DefaultButton:
        if (!IsVisible())
            return nullptr;
        return pContent ? pContent->NavigateFocus(nKind) : nullptr;
    default:
        return nullptr;
    }
}

INerUIElement* CNerUIContentElementBase::FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) {
    INerUIElement* pContent = m_pContent;
    auto askParent = [&]() -> INerUIElement* {
        return m_pParent ? m_pParent->FindNextFocus(this, bForward, bArrow) : nullptr;
    };
    auto enter = [&]() -> INerUIElement* {
        return pContent ? pContent->FindNextFocus(this, bForward, bArrow) : nullptr;
    };
    const bool bFromParent = pFrom != nullptr && pFrom == m_pParent;
    if (bFromParent && !IsVisible())
        return nullptr;
    if (bForward) {
        if (pFrom == nullptr) {
            if (INerUIElement* pHit = enter())
                return pHit;
            return askParent();
        }
        if (bFromParent)
            return CanTakeFocus() ? this : enter();
        // The step came back from the content, the only child, so nothing further follows inside.
        return askParent();
    }
    if (pFrom == nullptr)
        return askParent();
    if (bFromParent) {
        if (INerUIElement* pHit = enter())
            return pHit;
        return CanTakeFocus() ? this : nullptr;
    }
    // Going backward out of the content, the element itself is next, just as a pane comes before
    // its children.
    return CanTakeFocus() ? this : askParent();
}

} // namespace NER
