// Sending a request and the send-receive loop around it: the request head as the system writes
// it (the caller's lines, the authorization lines, Date, the length, Host, Connection, the
// no-cache pair through a proxy, User-Agent), the in-memory body, the request and response
// lines of the log, and the attempts.
#include <ctime>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-curl.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr int kMaxAttempts = 5;
// A body held in memory goes out in pieces no larger than this.
constexpr int64_t kMemoryBodyPiece = 1 << 30;

bool HasLineBreakOrNul(const CStringA& text) {
    const int length = text.GetLength();
    const char* p = text.GetString();
    for (int i = 0; i < length; ++i)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return true;
    return false;
}

// The caller's header text must be whole lines, each ended by CR LF, none empty, with no other
// CR, LF or NUL: anything else would add a line or end the head where the caller did not mean.
bool IsHeaderLineText(const CStringA& text) {
    const int length = text.GetLength();
    const char* p = text.GetString();
    int lineStart = 0;
    for (int i = 0; i < length; ++i) {
        if (p[i] == '\0' || p[i] == '\n')
            return false;
        if (p[i] != '\r')
            continue;
        if (i + 1 >= length || p[i + 1] != '\n' || i == lineStart)
            return false;
        ++i;
        lineStart = i + 1;
    }
    return lineStart == length;
}

// Every text that reaches the request head from outside, checked before a byte is sent.
bool CheckRequestTexts(const NerHttpTxn& txn, const CStringA& sHost, DWORD& eErr, CStringW& sErr) {
    auto refuse = [&](const CStringW& what) {
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Refusing to send a request whose " + what + u" holds CR, LF or NUL");
    };
    if (HasLineBreakOrNul(txn.m_sVerbA))
        return refuse(u"method");
    if (HasLineBreakOrNul(txn.m_sUriA))
        return refuse(u"target");
    if (HasLineBreakOrNul(sHost))
        return refuse(u"host");
    for (POSITION pos = txn.m_reqHeaders.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = txn.m_reqHeaders.GetNext(pos);
        if (HasLineBreakOrNul(pPair->m_value.m_sNameA) || HasLineBreakOrNul(pPair->m_value.m_sValueA))
            return refuse(u"header '" + NerEscapeNonPrintableAW(pPair->m_value.m_sNameA) + u"'");
    }
    if (!IsHeaderLineText(txn.m_sReqHeadersA))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Refusing to send a request whose header lines are not whole lines ended by CR LF");
    return true;
}

CStringA BasicCredentials(const CStringA& sUserColonPassword) {
    return NerBase64Encode(sUserColonPassword);
}

} // namespace

bool NerHttpConnection::SendRecv(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const bool ok = NerHttpSendReceive(*this, hRequest, txn, eErr, sErr);
    if (m_pProgress != nullptr) {
        CStringA headers;
        txn.m_respHeaders.AppendLogText(headers);
        CStringW line;
        if (ok)
            line.Format(u"CRsp<- %S:%d[%d] %d '%S' h=[%S] b=%lld:%d", m_sHostA, m_nPort, m_bHttps ? 1 : 0,
                        static_cast<int>(txn.m_nStatus), NerEscapeNonPrintableA(txn.m_sStatusTextA), headers,
                        static_cast<long long>(txn.m_n64RecvBodyLen), txn.m_bRespBodyDone ? 1 : 0);
        else
            line.Format(u"CRsp<- %S:%d ERR='%s' %d '%S' h=[%S] b=%lld:%d", m_sHostA, m_nPort, sErr,
                        static_cast<int>(txn.m_nStatus), NerEscapeNonPrintableA(txn.m_sStatusTextA), headers,
                        static_cast<long long>(txn.m_n64RecvBodyLen), txn.m_bRespBodyDone ? 1 : 0);
        m_pProgress->Message(4, line);
        if (m_pProgress->CheckStop(eErr, sErr))
            return false;
    }
    return ok;
}

bool NerHttpSendReceive(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                        CStringW& sErr) {
    DWORD eSkip = 0;
    CStringW sSkip;
    conn.SkipBody(txn, eSkip, sSkip);
    if (txn.m_nBodyKind != 2)
        conn.SwitchTarget(hRequest);
    bool resent = false;
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; NerHttpSendReceive: Too many attempts";
            return false;
        }
        if (conn.SendRequest(hRequest, txn, eErr, sErr)) {
            if (txn.m_nBodyKind == 2)
                return true;
            if (conn.FinishTxn(hRequest, txn, eErr, sErr))
                return true;
        }
        if (eErr == kNerErrKindNetwork) {
            conn.Close(true);
            conn.SwitchTarget(hRequest);
            if (!txn.m_bRetryOnConnLoss || resent)
                return false;
            resent = true;
            continue;
        }
        if (eErr != kNerErrKindRepeatExchange)
            return false;
    }
}

