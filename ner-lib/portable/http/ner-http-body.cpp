#include "portable/http/ner-http-body.h"

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-curl.h"
#include "portable/http/ner-http-head.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Sixteen hexadecimal digits fill 64 bits; a seventeenth would overflow.
constexpr int kMaxChunkSizeDigits = 16;
// Bodies too large to be skipped in one piece pass through a scratch text of this size.
constexpr int64_t kSkipPiece = 524288;
// Pieces from this size on are read without the receive buffer.
constexpr uint32_t kDirectReadFrom = 16384;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ClosedInBody(DWORD& eErr, CStringW& sErr, const char16_t* text) {
    return NerFail(eErr, sErr, kNerErrKindNetwork, text);
}

bool BadClosing(const CStringA& line, DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindBadData, u"bad chunk closing: " + NerEscapeNonPrintableAW(line));
}

// The line after a chunk's data, or after the last chunk, must be empty.
bool RecvClosingLine(NerSocket& sock, const char16_t* closedText, DWORD& eErr, CStringW& sErr) {
    CStringA line;
    bool closed = false;
    if (!sock.RecvLine(line, closed, eErr, sErr))
        return false;
    if (closed)
        return ClosedInBody(eErr, sErr, closedText);
    CStringA trimmed = line;
    trimmed.Trim();
    return trimmed.IsEmpty() || BadClosing(line, eErr, sErr);
}

// At most size bytes of the body: what the receive buffer holds; else a large piece is read
// straight into the caller's buffer, so that a large body is not copied twice, and a small one
// through the receive buffer, so that small pieces do not cost a read each.
bool RecvSome(NerSocket& sock, BYTE* pBuffer, uint32_t size, uint32_t& got, bool& bClosed, DWORD& eErr,
              CStringW& sErr) {
    bClosed = false;
    got = sock.TakeBuffered(pBuffer, size);
    if (got > 0 || size == 0)
        return true;
    if (size < kDirectReadFrom) {
        if (!sock.RecvByte(pBuffer[0], bClosed, eErr, sErr)) {
            sErr.Insert(0, u"Downloading file: ");
            return false;
        }
        if (!bClosed)
            got = 1 + sock.TakeBuffered(pBuffer + 1, size - 1);
        return true;
    }
    bool bWantRead = false, bWantWrite = false;
    if (!sock.Recv(pBuffer, size, got, bClosed, true, bWantRead, bWantWrite, eErr, sErr)) {
        sErr.Insert(0, u"Downloading file: ");
        return false;
    }
    if (got == 0)
        bClosed = true;
    return true;
}

bool RecvChunkedBuf(NerHttpConnection& conn, NerHttpTxn& txn, BYTE* pBuffer, uint32_t size, uint32_t& count,
                    DWORD& eErr, CStringW& sErr) {
    constexpr const char16_t* kClosed = u"socket closed while receiving chunked body";
    NerSocket& sock = conn.m_sock;
    while (count < size) {
        if (conn.m_n64ChunkLeft == 0) {
            CStringA line;
            bool closed = false;
            if (!sock.RecvLine(line, closed, eErr, sErr))
                return false;
            if (closed)
                return ClosedInBody(eErr, sErr, kClosed);
            if (!NerHttpParseChunkSize(line, conn.m_n64ChunkLeft, eErr, sErr))
                return false;
            if (conn.m_n64ChunkLeft == 0) {
                if (!RecvClosingLine(sock, kClosed, eErr, sErr))
                    return false;
                txn.m_bRespBodyDone = true;
                return true;
            }
        }
        const uint64_t room = size - count;
        const uint32_t want = static_cast<uint32_t>(conn.m_n64ChunkLeft < room ? conn.m_n64ChunkLeft : room);
        uint32_t got = 0;
        bool closed = false;
        if (!RecvSome(sock, pBuffer + count, want, got, closed, eErr, sErr))
            return false;
        if (closed)
            return ClosedInBody(eErr, sErr, kClosed);
        count += got;
        txn.m_n64RecvBodyDone += got;
        conn.m_n64ChunkLeft -= got;
        if (conn.m_n64ChunkLeft == 0 && !RecvClosingLine(sock, kClosed, eErr, sErr))
            return false;
    }
    return true;
}

} // namespace

bool NerHttpRecvBodyBuf(NerHttpConnection& conn, CNerInternetHandle* pRequest, NerHttpTxn& txn, void* pBuffer,
                        uint32_t size, uint32_t& count, DWORD& eErr, CStringW& sErr) {
    count = 0;
    if (conn.m_bUseWinInet)
        return NerCurlRecvBodyBuf(conn, pRequest, txn, pBuffer, size, count, eErr, sErr);
    if (txn.m_bRespBodyDone)
        return true;
    auto* out = static_cast<BYTE*>(pBuffer);
    if (txn.m_n64RecvBodyLen == -2)
        return RecvChunkedBuf(conn, txn, out, size, count, eErr, sErr);
    const int64_t length = txn.m_n64RecvBodyLen;
    while (length < 0 || txn.m_n64RecvBodyDone < length) {
        if (count == size)
            return true;
        uint32_t want = size - count;
        if (length >= 0 && static_cast<uint64_t>(length - txn.m_n64RecvBodyDone) < want)
            want = static_cast<uint32_t>(length - txn.m_n64RecvBodyDone);
        uint32_t got = 0;
        bool closed = false;
        if (!RecvSome(conn.m_sock, out + count, want, got, closed, eErr, sErr))
            return false;
        if (closed) {
            if (length == -1) {
                txn.m_bRespBodyDone = true;
                return true;
            }
            return ClosedInBody(eErr, sErr, u"socket closed while receiving message body");
        }
        count += got;
        txn.m_n64RecvBodyDone += got;
    }
    txn.m_bRespBodyDone = true;
    return true;
}

