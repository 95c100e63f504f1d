// The text drag: data object, format enumerator, drop source and the drag loop's calls.
#include "windows-gui/gui/NerDragText.h"

#include <cstring>
#include <new>

#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

std::atomic<int> g_nFailAfter{0};
std::atomic<int> g_nFailCount{0};

// One allocation of the text drag: false when the test seam makes it fail.
bool AllocationAllowed() {
    if (g_nFailCount.load() <= 0)
        return true;
    if (g_nFailAfter.load() > 0) {
        --g_nFailAfter;
        return true;
    }
    --g_nFailCount;
    return false;
}

// A target device of its own in task memory (null for none, or when memory runs out).
DVTARGETDEVICE* CopyTargetDevice(const DVTARGETDEVICE* pSource) {
    if (pSource == nullptr || pSource->tdSize < sizeof(DWORD))
        return nullptr;
    auto* p = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(pSource->tdSize));
    if (p != nullptr)
        std::memcpy(p, pSource, pSource->tdSize);
    return p;
}

// The record with a target device of its own; false when the device could not be copied.
bool CopyFormat(FORMATETC& target, const FORMATETC& source) {
    target = source;
    target.ptd = CopyTargetDevice(source.ptd);
    return source.ptd == nullptr || target.ptd != nullptr;
}

void FreeFormats(CNerArray<FORMATETC>& formats) {
    for (size_t i = 0; i < formats.GetCount(); ++i)
        CoTaskMemFree(formats[i].ptd);
    formats.RemoveAll();
}

// Appends a copy of the record; false when memory ran out (nothing appended).
bool AppendFormat(CNerArray<FORMATETC>& formats, const FORMATETC& format) {
    FORMATETC copy;
    if (!CopyFormat(copy, format))
        return false;
    const size_t before = formats.GetCount();
    formats.Add(copy);
    if (formats.GetCount() == before) {
        CoTaskMemFree(copy.ptd);
        return false;
    }
    return true;
}

bool PrimaryButtonUp(DWORD dwSwapButtons) {
    const int vk = dwSwapButtons != 0 ? VK_RBUTTON : VK_LBUTTON;
    return (static_cast<unsigned short>(::GetAsyncKeyState(vk)) & 0x8000u) == 0;
}

// A movable block holding the bytes (null when memory runs out or the seam says so).
HGLOBAL BlockOf(const void* pBytes, size_t nBytes) {
    if (!AllocationAllowed())
        return nullptr;
    HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, nBytes);
    if (h == nullptr)
        return nullptr;
    void* p = ::GlobalLock(h);
    if (p == nullptr) {
        ::GlobalFree(h);
        return nullptr;
    }
    std::memcpy(p, pBytes, nBytes);
    ::GlobalUnlock(h);
    return h;
}

// A new enumerator (null when it could not be made) filled and handed out with the caller's
// reference.
HRESULT HandOutEnumerator(CNerEnumFormatEtc* pEnum, const CNerArray<FORMATETC>& formats, int32_t nPosition,
                          IEnumFORMATETC** ppEnum) {
    if (pEnum == nullptr)
        return E_OUTOFMEMORY;
    pEnum->AddRef();
    if (!pEnum->CopyFormats(formats)) {
        pEnum->Release();
        return E_OUTOFMEMORY;
    }
    pEnum->m_nPosition = nPosition;
    *ppEnum = pEnum;
    return S_OK;
}

} // namespace

void NerDragTextFailAllocationsForTest(int n, int after) {
    g_nFailAfter = n > 0 ? after : 0;
    g_nFailCount = n;
}

