/*
 * Fills in a transaction's answer and sends it, reads a request body piece by piece, and copies
 * requests and answers between transactions for relaying. In both directions a body length of -2
 * means chunked. A body is either in memory, where it can be copied, or still on its connection,
 * where only the caller can pass it on; the copy functions report an assertion in the second case.
 * The process-wide display name used in error messages has its own lock.
 */
#include "kr-server/core/server-response.h"

#include <cstdio>
#include <mutex>

#include "portable/http/ner-http-body.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Body modes of a record: the body in memory, or passed by calls after the head.
constexpr uint32_t kBodyInMemory = 0;
constexpr uint32_t kBodyCallSeq = 2;

std::mutex& NameLock() {
    static std::mutex lock;
    return lock;
}

// Returns a reference to shared text, so NameLock must be held for as long as the reference is
// used.
CStringW& DisplayName() {
    static CStringW name(u"kr-server");
    return name;
}

// The body of a received request is still on its connection.
bool BodyOnConnection(const NerServerTxn& txn) {
    return !txn.m_bBodyRead && txn.m_n64BodyLen != 0;
}

// Always false, so it can stand after || in a return: the socket's error kind stays and only the
// text gains a prefix.
bool Prefixed(const char16_t* prefix, CStringW& sErr) {
    sErr.Insert(0, prefix);
    return false;
}

} // namespace

// Status 302 gives 0, 507 (insufficient storage) gives the disk-full kind, and 404 or anything
// below 200 gives the general kind.
DWORD NerServerErrKindOfStatus(int32_t status) {
    if (status >= 200 && status <= 399)
        return 0;
    return status == 507 ? kNerErrKindDiskFull : kNerErrKindGeneral;
}

// Here eErr is also an input: the caller's error kind is stored in the answer before SendResponse
// gets the same variable for its own errors.
bool NerServerSendStatus(NerServerTxn& txn, int32_t status, const CStringW& text, NerSocket& sock,
                         DWORD& eErr, CStringW& sErr) {
    txn.m_nStatus = status;
    txn.m_eErrKind = eErr;
    txn.m_sStatusText = NerServerHeadSafeText(NerWideToUtf8(text));
    return txn.SendResponse(sock, eErr, sErr);
}

bool NerServerSendResponse(NerServerTxn& txn, int32_t status, const CStringW& text, const CStringA& headers,
                           NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    txn.m_nStatus = status;
    txn.m_eErrKind = NerServerErrKindOfStatus(status);
    txn.m_sStatusText = NerWideToUtf8(text);
    txn.m_sExtraHeaders = headers;
    return txn.SendResponse(sock, eErr, sErr);
}

bool NerServerSendResponseWithBody(NerServerTxn& txn, int32_t status, const CStringA& text,
                                   const CStringA& headers, const CStringA& body, NerSocket& sock,
                                   DWORD& eErr, CStringW& sErr) {
    txn.m_nStatus = status;
    txn.m_eErrKind = NerServerErrKindOfStatus(status);
    txn.m_sStatusText = text;
    txn.m_sExtraHeaders = headers;
    txn.m_nBodyMode = kBodyInMemory;
    txn.m_sRespBody = body;
    return txn.SendResponse(sock, eErr, sErr);
}

bool NerSendServerSaysPage(NerServerTxn& txn, int32_t status, const CStringW& message, NerSocket& sock,
                           DWORD& eErr, CStringW& sErr) {
    const CStringA utf8 = NerWideToUtf8(message);
    txn.m_nStatus = status;
    txn.m_eErrKind = NerServerErrKindOfStatus(status);
    txn.m_sStatusText = utf8;
    txn.m_nBodyMode = kBodyInMemory;
    // The message often names what the client asked for (a path, a header's value): markup of
    // the client's own must not become part of the page.
    txn.m_sRespBody = "<html><h2>Server says: " + NerHtmlEscapeA(utf8) + "</h2></html>\n";
    return txn.SendResponse(sock, eErr, sErr);
}

// In a chunked answer each call sends one chunk; otherwise the bytes go out as they are, and the
// caller must keep their sum equal to the announced length.
bool NerServerWriteResponseData(NerServerTxn& txn, const void* pData, int32_t count, NerSocket& sock,
                                DWORD& eErr, CStringW& sErr) {
    const uint32_t length = count > 0 ? static_cast<uint32_t>(count) : 0;
    if (txn.m_n64RespLen == -2)
        return sock.SendChunk(pData, length, eErr, sErr) || Prefixed(u"Cannot write response: ", sErr);
    return sock.SendData(pData, length, eErr, sErr) || Prefixed(u"Cannot write remote file: ", sErr);
}

