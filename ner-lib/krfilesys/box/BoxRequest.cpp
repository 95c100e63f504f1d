// The Box request routine, the account's tokens and the transfer connection.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <new>

#include "krfilesys/box/BoxFileSys.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-base.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

#include <memory>

namespace NER {

namespace {

// The counter goes up before it is tested with >=, so the 290th pass fails without sending and at
// most 289 attempts reach the server.
constexpr int kMaxAttempts = 290;
constexpr int kMaxAuthRetries = 2;
constexpr time_t kTransferKeepSeconds = 40;
// Heads the text of both failures that GetAccessToken reports with kind 2: no refresh token at
// hand, and a refresh that was refused.
constexpr const char16_t kRejected[] = u"Saved Tokens rejected, re-Browse with new OAuth: ";

// A transaction with body kind 2 or response mode 2 can't be replayed once begun. BoxRequest also
// leaves its handle open after sending, because the caller still has data to move through it.
bool IsResendable(const NerHttpTxn& txn) {
    return txn.m_nBodyKind != 2 && txn.m_nRespBodyMode != 2;
}

// The lock among programs around one account's refresh: Box rotates refresh tokens, so two
// programs refreshing with the same one would leave one of them refused. Held for the refresh
// and the save; a lock that cannot be had in time is logged and the refresh goes on without it.
class RefreshLock {
public:
    explicit RefreshLock(const CStringW& sCacheFile) {
        const CStringA path = NerWideToUtf8(sCacheFile) + ".refresh";
        // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
        // O_CLOEXEC keeps the descriptor out of executed programs, which would otherwise hold the
        // lock on after this object is gone.
        m_fd = ::open(path.GetString(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        // 300 tries with 100 ms between them give up after about 30 seconds. Trying without
        // blocking is what bounds the wait, as a plain flock could wait without end.
        for (int i = 0; i < 300; ++i) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_bHeld = true;
                return;
            }
            NerSleepMs(100);
        }
    }
    ~RefreshLock() {
        // Closing the descriptor releases the flock too. The lock file itself stays on disk for
        // the next refresh.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Held() const { return m_bHeld; }

private:
    int m_fd = -1;
    bool m_bHeld = false;
};

} // namespace

// One cache for the whole process, built on the first call. Its users here take m_cs before they
// touch an entry and hold it while they use the reference.
KrTokenCache& BoxTokenCache() {
    static KrTokenCache cache;
    return cache;
}

// Splits a service URL into scheme, host and port, dropping the path. The scheme is matched
// without regard to case, and any scheme but http and https is refused. The outputs may be partly
// written when it returns false.
bool BoxParseServiceUrl(const CStringW& sUrl, bool& bHttps, CStringA& sHost, int32_t& nPort) {
    CStringW rest;
    if (sUrl.Left(8).CompareNoCase(u"https://") == 0) {
        bHttps = true;
        rest = sUrl.Mid(8);
    } else if (sUrl.Left(7).CompareNoCase(u"http://") == 0) {
        bHttps = false;
        rest = sUrl.Mid(7);
    } else {
        return false;
    }
    const int slash = rest.FindChar(u'/');
    if (slash >= 0)
        rest = rest.Left(slash);
    const int colon = rest.ReverseFind(u':');
    nPort = bHttps ? 443 : 80;
    if (colon >= 0) {
        // Restarting from 0 makes a colon with no digits after it fail the final range test
        // instead of falling back to the default port. For ":8443" the value grows 8, 84, 844,
        // 8443.
        nPort = 0;
        for (int i = colon + 1; i < rest.GetLength(); ++i) {
            if (rest[i] < u'0' || rest[i] > u'9')
                return false;
            nPort = nPort * 10 + (rest[i] - u'0');
        }
        rest = rest.Left(colon);
    }
    sHost = NerWideToUtf8(rest);
    // IsAuthHost and ConnectTransfer compare hosts exactly, so the case is folded here once.
    sHost.MakeLower();
    return !sHost.IsEmpty() && nPort > 0 && nPort < 65536;
}

// Host and port must both match one of the two configured pairs. Only the argument is lowered, so
// m_sApiHost and m_sUploadHost have to be in lower case already.
bool BoxFileSys::IsAuthHost(const CStringA& sHost, int32_t nPort) const {
    CStringA host = sHost;
    host.MakeLower();
    return (host == m_sApiHost && nPort == m_nApiPort) || (host == m_sUploadHost && nPort == m_nUploadPort);
}

// Looks for a token in order of cost: the cache in memory, then the cache file under the lock
// among programs, then a refresh over the network. The cache's m_cs is held throughout, so other
// threads wait and then find the new token instead of refreshing again.
bool BoxFileSys::GetAccessToken(CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    KrTokenCache& cache = BoxTokenCache();
    CNerLockGuard lock(&cache.m_cs);
    // An empty path means the cache has not been loaded yet. A failed load is only reported,
    // because the refresh token of the connection can still serve.
    if (cache.m_sPath.IsEmpty()) {
        DWORD lErr = 0;
        CStringW lText;
        if (!LoadTokenCache(cache, kKrBoxTokenCacheFile, lErr, lText))
            Message(2, CStringW(u"Box: the token cache could not be read: ") + lText);
    }
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    if (!entry.m_sAccessToken.IsEmpty()) {
        sToken = entry.m_sAccessToken;
        return true;
    }
    // The cached refresh token goes first: after a rotation the one in the connection settings may
    // be out of date.
    CStringA refresh = entry.m_sRefreshToken.IsEmpty() ? m_Conn.m_sRefreshTokenA : entry.m_sRefreshToken;
    // Another program of the profile may have refreshed this account already: its tokens in the
    // file are the newest, and a new access token there serves without a refresh of our own.
    std::unique_ptr<RefreshLock> programs;
    if (!cache.m_sPath.IsEmpty()) {
        programs = std::make_unique<RefreshLock>(cache.m_sPath);
        if (!programs->Held())
            Message(2, u"Box: the token cache's refresh lock could not be had; refreshing without it");
        // The file is read into a cache of its own, so that the entries of other accounts in
        // memory are not replaced.
        KrTokenCache file;
        DWORD fErr = 0;
        CStringW fText;
        if (LoadTokenCache(file, kKrBoxTokenCacheFile, fErr, fText)) {
            const KrAccessRefreshToken& theirs = KrTokenCacheEntry(file, m_sAccountKey);
            // The file can still hold the token a 401 has just refused. Taking it back would earn
            // the same 401 again instead of leading to a refresh.
            if (!theirs.m_sAccessToken.IsEmpty() && theirs.m_sAccessToken != m_sRejectedToken) {
                entry = theirs;
                entry.m_sKey = m_sAccountKey;
                sToken = entry.m_sAccessToken;
                return true;
            }
            if (!theirs.m_sRefreshToken.IsEmpty())
                refresh = theirs.m_sRefreshToken;
        }
    }
    if (refresh.IsEmpty())
        return NerFail(eErr, sErr, 2, CStringW(kRejected) + u"No Refresh Token");
    NerHttpConnParams params;
    params.m_sUrl = KrServiceDefault(kKrBoxApiUrl) + u"/oauth2/token";
    params.m_bUseProxy = m_Conn.m_bUseProxy;
    params.m_bIgnoreCertErrors = m_Conn.m_bBadCerts;
    CStringA access, expires;
    BYTE invalid = 0;
    Message(3, u"Box: refreshing the access token");
    if (!KrOAuth2RequestToken(params, KrServiceDefaultA(kKrBoxClientId), KrServiceDefaultA(kKrBoxClientSecret),
                              CStringA(), CStringA(), refresh, access, expires, invalid, m_pProgress, eErr, sErr)) {
        // A refused grant needs a new consent; a network failure keeps its own kind.
        if (invalid != 0 || eErr != kNerErrKindNetwork) {
            // Only a refused grant, a general failure or bad data is turned into kind 2. Any other
            // kind passes through unchanged, so the caller can still tell it from a rejected
            // token.
            if (invalid != 0 || eErr == kNerErrKindGeneral || eErr == kNerErrKindBadData) {
                sErr.Insert(0, kRejected);
                eErr = 2;
            }
        }
        return false;
    }
    ++m_nRefreshes;
    entry.m_sKey = m_sAccountKey;
    entry.m_sAccessToken = access;
    // The variable handed to the request is what gets stored, in the entry and in the connection,
    // so a rotated refresh token replaces the spent one in both places.
    entry.m_sRefreshToken = refresh;
    KrTokenCacheChanged(cache, m_sAccountKey);
    m_Conn.m_sRefreshTokenA = refresh;
    DWORD sErrKind = 0;
    CStringW saveText;
    // A failed save does not fail the call, since the new token works from memory. This runs while
    // the lock among programs is still in scope, so a program that waited for it reads the new
    // tokens.
    if (!SaveTokenCache(cache, kKrBoxTokenCacheFile, sErrKind, saveText))
        Message(2, CStringW(u"Box: the token cache could not be saved: ") + saveText);
    Message(3, u"Box: the access token was refreshed");
    sToken = access;
    return true;
}

// Points the transfer connection at the host of sUrl and returns the rest as the request target.
// An open connection is kept when host, port and scheme are the same and it was used less than 40
// seconds ago.
bool BoxFileSys::ConnectTransfer(const CStringA& sUrl, CStringA& sPathAndQuery, DWORD& eErr, CStringW& sErr) {
    bool https = false;
    CStringA host;
    int32_t port = 0;
    const CStringW wide = NerUtf8ToWide(sUrl);
    if (!BoxParseServiceUrl(wide, https, host, port))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse URL");
    const int scheme = sUrl.Find("://");
    // The search starts behind the "://", so the slashes of the scheme are not taken for the path.
    // With host/a?b=1 after the scheme the target is "/a?b=1"; without a slash it is "/".
    const int slash = sUrl.FindChar('/', scheme + 3);
    sPathAndQuery = slash < 0 ? CStringA("/") : sUrl.Mid(slash);
    const bool same = m_transferParams.m_sHostA == host && m_transferParams.m_nPort == port &&
                      m_transferParams.m_bHttps == https && m_tTransferUsed != 0 &&
                      Now() - m_tTransferUsed < kTransferKeepSeconds;
    if (same)
        return true;
    m_transfer.Close(true);
    m_transfer.Reset();
    m_transferParams = NerHttpConnParams();
    m_transferParams.m_sHostA = host;
    m_transferParams.m_nPort = port;
    m_transferParams.m_bHttps = https;
    // Certificate, proxy and timeout settings follow the main connection, so a transfer to another
    // host obeys the same rules as the API calls.
    m_transferParams.m_bIgnoreCertErrors = m_connParams.m_bIgnoreCertErrors;
    m_transferParams.m_sTrustFile = m_connParams.m_sTrustFile;
    m_transferParams.m_bUseProxy = m_connParams.m_bUseProxy;
    m_transferParams.m_nRecvTimeout = m_connParams.m_nRecvTimeout;
    m_transfer.m_pProgress = m_pProgress;
    m_transfer.m_sock.SetProgress(m_pProgress);
    if (!m_transfer.Connect(m_transferParams, m_pProgress, eErr, sErr))
        return false;
    m_tTransferUsed = Now();
    return true;
}

// Sends one transaction, repeating it after an expired token, a network failure or a busy server
// where that is possible. It returns true for status 200 to 399, or once a body of kind 2 can be
// streamed. The token cache lock must not be needed by another step while a retry waits, so it is
// taken only briefly here.
bool BoxFileSys::BoxRequest(BYTE nFlags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const bool onTransfer = (nFlags & kBoxOnTransfer) != 0;
    NerHttpConnection& conn = onTransfer ? m_transfer : m_connection;
    CNerInternetHandle& handle = onTransfer ? m_hTransfer : m_hRequest;
    const CStringA host = onTransfer ? m_transferParams.m_sHostA : m_connParams.m_sHostA;
    const int32_t port = onTransfer ? m_transferParams.m_nPort : m_connParams.m_nPort;
    // The bearer token is for the service's own hosts: a host a redirect named gets none.
    const bool sendToken = IsAuthHost(host, port);
    const bool resendable = IsResendable(txn);
    const CStringA baseHeaders = txn.m_sReqHeadersA;
    // Redirects are not followed here: a 3xx status counts as success below and goes back to the
    // caller.
    txn.m_bFollowRedirects = false;
    if (resendable)
        BeginOperation();
    int authRetries = 0;
    for (int attempt = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (++attempt >= kMaxAttempts) {
            sErr += u"; BoxRequest: too many retries";
            return false;
        }
        CStringA token;
        // Each pass starts from the caller's own headers, otherwise a retry would carry a second
        // Authorization and Host line. They are put back after the send as well, so the token does
        // not stay in the transaction.
        txn.m_sReqHeadersA = baseHeaders;
        if (sendToken) {
            if (!GetAccessToken(token, eErr, sErr))
                return false;
            txn.m_sReqHeadersA += "Authorization: Bearer " + token + "\r\n";
        }
        CStringA hostHeader = host;
        // The port is named only when it is not the default of the scheme: 443 is left out for
        // https, while 8443 gives ":8443".
        if (port != ((onTransfer ? m_transferParams.m_bHttps : m_connParams.m_bHttps) ? 443 : 80))
            hostHeader.AppendFormat(":%d", port);
        txn.m_sReqHeadersA += "Host: " + hostHeader + "\r\n";
        txn.m_bStdHeaders = false;
        if (resendable)
            handle.Close();
        eErr = 0;
        sErr.Empty();
        bool ok = txn.m_nBodyKind == 2 ? conn.SendRequest(handle, txn, eErr, sErr)
                                       : conn.SendRecv(handle, txn, eErr, sErr);
        txn.m_sReqHeadersA = baseHeaders;
        if (resendable)
            handle.Close();
        const uint32_t status = txn.m_nStatus;
        // With body kind 2 there is no final status to judge yet. For the others a bad status
        // becomes a bad-data error, which the branches below refine.
        if (ok && txn.m_nBodyKind != 2 && (status < 200 || status > 399)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(), static_cast<int>(status));
        }
        if (ok) {
            m_retry.ReportRecovered();
            if (onTransfer)
                m_tTransferUsed = Now();
            // A streamed body's answer comes later: a refusal then names this token.
            if (txn.m_nBodyKind == 2)
                m_sStreamToken = token;
            return true;
        }
        // Checked only after a failure. Both connections are closed, since the unread rest of a
        // body would otherwise stand before the next reply.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            m_connection.Close(true);
            m_transfer.Close(true);
            eErr = kNerErrKindBadData;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            return false;
        }
        if (eErr == 5 || eErr == 10 || eErr == 11 || eErr == 13 || eErr == 14) {
            m_connection.Close(true);
            m_transfer.Close(true);
            return false;
        }
        if (eErr == kNerErrKindNetwork) {
            m_connection.Close(true);
            m_transfer.Close(true);
            if (!m_bReconnect || !resendable)
                return false;
            // The text is copied because WaitBeforeRetry also receives sErr as its output.
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr))
                return false;
            continue;
        }
        BoxError error;
        DWORD rErr = 0;
        CStringW rText;
        // The body is parsed with error variables of its own, so a reply that is not a Box error
        // object leaves the first error as it was.
        const bool isError = !txn.m_sRespBodyA.IsEmpty() && BoxReadErrorText(txn.m_sRespBodyA, error, rErr, rText);
        if (isError) {
            sErr += u"; Box says: ";
            sErr += NerUtf8ToWide(error.m_sCode);
            if (!error.m_sMessage.IsEmpty())
                sErr += u": " + error.m_sMessage;
        }
        if (status == 401 && sendToken) {
            {
                // The inner block gives the lock up before the loop goes round, where
                // GetAccessToken takes it again.
                KrTokenCache& cache = BoxTokenCache();
                CNerLockGuard lock(&cache.m_cs);
                KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
                if (entry.m_sAccessToken.IsEmpty())
                    return false;
                // Another instance may have refreshed meanwhile: only the token sent is dropped.
                if (entry.m_sAccessToken == token) {
                    m_sRejectedToken = token;
                    entry.m_sAccessToken.Empty();
                    KrTokenCacheChanged(cache, m_sAccountKey);
                }
            }
            // The token is already dropped, so a later request gets a new one, but this body can't
            // be sent again. Kind 12 sets the case apart from an ordinary failure.
            if (!resendable) {
                eErr = 12;
                return false;
            }
            // Two repeats are allowed, so the third 401 within one call ends it. Waits for other
            // reasons in between do not reset the count.
            if (++authRetries > kMaxAuthRetries) {
                sErr += u"; BoxRequest: too many auth retries";
                return false;
            }
            continue;
        }
        if (status == 403 && error.m_sCode == "storage_limit_exceeded")
            return NerFail(eErr, sErr, kNerErrKindDiskFull, u"Not enough disk space on your Box.com");
        if (status == 429 || (status >= 500 && status <= 599)) {
            // kBoxNoBusyWait gives up on 429 and 5xx alike; kBoxNo5xxWait gives up on 5xx only and
            // still waits out a 429.
            if ((nFlags & kBoxNoBusyWait) != 0 || ((nFlags & kBoxNo5xxWait) != 0 && status != 429))
                return false;
            if (!resendable) {
                eErr = kNerErrKindNetwork;
                return false;
            }
            int64_t after = 0;
            DWORD hErr = 0;
            CStringW hText;
            // The server's wish can only lengthen the wait: with 10 seconds planned, 60 is taken
            // and 5 is not. A value over 300 is ignored, not cut down to 300.
            if (txn.GetRespHeaderInt64("retry-after", after, hErr, hText) && after > m_retry.m_nWaitSec && after <= 300)
                m_retry.m_nWaitSec = static_cast<int32_t>(after);
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr))
                return false;
            continue;
        }
        // Only the general bad-data kind is narrowed to not found; a more specific kind set
        // earlier stays.
        if (status == 404 && eErr == kNerErrKindBadData)
            eErr = kNerErrKindNotFound;
        return false;
    }
}

} // namespace NER
