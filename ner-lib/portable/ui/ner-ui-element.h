// The element model of the UI toolkit: INerUIElement, the interface of every element, and
// CNerUIElementBase, which implements it for every element class.
//
// An element is counted (INerReference): a container holds one reference of each child and the
// child keeps a plain pointer to its parent. An element has properties (ids 1 to 117, see
// ner-ui-value.h): its own values (SetProperty), the style in force (own values over the rules of
// the style sheets attached to its ancestors, see ner-ui-style-sheet.h) and per-class defaults
// (GetDefaultProperty). It has a tag, an id and a command id, style classes in the order they
// were added, twelve handler lists, a tooltip and a help text, a rectangle, cached sizes, and
// focus, hover and pressed state. Nothing here knows a window: the window side of an element is
// the INerUIElementNativeInterface the window layer attaches, and a tree's host (relayout and
// focus requests) is the INerUIElementHost given to its root.
//
// Refresh flags: 0x1 layout invalid, 0x2 sizes invalid, 0x40 repaint only, 0x100 apply to the
// children and not upwards, 0x200 force the request up to the root. A size change climbs to the
// root, whose host is asked for a relayout.
//
// Threads: a tree belongs to the UI thread that made it; nothing here locks.
#pragma once

#include <cstdint>

#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-event.h"
#include "portable/ui/ner-ui-rect.h"
#include "portable/ui/ner-ui-style-rule.h"
#include "portable/ui/ner-ui-text-id.h"
#include "portable/ui/ner-ui-value.h"

