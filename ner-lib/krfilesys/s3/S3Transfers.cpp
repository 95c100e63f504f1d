// The S3 file system's uploads and downloads.
#include "krfilesys/s3/S3FileSys.h"

#include <chrono>

#include "portable/http/ner-http-body.h"
#include "portable/http/ner-mime-type.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The ETag without its quotes when it is an MD5 of the object (32 hexadecimal digits); empty
// otherwise (a multipart ETag "<md5>-<parts>", an encrypted object's).
CStringA Md5OfETag(const CStringA& sETag) {
    CStringA e = sETag;
    e.Trim();
    // The quotes belong to the header's value, so they go before the length is measured; a value
    // without them passes on as it is.
    if (e.GetLength() >= 2 && e[0] == '"' && e[e.GetLength() - 1] == '"')
        e = e.Mid(1, e.GetLength() - 2);
    // A multipart ETag of 32 digits and "-2" is 34 characters long and ends here. Callers take the
    // empty result as "nothing to compare with".
    if (e.GetLength() != 32)
        return CStringA();
    for (int i = 0; i < 32; ++i) {
        if (!isxdigit(static_cast<unsigned char>(e[i])))
            return CStringA();
    }
    e.MakeLower();
    return e;
}


} // namespace

// Numbers the parts from 1 by their place in the list, so the list must be in part order without
// gaps: the ETags x and y give part 1 with x and part 2 with y. The ETags go in as the server sent
// them, with their quotes.
CStringA S3CompleteBody(const CNerList<CStringA>& etags) {
    CStringA body = "<CompleteMultipartUpload>";
    int n = 1;
    // GetNext moves pos on within the arguments below, so the loop header only has to advance n.
    for (POSITION pos = etags.GetHeadPosition(); pos != nullptr; ++n)
        body.AppendFormat("<Part>\t<PartNumber>%d</PartNumber>\t<ETag>%s</ETag></Part>", n,
                          etags.GetNext(pos).GetString());
    return body + "</CompleteMultipartUpload>";
}

// Starts a multipart upload and hands back the id by which the parts, the commit and the abort
// address it. The key must be escaped already: "?uploads" is appended to it and has to stay a
// query.
bool S3FileSysNerSock::InitiateMultipart(const CStringW& sBucket, const CStringW& sEscapedKey,
                                         const CStringA& sHeaders, const CStringA& sContentType,
                                         CStringA& sUploadId, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn init;
    if (!S3Request(init, "POST", sBucket, sEscapedKey + u"?uploads", true, sHeaders, sContentType, eErr,
                   sErr))
        return false;
    S3XmlReader reader(m_pProgress);
    // The reply holds no listing; ReadList just needs a list to work on. The id is picked up by
    // the reader's OnText.
    CNerList<NerFileInfo> scratch;
    if (!reader.ReadList(init.m_sRespBodyA, scratch, CStringW(), CStringW(), CStringW(), eErr, sErr))
        return false;
    sUploadId = reader.m_sUploadId;
    return true;
}

// An ETag that is no plain MD5 gives nothing to compare and passes. A mismatch is reported as a
// network error, yet SendPart does not send the part again for it.
bool S3FileSysNerSock::CheckPartETag(int nPart, const CStringA& sETag, const void* pData, DWORD nCount,
                                     DWORD& eErr, CStringW& sErr) const {
    const CStringA md5 = Md5OfETag(sETag);
    if (md5.IsEmpty())
        return true;
    const CStringA sent = NerMd5Hex(pData, static_cast<int>(nCount));
    if (sent.CompareNoCase(md5.GetString()) == 0)
        return true;
    eErr = kNerErrKindNetwork;
    sErr.Format(u"part %d: the server's ETag %S is not the MD5 %S of the bytes sent", nPart, sETag, sent);
    return false;
}

