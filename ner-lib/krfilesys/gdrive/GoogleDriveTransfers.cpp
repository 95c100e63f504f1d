// The gdrive:// uploads (multipart and media below the resumable size, resumable sessions at
// and above it, resumed from the session's state after a lost connection) and downloads
// (native documents as their stubs; every other body checked against the item's MD5).
#include <cstring>

#include "krfilesys/gdrive/GoogleDriveFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-mime-type.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The flag and the byte counter change together, so a count left from one transfer does not run
// into the next. A null progress is accepted and leaves nothing to do.
void SetTransferFlag(ICopyProgress* pProgress, bool bOn) {
    if (pProgress != nullptr) {
        pProgress->m_bReportSocketBytes = bOn;
        pProgress->m_nSocketBytes = 0;
    }
}

// Sixteen random bytes become 32 hex digits, which a multipart header can carry without quotes.
// The file's body is not searched for the boundary: its length is what makes a chance match out of
// the question in practice.
CStringA NewBoundary() {
    const CStringA bytes = NerRandomBytes(16);
    CStringA hex = NerHexEncode(bytes.GetString(), bytes.GetLength());
    hex.MakeLower();
    return hex;
}

// The source's modification time, when the copy that opens this upload gave one (its record of
// the file being read, of the same size), goes with a new file's metadata: the service stores
// the file with that time at once, and the time the sync sets afterwards is already there. The
// record is taken once, so that an upload opened without one never carries an older file's time.
DWORD TakeSourceModTime(NerFileInfo& record, ULONGLONG nLength) {
    // A record of 1000 bytes gives its time to an upload of 1000 bytes. For an upload of 1001
    // bytes the result is 0, which AddModifiedTime takes as no time known.
    const DWORD t = record.m_nSize == static_cast<LONGLONG>(nLength) ? record.m_nModTime : 0;
    record.m_nModTime = 0;
    return t;
}

// Cuts off the closing brace and puts it back after the new member, so {"name":"a"} becomes
// {"name":"a","modifiedTime":"..."}. The object must already hold a member, because the added text
// starts with a comma. When false is returned, the metadata is as it was.
bool AddModifiedTime(CStringA& sMeta, DWORD nModTime) {
    CStringA when;
    CStringW err;
    if (nModTime == 0 || sMeta.IsEmpty() || sMeta[sMeta.GetLength() - 1] != '}' ||
        !NerFormatIsoTime(nModTime, when, err))
        return false;
    sMeta = sMeta.Left(sMeta.GetLength() - 1) + ",\"modifiedTime\":\"" + when + "\"}";
    return true;
}

} // namespace