namespace NER {

class INerUIElement;
class INerUIContainer;
class CNerUIStyleSheet;
struct CNerUIUndoRecord;

// Refresh flags.
namespace NerUIRefresh {
enum : uint32_t { Layout = 0x1, Sizes = 0x2, Repaint = 0x40, Children = 0x100, Force = 0x200 };
}

// Focus navigation kinds.
namespace NerUIFocus {
enum : int { First = 0, Last = 1, DefaultFocus = 2, EnabledDefaultButton = 3, DefaultButton = 4 };
}

// The window side of an element, implemented by the window layer (which extends it with its
// painting, input and accessibility operations). The element model calls only these.
class INerUIElementNativeInterface {
public:
    // Repaint the element's area.
    virtual void InvalidateOwnArea() = 0;
    // The element got a rectangle (apply: the window side moves its window now).
    virtual void Place(const CNerUIRect& rect, bool bApply) = 0;
    virtual bool IsNativelyInitialized() = 0;
    // A repaint-only refresh (flags with 0x40) reached the element.
    virtual void RefreshRepaint(uint32_t flags) = 0;
    // A repaint is waiting for the next placement, which must then not be skipped.
    virtual bool IsRepaintPending() = 0;
    // The element's child list changed: a child joined it (a live window side attaches it at
    // once) or is about to leave it (the window side takes it off the window first).
    virtual void OnChildAdded(INerUIElement*) {}
    virtual void OnChildRemoving(INerUIElement*) {}
    // The element holds the element focus but the system's keyboard focus is elsewhere: a new
    // focus request must be carried out again to pull it back.
    virtual bool IsFocusStale() { return false; }

protected:
    ~INerUIElementNativeInterface() = default;
};

// A tree's host, given to the root: it lays the tree out again when the root asks, and keeps the
// window focus in step with the element that took the focus.
class INerUIElementHost {
public:
    virtual void RequestRelayout(INerUIElement* pRoot) = 0;
    virtual bool NotifyHostFocus(INerUIElement* pElement, bool bUser) = 0;

protected:
    ~INerUIElementHost() = default;
};

// An image described by the window layer (a picture, a gradient, a theme part); the element
// model only shows its description in dumps.
class INerUIImageDesc {
public:
    virtual CStringW DumpText() const = 0;

protected:
    ~INerUIImageDesc() = default;
};

// The operations every element has. Their order is the element's table of virtual operations.
class INerUIElement : public INerReference {
public:
    virtual bool CalcPreferredSize(CNerUISize& size) = 0;
    virtual CNerUISize CalcMinSize() = 0;
    // Replaces the proposed size by the size the element takes within it; false when it cannot
    // say. Cached per proposed size until the sizes are refreshed.
    virtual bool GetCachedSize(CNerUISize& size) = 0;
    virtual CNerUIRect GetRect() = 0;
    virtual void SetRect(const CNerUIRect& rect, bool bApply) = 0;
    virtual void Invalidate() = 0;
    virtual bool IsShown() = 0;
    virtual INerUIContainer* GetContainer() = 0;
    virtual void Refresh(uint32_t flags) = 0;
    virtual INerUIElement* GetContentElement() = 0;
    virtual void SetVisible(bool bVisible) = 0;
    virtual bool IsVisible() = 0;
    virtual void SetEnabled(bool bEnabled) = 0;
    virtual bool IsEnabled() = 0;
    virtual INerUIElement* SetFocus() = 0;
    virtual INerUIElement* SetFocusEx(bool bUser, bool bUp, bool bForce) = 0;
    virtual bool HasFocus() = 0;
    virtual bool CanTakeFocus() = 0;
    virtual bool IsPushButton() = 0;
    virtual INerUIElement* NavigateFocus(int nKind) = 0;
    virtual INerUIElement* FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) = 0;
    virtual INerUIElement* GetFocusChild() = 0;
    virtual void OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) = 0;
    virtual void KillFocus(bool bUser) = 0;
    virtual void SetProperty(int id, const CNerUIVariant& value) = 0;
    virtual CNerUIVariant GetProperty(int id) = 0;
    virtual int32_t GetPropertyAs(int id) = 0;
    virtual void SetStyleSheet(CNerUIStyleSheet* pSheet) = 0;
    virtual void ApplyStyleRules() = 0;
    virtual void AddClass(const char* pszClass) = 0;
    virtual void OnCreated() = 0;
    virtual void SetTag(int32_t nTag) = 0;
    virtual int32_t GetTag() = 0;
    virtual void SetReadingOrder(int nMode) = 0;
    virtual void SetParentElement(INerUIElement* pParent) = 0;
    virtual void ClearParentElement() = 0;
    virtual INerUIElement* GetParentElement() = 0;
    virtual INerUIElement* HitTest(int32_t x, int32_t y) = 0;
    virtual bool GetTooltip(int32_t x, int32_t y, CStringW& sText, CNerRefPtr<INerUIElement>* ppPopup) = 0;
    virtual void OnRemoved() = 0;
    virtual bool OnEvent(CNerUIEvent& event) = 0;
    virtual INerUIElementNativeInterface* GetNativeInterface() = 0;
    virtual bool IsInitialized() = 0;
    virtual bool ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) = 0;
    virtual CNerUIVariant GetValue() = 0;
    virtual void SetValue(const CNerUIVariant& value) = 0;
    virtual void OnStyleApplied() = 0;
    virtual CNerUIVariant GetDefaultProperty(int id) = 0;
    virtual void Place(const CNerUIRect& rect, bool bApply) = 0;
    virtual void RequestRelayout() = 0;
    virtual bool NotifyHostFocus(INerUIElement* pElement, bool bUser) = 0;
    virtual void SetFocusChild(INerUIElement* pChild) = 0;
    // The pseudo classes in force: 'd' disabled, else 'p' pressed, 'h' hot or 'i' not hot, and
    // 'f' focused; families may add their own ('u' and 'o' of default buttons).
    virtual CStringA GetPseudoClasses() = 0;
    virtual CStringW DumpHtml() = 0;

protected:
    ~INerUIElement() = default;
};

// The child list of a container element.
class INerUIContainer {
public:
    virtual int GetCount() = 0;
    virtual INerUIElement* GetItem(int nIndex) = 0;
    virtual int Add(INerUIElement* pElement) = 0;
    // Inserts before nIndex (clamped to the count); the index it got, -1 for a null element.
    virtual int Insert(INerUIElement* pElement, int nIndex) = 0;
    virtual int IndexOf(INerUIElement* pElement) = 0;
    virtual bool Remove(INerUIElement* pElement) = 0;
    virtual void RemoveAll() = 0;
    virtual bool Exchange(INerUIElement* pFirst, INerUIElement* pSecond) = 0;
    virtual bool MoveItem(int nFrom, int nTo) = 0;

protected:
    ~INerUIContainer() = default;
};

