// The Dropbox transfers on the content connection: single streamed uploads below 20 MiB, upload
// sessions above, and ranged downloads checked against their Content-Range and the content hash.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/dropbox/DropboxFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-head.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Moves file contents to and from Dropbox in pieces over the content connection. An upload runs
// OpenUpload, UploadBuf for each piece, then CloseUpload: a small file is one request held open
// throughout, a large one a session of separate requests tied together by its id and offset. A
// download runs OpenDownload, which probes size and hash, then DownloadBuf until the end, then
// CloseDownload. m_nTransferDone is the position both directions share; it moves only once a piece
// has been accepted, and the next offset or range is made from it.
constexpr const char* kBodyType = "Content-Type: application/octet-stream\r\n";

// For states the calling order should rule out: it reports an assertion as well as failing the
// call.
bool Reported(const char16_t* text, DWORD& eErr, CStringW& sErr) {
    NerAssertReport("DropboxFileSys", __LINE__, 0, u"FALSE", 0);
    return NerFail(eErr, sErr, kNerErrKindGeneral, text);
}

// Shared by both upload forms, so they commit alike. The path and mode are quoted as text, while
// the two "false" values go in as JSON booleans.
void SetCommitArgs(DropboxParams& params, const CStringW& path) {
    params.SetAt("path", path);
    params.SetAt("mode", u"overwrite");
    params.SetAt("autorename", u"false");
    params.SetAt("mute", u"false");
}

// Opening the content connection may fail for a moment; the request then connects it again.
bool OpenTolerant(DropboxFileSys& fs, const CStringW& url, CStringA& path, DWORD& eErr, CStringW& sErr) {
    if (fs.OpenContentConnection(url, path, eErr, sErr))
        return true;
    // A filled path shows that the URL was sound and only the connect failed. The error left in
    // eErr is cleared by DropboxV2Request before its first attempt.
    return eErr == kNerErrKindNetwork && !path.IsEmpty();
}

void StartCounting(ICopyProgress* pProgress, bool on) {
    if (pProgress != nullptr) {
        pProgress->m_bReportSocketBytes = on;
        pProgress->m_nSocketBytes = 0;
    }
}

} // namespace

CStringW DropboxFileSys::ContentUrl(const char* pszPath) const {
    return u"https://" + KrServiceDefault(kKrDropboxContentHost) + NerUtf8ToWide(pszPath);
}

// The offset is the count of bytes accepted so far, so the cursor must be built before
// m_nTransferDone moves on. It stays an unquoted number, while the session id is quoted.
void DropboxFileSys::FillSessionCursor(DropboxParams& cursor) const {
    CStringW offset;
    offset.Format(u"%lld", static_cast<long long>(m_nTransferDone));
    cursor.SetAt("session_id", NerUtf8ToWide(m_sSessionIdA));
    cursor.SetAt("offset", offset);
}

// Picks the upload form by size and starts it. The length must be known: one with the top bit set,
// such as all bits set for an unknown size, turns negative and is refused.
bool DropboxFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_sSessionIdA.Empty();
    const int64_t size = static_cast<int64_t>(nLength);
    if (size < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"upload: bad file size");
    if (!FullPath(sPath, m_sTransferPath, eErr, sErr))
        return false;
    // A file of exactly the threshold size already takes the session form.
    m_bSession = size >= kDropboxSessionThreshold;
    CStringA base;
    if (!OpenTolerant(*this, ContentUrl("/2/files"), base, eErr, sErr))
        return false;
    m_txn.Reset();
    m_hRequest.Close();
    if (m_bSession) {
        // Starting a session is a complete exchange of its own, so it uses a local txn; only the
        // id it returns is kept for the later pieces.
        NerHttpTxn txn;
        txn.m_sUriA = base + "/upload_session/start";
        txn.m_sReqHeadersA = kBodyType;
        DropboxParams params;
        params.SetAt("close", u"false");
        CStringA id;
        if (!DropboxV2RequestJson(txn, params, kDropboxOnContent | kDropboxArgHeader, id, eErr, sErr))
            return false;
        m_sSessionIdA = id;
    } else {
        m_txn.m_sUriA = base + "/upload";
        m_txn.m_sReqHeadersA = kBodyType;
        // Kind 2 with a declared length opens the request without its body. UploadBuf then
        // supplies the bytes through m_hRequest, and CloseUpload reads the reply, so m_txn must
        // live until then.
        m_txn.m_nBodyKind = 2;
        m_txn.m_n64ReqBodyLen = size;
        DropboxParams params;
        SetCommitArgs(params, m_sTransferPath);
        if (!DropboxV2Request(m_txn, params, kDropboxOnContent | kDropboxArgHeader, eErr, sErr))
            return false;
    }
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    StartCounting(m_pProgress, true);
    return true;
}