// Looks the path up in the cache and prepares one of four requests: new file or overwrite, below
// the resumable size or not. A small upload is just set up in m_txn here, filled by UploadBuf and
// sent by CloseUpload. A large one opens its session here, and UploadBuf sends its blocks straight
// away.
bool GoogleDriveFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // The length is handled as a signed 64-bit number from here on, so a value with the top bit
    // set would turn up as a negative size in the requests.
    if (static_cast<int64_t>(nLength) < 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"nLength >= 0", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"negative file size on upload");
    }
    // CloseUpload decides by these members what to send and which item to record, so what an
    // earlier upload left must go before a step below can fail.
    m_bResumable = false;
    m_bMediaUpload = false;
    m_sBoundaryA.Empty();
    m_sSessionUrlA.Empty();
    m_UploadedItem.Clear();
    // Taken ahead of the cache and the lookups, so that an open which fails there uses the record
    // up as well.
    const DWORD sourceTime = TakeSourceModTime(m_TransferInfo, nLength);
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    const CStringW rel = GetRelativePath(sPath);
    GoogleDriveItem item, parent;
    bool exists = false;
    {
        // The lock ends with this block. The upload requests below then run without it, working on
        // the local item and parent.
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        if (store == nullptr)
            return false;
        DWORD e2 = 0;
        CStringW s2;
        // Not found is the one error that means a new file. Drive allows several files of one name
        // in a folder, so going on after another lookup error could create a second file beside
        // the existing one.
        if (store->LookupPath(RootId(), rel, item, e2, s2)) {
            exists = true;
        } else if (e2 != kNerErrKindNotFound) {
            return NerFail(eErr, sErr, e2, s2);
        } else {
            // For "/a/b.txt" the slash is at 2 and the parent is "/a". For "/b.txt" (slash at 0)
            // and "b.txt" (no slash, -1) the parent path is empty, which stands for the root.
            const int slash = rel.ReverseFind(u'/');
            if (!store->LookupPath(RootId(), slash <= 0 ? CStringW() : rel.Left(slash), parent, eErr, sErr)) {
                sErr = u"upload new item, parent item: " + sErr;
                return false;
            }
        }
    }
    m_txn.Reset();
    const int64_t size = static_cast<int64_t>(nLength);
    const CStringA fields = CStringA("&fields=") + kGDriveItemFields;
    if (!exists) {
        const int slash = rel.ReverseFind(u'/');
        // With no slash this is Mid(0), the whole path. The lower-case copy serves the extension
        // lookup alone; the file keeps its name as given.
        const CStringW name = rel.Mid(slash + 1);
        CStringW lower = name;
        lower.MakeLower();
        CStringA mime;
        CStringW mimeErr;
        if (!NerGetMimeTypeByExtension(lower, mime, mimeErr) || mime.IsEmpty())
            mime = "application/octet-stream";
        CStringA meta;
        if (!parent.MakeUploadMetadata(name, mime, meta, eErr, sErr)) {
            sErr = u"upload new, make metadata: " + sErr;
            eErr = kNerErrKindGeneral;
            return false;
        }
        // The result is ignored on purpose of the flow: without a usable time the metadata stays
        // valid and the upload goes on. The overwrite branch does not use the source's time.
        AddModifiedTime(meta, sourceTime);
        // A file of exactly the limit already takes the session way; the overwrite branch below
        // draws the line at the same place.
        if (size >= kGDriveResumableSize) {
            NerHttpTxn txn;
            txn.m_sVerbA = "POST";
            txn.m_sUriA = "/upload/drive/v3/files?uploadType=resumable" + fields;
            txn.m_sReqHeadersA.Format("X-Upload-Content-Length: %lld\r\nContent-Type: application/json; charset=UTF-8\r\n",
                                      static_cast<long long>(size));
            txn.m_sReqBodyA = meta;
            if (!GDriveRequest(0, txn, eErr, sErr)) {
                sErr = u"create resumable upload session: " + sErr;
                return false;
            }
            m_sSessionUrlA = txn.GetRespHeader("location");
            m_bResumable = true;
        } else {
            m_sBoundaryA = NewBoundary();
            m_txn.m_sVerbA = "POST";
            m_txn.m_sUriA = "/upload/drive/v3/files?uploadType=multipart" + fields;
            m_txn.m_sReqHeadersA = "Content-Type: multipart/related; boundary=" + m_sBoundaryA + "\r\n";
            // The body starts with the JSON part and the headers of the file's part. UploadBuf
            // appends the file's bytes directly behind the blank line, and CloseUpload adds the
            // closing boundary, so nothing else may be appended in between.
            m_txn.m_sReqBodyA = "--" + m_sBoundaryA + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta +
                                "\r\n--" + m_sBoundaryA + "\r\nContent-Type: " + mime + "\r\n\r\n";
        }
    } else {
        // Folders and native documents are refused before a request is made, since an upload would
        // have to replace something that is not a plain file body.
        if (item.IsFolder())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"attempting to overwrite folder with file");
        if (GoogleIsNativeDocMime(item))
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"will not overwrite Google Drive native document");
        if (size >= kGDriveResumableSize) {
            NerHttpTxn txn;
            txn.m_sVerbA = "PATCH";
            txn.m_sUriA = "/upload/drive/v3/files/" + item.id + "?uploadType=resumable" + fields;
            txn.m_sReqHeadersA.Format("X-Upload-Content-Length: %lld\r\nX-Upload-Content-Type: %s\r\n",
                                      static_cast<long long>(size), item.mimeType.GetString());
            if (!GDriveRequest(0, txn, eErr, sErr)) {
                sErr = u"create resumable overwrite upload session: " + sErr;
                return false;
            }
            m_sSessionUrlA = txn.GetRespHeader("location");
            m_bResumable = true;
        } else {
            // Held in memory and sent whole at the close: a lost connection sends it again.
            m_bMediaUpload = true;
            // The body of a media upload is the file's bytes and nothing else. The boundary stays
            // empty, which tells CloseUpload to add no closing line. The item keeps the MIME type
            // it had.
            m_txn.m_sVerbA = "PATCH";
            m_txn.m_sUriA = "/upload/drive/v3/files/" + item.id + "?uploadType=media" + fields;
            m_txn.m_sReqHeadersA = "Content-Type: " + item.mimeType + "\r\n";
        }
    }
    if (m_bResumable) {
        // The session lives on the API host: only its path is kept, so that an answer naming
        // another host never sends the file there.
        CNerUrl url;
        const CStringW location = NerUtf8ToWide(m_sSessionUrlA);
        if (m_sSessionUrlA.IsEmpty() || !url.Parse(location.GetString()) ||
            NerWideToUtf8(CStringW(url.GetHostName())).CompareNoCase(m_connParams.m_sHostA.GetString()) != 0) {
            NerAssertReport(__FILE__, __LINE__, 0, u"session URL on the API host", 0);
            // Cleared so that a close after this failure does not treat the upload as a session in
            // progress.
            m_bResumable = false;
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty session URL in resumable upload: " + location);
        }
        // Google names the session in the URL's query, so the part behind the path has to be kept
        // with it.
        m_sSessionUrlA = NerWideToUtf8(CStringW(url.GetUrlPath()) + CStringW(url.GetExtraInfo()));
    }
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    return true;
}