class CNerUIElementBase : public CNerReferenceCountingT<CNerUIElementBase, INerUIElement> {
public:
    CNerUIElementBase();
    ~CNerUIElementBase() override;

    // ---- INerUIElement ----
    bool CalcPreferredSize(CNerUISize& size) override;
    CNerUISize CalcMinSize() override;
    bool GetCachedSize(CNerUISize& size) override;
    CNerUIRect GetRect() override { return m_rect; }
    void SetRect(const CNerUIRect& rect, bool bApply) override;
    void Invalidate() override;
    bool IsShown() override { return m_bRectSet && m_bRectApplied; }
    INerUIContainer* GetContainer() override { return nullptr; }
    void Refresh(uint32_t flags) override;
    INerUIElement* GetContentElement() override { return nullptr; }
    void SetVisible(bool bVisible) override { SetProperty(NerUIProp::Visible, bVisible); }
    bool IsVisible() override { return GetBoolProperty(NerUIProp::Visible); }
    void SetEnabled(bool bEnabled) override { SetProperty(NerUIProp::Enabled, bEnabled); }
    bool IsEnabled() override { return GetBoolProperty(NerUIProp::Enabled); }
    INerUIElement* SetFocus() override { return SetFocusEx(false, false, false); }
    INerUIElement* SetFocusEx(bool bUser, bool bUp, bool bForce) override;
    bool HasFocus() override { return m_bFocus; }
    bool CanTakeFocus() override;
    bool IsPushButton() override { return false; }
    INerUIElement* NavigateFocus(int nKind) override;
    INerUIElement* FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) override;
    INerUIElement* GetFocusChild() override { return m_pFocusChild; }
    void OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) override;
    void KillFocus(bool bUser) override;
    void SetProperty(int id, const CNerUIVariant& value) override;
    CNerUIVariant GetProperty(int id) override;
    int32_t GetPropertyAs(int id) override;
    void SetStyleSheet(CNerUIStyleSheet* pSheet) override;
    void ApplyStyleRules() override;
    void AddClass(const char* pszClass) override;
    void OnCreated() override;
    void SetTag(int32_t nTag) override { m_nTagValue = nTag; }
    int32_t GetTag() override { return m_nTagValue; }
    void SetReadingOrder(int nMode) override;
    void SetParentElement(INerUIElement* pParent) override { m_pParent = pParent; }
    void ClearParentElement() override { m_pParent = nullptr; }
    INerUIElement* GetParentElement() override { return m_pParent; }
    INerUIElement* HitTest(int32_t x, int32_t y) override;
    bool GetTooltip(int32_t x, int32_t y, CStringW& sText, CNerRefPtr<INerUIElement>* ppPopup) override;
    void OnRemoved() override;
    bool OnEvent(CNerUIEvent& event) override;
    INerUIElementNativeInterface* GetNativeInterface() override { return m_pNative; }
    bool IsInitialized() override { return m_bInitialized; }
    bool ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) override;
    CNerUIVariant GetValue() override;
    void SetValue(const CNerUIVariant& value) override;
    void OnStyleApplied() override;
    CNerUIVariant GetDefaultProperty(int id) override;
    void Place(const CNerUIRect& rect, bool bApply) override;
    void RequestRelayout() override;
    bool NotifyHostFocus(INerUIElement* pElement, bool bUser) override;
    void SetFocusChild(INerUIElement* pChild) override { m_pFocusChild = pChild; }
    CStringA GetPseudoClasses() override;
    CStringW DumpHtml() override { return DumpHtmlBase(); }

    // GetProperty(id).GetBool(), without a copy when the style in force holds the value.
    bool GetBoolProperty(int id) {
        const CNerUIVariant* p = m_effStyle.Find(id);
        return p != nullptr && !p->IsInherited() ? p->GetBool() : GetProperty(id).GetBool();
    }

    // ---- identity ----
    // The id is the control id and also the style class "__ID__" + decimal id.
    void SetID(int32_t nID);
    int32_t GetID() const { return m_nID; }
    void SetCommandID(int32_t nID) { m_nCommandID = nID; }
    int32_t GetCommandID() const { return m_nCommandID; }
    void SetTagText(const CStringW& sTag) { m_sTag = sTag; }
    const CStringW& GetTagText() const { return m_sTag; }
    void SetDelayInit(bool b) { m_bDelayInit = b; }
    bool GetDelayInit() const { return m_bDelayInit; }

    // ---- classes and styles ----
    // Adds and removes classes (narrow names, kept in the order added); restyles only when the
    // class list changed. Null lists are empty.
    void ChangeClasses(const char* const* ppAdd, int nAdd, const char* const* ppRemove, int nRemove);
    void RemoveClass(const char* pszClass);
    bool HasClass(const char* pszClass) const;
    const CNerList<CStringA>& GetClasses() const { return m_classes; }
    const CNerUIStyleRule& GetOwnStyle() const { return m_ownStyle; }
    const CNerUIStyleRule& GetEffectiveStyle() const { return m_effStyle; }
    CNerUIStyleSheet* GetStyleSheet() const { return m_pStyleSheet; }
    // Writes a value into the own and the effective table without style or change handling
    // (values the element's window side reads back, such as a selection).
    void SetRawProperty(int id, const CNerUIVariant& value);
    // The style key list: own keys, the level separator, the parent's keys, and so on up.
    void BuildStyleKeyList(CNerList<CStringA>& keys, const CNerList<int>* pChanged = nullptr);
    // Restyles since construction: tests and benchmarks count them.
    uint64_t GetRestyleCount() const { return m_nRestyleCount; }
    // Matches the rules again for this element and every element below it.
    void RestyleSubtree() { RestyleImpl(true, nullptr); }
    // Restyles after a change of the element's state (hot, pressed, focused, or a family's own
    // such as the default look): the element, and its descendants when a rule puts a
    // pseudo-class on an enclosing step.
    void RestyleForState();

    // The focus walk step of 1.113's leaves: FindNextFocus under its other name.
    INerUIElement* OnChildFocus(INerUIElement* pFrom, bool bForward, bool bSecond) {
        return FindNextFocus(pFrom, bForward, bSecond);
    }

    // ---- state ----
    bool IsHot() const { return m_bHot; }
    bool IsPressed() const { return m_bPressed; }
    void SetHost(INerUIElementHost* pHost) { m_pHost = pHost; }
    INerUIElementHost* GetHost();
    void SetNativeInterface(INerUIElementNativeInterface* pNative) { m_pNative = pNative; }
    // The window side let go of the element: it is no longer created on a host (the
    // counterpart of OnCreated).
    void OnDetachedFromHost() { m_bInitialized = false; }
    bool IsLayoutValid() const { return m_bLayoutValid; }
    // The font the element was last placed with still holds (no style applied since).
    bool IsFontResolved() const { return m_bFontResolved; }
    bool IsRectSet() const { return m_bRectSet; }
    int GetReadingOrder() const { return m_nReadingOrder; }
    // The reading order in force: right to left when 2, or 0 with the global switch set.
    bool IsRightToLeft() const;
    static void SetGlobalRightToLeft(bool b);
    // Not owned: the image must outlive the element or be cleared first.
    void SetBackgroundImage(INerUIImageDesc* pImage) { m_pBackgroundImage = pImage; }
    INerUIImageDesc* GetBackgroundImage() const { return m_pBackgroundImage; }
    // The mouse cursor over the element, a cursor image of the window layer; not owned: it
    // must outlive the element. Null leaves the cursor to the elements above and the window.
    void SetCursor(INerUIImageDesc* pCursor) { m_pCursor = pCursor; }
    INerUIImageDesc* GetCursor() const { return m_pCursor; }
    // The rectangle inside padding and insets; an edge that passes its opposite meets it at the
    // midpoint (a + b + 1) / 2.
    CNerUIRect GetContentRect();
    // The element's base level reads 0 when it holds no value and reports it.
    int32_t GetValueInt();

    // ---- events ----
    CNerUIEventList& Events() { return m_events; }
    // Raises an event of a category on this element (a zeroed record with the bubble flag).
    bool RaiseEvent(int32_t nType, bool bBubble);
    // The handler list setters; each takes a reference to the handler and returns the element.
    CNerUIElementBase* OnEvent(INerUIEventHandler* pHandler);
    CNerUIElementBase* AddEventHandler(int32_t nType, INerUISimpleHandler* pHandler);
    CNerUIElementBase* AddEventHandler(int32_t nType, INerUIEventHandler* pHandler);
    CNerUIElementBase* AddTooltipHandler(INerUITooltipHandler* pHandler, bool bCustomPopup);
    CNerUIElementBase* AddUndoHandler(INerUIUndoHandler* pHandler);
    void SetTooltipText(const CNerUITextID& text) { m_tooltip = text; }
    CNerUITextID& GetTooltipText() { return m_tooltip; }
    void SetHelpText(const CNerUITextID& text) { m_help = text; }
    CNerUITextID& GetHelpText() { return m_help; }

    // ---- fluent setters ----
    CNerUIElementBase* SetBorder() { return SetOne(NerUIProp::Border, true); }
    CNerUIElementBase* SetDefaultColours() { return SetOne(NerUIProp::DefaultColours, true); }
    CNerUIElementBase* SetProtected() { return SetOne(NerUIProp::Protected, true); }
    CNerUIElementBase* SetClosesWindow() { return SetOne(NerUIProp::ClosesWindow, 0); }
    CNerUIElementBase* SetWidth(int n);
    CNerUIElementBase* SetHeight(int n);
    CNerUIElementBase* SetSize(int w, int h);
    CNerUIElementBase* SetPadding(int left, int top, int right, int bottom);
    CNerUIElementBase* SetMinWidthChars(int n);
    CNerUIElementBase* SetMultiline() { return SetOne(NerUIProp::Multiline, true); }
    CNerUIElementBase* SetNoPreferredWidth() { return SetOne(NerUIProp::NoPreferredWidth, true); }
    // WordWrap true with the three ellipsis kinds false.
    CNerUIElementBase* SetWrapWords();
    // The cell stretches across the width: CellWidthLengthMode 2, CellWidthLengthValue 0.
    CNerUIElementBase* SetFillWidth();
    CNerUIElementBase* SetVisibleProp(bool b) { return SetOne(NerUIProp::Visible, b); }
    CNerUIElementBase* SetTooltip(const CNerUITextID& text) {
        SetTooltipText(text);
        return this;
    }
    // Binds a member without argument of an object to the click handlers.
    template <class C>
    CNerUIElementBase* OnClick(C* pObject, bool (C::*pfnMethod)()) {
        return AddEventHandler(NerUIEvent::Click, new CNerSimpleEventHandlerT<C>(pObject, pfnMethod));
    }

