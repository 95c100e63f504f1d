// NerServerTxn: one request a server connection received and the response that goes back, the
// server-side counterpart of the client's NerHttpTxn. A connection's handler keeps one record;
// for each request it resets it, reads the request (RecvRequest: the head and a small body),
// decides, fills status, headers and body, and sends the response (SendResponse).
//
// The framing is HTTP/1.1 with the system's own headers: "x-ner-session" and "x-ner-seqno" are
// echoed back, "x-ner-content-md5" protects a request body with its MD5, and "x-ner-err",
// "reason" and "server-id" tell the client the error kind, the handler's reason and the
// server's identity.
//
// What a peer can make the server read before a handler has decided anything is bounded: a
// head of at most 64 KiB (the head reader's own limits apply too), a body of at most 64 KiB.
// A larger body is the handler's: it reads it (RecvBody, which checks the checksum) once it has
// accepted the request. A response that refuses a request whose body nobody read closes the
// connection instead of reading the body; so does one to a request that expected "100
// Continue" and never got it.
//
// Status texts and header values written here have CR and LF replaced by "_" and NUL dropped,
// so no text a handler passes on (an error text, a file name) can split the response head.
//
// Log lines ("->SReq ..." and "<-SRsp ..." at level 4 through the progress) show header values
// that carry credentials as "..." and bodies by their length only.
//
// "x-forwarded-for" is honoured only from the relay addresses of NerServerTxnSetRelayAddresses
// (none by default), and only for the log: the peer address stays the connection's own.
//
// Threads: a record belongs to one connection thread; it has no lock. The relay address setting
// is process-wide and guarded.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-cookies.h"
#include "portable/http/ner-http-headers.h"
#include "portable/system/ner-version.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerSocket;

// What RecvRequest reads of a body before any handler has seen the request.
constexpr int64_t kNerServerPreHandlerBody = 65536;
// The largest body RecvBody takes into memory.
constexpr int64_t kNerServerMaxMemoryBody = 268435456;
// The piece in which an unread body is drained.
constexpr int64_t kNerServerDrainPiece = 524288;

// The relay addresses (numeric, separated by commas or blanks) whose "x-forwarded-for" the log
// names as the client. Empty: none.
void NerServerTxnSetRelayAddresses(const CStringA& sAddresses);
bool NerServerTxnIsRelayAddress(const CStringA& sAddress);

// CR and LF become "_", NUL is dropped: a text that is safe inside one head line.
CStringA NerServerHeadSafeText(const CStringA& sText);

class NerServerTxn {
public:
    NerServerTxn() { Reset(); }
    NerServerTxn(const NerServerTxn&) = delete;
    NerServerTxn& operator=(const NerServerTxn&) = delete;

    void Reset();

    // Reads the request head (and a body of at most kNerServerPreHandlerBody bytes); answers
    // "100-continue" unless deferred. bEnd: the client closed before a request (true), or the
    // head was too long: then it was answered 414 or 431 and the connection is to end.
    bool RecvRequest(NerSocket& sock, bool& bEnd, DWORD& eErr, CStringW& sErr);
    // The whole body into m_sBody (fewer than 256 MiB), checked against "x-ner-content-md5"
    // unless bCheck is false: a relay that passes the body on with its checksum leaves the check
    // to the end that takes it.
    bool RecvBody(NerSocket& sock, DWORD& eErr, CStringW& sErr, bool bCheck = true);
    // Takes the rest of the request body off the connection before a response.
    bool DrainBody(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    // "HTTP/1.1 100 Continue" once, while the request expects it.
    bool SendContinue(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    // Completes the status text and the extra headers; once per request.
    void PrepareHeaders();
    bool SendResponse(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    // The value of a request header by its lower-case name; empty when absent.
    CStringA GetHeader(const CStringA& sLowerName) const { return m_headers.Get(sLowerName); }
    // Appends "name: value" CR LF to the extra headers, the value made head-safe.
    void AddHeader(const CStringA& sName, const CStringA& sValue);
    // The address the log names: the relay's "x-forwarded-for" when honoured, else the peer.
    const CStringA& GetLoggedPeer() const {
        return m_sForwardedFor.IsEmpty() ? m_sPeerAddress : m_sForwardedFor;
    }

    ICopyProgress* m_pProgress;
    CStringA m_sPeerAddress; // the connection's numeric peer address
    bool m_bTls;
    CStringA m_sTlsDescription;
    CStringW m_sHandlerTextW; // (handler)
    CStringA m_sRespMethod;
    CStringA m_sMethod;
    CStringA m_sUri;
    CStringA m_sSession;
    int32_t m_nSeqNo;
    uint8_t m_nHandlerByte;  // (handler)
    CStringA m_sHandlerText; // (handler)
    NerHttpHeaderMap m_headers;
    NerHttpCookieJar m_cookies; // the request's "cookie" lines, by name
    CStringA m_sUserAgent;
    CStringA m_sHandlerTexts[5]; // (handler)
    CStringA m_sAgentProduct;
    NerVersionInfo m_agentVersion;
    uint32_t m_nHandlerNumber; // (handler)
    int64_t m_n64BodyLen;      // -1 unknown (until the client closes), -2 chunked
    uint64_t m_n64BodyCount;
    CStringA m_sBody;
    bool m_bBodyRead;
    bool m_bDeferContinue;
    bool m_bExpectsContinue; // cleared once "100 Continue" has gone out
    bool m_bCloseRequested;
    int32_t m_nStatus;
    DWORD m_eErrKind;
    CStringA m_sStatusText;
    CStringA m_sSavedReason;
    CStringA m_sExtraHeaders;
    uint32_t m_nBodyMode; // 0: m_sRespBody; 2: the handler sends the body after the head
    CStringA m_sRespBody;
    int64_t m_n64RespLen;        // mode 2: -2 chunked
    uint64_t m_n64HandlerNumber; // (handler)
    bool m_bPrepared;
    bool m_bStandardHeaders;
    bool m_bServerHeader;
    CStringA m_sServerId;
    CStringA m_sHandlerText2;   // (handler)
    uint32_t m_nHandlerNumber2; // (handler)
    CStringA m_sForwardedFor;   // a relay's "x-forwarded-for", for the log only

private:
    bool CheckBodyMd5(DWORD& eErr, CStringW& sErr);
    bool ReadBodyIntoMemory(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    bool UnreadBody() const;
    // The refusal of a head past the readers' bounds: the rest of it is taken off the connection
    // (within bounds of its own), so that the client reads the answer rather than a reset.
    bool AnswerHeadTooLong(NerSocket& sock, int32_t status, const CStringW& why, DWORD& eErr, CStringW& sErr);
};

} // namespace NER

using NER::kNerServerDrainPiece;
using NER::kNerServerMaxMemoryBody;
using NER::kNerServerPreHandlerBody;
using NER::NerServerHeadSafeText;
using NER::NerServerTxn;
using NER::NerServerTxnIsRelayAddress;
using NER::NerServerTxnSetRelayAddresses;
