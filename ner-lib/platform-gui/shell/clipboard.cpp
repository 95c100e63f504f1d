// The clipboard: one opener at a time, blocks owned once set, formats made when asked (by the
// owner window or by the OLE clipboard's object), CF_TEXT and CF_UNICODETEXT made from each
// other, and the desktop's clipboard through the selection peer.
//
// The lock is never held while a window procedure, a data object or the peer runs: each of
// them may come back into the clipboard.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/api/win-clipboard.h"
#include "platform-gui/api/win-dragdrop.h"
#include "platform-gui/api/win-ole.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform-gui/shell/selection-peer.h"
#include "platform-gui/shell/clipboard-internal.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

struct Entry {
    UINT format;
    HANDLE data;   // null: made when asked
    bool stand_in; // CF_TEXT made from CF_UNICODETEXT or the other way round
};

struct Clipboard {
    std::mutex lock;
    DWORD openThread = 0;
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    std::vector<Entry> entries; // what the program put there, in the order it did
    IDataObject* ole = nullptr; // the OLE clipboard's object, which makes the delayed formats
    bool changed = false;       // set or emptied since it was opened: the desktop hears of it
    bool ours = true;           // false: another program holds the desktop's clipboard
    // Another program's offer, asked once per opening, and the blocks made from it.
    bool foreignListed = false;
    std::vector<std::string> foreignTypes;
    std::vector<Entry> foreign;
    UINT rendering = 0; // the owner is making this format (it may set it without opening)
};

Clipboard& Board() {
    // Never destroyed: threads that end after main returns may still close it.
    static auto* board = new Clipboard;
    return *board;
}

struct Names {
    std::mutex lock;
    std::vector<std::u16string> list; // format 0xC000 + index
};

Names& Registered() {
    static auto* names = new Names;
    return *names;
}

bool OpenedByMe(Clipboard& b) {
    return b.openThread != 0 && b.openThread == NerPlatformThreadId();
}

char16_t Fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// The desktop is asked only on the UI thread, and only when a backend gave a peer.
INerSelectionPeer* PeerHere() {
    INerSelectionPeer* p = NerGetSelectionPeer();
    return p != nullptr && NerGuiIsUiThread() ? p : nullptr;
}

Entry* Find(std::vector<Entry>& list, UINT format) {
    for (Entry& e : list)
        if (e.format == format)
            return &e;
    return nullptr;
}

HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (h == nullptr)
        return nullptr;
    if (!bytes.empty()) {
        void* p = GlobalLock(h);
        std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(h);
    }
    return h;
}

void FreeAll(std::vector<Entry>& list) {
    for (Entry& e : list)
        if (e.data != nullptr)
            GlobalFree(e.data);
    list.clear();
}

// Lists another program's offer once per opening (UI thread, lock not held).
void ListForeign(Clipboard& b, INerSelectionPeer* peer) {
    bool unsure;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.foreignListed)
            return;
        // What the program holds without an offer pending may be older than another program's.
        unsure = b.ours && !b.changed;
    }
    if (unsure && peer->ForeignHoldsClipboard())
        NerClipboardTakenByPeer();
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.ours)
            return;
    }
    std::vector<std::string> types;
    if (!peer->ListForeignClipboard(types))
        types.clear();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.ours) {
        b.foreignTypes = types;
        b.foreignListed = true;
    }
}

// The formats the program put there, with the text form it can make from the other (lock held).
std::vector<UINT> OwnFormatsLocked(const Clipboard& b) {
    std::vector<UINT> out;
    bool text = false, wide = false;
    for (const Entry& e : b.entries) {
        if (e.stand_in)
            continue;
        out.push_back(e.format);
        text |= e.format == CF_TEXT;
        wide |= e.format == CF_UNICODETEXT;
    }
    if (text != wide)
        out.push_back(text ? CF_UNICODETEXT : CF_TEXT);
    return out;
}

std::vector<UINT> Formats(Clipboard& b) {
    if (INerSelectionPeer* peer = PeerHere())
        ListForeign(b, peer);
    std::lock_guard<std::mutex> g(b.lock);
    return b.ours ? OwnFormatsLocked(b) : NerFormatsOfMimeTypes(b.foreignTypes);
}

