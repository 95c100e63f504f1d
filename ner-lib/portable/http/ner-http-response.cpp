// Completing a transaction over the own socket: the response head (a 100 before the real
// response is passed over), the body into memory unless the caller reads it, the
// x-ner-content-md5 check, the gzip decoding, the close a response asks for, the cookies it sets,
// and what the status means: the Basic and Digest dialogues with servers and the Basic one with
// proxies, redirects, a forced switch to TLS, a server asking for a retry, and the error kinds.
//
// A redirect to another origin (host, port or scheme) carries nothing that proved who the user
// is to the first one: the authentication state and the Passport line start afresh, the caller's
// own Authorization and Cookie lines are dropped, and a host-only cookie stays with its origin.
// From https to http it is refused while credentials are set, and schemes other than http and
// https are never followed.
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-curl.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-gzip.h"
#include "portable/http/ner-http-head.h"
#include "portable/http/ner-http-site.h"
#include "portable/net/ner-ntlm.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

bool IsSuccess(uint32_t status) {
    return status >= 200 && status <= 299;
}

bool HasNoBody(uint32_t status) {
    return status == 0 || (status >= 100 && status <= 199) || status == 204 || status == 304;
}

CStringW ServerSays(const NerHttpTxn& txn) {
    CStringW text;
    text.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA, static_cast<int>(txn.m_nStatus));
    return text;
}

// The challenges of a 401 or 407; a value that does not parse extends the text so far (sErr) by
// the tag and the parser's text, with the parser's kind.
bool ParseChallenge(const CStringA& sHeader, NerHttpAuthSchemes& schemes, int32_t& nKind,
                    const char16_t* pszTag, DWORD& eErr, CStringW& sErr) {
    DWORD eParse = 0;
    CStringW sParse;
    if (NerHttpParseAuthHeader(sHeader, schemes, nKind, false, eParse, sParse))
        return true;
    return NerFail(eErr, sErr, eParse, sErr + pszTag + sParse);
}

// Drops every line of that lower-case header name from the caller's header text.
void DropHeaderLines(CStringA& sLines, const char* pszLowerName) {
    CStringA kept;
    int start = 0;
    const CStringA prefix = CStringA(pszLowerName) + ":";
    while (start < sLines.GetLength()) {
        int end = sLines.Find("\r\n", start);
        end = end < 0 ? sLines.GetLength() : end + 2;
        const CStringA line = sLines.Mid(start, end - start);
        if (!NerStartsWithNoCaseA(line, prefix))
            kept += line;
        start = end;
    }
    sLines = kept;
}

bool HasHeaderLine(const CStringA& sLines, const char* pszLowerName) {
    const CStringA prefix = CStringA(pszLowerName) + ":";
    if (NerStartsWithNoCaseA(sLines, prefix))
        return true;
    CStringA lower = sLines;
    lower.MakeLower();
    return lower.Find("\r\n" + prefix) >= 0;
}

} // namespace

bool NerHttpConnection::FinishTxn(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                                  CStringW& sErr) {
    if (!EndBodySend(hRequest, txn, eErr, sErr))
        return false;
    txn.m_n64RecvBodyLen = -1;
    txn.m_bRespBodyDone = false;
    txn.m_sRespBodyA.Empty();
    if (m_bUseWinInet)
        return NerCurlFinishTxn(*this, hRequest, txn, eErr, sErr);
    for (;;) {
        if (!ReceiveResponse(txn, eErr, sErr))
            return false;
        if (!txn.m_bCheckStatus || IsSuccess(txn.m_nStatus) || txn.m_nStatus == 304) {
            m_bConnected = true;
            return true;
        }
        // An interim answer to "Expect: 100-continue": the real response follows.
        if (txn.m_nStatus != 100)
            return HandleStatus(txn, eErr, sErr);
    }
}