bool NerHttpConnection::SendRequest(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                                    CStringW& sErr) {
    eErr = 0;
    txn.m_nStatus = 0;
    if (m_pProgress != nullptr) {
        if (m_pProgress->CheckSourceChanged(eErr, sErr))
            return false;
        if (!m_pProgress->OnProgress(-1, 0, eErr, sErr))
            return false;
    }
    switch (txn.m_nBodyKind) {
    case 0:
        txn.m_pReqBody = reinterpret_cast<const BYTE*>(txn.m_sReqBodyA.GetString());
        txn.m_n64ReqBodyLen = txn.m_sReqBodyA.GetLength();
        break;
    case 1:
        // Bytes in memory have a length: a chunked or negative one would read past them.
        if (txn.m_n64ReqBodyLen < 0 || (txn.m_n64ReqBodyLen > 0 && txn.m_pReqBody == nullptr))
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad send body length");
        break;
    case 2:
        break;
    default:
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad type of body upload");
    }
    if (txn.m_n64ReqBodyLen < 0 && txn.m_n64ReqBodyLen != -2) {
        NerAssertReport(__FILE__, __LINE__, 0, u"txn.m_n64ReqBodyLen >= -2", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad send body length");
    }
    if (!CheckRequestTexts(txn, m_sCurHostA, eErr, sErr))
        return false;
    txn.ResetResponse();
    if (m_pProgress != nullptr && m_bDumpRequests) {
        CStringA headers, body;
        NerHttpHeaderLogText(txn.m_sReqHeadersA, txn.m_reqHeaders, txn.m_n64ReqBodyLen, headers, body);
        CStringW line;
        line.Format(u"CReq-> %S:%d[%d] %S %S h=[%S]", m_sHostA, m_nPort, m_bHttps ? 1 : 0,
                    NerEscapeNonPrintableA(txn.m_sVerbA), NerEscapeNonPrintableA(txn.m_sUriA), headers);
        m_pProgress->Message(4, line);
    }
    if (m_bUseWinInet)
        return NerCurlSendRequest(*this, hRequest, txn, eErr, sErr);

    if (!m_bInTunnelRequest)
        m_sAuthUriA = txn.m_sUriA;
    if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
        return false;
    if (!m_sock.IsConnected()) {
        m_sock.Close(true);
        m_sock.Reset();
        if (!ConnectSocket(false, m_pProgress, eErr, sErr)) {
            Close(true);
            return false;
        }
    }
    CStringA head;
    if (!BuildRequestHead(txn, head, eErr, sErr))
        return false;
    if (!m_sock.SendString(head, eErr, sErr))
        return false;
    if (txn.m_nBodyKind == 2)
        return true;
    for (int64_t sent = 0; sent < txn.m_n64ReqBodyLen;) {
        const int64_t left = txn.m_n64ReqBodyLen - sent;
        const uint32_t piece = static_cast<uint32_t>(left < kMemoryBodyPiece ? left : kMemoryBodyPiece);
        if (!SendBodyBuf(hRequest, txn, txn.m_pReqBody + sent, piece, eErr, sErr))
            return false;
        sent += piece;
    }
    return EndBodySend(hRequest, txn, eErr, sErr);
}

bool NerHttpConnection::BuildRequestHead(const NerHttpTxn& txn, CStringA& sHead, DWORD& eErr,
                                         CStringW& sErr) {
    CStringA block = txn.m_sReqHeadersA;
    txn.m_reqHeaders.AppendLines(block);
    CStringA ntlm;

    switch (m_nAuthState) {
    case 0:
    case -1:
    case 9:
        break;
    default:
        if (m_sUserId.IsEmpty()) {
            sErr.Format(u"Server requests authentication %d, but you have not provided even UserID",
                        m_nAuthState);
            eErr = kNerErrKindServerAuth;
            return false;
        }
        switch (m_nAuthState) {
        case 1:
            block += "Authorization: Basic " + BasicCredentials(NerWideToUtf8(m_sUserId + u":" + m_sPasswd)) +
                     "\r\n";
            break;
        case 2: {
            CStringA line;
            block += m_digest.BuildAuthorization(line, txn.m_sVerbA, txn.m_sUriA, m_sUserId);
            break;
        }
        case 3:
            block += "Authorization: NTLM " + NerNtlmBuildType1(m_ntlm, ntlm) + "\r\n";
            break;
        case 4:
            if (!NerNtlmBuildType3(m_ntlm, ntlm, m_sUserId, m_sPasswd, eErr, sErr))
                return false;
            block += "Authorization: NTLM " + ntlm + "\r\n";
            break;
        case 5:
        case 7:
        case 10:
            break;
        case 6:
            block += m_sPassportAuthA;
            break;
        default:
            sErr.Format(u"bad auth state %d, report to %s", m_nAuthState, kNerHttpSupportContact);
            eErr = kNerErrKindServerAuth;
            return false;
        }
    }

    if (m_bUseCookies && !m_bInTunnelRequest) {
        LoadSiteCookies();
        m_cookies.AppendCookieLine(block, m_sCurHostA, txn.m_sUriA, m_bCurHttps, m_nCurPort);
    }

    const bool absoluteUri = m_bUseProxy && m_bCurProxyAbsoluteUri;
    if ((absoluteUri || m_bInTunnelRequest) && m_nProxyAuthState != 0 && m_nProxyAuthState != -1) {
        if (m_sProxyUserIdA.IsEmpty()) {
            sErr.Format(u"Proxy requests authentication %d, but you have not provided even UserID",
                        m_nProxyAuthState);
            eErr = kNerErrKindProxyAuth;
            return false;
        }
        switch (m_nProxyAuthState) {
        case 1:
            block += "Proxy-Authorization: Basic " +
                     BasicCredentials(m_sProxyUserIdA + ":" + m_sProxyPasswdA) + "\r\n";
            break;
        case 3:
            block += "Proxy-Authorization: NTLM " + NerNtlmBuildType1(m_ntlmProxy, ntlm) + "\r\n";
            break;
        case 4:
            if (!NerNtlmBuildType3(m_ntlmProxy, ntlm, CStringW(m_sProxyUserIdA.GetString()),
                                   CStringW(m_sProxyPasswdA.GetString()), eErr, sErr))
                return false;
            block += "Proxy-Authorization: NTLM " + ntlm + "\r\n";
            break;
        case 5:
            break;
        default:
            sErr.Format(u"bad Proxy Auth state %d, report to %s", m_nProxyAuthState, kNerHttpSupportContact);
            eErr = kNerErrKindServerAuth;
            return false;
        }
    }

    if (txn.m_bStdHeaders && !NerStartsWithNoCaseA(block, "Date:") && block.Find("\r\nDate:") < 0) {
        CStringA date;
        CStringW sDateErr;
        if (NerFormatHttpDate(static_cast<uint32_t>(std::time(nullptr)), date, sDateErr))
            block += "Date: " + date + "\r\n";
    }

    if (absoluteUri)
        sHead.Format("%s http://%s:%d%s HTTP/1.1\r\n", txn.m_sVerbA, m_sCurHostA, m_nCurPort, txn.m_sUriA);
    else
        sHead.Format("%s %s HTTP/1.1\r\n", txn.m_sVerbA, txn.m_sUriA);
    sHead += block;
    if (txn.m_n64ReqBodyLen == -2)
        sHead += "Transfer-Encoding: chunked\r\n";
    else
        sHead.AppendFormat("Content-Length: %lld\r\n", static_cast<long long>(txn.m_n64ReqBodyLen));
    if (!m_sCurHostA.IsEmpty() && sHead.Find("Host: ") < 0 && sHead.Find("host: ") < 0) {
        // Off the scheme's default port the Host names the port (RFC 9110): servers that compare
        // a Destination or a redirect with it would otherwise see another origin. An IPv6
        // literal goes in brackets.
        const bool literal6 = m_sCurHostA.Find(":") >= 0 && m_sCurHostA.Left(1) != "[";
        sHead += literal6 ? "Host: [" + m_sCurHostA + "]" : "Host: " + m_sCurHostA;
        if (m_nCurPort > 0 && m_nCurPort != (m_bCurHttps ? 443 : 80))
            sHead.AppendFormat(":%d", static_cast<int>(m_nCurPort));
        sHead += "\r\n";
    }
    if (txn.m_bStdHeaders) {
        sHead += "Connection: Keep-Alive\r\n";
        if (absoluteUri)
            sHead += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
        if (sHead.Find("User-Agent: ") < 0)
            sHead += NerHttpAgentLine("User-Agent");
    }
    sHead += "\r\n";
    return true;
}

bool NerHttpRunTxn(NerHttpTxn& txn, NerHttpConnection& conn, DWORD& eErr, CStringW& sErr) {
    txn.m_nStatus = 0;
    eErr = 0;
    CNerInternetHandle hRequest;
    const bool ok = conn.SendRecv(hRequest, txn, eErr, sErr);
    hRequest.Close();
    return ok;
}

} // namespace NER