protected:
    // The content's own sizes, before padding, insets and the size properties. Leaves that
    // measure something override these; the base has no content.
    virtual CNerUISize CalcContentMinSize() { return CNerUISize(); }
    virtual bool CalcContentPreferredSize(CNerUISize& size) {
        size = CalcContentMinSize();
        return true;
    }
    // Lays the children out in the content rectangle; panes override it.
    virtual void LayoutChildren() {}
    // Panes drop their layout's grid here when their layout becomes invalid.
    virtual void OnLayoutInvalidated() {}
    // Called with the ids whose value in force changed, after a restyle or a property set.
    virtual void OnPropertiesChanged(const CNerList<int>& ids);

    CStringW DumpHtmlBase();
    // A class given at construction: no restyle, since nothing can be attached yet.
    void AddClassQuiet(const char* pszClass) { m_classes.AddTail(CStringA(pszClass)); }
    // The push-button family's answers to NavigateFocus (kinds 3 and 4 find Default buttons).
    INerUIElement* NavigateFocusAsPushButton(int nKind);
    CNerUISize ContentToBorderBox(CNerUISize size);
    CNerUIElementBase* SetOne(int id, const CNerUIVariant& v) {
        SetProperty(id, v);
        return this;
    }
    // Tells the children that values they take inherited changed, and re-asks the dependency
    // test of every descendant when a sheet's enclosing rules depend on a changed id.
    void PropagateChange(const CNerList<int>& ids);
    void EffectiveChanged(const CNerList<int>& ids, bool bAskDependencies);
    bool AskDependencies(const CNerList<int>& ids);
    void RestyleImpl(bool bSubtree, const CNerList<int>* pParentChanged);
    void ComputeStyle(CNerUIStyleRule& out);
    void PropagateDown(const CNerList<int>& inheritedIds, const CNerList<int>& depIds, bool bAsk);
    bool TakesInherited(int id);
    bool SubtreeNamesEnclosing(const CNerList<CStringA>& keys);
    template <class F>
    void ForEachChild(F&& f) {
        if (INerUIContainer* pContainer = GetContainer()) {
            for (int i = 0; i < pContainer->GetCount(); ++i) {
                if (INerUIElement* pChild = pContainer->GetItem(i))
                    f(pChild);
            }
        }
        if (INerUIElement* pContent = GetContentElement())
            f(pContent);
    }

    CStringW m_sTag;
    int32_t m_nID = 0;
    int32_t m_nCommandID = 0;
    int32_t m_nTagValue = 0;
    bool m_bRectSet = false;
    bool m_bRectApplied = false;
    CNerUIRect m_rect;
    bool m_bDelayInit = false;
    CNerList<CStringA> m_classes;
    CNerUIStyleRule m_ownStyle;
    CNerUIStyleRule m_effStyle;
    CNerUIEventList m_events;
    CNerUITextID m_tooltip;
    CNerUITextID m_help;
    INerUIImageDesc* m_pBackgroundImage = nullptr;
    INerUIImageDesc* m_pCursor = nullptr;

    INerUIElement* m_pParent = nullptr;
    INerUIElement* m_pFocusChild = nullptr;
    bool m_bFocus = false;
    bool m_bHot = false;
    bool m_bPressed = false;
    CNerUIStyleSheet* m_pStyleSheet = nullptr;
    INerUIElementHost* m_pHost = nullptr;
    INerUIElementNativeInterface* m_pNative = nullptr;
    bool m_bInitialized = false;
    bool m_bLayoutValid = false;
    bool m_bFontResolved = false;
    int m_nReadingOrder = 0;

    bool m_bMinValid = false;
    CNerUISize m_minSize;
    bool m_bPrefValid = false;
    bool m_bHasPref = false;
    CNerUISize m_prefSize;
    CNerMap<uint64_t, CNerUISize> m_sizeCache;

    uint64_t m_nRestyleCount = 0;
    int m_nStyleDepth = 0;
};

