// The request routine of the S3 backend: host and region choice, the request's fixed lines,
// the signature of each attempt, and the retry rules.
#include <ctime>
#include <memory>

#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/s3/S3Signing.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The counter is raised before it is tested, so with 290 at most 289 sends happen and the next
// pass reports too many retries. Every reason to repeat shares this one count: lost connections,
// server-side errors, a corrected region and a changed signature version.
constexpr int kMaxAttempts = 290;

// A request is simple when its body is not of kind 2 and its reply is collected in memory. That is
// what lets PrepareAndSend close the handle around the exchange and send the same transaction
// again after a lost connection.
bool IsSimple(const NerHttpTxn& txn) {
    return txn.m_nBodyKind != 2 && txn.m_nRespBodyMode == 0;
}

bool IsFinal(DWORD eErr) {
    return NerIsFatalCopyError(eErr);
}

// A refusal of the signature's scheme rather than of the request: a signature the service
// calculates otherwise, or the published refusal of the older scheme that names the newer one.
bool RefusesSignature(const S3XmlReader& reader) {
    if (reader.m_sErrorCode == "SignatureDoesNotMatch")
        return true;
    return (reader.m_sErrorCode == "InvalidRequest" || reader.m_sErrorCode == "InvalidArgument") &&
           reader.m_sErrorMessage.Find("AWS4-HMAC-SHA256") >= 0;
}

} // namespace

// Asks for the bucket's location through the normal request path, so it re-enters PrepareAndSend
// while another request is being prepared. The callers pass their own transaction, which leaves
// the outer request's headers and body alone. The resource text must stay exactly "/?location",
// because the host and region code compares against it to stop the recursion.
bool S3FileSysNerSock::LocationRequest(const CStringW& sBucket, NerHttpTxn& txn, DWORD& eErr,
                                       CStringW& sErr) {
    return S3Request(txn, "GET", sBucket, u"/?location", true, CStringA(), CStringA(), eErr, sErr);
}

// Picks the host and signing region for a bucket and reconnects if the host changed.
// PrepareAndSend calls it when the bucket differs from m_sRegionBucket, so a run of requests to
// one bucket pays for the lookup once.
bool S3FileSysNerSock::ChooseHostAndRegion(const CStringA& sMethod, const CStringW& sBucket,
                                           const CStringW& sResource, DWORD& eErr, CStringW& sErr) {
    m_sRegionA.Empty();
    CStringA newHost;
    // These requests go to the general host with a fixed region. A location query has to, or it
    // would need its own answer first, and a PUT of "/" creates a bucket that has no location to
    // ask for yet. Clearing m_sRegionBucket makes the next ordinary request to a bucket choose
    // again.
    if (sBucket.IsEmpty() || sResource == u"/?location" || (sMethod == "PUT" && sResource == u"/")) {
        newHost = m_bGovCloud ? KrServiceDefaultA(kKrS3GovHost) : KrServiceDefaultA(kKrS3Host);
        m_sRegionA = m_bGovCloud ? "us-gov-west-1" : "us-east-1";
        m_sRegionBucket.Empty();
    } else {
        if (m_bGovCloud) {
            newHost = KrServiceDefaultA(kKrS3GovHost);
            m_sRegionA = "us-gov-west-1";
        } else if (!m_bDetectRegion) {
            // The region stays empty on this path. Sign sees that and calls DetectRegion, which
            // fills in the region without changing the host.
            newHost = NerWideToUtf8(sBucket) + "." + KrServiceDefaultA(kKrS3Host);
        } else {
            // This nested request comes back through this method, takes the branch for
            // "/?location" and may move m_connection to the general host. The comparison with
            // m_sHostA further down therefore works on the host as the nested call left it.
            NerHttpTxn loc;
            if (!LocationRequest(sBucket, loc, eErr, sErr)) {
                if (loc.m_nStatus == 403)
                    sErr.Insert(
                        0,
                        u"S3 bucket rejects your Access Key ID (UserID) or Secret Access Key (Password): ");
                return false;
            }
            if (!S3GetBucketRegion(loc.m_sRespBodyA, KrServiceDefaultA(kKrS3Host),
                                   KrServiceDefaultA(kKrS3DomainSuffix), newHost, m_sRegionA, sErr))
                return false;
        }
        // Set after the lookup, since the nested location request clears this field on its way
        // through.
        m_sRegionBucket = sBucket;
    }
    if (newHost.CompareNoCase(m_sHostA.GetString()) != 0) {
        m_connection.Close(true);
        Message(2, CStringW(u"Using S3 host ") + NerUtf8ToWide(newHost));
        m_connParams.m_sHostA = newHost;
        m_connParams.m_sUrl.Empty();
        if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
            return false;
        m_sHostA = newHost;
    }
    return true;
}

