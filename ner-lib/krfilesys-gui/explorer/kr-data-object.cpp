// The explorer's data object and the readers of its formats. Blocks are read by offsets checked
// against the block's size before every access, never by pointers walked until a zero.
#include "krfilesys-gui/explorer/kr-data-object.h"

#include <cstring>
#include <map>
#include <mutex>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char* kSource = "kr-data-object";
// Clipboard and drag data must be in movable blocks, so the handle is not a pointer and every
// access goes through GlobalLock and GlobalUnlock.
constexpr UINT kBlockFlags = GMEM_MOVEABLE | GMEM_DISCARDABLE;
// The caller gets this text both when neither format is offered and when a block is malformed; the
// exact reason for a refusal goes to the log only.
constexpr const char16_t* kNoCompatible = u"No compatible formats\n";

UINT Register(const char16_t* name) {
    return RegisterClipboardFormatW(name);
}

FORMATETC HGlobalFormat(UINT format) {
    return FORMATETC{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// tymed is a bit mask: a request for TYMED_HGLOBAL | TYMED_ISTREAM finds a stored TYMED_HGLOBAL
// entry. ptd and lindex are not compared, so a caller that cares about lindex has to check it
// itself, as QueryGetData does.
bool FormatMatches(const FORMATETC& stored, const FORMATETC& asked) {
    return stored.cfFormat == asked.cfFormat && (stored.tymed & asked.tymed) != 0 &&
           stored.dwAspect == asked.dwAspect;
}

// The canonical IUnknown, for comparing identities.
IUnknown* CanonicalUnknown(IUnknown* p) {
    if (p == nullptr)
        return nullptr;
    IUnknown* u = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u))) || u == nullptr)
        return nullptr;
    // The reference is given back at once, so the result serves for comparing addresses only and
    // must not be called through or kept.
    u->Release();
    return u;
}

// Copies the whole block as GlobalSize reports it. The caller owns the copy and the source is left
// unlocked. Null comes back for an empty or invalid block and when memory runs out.
HGLOBAL DuplicateGlobal(HGLOBAL block) {
    SIZE_T size = GlobalSize(block);
    if (size == 0)
        return nullptr;
    const void* from = GlobalLock(block);
    if (from == nullptr)
        return nullptr;
    HGLOBAL copy = GlobalAlloc(kBlockFlags, size);
    void* to = copy != nullptr ? GlobalLock(copy) : nullptr;
    if (to != nullptr) {
        std::memcpy(to, from, size);
        GlobalUnlock(copy);
    } else if (copy != nullptr) {
        GlobalFree(copy);
        copy = nullptr;
    }
    GlobalUnlock(block);
    return copy;
}

// The medium into out: shared (the same handle, the giver kept alive) or copied.
HRESULT CopyStgMedium(const STGMEDIUM& in, STGMEDIUM& out, bool bCopy) {
    out = in;
    // A medium with pUnkForRelease is shared even when a copy was asked for: ReleaseStgMedium will
    // then call Release on that object instead of freeing the handle, and this AddRef pays for
    // that call.
    if (in.pUnkForRelease != nullptr) {
        in.pUnkForRelease->AddRef();
        return S_OK;
    }
    if (!bCopy)
        return S_OK;
    switch (in.tymed) {
    case TYMED_HGLOBAL:
        out.hGlobal = DuplicateGlobal(in.hGlobal);
        if (out.hGlobal == nullptr) {
            // out still has the giver's other fields from the assignment above. It is cleared so
            // that a later release of out cannot touch what belongs to the giver.
            out = STGMEDIUM{};
            return E_OUTOFMEMORY;
        }
        return S_OK;
    case TYMED_ISTREAM:
        if (in.pstm != nullptr)
            reinterpret_cast<IUnknown*>(in.pstm)->AddRef();
        return S_OK;
    default:
        out = STGMEDIUM{};
        return DV_E_TYMED;
    }
}