HRESULT NerCopyStgMedium(STGMEDIUM* pTarget, const STGMEDIUM* pSource, const FORMATETC* pFormat) {
    if (pTarget == nullptr || pSource == nullptr || pFormat == nullptr)
        return E_INVALIDARG;
    STGMEDIUM copy{};
    copy.tymed = pSource->tymed;
    switch (pSource->tymed) {
    case TYMED_NULL:
        break;
    case TYMED_HGLOBAL:
        if (pSource->hGlobal != nullptr) {
            copy.hGlobal = ::OleDuplicateData(pSource->hGlobal, pFormat->cfFormat, 0);
            if (copy.hGlobal == nullptr)
                return E_OUTOFMEMORY;
        }
        break;
    case TYMED_FILE:
        if (pSource->lpszFileName != nullptr) {
            const size_t n = static_cast<size_t>(NerSafeStringLength(pSource->lpszFileName)) + 1;
            copy.lpszFileName = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(char16_t)));
            if (copy.lpszFileName == nullptr)
                return E_OUTOFMEMORY;
            std::memcpy(copy.lpszFileName, pSource->lpszFileName, n * sizeof(char16_t));
        }
        break;
    case TYMED_ISTREAM:
        copy.pstm = pSource->pstm;
        if (copy.pstm != nullptr)
            reinterpret_cast<IUnknown*>(copy.pstm)->AddRef();
        break;
    default:
        *pTarget = STGMEDIUM{};
        return DV_E_TYMED;
    }
    *pTarget = copy;
    return S_OK;
}

// ---- CNerDataObject ----

CNerDataObject::CNerDataObject(IUnknown* pOwner)
    : m_dwSwapButtons(static_cast<DWORD>(::GetSystemMetrics(SM_SWAPBUTTON))), m_pOwner(pOwner) {
    if (m_pOwner != nullptr)
        m_pOwner->AddRef();
}

CNerDataObject::~CNerDataObject() {
    ReleaseOwner();
    ReleaseMedia();
}

void CNerDataObject::ReleaseOwner() {
    IUnknown* p = m_pOwner;
    m_pOwner = nullptr;
    if (p != nullptr)
        p->Release();
}

void CNerDataObject::ReleaseMedia() {
    for (size_t i = 0; i < m_aStgMedium.GetCount(); ++i)
        ::ReleaseStgMedium(&m_aStgMedium[i]);
    m_aStgMedium.RemoveAll();
    FreeFormats(m_aFormatEtc);
}

HRESULT CNerDataObject::GetData(FORMATETC* pFormat, STGMEDIUM* pMedium) {
    if (pFormat == nullptr || pMedium == nullptr)
        return E_INVALIDARG;
    *pMedium = STGMEDIUM{};
    for (size_t i = 0; i < m_aFormatEtc.GetCount(); ++i) {
        const FORMATETC& f = m_aFormatEtc[i];
        if ((f.tymed & pFormat->tymed) == 0 || f.dwAspect != pFormat->dwAspect ||
            f.cfFormat != pFormat->cfFormat)
            continue;
        if (m_aStgMedium[i].tymed != TYMED_NULL)
            return NerCopyStgMedium(pMedium, &m_aStgMedium[i], &f);
        return RenderData(*pFormat, pMedium, PrimaryButtonUp(m_dwSwapButtons)) ? S_OK : DV_E_FORMATETC;
    }
    return DV_E_FORMATETC;
}

HRESULT CNerDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) {
    return E_NOTIMPL;
}

HRESULT CNerDataObject::QueryGetData(FORMATETC* pFormat) {
    if (pFormat == nullptr)
        return E_INVALIDARG;
    HRESULT hr = DV_E_TYMED;
    for (size_t i = 0; i < m_aFormatEtc.GetCount(); ++i) {
        const FORMATETC& f = m_aFormatEtc[i];
        if (f.cfFormat != pFormat->cfFormat) {
            hr = DV_E_FORMATETC;
            continue;
        }
        if ((f.tymed & pFormat->tymed) == 0) {
            hr = DV_E_TYMED;
            continue;
        }
        if (f.dwAspect != pFormat->dwAspect) {
            hr = DV_E_DVASPECT;
            continue;
        }
        if (m_aStgMedium[i].tymed == TYMED_NULL || f.lindex == pFormat->lindex)
            return S_OK;
        hr = DV_E_LINDEX;
    }
    return hr;
}

HRESULT CNerDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* pOut) {
    return pOut != nullptr ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
}