// Makes sure a Version 4 signature has a region before it is calculated. Version 2 does not use
// one, so a connection that begins with Version 2 and switches later gets its region here, on the
// first attempt after the switch.
bool S3FileSysNerSock::Sign(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                            const CStringW& sResource, const CStringA& sEscaped,
                            const CStringA& sExtraHeaders, const CStringA& sContentType,
                            const CStringA& sDate, const CStringA& sHostHeader, time_t t, DWORD& eErr,
                            CStringW& sErr) {
    if (m_bSignV4 && m_sRegionA.IsEmpty() && !DetectRegion(sBucket, sResource, eErr, sErr))
        return false;
    return SignWithRegion(txn, sMethod, sBucket, sEscaped, sExtraHeaders, sContentType, sDate, sHostHeader, t,
                          eErr, sErr);
}

// Finds the region alone, for a connection whose host is already settled. It fails with sErr set
// but possibly eErr still 0, when the location request worked and its body could not be
// understood; PrepareAndSend turns that 0 into an error code.
bool S3FileSysNerSock::DetectRegion(const CStringW& sBucket, const CStringW& sResource, DWORD& eErr,
                                    CStringW& sErr) {
    // This ends the recursion: the location request signs itself for us-east-1 instead of asking
    // for a location again. If the server names another region, the AuthorizationHeaderMalformed
    // branch of PrepareAndSend corrects it and repeats.
    if (sResource == u"/?location" || sBucket.IsEmpty()) {
        m_sRegionA = "us-east-1";
        return true;
    }
    NerHttpTxn loc;
    if (!LocationRequest(sBucket, loc, eErr, sErr)) {
        if (loc.m_nStatus == 403)
            sErr.Insert(0, u"region detection: S3 bucket rejects your Access Key ID (UserID) or Secret "
                           u"Access Key (Password): ");
        return false;
    }
    // S3GetBucketRegion also returns a host name, which is dropped here because the connection
    // stays where it is.
    CStringA host;
    if (!S3GetBucketRegion(loc.m_sRespBodyA, KrServiceDefaultA(kKrS3Host),
                           KrServiceDefaultA(kKrS3DomainSuffix), host, m_sRegionA, sErr)) {
        sErr.Insert(0, u"region detection: ");
        return false;
    }
    return true;
}

// Calculates the signature lines and swaps them into the request headers. Old lines are removed
// first because this runs once per attempt on the same header text; without that, a second attempt
// would carry two Authorization lines.
bool S3FileSysNerSock::SignWithRegion(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                                      const CStringA& sEscaped, const CStringA& sExtraHeaders,
                                      const CStringA& sContentType, const CStringA& sDate,
                                      const CStringA& sHostHeader, time_t t, DWORD& eErr,
                                      CStringW& sErr) const {
    if (!m_bSignV4) {
        const CStringA canon = S3CanonicalResourceV2(sEscaped, NerWideToUtf8(sBucket), m_bHostBased);
        const CStringA sts = S3StringToSignV2(sMethod, sContentType, sDate, sExtraHeaders, canon);
        const char* const names[] = {"Authorization:"};
        S3RemoveHeaderLines(txn.m_sReqHeadersA, names, 1);
        txn.m_sReqHeadersA += S3AuthorizationV2(m_sKeyIdA, m_sSecretA, sts) + "\r\n";
        return true;
    }
    CStringA payload;
    // Version 4 signs a SHA-256 of the body, so the whole body must be at hand before the headers
    // go out. A body of kind 2 is not, and is refused here; Version 2 has no such hash and can
    // sign it.
    if (txn.m_nBodyKind == 2) {
        eErr = kNerErrKindGeneral;
        sErr = u"request body unknown; V4 signing impossible";
        return false;
    }
    if (txn.m_nBodyKind == 1)
        payload = NerSha256Hex(txn.m_pReqBody, static_cast<int>(txn.m_n64ReqBodyLen));
    else
        payload = NerSha256Hex(txn.m_sReqBodyA.GetString(), txn.m_sReqBodyA.GetLength());
    CStringA lines;
    if (!S3SignRequestV4(m_sKeyIdA, m_sSecretA, sMethod, sEscaped, sExtraHeaders, sHostHeader, m_sRegionA,
                         payload, t, lines, nullptr, eErr, sErr))
        return false;
    // The removal comes after the signing succeeded, so a failure leaves the headers as they were.
    // Listing "Authorization:" also clears a Version 2 line when the connection has just changed
    // to Version 4.
    const char* const names[] = {"Authorization:", "x-amz-content-sha256:", "x-amz-date:"};
    S3RemoveHeaderLines(txn.m_sReqHeadersA, names, 3);
    txn.m_sReqHeadersA += lines;
    return true;
}

