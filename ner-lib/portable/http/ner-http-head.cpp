#include "portable/http/ner-http-head.h"

#include <cstring>
#include <memory>

#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-headers.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kLineTooLong = u"HTTP header line too long at ";
constexpr const char16_t* kRequestLineTooLong = u"HTTP request line too long at ";
constexpr const char16_t* kHeadTooLong = u"HTTP request head longer than ";

bool Bad(DWORD& eErr, CStringW& sErr, const CStringW& text) {
    return NerFail(eErr, sErr, kNerErrKindBadData, text);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

CStringW PrintableW(const CStringA& text) {
    return CStringW(NerEscapeNonPrintableA(text));
}

// One character of a head line. A line ends with LF (a CR right before it is dropped); CR
// elsewhere, NUL and a character past the longest line end the head with kind 9.
enum class LineStep { More, Done, Fail };

LineStep AddHeadChar(char c, char* line, int32_t& length, bool& crSeen, const char16_t* tooLong, DWORD& eErr,
                     CStringW& sErr) {
    if (c == '\n') {
        crSeen = false;
        return LineStep::Done;
    }
    if (crSeen) {
        Bad(eErr, sErr, u"No LF after CR at the end of line of HTTP header");
        return LineStep::Fail;
    }
    if (c == '\r') {
        crSeen = true;
        return LineStep::More;
    }
    // A NUL cuts a text short wherever a header value is later read as a C string.
    if (c == '\0') {
        Bad(eErr, sErr, u"NUL character in HTTP header");
        return LineStep::Fail;
    }
    if (length >= kNerHttpMaxLine) {
        CStringW text;
        text.Format(tooLong, kNerHttpMaxLine);
        Bad(eErr, sErr, text);
        return LineStep::Fail;
    }
    line[length++] = c;
    return LineStep::More;
}

// Decimal digits, then only blanks, within the signed 64-bit range; nothing else.
bool ParseContentLength(const CStringA& value, int64_t& n64Length, DWORD& eErr, CStringW& sErr) {
    const int length = value.GetLength();
    int digits = 0;
    while (digits < length && IsDigit(value[digits]))
        ++digits;
    bool good = digits > 0;
    for (int i = digits; good && i < length; ++i)
        good = IsBlank(value[i]);
    DWORD eParse = 0;
    CStringW sParse;
    if (good && KrParseInt64(value.Left(digits), "content-length", n64Length, eParse, sParse))
        return true;
    return Bad(eErr, sErr, u"Bad Content-Length HTTP header: " + CStringW(value));
}

// A content-length line of a head: ignored after chunked, refused a second time.
bool TakeContentLength(const CStringA& value, int64_t& n64ContentLen, DWORD& eErr, CStringW& sErr) {
    if (n64ContentLen == -2)
        return true;
    if (n64ContentLen >= 0)
        return Bad(eErr, sErr, u"Duplicate Content-Length line in HTTP header");
    return ParseContentLength(value, n64ContentLen, eErr, sErr);
}

// "HTTP/1.<digit> <code>" then nothing or a space and the reason.
bool ParseStatusLine(const CStringA& line, uint32_t& nStatus, CStringA* pReason, DWORD& eErr,
                     CStringW& sErr) {
    const int length = line.GetLength();
    int end = 9;
    while (end < length && IsDigit(line[end]))
        ++end;
    DWORD eParse = 0;
    CStringW sParse;
    const bool good = line.StartsWith("HTTP/1.") && length > 8 && IsDigit(line[7]) && line[8] == ' ' &&
                      end > 9 && (end == length || line[end] == ' ') &&
                      KrParseUInt32(line.Mid(9, end - 9), "status code", nStatus, eParse, sParse);
    if (!good) {
        nStatus = 0;
        return Bad(eErr, sErr, u"Bad HTTP header Status-Line: '" + PrintableW(line) + u"'");
    }
    if (pReason != nullptr)
        *pReason = end < length ? line.Mid(end + 1) : CStringA();
    return true;
}

// Splits a header line at its first colon: the name as it stands, the value without the blanks
// around it.
bool SplitHeaderLine(const CStringA& line, CStringA& name, CStringA& value, DWORD& eErr, CStringW& sErr) {
    const int colon = line.FindChar(':');
    if (colon < 0)
        return Bad(eErr, sErr, u"Bad HTTP header line: '" + PrintableW(line) + u"'");
    name = line.Left(colon);
    int start = colon + 1;
    int end = line.GetLength();
    while (start < end && IsBlank(line[start]))
        ++start;
    while (end > start && IsBlank(line[end - 1]))
        --end;
    value = line.Mid(start, end - start);
    return true;
}

// Whether the n characters at p are the lower-case literal, whatever their own case; nothing is
// allocated, as every line of every head is held against several names.
bool SameNameNoCase(const char* p, int n, const char* lower) {
    for (int i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (lower[i] == '\0' || c != lower[i])
            return false;
    }
    return lower[n] == '\0';
}

// The socket readers' treatment of one header line, taken where it was read: split at its first
// colon, the name as it stands, the value without the blanks around it.
bool TakeSocketHeader(const char* line, int length, int64_t& n64ContentLen, NerHttpHeaderMap& headers,
                      CNerList<CStringA>& collected, const char* pszCollectedName, bool& bCloseMark,
                      DWORD& eErr, CStringW& sErr) {
    const void* found = std::memchr(line, ':', static_cast<size_t>(length));
    if (found == nullptr)
        return Bad(eErr, sErr, u"Bad HTTP header line: '" + PrintableW(CStringA(line, length)) + u"'");
    const int colon = static_cast<int>(static_cast<const char*>(found) - line);
    int start = colon + 1;
    int end = length;
    while (start < end && IsBlank(line[start]))
        ++start;
    while (end > start && IsBlank(line[end - 1]))
        --end;
    const char* value = line + start;
    const int valueLength = end - start;
    if (SameNameNoCase(line, colon, "content-length"))
        return TakeContentLength(CStringA(value, valueLength), n64ContentLen, eErr, sErr);
    if (SameNameNoCase(line, colon, "transfer-encoding")) {
        if (SameNameNoCase(value, valueLength, "chunked"))
            n64ContentLen = -2;
        return true;
    }
    if (SameNameNoCase(line, colon, "connection") || SameNameNoCase(line, colon, "proxy-connection")) {
        if (SameNameNoCase(value, valueLength, "close"))
            bCloseMark = true;
        return true;
    }
    if (pszCollectedName != nullptr && SameNameNoCase(line, colon, pszCollectedName)) {
        collected.AddTail(CStringA(value, valueLength));
        return true;
    }
    headers.Add(CStringA(line, colon), CStringA(value, valueLength));
    return true;
}

// The line buffer of the heads a thread reads. A fresh one for each head cost an allocation of
// the longest line every request and answer, large enough to make the allocator gather all its
// small free blocks each time. A head read while another is being read on the same thread (a
// stop check that reads one) gets a buffer of its own.
class HeadLineBuffer {
public:
    HeadLineBuffer() {
        if (t_bBusy) {
            m_pOwn = std::make_unique<char[]>(kNerHttpMaxLine);
            m_pLine = m_pOwn.get();
            return;
        }
        if (!t_pLine)
            t_pLine = std::make_unique<char[]>(kNerHttpMaxLine);
        t_bBusy = true;
        m_bShared = true;
        m_pLine = t_pLine.get();
    }
    ~HeadLineBuffer() {
        if (m_bShared)
            t_bBusy = false;
    }
    HeadLineBuffer(const HeadLineBuffer&) = delete;
    HeadLineBuffer& operator=(const HeadLineBuffer&) = delete;
    char* Line() const { return m_pLine; }

private:
    static thread_local std::unique_ptr<char[]> t_pLine;
    static thread_local bool t_bBusy;
    std::unique_ptr<char[]> m_pOwn;
    char* m_pLine = nullptr;
    bool m_bShared = false;
};
thread_local std::unique_ptr<char[]> HeadLineBuffer::t_pLine;
thread_local bool HeadLineBuffer::t_bBusy = false;

bool SinkAsksStop(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    ICopyProgress* pProgress = sock.GetProgress();
    return pProgress != nullptr && pProgress->CheckStop(eErr, sErr);
}

} // namespace

