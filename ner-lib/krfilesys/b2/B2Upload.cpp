// The B2 file system's uploads: a file up to 40 MiB in one request, a larger one as a large
// file whose parts go up on part threads of their own, retried at close, then finished with the
// parts' SHA-1 list or cancelled.
#include <openssl/evp.h>

#include <ctime>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "platform/sleepinhibit.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Takes a file's bytes piece by piece between OpenUpload and CloseUpload and sends them in one of
// two ways, chosen from the length given at open. A small file is gathered in m_txn and sent by
// SmallUpload at close. For a large one UploadBuf cuts parts of fixed size, StartPart copies each
// into its own uploader and thread, and CollectPart takes the results in order. FinishLarge then
// repeats failed parts and completes the file. The counts of started and collected parts tie these
// steps together; the started count is changed under m_progressLock.
constexpr int kMaxPasses = 290;

} // namespace

// Returns the digest as 40 lower-case hex digits, two per byte, high half first: 0xA7 becomes
// "a7". With n of 0 an empty string is hashed, so p may then be null.
CStringA B2Sha1Hex(const void* p, size_t n) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(n > 0 ? p : "", n, md, &len, EVP_sha1(), nullptr);
    static const char* digits = "0123456789abcdef";
    CStringA out;
    for (unsigned i = 0; i < len; ++i) {
        out.AppendChar(digits[md[i] >> 4]);
        out.AppendChar(digits[md[i] & 15]);
    }
    return out;
}

namespace {

// Every transfer of this backend is TLS, whatever scheme the service's URL names.
CStringW AlwaysTls(const CStringW& sUrl) {
    if (sUrl.Left(7).CompareNoCase(u"http://") == 0)
        return u"https://" + sUrl.Mid(7);
    return sUrl;
}

// The same statuses that B2Request waits for. 401 is not among them: SmallUpload answers it with a
// new upload URL, and a part ends its thread with it and gets a new URL in FinishLarge.
bool IsRetryStatus(uint32_t status) {
    return status == 429 || status == 408 || (status >= 500 && status <= 599);
}

// The service's error object of a failed exchange appended to its text.
void AppendServiceError(NerHttpTxn& txn, CStringW& sErr) {
    if (txn.m_sRespBodyA.IsEmpty())
        return;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&txn.m_sRespBodyA, stream);
    B2ErrorRecord error;
    DWORD e = 0;
    CStringW t;
    // A body that is not an error object is ignored, and sErr keeps the status text alone.
    if (B2ErrorReader(error, *stream, e, t))
        sErr.AppendFormat(u": (%S) %s", error.m_sCode.GetString(), error.m_sMessage.GetString());
}

// One exchange whose non-2xx answer is a failure of kind 9 with the status in the text.
bool DoTxn(NerHttpTxn& txn, NerHttpConnParams& params, NerHttpConnection& conn, ICopyProgress* pProgress,
           DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    sErr.Empty();
    // Status and body of the attempt before must go: the callers take status 0 to mean that no
    // answer came, and a 503 left over would turn a lost connection into a server's answer.
    txn.m_nStatus = 0;
    txn.m_sRespBodyA.Empty();
    txn.m_bFollowRedirects = false;
    bool ok = NerHttpDoTxn(txn, params, conn, pProgress, eErr, sErr);
    if (ok && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
        ok = false;
        eErr = kNerErrKindBadData;
        sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(),
                    static_cast<int>(txn.m_nStatus));
    }
    return ok;
}

} // namespace

// Puts the upload back to "none open". Destroys the part uploaders, so started parts have to be
// collected first, as FinishLarge and CloseUpload do. m_uploadUrl is not touched and can serve the
// next small file.
void BackblazeFileSys::ResetUploadState() {
    m_txn.Reset();
    m_sUploadRelPath.Empty();
    m_keptInfo.Clear();
    m_sKeptName.Empty();
    m_bLarge = false;
    m_largeFile.Clear();
    {
        // The started count goes to zero under the lock and before the uploaders are destroyed, so
        // a progress sum that takes the same lock finds no parts to count.
        CNerLockGuard guard(&m_progressLock);
        m_nPartsStarted = 0;
    }
    m_nPartsCollected = 0;
    m_nPartCount = 0;
    m_parts.clear();
    m_spareBodies.clear();
    m_sPending.Empty();
}

