// The msdrive:// request routine, its access tokens from the shared token cache, the second
// connection for the service's absolute URLs, and the request texts.
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "portable/formats/ner-json2.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Sends one HTTP transaction to the service and repeats it until it succeeds, fails for good or
// runs out of tries. Before each send, OneDriveRequest asks GetAccessToken for the account's
// token, which comes from the process-wide cache or, when the entry holds none, from a refresh at
// the address OneDriveEndpoints picks for the service URL. A 401 empties the cached token, so the
// next pass of the loop refreshes it. ConnectToUrl readies m_transferConn for an absolute URL, and
// a request flagged kOdSecondConn goes over that connection instead of m_connection.
constexpr int kMaxAttempts = 290;
// Counts 401 replies within one call of OneDriveRequest. The first and second lead to another
// send, the third brings authRetries to 3 and the loop ends before a fourth.
constexpr int kMaxAuthRetries = 3;
constexpr int64_t kTransferConnReuseSec = 10;
constexpr int kTransferRecvBuffer = 8 << 20;

// Held for a scope.
class CacheLock {
public:
    explicit CacheLock(KrTokenCache& cache) : m_cache(cache) { m_cache.m_cs.Lock(); }
    ~CacheLock() { m_cache.m_cs.Unlock(); }
    // A copy would release m_cs a second time when it went out of scope, so copying is ruled out.
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    KrTokenCache& m_cache;
};

// Tells whether a transaction can be sent again from the top. The two excluded kinds get one send
// per call, and the caller has to start them afresh after a failure.
bool IsResendable(const NerHttpTxn& txn) {
    return txn.m_nBodyKind != 2 && txn.m_nRespBodyMode != 2;
}

// The whole seconds of a Retry-After header; 0 when it has none or a date.
int RetryAfterSeconds(const NerHttpTxn& txn) {
    const CStringA value = txn.GetRespHeader("retry-after");
    if (value.IsEmpty())
        return 0;
    // One character outside 0 to 9 rejects the whole value, which covers the date form and a minus
    // sign. "120" gives 120.
    for (int i = 0; i < value.GetLength(); ++i)
        if (value[i] < '0' || value[i] > '9')
            return 0;
    // The cap is applied while the value is still a long: "7200" becomes 3600, and a number too
    // big for strtol comes back as LONG_MAX and is cut to 3600 as well, so the cast to int cannot
    // overflow.
    return static_cast<int>(std::min<long>(std::strtol(value.GetString(), nullptr, 10), 3600));
}

} // namespace

// One cache for the whole process, handed out by reference and without locking. Callers hold its
// m_cs for as long as they use the cache or an entry taken from it.
KrTokenCache& OneDriveTokenCache() {
    static KrTokenCache cache;
    return cache;
}

CStringW OneDriveServiceUrl(const char16_t* pszHostSetting, const char16_t* pszPath) {
    return u"https://" + KrServiceDefault(pszHostSetting) + pszPath;
}

void OneDriveEndpoints(const CStringW& sServiceUrl, CStringW& sAuthorizeUrl, CStringW& sTokenUrl,
                       CStringW& sClientId, CStringW& sClientSecret, CStringW& sScope) {
    if (sServiceUrl.IsEmpty())
        NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"!sEndpointUrl.IsEmpty()", 1);
    const CStringW personal = KrServiceDefault(kKrOneDrivePersonalHost);
    // The host is looked for anywhere in the URL. The emptiness test comes first because a search
    // for empty text could match any URL and send business accounts to the personal sign-in.
    if (!personal.IsEmpty() && sServiceUrl.Find(personal) >= 0) {
        sAuthorizeUrl = OneDriveServiceUrl(kKrMsAccountHost, u"/oauth20_authorize.srf");
        sTokenUrl = OneDriveServiceUrl(kKrMsAccountHost, u"/oauth20_token.srf");
        sClientId = KrServiceDefault(kKrMsAccountClientId);
        sClientSecret = KrServiceDefault(kKrMsAccountClientSecret);
        // Already percent-encoded, so it goes into a query string as it stands; encoding it again
        // would turn %20 into %2520.
        sScope = u"wl.offline_access%20wl.skydrive_update";
        return;
    }
    sAuthorizeUrl = OneDriveServiceUrl(kKrMsAadV1Host, u"/common/oauth2/authorize");
    sTokenUrl = OneDriveServiceUrl(kKrMsAadV1Host, u"/common/oauth2/token");
    sClientId = KrServiceDefault(kKrMsAadV1ClientId);
    sClientSecret = KrServiceDefault(kKrMsAadV1ClientSecret);
    // This branch uses no scope. The sign-in names the service with a resource parameter instead
    // and leaves the scope out when it is empty.
    sScope.Empty();
}

