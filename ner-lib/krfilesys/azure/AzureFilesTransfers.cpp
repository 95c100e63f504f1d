// The Azure Files uploads (a temporary file at its final length, written in ranges, copied over
// the target on commit) and downloads (ranged reads of the length GetInfo gave).
#include <cstring>

#include "krfilesys/azure/AzureFilesFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// An empty m_sUploadTarget is what marks "no upload open" for UploadBuf and CloseUpload. The
// counters keep their values here; each successful open sets them anew.
void AzureFileApiFileSys::EndTransfer() {
    SetTransferReporting(false);
    m_sTransferPath.Empty();
    m_sUploadTarget.Empty();
}

// Creates the temporary file with one request and records the transfer only after the service
// accepted it, so a failed open leaves the transfer fields untouched.
bool AzureFileApiFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW full, name;
    if (!NewItemPath(sPath, full, name, eErr, sErr))
        return false;
    if (IsSharePath(full) || full.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Files cannot be created at the top level of Azure Files, only shares can";
        return false;
    }
    // The value -1 stands for an unknown length. It is refused because the create request has to
    // state the final size.
    if (nLength == static_cast<ULONGLONG>(-1)) {
        eErr = kNerErrKindGeneral;
        sErr = u"Azure Files needs the length of a file before its upload";
        return false;
    }
    CStringA id;
    if (!NerMakeSessionId("azure-files-upload", id)) {
        eErr = kNerErrKindGeneral;
        sErr = u"cannot make a unique name for the upload's temporary file";
        return false;
    }
    // The id is appended to the target's full path, so the temporary file lies in the same
    // directory and each upload gets its own name.
    const CStringW temp = full + CStringW(id.GetString()) + u"._krtmp";
    CStringA length;
    length.Format("x-ms-content-length: %lld\r\n", static_cast<long long>(nLength));
    CNerArray<CStringA> extra;
    extra.Add(CStringA("x-ms-type: file\r\n"));
    extra.Add(length);
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(temp, CStringW(), "PUT", extra, txn, eErr, sErr))
        return false;
    m_sTransferPath = temp;
    m_sUploadTarget = full;
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    SetTransferReporting(true);
    return true;
}

// Writes the next range of the temporary file. Calls must come in file order, since the position
// is taken from m_nTransferDone alone.
bool AzureFileApiFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_sUploadTarget.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"UploadBuf: no upload is open";
        return false;
    }
    // Leaves before the arithmetic below, where a count of zero would put the last byte before the
    // first.
    if (nCount == 0)
        return true;
    // Both ends of a range are inclusive. With a size of 10 and 4 bytes done, a count of 6 gives
    // bytes=4-9 and passes; a count of 7 gives a last byte of 10 and is refused.
    const long long first = m_nTransferDone;
    const long long last = first + static_cast<long long>(nCount) - 1;
    if (static_cast<ULONGLONG>(last) >= m_nTransferSize) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"UploadBuf: the file grew past its length of %lld bytes while it was read",
                    static_cast<long long>(m_nTransferSize));
        return false;
    }
    CStringA range;
    range.Format("x-ms-range: bytes=%lld-%lld\r\n", first, last);
    CNerArray<CStringA> extra;
    extra.Add(CStringA("x-ms-write: update\r\n"));
    extra.Add(range);
    NerHttpTxn txn;
    txn.m_nBodyKind = 1;
    // The transaction points at the caller's bytes instead of holding them, so the buffer must
    // stay unchanged until the request and its retries are over.
    txn.m_pReqBody = static_cast<const BYTE*>(pData);
    txn.m_n64ReqBodyLen = nCount;
    if (!AzureFileApiSendRequest(m_sTransferPath, u"?comp=range", "PUT", extra, txn, eErr, sErr))
        return false;
    // Moves on only after the service took the range, so a failed call leaves the position where
    // it was.
    m_nTransferDone += nCount;
    return true;
}