bool NerHttpConnection::ReceiveResponse(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    m_n64ChunkLeft = 0;
    // Each head starts its body afresh: an interim 100 has none, the response after it has one.
    txn.m_bRespBodyDone = false;
    txn.m_sRespBodyA.Empty();
    const bool headOk =
        m_sock.RecvResponseHead(txn.m_n64RecvBodyLen, txn.m_respHeaders, txn.m_respCookies.m_setCookieLines,
                                txn.m_nStatus, txn.m_sStatusTextA, m_bCloseAfterResponse, eErr, sErr);
    txn.m_n64RecvBodyDone = 0;
    if (txn.m_n64RecvBodyLen == -1 && HasNoBody(txn.m_nStatus)) {
        txn.m_n64RecvBodyLen = 0;
        txn.m_bRespBodyDone = true;
    }
    if (txn.m_sVerbA == "HEAD")
        txn.m_bRespBodyDone = true;
    if (txn.m_bReadToEnd && !m_bCloseAfterResponse && txn.m_n64RecvBodyLen == -1)
        m_bCloseAfterResponse = true;
    txn.m_sServerA = txn.GetRespHeader("server");
    if (!headOk) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        // Whatever a malformed head held, the rest of it and its body are unknown: the
        // connection cannot carry another request.
        Close(true);
        txn.m_bRespBodyDone = true;
        return false;
    }

    const bool inMemory = txn.m_nRespBodyMode == 0 || !IsSuccess(txn.m_nStatus);
    if (inMemory && !txn.m_bRespBodyDone) {
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            CStringW text;
            if (IsSuccess(txn.m_nStatus)) {
                text.Format(u"Response body is too long for memory, %lld bytes",
                            static_cast<long long>(txn.m_n64RecvBodyLen));
                Close(true);
                return NerFail(eErr, sErr, kNerErrKindGeneral, text);
            }
            text.Format(u"Error Response body is too long for memory, %lld bytes",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            sErr = text;
            if (m_pProgress != nullptr)
                m_pProgress->Message(3, text);
            txn.m_n64RecvBodyLen = 0;
            txn.m_bRespBodyDone = true;
            Close(true);
        } else if (txn.m_n64RecvBodyLen == -2 && NerHttpIsGzipBody(txn) &&
                   txn.GetRespHeader("x-ner-content-md5").IsEmpty()) {
            // A server that compresses as it sends sends chunks: each is inflated as it comes,
            // so the inflating overlaps the waiting. (A checksum is of the raw body, which is
            // then kept whole and inflated after.)
            txn.m_bRespBodyDone = true;
            if (!RecvInflatedChunks(txn, eErr, sErr))
                return false;
        } else {
            txn.m_bRespBodyDone = true;
            if (!m_sock.RecvWholeBody(txn.m_bReadToEnd, txn.m_n64RecvBodyLen, txn.m_sRespBodyA, eErr, sErr)) {
                txn.m_respHeaders.RemoveAll();
                txn.m_respCookies.m_setCookieLines.RemoveAll();
                sErr.Insert(0, u"Receiving body: ");
                return false;
            }
            txn.m_n64RecvBodyDone = txn.m_n64RecvBodyLen;
            const CStringA md5 = txn.GetRespHeader("x-ner-content-md5");
            if (!md5.IsEmpty() && !NerEqualNoCaseA(NerMd5Hex(txn.m_sRespBodyA), md5))
                return NerFail(
                    eErr, sErr, kNerErrKindNetwork,
                    u"Client Received from Server: Checksum of body does not match x-ner-content-md5 header");
            if (!NerHttpDecodeGzipBody(txn, eErr, sErr)) {
                // The decoder's own limit texts name the body already.
                if (!sErr.StartsWith(u"Cannot unzip response body: "))
                    sErr.Insert(0, u"Cannot unzip response body: ");
                return false;
            }
        }
    }
    if (m_bCloseAfterResponse && txn.m_nRespBodyMode != 2) {
        m_sock.Close(true);
        m_sock.Reset();
    }
    if (txn.m_nStatus != 401 && txn.m_nStatus != 403 && m_nAuthState == 4)
        m_nAuthState = 5;
    if (txn.m_nStatus != 407 && m_nProxyAuthState == 4)
        m_nProxyAuthState = 5;
    if (IsSuccess(txn.m_nStatus) && m_nAuthState == 7)
        m_nAuthState = 6;
    // Stale nonces are counted in a row: a server whose nonces expire now and then must not
    // wear a long-lived connection out.
    if (IsSuccess(txn.m_nStatus))
        m_nStaleNonceCount = 0;
    return !m_bUseCookies || TakeCookies(txn, eErr, sErr);
}