HRESULT CNerDataObject::SetData(FORMATETC* pFormat, STGMEDIUM* pMedium, BOOL bRelease) {
    if (pFormat == nullptr || pMedium == nullptr)
        return E_INVALIDARG;
    STGMEDIUM kept{};
    if (bRelease) {
        kept = *pMedium;
    } else {
        const HRESULT hr = NerCopyStgMedium(&kept, pMedium, pFormat);
        if (FAILED(hr))
            return hr;
    }
    if (!AppendFormat(m_aFormatEtc, *pFormat)) {
        if (!bRelease)
            ::ReleaseStgMedium(&kept);
        return E_OUTOFMEMORY;
    }
    const size_t before = m_aStgMedium.GetCount();
    m_aStgMedium.Add(kept);
    if (m_aStgMedium.GetCount() == before) {
        // The two arrays stay parallel: the record just added goes again.
        CoTaskMemFree(m_aFormatEtc[m_aFormatEtc.GetCount() - 1].ptd);
        m_aFormatEtc.SetCount(m_aFormatEtc.GetCount() - 1, -1);
        if (!bRelease)
            ::ReleaseStgMedium(&kept);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CNerDataObject::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppEnum) {
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = nullptr;
    if (dwDirection != DATADIR_GET)
        return E_NOTIMPL;
    return HandOutEnumerator(new (std::nothrow) CNerEnumFormatEtc(this), m_aFormatEtc, 0, ppEnum);
}

HRESULT CNerDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT CNerDataObject::DUnadvise(DWORD) {
    return E_NOTIMPL;
}

HRESULT CNerDataObject::EnumDAdvise(IEnumSTATDATA**) {
    return OLE_E_ADVISENOTSUPPORTED;
}

bool CNerDataObject::RenderData(const FORMATETC&, STGMEDIUM*, bool) {
    return false;
}

bool CNerDataObject::SetGlobalData(UINT nFormat, HGLOBAL hGlobal, bool bRelease) {
    FORMATETC format{static_cast<CLIPFORMAT>(nFormat), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = hGlobal;
    if (SUCCEEDED(SetData(&format, &medium, bRelease ? TRUE : FALSE)))
        return true;
    if (bRelease && hGlobal != nullptr)
        ::GlobalFree(hGlobal);
    return false;
}

bool CNerDataObject::SetUnicodeText(UINT nFormat, const CStringW& text) {
    const size_t n = static_cast<size_t>(text.GetLength());
    // The string's buffer ends with its zero, which is part of the block.
    HGLOBAL h = BlockOf(text.GetString(), (n + 1) * sizeof(char16_t));
    return h != nullptr && SetGlobalData(nFormat, h, true);
}

bool CNerDataObject::SetAnsiText(UINT nFormat, const CStringW& text) {
    const CStringA bytes = NerWideToCodePage(text, ::GetACP());
    if (bytes.IsEmpty() && !text.IsEmpty() && text.GetAt(0) != 0)
        return false; // the conversion ran out of memory: no empty text is offered for it
    HGLOBAL h = BlockOf(bytes.GetString(), static_cast<size_t>(bytes.GetLength()) + 1);
    return h != nullptr && SetGlobalData(nFormat, h, true);
}

// ---- CNerEnumFormatEtc ----

CNerEnumFormatEtc::CNerEnumFormatEtc(IDataObject* pOwner) : m_pOwner(pOwner) {
    if (m_pOwner != nullptr)
        m_pOwner->AddRef();
}

CNerEnumFormatEtc::~CNerEnumFormatEtc() {
    if (m_pOwner != nullptr)
        m_pOwner->Release();
    m_pOwner = nullptr;
    FreeFormats(m_aFormatEtc);
}

HRESULT CNerEnumFormatEtc::Next(ULONG nCount, FORMATETC* pItems, ULONG* pnFetched) {
    if (pnFetched != nullptr)
        *pnFetched = 0;
    const size_t total = m_aFormatEtc.GetCount();
    if (nCount == 0 || pItems == nullptr || m_nPosition < 0 || static_cast<size_t>(m_nPosition) >= total ||
        (pnFetched == nullptr && nCount != 1))
        return S_FALSE;
    ULONG n = 0;
    while (n < nCount && static_cast<size_t>(m_nPosition) < total) {
        // The receiver frees the target device of each record it gets.
        if (!CopyFormat(pItems[n], m_aFormatEtc[static_cast<size_t>(m_nPosition)]))
            break;
        ++n;
        ++m_nPosition;
    }
    if (pnFetched != nullptr)
        *pnFetched = n;
    return n == nCount ? S_OK : S_FALSE;
}

HRESULT CNerEnumFormatEtc::Skip(ULONG nCount) {
    const uint64_t to = static_cast<uint64_t>(m_nPosition < 0 ? 0 : m_nPosition) + nCount;
    if (to >= m_aFormatEtc.GetCount())
        return S_FALSE;
    m_nPosition = static_cast<int32_t>(to);
    return S_OK;
}

HRESULT CNerEnumFormatEtc::Reset() {
    m_nPosition = 0;
    return S_OK;
}

HRESULT CNerEnumFormatEtc::Clone(IEnumFORMATETC** ppEnum) {
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = nullptr;
    return HandOutEnumerator(CreateInstance(), m_aFormatEtc, m_nPosition, ppEnum);
}

CNerEnumFormatEtc* CNerEnumFormatEtc::CreateInstance() {
    return new (std::nothrow) CNerEnumFormatEtc(m_pOwner);
}

bool CNerEnumFormatEtc::CopyFormats(const CNerArray<FORMATETC>& formats) {
    if (m_aFormatEtc.GetCount() != 0)
        NerAssertReport("NerDND", 37, 0, u"m_aFormatEtc.GetCount()==0", 0);
    for (size_t i = 0; i < formats.GetCount(); ++i) {
        if (!AppendFormat(m_aFormatEtc, formats[i]))
            return false;
    }
    return true;
}

// ---- CNerDropSource ----

HRESULT CNerDropSource::QueryContinueDrag(BOOL bEscapePressed, DWORD dwKeyState) {
    if (bEscapePressed)
        return DRAGDROP_S_CANCEL;
    if ((dwKeyState & (MK_LBUTTON | MK_RBUTTON)) == 0)
        return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT CNerDropSource::GiveFeedback(DWORD) {
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

// ---- the drag ----

HRESULT NerDoDragDrop(CNerDropSource* pDropSource, IDataObject* pDataObject, DWORD dwAllowedEffects,
                      DWORD* pdwEffect) {
    if (pDataObject == nullptr)
        return S_OK;
    DWORD dwLocal = DROPEFFECT_NONE;
    if (pDropSource != nullptr)
        pDropSource->m_bInDrag = true;
    const HRESULT hr =
        ::DoDragDrop(pDataObject, pDropSource, dwAllowedEffects, pdwEffect != nullptr ? pdwEffect : &dwLocal);
    if (pDropSource != nullptr)
        pDropSource->m_bInDrag = false;
    return hr;
}

HRESULT NerDragText(CNerDropSource* pDropSource, const CStringW& text) {
    CNerDataObject* pData = AllocationAllowed() ? new (std::nothrow) CNerDataObject(pDropSource) : nullptr;
    if (pData == nullptr)
        return E_OUTOFMEMORY;
    pData->AddRef();
    // A drag that offered less than both forms of the text would drop nothing or a part.
    HRESULT hr = E_OUTOFMEMORY;
    if (pData->SetUnicodeText(CF_UNICODETEXT, text) && pData->SetAnsiText(CF_TEXT, text))
        hr = NerDoDragDrop(pDropSource, pData, DROPEFFECT_COPY, nullptr);
    // A target may keep the object (a host's drag record does until the next drag); the source
    // counts no references and may go when this returns, so the object must not reach it then.
    pData->ReleaseOwner();
    pData->Release();
    return hr;
}

} // namespace NER