// The header, the strings each with its zero, and one more zero.
HGLOBAL MakeDropBlock(const std::vector<std::u16string>& strings, DWORD& eErr, CStringW& sErr) {
    // With the usual 20-byte DROPFILES, the names "/a" and "/bc" need 20 + 2 + 6 + 8 = 36 bytes: 2
    // for the final zero and 2 * (length + 1) for each name. An empty list is just the header and
    // that final zero, which the parser reads as no names.
    size_t total = sizeof(DROPFILES) + 2;
    for (const std::u16string& s : strings)
        total += 2 * (s.size() + 1);
    HGLOBAL block = GlobalAlloc(kBlockFlags, total);
    auto* p = block != nullptr ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
    if (p == nullptr) {
        // The error text is taken before GlobalFree, which could change the last error.
        NerFail(eErr, sErr, kNerErrKindGeneral, NerGetLastErrorText());
        if (block != nullptr)
            GlobalFree(block);
        return nullptr;
    }
    DROPFILES head{};
    // The names start right behind the header. KrParseDropBytes accepts a larger offset too, but
    // never a smaller one.
    head.pFiles = sizeof(DROPFILES);
    head.fWide = TRUE;
    std::memcpy(p, &head, sizeof head);
    size_t at = sizeof head;
    for (const std::u16string& s : strings) {
        std::memcpy(p + at, s.data(), 2 * s.size());
        at += 2 * s.size();
        p[at] = p[at + 1] = 0;
        at += 2;
    }
    p[at] = p[at + 1] = 0;
    at += 2;
    if (at != total)
        NerAssertReport(kSource, __LINE__, 0, u"cbWritten == cbTotal", 1);
    GlobalUnlock(block);
    return block;
}

std::u16string U16(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// An item path as the explorer names items: from the root, '/'-separated, without empty, "."
// or ".." levels (a name from elsewhere never climbs out of the folder it is copied from).
bool ItemPathSound(const std::u16string& path) {
    // The length is tested first, so that path[0] exists. The root "/" alone is refused, since it
    // names no item.
    if (path.size() < 2 || path[0] != u'/' || path.size() > kKrMaxDropPathUnits)
        return false;
    size_t at = 1;
    // The <= is needed to catch a trailing slash. For "/a/" the level "a" ends at 2 and at becomes
    // 3, equal to the size; one more round finds an empty level and refuses the path. For "/a" at
    // becomes 3 with a size of 2 and the loop ends.
    while (at <= path.size()) {
        size_t end = path.find(u'/', at);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string_view level(path.data() + at, end - at);
        if (level.empty() || level == u"." || level == u"..")
            return false;
        at = end + 1;
    }
    return true;
}

} // namespace

UINT KrPrivateClipboardFormat() {
    // Registered once, on first use. The system gives the same number to every process that
    // registers the same name, so two explorers can exchange blocks; changing the string would cut
    // that tie.
    static const UINT f = Register(u"KorvelanExplorerPvt");
    return f;
}
UINT KrPreferredEffectFormat() {
    static const UINT f = Register(u"Preferred DropEffect");
    return f;
}
UINT KrPasteSucceededFormat() {
    static const UINT f = Register(u"Paste Succeeded");
    return f;
}
UINT KrPerformedEffectFormat() {
    static const UINT f = Register(u"Performed DropEffect");
    return f;
}

// --- the object --------------------------------------------------------------------------

KrDataObject* KrDataObject::Create() {
    // Release ends the object with delete, so it has to come from new. To offer items, call
    // SetFileCollection first, then SetTempFiles, which builds its paths from that collection;
    // SetOwner must have supplied the fetch before the first request for CF_HDROP.
    return new KrDataObject();
}

KrDataObject::~KrDataObject() {
    Cleanup();
}

HRESULT KrDataObject::QueryInterface(REFIID iid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through the IDataObject base whichever interface is asked. COM identity
    // needs one fixed pointer here, and SetData relies on it to recognise the object's own media.
    if (iid == IID_IUnknown || iid == IID_IDataObject)
        *ppv = static_cast<IDataObject*>(this);
    else if (iid == IID_IDropSource)
        *ppv = static_cast<IDropSource*>(this);
    else if (iid == IID_IAsyncOperation)
        *ppv = static_cast<IAsyncOperation*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG KrDataObject::AddRef() {
    return ++m_refs;
}

ULONG KrDataObject::Release() {
    // The count is kept in a local because the member is gone after delete.
    ULONG n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

// The index is good for both m_formats and m_media, which run in parallel: entry i of one
// describes entry i of the other, so both must change together.
int KrDataObject::FindFormat(const FORMATETC& format) const {
    for (size_t i = 0; i < m_formats.size(); ++i)
        if (FormatMatches(m_formats[i], format))
            return static_cast<int>(i);
    return -1;
}

// Finds the stored medium and hands it out without copying. For temp files the first request for
// CF_HDROP also fetches the items, so this call can last as long as the transfer.
HRESULT KrDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    if (format == nullptr || medium == nullptr)
        return E_INVALIDARG;
    *medium = STGMEDIUM{};
    int i = FindFormat(*format);
    if (i < 0)
        return DV_E_FORMATETC;
    // The list of fetched copies is asked for: the copies are made now, once.
    if (format->cfFormat == CF_HDROP && !m_sTempFolder.IsEmpty() && !m_bFetched) {
        if (m_bInOperation)
            return E_FAIL; // a second request while the fetch pumps messages
        // Set around the fetch so that a nested request, which can arrive if the fetch pumps
        // messages, fails instead of starting a second transfer into the same folder.
        m_bInOperation = -1;
        FetchToTemp();
        // After a failed fetch m_bFetched stays false, so the next request for CF_HDROP tries
        // again.
        m_bInOperation = 0;
        if (!m_bReady)
            return E_FAIL;
    }
    // Shared: the caller's release lets go of this object, not of the data.
    *medium = m_media[static_cast<size_t>(i)];
    // With pUnkForRelease set, the receiver's ReleaseStgMedium calls Release on this object and
    // leaves the handle alone. The AddRef below matches that call. It also keeps the temp folder
    // in place while the receiver holds the list, because the folder is deleted only with the
    // object.
    medium->pUnkForRelease = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
}

HRESULT KrDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) {
    return DV_E_FORMATETC;
}