// The source's modification time in milliseconds, or the present time if none is known: 1700000000
// seconds become 1700000000000.
int64_t BackblazeFileSys::SourceMillis() const {
    const int64_t t = m_TransferInfo.m_nModTime != 0 ? m_TransferInfo.m_nModTime : std::time(nullptr);
    return t * 1000;
}

// Fixes size, bucket and name for the upload and, for a large file, starts it at the service.
// Nothing of the content is sent yet.
bool BackblazeFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    ResetUploadState();
    // A length with its top bit set is negative when read as signed, which is how an unknown size
    // shows up here.
    if (static_cast<LONGLONG>(nLength) < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Negative/unknown file size on upload not allowed");
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    m_sUploadRelPath = GetRelativePath(sPath);
    if (!SplitFull(sPath, true, m_sUploadBucket, m_sUploadName, eErr, sErr) ||
        !FindBucket(m_sUploadBucket, m_sUploadBucketId, eErr, sErr))
        return false;
    // The limit itself still counts as small; one byte more makes a large file of two parts.
    if (static_cast<int64_t>(nLength) <= kB2SmallUploadMax) {
        m_txn.Reset();
        return true;
    }
    CStringA quoted;
    if (!B2QuoteJsonString(m_sUploadName, quoted, eErr, sErr))
        return false;
    CStringA body;
    body.Format("{ \"bucketId\": \"%s\", \"fileName\": %s, \"contentType\": \"b2/x-auto\"",
                m_sUploadBucketId.GetString(), quoted.GetString());
    body.AppendFormat(", \"fileInfo\": { \"src_last_modified_millis\": \"%lld\" } }",
                      static_cast<long long>(SourceMillis()));
    NerHttpTxn txn;
    PrepareCall(txn, "POST", "/b2api/v1/b2_start_large_file", body);
    if (!RequestJson(
            0, txn, [&](CNerStream& s, DWORD& e, CStringW& t) { return B2LargeFileReader(m_largeFile, s, e, t); },
            eErr, sErr)) {
        sErr.Insert(0, u"b2_start_large_file: ");
        return false;
    }
    // Division rounded up: with parts of 40 MiB, 100 MiB gives 3 parts (40, 40 and 20), and 80 MiB
    // gives exactly 2.
    m_nPartCount = static_cast<int>((static_cast<int64_t>(nLength) + kB2SmallUploadMax - 1) / kB2SmallUploadMax);
    m_parts.clear();
    // All uploaders exist before the first part starts. StartPart picks one by number, and each
    // stays until the finish, which needs its SHA-1 and, after a failure, its body.
    for (int i = 0; i < m_nPartCount; ++i)
        m_parts.push_back(std::make_unique<KrPartUploader>());
    CStringW text;
    text.Format(u"File %s of size %lld to upload in %d chunks", m_sUploadRelPath.GetString(),
                static_cast<long long>(nLength), m_nPartCount);
    Message(3, text);
    // Set last, when the service has given the file its id. After an earlier failure CloseUpload
    // thus doesn't try to cancel a large file that was never started.
    m_bLarge = true;
    return true;
}