// --- reading a head from a socket ----------------------------------------------------------------

int32_t NerHttpHeadTooLongStatus(DWORD eErr, const CStringW& sErr) {
    if (eErr != kNerErrKindBadData)
        return 0;
    if (sErr.Find(kRequestLineTooLong) >= 0)
        return 414;
    return sErr.Find(kLineTooLong) >= 0 || sErr.Find(kHeadTooLong) >= 0 ? 431 : 0;
}

bool vHttpRecvHeader(NerSocket& sock, int64_t& n64ContentLen, NerHttpHeaderMap& headers,
                     CNerList<CStringA>& collected, const char* pszCollectedName, CStringA& sFirstLine,
                     bool& bClose, bool& bEnd, DWORD& eErr, CStringW& sErr) {
    bClose = false;
    bEnd = false;
    n64ContentLen = -1;
    bool closeMark = false;
    int headerLines = 0;
    bool firstLine = true;
    const HeadLineBuffer buffer;
    char* line = buffer.Line();
    int32_t length = 0;
    bool crSeen = false;
    bool anything = false; // a byte of the head has been read
    // A server reads a head before anyone is authenticated: its size is bounded as a whole.
    const bool bounded = sock.HasServerConnectionMark();
    int64_t headBytes = 0;
    for (;;) {
        // The plain characters of a line already in the buffer go in at once, as AddHeadChar would
        // take them one by one; a line end, a CR, a NUL and the bytes at a limit take the path
        // below, which judges them.
        if (!crSeen && sock.GetRecvBufferedCount() > 0) {
            const uint8_t* from = sock.BufferedBytes();
            int64_t room = kNerHttpMaxLine - length;
            if (bounded && kNerHttpMaxServerHead - headBytes < room)
                room = kNerHttpMaxServerHead - headBytes;
            uint32_t most = sock.GetRecvBufferedCount();
            if (room < static_cast<int64_t>(most))
                most = room > 0 ? static_cast<uint32_t>(room) : 0;
            uint32_t plain = 0;
            while (plain < most && from[plain] != '\n' && from[plain] != '\r' && from[plain] != '\0')
                ++plain;
            if (plain > 0) {
                std::memcpy(line + length, from, plain);
                length += static_cast<int32_t>(plain);
                headBytes += plain;
                anything = true;
                sock.SkipBuffered(plain);
            }
        }
        uint8_t byte = 0;
        bool closed = false;
        // A byte already in the buffer took no wait: the stop is asked after the reads that did.
        const bool waited = sock.GetRecvBufferedCount() == 0;
        const bool read = sock.RecvByte(byte, closed, eErr, sErr);
        if (waited && SinkAsksStop(sock, eErr, sErr))
            return false;
        if (!read) {
            if (!anything && sock.HasServerConnectionMark()) {
                bEnd = true;
                return true;
            }
            sErr.Insert(0, u"receiving HTTP header: ");
            return false;
        }
        if (closed) {
            if (!anything) {
                bEnd = true;
                return true;
            }
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"socket EOF while receiving HTTP header");
        }
        anything = true;
        if (bounded && ++headBytes > kNerHttpMaxServerHead) {
            CStringW text;
            text.Format(u"%s%d bytes", kHeadTooLong, static_cast<int>(kNerHttpMaxServerHead));
            return Bad(eErr, sErr, text);
        }
        // A server names the request line apart: its answer differs (414 rather than 431).
        const LineStep step =
            AddHeadChar(static_cast<char>(byte), line, length, crSeen,
                        bounded && firstLine ? u"vHttpRecvHeader: HTTP request line too long at %d chars"
                                             : u"vHttpRecvHeader: HTTP header line too long at %d chars",
                        eErr, sErr);
        if (step == LineStep::Fail)
            return false;
        if (step == LineStep::More)
            continue;
        const int32_t lineLength = length;
        length = 0;
        if (lineLength == 0) {
            if (firstLine)
                return Bad(eErr, sErr, u"No HTTP Request-Line/Status-Line received");
            bClose = closeMark;
            return true;
        }
        if (firstLine) {
            sFirstLine = CStringA(line, lineLength);
            firstLine = false;
            continue;
        }
        if (++headerLines > kNerHttpMaxHeaderLines)
            return Bad(eErr, sErr, u"More than 100 HTTP headers");
        if (!TakeSocketHeader(line, lineLength, n64ContentLen, headers, collected, pszCollectedName, closeMark,
                              eErr, sErr))
            return false;
    }
}