HRESULT KrDataObject::QueryGetData(FORMATETC* format) {
    if (format == nullptr)
        return E_INVALIDARG;
    // lindex is checked here because FormatMatches ignores it. No fetch is started by this query,
    // even for CF_HDROP with files still to come.
    if (format->lindex != -1)
        return DV_E_LINDEX;
    return FindFormat(*format) >= 0 ? S_OK : E_FAIL;
}

HRESULT KrDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
    // COM wants ptd null even when the call is not implemented, since a caller may try to free
    // what it finds there.
    if (out != nullptr)
        out->ptd = nullptr;
    return E_NOTIMPL;
}

// Stores a medium under a format. With release true and success the object owns the medium; with
// release false it keeps a copy or a shared reference. On failure the medium still belongs to the
// caller.
HRESULT KrDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
    if (format == nullptr || medium == nullptr)
        return E_INVALIDARG;
    STGMEDIUM kept{};
    HRESULT hr = S_OK;
    if (medium->pUnkForRelease != nullptr &&
        CanonicalUnknown(medium->pUnkForRelease) == CanonicalUnknown(static_cast<IDataObject*>(this))) {
        // One of our own media given back: kept as a block of its own, so that the object
        // neither holds itself nor frees one block under two formats.
        if (medium->tymed != TYMED_HGLOBAL)
            return DV_E_TYMED;
        // Taking the medium as it is would store a reference to this object within itself, and its
        // count could then never fall to zero.
        kept.tymed = TYMED_HGLOBAL;
        kept.hGlobal = DuplicateGlobal(medium->hGlobal);
        if (kept.hGlobal == nullptr)
            return E_OUTOFMEMORY;
        if (release)
            ReleaseStgMedium(medium);
    } else if (release) {
        // Taken over with its handle and its pUnkForRelease; the caller must not release it any
        // more.
        kept = *medium;
    } else {
        hr = CopyStgMedium(*medium, kept, true);
        if (FAILED(hr)) {
            NerAssertReport(kSource, __LINE__, hr, u"SUCCEEDED(hr)", 1);
            return hr;
        }
    }
    FORMATETC f = *format;
    // The target device belongs to the caller, who may free it after the call, so the stored
    // format must not point to it.
    f.ptd = nullptr;
    return AddFormat(f, kept);
}

// Takes ownership of the medium. A matching format has its old medium released and replaced, so
// setting the same format twice leaves one entry, not two.
HRESULT KrDataObject::AddFormat(const FORMATETC& format, STGMEDIUM& medium) {
    int i = FindFormat(format);
    if (i >= 0) {
        ReleaseStgMedium(&m_media[static_cast<size_t>(i)]);
        m_media[static_cast<size_t>(i)] = medium;
    } else {
        m_formats.push_back(format);
        m_media.push_back(medium);
    }
    // Cleared so that the caller's variable no longer refers to the block now stored.
    // SetFileCollection uses the same variable again for its second format.
    medium = STGMEDIUM{};
    return S_OK;
}

HRESULT KrDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
    // Only formats that can be fetched are listed; the object does not announce what SetData would
    // accept.
    if (direction == DATADIR_SET)
        return E_NOTIMPL;
    if (formats == nullptr)
        return E_INVALIDARG;
    return SHCreateStdEnumFmtEtc(static_cast<UINT>(m_formats.size()), m_formats.data(), formats);
}

