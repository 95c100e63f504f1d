// Mouse input of an element host: the mouse branches of the host's message filter, the button
// dispatch behind the private messages 4031 to 4037, the tracking of hover, leave and capture
// behind message 4040, WM_SETCURSOR, the capture's own moves and the 300 ms hover poll, the
// context-menu request, and the wheel sent on to the scrollable window under the cursor.
//
// Button presses and releases are taken out of the thread's queue by the filter, offered at
// once to the element under the cursor (the pre-dispatch, which may swallow the message so the
// child control never sees it) and posted back to the host, whose dispatch walks from the
// deepest element under the cursor up its ancestors until one handles the event, then serves
// every capturing element. The tracking sends enter, move and leave, the drag begin once a
// press has been dragged SM_CXDRAG or SM_CYDRAG away, and keeps the hover poll armed while
// anything is hovered, so a cursor that left the window unseen still makes everything leave.
//
// A left release anywhere in the host, and the mouse leaving the host, end the gesture: every
// pending press of the tree is dropped then (capturing elements keep theirs while the mouse is
// only outside, since they are served the release wherever it happens).
//
// Elements are held referenced while they are in the hover and capture sets and while an event
// is handed to them, so handlers may take them out of the tree.
//
// Threads: the UI thread that owns the host window. The dispatch count guards against nested
// message loops of handlers, not against other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"

namespace NER {

class CNerUIElementPopupWindowImpl;

// The conversions of the mouse: a screen point into an element's own coordinates (the window
// its rectangle is placed in, then the rectangle's top left) and back. hWndFallback stands for
// the element's window while its window side has none yet.
POINT NerUIScreenToElement(INerUIElement* pElement, POINT pt, HWND hWndFallback);
POINT NerUIElementToScreen(INerUIElement* pElement, POINT pt, HWND hWndFallback);
// Backed by a window of its own (a control or a window-backed pane).
bool NerUIHasOwnWindow(INerUIElement* pElement);
// The hit test of a window-backed pane, which places its content inside its own window: the
// pane's own test, then the content asked with the point made relative to the content (the
// rectangle's top left, the insets, and the padding and enlargement scaled by the pane's scale).
INerUIElement* NerUIHitTestWindowBacked(INerUIElement* pPane, INerUIElement* pContent, int32_t x, int32_t y);
// The window a wheel message goes to: the innermost window under the screen point inside
// hWndHost that has a scroll bar style, searched from the innermost visible child up to the host;
// null when the point is outside the host's client area or no such window exists.
HWND NerUIFindWheelTarget(HWND hWndHost, POINT ptScreen);
// Ends every pending left press in the tree below pRoot (pKeep, when given, keeps its own).
void NerUIDropPendingPresses(INerUIElement* pRoot, const std::map<INerUIElement*, bool>* pKeep);

class CNerUIHostMouse {
public:
    explicit CNerUIHostMouse(CNerUIElementPopupWindowImpl* pHost) : m_pHost(pHost) {}
    CNerUIHostMouse(const CNerUIHostMouse&) = delete;
    CNerUIHostMouse& operator=(const CNerUIHostMouse&) = delete;

    // The mouse branches of the message filter: true when the message is one of theirs, with
    // the filter's answer in bAnswer (TRUE swallows the message).
    bool Filter(MSG* pMsg, BOOL& bAnswer);
    // The host's mouse messages; TRUE when handled, with the result.
    BOOL ProcessMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

    // Button 1 left, 2 middle, 3 right; the point in client coordinates, in screen coordinates
    // when pData (a drag record) is given. True when an element handled the event.
    bool DispatchMouseButton(uint32_t nButton, POINT pt, bool bDown, bool bDoubleClick, void* pData);
    // A null point reads the cursor. True when an element's cursor was set.
    bool TrackMouse(bool bQueryCursor, bool bQueryTooltip, const POINT* pScreen, void* pData);
    // The synchronous offer of a button message to the element under the point (client
    // coordinates): true swallows the message.
    bool PreDispatchMouseButton(UINT uMsg, POINT ptClient);
    // Leave (or drag leave) to everything hovered; the hover set ends empty.
    void LeaveAllHovered(POINT ptScreen, bool bDrag);
    // The window is going: the capture released, the sets emptied, no event sent.
    void OnDestroy(HWND hWnd);

    bool IsHovered(INerUIElement* p) const { return m_hovered.count(p) != 0; }
    bool IsCapturing(INerUIElement* p) const { return m_capturing.count(p) != 0; }
    size_t GetHoveredCount() const { return m_hovered.size(); }
    size_t GetCapturingCount() const { return m_capturing.size(); }
    INerUIElement* GetPressedElement() const { return m_pPressed.p; }
    // The element whose tooltip the last tracking pass found, for the tooltips.
    INerUIElement* GetTooltipElement() const { return m_pTooltipElement.p; }
    bool IsDispatching() const { return m_nMouseDispatch.load() != 0; }

private:
    struct CEntry {
        CNerRefPtr<INerUIElement> p;
        bool bMark = false;
    };
    using CSet = std::map<INerUIElement*, CEntry>;

    INerUIElement* Root() const;
    HWND HostWindow() const;
    bool HasTree() const;
    bool IsInHost(HWND h) const;
    bool IsAssociated(HWND h) const;
    // The capture flag an element answered: added and marked, or taken out.
    void UpdateCapture(INerUIElement* p, const CNerUIEvent& ev, bool bWasCapturing);
    // Each capturing element not reached by the pass gets the event again at its own position.
    bool ServeCapturing(const CNerUIEvent& model, POINT ptScreen);
    // SetCapture or ReleaseCapture when the capture set became non-empty or empty.
    void SyncWindowCapture(bool bWasEmpty);
    void DragBegin(POINT ptScreen);
    void LeavePass(POINT ptScreen, bool bHavePoint, bool bDrag, void* pData);
    void DropPendingPresses(bool bKeepCapturing);
    bool OnContextMenu(WPARAM wParam, LPARAM lParam);
    void OnHoverPoll(HWND hWnd);

    CNerUIElementPopupWindowImpl* m_pHost;
    CSet m_hovered;
    CSet m_capturing;
    CNerRefPtr<INerUIElement> m_pPressed;
    CNerUIEvent m_pressEvent;
    CNerRefPtr<INerUIElement> m_pTooltipElement;
    std::atomic<int32_t> m_nMouseDispatch{0};
};

} // namespace NER

using NER::CNerUIHostMouse;
using NER::NerUIDropPendingPresses;
using NER::NerUIElementToScreen;
using NER::NerUIFindWheelTarget;
using NER::NerUIHasOwnWindow;
using NER::NerUIHitTestWindowBacked;
using NER::NerUIScreenToElement;
