// Drag and drop: the registered drop targets of the windows, the modal drag loop of
// DoDragDrop over the program's own windows (and other programs' through the drag peer), and
// other programs' drags over the program's windows as the peer reports them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform-gui/api/win-dragdrop.h"
#include "platform-gui/api/win-images.h"
#include "platform-gui/api/win-keys.h"
#include "platform-gui/api/win-ole.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/shell/drag-peer.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// Each map entry holds one reference to its target, taken in RegisterDragDrop and given back
// either by RevokeDragDrop or when a later registration finds the window gone. The map is read and
// changed only under lock.
struct Targets {
    std::mutex lock;
    std::map<HWND, IDropTarget*> byWindow;
};

// The table is made on first use and never deleted, so it is still there for calls that come while
// the program's static objects are being destroyed.
Targets& Registered() {
    static auto* t = new Targets;
    return *t;
}

// Held as a plain pointer that nothing here deletes, so whoever sets the peer must keep it alive
// while it is set.
std::atomic<INerDragPeer*> g_dragPeer{nullptr};

// The registered target of the window under the point or of its nearest ancestor (a reference
// taken), or null.
IDropTarget* TargetAt(POINT screen, HWND& window) {
    window = nullptr;
    // A child without a target hands the question to its parent: with a button inside a registered
    // dialog, the dialog's target is found and window becomes the dialog, not the button.
    for (HWND h = WindowFromPoint(screen); h != nullptr; h = GetParent(h)) {
        Targets& t = Registered();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.byWindow.find(h);
        if (it != t.byWindow.end()) {
            window = h;
            // The reference is taken while the lock is still held. Otherwise a revoke on another
            // thread could drop the last one between finding the target and using it.
            it->second->AddRef();
            return it->second;
        }
    }
    return nullptr;
}

// Where a drag is: which target hears of it, with which data.
class CDragSession {
public:
    explicit CDragSession(IDataObject* data) : m_data(data) { m_data->AddRef(); }
    // Leave comes first, so a target that was entered but never dropped on still gets its
    // DragLeave before the session lets go of the data.
    ~CDragSession() {
        Leave();
        m_data->Release();
    }
    // Tells whether the drag stays inside the program. A window with no drop target still counts
    // as the program's own, so the peer is not asked there and the drag simply has no effect.
    bool OverOwnWindow(POINT screen) {
        HWND w;
        IDropTarget* t = TargetAt(screen, w);
        // Only the window is wanted here, so the reference TargetAt took is given back at once.
        if (t != nullptr)
            t->Release();
        HWND h = WindowFromPoint(screen);
        // A point over nothing, or over the bare desktop window with no target registered, is what
        // DoDragDrop treats as outside.
        return w != nullptr || (h != nullptr && h != GetDesktopWindow());
    }
    // The effect the target under the point takes, of the allowed ones.
    DWORD Over(POINT screen, DWORD keys, DWORD allowed) {
        HWND w;
        IDropTarget* t = TargetAt(screen, w);
        POINTL p{screen.x, screen.y};
        // The effect goes in as what the source allows and comes back as what the target chose, so
        // it has to be set afresh for each call.
        DWORD effect = allowed;
        // The window is compared as well as the target: one target object registered for two
        // windows gets a leave and a new enter when the drag crosses between them.
        if (t != m_target || w != m_window) {
            Leave();
            // The reference from TargetAt passes to m_target here and is given back by Leave or
            // Drop.
            m_target = t;
            m_window = w;
            if (t == nullptr)
                return DROPEFFECT_NONE;
            if (FAILED(t->DragEnter(m_data, keys, p, &effect)))
                effect = DROPEFFECT_NONE;
        } else {
            // The session already holds a reference to this same target, so the second one from
            // the lookup is returned.
            if (t != nullptr)
                t->Release();
            if (m_target == nullptr)
                return DROPEFFECT_NONE;
            if (FAILED(m_target->DragOver(keys, p, &effect)))
                effect = DROPEFFECT_NONE;
        }
        // A target may answer with more than was offered; with only copy (1) allowed, an answer of
        // copy and move (3) is cut to 1.
        return effect & allowed;
    }
    // Safe to call repeatedly: once the target is cleared, further calls do nothing, which lets
    // the destructor and the drag loop both call it.
    void Leave() {
        if (m_target == nullptr)
            return;
        m_target->DragLeave();
        m_target->Release();
        m_target = nullptr;
        m_window = nullptr;
    }
    DWORD Drop(POINT screen, DWORD keys, DWORD allowed) {
        // Over runs once more at the drop point, so the target has been entered and has just
        // answered for this very position. If it takes nothing, it is sent DragLeave in place of
        // Drop.
        if (Over(screen, keys, allowed) == DROPEFFECT_NONE || m_target == nullptr) {
            Leave();
            return DROPEFFECT_NONE;
        }
        DWORD effect = allowed;
        POINTL p{screen.x, screen.y};
        IDropTarget* t = m_target;
        // The session forgets the target before calling Drop, because Drop ends the target's drag:
        // a later Leave, such as the destructor's, must not send it a DragLeave as well. The
        // reference stays with t until the Release below.
        m_target = nullptr;
        m_window = nullptr;
        if (FAILED(t->Drop(m_data, keys, p, &effect)))
            effect = DROPEFFECT_NONE;
        t->Release();
        return effect & allowed;
    }

private:
    IDataObject* m_data;
    IDropTarget* m_target = nullptr;
    HWND m_window = nullptr;
};