HRESULT KrDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT KrDataObject::DUnadvise(DWORD) {
    return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT KrDataObject::EnumDAdvise(IEnumSTATDATA**) {
    return OLE_E_ADVISENOTSUPPORTED;
}

// Escape is tested first, so it cancels even when the button is released at the same moment. The
// drag is taken to be one with the left button: it goes on while that is down and drops when it
// comes up.
HRESULT KrDataObject::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
    if (escapePressed)
        return DRAGDROP_S_CANCEL;
    if ((keyState & MK_LBUTTON) == 0)
        return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT KrDataObject::GiveFeedback(DWORD) {
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

HRESULT KrDataObject::SetAsyncMode(BOOL async) {
    m_bAsyncMode = async;
    return S_OK;
}

HRESULT KrDataObject::GetAsyncMode(BOOL* async) {
    if (async == nullptr)
        return E_INVALIDARG;
    *async = m_bAsyncMode;
    return S_OK;
}

// The fetch runs inside this call, not on another thread. When it returns S_OK the files are
// there, and a following GetData for CF_HDROP finds m_bFetched set and does not fetch again.
HRESULT KrDataObject::StartOperation(IBindCtx*) {
    m_bInOperation = -1;
    if (!m_bFetched)
        FetchToTemp();
    // Must be cleared before returning: after a failed fetch, GetData would otherwise refuse every
    // later request for CF_HDROP instead of trying again.
    m_bInOperation = 0;
    return m_bReady ? S_OK : E_FAIL;
}

HRESULT KrDataObject::InOperation(BOOL* inOperation) {
    if (inOperation == nullptr)
        return E_INVALIDARG;
    *inOperation = m_bInOperation;
    return S_OK;
}

HRESULT KrDataObject::EndOperation(HRESULT, IBindCtx*, DWORD) {
    m_bInOperation = 0;
    return S_OK;
}

// The fetch is only stored here; FetchToTemp calls it later, on the thread that asks for the data.
// It must therefore not hold references to things that may be gone by then.
void KrDataObject::SetOwner(HWND hOwner, KrFetchToFolder fetch) {
    m_hOwner = hOwner;
    m_fetch = std::move(fetch);
}

// Keeps a copy of the collection for the later fetch and offers it as the private format, together
// with the preferred effect. False means that the private block could not be made; the copy in
// m_fcol has been replaced all the same.
bool KrDataObject::SetFileCollection(const KrConnOptsList& collection, DWORD effect, DWORD& eErr,
                                     CStringW& sErr) {
    m_fcol.m_Conn = collection.m_Conn;
    m_fcol.m_Opts = collection.m_Opts;
    // Emptied first, so that a second call replaces the items instead of adding to them.
    m_fcol.m_lstItems.RemoveAll();
    for (POSITION pos = collection.m_lstItems.GetHeadPosition(); pos != nullptr;)
        m_fcol.m_lstItems.AddTail(collection.m_lstItems.GetNext(pos));
    HGLOBAL block = KrCreatePrivateDrop(m_fcol, eErr, sErr);
    if (block == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"hDrop", 1);
        return false;
    }
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    if (FAILED(AddFormat(HGlobalFormat(KrPrivateClipboardFormat()), medium)))
        NerAssertReport(kSource, __LINE__, 0, u"SUCCEEDED(hr)", 1);
    CStringW sIgnored;
    // Without this block a target merely lacks the hint whether to copy or move, so a failure here
    // is reported but the call still succeeds.
    HGLOBAL effectBlock = KrCreateGlobalData(&effect, sizeof effect, sIgnored);
    if (effectBlock == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"hEffect", 1);
        return true;
    }
    // AddFormat has cleared the medium, so tymed has to be set again.
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = effectBlock;
    if (FAILED(AddFormat(HGlobalFormat(KrPreferredEffectFormat()), medium)))
        NerAssertReport(kSource, __LINE__, 0, u"SUCCEEDED(hr)", 1);
    return true;
}

bool KrDataObject::SetLocalFiles(const std::vector<CStringW>& paths, DWORD& eErr, CStringW& sErr) {
    HGLOBAL block = KrCreateHDrop(paths, eErr, sErr);
    if (block == nullptr)
        return false;
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    AddFormat(HGlobalFormat(CF_HDROP), medium);
    // The files of this list already exist. In the temp case the flag is set too early, but
    // m_bFetched is still false there, and GetData fetches and sets m_bReady anew before giving
    // the list out.
    m_bReady = true;
    return true;
}

// Offers a CF_HDROP list of paths that do not exist yet, which puts the transfer off until a
// target really asks for the files.
bool KrDataObject::SetTempFiles(DWORD& eErr, CStringW& sErr) {
    std::vector<CStringW> paths;
    if (!MakeTempPaths(paths, eErr, sErr) || !SetLocalFiles(paths, eErr, sErr))
        return false;
    SetAsyncMode(TRUE);
    return true;
}

