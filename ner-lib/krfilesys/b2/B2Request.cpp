// The request layer of the B2 backend: the account's authorisation through the shared token
// cache, the one request routine with its re-authorisation and waits, the bucket table, name
// listings page by page, the bucket and path rules, and the transfer connection.
#include <ctime>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/core/KrTokenCache.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Turns the backend's calls into HTTPS exchanges that carry a current account token and are
// repeated while the failure looks temporary. PrepareCall fills a transaction, B2Request adds the
// Authorization line and sends it, and GetAccessToken supplies the token and keeps m_connection on
// the API host that came with it. The tokens sit in one cache per process under that cache's lock,
// while the bucket table and the two connections belong to the file system object. A request with
// flag 1 goes over m_transfer, so ConnectTransferHost has to have connected it first.
constexpr int kMaxPasses = 290;
// A transfer connection whose last noted activity is this many seconds old or older is replaced,
// not reused.
constexpr int64_t kTransferIdleSec = 90;

// B2Request sends such a transaction at most once and leaves m_hRequest open after it; the other
// kinds it may send again by itself.
bool IsOneShot(const NerHttpTxn& txn) {
    return txn.m_nBodyKind == 2 || txn.m_nRespBodyMode == 2;
}

} // namespace

// The static is built on the first call and is the same object for each caller in the process.
// Whoever touches its entries must hold m_cs.
KrTokenCache& B2TokenCache() {
    static KrTokenCache cache;
    return cache;
}

bool B2HostAndPort(const CStringW& sUrl, CStringA& sHost, int& nPort, CStringW& sPathAndQuery) {
    CNerUrl url;
    if (!url.Parse(sUrl.GetString()) || url.GetHostNameLength() == 0)
        return false;
    sHost = NerWideToUtf8(CStringW(url.GetHostName()));
    // A URL of the service that names no port means the scheme's; every request is TLS.
    const CStringW hostPart = sUrl.Mid(sUrl.Find(u"//") + 2);
    // The port is looked for in the authority alone, so a colon later in the path or query is not
    // taken for one.
    const int end = hostPart.FindOneOf(u"/?#");
    const CStringW authority = end < 0 ? hostPart : hostPart.Left(end);
    // The last colon counts only when it stands after a closing bracket: "host:8443" has an
    // explicit port, while in "[::1]" the last colon belongs to the address and 443 is used.
    nPort = authority.ReverseFind(u':') > authority.ReverseFind(u']') ? url.GetPort() : 443;
    if (nPort == 0)
        nPort = 443;
    sPathAndQuery = url.GetPathAndExtra();
    if (sPathAndQuery.IsEmpty())
        sPathAndQuery = u"/";
    return true;
}

// Accepts 6 to 50 characters; the reserved prefix is matched in any letter case, so "B2-data" is
// refused too.
bool BackblazeCheckBucketName(const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    if (sName.GetLength() < 6 || sName.GetLength() > 50)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"bucket name must be at least 6 characters long, and can be at most 50 characters long");
    if (sName.Left(3).CompareNoCase(u"b2-") == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bucket names that start with b2- are reserved for backblaze use");
    for (int i = 0; i < sName.GetLength(); ++i) {
        if (sName[i] != u'-' && !NerIsAlnum(sName[i]))
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"bucket name '" + sName +
                               u"' contains invalid characters.\nBucket names can consist of upper-case letters, "
                               u"lower-case letters, numbers, and '-'.");
    }
    return true;
}