// Builds the MK_ mask that drop targets and the drop source expect. GetKeyState returns a negative
// value while a key is down, and it follows the messages this thread has taken, so a button
// release shows once its message is out of the queue.
DWORD KeyState() {
    DWORD keys = 0;
    if (GetKeyState(VK_LBUTTON) < 0)
        keys |= MK_LBUTTON;
    if (GetKeyState(VK_RBUTTON) < 0)
        keys |= MK_RBUTTON;
    if (GetKeyState(VK_MBUTTON) < 0)
        keys |= MK_MBUTTON;
    if (GetKeyState(VK_SHIFT) < 0)
        keys |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0)
        keys |= MK_CONTROL;
    if (GetKeyState(VK_MENU) < 0)
        keys |= MK_ALT;
    return keys;
}

void ShowEffect(DWORD effect) {
    SetCursor(NerGetDragCursor(effect));
}

// The MIME types of a data object's formats, and a reader of them, for other programs.
std::vector<UINT> FormatsOf(IDataObject* data) {
    std::vector<UINT> formats;
    IEnumFORMATETC* list = nullptr;
    if (FAILED(data->EnumFormatEtc(DATADIR_GET, &list)) || list == nullptr)
        return formats;
    FORMATETC fe;
    ULONG got = 0;
    while (list->Next(1, &fe, &got) == S_OK && got == 1) {
        // The enumerator may allocate the target device of each entry and leaves freeing it to the
        // caller; for the usual null pointer this does nothing.
        CoTaskMemFree(fe.ptd);
        // Formats offered only as streams or other media are left out, because ReadFormat can
        // fetch nothing but global memory.
        if (fe.tymed & TYMED_HGLOBAL)
            formats.push_back(fe.cfFormat);
    }
    list->Release();
    return formats;
}