bool OneDriveJsonQuote(const CStringW& sText, CStringA& sOut, DWORD& eErr, CStringW& sErr) {
    sOut.Empty();
    CNerStreamPtr s;
    NerOpenStringWriteStream(&sOut, s);
    // The stream writes straight into sOut, surrounding quotes included, so the result can be
    // placed in a JSON body without adding any.
    return s->JsonWriteStringW(sText.GetString(), sText.GetLength(), '"', JsonFlagUtf8, eErr, sErr);
}

bool OneDriveEscapePath(const CStringW& sText, CStringA& sOut, DWORD& eErr, CStringW& sErr) {
    if (sText.FindChar(u'#') >= 0 || sText.FindChar(u'%') >= 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"TeamSites file/folder names cannot contain any of the following characters: #%";
        return false;
    }
    sOut = NerUrlEscapeEx(true, sText);
    // An apostrophe left by the escaping is doubled, as a quoted OData string needs: it's becomes
    // it''s. Without this the name would end the literal early.
    sOut.Replace("'", "''");
    return true;
}

bool OneDriveV2FileSys::GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    KrTokenCache& cache = OneDriveTokenCache();
    // Held through the refresh request too. Threads that need the same token wait here and then
    // find the new one in the entry, instead of each spending the refresh token.
    CacheLock lock(cache);
    // An empty m_sPath marks a cache not loaded yet. A failed load is only logged, since the
    // refresh token of the connection record can still serve below.
    if (cache.m_sPath.IsEmpty()) {
        DWORD eLoad = 0;
        CStringW sLoad;
        if (!LoadTokenCache(cache, kKrOneDriveTokenCacheFile, eLoad, sLoad))
            NerMainLog().Printf(u"OneDriveV2FileSys::GetAccessToken: Load err=%s\n", sLoad);
    }
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    entry.m_sKey = m_sAccountKey;
    if (!bForce && !entry.m_sAccessToken.IsEmpty()) {
        sToken = entry.m_sAccessToken;
        return true;
    }
    if (entry.m_sRefreshToken.IsEmpty())
        entry.m_sRefreshToken = m_Conn.m_sRefreshTokenA;
    if (entry.m_sRefreshToken.IsEmpty()) {
        eErr = 2;
        sErr = u"Saved Tokens rejected, re-Browse with new OAuth: No Refresh Token";
        return false;
    }
    NerMainLog().Printf(u"OneDriveV2FileSys::GetAccessToken: BEFORE: refreshing the token of %S\n",
                        m_sAccountKey);
    CStringW authorizeUrl, tokenUrl, clientId, clientSecret, scope;
    OneDriveEndpoints(m_Conn.m_sUrl, authorizeUrl, tokenUrl, clientId, clientSecret, scope);
    NerHttpConnParams params;
    params.m_sUrl = tokenUrl;
    params.m_bUseProxy = m_Conn.m_bUseProxy;
    // A copy, because the call both reads and may replace it. The entry keeps its old refresh
    // token when the request fails or the reply brings no new one.
    CStringA refresh = entry.m_sRefreshToken;
    CStringA access, expires;
    BYTE invalidGrant = 0;
    if (!KrOAuth2RequestToken(params, NerWideToUtf8(clientId), NerWideToUtf8(clientSecret),
                              KrServiceDefaultA(kKrMsRedirectPage), CStringA(), refresh, access, expires,
                              invalidGrant, m_pProgress, eErr, sErr)) {
        if (invalidGrant != 0) {
            sErr = u"Saved Tokens rejected, re-Browse with new OAuth: " + sErr;
            eErr = 2;
        }
        return false;
    }
    entry.m_sAccessToken = access;
    if (!refresh.IsEmpty())
        entry.m_sRefreshToken = refresh;
    KrTokenCacheChanged(cache, m_sAccountKey);
    sToken = access;
    DWORD eSave = 0;
    CStringW sSave;
    // A failed save does not fail the call: the token is already in the entry and in sToken, so
    // the request can go ahead.
    if (!SaveTokenCache(cache, kKrOneDriveTokenCacheFile, eSave, sSave))
        NerMainLog().Printf(u"OneDriveV2FileSys::GetAccessToken: Save err=%s\n", sSave);
    NerMainLog().Printf(u"OneDriveV2FileSys::GetAccessToken: AFTER: new token for %S\n", m_sAccountKey);
    return true;
}