// Splits "/bucket/name" into its two halves and checks the bucket half. "/photos/2024/" gives
// "photos" and "2024"; "/photos" gives "photos" and an empty rest. An empty path succeeds with
// both outputs empty. After a refused name the outputs still hold the pieces that were cut out.
bool BackblazeCheckBucketPath(const CStringW& sPath, bool bFile, CStringW& sBucket, CStringW& sRest,
                              DWORD& eErr, CStringW& sErr) {
    sBucket.Empty();
    sRest.Empty();
    if (sPath.IsEmpty())
        return true;
    if (sPath[0] != u'/') {
        NerAssertReport(__FILE__, __LINE__, 0, u"relative B2 path", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"relative paths not allowed");
    }
    CStringW copy = sPath;
    // One trailing slash is dropped, not several: "/photos//" still has a slash after the bucket
    // and ends with an empty rest.
    if (copy.EndsWith(u"/"))
        copy = copy.Left(copy.GetLength() - 1);
    // The search starts at 1 to pass over the leading slash. For "/photos/2024" it finds 7, so the
    // bucket is the 6 characters from index 1.
    const int slash = copy.FindChar(u'/', 1);
    if (slash >= 0) {
        sBucket = copy.Mid(1, slash - 1);
        sRest = copy.Mid(slash + 1);
        if (!BackblazeCheckBucketName(sBucket, eErr, sErr)) {
            sErr.Insert(0, u"bad bucket name in path: ");
            return false;
        }
        if (bFile && sRest.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty path in upload");
        return true;
    }
    sBucket = copy.Mid(1);
    if (!BackblazeCheckBucketName(sBucket, eErr, sErr)) {
        sErr.Insert(0, u"bad bucket name: ");
        return false;
    }
    // A bucket alone is no file: an operation on one file needs a name inside it.
    if (bFile)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty path in upload");
    return true;
}

// Hands out the cached token, or authorises the account anew when there is none or bForce is set,
// and then makes sure m_connection reaches the API host. Success means both: a token in sToken and
// a connected m_connection.
bool BackblazeFileSys::GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    KrTokenCache& cache = B2TokenCache();
    // Held to the end of the function, network exchange included. Requests that find the token
    // missing at the same moment wait here, and the later ones pick up the token the first one
    // fetched.
    CNerLockGuard guard(&cache.m_cs);
    // Without a profile folder there is no place of the user's for the file: the tokens stay
    // in this process.
    const bool bFile = !g_sKrFileSysProfileFolder.IsEmpty();
    if (bFile && cache.m_sPath.IsEmpty()) {
        DWORD lErr = 0;
        CStringW lText;
        // A cache file that can't be loaded is only logged: the account is then authorised as if
        // nothing had been stored.
        if (!LoadTokenCache(cache, kKrB2TokenCacheFile, lErr, lText))
            NerMainLog().Write(u"BackblazeFileSys::GetAccessToken: Load err=" + lText + u"\n", true);
    }
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    entry.m_sKey = m_sAccountKey;
    if (!bForce && !entry.m_sAccessToken.IsEmpty()) {
        sToken = entry.m_sAccessToken;
        // The two URLs were stored with the token, so a cache hit needs no authorisation to learn
        // which hosts to talk to.
        m_sApiUrl = entry.m_sEndpointUrl;
        m_sDownloadUrl = entry.m_sDownloadUrl;
    } else {
        NerHttpConnParams params;
        CStringA authHost = KrServiceDefaultA(kKrB2AuthHost);
        params.m_nPort = 443;
        // The configured host may carry its own port: "host:8443" becomes "host" and 8443. Without
        // a colon 443 stays.
        const int colon = authHost.ReverseFind(':');
        if (colon > 0) {
            params.m_nPort = atoi(authHost.Mid(colon + 1).GetString());
            authHost = authHost.Left(colon);
        }
        params.m_sHostA = authHost;
        params.m_bHttps = true;
        params.m_bUseProxy = m_Conn.m_bUseProxy;
        params.m_sTrustFile = m_connParams.m_sTrustFile;
        // A connection of its own, because m_connection goes to the API host and that host is
        // known only from this reply.
        NerHttpConnection conn;
        if (!conn.Connect(params, m_pProgress, eErr, sErr))
            return false;
        // The key goes with the first request as Basic credentials; it is given to no challenge.
        const CStringA pair = NerWideToUtf8(m_Conn.m_sUserID) + ":" + NerWideToUtf8(m_Conn.GetPasswordPlain());
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = "/b2api/v1/b2_authorize_account";
        txn.m_sReqHeadersA = "Authorization: Basic " + NerBase64Encode(pair) + "\r\n";
        // A redirect is not followed, so a 3xx answer ends in the failure branch below like any
        // other status outside 200 to 299.
        txn.m_bFollowRedirects = false;
        CNerInternetHandle hRequest;
        bool ok = conn.SendRecv(hRequest, txn, eErr, sErr);
        if (ok && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(),
                        static_cast<int>(txn.m_nStatus));
        }
        conn.Close(true);
        if (!ok) {
            if (txn.m_nStatus == 401) {
                // Refused credentials are the user's to correct.
                eErr = 2;
                sErr.Insert(0, u"Bad Account ID or Application Key: ");
            }
            return false;
        }
        B2AuthorizeRecord rec;
        CNerStreamPtr stream;
        NerOpenStringReadStream(&txn.m_sRespBodyA, stream);
        if (!B2AuthorizeReader(rec, *stream, eErr, sErr)) {
            sErr.Insert(0, u"bad b2_authorize_account response: ");
            eErr = kNerErrKindGeneral;
            return false;
        }
        // Token and URLs go into the entry together, still under the lock, so another thread never
        // reads a new token beside old hosts.
        entry.m_sAccessToken = rec.m_sToken;
        sToken = rec.m_sToken;
        m_sApiUrl = NerUtf8ToWide(rec.m_sApiUrl);
        entry.m_sEndpointUrl = m_sApiUrl;
        m_sDownloadUrl = NerUtf8ToWide(rec.m_sDownloadUrl);
        entry.m_sDownloadUrl = m_sDownloadUrl;
        KrTokenCacheChanged(cache, m_sAccountKey);
        NerMainLog().Write(u"BackblazeFileSys::GetAccessToken: apiUrl=" + m_sApiUrl + u" downloadUrl=" +
                               m_sDownloadUrl + u"\n",
                           true);
        DWORD sErrCode = 0;
        CStringW sText;
        // A failed save costs nothing in this process, since the entry in memory is already
        // filled; it is logged and the call goes on.
        if (bFile && !SaveTokenCache(cache, kKrB2TokenCacheFile, sErrCode, sText))
            NerMainLog().Write(u"BackblazeFileSys::GetAccessToken: Save err=" + sText + u"\n", true);
    }
    CStringA host;
    int port = 443;
    CStringW path;
    if (!B2HostAndPort(m_sApiUrl, host, port, path))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse URL");
    // Runs on cached tokens too. This is how a connection that B2Request closed after a lost
    // exchange gets opened again on the next pass.
    if (m_connection.m_bConnected && m_sApiHostA == host && m_nApiPort == port)
        return true;
    m_connection.Close(true);
    m_connParams.m_sUrl.Empty();
    m_connParams.m_sHostA = host;
    m_connParams.m_nPort = port;
    m_connParams.m_bHttps = true;
    m_connParams.m_bUseWinInet = false;
    m_connParams.m_bIgnoreCertErrors = false;
    m_connParams.m_bUseProxy = m_Conn.m_bUseProxy;
    // No user or password goes with this connection; the account is proved by the token in each
    // request's header.
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    // Noted only once Connect has succeeded, since these two fields are what the reuse test above
    // compares.
    m_sApiHostA = host;
    m_nApiPort = port;
    return true;
}