bool GoogleDriveFileSys::QueryUploadState(int64_t& nHave, bool& bComplete, DWORD& eErr, CStringW& sErr) {
    nHave = 0;
    bComplete = false;
    NerHttpTxn txn;
    txn.m_sVerbA = "PUT";
    txn.m_sUriA = m_sSessionUrlA;
    txn.m_sReqHeadersA.Format("Content-Range: bytes */%lld\r\n", static_cast<long long>(m_nTransferSize));
    txn.m_bCheckStatus = false; // 308 tells the session's state
    if (!GDriveRequest(kGDriveReqNoResend, txn, eErr, sErr)) {
        if (txn.m_nStatus == 404)
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"upload session expired");
        return false;
    }
    if (txn.m_nStatus != 308) {
        bComplete = true;
        CNerStreamPtr in;
        NerOpenStringReadStream(&txn.m_sRespBodyA, in);
        // A half-read item is cleared, because CloseUpload goes by its id to tell whether the
        // upload finished.
        if (!m_UploadedItem.ReadJson(*in, eErr, sErr)) {
            m_UploadedItem.Clear();
            sErr = u"resumable upload: failed to parse item metadata: " + sErr;
            eErr = kNerErrKindGeneral;
            return false;
        }
        nHave = static_cast<int64_t>(m_nTransferSize);
        return true;
    }
    CStringA range = txn.GetRespHeader("range");
    // A 308 without a Range header means that no byte has been stored yet, so nHave stays 0.
    if (range.IsEmpty())
        return true;
    if (range.Left(6).CompareNoCase("bytes=") == 0)
        range = range.Mid(6);
    // "bytes=0-99" loses its prefix, the dash is found at 1, and the numbers are 0 and 99. The end
    // is inclusive, so nHave becomes 100.
    const int dash = range.FindChar('-');
    int64_t from = -1, to = -1;
    DWORD e2 = 0;
    CStringW s2;
    if (dash < 0 || !KrParseInt64(range.Left(dash), "range", from, e2, s2) ||
        !KrParseInt64(range.Mid(dash + 1), "range", to, e2, s2)) {
        sErr.Format(u"bad Range '%S'in resumable upload", txn.GetRespHeader("range"));
        eErr = kNerErrKindNetwork;
        return false;
    }
    // The count returned stands for an unbroken run from the file's start; a range beginning
    // elsewhere cannot be told by one number.
    if (from != 0) {
        sErr.Format(u"resumable upload range mismatch (from %lld != 0)", static_cast<long long>(from));
        eErr = kNerErrKindNetwork;
        return false;
    }
    nHave = to + 1;
    return true;
}