// Runs on the job's worker thread and puts its whole outcome into the job. The bucket, the escaped
// key and the upload id are read from the shared object without a lock, so they must stay
// unchanged until CollectParts has joined the thread.
void S3FileSysNerSock::SendPart(S3PartJob& job) const {
    CStringW res;
    res.Format(u"%s?partNumber=%d&uploadId=%S", m_sXferKeyEscaped, job.number, m_sUploadIdA);
    for (int attempt = 1;; ++attempt) {
        // The error of an earlier attempt must not survive into one that succeeds.
        job.eErr = 0;
        job.sErr.Empty();
        if (job.fresh) {
            if (!job.pConn->Connect(job.params, nullptr, job.eErr, job.sErr)) {
                // Only a network error is worth another connect; with any other error the same
                // parameters would be tried in vain.
                if (attempt >= kS3PartAttempts || job.eErr != kNerErrKindNetwork)
                    break;
                // The wait grows with the attempts: 250 ms after the first, 500 ms after the
                // second.
                std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
                continue;
            }
            job.fresh = false;
        }
        NerHttpTxn txn;
        txn.m_nBodyKind = 1;
        txn.m_pReqBody = reinterpret_cast<const BYTE*>(job.data.data());
        txn.m_n64ReqBodyLen = static_cast<int64_t>(job.data.size());
        CStringA escaped, date, host;
        time_t now = 0;
        // Built and signed anew for each attempt, as the signature covers the request's date. A
        // failure here is local and ends the loop without a retry.
        if (!BuildRequest(txn, "PUT", m_sXferBucket, res, true, CStringA(), CStringA(), escaped, date, host, now,
                          job.eErr, job.sErr) ||
            !SignWithRegion(txn, "PUT", m_sXferBucket, escaped, CStringA(), CStringA(), date, host, now, job.eErr,
                            job.sErr))
            break;
        CNerInternetHandle request;
        const bool sent = job.pConn->SendRecv(request, txn, job.eErr, job.sErr);
        if (sent && txn.m_nStatus >= 200 && txn.m_nStatus <= 299) {
            // A 2xx status alone does not make the part good: job.ok becomes true only when the
            // ETag does not contradict the bytes sent.
            job.etag = txn.GetRespHeader("etag");
            job.ok = CheckPartETag(job.number, job.etag, job.data.data(), static_cast<DWORD>(job.data.size()),
                                   job.eErr, job.sErr);
            break;
        }
        // A reply that is no success may come back as a failure of the client with its status.
        const bool answered = sent || txn.m_nStatus >= 300;
        // Without an answer only a network error is retried; with one, the status and the error
        // code decide below.
        bool again = !answered && job.eErr == kNerErrKindNetwork;
        if (answered) {
            job.eErr = kNerErrKindBadData;
            job.sErr.Format(u"part %d: server says: %d %S", job.number, static_cast<int>(txn.m_nStatus),
                            txn.m_sStatusTextA);
            // Parse is called directly, not through ReadList, so the reader has no list and fills
            // only its error fields.
            S3XmlReader reader(nullptr);
            CStringW parseErr;
            if (!txn.m_sRespBodyA.IsEmpty() && reader.Parse(txn.m_sRespBodyA, parseErr, true) && reader.m_bError) {
                job.sErr += u"; S3 says: ";
                job.sErr += NerUtf8ToWide(reader.m_sErrorMessage.IsEmpty() ? reader.m_sErrorCode
                                                                          : reader.m_sErrorMessage);
            }
            // A 503 is tried again and a 403 is final; a 400 is final too unless its code is
            // RequestTimeout.
            again = txn.m_nStatus >= 500 || reader.m_sErrorCode == "RequestTimeout";
        }
        if (!again || attempt >= kS3PartAttempts)
            break;
        job.pConn->Close(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
    }
    // The texts made here and in CheckPartETag begin with "part " already; those from connecting,
    // signing or sending do not and get the number now.
    if (!job.ok && job.sErr.Find(u"part ") != 0) {
        CStringW which;
        which.Format(u"part %d: ", job.number);
        job.sErr.Insert(0, which);
    }
    // Set last: CollectParts takes a part off the queue early on this flag, so the result must be
    // complete by then.
    job.done = true;
}

// Sends one buffer as one part in the background. Finished parts are collected first, which makes
// room in the queue and brings the error of an earlier part to the caller; a failure therefore
// often belongs to a part queued before this one.
bool S3FileSysNerSock::QueuePart(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!CollectParts(false, eErr, sErr))
        return false;
    if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
        return false;
    auto job = std::make_unique<S3PartJob>();
    job->number = ++m_nPartNumber;
    // The bytes are copied because the worker still reads them after this call has returned, when
    // the caller may refill its buffer.
    job->data.assign(static_cast<const char*>(pData), nCount);
    if (!m_idlePartConns.empty()) {
        job->pConn = std::move(m_idlePartConns.back());
        m_idlePartConns.pop_back();
    } else {
        job->pConn = std::make_unique<NerHttpConnection>();
        job->fresh = true;
        job->params = m_connParams;
    }
    S3PartJob* p = job.get();
    // The raw pointer stays valid while the unique_ptr moves into and out of the queue, since the
    // job itself does not move. CollectParts joins the thread before it lets the job go.
    p->worker = std::thread([this, p] { SendPart(*p); });
    m_parts.push_back(std::move(job));
    // Counted when queued, not when sent, so the progress can run ahead of the server by the parts
    // in flight.
    m_nTransferDone += nCount;
    return true;
}