bool S3FileSysNerSock::S3Request(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                                 const CStringW& sResource, bool bHasQuery, const CStringA& sExtraHeaders,
                                 const CStringA& sContentType, DWORD& eErr, CStringW& sErr) {
    return PrepareAndSend(txn, sMethod, sBucket, sResource, bHasQuery, sExtraHeaders, sContentType, eErr,
                          sErr);
}

// Fills in what stays the same over the attempts: escaped resource, date, host and the fixed
// header lines. The lines are appended, so it runs once, before the retry loop; running it per
// attempt would repeat Date and Host.
bool S3FileSysNerSock::BuildRequest(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                                    const CStringW& sResource, bool bHasQuery, const CStringA& sExtraHeaders,
                                    const CStringA& sContentType, CStringA& sEscaped, CStringA& sDate,
                                    CStringA& sHostHeader, time_t& tNow, DWORD& eErr, CStringW& sErr) const {
    // Without host-based addressing the bucket is the first part of the path: bucket "b" with "/k"
    // gives "/b/k". With it the path stays "/k" and the bucket travels in the host name.
    const CStringW full =
        (!m_bHostBased && !sBucket.IsEmpty()) ? CStringW(u"/") + sBucket + sResource : sResource;
    // With bHasQuery the "?" survives as the start of the query. Both signature versions split the
    // escaped text at its first "?", so the flag has to match what the resource holds.
    if (!NerUrlEscapeFlags(NerWideToUtf8(full), sEscaped,
                           bHasQuery ? kNerEscapeKeepQueryAndFragment : kNerEscapePercent)) {
        eErr = kNerErrKindGeneral;
        sErr = u"cannot escape the resource";
        return false;
    }
    if (sEscaped.IsEmpty())
        sEscaped = "/";
    // One reading of the time serves the Date line, the Version 2 string and the Version 4 date,
    // so they name the same second. A nonzero m_tFixedNow replaces the clock.
    tNow = m_tFixedNow != 0 ? m_tFixedNow : std::time(nullptr);
    sDate = S3FormatRequestDate(tNow);
    txn.m_sReqHeadersA.AppendFormat("Date: %s\r\n", sDate.GetString());
    if (!sContentType.IsEmpty())
        txn.m_sReqHeadersA.AppendFormat("Content-Type: %s\r\n", sContentType.GetString());
    // The Host line is appended straight after this text, so sExtraHeaders must be empty or end
    // with CRLF.
    txn.m_sReqHeadersA += sExtraHeaders;
    // With region detection on, m_sHostA is a host without the bucket, so the bucket is put in
    // front here. With it off, ChooseHostAndRegion has already put the bucket into the host name,
    // and adding it again would double it.
    sHostHeader = (m_bHostBased && !sBucket.IsEmpty() && m_bDetectRegion)
                      ? NerWideToUtf8(sBucket) + "." + m_sHostA
                      : m_sHostA;
    // Off the scheme's default port the port is part of the Host header, as every server that
    // checks the signature sees it.
    const int defaultPort = m_connParams.m_bHttps ? 443 : 80;
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != defaultPort)
        sHostHeader.AppendFormat(":%d", m_connParams.m_nPort);
    txn.m_sReqHeadersA.AppendFormat("Host: %s\r\n", sHostHeader.GetString());
    txn.m_sVerbA = sMethod;
    txn.m_sUriA = sEscaped;
    txn.m_bStdHeaders = false;
    // A redirect is answered as an error: its target is the service's to name, not ours to follow.
    txn.m_bFollowRedirects = false;
    return true;
}

