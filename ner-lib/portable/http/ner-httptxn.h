// NerHttpTxn: one HTTP request and its response, as the HTTP client and the own transfer
// protocol carry them. The caller fills the request half (method, target, header text and
// map, body source); the client fills the response half (status, reason, headers, the
// response's cookies, body and its counters) and clears it before each send, so one record
// may be sent again. Every text is 8-bit, as it goes on the wire; bodies may hold any bytes.
//
// A reply taken from a connection that carries several requests at once names the verb it
// answers (m_sRealVerbA), so the caller can tell the replies apart; the HTTP client itself
// never reads it.
//
// Request bodies (m_nBodyKind): 0 the text m_sReqBodyA; 1 m_n64ReqBodyLen bytes at m_pReqBody
// (the caller keeps them); 2 the caller streams the body after the head and completes the
// transaction itself. m_n64ReqBodyLen -2 sends the body in chunked coding.
//
// Response bodies (m_nRespBodyMode): 0 into m_sRespBodyA; 1 the body of a 2xx response stays
// on the connection for the caller (others are read); 2 as 1, and the connection also stays
// open after a response that asks to close it.
//
// Threads: a transaction belongs to the thread that fills it.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-cookies.h"
#include "portable/http/ner-http-headers.h"
#include "platform/types.h"

namespace NER {

class NerHttpTxn {
public:
    NerHttpTxn() = default;
    NerHttpTxn(const NerHttpTxn& other) { *this = other; }
    NerHttpTxn& operator=(const NerHttpTxn& other);

    // Every member back to its first value; the list of Set-Cookie lines is kept (the response
    // handling decides what becomes of it).
    void Reset();
    // The response half as a send leaves it: status 0, no reason, headers or response cookies,
    // length unknown, body not done and empty.
    void ResetResponse();
    // The value of the response header of that lower-case name, or empty.
    CStringA GetRespHeader(const CStringA& sLowerName) const { return m_respHeaders.Get(sLowerName); }

    // --- numbers a response must carry (defined with the transaction drivers) ------------------
    // The header of that lower-case name as a number; missing: "field '<name>' is missing in
    // response" (kind 9), except an optional 32-bit one, which gives 0. A value that does not
    // parse fails with kind 6, its context the verb and the header name.
    bool GetRespHeaderInt64(const CStringA& sLowerName, int64_t& value, DWORD& eErr, CStringW& sErr) const;
    bool GetRespHeaderUInt64(const CStringA& sLowerName, uint64_t& value, DWORD& eErr, CStringW& sErr) const;
    bool GetRespHeaderUInt32(const CStringA& sLowerName, bool bRequired, uint32_t& value, DWORD& eErr,
                             CStringW& sErr) const;

    // --- request ---------------------------------------------------------------------------------
    CStringA m_sVerbA;             // "GET", "PUT", "HEAD", "CONNECT" ...
    CStringA m_sRealVerbA;         // the own protocol's verb the request carries (or a reply answers)
    CStringA m_sUriA;              // path and query, "/" at least; host:port for CONNECT
    CStringA m_sRealPathA;         // the own protocol's escaped path argument
    CStringA m_sReqHeadersA;       // extra header lines, each "name: value\r\n", sent as they are
    NerHttpHeaderMap m_reqHeaders; // further headers, one line each
    bool m_bStdHeaders = true;     // Date, Connection, the no-cache pair through a proxy, User-Agent
    int32_t m_nBodyKind = 0;
    CStringA m_sReqBodyA;
    const BYTE* m_pReqBody = nullptr;
    int64_t m_n64ReqBodyLen = 0;
    int64_t m_n64UploadedLen = 0;
    bool m_bCheckStatus = true; // a status other than 2xx and 304 is an error (or a step)
    bool m_bFollowRedirects = true;
    bool m_bRetryOnConnLoss = true; // reconnect and send once more after a lost connection

    // --- response --------------------------------------------------------------------------------
    uint32_t m_nStatus = 0;
    CStringA m_sStatusTextA;
    NerHttpHeaderMap m_respHeaders;
    NerHttpCookieJar m_respCookies;
    uint32_t m_nRespBodyMode = 0;
    bool m_bReadToEnd = true; // a body of unknown length runs until the server closes
    bool m_bRespBodyDone = false;
    int64_t m_n64RecvBodyLen = 0; // -1 unknown, -2 chunked
    int64_t m_n64RecvBodyDone = 0;
    CStringA m_sRespBodyA;
    CStringA m_sServerA; // the "server" response header
};

// Appends "name: value\r\n" when both are not empty (the name the file-system layer knows).
inline void NerAppendHeaderLine(CStringA& sHeaders, const CStringA& sName, const CStringA& sValue) {
    NerHttpAppendHeaderLine(sHeaders, sName, sValue);
}

} // namespace NER

using NER::NerAppendHeaderLine;
using NER::NerHttpTxn;