// Takes parts off the front, in the order they were queued. Without bAll it waits only while
// kS3PartsInFlight or more are queued, so at least one place is free afterwards; with bAll it
// empties the queue.
bool S3FileSysNerSock::CollectParts(bool bAll, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    while (!m_parts.empty() &&
           (bAll || m_parts.size() >= kS3PartsInFlight || m_parts.front()->done.load())) {
        std::unique_ptr<S3PartJob> job = std::move(m_parts.front());
        m_parts.pop_front();
        job->worker.join();
        if (job->ok) {
            if (m_partETags.size() < static_cast<size_t>(job->number))
                m_partETags.resize(static_cast<size_t>(job->number));
            // Part 1 goes to index 0, so the vector is in part order, as S3CompleteBody needs it.
            m_partETags[static_cast<size_t>(job->number) - 1] = job->etag;
            // Only the connection of a good part is used again; that of a failed part goes away
            // with its job.
            m_idlePartConns.push_back(std::move(job->pConn));
        } else if (ok) {
            // The first failure is the one reported; every part still on its way is waited for.
            ok = false;
            bAll = true;
            eErr = job->eErr;
            sErr = job->sErr;
        }
    }
    return ok;
}

bool S3FileSysNerSock::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!SplitPath(sPath, m_sXferBucket, m_sXferKey, sErr, false)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    m_sXferHeadersA = StoreHeaders(true);
    CStringW mimeErr;
    if (!NerGetMimeTypeByExtension(sPath, m_sXferContentTypeA, mimeErr) || m_sXferContentTypeA.IsEmpty())
        m_sXferContentTypeA = "application/octet-stream";
    // This choice fixes the way of the whole upload: parts from kS3MultipartSize on where the host
    // allows them, else a single PUT, streamed under Version 2 and held in memory under Version 4.
    m_bUploadInParts = nLength >= kS3MultipartSize && m_bMultipartAllowed;
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    m_nXferBufSize = kS3PartSize;
    m_bStreamingUpload = false;
    m_sUploadBody.Empty();
    if (!m_bUploadInParts) {
        m_txn.Reset();
        if (!m_bSignV4) {
            // Version 2 signs no body: it goes out as it comes, with its length announced.
            m_txn.m_nBodyKind = 2;
            m_txn.m_n64ReqBodyLen = static_cast<int64_t>(nLength);
            SetTransferReporting(true);
            if (!S3Request(m_txn, "PUT", m_sXferBucket, m_sXferKey, false, m_sXferHeadersA,
                           m_sXferContentTypeA, eErr, sErr)) {
                SetTransferReporting(false);
                return false;
            }
            m_bStreamingUpload = true;
            return true;
        }
        // Reached only when the host takes no multipart uploads, as a file of this size would
        // otherwise go in parts.
        if (nLength >= kS3MultipartSize) {
            eErr = kNerErrKindGeneral;
            sErr.Format(
                u"a file of %lld bytes cannot be uploaded to this host: it takes no multipart uploads and "
                u"Version 4 signing holds a single upload in memory, at most %lld bytes",
                static_cast<long long>(nLength), static_cast<long long>(kS3MultipartSize - 1));
            return false;
        }
        return true;
    }
    // Keeps the number of parts below 10000; the + 1 allows for a last, partly filled one. A file
    // of 25000 part sizes gives 25001, then 12501 with a doubled buffer, then 8334 with a tripled
    // one, which is accepted. This holds only if the caller fills its buffers to m_nXferBufSize,
    // since each buffer becomes one part.
    while (nLength / m_nXferBufSize + 1 >= 10000) {
        const uint32_t grown = m_nXferBufSize + kS3PartSize;
        // The 32-bit sum wraps to a smaller value when it overflows, which this comparison catches
        // before the loop could go on with it.
        if (grown <= m_nXferBufSize) {
            eErr = kNerErrKindGeneral;
            sErr = u"transfer buffer size: overflow";
            return false;
        }
        m_nXferBufSize = grown;
    }
    // Escaped once here, before any worker starts, because the part, commit and abort requests
    // append their own query to it.
    m_sXferKeyEscaped = NerUtf8ToWide(NerUrlEscape(m_sXferKey));
    if (!InitiateMultipart(m_sXferBucket, m_sXferKeyEscaped, m_sXferHeadersA, m_sXferContentTypeA,
                           m_sUploadIdA, eErr, sErr))
        return false;
    // QueuePart increments before use, so the first part gets number 1.
    m_nPartNumber = 0;
    m_asPartETags.RemoveAll();
    m_partETags.clear();
    SetTransferReporting(true);
    return true;
}