// Sends one piece. In a session it is a request of its own, held whole in memory and so
// repeatable; otherwise it is streamed into the open request and cannot be sent again after a lost
// connection.
bool DropboxFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_bSession) {
        if (m_sSessionIdA.IsEmpty())
            return Reported(u"upload buffer: empty session_id", eErr, sErr);
        DropboxParams cursor;
        FillSessionCursor(cursor);
        CStringA cursorText;
        if (!DropboxMakeParams(cursor, cursorText, eErr, sErr)) {
            sErr.Insert(0, u"upload buf: failed to make cursor param: ");
            return Reported(sErr.GetString(), eErr, sErr);
        }
        DropboxParams params;
        params.SetAt("close", u"false");
        // The cursor is built as JSON text first, because "cursor" is not a text argument and so
        // lands in the outer object as a nested object, not as a string.
        params.SetAt("cursor", NerUtf8ToWide(cursorText));
        NerHttpTxn txn;
        // Only the path is given, so the request relies on the host that OpenUpload set on the
        // content connection.
        txn.m_sUriA = "/2/files/upload_session/append_v2";
        txn.m_sReqHeadersA = kBodyType;
        txn.m_sReqBodyA = CStringA(static_cast<const char*>(pData), static_cast<int>(nCount));
        if (!DropboxV2Request(txn, params, kDropboxOnContent | kDropboxArgHeader, eErr, sErr)) {
            // A repeated append whose first attempt arrived is refused with the offset the
            // session has: exactly past this piece means the piece is there.
            const int64_t want = m_nTransferDone + static_cast<int64_t>(nCount);
            // Only a 409 that names an offset can mean a repeated piece. With 100 bytes done and a
            // piece of 50, a correct offset of 150 counts as success, while 100 or 120 fails as a
            // network error.
            if (txn.m_nStatus != 409 || m_lastError.correctOffset < 0)
                return false;
            if (m_lastError.correctOffset != want) {
                sErr.Format(u"upload: the session is at offset %lld, this piece ends at %lld",
                            static_cast<long long>(m_lastError.correctOffset), static_cast<long long>(want));
                eErr = kNerErrKindNetwork;
                return false;
            }
            Message(3, u"upload: the repeated piece had arrived");
        }
    } else if (!m_content.SendBodyBuf(m_hRequest, m_txn, pData, nCount, eErr, sErr)) {
        return false;
    }
    m_nTransferDone += nCount;
    // A delivered piece clears the retry state, so troubles spread over a long upload do not add
    // up.
    m_retry.Reset();
    // Marks the connection as just used, so that a long transfer does not let it pass for stale.
    m_tContentUsed = std::time(nullptr);
    return true;
}

// Ends the upload, and only here does a session become a file. Without bCommit no finish call is
// sent, and the content connection is dropped because a streamed request may still be waiting for
// the rest of its body.
bool DropboxFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    StartCounting(m_pProgress, false);
    if (!bCommit) {
        m_content.Close(true);
        m_tContentUsed = 0;
        m_txn.Reset();
        m_hRequest.Close();
        return true;
    }
    DropboxMetadataResult result;
    result.defaultTag = "file";
    if (m_bSession) {
        if (m_sSessionIdA.IsEmpty())
            return Reported(u"upload buffer: empty session_id", eErr, sErr);
        DropboxParams cursor, commit;
        FillSessionCursor(cursor);
        SetCommitArgs(commit, m_sTransferPath);
        CStringA cursorText, commitText;
        if (!DropboxMakeParams(cursor, cursorText, eErr, sErr)) {
            sErr.Insert(0, u"upload close: failed to make cursor param: ");
            return Reported(sErr.GetString(), eErr, sErr);
        }
        if (!DropboxMakeParams(commit, commitText, eErr, sErr)) {
            sErr.Insert(0, u"upload close: failed to make commit param: ");
            return Reported(sErr.GetString(), eErr, sErr);
        }
        DropboxParams params;
        // The texts are UTF-8 JSON already; they reach the argument byte for byte.
        params.SetAt("cursor", NerUtf8ToWide(cursorText));
        params.SetAt("commit", NerUtf8ToWide(commitText));
        NerHttpTxn txn;
        txn.m_sUriA = "/2/files/upload_session/finish";
        txn.m_sReqHeadersA = kBodyType;
        if (!DropboxV2RequestJson(txn, params, kDropboxOnContent | kDropboxArgHeader, result, eErr, sErr))
            return false;
    } else {
        DropboxParams none;
        // With no arguments and the reply-only flag, nothing new is sent: this collects the answer
        // to the request that OpenUpload opened and UploadBuf filled.
        const bool ok =
            DropboxV2RequestJson(m_txn, none, kDropboxOnContent | kDropboxReplyOnly, result, eErr, sErr);
        // Both are released on success and on failure, as the request is finished either way.
        m_txn.Reset();
        m_hRequest.Close();
        if (!ok) {
            // What is left of a refused request's exchange is no ground for the next one.
            m_content.Close(true);
            m_tContentUsed = 0;
            return false;
        }
    }
    m_tContentUsed = std::time(nullptr);
    return true;
}