bool NerHttpConnection::RecvInflatedChunks(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    // The rest of the body is unread: the connection cannot carry another request. A body
    // that could not be received loses its head too, as in the whole-body path; one that
    // could not be inflated keeps it.
    auto fail = [&](const char16_t* pszPrefix) {
        m_sock.Close(true);
        m_sock.Reset();
        const bool received = CStringW(pszPrefix) != u"Receiving body: ";
        if (!received) {
            txn.m_respHeaders.RemoveAll();
            txn.m_respCookies.m_setCookieLines.RemoveAll();
        }
        if (!sErr.StartsWith(pszPrefix))
            sErr.Insert(0, pszPrefix);
        return false;
    };
    NerHttpGzipInflater inflater;
    if (!inflater.Start(64 << 10, eErr, sErr))
        return fail(u"Cannot unzip response body: ");
    int64_t total = 0;
    for (;;) {
        CStringA chunk;
        if (!NerHttpRecvChunk(m_sock, chunk, eErr, sErr))
            return fail(u"Receiving body: ");
        if (chunk.IsEmpty())
            break;
        total += chunk.GetLength();
        if (total > kNerHttpMaxMemoryBody) {
            sErr.Format(u"chunked body too long: %lld", static_cast<long long>(total));
            eErr = kNerErrKindGeneral;
            return fail(u"Receiving body: ");
        }
        if (!inflater.Feed(chunk.GetString(), chunk.GetLength(), eErr, sErr))
            return fail(u"Cannot unzip response body: ");
    }
    txn.m_n64RecvBodyLen = total;
    txn.m_n64RecvBodyDone = total;
    if (!inflater.Finish(txn.m_sRespBodyA, eErr, sErr)) {
        // The whole body was read: the connection stays usable, as after a whole-body decode.
        if (!sErr.StartsWith(u"Cannot unzip response body: "))
            sErr.Insert(0, u"Cannot unzip response body: ");
        return false;
    }
    return true;
}

bool NerHttpConnection::TakeCookies(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    CStringA domain;
    txn.m_respCookies.ParseSetCookies(domain, m_sCurHostA, m_nCurPort);
    bool changed = false;
    m_cookies.MergeFrom(txn.m_respCookies, changed);
    if (!changed || !m_bSaveCookies || domain.IsEmpty())
        return true;
    const CStringW folder = NerHttpGetCookieFolder();
    if (folder.IsEmpty())
        return true;
    const CStringW site =
        NerGetUrlSiteName(u"http://" + NerUtf8ToWide(m_sCurHostA), true, false, false, false);
    if (site.IsEmpty())
        return true;
    if (!m_cookies.SaveToFile(folder + u"/" + site + u".txt", eErr, sErr)) {
        sErr.Insert(0, u"writing cookie: ");
        return false;
    }
    return true;
}

void NerHttpConnection::LoadSiteCookies() {
    if (!m_bSaveCookies || NerEqualNoCaseA(m_sCurHostA, m_sCookieHostA))
        return;
    const CStringW folder = NerHttpGetCookieFolder();
    if (folder.IsEmpty())
        return;
    m_sCookieHostA = m_sCurHostA;
    const CStringW site =
        NerGetUrlSiteName(u"http://" + NerUtf8ToWide(m_sCurHostA), true, false, false, false);
    if (site.IsEmpty())
        return;
    m_cookies.m_cookies.RemoveAll();
    DWORD eLoad = 0;
    CStringW sLoad;
    // A missing or unreadable file is a site without cookies yet.
    m_cookies.LoadFromFile(folder + u"/" + site + u".txt", eLoad, sLoad);
    m_cookies.SetOrigin(m_sCurHostA, m_nCurPort);
}