// Resets the transaction first, so a reused one carries over no header, body or status. The
// Authorization line is left out on purpose of B2Request, which adds it per pass.
void BackblazeFileSys::PrepareCall(NerHttpTxn& txn, const char* pszVerb, const CStringA& sPath,
                                   const CStringA& sBody) {
    txn.Reset();
    txn.m_sVerbA = pszVerb;
    txn.m_sUriA = sPath;
    txn.m_sReqBodyA = sBody;
    if (!sBody.IsEmpty())
        txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
}

// Sends one transaction until it succeeds, fails for good or the waiting is given up. Bit 1 of
// nFlags picks m_transfer instead of m_connection. On true the status was 2xx; on false eErr tells
// the kind of failure and sErr the text, with the service's own code and message where it sent
// them.
bool BackblazeFileSys::B2Request(int nFlags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const bool oneShot = IsOneShot(txn);
    if (!oneShot)
        BeginOperation();
    // The caller's headers are kept apart because each pass builds the full set again; appending
    // to the last pass's headers would pile up Authorization lines with old tokens.
    const CStringA headers = txn.m_sReqHeadersA;
    txn.m_bFollowRedirects = false;
    int passes = 0, authRetries = 0;
    for (;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        // The count is raised before the test, so at most 289 exchanges are sent and the 290th
        // pass ends here. sErr still holds the last failure, and the note is added to it.
        if (++passes >= kMaxPasses) {
            sErr += u"; B2Request: too many retries";
            Message(2, sErr);
            return false;
        }
        // Two answers of 401 are allowed for one call: the first brings a new token and another
        // try, the second leads here instead of to a third try.
        if (authRetries >= 2) {
            sErr += u"; B2Request: too many auth retries";
            Message(2, sErr);
            return false;
        }
        CStringA token;
        // Asked for on each pass without force: after a 401 the entry has been emptied, which is
        // enough to make this call authorise again.
        if (!GetAccessToken(false, token, eErr, sErr)) {
            sErr.Insert(0, u"GetAccessToken: ");
            return false;
        }
        txn.m_sReqHeadersA = headers + "Authorization: " + token + "\r\n";
        NerHttpConnection& conn = (nFlags & 1) != 0 ? m_transfer : m_connection;
        eErr = 0;
        sErr.Empty();
        bool ok = conn.SendRecv(m_hRequest, txn, eErr, sErr);
        // The handle of a one-shot stays open for the caller, who goes on with the exchange
        // through it.
        if (!oneShot)
            m_hRequest.Close();
        if (ok && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(),
                        static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bGaveUp = false;
            m_retry.ReportRecovered();
            m_retry.Reset();
            return true;
        }
        // A reply that does not fit in memory is the server's fault, not a lost connection.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            m_connection.Close(true);
            m_transfer.Close(true);
            return false;
        }
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || NerIsFatalCopyError(eErr)) {
            m_connection.Close(true);
            m_transfer.Close(true);
            return false;
        }
        // Status 0 with a network error means that no answer arrived. Both connections are
        // dropped, and the next pass connects the API one again.
        if (eErr == kNerErrKindNetwork && txn.m_nStatus == 0) {
            m_connection.Close(true);
            m_transfer.Close(true);
            // Before the file system counts as connected, a lost exchange is reported at once
            // instead of being waited out.
            if (!m_bConnected)
                return false;
            // The wait writes to sErr, so the failure's own text is kept here, both to hand to it
            // and to give back to a one-shot's caller.
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
                m_bGaveUp = true;
                return false;
            }
            if (!oneShot)
                continue;
            // The wait is over, but a one-shot is not repeated here. The caller gets the network
            // kind and the original text, and the repetition is up to it.
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
        // Has to come before the status tests: the search for cap_exceeded below looks in sErr,
        // and the word gets there from this reply.
        B2ErrorRecord error;
        {
            CNerStreamPtr stream;
            NerOpenStringReadStream(&txn.m_sRespBodyA, stream);
            DWORD rErr = 0;
            CStringW rText;
            if (!txn.m_sRespBodyA.IsEmpty() && B2ErrorReader(error, *stream, rErr, rText))
                sErr.AppendFormat(u": (%S) %s", error.m_sCode.GetString(), error.m_sMessage.GetString());
        }
        const uint32_t status = txn.m_nStatus;
        if (status == 401) {
            {
                KrTokenCache& cache = B2TokenCache();
                // The lock ends with this block, before the next pass, where GetAccessToken takes
                // it again and holds it through its own exchange.
                CNerLockGuard guard(&cache.m_cs);
                KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
                if (entry.m_sAccessToken.IsEmpty())
                    return false;
                // A token another request renewed since this one was sent stays for the next pass.
                if (entry.m_sAccessToken == token) {
                    entry.m_sAccessToken.Empty();
                    KrTokenCacheChanged(cache, m_sAccountKey);
                }
            }
            Message(3, u"Refresh AccessToken, after receiving Error 401");
            if (oneShot) {
                eErr = 12;
                return false;
            }
            ++authRetries;
            continue;
        }
        // A storage or usage cap does not go away by waiting, so it is reported as a full disk
        // without a retry.
        if ((status == 403 || status == 400) && sErr.Find(u"cap_exceeded") >= 0) {
            eErr = kNerErrKindDiskFull;
            return false;
        }
        // Too many requests, timeouts and server errors are worth a wait: 503 goes on below, while
        // 404 returns at once with its text.
        if (status != 429 && status != 408 && (status < 500 || status > 599))
            return false;
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            m_bGaveUp = true;
            return false;
        }
        if (oneShot) {
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
    }
}