// Takes the next piece of the file, of whatever size. The bytes are copied before the return, so
// the caller may reuse its buffer. For a large file the call can block while StartPart waits for
// an older part.
bool BackblazeFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    const char* data = static_cast<const char*>(pData);
    // Checked before anything is stored or counted: a piece that would pass the announced size is
    // refused whole.
    if (static_cast<ULONGLONG>(m_nTransferDone) + nCount > m_nTransferSize)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"the file grew past the size given when its upload was opened");
    m_nTransferDone += nCount;
    if (!m_bLarge) {
        m_txn.m_sReqBodyA.Append(data, static_cast<int>(nCount));
        return true;
    }
    // The parts have the size fixed at open whatever pieces the caller hands over; only the
    // last one, sent at close, may be shorter.
    const DWORD part = static_cast<DWORD>(kB2SmallUploadMax);
    // With nothing pending, whole parts are taken straight from the caller's buffer, and only the
    // remainder is kept in m_sPending, which therefore stays shorter than a part.
    if (m_sPending.IsEmpty()) {
        while (nCount >= part) {
            if (!StartPart(data, part, eErr, sErr))
                return false;
            data += part;
            nCount -= part;
        }
        m_sPending.Append(data, static_cast<int>(nCount));
        return true;
    }
    // Tops up the pending bytes to one part. With 30 MiB pending and 25 MiB arriving, 10 MiB
    // complete the part and the other 15 MiB go to the nested call below.
    const DWORD fill = std::min<DWORD>(nCount, part - static_cast<DWORD>(m_sPending.GetLength()));
    m_sPending.Append(data, static_cast<int>(fill));
    if (static_cast<DWORD>(m_sPending.GetLength()) < part)
        return true;
    const CStringA whole = m_sPending;
    // Emptied before the nested call, which then takes the branch for no pending bytes and goes no
    // deeper.
    m_sPending.Empty();
    return StartPart(whole.GetString(), part, eErr, sErr) && UploadBuf(data + fill, nCount - fill, eErr, sErr);
}

// Asks for an upload URL with its own token for one part. Each first start and each retry at close
// gets a fresh one, so parts running side by side don't share a URL.
bool BackblazeFileSys::NewPartUrl(B2UploadUrl& url, DWORD& eErr, CStringW& sErr) {
    url.Clear();
    NerHttpTxn txn;
    PrepareCall(txn, "GET", "/b2api/v1/b2_get_upload_part_url?fileId=" + NerUrlEscapeA(m_largeFile.m_sFileId),
                CStringA());
    return RequestJson(
        0, txn, [&](CNerStream& s, DWORD& e, CStringW& t) { return B2UploadUrlReader(url, true, s, e, t); }, eErr,
        sErr);
}

// Points an uploader at a URL, both for its first start and for a retry at close. The body and its
// SHA-1 are left as they are.
void BackblazeFileSys::PreparePart(KrPartUploader& part, const B2UploadUrl& url) {
    part.m_params.Reset();
    part.m_params.m_sUrl = AlwaysTls(url.m_sUploadUrl);
    part.m_params.m_sTrustFile = m_connParams.m_sTrustFile;
    part.m_params.m_bIgnoreCertErrors = false;
    part.m_params.m_bUseProxy = m_Conn.m_bUseProxy;
    part.m_txn.m_sVerbA = "POST";
    part.m_sToken = url.m_sToken;
    // On a retry the hash is known already, but the headers still hold the old token and must be
    // built again. On a first start it is empty, and the part's thread builds them after hashing.
    if (!part.m_sSha1.IsEmpty())
        part.BuildHeaders();
    part.m_progress.m_pOwner = this;
    part.m_progress.m_bReportSocketBytes = true;
    part.m_progress.m_nSocketBytes = 0;
    part.m_progress.m_nReported.store(0);
    // Each part waits and gives up by its own retry state, since several threads may be waiting at
    // once; timeout and clock are those of the file system.
    part.m_retry.Init(m_retry.m_nTimeoutSec, m_pProgress);
    part.m_retry.m_pClock = m_retry.m_pClock;
}