bool OneDriveV2FileSys::ConnectToUrl(const CStringW& sUrl, CStringA& sPath, bool& bHasQuery, DWORD& eErr,
                                     CStringW& sErr) {
    sPath.Empty();
    bHasQuery = false;
    CNerUrl url;
    if (!url.Parse(sUrl.GetString()) || url.GetHostNameLength() == 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"failed to parse URL";
        return false;
    }
    sPath = NerWideToUtf8(url.GetPathAndExtra());
    if (sPath.IsEmpty())
        sPath = "/";
    bHasQuery = url.GetExtraInfoLength() > 0;
    const CStringA host = NerWideToUtf8(CStringW(url.GetHostName()));
    // TLS whatever the URL says; the port only when the URL names one of its own.
    int32_t port = 443;
    {
        const int hostEnd = sUrl.Find(url.GetHostName()) + static_cast<int>(url.GetHostNameLength());
        if (hostEnd > 0 && hostEnd < sUrl.GetLength() && sUrl[hostEnd] == u':')
            port = url.GetPort();
    }
    const int64_t now = m_retry.m_pClock->Now();
    // Reuse needs the same host, the same port and a recent stamp: one of 100 still passes at 109
    // but not at 110. The progress object is set again because the connection may still hold that
    // of an earlier caller.
    if (m_transferConn.m_bConnected && m_transferParams.m_sHostA == host &&
        m_transferParams.m_nPort == port && now - m_tTransferConnUsed < kTransferConnReuseSec) {
        m_transferConn.m_pProgress = m_pProgress;
        return true;
    }
    m_transferConn.Close(true);
    m_transferParams = NerHttpConnParams();
    m_transferParams.m_sHostA = host;
    m_transferParams.m_nPort = port;
    m_transferParams.m_bHttps = true;
    m_transferParams.m_bUseProxy = m_Conn.m_bUseProxy;
    m_transferParams.m_sUserId = m_Conn.m_sUserID;
    if (!m_transferConn.Connect(m_transferParams, m_pProgress, eErr, sErr))
        return false;
    // The transfers' connection carries whole files: a receive buffer of its own size lets the
    // service keep sending while a piece is written out (measured: the window the system grew on
    // its own halved a download's speed). Without it the system's buffer stays.
    ::setsockopt(m_transferConn.m_sock.GetHandle(), SOL_SOCKET, SO_RCVBUF, &kTransferRecvBuffer,
                 sizeof kTransferRecvBuffer);
    // The stamp is the time read before connecting, so the time spent on the connect counts
    // towards the reuse limit.
    m_tTransferConnUsed = now;
    return true;
}