// Fills m_buckets, the table FindBucket looks in, from a bucket listing's reply.
bool BackblazeFileSys::ReadBucketList(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr stream;
    NerOpenStringReadStream(&txn.m_sRespBodyA, stream);
    if (!B2BucketListReader(m_buckets, *stream, eErr, sErr)) {
        sErr.Insert(0, u"bad b2_list_buckets response: ");
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

// Looks the name up in lower case, first in the table and, if it is missing, once more after a
// fresh listing. A hit costs no request and is not checked with the service again. An empty name
// never matches, so it reads the listing and ends as not found.
bool BackblazeFileSys::FindBucket(const CStringW& sBucket, CStringA& sBucketId, DWORD& eErr, CStringW& sErr) {
    sBucketId.Empty();
    CStringW key = sBucket;
    key.MakeLower();
    B2BucketRecord rec;
    if (!key.IsEmpty() && m_buckets.Lookup(key, rec)) {
        sBucketId = rec.m_sBucketId;
        return true;
    }
    NerHttpTxn txn;
    PrepareCall(txn, "GET", "/b2api/v1/b2_list_buckets?accountId=" + NerUrlEscapeA(m_sAccountKey), CStringA());
    if (!B2Request(0, txn, eErr, sErr) || !ReadBucketList(txn, eErr, sErr))
        return false;
    if (!key.IsEmpty() && m_buckets.Lookup(key, rec)) {
        sBucketId = rec.m_sBucketId;
        return true;
    }
    return NerFail(eErr, sErr, kNerErrKindNotFound, u"bucket '" + sBucket + u"' not found");
}

// Collects one level of a bucket, page after page, into items. sPrefix returns the prefix asked
// for, which the names found begin with. If a later page fails, the items of the earlier pages are
// still in the list.
bool BackblazeFileSys::ListItems(const CStringW& sBucket, const CStringW& sPath, bool bExact,
                                 CNerList<NerFileInfo>& items, CStringW& sPrefix, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    if (sBucket.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"ListItems without a bucket", 0);
        sErr = u"ListItems(): will not list buckets";
        return false;
    }
    CStringA bucketId;
    if (!FindBucket(sBucket, bucketId, eErr, sErr))
        return false;
    sPrefix = sPath;
    // The slash turns a path into a folder: "2024" asks for what lies under "2024/". With bExact
    // the prefix stays "2024", which "2024b.txt" matches as well.
    if (!sPath.IsEmpty() && !bExact)
        sPrefix += u"/";
    CStringA quotedPrefix;
    // The quoted form brings its own quotation marks, which is why the body below adds none around
    // it.
    if (!B2QuoteJsonString(sPrefix, quotedPrefix, eErr, sErr))
        return false;
    CStringW next;
    for (int page = 0;; ++page) {
        CStringA body = "{ \"bucketId\": \"" + bucketId + "\"";
        if (!sPrefix.IsEmpty())
            body += ", \"prefix\": " + quotedPrefix;
        if (!next.IsEmpty()) {
            CStringA quotedNext;
            if (!B2QuoteJsonString(next, quotedNext, eErr, sErr))
                return false;
            body += ", \"startFileName\": " + quotedNext;
        }
        // The delimiter makes the service fold deeper names into folder entries, so the listing
        // stays on one level.
        body += ", \"delimiter\": \"/\" }";
        NerHttpTxn txn;
        PrepareCall(txn, "POST", "/b2api/v1/b2_list_file_names", body);
        B2FileNamesPage names;
        if (!RequestJson(
                0, txn, [&](CNerStream& s, DWORD& e, CStringW& t) { return B2FileListReader(names, s, e, t); },
                eErr, sErr))
            return false;
        // A service that names the page it just gave as the next one would never end the listing.
        if (!next.IsEmpty() && names.m_sNextFileName == next)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"b2_list_file_names: the listing does not advance");
        while (!names.m_items.IsEmpty())
            items.AddTail(names.m_items.RemoveHead());
        next = names.m_sNextFileName;
        if (next.IsEmpty())
            return true;
        // Asked between pages only; a listing that fits in one page returns before it gets here.
        if (m_pProgress != nullptr && (m_pProgress->CheckStop(eErr, sErr) ||
                                       !m_pProgress->OnProgress(items.GetCount(), 0, eErr, sErr)))
            return false;
    }
}

