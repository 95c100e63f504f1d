// The layer's data objects: the plain one of NerCreateDataObject (formats and media as they were
// set), the format enumerator, the one OleGetClipboard gives over the clipboard, the OLE
// clipboard calls, storage media and the shell's file list.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/api/win-dragdrop.h"
#include "platform-gui/api/win-ole.h"
#include "platform-gui/com/ref-counted.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform-gui/shell/clipboard-internal.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// The target device block has a variable size held in its own tdSize, and each holder of a
// FORMATETC frees its ptd. A plain struct copy would leave two holders freeing one block, so the
// copy gets its own. When that allocation fails the copy goes on with a null ptd.
FORMATETC CopyFormat(const FORMATETC& f) {
    FORMATETC c = f;
    if (f.ptd != nullptr) {
        c.ptd = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(f.ptd->tdSize));
        if (c.ptd != nullptr)
            std::memcpy(c.ptd, f.ptd, f.ptd->tdSize);
    }
    return c;
}

// A snapshot: it deep-copies the formats it is given, so the source array or data object may
// change or go while a caller is still walking the list.
class CFormatEnum final : public CRefCounted<IEnumFORMATETC> {
public:
    CFormatEnum(const FORMATETC* formats, UINT count) {
        for (UINT i = 0; i < count; ++i)
            m_list.push_back(CopyFormat(formats[i]));
    }
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return Answer(iid, IID_IEnumFORMATETC, ppv); }
    HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) override {
        // Without a fetched count a caller asking for several could not tell how many slots were
        // filled, so null is accepted there only for a count of at most 1.
        if (out == nullptr || (count > 1 && fetched == nullptr))
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_at < m_list.size())
            out[n++] = CopyFormat(m_list[m_at++]);
        if (fetched != nullptr)
            *fetched = n;
        // S_FALSE still may come with elements: with 3 formats, m_at at 2 and a count of 2, one is
        // written, fetched becomes 1 and the result is S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_at += count;
        // Skipping past the end stops at the end. With 5 formats and m_at at 3, Skip(2) lands on 5
        // with S_OK, while Skip(4) reaches 7, is set back to 5 and gives S_FALSE.
        if (m_at > m_list.size()) {
            m_at = m_list.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        m_at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFORMATETC** copy) override {
        if (copy == nullptr)
            return E_INVALIDARG;
        // Going through the constructor gives the clone its own ptd blocks, so either enumerator
        // can be released first. The position is carried over separately.
        auto* c = new CFormatEnum(m_list.data(), static_cast<UINT>(m_list.size()));
        c->m_at = m_at;
        *copy = c;
        return S_OK;
    }

private:
    ~CFormatEnum() override {
        for (FORMATETC& f : m_list)
            CoTaskMemFree(f.ptd);
    }
    std::vector<FORMATETC> m_list;
    size_t m_at = 0;
};

// tymed is a bit mask, so one medium in common is enough: a request for TYMED_HGLOBAL \|
// TYMED_ISTREAM (1 \| 4) matches a stored TYMED_HGLOBAL. The aspect must be equal; lindex and ptd
// play no part.
bool Matches(const FORMATETC& stored, const FORMATETC& asked) {
    return stored.cfFormat == asked.cfFormat && (stored.tymed & asked.tymed) != 0 &&
           stored.dwAspect == asked.dwAspect;
}

// Formats and media as they were set; GetData hands out a copy of the block.
class CPlainDataObject final : public CRefCounted<IDataObject> {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return Answer(iid, IID_IDataObject, ppv); }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        *medium = STGMEDIUM{};
        for (size_t i = 0; i < m_formats.size(); ++i) {
            if (!Matches(m_formats[i], *format))
                continue;
            if (m_media[i].tymed != TYMED_HGLOBAL)
                return DV_E_TYMED;
            // The caller gets a block of its own and pUnkForRelease stays null, so its
            // ReleaseStgMedium frees the copy and leaves the kept block alone.
            HGLOBAL copy = DuplicateBlock(m_media[i].hGlobal);
            if (copy == nullptr)
                return E_OUTOFMEMORY;
            medium->tymed = TYMED_HGLOBAL;
            medium->hGlobal = copy;
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT QueryGetData(FORMATETC* format) override {
        if (format == nullptr)
            return E_INVALIDARG;
        if (format->lindex != -1)
            return DV_E_LINDEX;
        for (const FORMATETC& f : m_formats)
            if (Matches(f, *format))
                return S_OK;
        return DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out != nullptr)
            out->ptd = nullptr;
        return E_NOTIMPL;
    }
    // With release set, the object takes the medium over, including its pUnkForRelease; otherwise
    // it keeps a duplicate and the caller's medium stays the caller's. Any failure comes before
    // something is stored, so a refused medium still belongs to the caller.
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        if (medium->tymed != TYMED_HGLOBAL)
            return DV_E_TYMED;
        STGMEDIUM kept{};
        kept.tymed = TYMED_HGLOBAL;
        if (release) {
            kept = *medium;
        } else {
            kept.hGlobal = DuplicateBlock(medium->hGlobal);
            if (kept.hGlobal == nullptr)
                return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i < m_formats.size(); ++i) {
            if (Matches(m_formats[i], *format)) {
                // A second set of a matching format replaces the first, so the old medium is
                // released before its slot is overwritten.
                ReleaseStgMedium(&m_media[i]);
                m_media[i] = kept;
                return S_OK;
            }
        }
        FORMATETC f = *format;
        // The device block belongs to the caller and is not copied, so the pointer must not be
        // kept. Narrowing tymed to what is really held keeps Matches from accepting a request for
        // a stream only.
        f.ptd = nullptr;
        f.tymed = TYMED_HGLOBAL;
        m_formats.push_back(f);
        m_media.push_back(kept);
        return S_OK;
    }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = nullptr;
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        *out = new CFormatEnum(m_formats.data(), static_cast<UINT>(m_formats.size()));
        return S_OK;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ~CPlainDataObject() override {
        for (STGMEDIUM& m : m_media)
            ReleaseStgMedium(&m);
    }
    // Parallel lists: m_media[i] holds the data of m_formats[i]. SetData appends to both together
    // and nothing removes from either.
    std::vector<FORMATETC> m_formats;
    std::vector<STGMEDIUM> m_media;
};