bool NerSocket::RecvResponseHead(int64_t& n64ContentLen, NerHttpHeaderMap& headers,
                                 CNerList<CStringA>& setCookies, uint32_t& nStatus, CStringA& sReason,
                                 bool& bClose, DWORD& eErr, CStringW& sErr) {
    n64ContentLen = 0;
    nStatus = 0;
    sReason.Empty();
    headers.RemoveAll();
    CStringA statusLine;
    bool bEnd = false;
    if (!vHttpRecvHeader(*this, n64ContentLen, headers, setCookies, "set-cookie", statusLine, bClose, bEnd,
                         eErr, sErr))
        return false;
    if (bEnd)
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"Unexpected EOF when reading reply");
    return ParseStatusLine(statusLine, nStatus, &sReason, eErr, sErr);
}

bool NerSocket::RecvRequestHead(CStringA& sMethod, CStringA& sTarget, int64_t& n64ContentLen,
                                NerHttpHeaderMap& headers, CNerList<CStringA>& cookies, bool& bClose,
                                bool& bEnd, DWORD& eErr, CStringW& sErr) {
    CStringA requestLine;
    if (!vHttpRecvHeader(*this, n64ContentLen, headers, cookies, "cookie", requestLine, bClose, bEnd, eErr,
                         sErr))
        return false;
    if (bEnd)
        return true;
    const bool http10 = requestLine.EndsWithNoCase(" http/1.0");
    if (!http10 && !requestLine.EndsWithNoCase(" http/1.1"))
        return Bad(eErr, sErr, u"Bad HTTP header tail: '" + PrintableW(requestLine) + u"'");
    const int space = requestLine.FindChar(' ');
    const int versionAt = requestLine.GetLength() - 9;
    if (space < 0 || space >= versionAt)
        return Bad(eErr, sErr, u"Bad HTTP header middle: '" + PrintableW(requestLine) + u"'");
    sMethod = requestLine.Left(space);
    sTarget = requestLine.Mid(space + 1, versionAt - space - 1);
    sTarget.Trim();
    if (n64ContentLen == -1) {
        static const char* const kNoBody[] = {"get", "head", "move", "mkcol", "copy", "options", "delete"};
        bool noBody = !http10;
        for (const char* method : kNoBody)
            noBody = noBody || NerEqualNoCaseA(sMethod, method);
        if (noBody)
            n64ContentLen = 0;
    }
    return true;
}