bool S3FileSysNerSock::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_bUploadInParts)
        return QueuePart(pData, nCount, eErr, sErr);
    if (m_bStreamingUpload)
        return KrInetFileSys::UploadBuf(pData, nCount, eErr, sErr);
    // Nothing is sent yet: the body is gathered whole, and SendSingleUpload sends it at the
    // commit. OpenUpload has limited its size.
    m_sUploadBody.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
    m_nTransferDone += nCount;
    return true;
}

bool S3FileSysNerSock::CommitMultipart(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn done;
    done.m_sReqBodyA = S3CompleteBody(m_asPartETags);
    // Taken before the list is emptied, as the check of the finished object needs the count.
    const int parts = static_cast<int>(m_asPartETags.GetCount());
    m_asPartETags.RemoveAll();
    if (S3RequestCheckError(done, "POST", m_sXferBucket,
                            m_sXferKeyEscaped + u"?uploadId=" + NerUtf8ToWide(m_sUploadIdA), true, CStringA(),
                            m_sXferContentTypeA, eErr, sErr))
        return true;
    sErr.Insert(0, u"Commit failed: ");
    if (eErr == kNerErrKindNetwork || eErr == kNerErrKindNoReply || eErr == kNerErrKindNotFound) {
        // The connection went while the server may have completed the object (the Complete sent
        // again then finds no upload): what it holds now decides; the whole size and the ETag
        // form of a multipart object of these parts mean it did.
        NerHttpTxn head;
        // The HEAD has its own error variables, so if it fails too, the caller still sees why the
        // commit failed.
        DWORD hErr = 0;
        CStringW hText;
        CStringA expectedTail;
        // The dash belongs to the comparison: for 3 parts the tail is "-3", which an ETag ending
        // in "-13" does not match.
        expectedTail.Format("-%d", parts);
        if (S3Request(head, "HEAD", m_sXferBucket, m_sXferKey, false, CStringA(), CStringA(), hErr, hText) &&
            head.m_n64RecvBodyLen == static_cast<int64_t>(m_nTransferSize)) {
            CStringA etag = head.GetRespHeader("etag");
            etag.Remove('"');
            if (etag.GetLength() > expectedTail.GetLength() &&
                etag.Mid(etag.GetLength() - expectedTail.GetLength()) == expectedTail) {
                eErr = 0;
                sErr.Empty();
                return true;
            }
        }
    }
    // The upload is given up, so its id must not be used after this; eErr and sErr keep the
    // commit's failure.
    AbortMultipartUpload(m_sXferKeyEscaped, m_sXferBucket, m_sUploadIdA);
    return false;
}

bool S3FileSysNerSock::SendSingleUpload(DWORD& eErr, CStringW& sErr) {
    if (m_bStreamingUpload) {
        // Cleared before the reply is read, so no outcome below leaves the object in streaming
        // state.
        m_bStreamingUpload = false;
        const bool ok = m_connection.FinishTxn(m_hRequest, m_txn, eErr, sErr);
        m_hRequest.Close();
        if (ok)
            return true;
        if (!m_txn.m_sRespBodyA.IsEmpty()) {
            S3XmlReader reader(nullptr);
            CStringW parseErr;
            if (reader.Parse(m_txn.m_sRespBodyA, parseErr, true) && reader.m_bError) {
                sErr += u"; S3 says: ";
                sErr += NerUtf8ToWide(reader.m_sErrorMessage.IsEmpty() ? reader.m_sErrorCode
                                                                       : reader.m_sErrorMessage);
            }
        }
        // After a failed exchange the connection is not used for another request.
        m_connection.Close(true);
        return false;
    }
    m_txn.Reset();
    m_txn.m_nBodyKind = 0;
    m_txn.m_sReqBodyA = m_sUploadBody;
    // The transaction has the body now; emptying this one avoids holding the file in memory twice
    // during the request.
    m_sUploadBody.Empty();
    return S3Request(m_txn, "PUT", m_sXferBucket, m_sXferKey, false, m_sXferHeadersA, m_sXferContentTypeA,
                     eErr, sErr);
}