// What the clipboard holds now, whoever put it there: each GetData opens the clipboard and
// copies the block.
class CClipboardDataObject final : public CRefCounted<IDataObject> {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return Answer(iid, IID_IDataObject, ppv); }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        *medium = STGMEDIUM{};
        if (!(format->tymed & TYMED_HGLOBAL) || format->dwAspect != DVASPECT_CONTENT)
            return DV_E_FORMATETC;
        if (!OpenClipboard(nullptr))
            return CLIPBRD_E_CANT_OPEN;
        // The handle stays the clipboard's, so it is copied before closing, after which another
        // thread could empty the clipboard and free it. A format that is absent comes back null,
        // passes through DuplicateBlock and ends as DV_E_FORMATETC.
        HGLOBAL copy = DuplicateBlock(GetClipboardData(format->cfFormat));
        CloseClipboard();
        if (copy == nullptr)
            return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = copy;
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT QueryGetData(FORMATETC* format) override {
        if (format == nullptr)
            return E_INVALIDARG;
        if (format->lindex != -1)
            return DV_E_LINDEX;
        if (!(format->tymed & TYMED_HGLOBAL) || format->dwAspect != DVASPECT_CONTENT)
            return DV_E_FORMATETC;
        // Needs no opening and makes nothing. A format left to be made counts as available, so
        // GetData can still fail after S_OK here.
        return IsClipboardFormatAvailable(format->cfFormat) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out != nullptr)
            out->ptd = nullptr;
        return E_NOTIMPL;
    }
    // Nothing is written back through the clipboard's own view of another holder's data.
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = nullptr;
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        std::vector<FORMATETC> list;
        // A clipboard that cannot be opened gives an empty enumerator, not an error.
        if (OpenClipboard(nullptr)) {
            // Each format found is the key to the next, and 0 both starts and ends the walk. If
            // the program set only CF_UNICODETEXT (13), the walk gives 13, then the CF_TEXT (1)
            // that can be made from it, then 0.
            for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f))
                list.push_back(
                    FORMATETC{static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
            CloseClipboard();
        }
        *out = new CFormatEnum(list.data(), static_cast<UINT>(list.size()));
        return S_OK;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// An HDROP is an HGLOBAL in another type. The block's size goes along with the pointer so that the
// parser knows where the data ends.
bool ReadDropBlock(HDROP drop, std::vector<std::u16string>& paths) {
    HGLOBAL h = reinterpret_cast<HGLOBAL>(drop);
    SIZE_T n = GlobalSize(h);
    const void* p = GlobalLock(h);
    if (p == nullptr)
        return false;
    bool ok = NerPathsOfDropFiles(p, n, paths);
    GlobalUnlock(h);
    return ok;
}

} // namespace

HGLOBAL DuplicateBlock(HGLOBAL block) {
    if (block == nullptr)
        return nullptr;
    SIZE_T n = GlobalSize(block);
    const void* src = GlobalLock(block);
    // Only a block that claims a size and gives no address is refused; one of size 0 goes on and
    // yields an empty block.
    if (src == nullptr && n > 0)
        return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, n);
    if (copy != nullptr && n > 0) {
        std::memcpy(GlobalLock(copy), src, n);
        GlobalUnlock(copy);
    }
    GlobalUnlock(block);
    return copy;
}

} // namespace NER::gui