// Copies one format out of the data object into bytes. The whole global block is taken, including
// whatever follows a text's closing zero, so readers of text must stop at that zero themselves.
bool ReadFormat(IDataObject* data, UINT format, std::string& bytes) {
    FORMATETC fe{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    if (FAILED(data->GetData(&fe, &m)))
        return false;
    bool ok = m.tymed == TYMED_HGLOBAL;
    if (ok) {
        const void* p = GlobalLock(m.hGlobal);
        // If the lock fails, the size is given as 0 too, so bytes ends up empty and nothing is
        // read through the null pointer.
        bytes.assign(static_cast<const char*>(p), p != nullptr ? GlobalSize(m.hGlobal) : 0);
        GlobalUnlock(m.hGlobal);
    }
    // Once GetData has succeeded the medium belongs to this function and is released whether or
    // not it was of the kind asked for.
    ReleaseStgMedium(&m);
    return ok;
}

// Another program's data, converted from its types when a format is asked for.
class CForeignDataObject final : public IDataObject {
public:
    // The list of formats is worked out once from the types, without fetching any data. The object
    // starts with one reference, which belongs to its creator.
    CForeignDataObject(const std::vector<std::string>& types, const NerMimeFetcher& fetch)
        : m_types(types), m_fetch(fetch), m_formats(NerFormatsOfMimeTypes(types)) {}
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDataObject) {
            *ppv = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        *medium = STGMEDIUM{};
        // Whatever the reason for the refusal, including a wrong lindex, the caller sees
        // DV_E_FORMATETC from here.
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        // The fetched and converted bytes are kept per format, so a target that asks again, say in
        // DragEnter and then in Drop, does not make the other program send them twice. A failed
        // fetch is not kept and can be tried again.
        auto cached = m_made.find(format->cfFormat);
        if (cached == m_made.end()) {
            std::string bytes;
            if (!NerFormatFromMime(format->cfFormat, m_types, m_fetch, bytes))
                return DV_E_FORMATETC;
            cached = m_made.emplace(format->cfFormat, std::move(bytes)).first;
        }
        // Each call hands out a new block, because the receiver owns and frees what it gets; the
        // kept bytes stay untouched.
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, cached->second.size());
        if (h == nullptr)
            return E_OUTOFMEMORY;
        // A block of size zero may have no memory to lock, so the copy is skipped for empty data.
        if (!cached->second.empty()) {
            std::memcpy(GlobalLock(h), cached->second.data(), cached->second.size());
            GlobalUnlock(h);
        }
        medium->tymed = TYMED_HGLOBAL;
        // The medium was cleared above, so pUnkForRelease is null, and ReleaseStgMedium on the
        // receiver's side frees this block.
        medium->hGlobal = h;
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT QueryGetData(FORMATETC* format) override {
        if (format == nullptr)
            return E_INVALIDARG;
        // Formats that are not split into pages or items use -1 here, and EnumFormatEtc below
        // offers them that way.
        if (format->lindex != -1)
            return DV_E_LINDEX;
        if (!(format->tymed & TYMED_HGLOBAL) || format->dwAspect != DVASPECT_CONTENT)
            return DV_E_FORMATETC;
        return std::find(m_formats.begin(), m_formats.end(), format->cfFormat) != m_formats.end()
                   ? S_OK
                   : DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        // Callers may free the target device of the answer even on failure, so it must not be left
        // unset.
        if (out != nullptr)
            out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = nullptr;
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        std::vector<FORMATETC> list;
        for (UINT f : m_formats)
            list.push_back(
                FORMATETC{static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        // The enumerator keeps its own copy of the entries, so the local list may go when this
        // returns.
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(list.size()), list.data(), out);
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // Private, so the object can be destroyed only by its own Release and never on the stack or by
    // a stray delete.
    virtual ~CForeignDataObject() = default;
    std::atomic<ULONG> m_refs{1};
    std::vector<std::string> m_types;
    NerMimeFetcher m_fetch;
    std::vector<UINT> m_formats;
    std::map<UINT, std::string> m_made;
};

// Another program's drag over the program's windows (UI thread only).
CDragSession* g_foreign = nullptr;

} // namespace

void NerSetDragPeer(INerDragPeer* peer) {
    g_dragPeer = peer;
}

INerDragPeer* NerGetDragPeer() {
    return g_dragPeer;
}

void NerDragForeignEnter(const std::vector<std::string>& types, const NerMimeFetcher& fetch) {
    // An enter may come while an earlier drag was never closed. Deleting its session sends the old
    // target a DragLeave before the new drag starts.
    delete g_foreign;
    auto* data = new CForeignDataObject(types, fetch);
    g_foreign = new CDragSession(data);
    // The session took its own reference, so the creator's is given up and the data lives as long
    // as the session or a target keeps it.
    data->Release();
}

DWORD NerDragForeignOver(POINT screen, DWORD allowed) {
    // The peer passes no key state, so targets are told that just the left button is down.
    return g_foreign != nullptr ? g_foreign->Over(screen, MK_LBUTTON, allowed) : DROPEFFECT_NONE;
}

void NerDragForeignLeave() {
    // The session's destructor sends the DragLeave, if a target had been entered.
    delete g_foreign;
    g_foreign = nullptr;
}

DWORD NerDragForeignDrop(POINT screen, DWORD allowed) {
    if (g_foreign == nullptr)
        return DROPEFFECT_NONE;
    DWORD effect = g_foreign->Drop(screen, MK_LBUTTON, allowed);
    // After an accepted or refused drop the session no longer has a target, so this delete only
    // lets go of the data. A target that still holds the data object keeps it alive.
    delete g_foreign;
    g_foreign = nullptr;
    return effect;
}

} // namespace NER::gui

