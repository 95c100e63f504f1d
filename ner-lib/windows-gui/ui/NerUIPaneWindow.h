// Window-backed and scrollable panes: an element of its parent's tree that owns a child window,
// and that child window is itself an element host whose single root is the pane's content.
//
//   - CNerUIWindowElementBase is the window side of elements with a window of their own: the
//     window handle (null until made) and the painting flags of the family.
//   - CNerUIPaneWindow is the element, its own window and the host part of that window in one
//     object. What the pane receives as an element it passes on to its content (created,
//     style rules, inherited properties, sizes), so that the content behaves as if it hung
//     directly below the pane; the content's parent link is the pane for focus and commands.
//     While the pane is created, 4025, 4029 and 4030 from inside are sent on unchanged to the
//     window of the pane's own host, so a closing element inside a pane closes the top window.
//   - CNerUIScrollablePaneWindow lays the content out larger than its window when it asks for
//     more room, and scrolls it (bars, wheel and the scroll keys) by moving the content's
//     rectangle to minus the offset. Elements wanting to be seen are collected and scrolled to
//     once, to the union of their rectangles, after each layout.
//   - CNerUITablePaneWnd hosts a windowless table pane (m_pPane) made at construction; a child
//     that takes the focus while wholly outside the window is scrolled into view.
//
// Threads: the UI thread that owns the windows.
#pragma once

#include <vector>

#include "portable/ui/ner-ui-container.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/atl/atl-scroll.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerWindowImpl.h"

namespace NER {

// Properties of the pane that reserve room for a bar in the preferred size: 45 a vertical
// bar's width, 44 a horizontal bar's height.
constexpr int kNerUIPropReserveHScrollBar = 44;
constexpr int kNerUIPropReserveVScrollBar = 45;

class CNerUIWindowElementBase : public CNerUIElementNativeBase {
public:
    CNerUIWindowElementBase(CNerUIElementBase* pElement, INerUINativeSource* pSource)
        : CNerUIElementNativeBase(pElement, pSource) {}

    HWND GetOwnWindow() override { return m_hElementWindow; }
    // The element rule has run; the window follows.
    void SyncEnabled(bool bEnabled);
    // The handle goes first, then (when asked and there was one) the window.
    virtual void DestroyNativeWindow(bool bDestroy);
    void ResolveTransparency(CNerUIPaintContext& ctx) override;
    // The window level of the dump around the plain family's level
    // (windows-gui/ui-dump/NerUIWindowDump.cpp).
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

