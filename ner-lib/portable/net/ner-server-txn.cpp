#include "portable/net/ner-server-txn.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

std::mutex& RelayLock() {
    static std::mutex lock;
    return lock;
}

std::vector<CStringA>& RelayAddresses() {
    static std::vector<CStringA> addresses;
    return addresses;
}

const char* StandardStatusText(int32_t status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Server Error";
    case 501:
        return "Not Implemented";
    default:
        return nullptr;
    }
}

// A block of header lines that ends every line with CR LF: a CR or LF that is not part of a
// CR LF pair becomes "_", NUL is dropped.
// Whether the lines are already as HeadSafeLines makes them: no NUL, every CR and LF a pair,
// ending with one. Every answer's lines are, and then go out as they are, uncopied.
bool AlreadyHeadSafeLines(const CStringA& sLines) {
    const int length = sLines.GetLength();
    const char* const p = sLines.GetString();
    for (int i = 0; i < length; ++i) {
        const char c = p[i];
        if (c == '\0' || (c == '\r' && (i + 1 >= length || p[i + 1] != '\n')) ||
            (c == '\n' && (i == 0 || p[i - 1] != '\r')))
            return false;
    }
    return length == 0 || (length >= 2 && p[length - 2] == '\r' && p[length - 1] == '\n');
}