using namespace NER::gui;

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
    if (target == nullptr)
        return E_INVALIDARG;
    if (!IsWindow(hwnd))
        return DRAGDROP_E_INVALIDHWND;
    // Collected under the lock but released after it: Release can run the target's own code, and
    // if that code came back into RegisterDragDrop or RevokeDragDrop with the lock held, the
    // thread would block on itself.
    std::vector<IDropTarget*> stale;
    HRESULT hr = S_OK;
    {
        Targets& t = Registered();
        std::lock_guard<std::mutex> g(t.lock);
        // The targets of windows that went without revoking them are let go here.
        for (auto it = t.byWindow.begin(); it != t.byWindow.end();) {
            if (!IsWindow(it->first)) {
                stale.push_back(it->second);
                it = t.byWindow.erase(it);
            } else {
                ++it;
            }
        }
        // A second registration does not replace the first. The purge above has already run, so
        // targets of dead windows are let go even when this call fails.
        if (t.byWindow.count(hwnd) != 0) {
            hr = DRAGDROP_E_ALREADYREGISTERED;
        } else {
            target->AddRef();
            t.byWindow[hwnd] = target;
        }
    }
    for (IDropTarget* s : stale)
        s->Release();
    return hr;
}

HRESULT RevokeDragDrop(HWND hwnd) {
    IDropTarget* gone = nullptr;
    {
        Targets& t = Registered();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.byWindow.find(hwnd);
        if (it == t.byWindow.end())
            return DRAGDROP_E_NOTREGISTERED;
        gone = it->second;
        t.byWindow.erase(it);
    }
    // Released outside the lock, since the target's destructor may run here and use these
    // functions again.
    gone->Release();
    return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
    if (data == nullptr || source == nullptr || effect == nullptr)
        return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    // A window of the loop's own takes the mouse, so every move and release reaches the loop
    // wherever the cursor goes.
    static const char16_t kClass[] = u"NerDragTracker";
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,       0,      nullptr,
                   nullptr,   nullptr, nullptr,        nullptr, kClass, nullptr};
    // The result is not looked at: from the second drag on the class already exists, and a real
    // failure shows up when the window cannot be created.
    RegisterClassExW(&wc);
    HWND tracker = CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (tracker == nullptr)
        return E_OUTOFMEMORY;
    SetCapture(tracker);
    CDragSession session(data);
    // Only the UI thread talks to the desktop: a drag on another thread stays in the program.
    INerDragPeer* peer = NerGuiIsUiThread() ? NerGetDragPeer() : nullptr;
    std::vector<std::string> types;
    NerMimeFetcher serve;
    if (peer != nullptr) {
        // The types are worked out once, at the start, so formats the data object gains during the
        // drag are not offered to other programs.
        types = NerMimeTypesOfFormats(FormatsOf(data));
        // Holds data as a bare pointer, without a reference, so it may be called only until this
        // function returns; EndDrag at the end tells the peer to stop serving.
        serve = [data](const std::string& type, std::string& bytes) {
            return NerMimeFromFormats(
                type, [data](UINT f, std::string& b) { return ReadFormat(data, f, b); }, bytes);
        };
    }
    bool outside = false;
    DWORD current = DROPEFFECT_NONE;
    POINT at{};
    GetCursorPos(&at);
    // One step of the drag at a point: decides whether the program's own targets or the peer hears
    // of it, records the effect in current and lets the source show it. The side being left is
    // always told before the other one is entered.
    auto move = [&](POINT pt) {
        at = pt;
        DWORD keys = KeyState();
        if (peer != nullptr && !session.OverOwnWindow(pt)) {
            // The own target is left before the peer is asked, so two places never take part in
            // the drag at once. Repeated moves outside make this a no-op.
            session.Leave();
            current = peer->DragOutside(pt, okEffects, types, serve) & okEffects;
            outside = true;
        } else {
            if (outside)
                peer->LeaveOutside();
            outside = false;
            current = session.Over(pt, keys, okEffects);
        }
        // The source may draw its own cursor; the standard one is set only when it asks for that.
        if (source->GiveFeedback(current) == DRAGDROP_S_USEDEFAULTCURSORS)
            ShowEffect(current);
    };
    // Runs once before the loop, so the target under the cursor is entered even if the mouse never
    // moves.
    move(at);
    HRESULT result = DRAGDROP_S_CANCEL;
    bool escape = false;
    for (;;) {
        // The source decides on each turn whether to go on, from the keys as they are now. This is
        // why button messages need no drop logic below: once the release has been taken from the
        // queue, the next question shows the button up.
        HRESULT go = source->QueryContinueDrag(escape ? TRUE : FALSE, KeyState());
        if (go == DRAGDROP_S_DROP) {
            // outside is set only by the branch that has a peer, so peer is not null here.
            if (outside) {
                *effect = peer->DropOutside() & okEffects;
            } else {
                *effect = session.Drop(at, KeyState(), okEffects);
            }
            // A drop that nobody took is reported as a cancelled drag, with the effect left at
            // none.
            result = *effect != DROPEFFECT_NONE ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
            break;
        }
        // Covers a cancel as well as an error code from the source, and the code is passed on as
        // the result.
        if (go != S_OK) {
            if (outside)
                peer->LeaveOutside();
            session.Leave();
            result = go == DRAGDROP_S_CANCEL ? DRAGDROP_S_CANCEL : go;
            break;
        }
        // Escape is reported for exactly one question; a source that chooses to go on is not told
        // of the same key press again.
        escape = false;
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Waits for input, but at most 100 ms, so the source is still asked regularly while
            // nothing happens.
            MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, 0);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // The quit message is posted again, because this loop has swallowed the one meant for
            // the program's outer loop. The result stays at its starting value, cancelled.
            PostQuitMessage(static_cast<int>(msg.wParam));
            session.Leave();
            break;
        }
        if (msg.message == WM_MOUSEMOVE ||
            (msg.message >= WM_LBUTTONDOWN && msg.message <= WM_MBUTTONDBLCLK)) {
            POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
            // Mouse messages carry client coordinates of the window that received them, while the
            // session and the peer work with screen coordinates.
            ClientToScreen(msg.hwnd, &pt);
            if (msg.message == WM_MOUSEMOVE)
                move(pt);
            else
                at = pt;
            continue;
        }
        // Keys are consumed here and never dispatched, so typing during a drag does not reach the
        // focused window.
        if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
            msg.message == WM_SYSKEYUP) {
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
                escape = true;
            else if (msg.wParam == VK_CONTROL || msg.wParam == VK_SHIFT || msg.wParam == VK_MENU)
                move(at); // the effect follows the keys
            continue;
        }
        if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR)
            continue;
        // What is left, such as painting and timers, is dispatched as usual, so the program's
        // windows keep working during the drag.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Called however the loop ended, and even if the drag never went outside, because types and
    // serve do not outlive this function.
    if (peer != nullptr)
        peer->EndDrag();
    // Code run during the drag, such as a drop handler, may have moved the capture elsewhere; then
    // it is not taken away from its new holder.
    if (GetCapture() == tracker)
        ReleaseCapture();
    DestroyWindow(tracker);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    return result;
}