bool NerServerFinishResponseBody(NerServerTxn& txn, NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    // The zero-length chunk tells the client the body is over; without it the client would wait
    // for more. The flush is needed for both kinds of body.
    if (txn.m_n64RespLen == -2 && !sock.SendString("0\r\n\r\n", eErr, sErr))
        return Prefixed(u"Cannot write chunk: ", sErr);
    return sock.Flush(eErr, sErr);
}

// To be called until m_bBodyRead is set; true alone means only that this piece arrived. Length -2
// is chunked, -1 runs until the peer closes, and zero or more is an exact count.
bool NerServerReceiveBodyTail(NerServerTxn& txn, NerSocket& sock, CStringA& piece, DWORD& eErr,
                              CStringW& sErr) {
    piece.Empty();
    if (txn.m_bBodyRead)
        return true;
    // Reading the body means the handler took the request: a client that waits for the
    // interim answer would otherwise wait out its own time-out first.
    if (!txn.SendContinue(sock, eErr, sErr))
        return false;
    const int64_t length = txn.m_n64BodyLen;
    if (length == -2) {
        if (!NerHttpRecvChunk(sock, piece, eErr, sErr))
            return false;
        txn.m_n64BodyCount += static_cast<uint64_t>(piece.GetLength());
        // An empty chunk is the end of a chunked body.
        if (piece.IsEmpty())
            txn.m_bBodyRead = true;
        return true;
    }
    if (length < -1) {
        NerAssertReport(__FILE__, __LINE__, 0, u"false", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad incoming body length");
    }
    // m_n64BodyCount carries over between calls: with length 10 and 4 bytes counted, at most 6
    // more are read. The count is tested before the piece limit, so a piece that fills on the last
    // byte still ends the body in the same call. Length 0 reads nothing and is finished at once.
    while (length == -1 || static_cast<int64_t>(txn.m_n64BodyCount) < length) {
        if (piece.GetLength() >= kNerServerBodyTailPiece)
            return true;
        uint8_t byte = 0;
        bool closed = false;
        if (!sock.RecvByte(byte, closed, eErr, sErr))
            return Prefixed(u"getting tail: ", sErr);
        // A close is the regular end only when no length was given. With a length it means the
        // body was cut short, and the piece read so far must not be taken as complete.
        if (closed) {
            if (length == -1) {
                txn.m_bBodyRead = true;
                return true;
            }
            sErr.Format(u"Receving Body is incomplete: %lld vs %lld",
                        static_cast<long long>(txn.m_n64BodyCount), static_cast<long long>(length));
            eErr = kNerErrKindBadData;
            return false;
        }
        piece += static_cast<char>(byte);
        ++txn.m_n64BodyCount;
    }
    txn.m_bBodyRead = true;
    return true;
}

namespace {

// The request's fields but its header map.
void CopyRecvFields(NerServerTxn& dst, const NerServerTxn& src) {
    // Bytes still on the source's connection cannot be copied: dst would get the length but no
    // body.
    if (BodyOnConnection(src))
        NerAssertReport(__FILE__, __LINE__, 0, u"dst.m_eRecvBodyMode != NerBody_CallSeq", 1);
    dst.m_sMethod = src.m_sMethod;
    dst.m_sRespMethod = src.m_sRespMethod;
    dst.m_sUri = src.m_sUri;
    dst.m_sPeerAddress = src.m_sPeerAddress;
    dst.m_bBodyRead = src.m_bBodyRead;
    dst.m_sBody = src.m_sBody;
    dst.m_n64BodyLen = src.m_n64BodyLen;
    dst.m_sUserAgent = src.m_sUserAgent;
    dst.m_sAgentProduct = src.m_sAgentProduct;
    dst.m_agentVersion = src.m_agentVersion;
    dst.m_sSession = src.m_sSession;
    dst.m_nSeqNo = src.m_nSeqNo;
}

} // namespace

void NerServerCopyRecvBody(NerServerTxn& dst, const NerServerTxn& src) {
    CopyRecvFields(dst, src);
    dst.m_headers.Copy(src.m_headers);
}

void NerServerTakeRecvBody(NerServerTxn& dst, NerServerTxn& src) {
    CopyRecvFields(dst, src);
    // A request of a sync carries a score of headers: the map is handed on, not copied, and the
    // source keeps the one header its answer and its log line still name.
    dst.m_headers.RemoveAll();
    dst.m_headers.Swap(src.m_headers);
    static const CStringA kUser("user");
    // After the swap the entry is in dst, so it is looked up there and copied back.
    if (const auto* pUser = dst.m_headers.Lookup(kUser))
        src.m_headers.SetAt(pUser->m_key, pUser->m_value);
}

// Turns a received request into one to send: its body and length become the outgoing ones. If the
// body is still on the connection, dst is set to call mode and the caller must pass the bytes
// after the head. Headers are appended, so whatever m_sExtraHeaders already held stays in front.
void NerServerCopyForForwarding(NerServerTxn& dst, const NerServerTxn& src) {
    const bool onConnection = BodyOnConnection(src);
    if (onConnection)
        NerAssertReport(__FILE__, __LINE__, 0, u"dst.m_eSendBodyMode != NerBody_CallSeq", 1);
    dst.m_nBodyMode = onConnection ? kBodyCallSeq : kBodyInMemory;
    dst.m_sRespBody = src.m_sBody;
    dst.m_n64RespLen = src.m_n64BodyLen;
    // The hop's own headers stay with the hop: an expectation answered here, the relay's view of
    // the client, and cookies, which go on below as what the far side set.
    for (POSITION pos = src.m_headers.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = src.m_headers.GetNext(pos);
        const CStringA& key = pPair->m_key;
        // Compares exactly, so it relies on lower-case map keys; the line sent uses the name
        // stored in the value.
        if (key == "expect" || key == "x-forwarded-for" || key == "cookie" || key == "set-cookie")
            continue;
        dst.m_sExtraHeaders.AppendFormat("%s: %s\r\n", NerServerHeadSafeText(pPair->m_value.m_sNameA),
                                         NerServerHeadSafeText(pPair->m_value.m_sValueA));
    }
    for (POSITION pos = src.m_cookies.m_cookies.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = src.m_cookies.m_cookies.GetNext(pos);
        // Only name and value go on: cookie sid with value 42 becomes "Set-Cookie: sid=42",
        // without attributes such as a path.
        const CStringA line = pPair->m_value.m_sNameA + "=" + pPair->m_value.m_sValueA;
        dst.m_sExtraHeaders.AppendFormat("Set-Cookie: %s\r\n", NerServerHeadSafeText(line));
    }
}

// Copies the answer side only; the request fields of dst stay, apart from the session, sequence
// number and agent version, which are overwritten.
void NerServerCopySendBody(NerServerTxn& dst, const NerServerTxn& src) {
    if (src.m_nBodyMode == kBodyCallSeq)
        NerAssertReport(__FILE__, __LINE__, 0, u"dst.m_eSendBodyMode != NerBody_CallSeq", 1);
    dst.m_nStatus = src.m_nStatus;
    dst.m_eErrKind = src.m_eErrKind;
    dst.m_sStatusText = src.m_sStatusText;
    dst.m_sExtraHeaders = src.m_sExtraHeaders;
    dst.m_nBodyMode = src.m_nBodyMode;
    dst.m_sRespBody = src.m_sRespBody;
    dst.m_n64RespLen = src.m_n64RespLen;
    dst.m_agentVersion = src.m_agentVersion;
    dst.m_sServerId = src.m_sServerId;
    dst.m_sSession = src.m_sSession;
    dst.m_nSeqNo = src.m_nSeqNo;
}

void NerServerSetDisplayName(const CStringW& name) {
    std::lock_guard<std::mutex> hold(NameLock());
    DisplayName() = name;
}

void NerServerErrMsg(const CStringW& message) {
    // The name is copied under the lock and the lock released before any output, so a slow log or
    // terminal does not block NerServerSetDisplayName.
    CStringW name;
    {
        std::lock_guard<std::mutex> hold(NameLock());
        name = DisplayName();
    }
    NerMainLog().Printf(u"!!! NerServerErrMsg: %s: %s\n", name, message);
    std::fprintf(stderr, "%s: %s\n", NerWideToUtf8(name).GetString(), NerWideToUtf8(message).GetString());
}

} // namespace NER