CStringA HeadSafeLines(const CStringA& sLines) {
    if (AlreadyHeadSafeLines(sLines))
        return sLines;
    CStringA out;
    const int length = sLines.GetLength();
    for (int i = 0; i < length; ++i) {
        const char c = sLines[i];
        if (c == '\0')
            continue;
        if (c == '\r' && i + 1 < length && sLines[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (c == '\r' || c == '\n') {
            out += '_';
        } else {
            out += c;
        }
    }
    if (!out.IsEmpty() && !out.EndsWith("\r\n"))
        out += "\r\n";
    return out;
}

// "a=1; b=2" into the cookie map, by name; a later name replaces an earlier one.
void ParseCookieLines(const CNerList<CStringA>& lines, NerHttpCookieJar& jar) {
    for (POSITION pos = lines.GetHeadPosition(); pos != nullptr;) {
        const CStringA& line = lines.GetNext(pos);
        int start = 0;
        while (start <= line.GetLength()) {
            int end = line.FindChar(';', start);
            if (end < 0)
                end = line.GetLength();
            CStringA pair = line.Mid(start, end - start);
            pair.Trim();
            start = end + 1;
            if (pair.IsEmpty())
                continue;
            const int equals = pair.FindChar('=');
            CNerHttpCookie cookie;
            cookie.m_sNameA = equals < 0 ? pair : pair.Left(equals);
            cookie.m_sNameA.Trim();
            cookie.m_sValueA = equals < 0 ? CStringA() : pair.Mid(equals + 1);
            cookie.m_sValueA.Trim();
            if (!cookie.m_sNameA.IsEmpty())
                jar.m_cookies.SetAt(cookie.m_sNameA, cookie);
        }
    }
}

// An optional leading minus and the digits up to the first other character; 0 without any.
int32_t LeadingInt32(const CStringA& sText) {
    int i = 0;
    const bool negative = sText.GetLength() > 0 && sText[0] == '-';
    if (negative)
        ++i;
    int64_t value = 0;
    for (; i < sText.GetLength() && sText[i] >= '0' && sText[i] <= '9'; ++i) {
        value = value * 10 + (sText[i] - '0');
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int32_t>(value);
}

// Whether a line after the first starts so. Asked several times for every answer: the text is
// searched as it stands, with no string made for the search.
bool ContainsLine(const CStringA& sHeaders, std::string_view lineStart) {
    const std::string_view text(sHeaders.GetString(), static_cast<size_t>(sHeaders.GetLength()));
    for (size_t at = text.find(lineStart, 2); at != std::string_view::npos;
         at = text.find(lineStart, at + 1)) {
        if (text[at - 2] == '\r' && text[at - 1] == '\n')
            return true;
    }
    return false;
}

} // namespace

void NerServerTxnSetRelayAddresses(const CStringA& sAddresses) {
    std::vector<CStringA> parsed;
    int start = 0;
    const int length = sAddresses.GetLength();
    while (start < length) {
        int end = start;
        while (end < length && sAddresses[end] != ',' && sAddresses[end] != ' ' && sAddresses[end] != '\t')
            ++end;
        if (end > start)
            parsed.push_back(sAddresses.Mid(start, end - start));
        start = end + 1;
    }
    std::lock_guard<std::mutex> guard(RelayLock());
    RelayAddresses() = parsed;
}

bool NerServerTxnIsRelayAddress(const CStringA& sAddress) {
    std::lock_guard<std::mutex> guard(RelayLock());
    for (const CStringA& relay : RelayAddresses())
        if (relay == sAddress)
            return true;
    return false;
}

CStringA NerServerHeadSafeText(const CStringA& sText) {
    // Nearly every text is safe as it is: it is shared, not copied.
    const char* const p = sText.GetString();
    int i = 0;
    while (i < sText.GetLength() && p[i] != '\0' && p[i] != '\r' && p[i] != '\n')
        ++i;
    if (i == sText.GetLength())
        return sText;
    CStringA out;
    for (int i = 0; i < sText.GetLength(); ++i) {
        const char c = sText[i];
        if (c == '\0')
            continue;
        out += (c == '\r' || c == '\n') ? '_' : c;
    }
    return out;
}

void NerServerTxn::Reset() {
    m_pProgress = nullptr;
    m_sPeerAddress.Empty();
    m_bTls = false;
    m_sTlsDescription.Empty();
    m_sHandlerTextW.Empty();
    m_sRespMethod.Empty();
    m_sMethod.Empty();
    m_sUri.Empty();
    m_sSession.Empty();
    m_nSeqNo = 0;
    m_nHandlerByte = 0;
    m_sHandlerText.Empty();
    m_headers.RemoveAll();
    m_cookies.m_cookies.RemoveAll();
    m_cookies.m_setCookieLines.RemoveAll();
    m_sUserAgent.Empty();
    for (CStringA& text : m_sHandlerTexts)
        text.Empty();
    m_sAgentProduct.Empty();
    m_agentVersion = NerVersionInfo();
    m_nHandlerNumber = 0;
    m_n64BodyLen = -1;
    m_n64BodyCount = 0;
    m_sBody.Empty();
    m_bBodyRead = false;
    m_bDeferContinue = false;
    m_bExpectsContinue = false;
    m_bCloseRequested = false;
    m_nStatus = 0;
    m_eErrKind = 0;
    m_sStatusText.Empty();
    m_sSavedReason.Empty();
    m_sExtraHeaders.Empty();
    m_nBodyMode = 0;
    m_sRespBody.Empty();
    m_n64RespLen = -1;
    m_n64HandlerNumber = 0;
    m_bPrepared = false;
    m_bStandardHeaders = true;
    m_bServerHeader = false;
    m_sServerId.Empty();
    m_sHandlerText2.Empty();
    m_nHandlerNumber2 = 0;
    m_sForwardedFor.Empty();
}

void NerServerTxn::AddHeader(const CStringA& sName, const CStringA& sValue) {
    m_sExtraHeaders += NerServerHeadSafeText(sName) + ": " + NerServerHeadSafeText(sValue) + "\r\n";
}

bool NerServerTxn::CheckBodyMd5(DWORD& eErr, CStringW& sErr) {
    const CStringA expected = GetHeader("x-ner-content-md5");
    if (expected.IsEmpty() || NerEqualNoCaseA(NerMd5Hex(m_sBody), expected))
        return true;
    return NerFail(eErr, sErr, kNerErrKindNetwork,
                   u"Server Received from Client: Checksum of body does not match x-ner-content-md5 header");
}

bool NerServerTxn::ReadBodyIntoMemory(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    m_bBodyRead = true;
    if (!sock.RecvWholeBody(true, m_n64BodyLen, m_sBody, eErr, sErr))
        return false;
    return CheckBodyMd5(eErr, sErr);
}

bool NerServerTxn::RecvRequest(NerSocket& sock, bool& bEnd, DWORD& eErr, CStringW& sErr) {
    bEnd = false;
    m_n64BodyCount = 0;
    if (m_pProgress != nullptr)
        sock.SetProgress(m_pProgress);
    m_sPeerAddress = sock.GetHost();
    m_bTls = sock.IsTls();
    m_sTlsDescription = sock.GetTlsDescription();
    m_bCloseRequested = false;
    CNerList<CStringA> cookieLines;
    // A connection that has not logged in has its time for the head, however it trickles it; the
    // first head's deadline was armed at the accept and keeps running.
    if (!sock.HasReadDeadline())
        sock.ArmReadDeadline(sock.GetHeadSeconds());
    const bool headRead = sock.RecvRequestHead(m_sMethod, m_sUri, m_n64BodyLen, m_headers, cookieLines,
                                               m_bCloseRequested, bEnd, eErr, sErr);
    sock.ArmReadDeadline(0);
    if (!headRead) {
        const int32_t tooLong = NerHttpHeadTooLongStatus(eErr, sErr);
        if (tooLong == 0)
            return false;
        bEnd = true;
        return AnswerHeadTooLong(sock, tooLong, sErr, eErr, sErr);
    }
    if (bEnd)
        return true;
    m_sRespMethod = m_sMethod;
    m_sUserAgent = GetHeader("user-agent");
    ParseCookieLines(cookieLines, m_cookies);
    const int slash = m_sUserAgent.FindChar('/');
    m_sAgentProduct = slash < 0 ? m_sUserAgent : m_sUserAgent.Left(slash);
    if (slash >= 0)
        m_agentVersion = NerParseVersionText(m_sUserAgent.Mid(slash + 1));
    m_sSession = GetHeader("x-ner-session");
    m_nSeqNo = LeadingInt32(GetHeader("x-ner-seqno"));

    if (NerEqualNoCaseA(GetHeader("expect"), "100-continue")) {
        m_bExpectsContinue = true;
        if (!m_bDeferContinue && !SendContinue(sock, eErr, sErr))
            return false;
    }
    // Before any handler has decided, only a small body is read; a larger one is the handler's.
    bool bodyOk = true;
    DWORD eBody = 0;
    CStringW sBody;
    if (!(m_bExpectsContinue && m_bDeferContinue)) {
        if (m_n64BodyLen > 0 && m_n64BodyLen <= kNerServerPreHandlerBody)
            bodyOk = ReadBodyIntoMemory(sock, eBody, sBody);
        else if (m_n64BodyLen == 0)
            m_bBodyRead = true;
    }

    // A relay's "x-forwarded-for" names the client in the log; who is served stays the peer.
    const CStringA forwarded = GetHeader("x-forwarded-for");
    if (!forwarded.IsEmpty() && NerServerTxnIsRelayAddress(m_sPeerAddress))
        m_sForwardedFor = NerServerHeadSafeText(forwarded);

    if (NerServerDumpsWanted(m_pProgress)) {
        CStringA headers;
        m_headers.AppendLogText(headers);
        CStringA line;
        line.Format("->SReq %s:%d s=%d %s %s h=[%s] b=%s", GetLoggedPeer(), static_cast<int>(sock.m_nPort),
                    m_bTls ? 1 : 0, NerEscapeNonPrintableA(m_sRespMethod), NerEscapeNonPrintableA(m_sUri),
                    headers, NerHttpBodyLengthText(m_n64BodyLen));
        m_pProgress->Message(kNerServerDumpLevel, NerUtf8ToWide(line));
    }
    // A body that failed its checksum was read whole: the connection can still carry the
    // handler's refusal.
    if (!bodyOk)
        return NerFail(eErr, sErr, eBody, sBody);
    return true;
}

bool NerServerTxn::AnswerHeadTooLong(NerSocket& sock, int32_t status, const CStringW& why, DWORD& eErr,
                                     CStringW& sErr) {
    // Up to the blank line that ends the head, at most a mebibyte and ten seconds more: a client
    // that sends on and on is cut off all the same.
    constexpr int kDrainBytes = 1048576;
    constexpr int kDrainSeconds = 10;
    const CStringW reason = why;
    sock.ArmReadDeadline(kDrainSeconds);
    int lineFeeds = 0;
    bool drained = false;
    for (int i = 0; i < kDrainBytes; ++i) {
        uint8_t byte = 0;
        bool closed = false;
        DWORD e = 0;
        CStringW t;
        if (!sock.RecvByte(byte, closed, e, t) || closed)
            break;
        lineFeeds = byte == '\n' ? lineFeeds + 1 : byte == '\r' ? lineFeeds : 0;
        if (lineFeeds == 2) {
            drained = true;
            break;
        }
    }
    sock.ArmReadDeadline(0);
    if (!drained)
        return NerFail(eErr, sErr, kNerErrKindBadData, reason);
    m_sRespMethod = "GET";
    m_n64BodyLen = 0;
    m_bBodyRead = true;
    m_bCloseRequested = true;
    m_nStatus = status;
    m_eErrKind = kNerErrKindGeneral;
    m_sStatusText = status == 414 ? "Request target too long: " : "Request head too long: ";
    m_sStatusText += NerWideToUtf8(reason);
    m_sExtraHeaders = "connection: close\r\n";
    m_nBodyMode = 0;
    m_sRespBody.Empty();
    return SendResponse(sock, eErr, sErr);
}

bool NerServerTxn::SendContinue(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    if (!m_bExpectsContinue)
        return true;
    // A client that waits for the interim answer sends nothing more meanwhile: it goes out at
    // once, unless answers held before it must go first.
    const bool held = sock.IsHoldingSends() && sock.HeldBytes() == 0;
    if (held && !sock.ReleaseHeld(eErr, sErr))
        return false;
    const bool sent = sock.SendString("HTTP/1.1 100 Continue\r\n\r\n", eErr, sErr) && sock.Flush(eErr, sErr);
    if (held)
        sock.HoldSends();
    if (!sent)
        return false;
    // Answered once: the body now follows and is read or drained like any other.
    m_bExpectsContinue = false;
    return true;
}

bool NerServerTxn::RecvBody(NerSocket& sock, DWORD& eErr, CStringW& sErr, bool bCheck) {
    if (!SendContinue(sock, eErr, sErr))
        return false;
    if (m_bBodyRead)
        return true;
    if (m_n64BodyLen >= kNerServerMaxMemoryBody) {
        CStringW text;
        text.Format(u"Body length of %lld is too large to read into memory",
                    static_cast<long long>(m_n64BodyLen));
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    if (!bCheck) {
        m_bBodyRead = true;
        return sock.RecvWholeBody(true, m_n64BodyLen, m_sBody, eErr, sErr);
    }
    return ReadBodyIntoMemory(sock, eErr, sErr);
}

bool NerServerTxn::DrainBody(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    if (m_bExpectsContinue || m_bBodyRead)
        return true;
    m_bBodyRead = true;
    if (m_n64BodyLen == -1 || m_n64BodyLen == 0)
        return true;
    if (m_n64BodyLen == -2)
        return sock.RecvWholeBody(false, m_n64BodyLen, m_sBody, eErr, sErr);
    // What a handler already took off the connection (the body tail reader counts it) is not
    // drained again: that would read the next request as body.
    const int64_t rest = m_n64BodyLen - static_cast<int64_t>(m_n64BodyCount);
    if (m_n64BodyLen > 0 && rest <= 0)
        return true;
    if (m_n64BodyLen > 0 && m_n64BodyCount == 0 && m_n64BodyLen < kNerServerDrainPiece)
        return sock.RecvBody(m_n64BodyLen, m_sBody, eErr, sErr);
    if (m_n64BodyLen > 0) {
        CStringA scratch;
        for (int64_t left = rest; left > 0;) {
            const int64_t piece = left < kNerServerDrainPiece ? left : kNerServerDrainPiece;
            scratch.Empty();
            if (!sock.RecvBody(piece, scratch, eErr, sErr))
                return false;
            left -= piece;
        }
        return true;
    }
    sock.Close(true);
    sock.Reset();
    CStringW text;
    text.Format(u"bad incoming body length %lld", static_cast<long long>(m_n64BodyLen));
    return NerFail(eErr, sErr, kNerErrKindGeneral, text);
}

void NerServerTxn::PrepareHeaders() {
    if (m_bPrepared)
        return;
    m_bPrepared = true;
    if (!m_bStandardHeaders)
        return;
    m_sSavedReason = m_sStatusText;
    if (!m_sExtraHeaders.StartsWith("reason: ") && !ContainsLine(m_sExtraHeaders, "reason: "))
        m_sExtraHeaders.AppendFormat("reason: %s\r\n", NerServerHeadSafeText(m_sStatusText));
    if (const char* standard = StandardStatusText(m_nStatus))
        m_sStatusText = standard;
    const bool success = m_nStatus >= 200 && m_nStatus <= 299;
    if (!success && m_eErrKind != 0 && !ContainsLine(m_sExtraHeaders, "x-ner-err: "))
        m_sExtraHeaders.AppendFormat("x-ner-err: %d\r\n", static_cast<int>(m_eErrKind));
    if (!m_sServerId.IsEmpty() && !ContainsLine(m_sExtraHeaders, "server-id: "))
        m_sExtraHeaders.AppendFormat("server-id: %s\r\n", NerServerHeadSafeText(m_sServerId));
    if (m_nSeqNo != 0 && !ContainsLine(m_sExtraHeaders, "x-ner-session: "))
        m_sExtraHeaders.AppendFormat("x-ner-session: %s\r\n", NerServerHeadSafeText(m_sSession));
    if (m_nSeqNo != 0 && !ContainsLine(m_sExtraHeaders, "x-ner-seqno: "))
        m_sExtraHeaders.AppendFormat("x-ner-seqno: %d\r\n", static_cast<int>(m_nSeqNo));
}

bool NerServerTxn::UnreadBody() const {
    return !m_bBodyRead && m_n64BodyLen != 0;
}

bool NerServerTxn::SendResponse(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    PrepareHeaders();
    m_sStatusText = NerServerHeadSafeText(m_sStatusText);
    m_sExtraHeaders = HeadSafeLines(m_sExtraHeaders);
    const bool head = NerEqualNoCaseA(m_sRespMethod, "HEAD");
    const bool success = m_nStatus >= 200 && m_nStatus <= 299;
    // A body nobody read is drained only for a request the handler accepted; after a refusal, a
    // "100 Continue" never sent, or a body that lasts until the client closes, the connection
    // ends with this response instead.
    const bool closeInstead =
        UnreadBody() && (m_bExpectsContinue || !success || m_n64BodyLen == -1 || m_n64BodyLen < -2);
    if (closeInstead) {
        m_bCloseRequested = true;
        if (!ContainsLine("\r\n" + m_sExtraHeaders, "connection: "))
            m_sExtraHeaders += "connection: close\r\n";
    }
    if (NerServerDumpsWanted(m_pProgress)) {
        CStringA headerText, bodyText;
        if (head) {
            bodyText = "[RespHEAD]";
        } else {
            const int64_t length = m_nBodyMode == 0 ? m_sRespBody.GetLength() : m_n64RespLen;
            NerHttpHeaderLogText(m_sExtraHeaders, NerHttpHeaderMap(), length, headerText, bodyText);
        }
        CStringA line;
        line.Format("<-SRsp %s %d '%s' u=%s h=[%s] b=%s", GetLoggedPeer(), static_cast<int>(m_nStatus),
                    NerEscapeNonPrintableA(m_sStatusText), NerEscapeNonPrintableA(GetHeader("user")),
                    headerText, bodyText);
        m_pProgress->Message(kNerServerDumpLevel, NerUtf8ToWide(line));
    }
    if (!closeInstead && !DrainBody(sock, eErr, sErr))
        return false;
    if (m_nBodyMode == 0) {
        m_n64RespLen = m_sRespBody.GetLength();
        if (!sock.SendResponseHead(static_cast<uint32_t>(m_nStatus), m_sStatusText, m_sExtraHeaders,
                                   m_n64RespLen, m_bServerHeader, eErr, sErr))
            return false;
        if (!head && m_n64RespLen > 0) {
            if (m_n64RespLen >= 1073741824) {
                CStringW text;
                text.Format(u"response body too long for one piece: %d", static_cast<int>(m_n64RespLen));
                return NerFail(eErr, sErr, kNerErrKindGeneral, text);
            }
            if (!sock.SendData(m_sRespBody.GetString(), static_cast<uint32_t>(m_n64RespLen), eErr, sErr))
                return false;
        }
    } else if (m_nBodyMode == 2) {
        if (!sock.SendResponseHead(static_cast<uint32_t>(m_nStatus), m_sStatusText, m_sExtraHeaders,
                                   m_n64RespLen, m_bServerHeader, eErr, sErr))
            return false;
    } else {
        CStringW text;
        text.Format(u"Bad response body send mode %d", static_cast<int>(m_nBodyMode));
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    return sock.Flush(eErr, sErr);
}

} // namespace NER