bool NerHttpConnection::HandleStatus(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const uint32_t status = txn.m_nStatus;
    const bool viaProxy = m_bUseProxy || m_bInTunnelRequest;
    auto repeat = [&](const CStringW& text) { return NerFail(eErr, sErr, kNerErrKindRepeatExchange, text); };
    if (status == 401 || status == 403) {
        sErr = ServerSays(txn);
        if (m_nAuthState == 9 || m_nAuthState == 10)
            return NerFail(eErr, sErr, kNerErrKindBadData, sErr);
        if (status == 401) {
            CStringA prompt = txn.GetRespHeader("x-ner-auth-alt-otp");
            if (prompt.IsEmpty())
                prompt = txn.GetRespHeader("otp-prompt");
            if (!prompt.IsEmpty())
                return NerFail(eErr, sErr, kNerErrKindOneTimePassword, NerUtf8ToWide(prompt));
        }
        return OnServerChallenge(txn, eErr, sErr);
    }
    if (status == 407)
        return OnProxyChallenge(txn, eErr, sErr);
    if (status == 301 || status == 302 || status == 303 || status == 305 || status == 307) {
        if (!txn.m_bFollowRedirects) {
            m_bConnected = true;
            return true;
        }
        return FollowRedirect(txn, eErr, sErr);
    }
    if (status == 426 && !m_bCurHttps) {
        m_bHttps = true;
        m_bCurHttps = true;
        Disconnect();
        return repeat(u"[Forcing SSL]");
    }
    if (status == 503) {
        if (viaProxy)
            return NerFail(eErr, sErr, kNerErrKindNetwork,
                           u"Proxy reported Connection error: " + CStringW(txn.m_sStatusTextA));
        if (!txn.GetRespHeader("retry-after").IsEmpty()) {
            // However long the server asks for, a short pause: the attempts are few.
            NerSleepSeconds(2);
            return repeat(u"Server wants retry: " + CStringW(txn.m_sStatusTextA));
        }
    } else if (status == 504) {
        if (viaProxy)
            return NerFail(eErr, sErr, kNerErrKindNetwork,
                           u"Proxy reported timeout: " + CStringW(txn.m_sStatusTextA));
    } else if (status == 507) {
        return NerFail(eErr, sErr, kNerErrKindDiskFull, ServerSays(txn));
    } else if (status == 404) {
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"Not Found by server");
    }
    return NerFail(eErr, sErr, kNerErrKindBadData, ServerSays(txn));
}

// A 401 or 403 with the "Server says" text in sErr: the next step of the server's dialogue.
bool NerHttpConnection::OnServerChallenge(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    auto repeat = [&](const char16_t* pszStep) {
        return NerFail(eErr, sErr, kNerErrKindRepeatExchange, CStringW(pszStep) + sErr);
    };
    auto refuse = [&](const CStringW& text) {
        m_nAuthState = 0;
        return NerFail(eErr, sErr, kNerErrKindServerAuth, text);
    };
    const CStringA header = txn.GetRespHeader("www-authenticate");
    if (header.IsEmpty()) {
        m_nAuthState = 0;
        return NerFail(eErr, sErr, kNerErrKindBadData, sErr);
    }
    NerHttpAuthSchemes schemes;
    int32_t kind = 0;
    if (!ParseChallenge(header, schemes, kind, u"; auth: ", eErr, sErr)) {
        m_nAuthState = 0;
        return false;
    }
    // The host, and the server's own name when it gives one.
    CStringW who = NerUtf8ToWide(m_sCurHostA);
    if (!txn.m_sServerA.IsEmpty())
        who += u" (" + NerUtf8ToWide(txn.m_sServerA) + u")";
    switch (kind) {
    case kNerHttpAuthBasic:
        if (m_nAuthState == 1)
            return refuse(u"Incorrect Basic auth UserID or Password: " + sErr);
        Log(3, u"Basic authentication requested by server " + who);
        m_nAuthState = 1;
        return repeat(u"[requesting Basic auth]: ");
    case kNerHttpAuthDigest: {
        bool stale = false;
        if (!m_digest.OnChallenge(schemes, m_sUserId, m_sPasswd, stale, eErr, sErr)) {
            m_nAuthState = 0;
            return false;
        }
        if (m_nAuthState == 2) {
            if (!stale)
                return refuse(u"Incorrect Digest auth UserID or Password: " + sErr);
            if (++m_nStaleNonceCount < 5)
                return repeat(u"[Digest auth stale nonce]: ");
            return refuse(u"Digest authentication failed due to everlasting nonce expiration");
        }
        Log(3, u"Digest authentication requested by server " + who);
        m_nAuthState = 2;
        return repeat(u"[requesting Digest auth]: ");
    }
    case kNerHttpAuthNtlm:
        switch (m_nAuthState) {
        case 0:
        case 1:
            Log(3, u"NTLM auth negotiation requested by server " + who);
            m_nAuthState = 3;
            return repeat(u"[requesting NTLM1 auth]: ");
        case 3: {
            CStringW sParse;
            if (!NerNtlmParseType2(m_ntlm, schemes, sParse))
                return refuse(sParse);
            Log(3, u"NTLM auth: " + m_ntlm.m_sTargetName);
            m_nAuthState = 4;
            return repeat(u"[requesting NTLM2 auth]: ");
        }
        case 4:
            m_nAuthState = 3;
            return NerFail(eErr, sErr, kNerErrKindServerAuth,
                           u"Incorrect NTLM Auth UserID or Password: " + sErr);
        case 5:
            Log(2, u"NTLM auth requested again");
            m_nAuthState = 3;
            return repeat(u"[requesting NTLM3 auth]: ");
        default: {
            CStringW text;
            text.Format(u"NTLM auth got into bad state %d, report to %s", m_nAuthState,
                        kNerHttpSupportContact);
            return refuse(text);
        }
        }
    case kNerHttpAuthPassport:
        return NerFail(eErr, sErr, kNerErrKindServerAuth,
                       u"Incorrect Windows Live/MS Passport UserID or Password");
    default:
        return refuse(u"Auth method not supported: " + NerUtf8ToWide(header) + u", Error: " + sErr);
    }
}

