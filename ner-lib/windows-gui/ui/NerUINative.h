// The window side of toolkit elements: the native interface and its plain family.
//
// INerUINativeInterface extends the element model's window side with what a host window asks of
// an element: attaching it to the host's window (the host window, the tooltip control, the undo
// queue and the reading direction), taking it off again, answering a control's colour request
// and a reflected command or notification, and its own window (none for plain elements).
//
// CNerUIElementNativeBase is the plain family: an element without a window of its own. Attach
// stores what the host hands down, adds the close-the-window click handler of an element with
// the ClosesWindow property on its first attach, raises the attaching and attached events, and
// runs the two family steps: CreateNativeWindow (nothing for plain elements) and
// CompleteAttach, which for an element with children attaches every child in order (the
// first failure ends the walk, later children stay detached). A reflected message is offered
// to the visible children of a pane, as a windowless pane does.
//
// An element class of the window layer derives from CNerUIElementNativeBase beside its element
// base and names itself as its native side; a host gives every element of its tree that has no
// window side a plain one of its own (INerUINativeSource), kept for the element's life in the
// host.
//
// Threads: the UI thread of the host window.
#pragma once

#include <memory>

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-undo.h"
#include "windows-gui/ui/NerUIPaint.h"

namespace NER {

// Where the attach walk gets the window side of an element that has none.
class CNerUIElementNativeBase;
class CNerUIAccessibleBase;
class INerUINativeSource {
public:
    virtual CNerUIElementNativeBase* NativeFor(INerUIElement* pElement) = 0;

protected:
    ~INerUINativeSource() = default;
};

// The private message an attached element sends its host to close it with a result.
constexpr UINT kNerUIMsgCloseWithResult = 4025;
// Sent to the host when an element was attached under an attached parent.
constexpr UINT kNerUIMsgChildrenChanged = 4028;

class INerUINativeInterface : public INerUIElementNativeInterface {
public:
    virtual bool Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo, int nDirection) = 0;
    // The tree releases its window side (the element can be attached again later).
    virtual void Detach() = 0;
    // A child control's colour request, with the colours the tree above resolved in ctx (whose
    // DC is the control's): true when the element answered, with the brush, which may be null
    // and then leaves the control its own colours.
    virtual bool HandleControlColor(const CNerUIPaintContext& ctx, UINT uMsg, HWND hWndControl,
                                    HBRUSH& hBrush) = 0;
    // A command, notification or scroll message of a child control: true when the element
    // answered; claimed when it is the element's own control, with a result when resultValid.
    virtual bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) = 0;
    virtual HWND GetOwnWindow() = 0;
    virtual HWND GetHostWindow() = 0;

    // ---- focus and keys (NerUIFocus.cpp) ----
    // The element of this subtree that owns the window (or an ancestor window of it), with the
    // owner's HandleChildWindows in bHandleChildWindows; null when none does.
    virtual INerUIElement* FindElementByWindow(HWND hWnd, bool& bHandleChildWindows) = 0;
    // Whether the focused element keeps the key for itself (its control or its own handler)
    // rather than letting the host navigate or click with it.
    virtual bool WantsKey(UINT vk) = 0;
    // Shows or drops the default-button look; only push buttons and custom buttons have one.
    virtual void SetDefaultLook(bool bOn) = 0;
    // The flag that lets a focused element draw its focus rectangle; true when it changed.
    virtual bool SetFocusCues(bool bOn) = 0;

protected:
    ~INerUINativeInterface() = default;
};

class CNerUIElementNativeBase : public INerUINativeInterface {
public:
    CNerUIElementNativeBase(CNerUIElementBase* pElement, INerUINativeSource* pSource)
        : m_pNativeElement(pElement), m_pSource(pSource) {}
    virtual ~CNerUIElementNativeBase() { DisconnectAccessible(false); }
    CNerUIElementNativeBase(const CNerUIElementNativeBase&) = delete;
    CNerUIElementNativeBase& operator=(const CNerUIElementNativeBase&) = delete;

    // ---- INerUIElementNativeInterface ----
    void InvalidateOwnArea() override;
    // The move invalidation: what changed between the stored and the new rectangle.
    void Place(const CNerUIRect& rect, bool bApply) override;
    bool IsNativelyInitialized() override { return m_bAttached; }
    void RefreshRepaint(uint32_t flags) override;
    bool IsRepaintPending() override { return m_bRepaintPending; }

