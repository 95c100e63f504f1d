// Drag and drop into the elements of a host: the host's drop target turns the drag loop's four
// callbacks into the mouse events of a drag (6 enter, 7 leave, 8 over, 9 drop) for the
// elements under the cursor, each carrying the host's drag record; the elements answer by
// setting bits of the record's accepted-effects mask, and the target then picks the effect
// from the modifier keys. Outgoing text drags of elements start here too, so that targets can
// tell a drop of the program's own drag by its source window.
//
// The mask is cleared before every callback: an element that accepted once must accept again
// on the next drag over. A drag entering with no mouse button or with more than one is refused
// before any element hears of it. No drag images are shown.
//
// The drop target is a part of its host and counts its references at the host window's
// internal reference when the window has a COM identity; a host without one keeps a
// reference of its own on it, so the registration's references never delete the member.
//
// Threads: the UI thread that owns the host window; the drag loop calls the target there.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/base/ner-unknown.h"

namespace NER {

class CNerDropSource;
class CNerUIElementPopupWindowImpl;

// What an element sees of a drag (the m_pData of drag events): the data object while a drag
// is over the host (null before, after a leave, and in the pass after a cancelled drag) and
// the effects the elements accepted in this callback.
class CNerUIDragData {
public:
    CNerUIDragData() = default;
    CNerUIDragData(const CNerUIDragData&) = delete;
    CNerUIDragData& operator=(const CNerUIDragData&) = delete;
    ~CNerUIDragData() { ReleaseDataObject(); }

    // True when the data offers CF_UNICODETEXT or CF_TEXT as a global block.
    bool HasDraggedText() const;
    // The dragged text up to its zero: CF_UNICODETEXT as it is, else CF_TEXT from the ANSI code
    // page (UTF-8 here). False without text.
    bool GetDraggedText(CStringW& text) const;

    void Accept(uint32_t dwEffects) { m_dwAcceptedEffects |= dwEffects; }
    void Refuse() { m_dwAcceptedEffects = 0; }

    // A reference is taken on the new object and the old one's released.
    void TakeDataObject(IDataObject* pData);
    void ReleaseDataObject();

    IDataObject* m_pDataObject = nullptr;
    uint32_t m_dwAcceptedEffects = 0;
};

// The effect of a drag: Ctrl with Shift asks for a link, Ctrl alone for a copy, Shift alone for
// a move, and an effect not among the allowed ones gives none; with neither key the first
// allowed of copy, move and link.
DWORD NerUIChooseDropEffect(DWORD dwKeyState, DWORD dwAllowed);

class CNerUIHostDropTarget
    : public CIUnknownContainedImpl<CNerUIHostDropTarget, IDropTarget, &IID_IDropTarget> {
public:
    explicit CNerUIHostDropTarget(CNerUIElementPopupWindowImpl* pHost);
    ~CNerUIHostDropTarget() override;

    HRESULT DragEnter(IDataObject* pData, DWORD dwKeyState, POINTL pt, DWORD* pdwEffect) override;
    HRESULT DragOver(DWORD dwKeyState, POINTL pt, DWORD* pdwEffect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* pData, DWORD dwKeyState, POINTL pt, DWORD* pdwEffect) override;

    // Registers the target for the window; false (and no window remembered) when that fails.
    bool Register(HWND hWnd);
    // Revokes the registration; true when there was none or it went.
    bool Revoke();

    HWND GetWindow() const { return m_hWnd; }
    CNerUIDragData& GetDragData() { return m_data; }

private:
    // Ends the callback: the effect masked by what the elements accepted, then chosen.
    void Answer(DWORD dwKeyState, DWORD* pdwEffect);

    CNerUIElementPopupWindowImpl* m_pHost;
    HWND m_hWnd = nullptr;
    CNerUIDragData m_data;
};

// The window of the element whose text drag is running (null when none): a target may refuse
// a drop of an element's own drag. UI thread only, as drags are.
HWND NerUIGetDragSourceWindow();
// Runs the text drag of an element whose window is hWndSource, which is the drag-source window
// until the modal drag returns. A null source uses the toolkit's plain drop source.
HRESULT NerUIDragTextFrom(HWND hWndSource, CNerDropSource* pSource, const CStringW& text);

} // namespace NER

using NER::CNerUIDragData;
using NER::CNerUIHostDropTarget;
using NER::NerUIChooseDropEffect;
using NER::NerUIDragTextFrom;
using NER::NerUIGetDragSourceWindow;