// --- a head held in a text ---------------------------------------------------------------------------

bool vHttpParseStringHeaders(const CStringA& sHead, CStringW& sStatusLine, NerHttpHeaderMap& headers,
                             int64_t& n64ContentLen, CStringW& sErr) {
    n64ContentLen = -1;
    DWORD eErr = 0;
    CStringA buffer;
    char* line = buffer.GetBuffer(kNerHttpMaxLine);
    int32_t length = 0;
    bool crSeen = false;
    bool firstLine = true;
    const int total = sHead.GetLength();
    for (int i = 0; i <= total; ++i) {
        // The end of the text ends the last line.
        LineStep step = LineStep::Done;
        if (i < total) {
            step = AddHeadChar(sHead[i], line, length, crSeen,
                               u"vHttpParseStringHeaders: HTTP header line too long at %d chars", eErr, sErr);
            if (step == LineStep::Fail)
                return false;
            if (step == LineStep::More)
                continue;
        }
        const CStringA text(line, length);
        length = 0;
        if (text.IsEmpty())
            return true;
        if (firstLine) {
            sStatusLine = CStringW(text);
            firstLine = false;
            continue;
        }
        CStringA name, value;
        if (!SplitHeaderLine(text, name, value, eErr, sErr))
            return false;
        if (NerEqualNoCaseA(name, "content-length")) {
            if (!TakeContentLength(value, n64ContentLen, eErr, sErr))
                return false;
        } else if (NerEqualNoCaseA(name, "transfer-encoding")) {
            n64ContentLen = -2;
        } else if (!NerEqualNoCaseA(name, "connection") && !NerEqualNoCaseA(name, "proxy-connection")) {
            headers.Add(name, value);
        }
    }
    return true;
}

