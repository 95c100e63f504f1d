// The window side of windowless panes: the element model's panes (CNerUIPane, CNerUITablePane,
// CNerUISelectorPane and the application's panes built on them) live in the window of the host
// above them and do by recursion into their children what a window would do for them.
//
// CNerUIPaneWindowlessBase is that window side:
//   - a child added to a live pane (one attached to a host) is attached at once, with the pane's
//     host window, tooltip control, undo queue and reading direction, so a control child gets
//     its control window there and then; a child leaving the pane has its area repainted and is
//     taken off the window (its control window goes) before the element model lets it go;
//   - a command, notification, focus or scroll message of a child control is passed to the child
//     that owns the control: the pane remembers which child last answered for a control window
//     (its control owner cache) and asks that child first; the host window itself never enters
//     the cache, and a control window that no longer exists is answered false without asking;
//   - a colour request of a child control goes the same way, to every child visible or not;
//   - a pane with a group frame repaints the frame band of its old and its new rectangle when it
//     moves or is resized, which the move invalidation of a plain element does not cover.
// The pane's children paint and hit-test in container order through the plain family; a hidden
// child (the selector's pages not shown) is neither painted nor asked for reflected messages.
//
// Two ways to get one: an application pane carries its own (derives from the model pane and
// from this class, made with the pane alone: the window side is then part of the pane and its
// destructor first clears the parent link of every child, so that nothing below the pane
// reaches the half-destroyed pane; Place, which both bases name, is overridden once and passed to
// this class), or a host makes one for a model pane that has none (NerUIMakeNative).
//
// CNerUITablePaneWindowless adds the table pane's steps: the row still being built is completed
// before the pane attaches, and a pane with a group title gets its captioned frame once its
// children are attached (the frame's margins become the pane's insets).
//
// Threads: the UI thread of the host window.
#pragma once

#include <map>
#include <memory>

#include "portable/ui/ner-ui-container.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

class CNerUIPaneWindowlessBase : public CNerUIElementNativeBase {
public:
    // bPartOfPane: this object is a base of the pane itself and dies with it.
    explicit CNerUIPaneWindowlessBase(CNerUIPane* pPane, INerUINativeSource* pSource = nullptr,
                                      bool bPartOfPane = true);
    ~CNerUIPaneWindowlessBase() override;

    // ---- INerUIElementNativeInterface ----
    void OnChildAdded(INerUIElement* pChild) override;
    void OnChildRemoving(INerUIElement* pChild) override;
    void Place(const CNerUIRect& rect, bool bApply) override;

    // ---- INerUINativeInterface ----
    void Detach() override;
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override;
    // The children are asked with the pane's own colours over those it was given.
    bool HandleControlColor(const CNerUIPaintContext& ctx, UINT uMsg, HWND hWndControl,
                            HBRUSH& hBrush) override;
    // The pane level of the dump: the plain family's level and the layout's grid of the
    // children (windows-gui/ui-dump/NerUIWindowDump.cpp).
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

    CNerUIPane* GetPane() const { return m_pPane; }
    // The child recorded as the owner of a control window, null when none is.
    INerUIElement* GetControlOwner(HWND hWndControl) const;
    size_t GetControlOwnerCount() const { return m_owners.size(); }

private:
    // Records the child that answered for a control window, unless there is no window or it is
    // the host's own.
    void RememberOwner(HWND hWndControl, INerUIElement* pChild);
    void ForgetOwner(INerUIElement* pChild);
    // The frame band (rectangle minus the frame's margins) of the rectangle.
    void InvalidateFrameBand(const CNerUIRect& rc);

    CNerUIPane* m_pPane;
    bool m_bPartOfPane;
    std::map<HWND, CNerRefPtr<INerUIElement>> m_owners;
};

class CNerUITablePaneWindowless : public CNerUIPaneWindowlessBase {
public:
    explicit CNerUITablePaneWindowless(CNerUITablePane* pPane, INerUINativeSource* pSource = nullptr,
                                       bool bPartOfPane = true)
        : CNerUIPaneWindowlessBase(pPane, pSource, bPartOfPane), m_pTablePane(pPane) {}

    bool Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo, int nDirection) override;

private:
    CNerUITablePane* m_pTablePane;
};

// The window side a host gives an element that has none: a windowless one for a pane (a table
// pane's for table panes), the plain family for every other element.
std::unique_ptr<CNerUIElementNativeBase> NerUIMakeNative(CNerUIElementBase* pElement,
                                                         INerUINativeSource* pSource);

} // namespace NER

using NER::CNerUIPaneWindowlessBase;
using NER::CNerUITablePaneWindowless;
using NER::NerUIMakeNative;
