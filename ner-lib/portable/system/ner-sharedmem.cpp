#include "portable/system/ner-sharedmem.h"

#include <cstring>

#include "portable/system/ner-error.h"
#include "portable/system/ner-openattr.h"
#include "platform/errors.h"
#include "platform/namedobj.h"

namespace NER {

bool CSharedMemory::Connect(const CStringW& sName, DWORD dwSize, bool bOpenOnly, DWORD& eErr,
                            CStringW& sErr) {
    return ConnectWithRule(sName, dwSize, bOpenOnly, true, eErr, sErr);
}

bool CSharedMemory::ConnectCreatorOnly(const CStringW& sName, DWORD dwSize, bool bOpenOnly, DWORD& eErr,
                                       CStringW& sErr) {
    return ConnectWithRule(sName, dwSize, bOpenOnly, false, eErr, sErr);
}

bool CSharedMemory::ConnectWithRule(const CStringW& sName, DWORD dwSize, bool bOpenOnly, bool bOpenRule,
                                    DWORD& eErr, CStringW& sErr) {
    if (m_hMapping != nullptr)
        return true;
    std::u16string_view name(sName.GetString(), static_cast<size_t>(sName.GetLength()));
    if (bOpenOnly) {
        m_hMapping = NerOpenSharedMemory(name);
        if (m_hMapping == nullptr) {
            sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
            return false;
        }
        m_bExisted = true;
    } else {
        // The open rule lets every user attach; integrity labels have no meaning here. Without
        // it the block is its creator's.
        CNerOpenSecurityAttributes attributes;
        bool bExisted = false;
        m_hMapping = NerCreateSharedMemory(name, dwSize, bOpenRule ? attributes.Rule() : nullptr, &bExisted);
        if (m_hMapping == nullptr) {
            sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
            return false;
        }
        m_bExisted = bExisted;
    }
    uint64_t region = 0;
    m_pView = NerMapSharedMemory(m_hMapping, &region);
    if (m_pView == nullptr) {
        sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    m_nMapped = region;
    if (!m_bExisted) {
        m_nSize = dwSize;
        std::memset(m_pView, 0, dwSize);
        return true;
    }
    m_nSize = region;
    if (region >= dwSize)
        return true;
    sErr.Format(u"CSharedMemory::Connect: existing shared memory too short: %d < %d",
                static_cast<LONGLONG>(region), static_cast<LONGLONG>(dwSize));
    eErr = kNerErrKindGeneral;
    return false;
}

void CSharedMemory::Disconnect() {
    if (m_pView != nullptr)
        NerUnmapSharedMemory(m_pView, m_nMapped);
    m_nSize = 0;
    m_nMapped = 0;
    m_bExisted = false;
    m_pView = nullptr;
    if (m_hMapping != nullptr)
        NerCloseSharedMemory(m_hMapping);
    m_hMapping = nullptr;
}

} // namespace NER