bool OneDriveV2FileSys::OneDriveRequest(BYTE flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const bool second = (flags & kOdSecondConn) != 0;
    NerHttpConnection& conn = second ? m_transferConn : m_connection;
    CNerInternetHandle& handle = second ? m_hTransfer : m_hRequest;
    if (m_nDriveKind != kOdPersonal && txn.m_sReqHeadersA.Find("User-Agent") < 0)
        txn.m_sReqHeadersA += "User-Agent: ISV|NerinSystems|Korvelan/10.8.3.3\r\n";
    // A redirect names a host of the service's choosing: it is answered, never followed.
    txn.m_bFollowRedirects = false;
    const bool resendable = IsResendable(txn);
    if (resendable)
        BeginOperation();
    int attempts = 0;
    int authRetries = 0;
    for (;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        // Counted before the send, so at most 289 sends happen. sErr still holds the text of the
        // last failure and the reason is added to its end.
        if (++attempts >= kMaxAttempts || authRetries >= kMaxAuthRetries) {
            sErr += attempts >= kMaxAttempts ? u"; OneDriveRequest: too many retries"
                                             : u"; OneDriveRequest: too many auth retries";
            if (m_pProgress != nullptr)
                Message(2, sErr);
            return false;
        }
        CStringA token;
        if (!GetAccessToken(false, token, eErr, sErr))
            return false;
        // A retry would otherwise carry the previous attempt's header next to the new one. The
        // removal runs with kOdNoBearer as well, so such a request goes out without a bearer
        // token.
        txn.m_reqHeaders.RemoveKey("authorization");
        if ((flags & kOdNoBearer) == 0)
            txn.m_reqHeaders.Add("Authorization", "Bearer " + token);
        m_connection.m_nAuthState = 9;
        conn.m_nAuthState = 9;
        eErr = 0;
        sErr.Empty();
        if (resendable)
            handle.Close();
        txn.m_nStatus = 0;
        const bool ok = conn.SendRecv(handle, txn, eErr, sErr);
        m_nLastStatus = txn.m_nStatus;
        // For a request that is not resendable the handle is left as SendRecv left it, as the
        // caller may still have data to move through it.
        if (resendable)
            handle.Close();
        if (ok) {
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            return true;
        }
        // A reply that does not fit in memory is the service's fault, not a lost connection.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            conn.Close(true);
            return false;
        }
        if (txn.m_nStatus == 507) {
            eErr = kNerErrKindDiskFull;
            sErr = u"Not enough disk space on your OneDrive";
            return false;
        }
        DWORD stopErr = 0;
        CStringW stopText;
        // The stop check writes to its own variables, so the error of the send stays in eErr and
        // sErr for the caller.
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) ||
            NerIsFatalCopyError(eErr)) {
            m_connection.Close(true);
            m_transferConn.Close(true);
            return false;
        }
        // Status 0 means no reply came. A network error after a status line goes on to the status
        // tests below.
        if (eErr == kNerErrKindNetwork && txn.m_nStatus == 0) {
            if (!m_bReconnect || (flags & kOdNoResend) != 0)
                return false;
            m_connection.Close(true);
            m_transferConn.Close(true);
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
                m_bConnectionLost = true;
                return false;
            }
            if (resendable)
                continue;
            // The wait is done, but this request cannot be repeated here. The wait may have
            // changed eErr and sErr, so the network error is put back for the caller to start
            // again on a fresh connection.
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
        if (txn.m_nStatus != 304 && !txn.m_sRespBodyA.IsEmpty()) {
            OneDriveError reply;
            // A copy for the stream to read from, which leaves the reply body whole for the
            // EditConflict search further down.
            CStringA body = txn.m_sRespBodyA;
            CNerStreamPtr s;
            NerOpenStringReadStream(&body, s);
            DWORD eRead = 0;
            CStringW sRead;
            if (OneDriveErrorReader(reply, *s, eRead, sRead)) {
                if (!reply.code.IsEmpty())
                    sErr.AppendFormat(u" (%s)", reply.code.GetString());
                if (!reply.message.IsEmpty())
                    sErr.AppendFormat(u" %s", reply.message.GetString());
            }
        }
        const uint32_t status = txn.m_nStatus;
        if (status == 401) {
            KrTokenCache& cache = OneDriveTokenCache();
            {
                CacheLock lock(cache);
                KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
                if (entry.m_sAccessToken.IsEmpty())
                    return false;
                // Emptying the entry is what makes the next GetAccessToken(false, ...) refresh.
                // The refresh token stays, and a request that cannot be resent leaves the refresh
                // to the caller's next one.
                entry.m_sAccessToken.Empty();
                if (m_pProgress != nullptr)
                    Message(3, u"Refresh AccessToken, after receving Error 401");
            }
            if (!resendable) {
                eErr = 12;
                return false;
            }
            ++authRetries;
            continue;
        }
        // Has to come before the retry tests: with kOd5xxFinal a 503 is returned at once, without
        // the flag it is waited out and sent again.
        if (((flags & kOd5xxFinal) != 0 && status >= 500 && status <= 599) ||
            ((flags & kOd500Final) != 0 && status == 500))
            return false;
        // A 409 is retried only when its body names EditConflict; other conflicts are an answer
        // for the caller.
        const bool editConflict = status == 409 && txn.m_sRespBodyA.Find("EditConflict") >= 0;
        if (!editConflict && status != 429 && status != 503)
            return false;
        if (status == 429) {
            const int asked = RetryAfterSeconds(txn);
            // Both values are only ever raised here. From lower settings, a Retry-After of 45
            // gives a wait of 45 and a ceiling of 120, one of 600 gives 600 for both, and none
            // gives 15 and 120.
            m_retry.m_nWaitSec = std::max({m_retry.m_nWaitSec, 15, asked});
            m_retry.m_nMaxWaitSec = std::max({m_retry.m_nMaxWaitSec, 120, asked});
            sErr = u"Rate Limit, Throttled by Microsoft: " + sErr;
        }
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
        if (!resendable) {
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
    }
}

} // namespace NER