bool KrDataObject::MakeTempPaths(std::vector<CStringW>& paths, DWORD& eErr, CStringW& sErr) {
    CStringW base;
    if (!NerGetTempFolder(base, eErr, sErr) || base.IsEmpty())
        return false;
    NerAddTrailingSlash(base);
    // Made exclusively and private: a name that another process took first is passed over,
    // never shared.
    CStringW folder;
    DWORD tick = GetTickCount();
    bool made = false;
    // The tick count only gives a starting point: at tick 0x0012D687 the names tried are
    // 0012D687.KRE, 0012D688.KRE and so on, up to 100 of them. Only a name that already exists
    // leads to the next try; another error ends the search at once.
    for (DWORD i = 0; i < 100 && !made; ++i) {
        CStringW name;
        name.Format(u"%08X.KRE", tick + i);
        folder = base + name;
        DWORD e = 0;
        CStringW s;
        if (NerMakeFolder(folder, kNerAttrUnixMode | 0700, e, s))
            made = true;
        else if (e != kNerErrKindExists)
            return NerFail(eErr, sErr, e, s);
    }
    if (!made)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot find unique folder name");
    // Set only after this object has made the folder itself, because Cleanup deletes whatever
    // folder this member names, with its contents.
    m_sTempFolder = folder;
    m_bFetched = false;
    for (POSITION pos = m_fcol.m_lstItems.GetHeadPosition(); pos != nullptr;) {
        const CStringW& item = m_fcol.m_lstItems.GetNext(pos);
        if (item.IsEmpty() || item[0] != u'/')
            NerAssertReport(kSource, __LINE__, 0, u"sItem[0]=='/'", 1);
        // For "/docs/a.txt" the last slash is at 5 and the name is "a.txt". Without a slash the
        // result is -1 and the whole string is the name.
        int slash = item.ReverseFind(u'/');
        CStringW last = item.Mid(slash + 1);
        CStringW valid;
        bool changed = false;
        // The block gets the adjusted name while the fetch receives the unchanged item paths. The
        // fetch must therefore adjust names in the same way, or the list points to files that are
        // not there.
        NerMakeValidFileName(valid, last, true, false, changed);
        paths.push_back(folder + u"/" + valid);
    }
    return true;
}

// Reports through members, not a return value: m_bReady tells whether the list may be given out,
// m_bFetched stops a second fetch, and m_sError has the reason for a failure. Without a temp
// folder nothing changes, so plain local files stay ready.
void KrDataObject::FetchToTemp() {
    if (m_sTempFolder.IsEmpty())
        return;
    if (!m_fetch) {
        m_bReady = false;
        m_sError = u"No way to fetch the items";
        return;
    }
    CStringW sErr;
    m_bReady = m_fetch(m_fcol, m_sTempFolder, sErr);
    m_bFetched = m_bReady;
    m_sError = m_bReady ? CStringW() : sErr;
}

bool KrDataObject::DeleteTempFolder(DWORD& eErr, CStringW& sErr) {
    if (m_sTempFolder.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"No temp folder");
    bool ok = KrRecursiveDeleteFolder(m_sTempFolder, -1, true, eErr, sErr);
    // The path is forgotten even when the deletion failed, so Cleanup does not try again, and
    // GetData no longer starts a fetch into a folder that is gone.
    m_sTempFolder.Empty();
    m_bFetched = false;
    return ok;
}

// Runs from the destructor, so no receiver holds a shared medium any more and neither the blocks
// nor the temp files are still in use through this object.
void KrDataObject::Cleanup() {
    for (STGMEDIUM& m : m_media)
        ReleaseStgMedium(&m);
    m_media.clear();
    m_formats.clear();
    if (!m_sTempFolder.IsEmpty()) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!DeleteTempFolder(eErr, sErr))
            NerAssertReport(kSource, __LINE__, 0, u"DeleteTempFolder", 1);
    }
}

// --- blocks ------------------------------------------------------------------------------

bool KrGetGlobalData(HGLOBAL block, void* buffer, size_t count, CStringW& sErr) {
    if (block == nullptr || buffer == nullptr || count == 0) {
        sErr = u"KrGetGlobalData: Invalid parameters";
        return false;
    }
    SIZE_T size = GlobalSize(block);
    if (size == 0) {
        sErr = CStringW(u"KrGetGlobalData: No data: ") + NerGetLastErrorText();
        return false;
    }
    // The size must match exactly, not just suffice: asked for a 4-byte DWORD, a block of 2 or of
    // 8 bytes is refused.
    if (size != count) {
        sErr = u"KrGetGlobalData: Data size mismatch";
        return false;
    }
    const void* p = GlobalLock(block);
    if (p == nullptr) {
        sErr = CStringW(u"KrGetGlobalData: ") + NerGetLastErrorText();
        return false;
    }
    std::memcpy(buffer, p, count);
    GlobalUnlock(block);
    return true;
}

