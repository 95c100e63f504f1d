// The Azure blob file system's uploads (one PUT, or blocks and a block list) and downloads (one
// GET checked against the blob's Content-MD5, or ranged GETs held to its ETag).
#include <cstring>

#include "krfilesys/azure/AzureFileSys.h"
#include "portable/http/ner-mime-type.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

CStringA AzureBlockId(uint32_t n) {
    const BYTE bytes[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                           static_cast<BYTE>(n >> 24)};
    return NerBase64Encode(bytes, 4);
}

CStringA AzureBlockListBody(const CNerList<CStringA>& ids) {
    CStringA body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (POSITION pos = ids.GetHeadPosition(); pos != nullptr;)
        body += "<Latest>" + ids.GetNext(pos) + "</Latest>";
    return body + "</BlockList>";
}

bool AzureFileSysNerSock::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW container, blob;
    if (!SplitPath(sPath, false, container, blob, eErr, sErr))
        return false;
    if (blob.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Files cannot be created at the top level of Azure storage, only containers can";
        return false;
    }
    m_sUploadPath = u"/" + container + blob;
    m_blockIds.RemoveAll();
    CStringW mimeErr;
    if (!NerGetMimeTypeByExtension(sPath, m_sContentType, mimeErr) || m_sContentType.IsEmpty())
        m_sContentType = "application/octet-stream";
    m_bBlockUpload = nLength >= kAzureBlockUploadSize && nLength != static_cast<ULONGLONG>(-1);
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    if (m_bBlockUpload)
        SetTransferReporting(true);
    else
        m_txn.Reset();
    return true;
}

bool AzureFileSysNerSock::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_bBlockUpload) {
        // A file of unknown size that grows past the block size must not stay in memory.
        if (static_cast<uint64_t>(m_txn.m_sReqBodyA.GetLength()) + nCount > 2 * kAzureBlockUploadSize) {
            eErr = kNerErrKindGeneral;
            sErr = u"the file grew past the size of a single upload while it was read";
            return false;
        }
        m_txn.m_sReqBodyA.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
        m_nTransferDone += nCount;
        return true;
    }
    const CStringA id = AzureBlockId(m_nNextBlock);
    const CStringA escaped = NerUrlEscapeA(id);
    if (escaped.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Failed to URL-encode blockid";
        return false;
    }
    m_blockIds.AddTail(id);
    ++m_nNextBlock;
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "x-ms-blob-type: BlockBlob\r\n";
    txn.m_nBodyKind = 1;
    txn.m_pReqBody = static_cast<const BYTE*>(pData);
    txn.m_n64ReqBodyLen = nCount;
    if (!AzureRequest(txn, "PUT", m_sUploadPath + u"?comp=block&blockid=" + NerUtf8ToWide(escaped),
                      "application/octet-stream", eErr, sErr))
        return false;
    m_nTransferDone += nCount;
    return true;
}

bool AzureFileSysNerSock::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    if (m_bBlockUpload) {
        SetTransferReporting(false);
        if (bCommit && m_blockIds.IsEmpty()) {
            NerHttpTxn txn;
            txn.m_sReqHeadersA = "x-ms-blob-content-type: " + m_sContentType + "\r\nx-ms-blob-type: BlockBlob\r\n";
            ok = AzureRequest(txn, "PUT", m_sUploadPath, m_sContentType, eErr, sErr);
        } else if (bCommit) {
            NerHttpTxn txn;
            txn.m_sReqBodyA = AzureBlockListBody(m_blockIds);
            txn.m_sReqHeadersA = "x-ms-blob-content-type: " + m_sContentType + "\r\n";
            ok = AzureRequest(txn, "PUT", m_sUploadPath + u"?comp=blocklist", CStringA(), eErr, sErr);
        } else {
            // Blocks sent stay uncommitted on the service, which drops them after a week.
            m_connection.Close(true);
        }
        m_blockIds.RemoveAll();
    } else if (bCommit) {
        NerHttpTxn& txn = m_txn;
        txn.m_nBodyKind = 0;
        txn.m_n64ReqBodyLen = txn.m_sReqBodyA.GetLength();
        txn.m_sReqHeadersA = "x-ms-blob-content-type: " + m_sContentType + "\r\nx-ms-blob-type: BlockBlob\r\n";
        SetTransferReporting(true);
        ok = AzureRequest(txn, "PUT", m_sUploadPath, m_sContentType, eErr, sErr);
        SetTransferReporting(false);
        txn.m_sReqBodyA.Empty();
    } else {
        m_txn.m_sReqBodyA.Empty();
    }
    m_bBlockUpload = false;
    m_hRequest.Close();
    return ok;
}