// Makes m_transfer ready for the host of sUrl and returns the path and query to request there. The
// same host and port are reused within the idle limit: 89 seconds after the noted activity still
// counts, 90 does not.
bool BackblazeFileSys::ConnectTransferHost(const CStringW& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr) {
    sPath.Empty();
    CStringA host;
    int port = 443;
    CStringW path;
    if (!B2HostAndPort(sUrl, host, port, path))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse URL");
    sPath = NerWideToUtf8(path);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (m_transfer.m_bConnected && m_transfer.m_sHostA == host && m_transfer.m_nPort == port &&
        now - m_tTransferActivity < kTransferIdleSec) {
        // The open connection may still point to the progress object of an earlier operation, so
        // it is given the current one.
        m_transfer.m_pProgress = m_pProgress;
        return true;
    }
    m_transfer.Close(true);
    NerHttpConnParams params;
    params.m_sHostA = host;
    params.m_nPort = port;
    params.m_bHttps = true;
    params.m_bUseWinInet = false;
    params.m_bUseProxy = m_Conn.m_bUseProxy;
    params.m_sTrustFile = m_connParams.m_sTrustFile;
    if (!m_transfer.Connect(params, m_pProgress, eErr, sErr))
        return false;
    m_tTransferActivity = now;
    return true;
}

} // namespace NER