// Copies one part's bytes and sets its thread going. Parts are numbered by the order of the calls,
// so they must be started in file order. True means started, not uploaded.
bool BackblazeFileSys::StartPart(const char* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    const int n = m_nPartsStarted;
    if (n >= m_nPartCount)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"the file grew past the size given when its upload was opened");
    // Keeps the number of running parts, and so the memory for their bodies, bounded by waiting
    // for the oldest one. Its result is ignored here on purpose of the finish: a failed part keeps
    // its body and is tried again there.
    if (n - m_nPartsCollected >= kB2PartsInFlight)
        CollectPart(m_nPartsCollected);
    CStringW text;
    text.Format(u"File %s chunk %d starting to upload", m_sUploadRelPath.GetString(), n + 1);
    Message(3, text);
    B2UploadUrl url;
    if (!NewPartUrl(url, eErr, sErr)) {
        sErr.Insert(0, u"b2_get_upload_part_url: ");
        Message(1, sErr);
        return false;
    }
    KrPartUploader& part = *m_parts[static_cast<size_t>(n)];
    part.m_txn.Reset();
    // The buffer of a part already collected is taken over, so its allocation serves again for the
    // copy below.
    if (!m_spareBodies.empty()) {
        part.m_body = std::move(m_spareBodies.back());
        m_spareBodies.pop_back();
    }
    part.m_body.assign(pData, pData + nCount);
    part.m_txn.m_nBodyKind = 1;
    // Points into m_body, which must not change or move while the thread runs.
    part.m_txn.m_pReqBody = reinterpret_cast<const BYTE*>(part.m_body.data());
    part.m_txn.m_n64ReqBodyLen = static_cast<int64_t>(part.m_body.size());
    // The part's thread hashes it: the worker goes on to read the next part meanwhile.
    part.m_sSha1.Empty();
    part.m_sFileName = m_sUploadRelPath;
    part.m_nIndex = n;
    part.m_bSuccess = false;
    PreparePart(part, url);
    {
        // The part counts in the progress sum from the moment its thread may send.
        CNerLockGuard guard(&m_progressLock);
        m_nPartsStarted = n + 1;
    }
    if (!part.Start(eErr, sErr)) {
        {
            CNerLockGuard guard(&m_progressLock);
            // Taken back because no thread runs for this part; left raised, the count would make
            // the collecting loops wait for it.
            m_nPartsStarted = n;
        }
        sErr.Insert(0, u"start upload thread: ");
        Message(1, sErr);
        return false;
    }
    return true;
}

// Waits, without a limit of its own, until part n's thread has ended, then reads its result. Parts
// have to be collected in ascending order, since the count afterwards says that all up to n are
// done.
bool BackblazeFileSys::CollectPart(int n) {
    KrPartUploader& part = *m_parts[static_cast<size_t>(n)];
    while (!part.Wait(200)) {
    }
    part.CloseThreadHandle();
    CStringW text;
    if (part.m_bSuccess) {
        // The transaction lets go of its pointer before the body moves to the spare buffers. The
        // SHA-1 stays in the part for the finish; a failed part keeps its body as well, for the
        // retry.
        part.m_txn.Reset();
        m_spareBodies.push_back(std::move(part.m_body));
        part.m_body = std::vector<char>();
        text.Format(u"File %s chunk %d uploaded OK", m_sUploadRelPath.GetString(), n + 1);
        Message(3, text);
    } else {
        text.Format(u"File %s chunk %d did NOT upload: %s", m_sUploadRelPath.GetString(), n + 1,
                    part.m_sErr.GetString());
        Message(1, text);
    }
    m_nPartsCollected = n + 1;
    return part.m_bSuccess;
}

// Part numbers start at 1, so index 0 goes out as part 1. Needs the SHA-1 and the token, and has
// to run again when either changes.
void KrPartUploader::BuildHeaders() {
    m_txn.m_sReqHeadersA.Format("X-Bz-Part-Number: %d\r\nX-Bz-Content-Sha1: %s\r\nAuthorization: %s\r\n",
                                m_nIndex + 1, m_sSha1.GetString(), m_sToken.GetString());
}

// The return value says nothing about the upload. The outcome is left in m_bSuccess, m_eErr and
// m_sErr, which the owner reads once Wait has reported the end.
DWORD KrPartUploader::ThreadBody() {
    // The computer stays awake while a part is on its way.
    const CNerSleepInhibit awake;
    if (m_sSha1.IsEmpty()) {
        m_sSha1 = B2Sha1Hex(m_body.data(), m_body.size());
        BuildHeaders();
    }
    UploadPart();
    return 0;
}