// Grows whenever some element's cached sizes are dropped: a layout that measured its children at
// one value may keep their measures while the value stays the same.
uint64_t NerUISizeGeneration();

// The named setters of the file views; each returns the element.
CNerUIElementBase* NerUISetVisibleProp(CNerUIElementBase* pElement, bool b);
CNerUIElementBase* NerUISetEnabledProp(CNerUIElementBase* pElement, bool b);
CNerUIElementBase* NerUISetVScroll(CNerUIElementBase* pElement);
// CellVerticalFill false, then CellVerticalAlign 1.
CNerUIElementBase* NerUICenterVertically(CNerUIElementBase* pElement);
CNerUIElementBase* NerUISetTooltip(CNerUIElementBase* pElement, const CNerUITextID& text);

// The focus step of Tab (bTab) and the arrow keys: the next element after the focus element in
// the direction, which gets the focus as the user's; without a focus element the root's first
// or last. Tab wraps to the root's first or last element, arrows do not. The element that got
// the focus, or null.
INerUIElement* NerUIMoveFocus(INerUIElement* pRoot, INerUIElement* pFocus, bool bForward, bool bTab);

// The base of an element's style: what every element shows before any sheet (Visible and
// Enabled true).
const CNerUIStyleRule& NerUIBaseStyle();
// The element behind an interface pointer when it is one of this toolkit's, else null.
CNerUIElementBase* NerUIElementBaseOf(INerUIElement* p);

} // namespace NER

using NER::CNerUIElementBase;
using NER::INerUIContainer;
using NER::INerUIElement;
using NER::INerUIElementHost;
using NER::INerUIElementNativeInterface;
using NER::INerUIImageDesc;
using NER::NerUIBaseStyle;
using NER::NerUICenterVertically;
using NER::NerUIElementBaseOf;
using NER::NerUIMoveFocus;
using NER::NerUISetEnabledProp;
using NER::NerUISetTooltip;
using NER::NerUISetVisibleProp;
using NER::NerUISetVScroll;
using NER::NerUISizeGeneration;
namespace NerUIRefresh = NER::NerUIRefresh;
namespace NerUIFocus = NER::NerUIFocus;
