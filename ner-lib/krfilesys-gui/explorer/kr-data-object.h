// The explorer's clipboard and drag data object, and the reading side of its formats.
//
// KrDataObject carries a collection of items (one connection, its folder options and item paths)
// twice: as the private block "KorvelanExplorerPvt" (the collection's Base64 text as UTF-16 after
// a 20-byte DROPFILES header), from which another explorer window copies or moves directly
// between any two file systems, and as CF_HDROP, which the layer offers to other programs as
// text/uri-list and x-special/gnome-copied-files ("cut" when "Preferred DropEffect" is move).
// Items of a remote file system are named in CF_HDROP by paths in a fresh folder of the user's
// private temporary folder (mode 0700, made exclusively); they are fetched there only when a
// target asks for the list (GetData of CF_HDROP, or StartOperation), through the fetch callback
// the owner gives, and the folder goes with the object's last reference.
//
// KrGetFileCollection and KrParseDropBlock read a collection out of any data object: the
// private format first, then CF_HDROP. A block of another program is outside input: the offset,
// the size, every string's terminator, an even size, the number and the form of the items are
// checked before anything is taken, and a refused block reads "No compatible formats\n".
//
// Threads: the reference count is atomic; everything else runs on the thread of the window that
// owns the object (the fetch pumps that thread's messages while it waits).
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "krfilesys/core/KrFolderCoords.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

// The registered formats, registered on first use.
UINT KrPrivateClipboardFormat(); // "KorvelanExplorerPvt"
UINT KrPreferredEffectFormat();  // "Preferred DropEffect"
UINT KrPasteSucceededFormat();   // "Paste Succeeded"
UINT KrPerformedEffectFormat();  // "Performed DropEffect", registered and not used

// Blocks of another program larger than this, or naming more items than this, are refused.
constexpr size_t kKrMaxDropItems = 100000;
// The longest item path taken from a block, in UTF-16 units.
constexpr size_t kKrMaxDropPathUnits = 32767;

// Fetches the collection's items into the (empty, private) folder; false with the error text.
// The explorer core runs its copy task here, with its progress dialog, and waits for its end.
using KrFetchToFolder =
    std::function<bool(const KrConnOptsList& source, const CStringW& folder, CStringW& sErr)>;

class KrDataObject final : public IDataObject, public IDropSource, public IAsyncOperation {
public:
    // A new, empty object with one reference.
    static KrDataObject* Create();

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IDataObject
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** advise) override;
    // IDropSource
    HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
    HRESULT GiveFeedback(DWORD effect) override;
    // IAsyncOperation
    HRESULT SetAsyncMode(BOOL async) override;
    HRESULT GetAsyncMode(BOOL* async) override;
    HRESULT StartOperation(IBindCtx* reserved) override;
    HRESULT InOperation(BOOL* inOperation) override;
    HRESULT EndOperation(HRESULT result, IBindCtx* reserved, DWORD effects) override;

    // Filling, in this order, after the owner is set.
    void SetOwner(HWND hOwner, KrFetchToFolder fetch);
    bool SetFileCollection(const KrConnOptsList& collection, DWORD effect, DWORD& eErr, CStringW& sErr);
    // Absolute local paths of the items.
    bool SetLocalFiles(const std::vector<CStringW>& paths, DWORD& eErr, CStringW& sErr);
    // Paths in a fresh temporary folder for items on any other file system.
    bool SetTempFiles(DWORD& eErr, CStringW& sErr);

    bool DeleteTempFolder(DWORD& eErr, CStringW& sErr);

    const KrConnOptsList& Collection() const { return m_fcol; }
    bool IsReady() const { return m_bReady; }
    const CStringW& ErrorText() const { return m_sError; }
    const CStringW& TempFolder() const { return m_sTempFolder; }
    HWND Owner() const { return m_hOwner; }

private:
    KrDataObject() = default;
    ~KrDataObject();
    KrDataObject(const KrDataObject&) = delete;
    KrDataObject& operator=(const KrDataObject&) = delete;

    int FindFormat(const FORMATETC& format) const;
    // Stores the medium (taken) under the format, replacing a stored one of the same format.
    HRESULT AddFormat(const FORMATETC& format, STGMEDIUM& medium);
    bool MakeTempPaths(std::vector<CStringW>& paths, DWORD& eErr, CStringW& sErr);
    void FetchToTemp();
    void Cleanup();

    std::atomic<ULONG> m_refs{1};
    KrConnOptsList m_fcol;
    HWND m_hOwner = nullptr;
    KrFetchToFolder m_fetch;
    bool m_bReady = false;
    bool m_bFetched = false; // the temporary folder holds the items
    CStringW m_sError;
    CStringW m_sTempFolder;
    std::vector<FORMATETC> m_formats;
    std::vector<STGMEDIUM> m_media;
    BOOL m_bAsyncMode = FALSE;
    BOOL m_bInOperation = FALSE;
};

// Reading a collection out of a data object: the private format, else CF_HDROP (whose paths
// become items of "file://"). "No compatible formats\n" when neither is there or usable.
bool KrGetFileCollection(IDataObject* data, KrConnOptsList& collection, DWORD& eErr, CStringW& sErr);
// The items of one block; with bHDrop the strings are local paths, else the first is the
// collection's text. Never reads outside the block.
bool KrParseDropBlock(HGLOBAL block, KrConnOptsList& collection, bool bHDrop, DWORD& eErr, CStringW& sErr);
// The same over bytes in memory.
bool KrParseDropBytes(const void* bytes, size_t size, KrConnOptsList& collection, bool bHDrop, DWORD& eErr,
                      CStringW& sErr);

bool KrGetDataDword(IDataObject* data, UINT format, DWORD& value);
bool KrSetDataDword(IDataObject* data, UINT format, DWORD value);
bool KrGetGlobalData(HGLOBAL block, void* buffer, size_t count, CStringW& sErr);
HGLOBAL KrCreateGlobalData(const void* data, size_t count, CStringW& sErr);
HGLOBAL KrCreateHDrop(const std::vector<CStringW>& paths, DWORD& eErr, CStringW& sErr);
HGLOBAL KrCreatePrivateDrop(const KrConnOptsList& collection, DWORD& eErr, CStringW& sErr);
// The constant name of a standard format, the registered name, or "Private:%04X", "GDI:%04X",
// "Fmt:%04X".
CStringW KrClipboardFormatName(UINT format);

} // namespace NER

using NER::KrClipboardFormatName;
using NER::KrCreateGlobalData;
using NER::KrCreateHDrop;
using NER::KrCreatePrivateDrop;
using NER::KrDataObject;
using NER::KrFetchToFolder;
using NER::KrGetDataDword;
using NER::KrGetFileCollection;
using NER::KrGetGlobalData;
using NER::KrParseDropBlock;
using NER::KrParseDropBytes;
using NER::KrPasteSucceededFormat;
using NER::KrPerformedEffectFormat;
using NER::KrPreferredEffectFormat;
using NER::KrPrivateClipboardFormat;
using NER::KrSetDataDword;