// --- a head still in the receive buffer ------------------------------------------------------------

bool NerSocket::PeekResponseHead(bool& bMayRead, NerHttpPeekState& state, bool& bWantRead, bool& bWantWrite,
                                 DWORD& eErr, CStringW& sErr) {
    bWantRead = false;
    bWantWrite = false;
    char* line = state.m_sLineA.GetBuffer(kNerHttpMaxLine);
    auto done = [&](bool result) {
        state.m_sLineA.ReleaseBuffer(state.m_nLineLen);
        return result;
    };
    for (;;) {
        uint8_t byte = 0;
        bool closed = false;
        if (!PeekRecvByte(static_cast<uint32_t>(state.m_nPos), &byte, closed, bMayRead, bWantRead, bWantWrite,
                          eErr, sErr)) {
            sErr.Insert(0, u"receiving HTTP header: ");
            return done(false);
        }
        if (bWantRead || bWantWrite)
            return done(true);
        if (closed) {
            NerFail(eErr, sErr, kNerErrKindNetwork, u"socket EOF while receiving HTTP header");
            return done(false);
        }
        ++state.m_nPos;
        if (SinkAsksStop(*this, eErr, sErr))
            return done(false);
        const LineStep step = AddHeadChar(static_cast<char>(byte), line, state.m_nLineLen, state.m_bCrSeen,
                                          u"line too long", eErr, sErr);
        if (step == LineStep::Fail)
            return done(false);
        if (step == LineStep::More)
            continue;
        const CStringA text(line, state.m_nLineLen);
        state.m_nLineLen = 0;
        if (text.IsEmpty())
            return done(true);
        if (state.m_bExpectStatusLine) {
            if (!ParseStatusLine(text, state.m_nStatus, nullptr, eErr, sErr))
                return done(false);
            state.m_bExpectStatusLine = false;
        } else {
            CStringA name, value;
            if (SplitHeaderLine(text, name, value, eErr, sErr)) {
                if (NerEqualNoCaseA(name, "content-length")) {
                    if (!TakeContentLength(value, state.m_n64ContentLen, eErr, sErr))
                        return done(false);
                } else if (NerEqualNoCaseA(name, "transfer-encoding") && NerEqualNoCaseA(value, "chunked")) {
                    state.m_n64ContentLen = -2;
                }
            }
        }
        if (++state.m_nHeaderCount >= kNerHttpMaxHeaderLines + 1) {
            Bad(eErr, sErr, u"More than 100 HTTP headers");
            return done(false);
        }
    }
}

// --- writing ---------------------------------------------------------------------------------------

bool NerSocket::SendResponseHead(uint32_t nStatus, const CStringA& sReason, const CStringA& sHeaders,
                                 int64_t n64ContentLen, bool bServerLine, DWORD& eErr, CStringW& sErr) {
    CStringA head;
    head.Format("HTTP/1.1 %03d %s\r\n", static_cast<int>(nStatus), sReason);
    head += sHeaders;
    if (n64ContentLen == -2)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head.AppendFormat("Content-Length: %lld\r\n", static_cast<long long>(n64ContentLen));
    if (bServerLine)
        head += NerHttpAgentLine("server");
    head += "\r\n";
    return SendString(head, eErr, sErr);
}

bool NerSocket::SendChunk(const void* pData, uint32_t length, DWORD& eErr, CStringW& sErr) {
    CStringA size;
    size.Format("%x\r\n", length);
    if (length == 0)
        size += "\r\n";
    if (!SendString(size, eErr, sErr))
        return false;
    if (length > 0 && (!SendData(pData, length, eErr, sErr) || !SendData("\r\n", 2, eErr, sErr)))
        return false;
    return true;
}

// --- whole bodies -------------------------------------------------------------------------------------