// A format the program put there, made now when it was left to be made (lock not held).
HANDLE Render(Clipboard& b, UINT format) {
    HWND owner;
    IDataObject* ole;
    {
        std::lock_guard<std::mutex> g(b.lock);
        Entry* e = Find(b.entries, format);
        if (e == nullptr)
            return nullptr;
        if (e->data != nullptr)
            return e->data;
        owner = b.owner;
        ole = b.ole;
        if (ole != nullptr)
            ole->AddRef();
        b.rendering = format;
    }
    if (ole != nullptr) {
        FORMATETC fe{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        HGLOBAL copy = nullptr;
        if (SUCCEEDED(ole->GetData(&fe, &medium)) && medium.tymed == TYMED_HGLOBAL) {
            SIZE_T n = GlobalSize(medium.hGlobal);
            const void* p = GlobalLock(medium.hGlobal);
            copy = BlockOf(std::string(static_cast<const char*>(p), p != nullptr ? n : 0));
            GlobalUnlock(medium.hGlobal);
            ReleaseStgMedium(&medium);
        }
        ole->Release();
        std::lock_guard<std::mutex> g(b.lock);
        b.rendering = 0;
        Entry* e = Find(b.entries, format);
        if (e == nullptr || e->data != nullptr) {
            // Emptied or set meanwhile: the copy is nobody's.
            if (copy != nullptr)
                GlobalFree(copy);
            return e != nullptr ? e->data : nullptr;
        }
        e->data = copy;
        return copy;
    }
    if (owner != nullptr && IsWindow(owner))
        SendMessageW(owner, WM_RENDERFORMAT, format, 0);
    std::lock_guard<std::mutex> g(b.lock);
    b.rendering = 0;
    Entry* e = Find(b.entries, format);
    return e != nullptr ? e->data : nullptr;
}

std::string BytesOf(HANDLE h) {
    SIZE_T n = GlobalSize(h);
    const void* p = GlobalLock(h);
    std::string s(static_cast<const char*>(p), p != nullptr ? n : 0);
    GlobalUnlock(h);
    return s;
}

// CF_TEXT from CF_UNICODETEXT or the other way round, kept beside the real one.
HANDLE StandIn(Clipboard& b, UINT format) {
    UINT other = format == CF_TEXT ? CF_UNICODETEXT : CF_TEXT;
    HANDLE src = Render(b, other);
    if (src == nullptr)
        return nullptr;
    std::string bytes;
    NerFormatReader read = [&](UINT f, std::string& out) {
        if (f != other)
            return false;
        out = BytesOf(src);
        return true;
    };
    std::vector<std::string> types{"UTF8_STRING"};
    std::string utf8;
    if (!NerMimeFromFormats("UTF8_STRING", read, utf8))
        return nullptr;
    NerMimeFetcher fetch = [&](const std::string&, std::string& out) {
        out = utf8;
        return true;
    };
    if (!NerFormatFromMime(format, types, fetch, bytes))
        return nullptr;
    HGLOBAL h = BlockOf(bytes);
    std::lock_guard<std::mutex> g(b.lock);
    if (Find(b.entries, format) != nullptr || Find(b.entries, other) == nullptr) {
        GlobalFree(h);
        Entry* e = Find(b.entries, format);
        return e != nullptr ? e->data : nullptr;
    }
    b.entries.push_back(Entry{format, h, true});
    return h;
}

HANDLE Foreign(Clipboard& b, UINT format, INerSelectionPeer* peer) {
    ListForeign(b, peer);
    std::vector<std::string> types;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (Entry* e = Find(b.foreign, format))
            return e->data;
        types = b.foreignTypes;
    }
    NerMimePieceFetcher fetch = [&](const std::string& type, INerPieceSink& sink) {
        return peer->FetchForeignClipboardPieces(type, kNerForeignDataLimit, sink);
    };
    HGLOBAL h = NerBlockFromMime(format, types, fetch);
    if (h == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(b.lock);
    if (b.ours) {
        GlobalFree(h);
        return nullptr;
    }
    b.foreign.push_back(Entry{format, h, false});
    return h;
}

void Offer(Clipboard& b) {
    if (NerGetSelectionPeer() != nullptr && !NerGuiIsUiThread()) {
        // Only the UI thread talks to the desktop: it offers what another thread closed.
        NerGuiRunOnWindowThread(GetDesktopWindow(), [] { Offer(Board()); });
        return;
    }
    INerSelectionPeer* peer = PeerHere();
    if (peer == nullptr)
        return;
    // The formats are taken with the change: once it is no longer pending, asking the clipboard
    // would find the other program still holding the desktop's and give the new data up.
    std::vector<UINT> formats;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!b.changed || !b.ours)
            return;
        b.changed = false;
        formats = OwnFormatsLocked(b);
    }
    if (formats.empty()) {
        // Emptied while another program's data is the desktop's: emptying takes the clipboard,
        // with nothing in it, as it does the program's own. A paste that took another program's
        // cut (and moved its files) leaves nothing to be pasted a second time.
        if (peer->ForeignHoldsClipboard())
            peer->OfferClipboard({});
        else
            peer->WithdrawClipboard();
    } else
        peer->OfferClipboard(NerMimeTypesOfFormats(formats));
}