// Sends the part over the same URL until it succeeds, fails for good or m_retry gives up. Runs on
// the part's thread first and, for a retry at close, on the thread that called FinishLarge.
bool KrPartUploader::UploadPart() {
    for (;;) {
        // Each attempt sends the body from its beginning, so the bytes counted for the last one
        // must not be added to it.
        m_progress.m_nSocketBytes = 0;
        m_progress.m_nReported.store(0);
        m_bSuccess = DoTxn(m_txn, m_params, m_connection, &m_progress, m_eErr, m_sErr);
        if (m_bSuccess)
            return true;
        DWORD stopErr = 0;
        CStringW stopText;
        // A stop replaces the exchange's own error, so that it is reported as a stop and not as a
        // failed part.
        if (m_progress.CheckStop(stopErr, stopText)) {
            m_eErr = stopErr;
            m_sErr = stopText;
            return false;
        }
        if (NerIsFatalCopyError(m_eErr))
            return false;
        const CStringW last = m_sErr;
        if (m_eErr == kNerErrKindNetwork && m_txn.m_nStatus == 0) {
            if (!m_retry.WaitBeforeRetry("POST", last, m_eErr, m_sErr))
                return false;
            continue;
        }
        AppendServiceError(m_txn, m_sErr);
        const uint32_t status = m_txn.m_nStatus;
        // Relies on AppendServiceError having put the service's code into the text just above.
        if ((status == 400 || status == 403) && m_sErr.Find(u"cap_exceeded") >= 0) {
            m_eErr = kNerErrKindDiskFull;
            return false;
        }
        // A refused token, for example, ends the loop here: repeating with the same URL and token
        // would not help, and FinishLarge comes back with new ones.
        if (!IsRetryStatus(status))
            return false;
        if (!m_retry.WaitBeforeRetry("POST", m_sErr, m_eErr, m_sErr))
            return false;
    }
}

// Gives up the large file at the service, along with the parts stored for it. Callers pass error
// variables of their own so that the failure that led here is not overwritten.
bool BackblazeFileSys::CancelLarge(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    PrepareCall(txn, "POST", "/b2api/v1/b2_cancel_large_file", "{ \"fileId\": \"" + m_largeFile.m_sFileId + "\" }");
    return B2Request(0, txn, eErr, sErr);
}

// Sends the gathered body in one request, repeating it as needed, and keeps the file info from the
// reply under the relative path.
bool BackblazeFileSys::SmallUpload(DWORD& eErr, CStringW& sErr) {
    // Hashed once before the loop, since the body is the same on each attempt.
    const CStringA sha1 = B2Sha1Hex(m_txn.m_sReqBodyA.GetString(), static_cast<size_t>(m_txn.m_sReqBodyA.GetLength()));
    for (int pass = 1;; ++pass) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr)) {
            ResetUploadState();
            return false;
        }
        if (pass >= kMaxPasses) {
            sErr += u"; B2Request: too many retries";
            ResetUploadState();
            return false;
        }
        // The URL and token are kept between uploads, so one small file after another in the same
        // bucket needs no new request for them. Another bucket's id or a missing half leads to a
        // new one.
        if (m_uploadUrl.m_sId != m_sUploadBucketId || m_uploadUrl.m_sToken.IsEmpty() ||
            m_uploadUrl.m_sUploadUrl.IsEmpty()) {
            m_uploadUrl.Clear();
            NerHttpTxn get;
            PrepareCall(get, "GET", "/b2api/v1/b2_get_upload_url?bucketId=" + NerUrlEscapeA(m_sUploadBucketId),
                        CStringA());
            if (!RequestJson(
                    0, get,
                    [&](CNerStream& s, DWORD& e, CStringW& t) { return B2UploadUrlReader(m_uploadUrl, false, s, e, t); },
                    eErr, sErr)) {
                m_uploadUrl.Clear();
                return false;
            }
        }
        m_txn.m_sVerbA = "POST";
        m_txn.m_nBodyKind = 0;
        m_txn.m_sReqHeadersA.Format("Authorization: %s\r\nX-Bz-File-Name: %s\r\nContent-Type: b2/x-auto\r\n"
                                    "X-Bz-Content-Sha1: %s\r\nX-Bz-Info-src_last_modified_millis: %lld\r\n",
                                    m_uploadUrl.m_sToken.GetString(), NerUrlEscapeEx(true, m_sUploadName).GetString(),
                                    sha1.GetString(), static_cast<long long>(SourceMillis()));
        NerHttpConnParams params;
        params.m_sUrl = AlwaysTls(m_uploadUrl.m_sUploadUrl);
        params.m_sTrustFile = m_connParams.m_sTrustFile;
        params.m_bUseProxy = m_Conn.m_bUseProxy;
        NerHttpConnection conn;
        B2CountTransfer(m_pProgress, true);
        const bool ok = DoTxn(m_txn, params, conn, m_pProgress, eErr, sErr);
        B2CountTransfer(m_pProgress, false);
        if (ok) {
            m_retry.Reset();
            NerFileInfo info;
            CNerStreamPtr stream;
            NerOpenStringReadStream(&m_txn.m_sRespBodyA, stream);
            if (!B2FileInfoReader(info, *stream, eErr, sErr)) {
                sErr = u"Parsing small upload response: " + sErr + u": " + NerUtf8ToWide(m_txn.m_sRespBodyA);
                Message(2, sErr);
                ResetUploadState();
                return false;
            }
            // The path is copied first because the reset clears it, and the kept info and name are
            // set afterwards because the reset clears them too.
            const CStringW rel = m_sUploadRelPath;
            ResetUploadState();
            m_keptInfo = info;
            m_sKeptName = rel;
            return true;
        }
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || NerIsFatalCopyError(eErr)) {
            ResetUploadState();
            return false;
        }
        const CStringW last = sErr;
        if (eErr == kNerErrKindNetwork && m_txn.m_nStatus == 0) {
            if (!m_retry.WaitBeforeRetry("POST", last, eErr, sErr)) {
                // Unlike the final refusals, giving up after waiting leaves the body and the path
                // in place, so a further CloseUpload with bCommit would send the same upload
                // again.
                m_bGaveUp = true;
                return false;
            }
            continue;
        }
        AppendServiceError(m_txn, sErr);
        const uint32_t status = m_txn.m_nStatus;
        if (status == 401) {
            // The upload token expired: a new URL and token, and the same body again.
            m_uploadUrl.Clear();
            // No wait is needed, as the next pass fetches a new URL at once; the pass limit keeps
            // repeated refusals from going on for ever.
            continue;
        }
        if ((status == 400 || status == 403) && sErr.Find(u"cap_exceeded") >= 0) {
            eErr = kNerErrKindDiskFull;
            ResetUploadState();
            return false;
        }
        if (!IsRetryStatus(status)) {
            ResetUploadState();
            return false;
        }
        if (!m_retry.WaitBeforeRetry("POST", sErr, eErr, sErr)) {
            m_bGaveUp = true;
            return false;
        }
    }
}