bool NerSocket::RecvWholeBody(bool bReadToEnd, int64_t& n64ContentLen, CStringA& sBody, DWORD& eErr,
                              CStringW& sErr) {
    auto fail = [&]() {
        Close(true);
        Reset();
        return false;
    };
    if (n64ContentLen == -2) {
        int64_t total = 0;
        for (;;) {
            CStringA chunk;
            if (!NerHttpRecvChunk(*this, chunk, eErr, sErr))
                return fail();
            if (chunk.IsEmpty())
                break;
            total += chunk.GetLength();
            if (total > kNerHttpMaxMemoryBody) {
                sErr.Format(u"chunked body too long: %lld", static_cast<long long>(total));
                eErr = kNerErrKindGeneral;
                return fail();
            }
            sBody += chunk;
        }
        n64ContentLen = total;
        return true;
    }
    if (n64ContentLen == -1) {
        if (!bReadToEnd)
            return true;
        if (!RecvTillTheEnd(sBody, eErr, sErr))
            return fail();
        n64ContentLen = sBody.GetLength();
        return true;
    }
    if (!RecvBody(n64ContentLen, sBody, eErr, sErr))
        return fail();
    return true;
}

// --- ranges ---------------------------------------------------------------------------------------------

bool NerParseRangeA(const CStringA& sRange, int64_t& n64From, int64_t& n64To, DWORD& eErr, CStringW& sErr) {
    if (sRange.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Empty range");
    const int dash = sRange.FindChar('-');
    if (dash < 1)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"No range delimiter found");
    CStringA from = sRange.Left(dash);
    CStringA to = sRange.Mid(dash + 1);
    from.TrimRight(' ').TrimLeft(' ');
    to.TrimRight(' ').TrimLeft(' ');
    return KrParseInt64(from, "content-range-from", n64From, eErr, sErr) &&
           KrParseInt64(to, "content-range-to", n64To, eErr, sErr);
}

bool NerParseContentRange(const CStringA& sValue, int64_t& n64From, int64_t& n64To, int64_t& n64Total,
                          DWORD& eErr, CStringW& sErr) {
    n64From = n64To = n64Total = 0;
    auto fail = [&](const char16_t* format) {
        sErr.Format(format, sValue);
        eErr = kNerErrKindGeneral;
        return false;
    };
    CStringA range, total;
    NerSplitAtChar(sValue, range, total, '/');
    CStringA rest;
    if (!NerStripPrefixNoCase(range, "bytes ", rest))
        return fail(u"unexpected units in Content-Range '%S'");
    DWORD eRange = 0;
    CStringW sRange;
    if (!NerParseRangeA(rest, n64From, n64To, eRange, sRange))
        return fail(u"bad Content-Range (range) '%S'");
    for (int i = 0; i < total.GetLength(); ++i)
        if (!IsDigit(total[i]))
            return fail(u"bad Content-Range (total) '%S'");
    if (!total.IsEmpty() && !KrParseInt64(total, "content-range-total", n64Total, eRange, sRange))
        return fail(u"bad Content-Range (total) '%S'");
    if (n64To < n64From)
        return fail(u"bad Content-Range (from > to) '%S'");
    if (n64From >= n64Total)
        return fail(u"bad Content-Range (from >= total) '%S'");
    if (n64To >= n64Total)
        return fail(u"bad Content-Range (to >= total) '%S'");
    return true;
}

// --- header texts ---------------------------------------------------------------------------------------

void NerRemoveHeaderLines(CStringA& sHeaders, const CStringA& sName) {
    int at = 0;
    while (!sName.IsEmpty() && (at = NerFindExA(sHeaders, sName.GetString(), at, false, false)) >= 0) {
        const int end = sHeaders.Find("\r\n", at);
        if (end < 0) {
            sHeaders.Truncate(at);
            break;
        }
        sHeaders.Delete(at, end + 2 - at);
    }
    sHeaders.TrimRight(' ').TrimLeft(' ');
}

void NerTrimRightCharsA(CStringA& sText, const char* pszSet) {
    int end = sText.GetLength();
    while (end > 0 && std::strchr(pszSet, sText[end - 1]) != nullptr && sText[end - 1] != '\0')
        --end;
    sText.Truncate(end);
}

} // namespace NER