    int m_nDlgItemID = -1;
    HWND m_hWndToAttach = nullptr;
    HWND m_hElementWindow = nullptr;
    int m_nControlID = -1;
    // The own window paints an opaque background; the element keeps the default colours.
    bool m_bOpaqueOwnBackground = true;
    bool m_bDefaultColours = false;
};

class CNerUIPaneWindow : public CNerUIElementBase,
                         public CNerUIWindowElementBase,
                         public CNerUIElementHostWindowImpl,
                         public CNerWindowImpl<CNerUIPaneWindow> {
public:
    // The content becomes the root of the pane's host part (the pane takes a reference).
    explicit CNerUIPaneWindow(INerUIElement* pContent = nullptr, const char16_t* pszText = nullptr);
    ~CNerUIPaneWindow() override;

    using CNerUIElementBase::AddRef;
    using CNerUIElementBase::Release;

    INerUIElement* GetContent() const { return m_pElement.p; }
    void SetContent(INerUIElement* pContent);

    // ---- INerUIElement ----
    bool CalcPreferredSize(CNerUISize& size) override;
    CNerUISize CalcMinSize() override;
    void SetRect(const CNerUIRect& rect, bool bApply) override;
    void SetEnabled(bool bEnabled) override;
    void OnCreated() override;
    void ApplyStyleRules() override;
    void SetReadingOrder(int nMode) override;
    void Place(const CNerUIRect& rect, bool bApply) override;
    bool NotifyHostFocus(INerUIElement* pElement, bool bUser) override;
    // The point goes on into the content, made relative to it: the elements inside the pane
    // get the mouse input of the tree's host like every other element.
    INerUIElement* HitTest(int32_t x, int32_t y) override;
    void SetFocusChild(INerUIElement* pChild) override { CNerUIElementBase::SetFocusChild(pChild); }
    using CNerUIElementBase::RequestRelayout;

    // ---- the window side ----
    bool CreateNativeWindow(HWND hWndHost) override;
    bool CompleteAttach(HWND) override { return true; }
    void Detach() override;
    bool ReflectMessage(const MSG&, bool&, bool&, LRESULT&) override { return false; }
    HWND GetOwnWindow() override { return m_hElementWindow; }
    // The pane's window level and, below it, the whole dump of its content
    // (windows-gui/ui-dump/NerUIWindowDump.cpp).
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;
    // Takes the pane off its host: the content leaves the own window, the window goes.
    void DetachFromHost(bool bKeepWindow);
    // The group-box frame drawn around the pane paints with the pane's background.
    bool PreparePaint(CNerUIPaintContext& ctx, bool bForceTransparent, const RECT& rc, HWND hWnd) override;

    // ---- the host part ----
    const MSG* GetCurrentMessage() override { return m_pCurrentMsg; }
    void RequestRelayout(INerUIElement* pRoot) override;
    bool IsHostShown() override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // Cleared by 4028 so the accessibility part builds the pane's list again.
    bool m_bAccessibleListBuilt = false;

protected:
    void LayoutChildren() override;
    // The own window's host-part levels after the pane's steps 1 and 2.
    BOOL PaneMessages(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    // The window of the tree's root host (the one that shows tooltips).
    HWND RootHostWindow();
    bool IsShownWithAncestors();
    // The content is a table pane with a group-box title.
    bool DrawsGroupFrame();

    CStringW m_sText;
    bool m_bHasText = false;
    bool m_bContentCreated = false;
    bool m_bSizedDuringMove = false;
    bool m_bWasShown = false;

    struct COwnerRef : INerReference {
        LONG AddRef() override { return static_cast<LONG>(m_pane->CNerUIElementBase::AddRef()); }
        LONG Release() override { return static_cast<LONG>(m_pane->CNerUIElementBase::Release()); }
        CNerUIPaneWindow* m_pane = nullptr;
    };
    COwnerRef m_ownerRef;
};

class CNerUIScrollablePaneWindow : public CNerUIPaneWindow,
                                   public WTL::CScrollImpl<CNerUIScrollablePaneWindow> {
public:
    explicit CNerUIScrollablePaneWindow(INerUIElement* pContent = nullptr, const char16_t* pszText = nullptr)
        : CNerUIPaneWindow(pContent, pszText) {}
    ~CNerUIScrollablePaneWindow() override;

    void LayoutClient(const RECT& rc) override;
    void SetRootRect(const RECT& rc) override;
    // Asked with no limit on the height, a pane that scrolls up and down answers its minimum:
    // it scrolls its content instead of asking for its height.
    bool GetCachedSize(CNerUISize& size) override;

    // ---- the scroll steps over CScrollImpl ----
    int ScrollWindowEx(int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                       UINT flags);
    bool AdjustScrollOffset(int& x, int& y);
    void DoPaint(HDC) {}

    // Shows the rectangle (client coordinates) by the smallest scroll.
    void EnsureVisible(const RECT& rc);
    // Keeps the element until the next flush; a placed and shown pane flushes at once.
    void ScrollIntoViewLater(INerUIElement* pElement);
    POINT GetOffset() const { return m_ptOffset; }
    SIZE GetContentSize() const { return m_sizeAll; }
    SIZE GetClientSize() const { return m_sizeClient; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

protected:
    void UpdateScrollSize(SIZE sizeClient);
    // The content size for a client size; the client size becomes what is left beside the bars.
    SIZE ContentSizeFor(SIZE& sizeClient);
    // True for a pane whose content is laid out as high as it asks at the width, at least the
    // client's height: a row of it that fills then keeps what its content needs there and the
    // pane scrolls, where a measure within the client's height gave that row less.
    virtual bool LaysOutTheWholeHeight() const { return false; }
    void FlushScrollIntoView();
    // Moves the content's rectangle by (dx, dy).
    void MoveContent(int dx, int dy);
    bool ScrollKey(UINT vk);

    std::vector<CNerRefPtr<INerUIElement>> m_pending;
    std::vector<CNerUIRect> m_pendingRects;
};

class CNerUITablePaneWnd : public CNerUIScrollablePaneWindow {
public:
    CNerUITablePaneWnd();
    ~CNerUITablePaneWnd() override;

    CNerUITablePane* GetPane() const;
    CNerUITableLayout& GetTableLayout() { return GetPane()->GetTableLayout(); }
    CNerUITableBuilder& GetTableBuilder() { return GetPane()->GetTableBuilder(); }
    // The fixed width of a column.
    CNerUITablePaneWnd* SetColumnWidth(int nColumn, int nWidth);
    // HScroll and VScroll true.
    CNerUITablePaneWnd* EnableScrolling();
    CNerUITablePaneWnd* SetHelpText(const CNerUITextID& text);
    // The group-box title is the inner pane's (its captioned frame draws inside the window).
    CNerUITablePaneWnd* SetGroupTitle(const CStringW& sTitle);
    bool HasGroupTitle() const { return GetPane()->HasGroupTitle(); }

    // Handlers of the kind-10 event (the own window exists).
    CNerUITablePaneWnd* AddCreatedHandler(INerUISimpleHandler* pHandler) {
        m_created.Add(CNerRefPtr<INerUISimpleHandler>(pHandler));
        return this;
    }
    bool CreateNativeWindow(HWND hWndHost) override;
    void OnCreated() override;

    void OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) override;
    bool RemoveElement(INerUIElement* pElement);
    void RemoveAllElements();

protected:
    CNerUITablePane* m_pPane;
    CNerHandlerList m_created;
    bool m_bCreatedPending = false;
};

} // namespace NER

using NER::CNerUIPaneWindow;
using NER::CNerUIScrollablePaneWindow;
using NER::CNerUITablePaneWnd;
using NER::CNerUIWindowElementBase;