// The caller owns the returned block until it passes it on, for example to a medium that AddFormat
// or SetData takes over.
HGLOBAL KrCreateGlobalData(const void* data, size_t count, CStringW& sErr) {
    if (data == nullptr || count == 0) {
        sErr = u"KrCreateGlobalData: Invalid parameters";
        return nullptr;
    }
    HGLOBAL block = GlobalAlloc(kBlockFlags, count);
    if (block == nullptr) {
        sErr = CStringW(u"KrCreateGlobalData: ") + NerGetLastErrorText();
        return nullptr;
    }
    void* p = GlobalLock(block);
    if (p == nullptr) {
        sErr = NerGetLastErrorText();
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(p, data, count);
    GlobalUnlock(block);
    return block;
}

// One path that is empty or not absolute refuses the whole list, before any block is allocated. An
// empty vector gives a valid block without names.
HGLOBAL KrCreateHDrop(const std::vector<CStringW>& paths, DWORD& eErr, CStringW& sErr) {
    std::vector<std::u16string> strings;
    strings.reserve(paths.size());
    for (const CStringW& p : paths) {
        if (p.IsEmpty() || p[0] != u'/') {
            NerAssertReport(kSource, __LINE__, 0, u"NerIsAbsolutePath(sPath)", 1);
            NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(u"Not an absolute path: ") + p);
            return nullptr;
        }
        strings.push_back(U16(p));
    }
    return MakeDropBlock(strings, eErr, sErr);
}

HGLOBAL KrCreatePrivateDrop(const KrConnOptsList& collection, DWORD& eErr, CStringW& sErr) {
    CStringA text = KrConnOptsListToText(collection);
    std::u16string wide;
    wide.reserve(static_cast<size_t>(text.GetLength()));
    // Each byte becomes one UTF-16 unit. The cast to unsigned char prevents sign extension: a byte
    // 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (int i = 0; i < text.GetLength(); ++i)
        wide.push_back(static_cast<unsigned char>(text[i]));
    // The private format has the layout of CF_HDROP, but its single string is the text of the
    // whole collection: connection, options and items. That is why one parser can read both.
    return MakeDropBlock({wide}, eErr, sErr);
}