bool NerHttpConnection::OnProxyChallenge(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const CStringA header = txn.GetRespHeader("proxy-authenticate");
    if (header.IsEmpty()) {
        m_nProxyAuthState = 0;
        return NerFail(eErr, sErr, kNerErrKindBadData, ServerSays(txn));
    }
    NerHttpAuthSchemes schemes;
    int32_t kind = 0;
    sErr = ServerSays(txn);
    if (!ParseChallenge(header, schemes, kind, u"; proxy header: ", eErr, sErr)) {
        m_nProxyAuthState = 0;
        return false;
    }
    if (kind == kNerHttpAuthBasic) {
        if (m_nProxyAuthState == 1) {
            m_nProxyAuthState = 0;
            return NerFail(eErr, sErr, kNerErrKindProxyAuth,
                           u"Incorrect Proxy Basic Authentication Credentials");
        }
        if (m_bInTunnelRequest)
            Log(2, u"Basic authentication requested by HTTP proxy " + NerUtf8ToWide(m_sCurHostA));
        else
            Log(2, u"Basic authentication requested by Connect proxy " + NerUtf8ToWide(m_sProxyHostA));
        m_nProxyAuthState = 1;
        return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"[requesting Proxy Basic Auth]");
    }
    if (kind == kNerHttpAuthNtlm)
        return OnProxyNtlmChallenge(schemes, eErr, sErr);
    m_nProxyAuthState = 0;
    return NerFail(eErr, sErr, kNerErrKindProxyAuth,
                   u"Proxy Auth method not supported: " + NerUtf8ToWide(header));
}

bool NerHttpConnection::OnProxyNtlmChallenge(const NerHttpAuthSchemes& schemes, DWORD& eErr, CStringW& sErr) {
    auto repeat = [&](const char16_t* pszStep) {
        return NerFail(eErr, sErr, kNerErrKindRepeatExchange, pszStep);
    };
    const CStringW proxy = NerUtf8ToWide(m_sCurHostA);
    switch (m_nProxyAuthState) {
    case 0:
    case 1:
        Log(2, u"Proxy NTLM auth negotiation started by " + proxy);
        m_nProxyAuthState = 3;
        return repeat(u"NTLM Proxy Authentication rejected: go to NTLM-1");
    case 3: {
        CStringW sParse;
        if (!NerNtlmParseType2(m_ntlmProxy, schemes, sParse))
            return NerFail(eErr, sErr, kNerErrKindProxyAuth, sParse);
        Log(2, u"Proxy NTLM auth domain: " + m_ntlmProxy.m_sTargetName);
        m_nProxyAuthState = 4;
        return repeat(u"NTLM Proxy Authentication rejected: go from NTLM-1 to NTLM-2");
    }
    case 4:
        return NerFail(eErr, sErr, kNerErrKindProxyAuth,
                       u"Incorrect NTLM Proxy Authentication Credentials (NTLM-2)");
    case 5:
        Log(2, u"Proxy NTLM auth requested again");
        m_nProxyAuthState = 3;
        return repeat(u"NTLM Proxy Authentication: go from Authoirzed to NTLM-1");
    default: {
        CStringW text;
        text.Format(u"NTLM auth got into bad state %d, report to %s", m_nProxyAuthState,
                    kNerHttpSupportContact);
        m_nProxyAuthState = 0;
        return NerFail(eErr, sErr, kNerErrKindProxyAuth, text);
    }
    }
}