// Runs once the last part has been started. It waits for the running parts, retries failed ones
// here one by one, and then has the service join them.
bool BackblazeFileSys::FinishLarge(DWORD& eErr, CStringW& sErr) {
    for (int n = m_nPartsCollected; n < m_nPartsStarted; ++n)
        CollectPart(n);
    DWORD stopErr = 0;
    CStringW stopText;
    if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || NerIsFatalCopyError(eErr)) {
        if (stopErr != 0) {
            eErr = stopErr;
            sErr = stopText;
        }
        ResetUploadState();
        return false;
    }
    for (int n = 0; n < m_nPartsStarted; ++n) {
        KrPartUploader& part = *m_parts[static_cast<size_t>(n)];
        // Up to two further tries for a failed part, each with a new URL and token; parts that
        // succeeded skip the loop.
        for (int attempt = 0; attempt < 2 && !part.m_bSuccess; ++attempt) {
            CStringW text;
            text.Format(u"Retrying before Close file %s chunk %d", m_sUploadRelPath.GetString(), n + 1);
            Message(2, text);
            B2UploadUrl url;
            DWORD uErr = 0;
            CStringW uText;
            // The error goes into variables of its own and is appended to the part's text, so the
            // reason the part failed at first is not lost.
            if (!NewPartUrl(url, uErr, uText)) {
                part.m_sErr += u"; RETRY TICKET: " + uText;
                m_retry.m_pClock->SleepMs(2000);
                break;
            }
            PreparePart(part, url);
            part.UploadPart();
            part.m_progress.m_bReportSocketBytes = false;
            if (!part.m_bSuccess) {
                text.Format(u"Retry Before Close file %s chunk %d FAILED: %s", m_sUploadRelPath.GetString(), n + 1,
                            part.m_sErr.GetString());
                Message(2, text);
                m_retry.m_pClock->SleepMs(2000);
            }
        }
        if (!part.m_bSuccess) {
            // A large file left unfinished keeps its parts stored and billed with nothing to show
            // for them: it is cancelled, and the part's failure is what the caller hears.
            eErr = part.m_eErr;
            sErr = part.m_sErr;
            DWORD cErr = 0;
            CStringW cText;
            if (!CancelLarge(cErr, cText))
                sErr += u"; b2_cancel_large_file: " + cText;
            ResetUploadState();
            return false;
        }
    }
    CStringA list;
    // The list must follow the part numbers, first part first: three parts give "a","b","c" with
    // their hashes. It is built before the uploaders that hold the hashes are destroyed.
    for (int n = 0; n < m_nPartsStarted; ++n) {
        if (n > 0)
            list += ",";
        list += "\"" + m_parts[static_cast<size_t>(n)]->m_sSha1 + "\"";
    }
    {
        CNerLockGuard guard(&m_progressLock);
        // The count is cleared under the lock before the array, so that a progress sum doesn't
        // reach for uploaders that are gone.
        m_nPartsStarted = 0;
    }
    m_parts.clear();
    NerHttpTxn txn;
    PrepareCall(txn, "POST", "/b2api/v1/b2_finish_large_file",
                "{ \"partSha1Array\": [ " + list + " ], \"fileId\": \"" + m_largeFile.m_sFileId + "\" }");
    // Kept aside because the reset below comes before the reply is read, and the path is needed as
    // the name of the kept info.
    const CStringW rel = m_sUploadRelPath;
    const bool finished = B2Request(0, txn, eErr, sErr);
    ResetUploadState();
    if (!finished)
        return false;
    NerFileInfo info;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&txn.m_sRespBodyA, stream);
    if (!B2FileInfoReader(info, *stream, eErr, sErr)) {
        sErr = u"Parsing large upload response: " + sErr + u": " + NerUtf8ToWide(txn.m_sRespBodyA);
        Message(2, sErr);
        return false;
    }
    m_keptInfo = info;
    m_sKeptName = rel;
    return true;
}

