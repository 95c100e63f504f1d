// Text dragged out of the program's windows into any drop target: the data object that stores
// format and medium pairs, its format enumerator, the drop source that ends the drag on Escape
// or the release of the button, and the calls that run the modal drag loop.
//
// A data object keeps its entries in the order they were stored and never replaces one: a
// second entry of a format is found after the first. What it hands out is a copy (a block of
// its own for HGLOBAL media, a file name of its own, one more reference on a stream), so the
// caller releases what it got and the object keeps its data. Format records handed out carry
// a target device of their own in task memory, as the record's receiver frees it.
//
// The data object and the enumerator count their references (the creator takes the first);
// the drop source counts none: its owner keeps it for as long as a drag may use it. A data
// object holds one reference on its owner and an enumerator on its data object.
//
// Threads: the UI thread that runs the drag (DoDragDrop talks to the desktop); references may
// be taken and dropped on any thread, the stored entries are not locked.
#pragma once

#include <atomic>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/base/ner-unknown.h"
#include "portable/collections/ner-array.h"

namespace NER {

// Copies source into target for the format: HGLOBAL blocks are duplicated, a file name is
// copied, a stream shares the interface with one more reference. The copy owns what it holds
// and carries no release object. E_OUTOFMEMORY when the copy cannot be made, DV_E_TYMED for a
// medium kind the layer does not carry (target then zeroed).
HRESULT NerCopyStgMedium(STGMEDIUM* pTarget, const STGMEDIUM* pSource, const FORMATETC* pFormat);

class CNerDataObject : public CIUnknownSimpleImpl<CNerDataObject, IDataObject, &IID_IDataObject> {
public:
    // The owner (may be null) is held with one reference until the object goes.
    explicit CNerDataObject(IUnknown* pOwner);
    ~CNerDataObject() override;

    HRESULT GetData(FORMATETC* pFormat, STGMEDIUM* pMedium) override;
    HRESULT GetDataHere(FORMATETC* pFormat, STGMEDIUM* pMedium) override;
    // The verdict on the last entry examined stands when none matches in full.
    HRESULT QueryGetData(FORMATETC* pFormat) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* pIn, FORMATETC* pOut) override;
    // release true: the medium is taken over as it is; false: a copy is stored.
    HRESULT SetData(FORMATETC* pFormat, STGMEDIUM* pMedium, BOOL bRelease) override;
    HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppEnum) override;
    HRESULT DAdvise(FORMATETC* pFormat, DWORD dwFlags, IAdviseSink* pSink, DWORD* pdwConnection) override;
    HRESULT DUnadvise(DWORD dwConnection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** ppEnum) override;

    // Makes the data of an entry stored with TYMED_NULL (announced without data) when it is
    // asked for; bDropping is true once the primary button is up. The base makes nothing.
    virtual bool RenderData(const FORMATETC& format, STGMEDIUM* pMedium, bool bDropping);

    // Stores the block under the clipboard format (content aspect, lindex -1, HGLOBAL). On
    // failure the block is freed when bRelease is set.
    bool SetGlobalData(UINT nFormat, HGLOBAL hGlobal, bool bRelease);
    // The text with its terminating zero as UTF-16.
    bool SetUnicodeText(UINT nFormat, const CStringW& text);
    // The text with its terminating zero in the ANSI code page (UTF-8 here, so nothing is lost).
    bool SetAnsiText(UINT nFormat, const CStringW& text);

    // Lets go of the owner before the object goes: for an owner whose life ends before the
    // last holder of the object lets go.
    void ReleaseOwner();

    size_t GetFormatCount() const { return m_aFormatEtc.GetCount(); }
    const CNerArray<FORMATETC>& GetFormats() const { return m_aFormatEtc; }

protected:
    void ReleaseMedia();

    DWORD m_dwSwapButtons = 0;
    CNerArray<FORMATETC> m_aFormatEtc;
    CNerArray<STGMEDIUM> m_aStgMedium;
    IUnknown* m_pOwner = nullptr;
};

class CNerEnumFormatEtc : public CIUnknownSimpleImpl<CNerEnumFormatEtc, IEnumFORMATETC, &IID_IEnumFORMATETC> {
public:
    // The owner (may be null) is held with one reference until the enumerator goes.
    explicit CNerEnumFormatEtc(IDataObject* pOwner);
    ~CNerEnumFormatEtc() override;

    // A null fetched is allowed only for a count of 1; nothing is copied otherwise.
    HRESULT Next(ULONG nCount, FORMATETC* pItems, ULONG* pnFetched) override;
    // A skip that reaches the end moves nothing.
    HRESULT Skip(ULONG nCount) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumFORMATETC** ppEnum) override;

    // An empty enumerator of the same class over the same owner, with no reference taken
    // (null when memory runs out).
    virtual CNerEnumFormatEtc* CreateInstance();
    // Fills the (empty) enumerator; false when memory ran out.
    bool CopyFormats(const CNerArray<FORMATETC>& formats);

    CNerArray<FORMATETC> m_aFormatEtc;
    int32_t m_nPosition = 0;

protected:
    IDataObject* m_pOwner = nullptr;
};

class CNerDropSource : public CIUnknownNullImpl<CNerDropSource, IDropSource, &IID_IDropSource> {
public:
    CNerDropSource() = default;
    CNerDropSource(const CNerDropSource&) = delete;
    CNerDropSource& operator=(const CNerDropSource&) = delete;
    virtual ~CNerDropSource() = default;

    // Escape cancels; neither the left nor the right button down drops; else the drag goes on.
    HRESULT QueryContinueDrag(BOOL bEscapePressed, DWORD dwKeyState) override;
    HRESULT GiveFeedback(DWORD dwEffect) override;

    bool IsInDrag() const { return m_bInDrag.load(); }

    std::atomic<bool> m_bInDrag{false};
};

// Runs the modal drag of the data object (S_OK at once, with no drag, for a null one); the
// source's in-drag flag is set while the loop runs. pdwEffect may be null.
HRESULT NerDoDragDrop(CNerDropSource* pDropSource, IDataObject* pDataObject, DWORD dwAllowedEffects,
                      DWORD* pdwEffect);

// Drags the text as CF_UNICODETEXT and CF_TEXT offering DROPEFFECT_COPY only: DRAGDROP_S_DROP
// when it was dropped, DRAGDROP_S_CANCEL when cancelled. When the data object cannot be made or
// cannot hold the text, E_OUTOFMEMORY and no drag starts. Targets may keep the data object
// after the drag; it holds the drop source only while the drag runs, so the source may go once
// the call returned.
HRESULT NerDragText(CNerDropSource* pDropSource, const CStringW& text);

// Test seam: after `after` more successful ones, the next n allocations of the text drag (the
// data object, each text block) fail as if memory were exhausted. n = 0 turns it off.
void NerDragTextFailAllocationsForTest(int n, int after = 0);

} // namespace NER

using NER::CNerDataObject;
using NER::CNerDropSource;
using NER::CNerEnumFormatEtc;
using NER::NerCopyStgMedium;
using NER::NerDoDragDrop;
using NER::NerDragText;
using NER::NerDragTextFailAllocationsForTest;