    // ---- INerUINativeInterface ----
    bool Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo, int nDirection) override;
    void Detach() override;
    // Elements without a window of their own have no control to answer for.
    bool HandleControlColor(const CNerUIPaintContext& ctx, UINT, HWND hWndControl, HBRUSH& hBrush) override {
        return AnswerControlColor(ctx, hWndControl, hBrush);
    }
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override;
    HWND GetOwnWindow() override { return nullptr; }
    HWND GetHostWindow() override { return m_hWndHost; }
    // ---- focus and keys (NerUIFocus.cpp) ----
    // Plain form: the own window or one below it names this element; containers ask their
    // children, an element carrying one hosted element asks it.
    INerUIElement* FindElementByWindow(HWND hWnd, bool& bHandleChildWindows) override;
    // Return and Space unless ClickOnSpaceAndReturn, the arrows when WantArrows, every other key.
    bool WantsKey(UINT vk) override;
    void SetDefaultLook(bool) override {}
    bool SetFocusCues(bool bOn) override;
    // The element focus is here and the Windows focus is not on the element's focus window.
    bool IsFocusStale() override;
    bool HasFocusCues() const { return m_bFocusCues; }
    // The window that holds the Windows focus while the element has the element focus: its own
    // window, else the host window.
    HWND GetFocusWindow();

    // The family steps of the attach.
    virtual bool CreateNativeWindow(HWND) { return true; }
    virtual bool CompleteAttach(HWND hWndHost);

    // ---- painting (NerUIElementPaint.cpp) ----
    // Paints the element for the context's pass: true when it is finished for the pass (in
    // the opaque pass painted and excluded), false when a background must come first.
    virtual bool Paint(CNerUIPaintContext& ctx);
    // Makes sure the context carries a text colour, a background colour and a brush.
    virtual bool ResolveColors(CNerUIPaintContext& ctx, bool bForceTransparent);
    // Writes the element's background description and text colour into the context; false
    // when the brightness test of a background image failed.
    virtual bool PreparePaint(CNerUIPaintContext& ctx, bool bForceTransparent, const RECT& rc, HWND hWnd);
    virtual bool DrawBackground(CNerUIPaintContext& ctx);
    virtual bool DrawContent(CNerUIPaintContext& ctx);
    virtual void DrawFocus(CNerUIPaintContext& ctx);
    virtual void ResolveTransparency(CNerUIPaintContext& ctx);
    // The background tests: repaints whole on any size change; the background keeps its
    // place when the element grows (a colour, none, or a tiled image); covers the element;
    // exists.
    virtual bool RepaintsOnResize();
    virtual bool BackgroundStaysOnResize();
    virtual bool IsBackgroundOpaque();
    virtual bool HasOwnBackground();
    // Whether the content follows the width or the height (word wrapping).
    virtual bool ContentDependsOnWidth() { return false; }
    virtual bool ContentDependsOnHeight() { return false; }
    // The opaque pass's content already filled the background (text draws both at once).
    virtual bool ContentPaintsBackground() { return false; }
    // The background image (null for none).
    virtual INerUIPaintImage* GetBackgroundPaintImage();
    // Moves and sizes the element's own window.
    virtual void PositionWindow(const CNerUIRect& rect);
    // The window-layer slot no family implements: reports and answers 0.
    int NotImplementedWin();
    // The element font, fixed by each placement until the next style change.
    HFONT GetFont();
    // A colour request for the own window or one below it, over the colours inherited in ctx
    // (its DC is the control's): true when answered, with the brush (which may be the null
    // brush) to give the control.
    bool AnswerControlColor(const CNerUIPaintContext& ctx, HWND hWndControl, HBRUSH& hBrush);
    // The element leaves its control Windows' own colours.
    virtual bool KeepsWindowsColours() {
        return m_pNativeElement->GetBoolProperty(NerUIProp::DefaultColours);
    }

    void SetDoubleBuffer(bool b) { m_bDoubleBuffer = b; }
    bool GetDoubleBuffer() const { return m_bDoubleBuffer; }
    void SetTransparencyMode(int n) { m_nTransparencyMode = n; }
    int GetTransparencyKind() const { return m_nTransparencyKind; }
    // A captioned group frame around the pane's children (null switches it off).
    void SetPaneFrame(std::unique_ptr<CNerUIPaneFrame> pFrame);
    CNerUIPaneFrame* GetPaneFrame() const { return m_pFrame.get(); }
    RECT GetPaintRect() const;
    bool NeedsPaint(const CNerUIPaintContext& ctx) const;
    void ExcludeSelf(HDC hdc) const;
    CNerUIElementNativeBase* GetParentNative() const;

    HWND GetTooltipWindow() const { return m_hWndTooltip; }
    CNerUIUndoQueue* GetUndoQueue() const { return m_pUndo; }
    int GetLayoutDirection() const { return m_nDirection; }
    bool IsEffectiveRightToLeft() const { return m_nEffectiveDirection == 2; }
    CNerUIElementBase* GetNativeElement() const { return m_pNativeElement; }
    void SetNativeSource(INerUINativeSource* pSource) { m_pSource = pSource; }
    INerUINativeSource* GetNativeSource() const { return m_pSource; }

    // ---- accessibility (NerUIAccessible.cpp) ----
    // The element's provider, made with bCreate when there is none; null when none is made.
    CNerUIAccessibleBase* GetAccessibleProvider(bool bCreate);
    // Lets the provider go: on a detach (bDetach) its clients are disconnected from the tree.
    void DisconnectAccessible(bool bDetach);