bool NerHttpParseChunkSize(const CStringA& sLine, uint64_t& nSize, DWORD& eErr, CStringW& sErr) {
    nSize = 0;
    const int length = sLine.GetLength();
    int i = 0;
    for (; i < length && HexValue(sLine[i]) >= 0; ++i) {
        if (i >= kMaxChunkSizeDigits)
            break;
        nSize = nSize * 16 + static_cast<uint64_t>(HexValue(sLine[i]));
    }
    if (i == length || sLine[i] == ' ' || sLine[i] == '\t')
        return true;
    nSize = 0;
    return NerFail(eErr, sErr, kNerErrKindBadData, u"bad chunk length: " + NerEscapeNonPrintableAW(sLine));
}

bool NerHttpRecvChunk(NerSocket& sock, CStringA& sChunk, DWORD& eErr, CStringW& sErr) {
    constexpr const char16_t* kClosed = u"socket closed while receiving chunked content";
    sChunk.Empty();
    CStringA line;
    bool closed = false;
    if (!sock.RecvLine(line, closed, eErr, sErr))
        return false;
    if (closed)
        return ClosedInBody(eErr, sErr, kClosed);
    uint64_t size = 0;
    if (!NerHttpParseChunkSize(line, size, eErr, sErr))
        return false;
    // A size past the signed range reads as negative, which the receiver refuses.
    if (size > 0 && !sock.RecvBody(static_cast<int64_t>(size), sChunk, eErr, sErr))
        return false;
    return RecvClosingLine(sock, kClosed, eErr, sErr);
}

bool NerHttpPeekBody(NerSocket& sock, bool& bMayRead, NerHttpPeekState& state, bool& bWantRead,
                     bool& bWantWrite, DWORD& eErr, CStringW& sErr) {
    bWantRead = false;
    bWantWrite = false;
    if (state.m_bComplete)
        return true;
    if (!state.m_bHeadDone) {
        if (!sock.PeekResponseHead(bMayRead, state, bWantRead, bWantWrite, eErr, sErr))
            return false;
        if (bWantRead || bWantWrite)
            return true;
        if (state.m_n64ContentLen == -2)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"http peek chunked mode is not implemented");
        if (state.m_n64ContentLen == -1) {
            const uint32_t status = state.m_nStatus;
            if (!(status == 0 || (status >= 100 && status <= 199) || status == 204 || status == 304))
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"http peek unknown length not implemented");
            state.m_n64BodyLen = 0;
        } else {
            state.m_n64BodyLen = state.m_n64ContentLen;
        }
        state.m_bHeadDone = true;
        state.m_n64BodySeen = 0;
        state.m_bComplete = false;
    }
    if (state.m_n64BodyLen > kNerHttpMaxMemoryBody) {
        sErr.Format(u"body too long: %lld", static_cast<long long>(state.m_n64BodyLen));
        eErr = kNerErrKindGeneral;
        return false;
    }
    while (state.m_n64BodySeen < state.m_n64BodyLen) {
        bool closed = false;
        if (!sock.PeekRecvByte(static_cast<uint32_t>(state.m_nPos), nullptr, closed, bMayRead, bWantRead,
                               bWantWrite, eErr, sErr)) {
            sErr.Insert(0, u"receiving body: ");
            return false;
        }
        if (bWantRead || bWantWrite)
            return true;
        if (closed)
            return ClosedInBody(eErr, sErr, u"socket closed while receiving message body");
        ++state.m_nPos;
        ++state.m_n64BodySeen;
    }
    state.m_bComplete = true;
    return true;
}

bool NerHttpConnection::EndBodyRecv(CNerInternetHandle* pRequest) {
    if (m_bCloseAfterResponse) {
        m_sock.Close(true);
        m_sock.Reset();
    }
    if (pRequest != nullptr)
        pRequest->Close();
    return true;
}

bool NerHttpConnection::SkipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (txn.m_bRespBodyDone)
        return true;
    txn.m_bRespBodyDone = true;
    // The second transport's body goes with its request handle, which the next request closes.
    if (m_bUseWinInet)
        return true;
    const int64_t length = txn.m_n64RecvBodyLen;
    if (length == -1) {
        Close(true);
        return true;
    }
    if (length == 0)
        return true;
    if (length == -2 || (length > 0 && length < kSkipPiece))
        return m_sock.RecvWholeBody(false, txn.m_n64RecvBodyLen, txn.m_sRespBodyA, eErr, sErr);
    if (length < 0) {
        Close(true);
        sErr.Format(u"bad incoming body length %lld", static_cast<long long>(length));
        eErr = kNerErrKindGeneral;
        return false;
    }
    CStringA scratch;
    for (int64_t left = length; left > 0;) {
        const int64_t piece = left < kSkipPiece ? left : kSkipPiece;
        scratch.Empty();
        if (!m_sock.RecvBody(piece, scratch, eErr, sErr)) {
            Close(true);
            return false;
        }
        left -= piece;
    }
    return true;
}

} // namespace NER
