// Completing a transaction over the own socket: the response head (a 100 before the real
// response is passed over), the body into memory unless the caller reads it, the
// x-ner-content-md5 check, the close a response asks for, and what the status means.
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-head.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-string-util.h"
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

} // namespace

bool NerHttpConnection::FinishTxn(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                                  CStringW& sErr) {
    if (!EndBodySend(hRequest, txn, eErr, sErr))
        return false;
    txn.m_n64RecvBodyLen = -1;
    txn.m_bRespBodyDone = false;
    txn.m_sRespBodyA.Empty();
    if (m_bUseWinInet)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"The second HTTP transport (WinInet) is not in this build");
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
    return true;
}

bool NerHttpConnection::HandleStatus(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const uint32_t status = txn.m_nStatus;
    const bool viaProxy = m_bUseProxy || m_bInTunnelRequest;
    auto repeat = [&](const CStringW& text) { return NerFail(eErr, sErr, kNerErrKindRepeatExchange, text); };
    if (status == 401 || status == 403) {
        sErr = ServerSays(txn);
        if (m_nAuthState != 9 && m_nAuthState != 10) {
            if (status == 401) {
                CStringA prompt = txn.GetRespHeader("x-ner-auth-alt-otp");
                if (prompt.IsEmpty())
                    prompt = txn.GetRespHeader("otp-prompt");
                if (!prompt.IsEmpty())
                    return NerFail(eErr, sErr, kNerErrKindOneTimePassword, CStringW(prompt));
            }
            if (txn.GetRespHeader("www-authenticate").IsEmpty()) {
                m_nAuthState = 0;
            } else {
                m_nAuthState = 0;
                return NerFail(eErr, sErr, kNerErrKindServerAuth,
                               sErr +
                                   u"; the server's authentication schemes are not answered in this build");
            }
        }
    } else if (status == 407) {
        m_nProxyAuthState = 0;
        if (!txn.GetRespHeader("proxy-authenticate").IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindProxyAuth,
                           ServerSays(txn) + u"; proxy authentication is not answered in this build");
    } else if (status == 301 || status == 302 || status == 303 || status == 305 || status == 307) {
        if (!txn.m_bFollowRedirects) {
            m_bConnected = true;
            return true;
        }
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       ServerSays(txn) + u"; redirects are not followed in this build");
    } else if (status == 426 && !m_bCurHttps) {
        m_bHttps = true;
        m_bCurHttps = true;
        Disconnect();
        return repeat(u"[Forcing SSL]");
    } else if (status == 503) {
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

} // namespace NER