// Reads both layouts. With bHDrop every string is an item and the connection and options already
// in the collection stay; without it the first string is decoded into a collection and further
// strings are added to its items.
bool KrParseDropBytes(const void* bytes, size_t size, KrConnOptsList& collection, bool bHDrop, DWORD& eErr,
                      CStringW& sErr) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Another program's block: a refusal is a log line, never an internal check.
    auto refuse = [&](const char16_t* why) {
        NerMainLog().Printf(u"A dropped or pasted block is refused: %s\n", why);
        return NerFail(eErr, sErr, kNerErrKindBadData, kNoCompatible);
    };
    if (p == nullptr || size < sizeof(DROPFILES))
        return refuse(u"shorter than its header");
    DROPFILES head;
    // Copied out, because the bytes need not be aligned for a DROPFILES.
    std::memcpy(&head, p, sizeof head);
    // After this check pFiles is below size, so the subtraction in the evenness test cannot wrap
    // around.
    if (head.pFiles < sizeof(DROPFILES) || head.pFiles >= size)
        return refuse(u"its list lies outside the block");
    if (!head.fWide)
        return refuse(u"its names are not UTF-16");
    if ((size - head.pFiles) % 2 != 0)
        return refuse(u"its list has an odd size");
    // Every string, the empty one that ends the list included, must end inside the block, and
    // the block must end with it.
    std::vector<std::u16string> strings;
    size_t at = head.pFiles;
    for (;;) {
        std::u16string s;
        for (;;) {
            // Two bytes must remain before each unit is read. This is what stops a list without a
            // final zero at the end of the block.
            if (at + 2 > size)
                return refuse(u"a name has no end");
            // Put together from single bytes, low byte first, so an odd pFiles causes no
            // misaligned read.
            char16_t c = static_cast<char16_t>(p[at] | (p[at + 1] << 8));
            at += 2;
            if (c == 0)
                break;
            // The first string of a private block is exempt, since it has the text of a whole
            // collection and may be far longer than a path. Its length is still bounded by the
            // block.
            if (s.size() >= kKrMaxDropPathUnits && (bHDrop || !strings.empty()))
                return refuse(u"a name is too long");
            s.push_back(c);
        }
        if (s.empty())
            break;
        // Lets one string more than the limit through, because the first string of a private block
        // is not an item. The exact count is checked after decoding.
        if (strings.size() > kKrMaxDropItems)
            return refuse(u"too many names");
        strings.push_back(std::move(s));
    }
    // For "/a" and "/bc" in a block of 36 bytes with the list at 20, at moves to 26, then 34, and
    // the closing zero brings it to 36, the size.
    if (at != size)
        return refuse(u"bytes follow its list");

    // Built aside: a refused block leaves the caller's collection as it was.
    KrConnOptsList result;
    size_t first = 0;
    if (!bHDrop) {
        if (strings.empty())
            return NerFail(eErr, sErr, kNerErrKindBadData, u"Bad Connection+Options+List string");
        CStringA text;
        for (char16_t c : strings[0]) {
            if (c > 0x7F) // the Base64 text is ASCII
                return NerFail(eErr, sErr, kNerErrKindBadData, u"Bad Connection+Options+List string");
            text.AppendChar(static_cast<char>(c));
        }
        if (!KrConnOptsListFromText(text, result))
            return NerFail(eErr, sErr, kNerErrKindBadData, u"Bad Connection+Options+List string");
        first = 1;
    } else {
        result.m_Conn = collection.m_Conn;
        result.m_Opts = collection.m_Opts;
    }
    // Items from the decoded text and items from further strings count together. A private block
    // has at least one string here, so size minus first does not go below zero.
    if (result.m_lstItems.GetCount() + (strings.size() - first) > kKrMaxDropItems)
        return refuse(u"too many names");
    // Items within the decoded text come from the same foreign block and get the same path check
    // as plain names; otherwise a ".." could slip in through the text.
    for (POSITION pos = result.m_lstItems.GetHeadPosition(); pos != nullptr;)
        if (!ItemPathSound(U16(result.m_lstItems.GetNext(pos))))
            return refuse(u"a name climbs above its folder or is not absolute");
    for (size_t i = first; i < strings.size(); ++i) {
        if (!ItemPathSound(strings[i]))
            return refuse(u"a name climbs above its folder or is not absolute");
        result.m_lstItems.AddTail(CStringW(strings[i].data(), static_cast<int>(strings[i].size())));
    }
    // From here on nothing is refused, so the caller's collection changes only as a whole.
    collection.m_Conn = result.m_Conn;
    collection.m_Opts = result.m_Opts;
    collection.m_lstItems.RemoveAll();
    for (POSITION pos = result.m_lstItems.GetHeadPosition(); pos != nullptr;)
        collection.m_lstItems.AddTail(result.m_lstItems.GetNext(pos));
    return true;
}

// Locks the block just for the parsing. The block stays with the caller, who still has to free it
// on success and on failure.
bool KrParseDropBlock(HGLOBAL block, KrConnOptsList& collection, bool bHDrop, DWORD& eErr, CStringW& sErr) {
    SIZE_T size = block != nullptr ? GlobalSize(block) : 0;
    if (size == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, NerGetLastErrorText());
    const void* p = GlobalLock(block);
    if (p == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, NerGetLastErrorText());
    bool ok = KrParseDropBytes(p, size, collection, bHDrop, eErr, sErr);
    GlobalUnlock(block);
    return ok;
}

// The private format is tried first because it keeps the connection and the remote paths. Asking a
// KrDataObject with temp files for CF_HDROP would instead download everything just to read the
// names.
bool KrGetFileCollection(IDataObject* data, KrConnOptsList& collection, DWORD& eErr, CStringW& sErr) {
    if (data == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"pDataObj", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, kNoCompatible);
    }
    FORMATETC f = HGlobalFormat(KrPrivateClipboardFormat());
    STGMEDIUM medium{};
    bool bHDrop = false;
    if (FAILED(data->GetData(&f, &medium)) || medium.tymed != TYMED_HGLOBAL) {
        // The medium may be empty after a failed call or hold data of another kind; releasing it
        // covers both before the variable is used again.
        ReleaseStgMedium(&medium);
        f = HGlobalFormat(CF_HDROP);
        if (FAILED(data->GetData(&f, &medium)) || medium.tymed != TYMED_HGLOBAL) {
            ReleaseStgMedium(&medium);
            return NerFail(eErr, sErr, kNerErrKindGeneral, kNoCompatible);
        }
        bHDrop = true;
    }
    KrConnOptsList read;
    bool ok = KrParseDropBlock(medium.hGlobal, read, bHDrop, eErr, sErr);
    // Released right after parsing, whatever the outcome. The parser has copied what it needs into
    // read, so nothing there points into the block.
    ReleaseStgMedium(&medium);
    if (!ok)
        return false;
    if (bHDrop) {
        // Local paths from the root of the local file system.
        read.m_Conn = KrConnectInfo();
        read.m_Conn.m_sUrl = u"file://";
    }
    // Reached only on success: after any failure the caller's collection is as it was.
    collection.m_Conn = read.m_Conn;
    collection.m_Opts = read.m_Opts;
    collection.m_lstItems.RemoveAll();
    for (POSITION pos = read.m_lstItems.GetHeadPosition(); pos != nullptr;)
        collection.m_lstItems.AddTail(read.m_lstItems.GetNext(pos));
    return true;
}

