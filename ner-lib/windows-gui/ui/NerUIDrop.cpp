// The host's drop target, the drag record and the text drags of elements.
#include "windows-gui/ui/NerUIDrop.h"

#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerDragText.h"
#include "windows-gui/ui/NerUIHost.h"

namespace NER {

namespace {

HWND g_hWndDragSource = nullptr;

// Index -1 asks for the whole content and TYMED_HGLOBAL for a global block alone, so the query and
// the later fetch of a format ask for exactly the same thing.
FORMATETC TextFormat(UINT nFormat) {
    return FORMATETC{static_cast<CLIPFORMAT>(nFormat), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The text of a block up to its first zero, never reading past the block's size: the data may
// come from another program.
bool TextOfBlock(HGLOBAL hGlobal, bool bWide, CStringW& text) {
    // GlobalSize may exceed what the source asked for when it allocated, so the size only bounds
    // the search for the zero and is not the text's length.
    const SIZE_T size = ::GlobalSize(hGlobal);
    const void* p = ::GlobalLock(hGlobal);
    if (p == nullptr)
        return false;
    if (bWide) {
        const auto* s = static_cast<const char16_t*>(p);
        size_t n = 0;
        // The division rounds down: a 5-byte block gives at most 2 units and its odd last byte is
        // never read.
        while (n < size / sizeof(char16_t) && s[n] != 0)
            ++n;
        text = NerStringFromWideBuf(s, static_cast<int>(n));
    } else {
        const auto* s = static_cast<const char*>(p);
        size_t n = 0;
        while (n < size && s[n] != 0)
            ++n;
        CStringW sErr;
        // Bytes that are no UTF-8 still show, each bad sequence as U+FFFD.
        if (!NerMultiByteToWide(s, static_cast<int>(n), ::GetACP(), true, text, sErr))
            text = NerUtf8ToWide(CStringA(s, static_cast<int>(n)));
    }
    ::GlobalUnlock(hGlobal);
    // Empty text counts as success: a block that starts with a zero gives an empty string and
    // true.
    return true;
}

// Modifier bits are masked off first. MK_LBUTTON with MK_SHIFT is 5, masks to 1 and passes; left
// with right is 3 and fails, as does 0.
bool ExactlyOneButton(DWORD dwKeyState) {
    const DWORD buttons = dwKeyState & static_cast<DWORD>(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
    return buttons == MK_LBUTTON || buttons == MK_RBUTTON || buttons == MK_MBUTTON;
}

} // namespace

// ---- CNerUIDragData ----

bool CNerUIDragData::HasDraggedText() const {
    if (m_pDataObject == nullptr)
        return false;
    for (UINT nFormat : {CF_UNICODETEXT, CF_TEXT}) {
        FORMATETC f = TextFormat(nFormat);
        if (m_pDataObject->QueryGetData(&f) == S_OK)
            return true;
    }
    return false;
}

bool CNerUIDragData::GetDraggedText(CStringW& text) const {
    if (m_pDataObject == nullptr)
        return false;
    // Unicode comes first because the ANSI form may have lost characters. A format that fails to
    // arrive or to be read falls through to the next one.
    for (UINT nFormat : {CF_UNICODETEXT, CF_TEXT}) {
        FORMATETC f = TextFormat(nFormat);
        STGMEDIUM m{};
        if (FAILED(m_pDataObject->GetData(&f, &m)))
            continue;
        // The source fills the medium, so its kind is checked before the handle is used. The
        // medium is released whether or not the text was read.
        const bool ok = m.tymed == TYMED_HGLOBAL && m.hGlobal != nullptr &&
                        TextOfBlock(m.hGlobal, nFormat == CF_UNICODETEXT, text);
        ::ReleaseStgMedium(&m);
        if (ok)
            return true;
    }
    return false;
}

void CNerUIDragData::TakeDataObject(IDataObject* pData) {
    // The new reference comes before the old release: Drop may bring the very object DragEnter
    // stored, and releasing first could destroy it.
    if (pData != nullptr)
        pData->AddRef();
    ReleaseDataObject();
    m_pDataObject = pData;
}

void CNerUIDragData::ReleaseDataObject() {
    IDataObject* p = m_pDataObject;
    // The member is cleared before Release, so code reached from the object's destruction finds
    // null and cannot release it twice.
    m_pDataObject = nullptr;
    if (p != nullptr)
        p->Release();
}

// ---- the effect ----

DWORD NerUIChooseDropEffect(DWORD dwKeyState, DWORD dwAllowed) {
    const bool ctrl = (dwKeyState & MK_CONTROL) != 0;
    const bool shift = (dwKeyState & MK_SHIFT) != 0;
    DWORD want = DROPEFFECT_NONE;
    if (ctrl && shift)
        want = DROPEFFECT_LINK;
    else if (ctrl)
        want = DROPEFFECT_COPY;
    else if (shift)
        want = DROPEFFECT_MOVE;
    else {
        for (DWORD e : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK}) {
            if (dwAllowed & e)
                return e;
        }
        return DROPEFFECT_NONE;
    }
    // A modifier key never falls back to another effect. With copy and move allowed (1 | 2 = 3),
    // Shift gives move (2), but Ctrl with Shift wants link (4), which is not in 3, and gives none.
    return (dwAllowed & want) != 0 ? want : DROPEFFECT_NONE;
}

// ---- CNerUIHostDropTarget ----

CNerUIHostDropTarget::CNerUIHostDropTarget(CNerUIElementPopupWindowImpl* pHost) : m_pHost(pHost) {
    // The host's own reference: without an owner the registration's release never reaches zero.
    m_nRefsCount = 1;
}

CNerUIHostDropTarget::~CNerUIHostDropTarget() {
    // A host that goes while still registered: the references given back now are counted here,
    // not at a window that is being torn down.
    m_owner = nullptr;
    m_nRefsCount = kDestroyingCount;
    // This runs in the destructor's body, while m_data is still alive; its own destructor then
    // releases any data object left.
    Revoke();
}

bool CNerUIHostDropTarget::Register(HWND hWnd) {
    // The system holds a reference on the target until the revoke. RegisterDragDrop also answers
    // E_OUTOFMEMORY on a thread that has not called OleInitialize.
    const HRESULT hr = ::RegisterDragDrop(hWnd, this);
    if (hr != S_OK) {
        m_hWnd = nullptr;
        if (hr == E_OUTOFMEMORY)
            NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
        return false;
    }
    m_hWnd = hWnd;
    return true;
}

bool CNerUIHostDropTarget::Revoke() {
    HWND h = m_hWnd;
    if (h == nullptr)
        return true;
    // Forgetting the window first makes a repeated call, such as the destructor's after an
    // explicit revoke, do nothing and return true.
    m_hWnd = nullptr;
    return ::RevokeDragDrop(h) == S_OK;
}

// On entry *pdwEffect holds what the source allows, on return the one chosen effect. If the source
// allows 3 and the elements accept copy (1), no key gives copy and Shift gives none. It must run
// after the elements were called, since they fill the mask.
void CNerUIHostDropTarget::Answer(DWORD dwKeyState, DWORD* pdwEffect) {
    if (pdwEffect == nullptr)
        return;
    *pdwEffect = NerUIChooseDropEffect(dwKeyState, *pdwEffect & m_data.m_dwAcceptedEffects);
}

HRESULT CNerUIHostDropTarget::DragEnter(IDataObject* pData, DWORD dwKeyState, POINTL pt, DWORD* pdwEffect) {
    if (pData == nullptr)
        return E_INVALIDARG;
    if (!ExactlyOneButton(dwKeyState)) {
        if (pdwEffect != nullptr)
            *pdwEffect = DROPEFFECT_NONE;
        return S_OK;
    }
    // The record must be filled before the tracking pass, because elements query the data object
    // while they handle the event.
    m_data.TakeDataObject(pData);
    m_data.Refuse();
    const POINT screen{pt.x, pt.y};
    m_pHost->Mouse().LeaveAllHovered(screen, false);
    m_pHost->Mouse().TrackMouse(false, false, &screen, &m_data);
    Answer(dwKeyState, pdwEffect);
    return S_OK;
}

HRESULT CNerUIHostDropTarget::DragOver(DWORD dwKeyState, POINTL pt, DWORD* pdwEffect) {
    m_data.Refuse();
    const POINT screen{pt.x, pt.y};
    m_pHost->Mouse().TrackMouse(false, false, &screen, &m_data);
    Answer(dwKeyState, pdwEffect);
    return S_OK;
}

HRESULT CNerUIHostDropTarget::DragLeave() {
    // Released ahead of the passes below, so a handler that asks the record for text gets false.
    m_data.Refuse();
    m_data.ReleaseDataObject();
    // The leave callback carries no point, so the cursor is asked for its position.
    POINT cursor{0, 0};
    ::GetCursorPos(&cursor);
    m_pHost->Mouse().LeaveAllHovered(cursor, true);
    m_pHost->Mouse().TrackMouse(true, true, &cursor, &m_data);
    return S_OK;
}

HRESULT CNerUIHostDropTarget::Drop(IDataObject* pData, DWORD dwKeyState, POINTL pt, DWORD* pdwEffect) {
    if (pData == nullptr)
        return E_INVALIDARG;
    m_data.Refuse();
    m_data.TakeDataObject(pData);
    m_pHost->Mouse().DispatchMouseButton(0, POINT{pt.x, pt.y}, false, false, &m_data);
    // The mask is read only after the dispatch: an edit that accepts and then cannot insert the
    // text refuses again, and the source is told none.
    Answer(dwKeyState, pdwEffect);
    return S_OK;
}

// ---- text drags of elements ----

HWND NerUIGetDragSourceWindow() {
    return g_hWndDragSource;
}

HRESULT NerUIDragTextFrom(HWND hWndSource, CNerDropSource* pSource, const CStringW& text) {
    static CNerDropSource s_plain;
    // The former window is put back rather than null, so a drag started inside another leaves the
    // outer one's source intact. CNerUIEdit::OnDragIn compares against this window to spot its own
    // text.
    HWND previous = g_hWndDragSource;
    g_hWndDragSource = hWndSource;
    const HRESULT hr = NerDragText(pSource != nullptr ? pSource : &s_plain, text);
    g_hWndDragSource = previous;
    return hr;
}

} // namespace NER