bool S3FileSysNerSock::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    if (m_bUploadInParts) {
        SetTransferReporting(false);
        DWORD partErr = 0;
        CStringW partText;
        // Done even when the upload is dropped: the workers read this object's key and upload id,
        // and the abort must not overtake parts still being sent. Without a commit their errors
        // are of no interest.
        const bool partsOk = CollectParts(true, partErr, partText);
        if (bCommit && !partsOk) {
            eErr = partErr;
            sErr = partText;
            ok = false;
            AbortMultipartUpload(m_sXferKeyEscaped, m_sXferBucket, m_sUploadIdA);
            m_asPartETags.RemoveAll();
        } else if (bCommit) {
            m_asPartETags.RemoveAll();
            // The vector is ordered by part number, whatever order the parts finished in, and the
            // list takes over that order.
            for (const CStringA& etag : m_partETags)
                m_asPartETags.AddTail(etag);
            ok = CommitMultipart(eErr, sErr);
        } else {
            AbortMultipartUpload(m_sXferKeyEscaped, m_sXferBucket, m_sUploadIdA);
            m_asPartETags.RemoveAll();
        }
    } else if (bCommit) {
        SetTransferReporting(true);
        ok = SendSingleUpload(eErr, sErr);
        SetTransferReporting(false);
    } else if (m_bStreamingUpload) {
        // A body announced and not sent: the connection cannot carry another request.
        m_bStreamingUpload = false;
        m_connection.Close(true);
        SetTransferReporting(false);
    }
    m_sUploadBody.Empty();
    m_bUploadInParts = false;
    m_hRequest.Close();
    return ok;
}

bool S3FileSysNerSock::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!SplitPath(sPath, m_sXferBucket, m_sXferKey, sErr, false)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    // A caller that does not know the size (-1) reads the object in one GET: ranged reads need
    // the end they stop at.
    m_bDownloadInRanges = nLength >= kS3MultipartSize && nLength != static_cast<ULONGLONG>(-1);
    // An ETag left from an earlier transfer would go out as If-Match in DownloadBuf and make the
    // server refuse the pieces.
    m_sXferETagA.Empty();
    m_bCheckDownloadMd5 = false;
    if (m_bDownloadInRanges) {
        NerHttpTxn head;
        DWORD hErr = 0;
        CStringW hText;
        // Ranged reading needs a server that announces it. If the HEAD fails or does not say
        // "bytes", the download falls back to one GET, which then reports any real error.
        if (S3Request(head, "HEAD", m_sXferBucket, m_sXferKey, false, CStringA(), CStringA(), hErr, hText) &&
            head.GetRespHeader("accept-ranges") == "bytes")
            m_sXferETagA = head.GetRespHeader("etag");
        else
            m_bDownloadInRanges = false;
    }
    if (!m_bDownloadInRanges) {
        m_txn.Reset();
        m_txn.m_nRespBodyMode = 2;
        if (!S3Request(m_txn, "GET", m_sXferBucket, m_sXferKey, false, CStringA(), CStringA(), eErr, sErr))
            return false;
        m_bStreamingDownload = true;
        m_sXferETagA = m_txn.GetRespHeader("etag");
        // The hash can be checked only for a body read in one stream from start to end, so ranged
        // downloads leave this off.
        m_bCheckDownloadMd5 = !Md5OfETag(m_sXferETagA).IsEmpty();
        m_md5.Reset();
    }
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    SetTransferReporting(true);
    return true;
}