protected:
    // The plain opaque and overlay passes shared by the families.
    bool PaintPlain(CNerUIPaintContext& ctx);
    // The background pass: ancestors first up to the first opaque one.
    bool PaintBackgroundChain(CNerUIPaintContext& ctx);
    bool PaintChildren(CNerUIPaintContext& ctx);
    void InvalidateRectInHost(const RECT& rc);
    // What changed between the stored and the new rectangle, invalidated in the host.
    void InvalidateMove(const CNerUIRect& rect, bool bApply);
    void PlaceWindow(const CNerUIRect& rect, bool bApply);

public:
    // The plain family's dump level (windows-gui/ui-dump/NerUINativeDump.cpp) around the
    // element's base level, which the element class hands in.
    CStringW DumpHtmlNative(const CStringW& sBaseLevel) const;
    // The levels of the element's family around its base level: each family nests the levels
    // of the families below it by qualified calls, so each is present once.
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override { return DumpHtmlNative(sBaseLevel); }

    // Drawing settings of the family; the dump shows those that are not at their defaults
    // (a transparency mode other than 0, so the default mode 1 shows).
    bool m_bTransparent = false;
    bool m_bDoubleBuffer = false;
    int m_nTransparencyMode = 1;
    // Repaint the whole element when its height (V) or its width (H) changes.
    bool m_bVRedraw = false;
    bool m_bHRedraw = false;

    // The click logic (NerUIClick.h): the element raises clicks from left presses and
    // releases (families whose clicks come from their control clear it), and a left press on
    // it or on a descendant that left the press alone awaits its release.
    bool m_bClickOnMouse = true;
    bool m_bMousePressed = false;
    // The element's own OnEvent runs the click logic (so the host's delivery does not again).
    bool m_bRunsClickLogic = false;

protected:
    int m_nTransparencyKind = 0;
    bool m_bFocusCues = true;
    bool m_bRepaintPending = false;
    HFONT m_hFont = nullptr;
    bool m_bFontSent = false;
    std::unique_ptr<CNerUIPaneFrame> m_pFrame;

private:
    bool OnClosesWindowClick();

    CNerUIElementBase* m_pNativeElement;
    INerUINativeSource* m_pSource;
    HWND m_hWndHost = nullptr;
    HWND m_hWndTooltip = nullptr;
    CNerUIUndoQueue* m_pUndo = nullptr;
    int m_nDirection = 0;
    int m_nEffectiveDirection = 1;
    bool m_bAttached = false;
    bool m_bFirstAttachDone = false;
    CNerUIAccessibleBase* m_pAccessible = nullptr;
};

// The window side of an element when it is one of this layer's, else null.
INerUINativeInterface* NerUINativeOf(INerUIElement* pElement);
CNerUIElementNativeBase* NerUINativeBaseOf(INerUIElement* pElement);
// The window side of a child: its own, else the one the source makes for it (null without).
INerUINativeInterface* NerUIChildNative(INerUIElement* pChild, INerUINativeSource* pSource);
// The control window a reflected message is about: the focused window of WM_SETFOCUS, the
// sender of WM_NOTIFY (none for a button's hot-item change), lParam of WM_COMMAND and the
// scroll messages; null for any other message.
HWND NerUIReflectTarget(const MSG& msg);
// Offers a reflected message to the visible children in order: the child that answered true,
// null when none did.
INerUIElement* NerUIReflectToVisibleChildren(INerUIContainer* pContainer, const MSG& msg, bool& bClaimed,
                                             bool& bResultValid, LRESULT& lResult);

// Where elements get their background image: the resource cache's image of the element's
// background properties, unless a resolver is set in its place (tests give their own images).
using NerUIBackgroundImageResolver = INerUIPaintImage* (*)(CNerUIElementBase* pElement);
void NerUISetBackgroundImageResolver(NerUIBackgroundImageResolver pfn);

// The host invalidation of an element's rectangle: erase asked, empty rectangles skipped.
void NerUIInvalidateElementRect(CNerUIElementNativeBase* pElement, const RECT& rc);
// The accessibility event of an element: its own window, else the host, with its position
// among its parent's children as the child id.
void NerUINotifyAccessibleEvent(CNerUIElementNativeBase* pElement, DWORD event);
// Standard dialogs made from a template: window class "#32770".
bool NerUIIsDialogWindow(HWND hWnd);

} // namespace NER

using NER::CNerUIElementNativeBase;
using NER::INerUINativeInterface;
using NER::INerUINativeSource;
using NER::NerUIBackgroundImageResolver;
using NER::NerUIChildNative;
using NER::NerUIInvalidateElementRect;
using NER::NerUIIsDialogWindow;
using NER::NerUINativeBaseOf;
using NER::NerUINativeOf;
using NER::NerUINotifyAccessibleEvent;
using NER::NerUIReflectTarget;
using NER::NerUIReflectToVisibleChildren;
using NER::NerUISetBackgroundImageResolver;
