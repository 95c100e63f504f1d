// Containers and panes: the child list of a container element, the layout object a pane places
// its children through, the windowless pane, the element that carries one content element, and
// the empty spacer.
//
// A container holds one reference of each child and sets the child's parent link; every change
// of the child list refreshes the pane with flags 3 (layout and sizes: a pane that keeps its
// rectangle must still lay its children out again) and drops its layout's grid, and tells
// the pane's window side, which attaches a child added to a live pane at once and takes a
// leaving child off the window before it goes. A pane measures and arranges its children
// through its INerUILayout (table, flow or selector layout), and dumps its layout's grid.
//
// Threads: the UI thread of the tree.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/ui/ner-ui-element.h"

namespace NER {

// The layout object of a pane: three size computations, the arrangement, two operations with
// default bodies, invalidation and the dump of its grid.
class INerUILayout {
public:
    virtual ~INerUILayout() = default;
    virtual CNerUISize CalcMinSize(INerUIContainer* pContainer) = 0;
    virtual bool CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) = 0;
    // The size the children take within an available content size.
    virtual CNerUISize CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) = 0;
    virtual void Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool bMirror) = 0;
    // A splitter child was dragged by delta (end: the drag ended); false when this layout has no
    // splitters.
    virtual bool OnSplitterDrag(INerUIContainer*, INerUIElement*, int, bool) { return false; }
    // A child is leaving the container.
    virtual void OnChildRemoved(INerUIElement*) {}
    virtual void Invalidate() = 0;
    virtual CStringW DumpHtml(INerUIContainer* pContainer) = 0;
};

class CNerUIContainer : public INerUIContainer {
public:
    explicit CNerUIContainer(CNerUIElementBase* pOwner) : m_pOwner(pOwner) {}
    virtual ~CNerUIContainer();
    CNerUIContainer(const CNerUIContainer&) = delete;
    CNerUIContainer& operator=(const CNerUIContainer&) = delete;

    int GetCount() override { return static_cast<int>(m_items.GetCount()); }
    INerUIElement* GetItem(int nIndex) override;
    int Add(INerUIElement* pElement) override { return Insert(pElement, GetCount()); }
    int Insert(INerUIElement* pElement, int nIndex) override;
    int IndexOf(INerUIElement* pElement) override;
    bool Remove(INerUIElement* pElement) override;
    void RemoveAll() override;
    bool Exchange(INerUIElement* pFirst, INerUIElement* pSecond) override;
    bool MoveItem(int nFrom, int nTo) override;

protected:
    // The list changed: panes drop their layout's grid.
    virtual void OnChildrenChanged() {}
    // The moving step alone, without refresh: false when an index is outside the list.
    bool MoveItemOnly(int nFrom, int nTo);
    void ChildrenChanged();

    CNerUIElementBase* m_pOwner;
    CNerArray<CNerRefPtr<INerUIElement>> m_items;
};

// A windowless pane: an element with a child container and a layout object.
class CNerUIPane : public CNerUIElementBase, public CNerUIContainer {
public:
    // The pane owns the layout (null: none yet, see SetLayout).
    explicit CNerUIPane(INerUILayout* pLayout = nullptr);
    ~CNerUIPane() override;

    INerUIContainer* GetContainer() override { return this; }
    INerUIElement* NavigateFocus(int nKind) override;
    INerUIElement* FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) override;
    bool GetCachedSize(CNerUISize& size) override;
    CStringW DumpHtml() override;

    INerUILayout* GetLayout() const { return m_pLayout.Get(); }
    void SetLayout(INerUILayout* pLayout);
    // The pane's one-argument notifications (splitter ends, window events), by the pane's
    // handler list of every event.
    bool Notify(CNerUIEvent& event);

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;
    void LayoutChildren() override;
    void OnLayoutInvalidated() override;
    void OnChildrenChanged() override;
    // The pane level of the dump, with the class name it shows.
    CStringW DumpPaneLevel(const char16_t* pszClass);

    CNerAutoPtr<INerUILayout> m_pLayout;
};

// An element that carries one content element (held with a reference, its parent this element):
// buttons drawn around a text, frames.
class CNerUIContentElementBase : public CNerUIElementBase {
public:
    explicit CNerUIContentElementBase(INerUIElement* pContent = nullptr);
    ~CNerUIContentElementBase() override;

    INerUIElement* GetContentElement() override { return m_pContent; }
    void SetContent(INerUIElement* pContent);
    INerUIElement* NavigateFocus(int nKind) override;
    INerUIElement* FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) override;

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;
    void LayoutChildren() override;

    CNerRefPtr<INerUIElement> m_pContent;
};

// The empty spacer.
class CNerUISpace : public CNerUIElementBase {
public:
    CNerUISpace() = default;
};

} // namespace NER

using NER::CNerUIContainer;
using NER::CNerUIContentElementBase;
using NER::CNerUIPane;
using NER::CNerUISpace;
using NER::INerUILayout;