// Prepares the request once, then loops: sign, send, and sort the outcome into success, a final
// error or a reason to repeat. A repeat goes back through Sign, so changes to m_sRegionA or
// m_bSignV4 made lower down take effect on the next pass.
bool S3FileSysNerSock::PrepareAndSend(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                                      const CStringW& sResource, bool bHasQuery,
                                      const CStringA& sExtraHeaders, const CStringA& sContentType,
                                      DWORD& eErr, CStringW& sErr) {
    // Outside the service's domain the host is the one the URL names, whatever the signature.
    if (m_bSignV4 && m_bHostBased && !m_bOutsideDomain && sBucket != m_sRegionBucket) {
        if (!ChooseHostAndRegion(sMethod, sBucket, sResource, eErr, sErr))
            return false;
    }
    CStringA escaped, date, hostHeader;
    time_t now = 0;
    if (!BuildRequest(txn, sMethod, sBucket, sResource, bHasQuery, sExtraHeaders, sContentType, escaped, date,
                      hostHeader, now, eErr, sErr))
        return false;
    const bool simple = IsSimple(txn);
    // While a body streams on the kept connection in either direction, any other request goes
    // on a second one: on the first it would land inside the body.
    NerHttpConnection* pConn = &m_connection;
    CNerInternetHandle sideRequest;
    CNerInternetHandle* pRequest = &m_hRequest;
    // m_txn is the streaming transfer itself and keeps the main connection; its address is what
    // tells it from other requests. The others get a local handle too, so closing theirs does not
    // close m_hRequest under the stream.
    if ((m_bStreamingUpload || m_bStreamingDownload) && &txn != &m_txn) {
        if (!SideConnection(pConn, eErr, sErr))
            return false;
        pRequest = &sideRequest;
    } else if (simple) {
        BeginOperation();
    }
    NerHttpConnection& conn = *pConn;

    for (int attempt = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (++attempt >= kMaxAttempts) {
            sErr += u"; S3Request: Too many retries";
            Message(2, sErr);
            return false;
        }
        if (simple)
            pRequest->Close();
        // Remembered before sending because m_bSignV4 may be switched on further down, and the
        // error text must say which version this attempt really used.
        const bool signedV4 = m_bSignV4;
        if (!Sign(txn, sMethod, sBucket, sResource, escaped, sExtraHeaders, sContentType, date, hostHeader,
                  now, eErr, sErr)) {
            if (eErr == 0)
                eErr = 2;
            return false;
        }
        // Cleared for each attempt, as the branches below append to sErr and would otherwise pile
        // up the texts of earlier attempts.
        eErr = 0;
        sErr.Empty();
        bool ok = conn.SendRecv(*pRequest, txn, eErr, sErr);
        if (simple)
            pRequest->Close();
        // Any status outside 200 to 299 becomes an error: 204 passes, 307 does not. A body of kind
        // 2 is exempt and keeps the result of SendRecv.
        if (ok && txn.m_nBodyKind != 2 && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %d %S", static_cast<int>(txn.m_nStatus), txn.m_sStatusTextA);
        }
        if (ok) {
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            return true;
        }
        // A reply that does not fit in memory is the server's fault, not a lost connection.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            conn.Close(true);
            return false;
        }
        // The stop check writes to its own variables, so the caller still gets the error of the
        // failed exchange.
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || IsFinal(eErr)) {
            conn.Close(true);
            return false;
        }
        // After a lost connection the wait is shared, but the repeat is for simple requests.
        // Others get the network error back, restored from the saved text because the wait was
        // handed eErr and sErr. A wait that gives up sets m_bConnectionLost, which the next
        // success clears.
        if (eErr == kNerErrKindNetwork && m_bConnected) {
            conn.Close(true);
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(sMethod, last, eErr, sErr)) {
                m_bConnectionLost = true;
                return false;
            }
            if (simple)
                continue;
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
        // From here on the server did answer, and its XML body decides. If the body is empty or
        // holds no readable error, the "Server says" text above is what the caller sees.
        if (eErr != kNerErrKindBadData)
            return false;
        if (txn.m_sRespBodyA.IsEmpty())
            return false;
        S3XmlReader reader(nullptr);
        CStringW parseErr;
        if (!reader.Parse(txn.m_sRespBodyA, parseErr, true) || !reader.m_bError)
            return false;
        if (reader.m_sErrorCode == "RequestTimeout" || reader.m_sErrorCode == "InternalError") {
            const CStringW last = NerUtf8ToWide(reader.m_sErrorCode);
            if (!m_retry.WaitBeforeRetry(sMethod, last, eErr, sErr)) {
                m_bConnectionLost = true;
                return false;
            }
            continue;
        }
        // The server names the region it expects. With "<Region>eu-west-1<" found at 100, the
        // value starts at 108 (the tag has 8 characters) and the next "<" is at 117, so 117 - 100
        // - 8 = 9 characters are taken. An empty element gives end == at + 8 and is an error.
        if (reader.m_sErrorCode == "AuthorizationHeaderMalformed") {
            CStringA wrong;
            wrong.Format("the region '%s' is wrong", m_sRegionA.GetString());
            if (txn.m_sRespBodyA.Find(wrong.GetString()) >= 0) {
                const int at = txn.m_sRespBodyA.Find("<Region>");
                const int end = at < 0 ? -1 : txn.m_sRespBodyA.FindChar('<', at + 8);
                if (end < 0 || end == at + 8) {
                    eErr = kNerErrKindGeneral;
                    sErr = u"failed to find suggested region for request";
                    return false;
                }
                m_sRegionA = txn.m_sRespBodyA.Mid(at + 8, end - at - 8);
                continue;
            }
        }
        // Most S3-compatible services take Version 4 only: once one refuses Version 2, the rest of
        // the connection is signed with Version 4, this request again when it can be repeated.
        const bool refused = RefusesSignature(reader);
        // The switch holds for later requests even when this one cannot be repeated. In that case
        // control falls through to the error text, which says that the next requests use Version
        // 4.
        if (refused && !signedV4 && m_bOutsideDomain) {
            m_bSignV4 = true;
            m_bV2Refused = true;
            RememberVersion2Refused();
            Message(2, u"The S3 server refused a Version 2 signature: signing with Version 4 from now on");
            if (simple)
                continue;
        }
        sErr += u"; S3 says: ";
        sErr +=
            NerUtf8ToWide(reader.m_sErrorMessage.IsEmpty() ? reader.m_sErrorCode : reader.m_sErrorMessage);
        if (refused && m_bV2Refused)
            sErr += signedV4 ? u" (signatures tried: Version 2, then Version 4)"
                             : u" (Version 2 signature refused; the next requests are signed with Version 4)";
        if (reader.m_sErrorCode == "PermanentRedirect")
            sErr += u"\nHow to Fix: Specify correct S3 host name for this bucket or Turn On Host-Based "
                    u"addressing "
                    u"option.";
        eErr = kNerErrKindBadData;
        return false;
    }
}