std::atomic<INerSelectionPeer*> g_peer{nullptr};

} // namespace

void NerSetSelectionPeer(INerSelectionPeer* peer) {
    g_peer = peer;
}

INerSelectionPeer* NerGetSelectionPeer() {
    return g_peer;
}

bool ClipboardServeFormat(UINT format, std::string& bytes) {
    Clipboard& b = Board();
    HANDLE h = Render(b, format);
    if (h == nullptr && (format == CF_TEXT || format == CF_UNICODETEXT))
        h = StandIn(b, format);
    if (h == nullptr)
        return false;
    std::lock_guard<std::mutex> g(b.lock);
    // Still the clipboard's: it might have been emptied while the block was made.
    Entry* e = Find(b.entries, format);
    if (e == nullptr || e->data != h)
        return false;
    bytes = BytesOf(h);
    return true;
}

bool NerClipboardServeMime(const std::string& type, std::string& bytes) {
    {
        Clipboard& b = Board();
        std::lock_guard<std::mutex> g(b.lock);
        if (!b.ours)
            return false;
    }
    return NerMimeFromFormats(type, ClipboardServeFormat, bytes);
}

void NerClipboardTakenByPeer() {
    Clipboard& b = Board();
    std::vector<Entry> gone;
    IDataObject* ole;
    HWND owner;
    {
        std::lock_guard<std::mutex> g(b.lock);
        gone.swap(b.entries);
        ole = b.ole;
        b.ole = nullptr;
        owner = b.owner;
        b.owner = nullptr;
        b.ours = false;
        b.changed = false;
        b.foreignListed = false;
        b.foreignTypes.clear();
    }
    FreeAll(gone);
    if (ole != nullptr)
        ole->Release();
    if (owner != nullptr && IsWindow(owner))
        SendMessageW(owner, WM_DESTROYCLIPBOARD, 0, 0);
}

bool ClipboardSetOle(IDataObject* object) {
    Clipboard& b = Board();
    if (!OpenClipboard(nullptr))
        return false;
    if (!EmptyClipboard()) {
        CloseClipboard();
        return false;
    }
    if (object != nullptr) {
        std::vector<UINT> formats;
        IEnumFORMATETC* list = nullptr;
        if (SUCCEEDED(object->EnumFormatEtc(DATADIR_GET, &list)) && list != nullptr) {
            FORMATETC fe;
            ULONG got = 0;
            while (list->Next(1, &fe, &got) == S_OK && got == 1) {
                if (fe.ptd != nullptr)
                    CoTaskMemFree(fe.ptd);
                if ((fe.tymed & TYMED_HGLOBAL) && fe.dwAspect == DVASPECT_CONTENT &&
                    std::find(formats.begin(), formats.end(), fe.cfFormat) == formats.end())
                    formats.push_back(fe.cfFormat);
            }
            list->Release();
        }
        object->AddRef();
        {
            std::lock_guard<std::mutex> g(b.lock);
            b.ole = object;
        }
        for (UINT f : formats)
            SetClipboardData(f, nullptr);
    }
    CloseClipboard();
    return true;
}

IDataObject* ClipboardOleObject() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (b.ole != nullptr && b.ours)
        b.ole->AddRef();
    return b.ours ? b.ole : nullptr;
}

bool ClipboardFlushOle() {
    Clipboard& b = Board();
    std::vector<UINT> delayed;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.ole == nullptr)
            return true;
        for (const Entry& e : b.entries)
            if (e.data == nullptr)
                delayed.push_back(e.format);
    }
    if (!OpenClipboard(nullptr))
        return false;
    for (UINT f : delayed)
        Render(b, f);
    IDataObject* ole;
    {
        std::lock_guard<std::mutex> g(b.lock);
        ole = b.ole;
        b.ole = nullptr;
        // What the object could not make is gone with it.
        b.entries.erase(std::remove_if(b.entries.begin(), b.entries.end(),
                                       [](const Entry& e) { return e.data == nullptr; }),
                        b.entries.end());
    }
    if (ole != nullptr)
        ole->Release();
    CloseClipboard();
    return true;
}

} // namespace NER::gui

using namespace NER::gui;

