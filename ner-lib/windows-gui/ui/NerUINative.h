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

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-undo.h"

namespace NER {

// Where the attach walk gets the window side of an element that has none.
class CNerUIElementNativeBase;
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
    virtual bool HandleControlColor(UINT uMsg, HWND hWndControl, HBRUSH& hBrush) = 0;
    // A command, notification or scroll message of a child control: true when the element
    // answered; claimed when it is the element's own control, with a result when resultValid.
    virtual bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) = 0;
    virtual HWND GetOwnWindow() = 0;
    virtual HWND GetHostWindow() = 0;

protected:
    ~INerUINativeInterface() = default;
};

class CNerUIElementNativeBase : public INerUINativeInterface {
public:
    CNerUIElementNativeBase(CNerUIElementBase* pElement, INerUINativeSource* pSource)
        : m_pNativeElement(pElement), m_pSource(pSource) {}
    virtual ~CNerUIElementNativeBase() = default;
    CNerUIElementNativeBase(const CNerUIElementNativeBase&) = delete;
    CNerUIElementNativeBase& operator=(const CNerUIElementNativeBase&) = delete;

    // ---- INerUIElementNativeInterface ----
    void InvalidateOwnArea() override;
    void Place(const CNerUIRect&, bool) override {}
    bool IsNativelyInitialized() override { return m_bAttached; }

    // ---- INerUINativeInterface ----
    bool Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo, int nDirection) override;
    void Detach() override;
    bool HandleControlColor(UINT, HWND, HBRUSH&) override { return false; }
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override;
    HWND GetOwnWindow() override { return nullptr; }
    HWND GetHostWindow() override { return m_hWndHost; }

    // The family steps of the attach.
    virtual bool CreateNativeWindow(HWND) { return true; }
    virtual bool CompleteAttach(HWND hWndHost);

    HWND GetTooltipWindow() const { return m_hWndTooltip; }
    CNerUIUndoQueue* GetUndoQueue() const { return m_pUndo; }
    int GetLayoutDirection() const { return m_nDirection; }
    bool IsEffectiveRightToLeft() const { return m_nEffectiveDirection == 2; }
    CNerUIElementBase* GetNativeElement() const { return m_pNativeElement; }
    void SetNativeSource(INerUINativeSource* pSource) { m_pSource = pSource; }

    // The plain family's dump level (windows-gui/ui-dump/NerUINativeDump.cpp) around the
    // element's base level, which the element class hands in.
    CStringW DumpHtmlNative(const CStringW& sBaseLevel) const;

    // Drawing settings of the family; the dump shows those that are not at their defaults.
    bool m_bTransparent = false;
    bool m_bDoubleBuffer = false;
    int m_nTransparencyMode = 0;
    // Repaint the whole element when its height (V) or its width (H) changes.
    bool m_bVRedraw = false;
    bool m_bHRedraw = false;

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
};

// The window side of an element when it is one of this layer's, else null.
INerUINativeInterface* NerUINativeOf(INerUIElement* pElement);

} // namespace NER

using NER::CNerUIElementNativeBase;
using NER::INerUINativeInterface;
using NER::INerUINativeSource;
using NER::NerUINativeOf;