// Finishes an upload in a fixed order: check the count, copy over the target, delete the temporary
// file, clear the state. With no upload open it only clears the state and succeeds.
bool AzureFileApiFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (m_sUploadTarget.IsEmpty()) {
        EndTransfer();
        return true;
    }
    const CStringW temp = m_sTransferPath;
    const CStringW target = m_sUploadTarget;
    SetTransferReporting(false);
    bool ok = true;
    // The temporary file has its full length from the start, so its size would not show that
    // ranges are missing. Only the count does: 6 of 10 bytes fails here, and the target is not
    // touched.
    if (bCommit && static_cast<ULONGLONG>(m_nTransferDone) != m_nTransferSize) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"CloseUpload: the upload ended after %lld of %lld bytes", static_cast<long long>(m_nTransferDone),
                    static_cast<long long>(m_nTransferSize));
        ok = false;
    } else if (bCommit) {
        ok = ServerCopy(temp, target, eErr, sErr);
    }
    // Committed or not, the temporary file goes; the target is either the old file or the whole
    // new one.
    DWORD dErr = 0;
    CStringW dText;
    // A failed delete has its own error variables and ends as a warning, so it changes neither the
    // result of the commit nor its error text.
    if (!DeleteFull(temp, dErr, dText))
        Message(2, u"CloseUpload: the temporary file " + temp + u" stays: " + dText);
    EndTransfer();
    return ok;
}

// Asks the service for the current size and compares it with the length the caller expects; -1
// skips the comparison. The size found here bounds the reads that follow.
bool AzureFileApiFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    NerFileInfo info;
    if (!GetFileInfo(full, info, eErr, sErr))
        return false;
    if (nLength != static_cast<ULONGLONG>(-1) && static_cast<ULONGLONG>(info.m_nSize) != nLength) {
        eErr = kNerErrKindGeneral;
        sErr = u"OpenDownload: file size changed";
        return false;
    }
    m_sTransferPath = full;
    // Drops the mark of an upload, so that UploadBuf refuses to write while a download is open.
    m_sUploadTarget.Empty();
    m_nTransferDone = 0;
    m_nTransferSize = static_cast<ULONGLONG>(info.m_nSize);
    SetTransferReporting(true);
    return true;
}

bool AzureFileApiFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    // The end of the file is reported as success with nGot at 0, and no request is sent for it.
    nGot = 0;
    if (static_cast<ULONGLONG>(m_nTransferDone) >= m_nTransferSize || nSize == 0)
        return true;
    // The request never goes past the known end: with a size of 10, 8 bytes done and room for 4, n
    // is 2 and the range is bytes=8-9.
    long long n = static_cast<long long>(m_nTransferSize) - m_nTransferDone;
    if (n > static_cast<long long>(nSize))
        n = nSize;
    const long long first = m_nTransferDone, last = first + n - 1;
    CStringA range;
    range.Format("x-ms-range: bytes=%lld-%lld\r\n", first, last);
    CNerArray<CStringA> extra;
    extra.Add(range);
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(m_sTransferPath, CStringW(), "GET", extra, txn, eErr, sErr))
        return false;
    // Bytes other than those asked for would shift the rest of the file.
    if (txn.m_sRespBodyA.GetLength() != n) {
        eErr = kNerErrKindBadData;
        sErr.Format(u"DownloadBuf: asked bytes %lld-%lld, the reply holds %lld bytes", first, last,
                    static_cast<long long>(txn.m_sRespBodyA.GetLength()));
        return false;
    }
    // Here n equals the length of the reply and is at most nSize, so the copy stays inside both
    // buffers.
    memcpy(pBuffer, txn.m_sRespBodyA.GetString(), static_cast<size_t>(n));
    nGot = static_cast<DWORD>(n);
    m_nTransferDone += n;
    return true;
}

// A download leaves nothing on the service to commit or remove, so only the local state is
// cleared.
bool AzureFileApiFileSys::CloseDownload(bool, DWORD&, CStringW&) {
    EndTransfer();
    return true;
}

} // namespace NER