// Ends the upload. With bCommit a small file is sent now and a large one finished; without it a
// small file is simply dropped, as nothing of it was sent, and a large one is cancelled.
bool BackblazeFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (!m_bLarge) {
        if (!bCommit) {
            ResetUploadState();
            return true;
        }
        if (m_sUploadRelPath.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"no upload is open");
        return SmallUpload(eErr, sErr);
    }
    bool failed = false;
    // Too few bytes turn a commit into a cancel, so a file cut short is never completed at the
    // service. The failed flag keeps this error as the one the caller gets.
    if (bCommit && static_cast<ULONGLONG>(m_nTransferDone) != m_nTransferSize) {
        failed = true;
        eErr = kNerErrKindGeneral;
        sErr.Format(u"the file ended after %lld of the %llu bytes given when its upload was opened",
                    static_cast<long long>(m_nTransferDone), static_cast<unsigned long long>(m_nTransferSize));
        bCommit = false;
    }
    // The remainder goes up as the last part: 20 MiB of a 100 MiB file. If the size is an exact
    // multiple of the part size, nothing is pending and no empty part is sent.
    if (bCommit && !m_sPending.IsEmpty()) {
        const CStringA last = m_sPending;
        m_sPending.Empty();
        if (!StartPart(last.GetString(), static_cast<DWORD>(last.GetLength()), eErr, sErr)) {
            failed = true;
            bCommit = false;
        }
    }
    if (bCommit)
        return FinishLarge(eErr, sErr);
    // Given up: the parts already sent are dropped with the large file.
    for (int n = m_nPartsCollected; n < m_nPartsStarted; ++n)
        CollectPart(n);
    DWORD cErr = 0;
    CStringW cText;
    const bool cancelled = CancelLarge(cErr, cText);
    ResetUploadState();
    // After a failure the result is false even if the cancel worked, and a failed cancel is only
    // added to the text. When the caller itself asked to give up, the cancel's own result is
    // returned.
    if (failed) {
        if (!cancelled)
            sErr += u"; b2_cancel_large_file: " + cText;
        return false;
    }
    if (!cancelled) {
        eErr = cErr;
        sErr = cText;
    }
    return cancelled;
}

} // namespace NER