bool NerHttpConnection::FollowRedirect(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    // A Passport server challenges by a redirect to its login: answered here, not followed.
    const CStringA challenge = txn.GetRespHeader("www-authenticate");
    if (!challenge.IsEmpty()) {
        NerHttpAuthSchemes schemes;
        int32_t kind = 0;
        DWORD eParse = 0;
        CStringW sParse;
        if (ParseChallenge(challenge, schemes, kind, u"; auth: ", eParse, sParse) &&
            kind == kNerHttpAuthPassport) {
            if (m_nAuthState == 0 || m_nAuthState == 6) {
                CStringA challengedUrl;
                challengedUrl.Format("http://%s%s", m_sCurHostA.GetString(), txn.m_sUriA.GetString());
                if (!NerHttpPassportAuth(m_sPassportAuthA, schemes, m_bUseProxy, m_sUserId, m_sPasswd, txn,
                                         challengedUrl, eErr, sErr))
                    return false;
                m_nAuthState = m_nAuthState == 0 ? 6 : 7;
                return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"[requested Passport auth]: ");
            }
            if (m_nAuthState == 7)
                return NerFail(eErr, sErr, kNerErrKindServerAuth,
                               u"Incorrect Windows Live/MS Passport UserID or Password");
        }
    }
    CStringA location = txn.GetRespHeader("location");
    if (location.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Cannot get redirect location");
    if (location.Left(2) == "//") {
        location.Insert(0, m_bCurHttps ? "https:" : "http:");
    } else if (location.Left(1) == "/") {
        CStringA base;
        base.Format(m_bCurHttps ? "https://%s:%d" : "http://%s:%d", m_sCurHostA.GetString(), m_nCurPort);
        location.Insert(0, base);
    }
    CNerUrl url;
    if (!url.Parse(NerUtf8ToWide(location).GetString()))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Cannot parse redirect URL");
    const CStringW scheme = url.GetSchemeName();
    const bool https = scheme.CompareNoCase(u"https") == 0;
    if (!https && scheme.CompareNoCase(u"http") != 0)
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       u"Refusing to follow a redirect to a scheme other than http and https: " +
                           NerUtf8ToWide(NerEscapeNonPrintableA(location)));
    if (++m_nRedirectCount <= 3)
        Log(3, u"Redirecting to " + NerUtf8ToWide(location));
    const CStringA host = NerWideToUtf8(url.GetHostName());
    const int32_t port = url.GetPort() != 0 ? url.GetPort() : https ? 443 : 80;
    if (!NerEqualNoCaseA(host, m_sCurHostA) || port != m_nCurPort || https != m_bCurHttps) {
        const bool credentials = !m_sUserId.IsEmpty() || m_nAuthState != 0 || !m_sPassportAuthA.IsEmpty() ||
                                 HasHeaderLine(txn.m_sReqHeadersA, "authorization") ||
                                 !txn.m_reqHeaders.Get("authorization").IsEmpty();
        if (m_bCurHttps && !https && credentials)
            return NerFail(eErr, sErr, kNerErrKindBadData,
                           u"insecure redirect from https to http refused while credentials are set: " +
                               NerUtf8ToWide(NerEscapeNonPrintableA(location)));
        Close(true);
        m_sCurBaseUrlA = location;
        m_sCurHostA = host;
        m_nCurPort = port;
        m_bCurHttps = https;
        m_bCurProxyAbsoluteUri = !https;
        m_nAuthState = 0;
        m_nStaleNonceCount = 0;
        m_digest.Reset();
        m_sPassportAuthA.Empty();
        DropHeaderLines(txn.m_sReqHeadersA, "authorization");
        DropHeaderLines(txn.m_sReqHeadersA, "cookie");
        txn.m_reqHeaders.RemoveKey("authorization");
        txn.m_reqHeaders.RemoveKey("cookie");
    }
    txn.m_sUriA = NerWideToUtf8(url.GetPathAndExtra());
    if (txn.m_sUriA.IsEmpty())
        txn.m_sUriA = "/";
    return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"[Redirecting]");
}

void NerHttpConnection::Log(int level, const CStringW& sText) {
    if (m_pProgress != nullptr)
        m_pProgress->Message(level, sText);
}

} // namespace NER