// Opens the second connection on first need and keeps it in m_pSide for later calls. It is stored
// after Connect succeeded, so a failed one is destroyed and the next call tries again. The caller
// gets a borrowed pointer; m_pSide stays the owner.
bool S3FileSysNerSock::SideConnection(NerHttpConnection*& pConn, DWORD& eErr, CStringW& sErr) {
    if (m_pSide == nullptr) {
        auto side = std::make_unique<NerHttpConnection>();
        NerHttpConnParams params = m_connParams;
        if (!side->Connect(params, m_pProgress, eErr, sErr))
            return false;
        m_pSide = std::move(side);
    }
    pConn = m_pSide.get();
    return true;
}

// S3 can answer some operations with status 200 and an error document in the body, which S3Request
// passes as success. This variant reads the body as well and turns such a document into a failure;
// an empty body counts as success.
bool S3FileSysNerSock::S3RequestCheckError(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                                           const CStringW& sResource, bool bHasQuery,
                                           const CStringA& sExtraHeaders, const CStringA& sContentType,
                                           DWORD& eErr, CStringW& sErr) {
    if (!S3Request(txn, sMethod, sBucket, sResource, bHasQuery, sExtraHeaders, sContentType, eErr, sErr))
        return false;
    if (txn.m_sRespBodyA.IsEmpty())
        return true;
    S3XmlReader reader(nullptr);
    CStringW parseErr;
    reader.Parse(txn.m_sRespBodyA, parseErr, true);
    if (reader.m_bError) {
        eErr = kNerErrKindBadData;
        sErr += u"; Server said: ";
        sErr += NerUtf8ToWide(reader.m_sErrorMessage);
        return false;
    }
    return true;
}

} // namespace NER