bool AzureFileSysNerSock::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW container, blob;
    if (!SplitPath(sPath, false, container, blob, eErr, sErr))
        return false;
    m_sDownloadPath = u"/" + container + blob;
    m_sDownloadETagA.Empty();
    m_sDownloadMd5A.Empty();
    // Large blobs come in ranges, each held to the blob the download began with; a caller that
    // does not know the size reads the blob in one GET.
    m_bDownloadInRanges = nLength >= kAzureBlockUploadSize && nLength != static_cast<ULONGLONG>(-1);
    if (m_bDownloadInRanges) {
        NerHttpTxn head;
        if (!AzureRequest(head, "HEAD", m_sDownloadPath, CStringA(), eErr, sErr))
            return false;
        m_sDownloadETagA = head.GetRespHeader("etag");
        if (m_sDownloadETagA.IsEmpty() || head.m_n64RecvBodyLen != static_cast<int64_t>(nLength)) {
            // No ETag to hold the pieces together, or a blob of another size: one GET.
            m_bDownloadInRanges = false;
        }
    }
    if (!m_bDownloadInRanges) {
        m_txn.Reset();
        m_txn.m_nRespBodyMode = 2;
        if (!AzureRequest(m_txn, "GET", m_sDownloadPath, CStringA(), eErr, sErr))
            return false;
        if (!AzureDecodeContentMd5(m_txn.GetRespHeader("content-md5"), m_sDownloadMd5A, eErr, sErr)) {
            m_connection.Close(true);
            return false;
        }
        m_md5.Reset();
    }
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    SetTransferReporting(true);
    return true;
}

bool AzureFileSysNerSock::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (!m_bDownloadInRanges) {
        if (!KrInetFileSys::DownloadBuf(pBuffer, nSize, nGot, eErr, sErr))
            return false;
        if (!m_sDownloadMd5A.IsEmpty())
            m_md5.Update(pBuffer, static_cast<int>(nGot));
        return true;
    }
    int64_t n = static_cast<int64_t>(m_nTransferSize) - m_nTransferDone;
    if (n > kAzureBufferSize)
        n = kAzureBufferSize;
    if (n > nSize)
        n = nSize;
    if (n <= 0)
        return true;
    NerHttpTxn txn;
    const long long first = m_nTransferDone, last = m_nTransferDone + n - 1;
    txn.m_sReqHeadersA.Format("Range: bytes=%lld-%lld\r\nIf-Match: %s\r\n", first, last,
                              m_sDownloadETagA.GetString());
    if (!AzureRequest(txn, "GET", m_sDownloadPath, CStringA(), eErr, sErr)) {
        if (txn.m_nStatus == 412) {
            eErr = kNerErrKindNetwork;
            sErr = u"File changed while downloading: the blob was replaced";
        }
        return false;
    }
    const CStringA range = txn.GetRespHeader("content-range");
    const int slash = range.FindChar('/');
    int64_t total = -1;
    DWORD pErr = 0;
    CStringW pText;
    if (txn.m_nStatus != 206 || slash < 0 || !KrParseInt64(range.Mid(slash + 1), "content-range", total, pErr, pText) ||
        total != static_cast<int64_t>(m_nTransferSize) || txn.m_sRespBodyA.GetLength() != n) {
        eErr = kNerErrKindNetwork;
        sErr.Format(u"File changed while downloading: asked bytes %lld-%lld of %lld, got %lld bytes (%S)", first,
                    last, static_cast<long long>(m_nTransferSize),
                    static_cast<long long>(txn.m_sRespBodyA.GetLength()), range);
        Message(2, sErr);
        return false;
    }
    memcpy(pBuffer, txn.m_sRespBodyA.GetString(), static_cast<size_t>(n));
    nGot = static_cast<DWORD>(n);
    m_nTransferDone += n;
    return true;
}

bool AzureFileSysNerSock::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    if (!m_bDownloadInRanges) {
        ok = KrInetFileSys::CloseDownload(bCommit, eErr, sErr);
        if (ok && bCommit && !m_sDownloadMd5A.IsEmpty()) {
            NerMd5Digest digest;
            const bool computed = m_md5.Final(digest);
            CStringA got = computed ? NerHexEncode(digest.bytes, 16) : CStringA();
            got.MakeUpper();
            if (got != m_sDownloadMd5A) {
                eErr = kNerErrKindNetwork;
                sErr.Format(u"the body's MD5 %S is not the blob's Content-MD5 %S", got, m_sDownloadMd5A);
                ok = false;
            }
        }
    }
    m_sDownloadMd5A.Empty();
    m_bDownloadInRanges = false;
    SetTransferReporting(false);
    m_hRequest.Close();
    return ok;
}

} // namespace NER