// Sends one block at the offset m_nTransferDone and repeats it when the connection was lost before
// any of it arrived. The counter is moved by UploadBuf after success, so the offset is the same on
// each turn. nCount must be above 0: with first 200, 50 bytes and a total of 250 the header reads
// "bytes 200-249/250".
bool GoogleDriveFileSys::SendChunk(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    const int64_t first = m_nTransferDone;
    for (;;) {
        NerHttpTxn txn;
        txn.m_sVerbA = "PUT";
        txn.m_sUriA = m_sSessionUrlA;
        txn.m_sReqHeadersA.Format("Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(first),
                                  static_cast<long long>(first + nCount - 1),
                                  static_cast<long long>(m_nTransferSize));
        txn.m_nBodyKind = 1;
        txn.m_pReqBody = static_cast<const BYTE*>(pData);
        txn.m_n64ReqBodyLen = nCount;
        txn.m_bCheckStatus = false; // 308 accepts a block that is not the last
        // The service answers 308 while it expects more bytes. Another accepted status comes with
        // the last block and carries the finished item, kept for CloseUpload.
        if (GDriveRequest(kGDriveReqNoResend, txn, eErr, sErr)) {
            if (txn.m_nStatus == 308)
                return true;
            CNerStreamPtr in;
            NerOpenStringReadStream(&txn.m_sRespBodyA, in);
            if (!m_UploadedItem.ReadJson(*in, eErr, sErr)) {
                m_UploadedItem.Clear();
                sErr = u"resumable upload: failed to parse item metadata: " + sErr;
                eErr = kNerErrKindGeneral;
                return false;
            }
            return true;
        }
        if (txn.m_nStatus == 404)
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"upload session expired");
        if (eErr != kNerErrKindNetwork || !m_bReconnect)
            return false;
        // The connection went while the block was on its way: the session tells how much of it
        // arrived, and the upload goes on from there.
        const CStringW last = sErr;
        // The wait gets a copy of the last message, since sErr is also its output. When it gives
        // up, the connection is marked as lost and the block fails.
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
        int64_t have = 0;
        bool complete = false;
        if (!QueryUploadState(have, complete, eErr, sErr))
            return false;
        // With first 1000 and a block of 500, a stored count of 1500 means that just the answer
        // was lost, and the block counts as sent. At 1000 the loop sends it again. A count in
        // between, such as 1200, ends with the mismatch error.
        if (complete || have == first + static_cast<int64_t>(nCount))
            return true;
        if (have != first) {
            sErr.Format(u"resumable upload range mismatch (to %lld != %lld)", static_cast<long long>(have - 1),
                        static_cast<long long>(first - 1));
            eErr = kNerErrKindNetwork;
            return false;
        }
    }
}

// Passes the block to the session or gathers it in memory for CloseUpload, depending on how
// OpenUpload set the transfer up.
bool GoogleDriveFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_bResumable) {
        if (m_sSessionUrlA.IsEmpty()) {
            NerAssertReport(__FILE__, __LINE__, 0, u"!m_sSessionUrlA.IsEmpty()", 0);
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty upload session URL");
        }
        if (nCount > 0 && !SendChunk(pData, nCount, eErr, sErr))
            return false;
    } else {
        // The upload was chosen by the size announced at the open, but the source may grow while
        // it is read. This bounds the memory used; the count includes the multipart headers
        // already in the body.
        if (static_cast<int64_t>(m_txn.m_sReqBodyA.GetLength()) + nCount > 2 * kGDriveResumableSize)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"the file grew past the size of a single upload while it was read");
        m_txn.m_sReqBodyA.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
    }
    // Moved after success alone, as SendChunk takes it as the offset of the next block.
    m_nTransferDone += nCount;
    m_retry.ReportRecovered();
    return true;
}

bool GoogleDriveFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    SetTransferFlag(m_pProgress, false);
    const bool resumable = m_bResumable;
    m_bResumable = false;
    // Giving up sends no request: a gathered body is dropped, and a session is left as it stands.
    if (!bCommit) {
        m_txn.m_sReqBodyA.Empty();
        m_bMediaUpload = false;
        m_sBoundaryA.Empty();
        return true;
    }
    GoogleDriveItem item;
    if (resumable) {
        if (m_UploadedItem.id.IsEmpty() && m_nTransferSize == 0) {
            // An empty file sends no block: the session is closed with an empty final one.
            NerHttpTxn txn;
            txn.m_sVerbA = "PUT";
            txn.m_sUriA = m_sSessionUrlA;
            txn.m_sReqHeadersA = "Content-Range: bytes */0\r\n";
            if (!GDriveJsonRequest(0, txn, m_UploadedItem, eErr, sErr))
                return false;
        }
        // If fewer bytes came than were announced, no answer carried an item. The id is then empty
        // and the check below fails the close.
        item = m_UploadedItem;
    } else {
        if (!m_sBoundaryA.IsEmpty())
            m_txn.m_sReqBodyA += "\r\n--" + m_sBoundaryA + "--\r\n";
        // Socket bytes are reported around this request because the small upload's real traffic
        // happens here; UploadBuf merely copied into memory.
        SetTransferFlag(m_pProgress, true);
        const bool ok = GDriveJsonRequest(0, m_txn, item, eErr, sErr);
        SetTransferFlag(m_pProgress, false);
        m_txn.m_sReqBodyA.Empty();
        m_sBoundaryA.Empty();
        m_bMediaUpload = false;
        if (!ok)
            return false;
    }
    if (item.id.IsEmpty() || item.name.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"uploaded item has id and name", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad item metadata on upload (1)");
    }
    // Zero passes, being the size of an empty file.
    if (!item.IsFolder() && item.size < 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"uploaded item has a size", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad item metadata on upload (2)");
    }
    // The close takes the result of this step, so it can fail although the service has already
    // stored the file.
    return RecordItem(item, u"closing upload", eErr, sErr);
}