BOOL OpenClipboard(HWND newOwner) {
    Clipboard& b = Board();
    std::vector<Entry> stale;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.openThread != 0 && b.openThread != NerPlatformThreadId()) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (b.openThread == 0) {
            // Another program's offer may have changed since the last opening.
            b.foreignListed = false;
            stale.swap(b.foreign);
        }
        b.openThread = NerPlatformThreadId();
        b.openWindow = newOwner;
    }
    FreeAll(stale);
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& b = Board();
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!OpenedByMe(b)) {
            NerSetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        b.openThread = 0;
        b.openWindow = nullptr;
    }
    Offer(b);
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& b = Board();
    std::vector<Entry> gone;
    IDataObject* ole;
    HWND before;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!OpenedByMe(b)) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        gone.swap(b.entries);
        ole = b.ole;
        b.ole = nullptr;
        before = b.owner;
        b.owner = b.openWindow;
        b.ours = true;
        b.changed = true;
    }
    FreeAll(gone);
    if (ole != nullptr)
        ole->Release();
    if (before != nullptr && IsWindow(before))
        SendMessageW(before, WM_DESTROYCLIPBOARD, 0, 0);
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    HANDLE old = nullptr;
    {
        Clipboard& b = Board();
        std::lock_guard<std::mutex> g(b.lock);
        bool rendering = b.rendering != 0 && data != nullptr;
        if ((!OpenedByMe(b) && !rendering) || format == 0) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (!b.ours) {
            // Setting without emptying first still makes the program the holder.
            FreeAll(b.foreign);
            b.ours = true;
            b.owner = b.openWindow;
        }
        b.changed = true;
        // A real CF_TEXT or CF_UNICODETEXT replaces the stand-ins made from the other.
        for (auto it = b.entries.begin(); it != b.entries.end();) {
            if (it->stand_in && (format == CF_TEXT || format == CF_UNICODETEXT)) {
                if (it->data != nullptr)
                    GlobalFree(it->data);
                it = b.entries.erase(it);
            } else {
                ++it;
            }
        }
        if (Entry* e = Find(b.entries, format)) {
            old = e->data;
            e->data = data;
        } else {
            b.entries.push_back(Entry{format, data, false});
        }
    }
    if (old != nullptr && old != data)
        GlobalFree(old);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& b = Board();
    bool ours;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!OpenedByMe(b)) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    INerSelectionPeer* peer = PeerHere();
    if (peer != nullptr)
        ListForeign(b, peer);
    {
        std::lock_guard<std::mutex> g(b.lock);
        ours = b.ours;
    }
    if (!ours)
        return peer != nullptr ? Foreign(b, format, peer) : nullptr;
    HANDLE h = Render(b, format);
    if (h == nullptr && (format == CF_TEXT || format == CF_UNICODETEXT))
        h = StandIn(b, format);
    return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::vector<UINT> all = Formats(Board());
    return std::find(all.begin(), all.end(), format) != all.end() ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    return b.owner;
}

HWND GetOpenClipboardWindow() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    return b.openThread != 0 ? b.openWindow : nullptr;
}

int CountClipboardFormats() {
    return static_cast<int>(Formats(Board()).size());
}

UINT EnumClipboardFormats(UINT format) {
    Clipboard& b = Board();
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!OpenedByMe(b)) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    std::vector<UINT> all = Formats(b);
    NerSetLastError(ERROR_SUCCESS);
    if (format == 0)
        return all.empty() ? 0 : all[0];
    auto it = std::find(all.begin(), all.end(), format);
    return it == all.end() || it + 1 == all.end() ? 0 : *(it + 1);
}

int GetPriorityClipboardFormat(const UINT* formats, int count) {
    std::vector<UINT> all = Formats(Board());
    if (all.empty())
        return 0;
    for (int i = 0; formats != nullptr && i < count; ++i)
        if (std::find(all.begin(), all.end(), formats[i]) != all.end())
            return static_cast<int>(formats[i]);
    return -1;
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
    if (name == nullptr || name[0] == 0) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string n(reinterpret_cast<const char16_t*>(name));
    if (n.size() > 255) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Names& r = Registered();
    std::lock_guard<std::mutex> g(r.lock);
    for (size_t i = 0; i < r.list.size(); ++i)
        if (SameName(r.list[i], n))
            return static_cast<UINT>(0xC000 + i);
    if (r.list.size() >= 0x3FFF) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    r.list.push_back(n);
    return static_cast<UINT>(0xC000 + r.list.size() - 1);
}

int GetClipboardFormatNameW(UINT format, LPWSTR name, int size) {
    if (name == nullptr || size <= 0)
        return 0;
    Names& r = Registered();
    std::lock_guard<std::mutex> g(r.lock);
    if (format < 0xC000 || format - 0xC000 >= r.list.size()) {
        name[0] = 0;
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string& n = r.list[format - 0xC000];
    int count = std::min<int>(static_cast<int>(n.size()), size - 1);
    std::memcpy(name, n.data(), count * sizeof(char16_t));
    name[count] = 0;
    return count;
}

UINT GetACP() {
    return CP_UTF8;
}