using namespace NER::gui;

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
    // malloc(0) may return null, which callers would take for a lack of memory, so at least one
    // byte is asked for.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (medium == nullptr)
        return;
    // A medium with pUnkForRelease leaves its storage to that object; freeing the handle here as
    // well would free it twice.
    if (medium->pUnkForRelease != nullptr) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) {
        GlobalFree(medium->hGlobal);
    } else if (medium->tymed == TYMED_ISTREAM && medium->pstm != nullptr) {
        reinterpret_cast<IUnknown*>(medium->pstm)->Release();
    } else if (medium->tymed == TYMED_FILE && medium->lpszFileName != nullptr) {
        CoTaskMemFree(medium->lpszFileName);
    }
    *medium = STGMEDIUM{};
}

HANDLE OleDuplicateData(HANDLE source, CLIPFORMAT, UINT) {
    return DuplicateBlock(source);
}

// The formats are copied, so the caller's array need not outlive the call. A count of 0 may come
// with a null array.
HRESULT SHCreateStdEnumFmtEtc(UINT count, const FORMATETC* formats, IEnumFORMATETC** enumerator) {
    if (enumerator == nullptr || (count > 0 && formats == nullptr))
        return E_INVALIDARG;
    *enumerator = new CFormatEnum(formats, count);
    return S_OK;
}

HRESULT NerCreateDataObject(UINT count, const FORMATETC* formats, STGMEDIUM* media, IDataObject** object) {
    if (object == nullptr || (count > 0 && (formats == nullptr || media == nullptr)))
        return E_INVALIDARG;
    auto* o = new CPlainDataObject;
    for (UINT i = 0; i < count; ++i) {
        // Ownership moves one medium at a time. If index 2 fails, media 0 and 1 are released with
        // the object, while 2 and those after it still belong to the caller. A later format that
        // matches an earlier one replaces its data.
        HRESULT hr = o->SetData(const_cast<FORMATETC*>(&formats[i]), &media[i], TRUE);
        if (FAILED(hr)) {
            o->Release();
            *object = nullptr;
            return hr;
        }
    }
    *object = o;
    return S_OK;
}

// Nothing is copied here: the object is referenced and asked for its data later, until the
// clipboard's content is replaced or flushed. A null object only empties the clipboard.
HRESULT OleSetClipboard(IDataObject* object) {
    return ClipboardSetOle(object) ? S_OK : CLIPBRD_E_CANT_OPEN;
}

HRESULT OleGetClipboard(IDataObject** object) {
    if (object == nullptr)
        return E_INVALIDARG;
    // The program's own object itself, so that what a paste writes back ("Paste Succeeded")
    // reaches the one that put it there.
    *object = ClipboardOleObject();
    // No OLE object is there after plain SetClipboardData calls, after a flush, or while another
    // program holds the clipboard; the view over the clipboard serves these cases. Either way the
    // caller owns one reference.
    if (*object == nullptr)
        *object = new CClipboardDataObject;
    return S_OK;
}

// Also S_OK when no OLE object is set. Formats the object cannot make are dropped from the
// clipboard.
HRESULT OleFlushClipboard() {
    return ClipboardFlushOle() ? S_OK : CLIPBRD_E_CANT_OPEN;
}

HRESULT OleIsCurrentClipboard(IDataObject* object) {
    if (object == nullptr)
        return S_FALSE;
    IDataObject* now = ClipboardOleObject();
    // Compares interface pointers, so only the very pointer passed to OleSetClipboard matches; the
    // view made by OleGetClipboard does not.
    HRESULT hr = now == object ? S_OK : S_FALSE;
    if (now != nullptr)
        now->Release();
    return hr;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size) {
    std::vector<std::u16string> paths;
    if (drop == nullptr || !ReadDropBlock(drop, paths))
        return 0;
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(paths.size());
    if (index >= paths.size())
        return 0;
    const std::u16string& p = paths[index];
    // The length leaves out the terminating zero, so the caller's buffer needs one character more.
    if (file == nullptr)
        return static_cast<UINT>(p.size());
    if (size == 0)
        return 0;
    // A long path is cut to fit: 20 characters into a size of 10 gives 9 and a zero, and returns
    // 9. Size 0 was turned away above because size - 1 would wrap round.
    UINT n = std::min<UINT>(static_cast<UINT>(p.size()), size - 1);
    std::memcpy(file, p.data(), n * sizeof(char16_t));
    file[n] = 0;
    return n;
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
    HGLOBAL h = reinterpret_cast<HGLOBAL>(drop);
    if (point == nullptr || GlobalSize(h) < sizeof(DROPFILES))
        return FALSE;
    DROPFILES head;
    std::memcpy(&head, GlobalLock(h), sizeof head);
    GlobalUnlock(h);
    *point = head.pt;
    // The point is filled in either way; FALSE here says that it lies outside the client area.
    return head.fNC ? FALSE : TRUE;
}

// Frees the block itself, so the handle must not be queried afterwards.
void DragFinish(HDROP drop) {
    GlobalFree(reinterpret_cast<HGLOBAL>(drop));
}