// Finds the item in the cache and either prepares the stub of a native document or sends the GET
// whose body DownloadBuf reads. Both later calls tell the two cases apart by whether
// m_sNativeDocBodyA is empty, so it is cleared first.
bool GoogleDriveFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_sNativeDocBodyA.Empty();
    m_sDownloadMd5A.Empty();
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    GoogleDriveItem item;
    if (!Lookup(GetRelativePath(sPath), item, eErr, sErr))
        return false;
    if (item.IsFolder()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!item.IsFolder()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"attempting to download folder as file");
    }
    CStringW ext;
    GoogleNativeDocExtension(item.mimeType, item, m_sNativeDocBodyA, ext);
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    if (!m_sNativeDocBodyA.IsEmpty())
        return true;
    m_txn.Reset();
    m_txn.m_sVerbA = "GET";
    m_txn.m_sUriA = "/drive/v3/files/" + item.id + "?alt=media";
    m_txn.m_nRespBodyMode = 2;
    if (!GDriveRequest(0, m_txn, eErr, sErr)) {
        // The service no longer knows an id that the cache still holds, so the item is removed
        // from the cache. Errors on the way go to e2 and s2, and the caller still gets the
        // download's own error.
        if (m_txn.m_nStatus == 404 && m_txn.m_sRespBodyA.Find("notFound") >= 0) {
            GoogleDriveCacheLock lock;
            bool found = false;
            DWORD e2 = 0;
            CStringW s2;
            if (GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, e2, s2))
                store->RemoveItem(RootId(), item);
        }
        return false;
    }
    // Lower case matches the digest that CloseDownload makes. An item without a checksum leaves
    // this empty, which turns the hashing and the check off.
    m_sDownloadMd5A = item.md5Checksum;
    m_sDownloadMd5A.MakeLower();
    m_sDownloadIdA = item.id;
    m_hasher.Start();
    SetTransferFlag(m_pProgress, true);
    return true;
}

// Returning true with nGot at 0 marks the end of the data. A stub of 150 bytes read with a
// 100-byte buffer comes as 100, 50 and then 0.
bool GoogleDriveFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (!m_sNativeDocBodyA.IsEmpty()) {
        if (m_nTransferDone >= m_sNativeDocBodyA.GetLength())
            return true;
        if (static_cast<DWORD>(m_sNativeDocBodyA.GetLength()) > nSize)
            NerAssertReport(__FILE__, __LINE__, 0, u"(DWORD)m_sNativeDocBodyA.GetLength() <= buf_len", 0);
        // A buffer shorter than the body gets the body piece by piece, in order.
        const DWORD left = static_cast<DWORD>(m_sNativeDocBodyA.GetLength() - static_cast<int>(m_nTransferDone));
        const DWORD n = std::min<DWORD>(nSize, left);
        memcpy(pBuffer, m_sNativeDocBodyA.GetString() + m_nTransferDone, n);
        nGot = n;
        m_nTransferDone += n;
        return true;
    }
    if (!KrInetFileSys::DownloadBuf(pBuffer, nSize, nGot, eErr, sErr))
        return false;
    // The digest covers the nGot bytes really read, in the order they came.
    if (!m_sDownloadMd5A.IsEmpty())
        m_hasher.Add(pBuffer, nGot);
    return true;
}

// Compares the digest with the item's checksum once the whole body has been read. A native
// document had no request, so its stub is dropped and the base class is not called.
bool GoogleDriveFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (!m_sNativeDocBodyA.IsEmpty()) {
        m_sNativeDocBodyA.Empty();
        return true;
    }
    const bool whole = m_txn.m_bRespBodyDone;
    bool ok = KrInetFileSys::CloseDownload(bCommit, eErr, sErr);
    SetTransferFlag(m_pProgress, false);
    // A download that was given up or broken off has hashed just part of the body, and its digest
    // could not match.
    if (ok && bCommit && whole && !m_sDownloadMd5A.IsEmpty()) {
        NerMd5Digest digest;
        // If the hash cannot be finished, the text stays empty and differs from the checksum, so
        // the download fails instead of passing unchecked.
        CStringA got = m_hasher.Finish(digest) ? NerHexEncode(digest.bytes, 16) : CStringA();
        got.MakeLower();
        if (got != m_sDownloadMd5A) {
            sErr.Format(u"the downloaded body's MD5 %S is not the file's md5Checksum %S", got, m_sDownloadMd5A);
            eErr = kNerErrKindNetwork;
            ok = false;
        }
    }
    m_hasher.Abandon();
    m_sDownloadMd5A.Empty();
    m_hRequest.Close();
    return ok;
}

} // namespace NER