// Success with nGot 0 means the end in the ranged case. There each call is a request of its own
// that starts at m_nTransferDone, so the calls must come one after another.
bool S3FileSysNerSock::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (nSize == 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"zero buf_len";
        return false;
    }
    if (!m_bDownloadInRanges) {
        if (!KrInetFileSys::DownloadBuf(pBuffer, nSize, nGot, eErr, sErr))
            return false;
        if (m_bCheckDownloadMd5)
            m_md5.Update(pBuffer, static_cast<int>(nGot));
        return true;
    }
    // The piece is the smallest of what remains, kS3PartSize and the caller's buffer.
    int64_t n = static_cast<int64_t>(m_nTransferSize) - m_nTransferDone;
    if (n > kS3PartSize)
        n = kS3PartSize;
    if (n > nSize)
        n = nSize;
    if (n <= 0)
        return true;
    NerHttpTxn txn;
    // Both ends of a range are inclusive, hence the - 1: 100 bytes from offset 1000 are
    // "bytes=1000-1099".
    const long long first = m_nTransferDone, last = m_nTransferDone + n - 1;
    txn.m_sReqHeadersA.Format("Range: bytes=%lld-%lld\r\n", first, last);
    // Every piece must come from the object the download began with.
    if (!m_sXferETagA.IsEmpty())
        txn.m_sReqHeadersA.AppendFormat("If-Match: %s\r\n", m_sXferETagA.GetString());
    if (!S3Request(txn, "GET", m_sXferBucket, m_sXferKey, false, CStringA(), CStringA(), eErr, sErr)) {
        // 412 is the answer to a failed If-Match: the object no longer has the ETag seen at the
        // start.
        if (txn.m_nStatus == 412) {
            eErr = kNerErrKindNetwork;
            sErr = u"File changed while downloading: the object was replaced";
        }
        return false;
    }
    const CStringA range = txn.GetRespHeader("content-range");
    // "bytes 1000-1099/5000" gives the total 5000. A missing header or a total that is no number
    // is passed over, as the check is an extra one.
    const int slash = range.FindChar('/');
    if (slash >= 0) {
        int64_t total = 0;
        DWORD pErr = 0;
        CStringW pText;
        if (KrParseInt64(range.Mid(slash + 1), "content-range", total, pErr, pText) &&
            total != static_cast<int64_t>(m_nTransferSize)) {
            sErr.Format(u"File changed size while downloading: %lld -> %lld",
                        static_cast<long long>(m_nTransferSize), static_cast<long long>(total));
            Message(2, sErr);
            eErr = kNerErrKindNetwork;
            return false;
        }
    }
    // A server that ignores Range may send the whole object; this must be found out before the
    // copy, which would run past the caller's buffer.
    if (txn.m_sRespBodyA.GetLength() > static_cast<int>(nSize)) {
        eErr = kNerErrKindBadData;
        sErr.Format(
            u"Broken S3 implementation detected, disregards Range: bytes=%lld-%lld, returned %lld bytes",
            first, last, static_cast<long long>(txn.m_sRespBodyA.GetLength()));
        return false;
    }
    memcpy(pBuffer, txn.m_sRespBodyA.GetString(), static_cast<size_t>(txn.m_sRespBodyA.GetLength()));
    nGot = static_cast<DWORD>(txn.m_sRespBodyA.GetLength());
    // Advances by what arrived, not by what was asked for, so after a short reply the next call
    // goes on at the right offset.
    m_nTransferDone += nGot;
    return true;
}

bool S3FileSysNerSock::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    if (!m_bDownloadInRanges) {
        ok = KrInetFileSys::CloseDownload(bCommit, eErr, sErr);
        // Only a committed download is compared, since one broken off has hashed just a part of
        // the body.
        if (ok && bCommit && m_bCheckDownloadMd5) {
            NerMd5Digest digest;
            const bool computed = m_md5.Final(digest);
            // A hash that could not be computed becomes the empty string, which cannot equal the
            // 32 digits wanted, so it counts as a mismatch.
            const CStringA got = computed ? NerHexEncode(digest.bytes, 16) : CStringA();
            const CStringA want = Md5OfETag(m_sXferETagA);
            if (got.CompareNoCase(want.GetString()) != 0) {
                eErr = kNerErrKindNetwork;
                sErr.Format(u"the body's MD5 %S is not the object's ETag %S", got, want);
                ok = false;
            }
        }
    }
    m_bCheckDownloadMd5 = false;
    m_bDownloadInRanges = false;
    m_bStreamingDownload = false;
    SetTransferReporting(false);
    m_hRequest.Close();
    return ok;
}

} // namespace NER
