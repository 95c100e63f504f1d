// The closing holders and the extended-attribute digest.
#include "krfilesys/core/KrTransfer.h"

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

void KrOpenFileHolder::Attach(KrFileSys* pFS, DWORD64 nDescr) {
    if (m_pFS || m_nDescr != kKrNoDescr)
        NerAssertReport("KrTransfer.cpp", __LINE__, 0, u"!m_pFS && m_nDescr==(DWORD64)(-1)", 0);
    m_pFS = pFS;
    m_nDescr = nDescr;
}

void KrOpenFileHolder::Close() {
    if (m_pFS && !m_pFS->IsDisconnectedOrStopped()) {
        DWORD eErr = 0;
        CStringW sErr;
        m_pFS->CloseFile(m_nDescr, eErr, sErr);
    }
    m_pFS = nullptr;
    m_nDescr = kKrNoDescr;
}

bool KrOpenFileHolder::CloseReport(DWORD& eErr, CStringW& sErr) {
    KrFileSys* pFS = m_pFS;
    const DWORD64 nDescr = m_nDescr;
    m_pFS = nullptr;
    m_nDescr = kKrNoDescr;
    if (!pFS)
        return true;
    return pFS->CloseFile(nDescr, eErr, sErr);
}

void KrDownloadHolder::Close() {
    KrFileSys* pFS = m_pFS;
    m_pFS = nullptr;
    if (pFS && !pFS->IsDisconnectedOrStopped()) {
        DWORD eErr = 0;
        CStringW sErr;
        pFS->CloseDownload(false, eErr, sErr);
    }
}

void KrUploadHolder::Close() {
    KrFileSys* pFS = m_pFS;
    m_pFS = nullptr;
    if (pFS && !pFS->IsDisconnectedOrStopped()) {
        DWORD eErr = 0;
        CStringW sErr;
        pFS->CloseUpload(false, eErr, sErr);
    }
}

namespace {

void AppendCounted(CStringA& out, const CStringA& bytes) {
    out.AppendFormat("%d:", bytes.GetLength());
    out.Append(bytes.GetString(), bytes.GetLength());
}

} // namespace

// The tag names the framing, so a later change of it cannot meet an earlier digest by chance.
CStringA KrExtAttrsDigest(const KrExtAttrMap& attrs) {
    if (attrs.IsEmpty())
        return CStringA();
    CStringA framed("kr-xattrs/2\n");
    for (POSITION pos = attrs.GetHeadPosition(); pos;) {
        const auto* pair = attrs.GetNext(pos);
        AppendCounted(framed, pair->m_key);
        AppendCounted(framed, pair->m_value);
    }
    return NerMd5Hex(framed);
}

bool KrExtAttrsEqual(const KrExtAttrMap& first, const KrExtAttrMap& second) {
    if (first.GetCount() != second.GetCount())
        return false;
    for (POSITION pos = first.GetHeadPosition(); pos;) {
        const auto* pair = first.GetNext(pos);
        const POSITION other = second.Lookup(pair->m_key);
        if (!other)
            return false;
        const CStringA& value = second.GetValueAt(other);
        if (value.GetLength() != pair->m_value.GetLength() || value != pair->m_value)
            return false;
    }
    return true;
}

} // namespace NER