// Probes the item by asking for its first byte, which yields the total size, metadata and hash
// without fetching the content. The probe's byte is not kept; DownloadBuf starts again from 0.
bool DropboxFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_TransferInfo.Clear();
    if (!FullPath(sPath, m_sTransferPath, eErr, sErr))
        return false;
    m_sDownloadHash.Empty();
    m_hashWorker.Reset();
    m_hasher.Reset();
    CStringA path;
    if (!OpenTolerant(*this, ContentUrl("/2/files/download"), path, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sUriA = path;
    txn.m_sReqHeadersA = "Range: bytes=0-0\r\n";
    DropboxParams params;
    params.SetAt("path", m_sTransferPath);
    // A caller that does not know the size (all bits set) takes the one the service gives.
    const bool unknown = static_cast<int64_t>(nLength) < 0;
    // A reply of "bytes 0-0/12345" gives a total of 12345, used when the caller did not know the
    // size. A known nLength is kept here, and DownloadBuf corrects it if the service names
    // another.
    if (DropboxV2Request(txn, params, kDropboxOnContent | kDropboxArgHeader, eErr, sErr)) {
        if (txn.m_nStatus != 206) {
            sErr.Format(u"Opening download: expected 206 Partial Content, got %d %S",
                        static_cast<int>(txn.m_nStatus), txn.m_sStatusTextA.GetString());
            eErr = kNerErrKindGeneral;
            return false;
        }
        int64_t from = 0, to = 0, total = 0;
        if (!NerParseContentRange(txn.GetRespHeader("content-range"), from, to, total, eErr, sErr)) {
            sErr.Insert(0, u"Open download: ");
            return false;
        }
        if (unknown)
            nLength = static_cast<ULONGLONG>(total);
    } else {
        // An empty item has no byte 0, so the probe is refused with 416. That counts as success
        // only if the caller expected size 0 or did not know it; a missing item fails in any case.
        if ((nLength != 0 && !unknown) || eErr == kNerErrKindNotFound)
            return false;
        if (unknown)
            nLength = 0;
        if (txn.m_nStatus != 416) {
            sErr.Format(u"Opening download: expected 416 Range Not Satisfiable, got %d %S",
                        static_cast<int>(txn.m_nStatus), txn.m_sStatusTextA.GetString());
            eErr = kNerErrKindGeneral;
            return false;
        }
    }
    // The metadata comes in a header because the body is file content. It is optional: if absent
    // or unreadable, the hash stays empty and DownloadBuf makes no comparison.
    CStringA result = txn.GetRespHeader("dropbox-api-result");
    if (!result.IsEmpty()) {
        DropboxMetadataResult meta;
        meta.defaultTag = "file";
        CNerStreamPtr stream;
        NerOpenStringReadStream(&result, stream);
        DWORD e = 0;
        CStringW t;
        if (DropboxMetadataReader(meta, *stream, e, t)) {
            m_TransferInfo = meta.item;
            m_sDownloadHash = NerUtf8ToWide(meta.item.m_sCkSumA);
        }
    }
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    StartCounting(m_pProgress, true);
    return true;
}

// Fetches the next piece with a ranged request of its own. It may give fewer bytes than nSize;
// true with nGot at 0 means the end. The call that brings the last byte also checks the hash, so
// it can fail even though the buffer was filled.
bool DropboxFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (m_sTransferPath.IsEmpty())
        return Reported(u"Download: empty path", eErr, sErr);
    const int64_t expected = static_cast<int64_t>(m_nTransferSize);
    // An empty item skips the request, but if a hash was named it still goes on to compare it with
    // the hash of no bytes.
    if (m_nTransferDone < expected) {
        CStringA path;
        if (!OpenTolerant(*this, ContentUrl("/2/files/download"), path, eErr, sErr))
            return false;
        // Range ends are inclusive, hence the -1 on both sides: at 8 of 10 bytes with room for 4,
        // the smaller of 9 and 11 gives bytes=8-9.
        const int64_t last = std::min<int64_t>(expected - 1, m_nTransferDone + nSize - 1);
        NerHttpTxn txn;
        txn.m_sUriA = path;
        txn.m_sReqHeadersA.Format("Range: bytes=%lld-%lld\r\n", static_cast<long long>(m_nTransferDone),
                                  static_cast<long long>(last));
        DropboxParams params;
        params.SetAt("path", m_sTransferPath);
        if (!DropboxV2Request(txn, params, kDropboxOnContent | kDropboxArgHeader, eErr, sErr))
            return false;
        if (txn.m_nStatus != 206) {
            sErr.Format(u"Download: expected 206 Partial Content, got %d %S", static_cast<int>(txn.m_nStatus),
                        txn.m_sStatusTextA.GetString());
            eErr = kNerErrKindGeneral;
            return false;
        }
        const CStringA range = txn.GetRespHeader("content-range");
        int64_t from = 0, to = 0, total = 0;
        if (!NerParseContentRange(range, from, to, total, eErr, sErr)) {
            sErr.Insert(0, u"Download: ");
            return false;
        }
        // A piece from another position would put wrong bytes in the caller's file and in the
        // hash, so it is refused before anything is copied.
        if (from != m_nTransferDone) {
            sErr.Format(u"Download: response Content-Range out of order (got %lld, expected %lld), '%S'",
                        static_cast<long long>(from), static_cast<long long>(m_nTransferDone),
                        range.GetString());
            eErr = kNerErrKindGeneral;
            return false;
        }
        // The service's latest total replaces the size, and the end test below uses it: opened as
        // 100 but now named as 80, the download ends at 80.
        if (total != expected)
            m_nTransferSize = static_cast<ULONGLONG>(total);
        const int got = txn.m_sRespBodyA.GetLength();
        // Must come before the copy, since a body longer than nSize would run past the end of
        // pBuffer.
        if (static_cast<DWORD>(got) > nSize) {
            CStringW text;
            text.Format(u"Download: expected buffer up to %d bytes, got %d", static_cast<int>(nSize), got);
            return Reported(text.GetString(), eErr, sErr);
        }
        std::memcpy(pBuffer, txn.m_sRespBodyA.GetString(), static_cast<size_t>(got));
        // The body goes to the hash worker as it is (shared, not copied).
        m_hashWorker.Add(txn.m_sRespBodyA);
        m_nTransferDone += got;
        nGot = static_cast<DWORD>(got);
        m_tContentUsed = std::time(nullptr);
        m_retry.Reset();
        if (m_nTransferDone < static_cast<int64_t>(m_nTransferSize))
            return true;
    } else if (m_sDownloadHash.IsEmpty()) {
        return true;
    }
    // The whole item has arrived: its bytes must give the hash the service named for it.
    if (!m_sDownloadHash.IsEmpty()) {
        const CStringW named = m_sDownloadHash;
        // Emptied before comparing, so the check is made once and a further call at the end simply
        // returns true with no bytes.
        m_sDownloadHash.Empty();
        // The pieces are hashed by the worker, so it must have finished them all before the final
        // value is taken.
        m_hashWorker.Wait();
        const CStringW actual = NerUtf8ToWide(m_hasher.FinalHex());
        if (actual.CompareNoCase(named.GetString()) != 0) {
            sErr = u"Download: the content hash of the bytes received (" + actual +
                   u") is not the one Dropbox names (" + named + u")";
            eErr = kNerErrKindNetwork;
            return false;
        }
    }
    return true;
}

// Forgets the item whatever the commit flag says, and cannot fail. The content connection stays
// open for the next transfer, and a DownloadBuf after this is refused for its empty path.
bool DropboxFileSys::CloseDownload(bool, DWORD&, CStringW&) {
    StartCounting(m_pProgress, true);
    m_hashWorker.Reset();
    m_sTransferPath.Empty();
    m_TransferInfo.Clear();
    m_sDownloadHash.Empty();
    return true;
}

} // namespace NER