bool KrGetDataDword(IDataObject* data, UINT format, DWORD& value) {
    if (data == nullptr)
        return false;
    FORMATETC f = HGlobalFormat(format);
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&f, &medium)))
        return false;
    // Read into a local first, so value stays unchanged when the format is missing or its data is
    // not exactly one DWORD.
    DWORD v = 0;
    CStringW sErr;
    bool ok = medium.tymed == TYMED_HGLOBAL && KrGetGlobalData(medium.hGlobal, &v, sizeof v, sErr);
    if (!ok)
        NerAssertReport(kSource, __LINE__, 0, u"KrGetGlobalData", 1);
    else
        value = v;
    ReleaseStgMedium(&medium);
    return ok;
}

bool KrSetDataDword(IDataObject* data, UINT format, DWORD value) {
    CStringW sErr;
    HGLOBAL block = KrCreateGlobalData(&value, sizeof value, sErr);
    // The block is made before data is tested, so it has to be freed when data is null.
    if (data == nullptr || block == nullptr) {
        if (block != nullptr)
            GlobalFree(block);
        return false;
    }
    FORMATETC f = HGlobalFormat(format);
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    // TRUE hands the block over, but only if SetData succeeds. After a failure it is still owned
    // here and must be freed, and after success it must not be.
    if (FAILED(data->SetData(&f, &medium, TRUE))) {
        GlobalFree(block);
        return false;
    }
    return true;
}

CStringW KrClipboardFormatName(UINT format) {
    static std::mutex lock;
    static std::map<UINT, CStringW> names;
    // The lock covers the first filling of the map, the lookup and the insertion. The name is
    // returned by value, so no reference into the map gets out.
    std::lock_guard<std::mutex> guard(lock);
    if (names.empty()) {
        static const std::pair<UINT, const char16_t*> kStandard[] = {{1, u"CF_TEXT"},
                                                                     {2, u"CF_BITMAP"},
                                                                     {3, u"CF_METAFILEPICT"},
                                                                     {4, u"CF_SYLK"},
                                                                     {5, u"CF_DIF"},
                                                                     {6, u"CF_TIFF"},
                                                                     {7, u"CF_OEMTEXT"},
                                                                     {8, u"CF_DIB"},
                                                                     {9, u"CF_PALETTE"},
                                                                     {10, u"CF_PENDATA"},
                                                                     {11, u"CF_RIFF"},
                                                                     {12, u"CF_WAVE"},
                                                                     {13, u"CF_UNICODETEXT"},
                                                                     {14, u"CF_ENHMETAFILE"},
                                                                     {15, u"CF_HDROP"},
                                                                     {16, u"CF_LOCALE"},
                                                                     {17, u"CF_DIBV5"},
                                                                     {128, u"CF_OWNERDISPLAY"},
                                                                     {129, u"CF_DSPTEXT"},
                                                                     {130, u"CF_DSPBITMAP"},
                                                                     {131, u"CF_DSPMETAFILEPICT"},
                                                                     {142, u"CF_DSPENHMETAFILE"}};
        for (const auto& [id, name] : kStandard)
            names[id] = name;
    }
    auto it = names.find(format);
    if (it != names.end())
        return it->second;
    char16_t buffer[256];
    // The system knows names for registered formats only; 0 means there is none, and the number
    // decides the text: 0x0201 gives "Private:0201", 0x0301 gives "GDI:0301" and 0x0090 gives
    // "Fmt:0090".
    int n = GetClipboardFormatNameW(format, buffer, 256);
    CStringW name;
    if (n > 0)
        name = CStringW(buffer, n);
    else if (format >= 0x200 && format <= 0x2FF)
        name.Format(u"Private:%04X", format);
    else if (format >= 0x300 && format <= 0x3FF)
        name.Format(u"GDI:%04X", format);
    else
        name.Format(u"Fmt:%04X", format);
    // Made-up names are remembered too, so a number that had no name on its first lookup keeps the
    // numeric text for the life of the process.
    names[format] = name;
    return name;
}

} // namespace NER
